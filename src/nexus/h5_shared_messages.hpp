// The shared-message table and its heaps, read from the file's bytes before
// HDF5 trusts them (h5_shared_messages.cpp): HDF5 reads the table while it
// opens the file (H5SM_get_info) and, when it decodes a message kept in the
// shared-message heap, finds the heap of the index for the message's type
// (H5SM_get_fheap_addr) and the message in it by its heap ID (H5HF_read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5::raw {

// One index of the table: the message types it keeps (a bit for each type)
// and the address of its fractal heap.
struct SharedMessageIndex {
    unsigned types = 0;
    std::uint64_t heap = 0;
};

// The indexes of a file's shared-message table; none when the file names no
// table.
struct SharedMessageTable {
    std::vector<SharedMessageIndex> indexes;
};

// Decodes the shared-message table message of a superblock extension (data,
// size) and the table it names into `out`; why HDF5 would not read it as a
// writer makes it, in words that follow "it " ("has a shared-message table
// ..."); empty when it reads.
std::string decode_shared_table(const FileBytes& file, const Layout& lay, const unsigned char* m,
                                std::uint64_t size, SharedMessageTable& out);

// The shared-message table of the file whose superblock is at `lay.base`,
// as decode_shared_table gives it, found through the superblock extension;
// no indexes when the file has no extension or its extension no table.
std::string file_shared_table(const FileBytes& file, const Layout& lay, SharedMessageTable& out);

// The message of `type` that HDF5 reads from the shared-message heap under
// the 8-byte heap ID `id`, into `out`; why it cannot be found as HDF5 finds
// it, in words that follow an object's name ("has a message kept in the
// shared-message heap ..."); empty when found.
std::string shared_heap_message(const FileBytes& file, const Layout& lay, const SharedMessageTable& table,
                                unsigned type, const unsigned char* id, std::vector<unsigned char>& out);

}  // namespace kolt::h5::raw
