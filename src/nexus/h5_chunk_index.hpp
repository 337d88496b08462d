// The chunk index of a dataset as its layout message describes it, shared by
// the walks of the B-tree indexes (h5_chunk_index.cpp) and the checks of the
// fixed-array and extensible-array indexes (h5_array_index.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <kolt/nexus/hdf5/h5_checks.hpp>
#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5::raw {

// What the layout message says of a chunked dataset's index: its address
// (undefined: no chunk stored), the dimensions of a key (the dataset's and
// the value's) and, for a message of version 4, the index type (a version-1
// B-tree for versions 1 to 3), the bytes of a chunk (its dimensions and the
// value's size multiplied, as HDF5 takes them) and the index's creation
// parameters as the message stores them: a fixed array's page bits; an
// extensible array's element bits, index block elements, super block
// minimum data block pointers, data block minimum elements and page bits.
struct IndexLayout {
    std::uint64_t root = 0;
    bool undefined = false;
    unsigned ndims = 0;
    unsigned index = H5D_CHUNK_IDX_BTREE;
    std::uint64_t chunk_bytes = 0;
    unsigned char params[5] = {};
};

// Bytes of the stored size of a filtered chunk in an index entry, as HDF5
// sizes that field from the chunk's bytes (at most 8).
inline std::uint64_t chunk_size_length(std::uint64_t chunk_bytes) {
    return std::min<std::uint64_t>(1 + (log2_floor(chunk_bytes) + 8) / 8, 8);
}

// Why the fixed-array or extensible-array index of `ds` (latest format)
// cannot be trusted by HDF5, from its header before any lookup (empty: it
// may be read).
std::string array_index_refusal(const Dataset& ds, const ChunkGrid& g, const FileBytes& file, const Layout& lay,
                                const IndexLayout& layout);

}  // namespace kolt::h5::raw
