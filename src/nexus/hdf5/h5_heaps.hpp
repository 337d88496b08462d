// The heaps HDF5 loads on the way to a dataset, walked from the file's bytes
// before HDF5 loads them (h5_heaps.cpp): local heaps (of a group's symbol
// table, of an external file list), fractal heaps (of a dense group's links,
// of the shared-message table) and what they lead to (the index of a fractal
// heap's huge objects), and the superblock extension's messages that HDF5
// acts on at the first lookup (the shared-message table, a cache image).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5::raw {

// Messages of an object header that name heaps: a group's link info (its
// fractal heap), an external file list (a local heap of the files' names),
// a group's symbol table (its B-tree and local heap).
inline constexpr unsigned kLinkInfoMessage = 0x02;
inline constexpr unsigned kExternalFilesMessage = 0x07;
inline constexpr unsigned kSymbolTableMessage = 0x11;

// The heaps an object header names, noted message by message as a walk of
// the header visits them: with each local heap of a symbol table, the
// group's B-tree (symbol_trees), and with each external file list's heap,
// the offsets of the names of the slots the list uses (external_names).
struct NamedHeaps {
    std::vector<std::uint64_t> local, external, fractal;
    std::vector<std::uint64_t> symbol_trees;
    std::vector<std::vector<std::uint64_t>> external_names;
    void note(const Layout& lay, unsigned type, const unsigned char* m, std::uint64_t size);
};

// What a fractal heap's walk found that an ID of the heap is checked
// against (heap_id_refusal): the ID's length and fields as the heap's header
// sizes them, its managed space and largest managed object, the direct
// blocks that hold managed objects, and whether huge IDs lead to an index
// that was walked.
struct FractalHeapIds {
    bool walked = false;  // false: HDF5 refuses the heap before it reads an ID
    std::uint64_t id_len = 0, off_bytes = 0, len_bytes = 0;
    std::uint64_t managed_size = 0, max_len = 0;
    std::uint64_t overhead = 0;  // a direct block's bytes before its objects
    bool huge_index = false;     // huge IDs are looked up in the index walked
    bool huge_direct = false;    // huge IDs hold the object's address and length
    std::uint64_t addr_len = 0, size_len = 0, file_size = 0;
    // The direct blocks written, by their offset in the heap, with their
    // sizes, in order of offset.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> direct;
};

// Why HDF5 would spend more than the file stores on one of `heaps`, in
// words that follow "whose " ("local heap has a free list that loops or
// leaves its data"); empty when none. With `fractal` given, what each
// fractal heap's walk found is kept there by the heap's address.
std::string heaps_refusal(const FileBytes& file, const Layout& lay, const NamedHeaps& heaps,
                          std::map<std::uint64_t, FractalHeapIds>* fractal = nullptr);

// Why HDF5 would follow the `id_bytes`-byte heap ID `id` of the heap `heap`
// describes into an undefined address or beyond what the heap holds
// (H5HF_op, H5HF_read), in words that follow "whose heap ID "; empty when
// it would not.
std::string heap_id_refusal(const FractalHeapIds& heap, const unsigned char* id, std::uint64_t id_bytes);

// Message types of the superblock extension handled by
// extension_message_refusal.
inline constexpr unsigned kSharedMessageTableMessage = 0x0f;
inline constexpr unsigned kDriverInfoMessage = 0x14;
inline constexpr unsigned kCacheImageMessage = 0x18;

// Why a message of the superblock extension (type, data, size) refuses the
// file, in words that follow the file's name and "it " ("keeps its metadata
// in a cache image, ..."); empty when it does not.
std::string extension_message_refusal(const FileBytes& file, const Layout& lay, unsigned type,
                                      const unsigned char* m, std::uint64_t size);

}  // namespace kolt::h5::raw
