// Writing one dataset of an existing HDF5 file again in chunked storage, for
// tests of how the readers take layouts and filters that a writer may choose.
#pragma once

#include <hdf5.h>

#include <string>
#include <vector>

namespace kolt::test {

struct ChunkedStorage {
    // The chunk (HDF5 order); empty: one chunk of the whole dataset. A scalar
    // dataset becomes a one-dimensional dataset of its one value.
    std::vector<hsize_t> chunk{};
    int deflates = 0;  // deflate stages, one after the other
    // When not empty, the first chunk is then stored as these bytes, as they
    // are, past the filters.
    std::string first_chunk_raw{};
};

// Reads the values of `dataset` as stored (fixed-size types only), deletes
// it and makes it again, of the same type and values, in the storage given.
// False when any step fails.
bool rewrite_chunked(const std::string& file, const std::string& dataset, const ChunkedStorage& storage);

// zlib stream of `text` followed by `zeros` zero bytes (made without holding
// the zeros): a small stream that unpacks to any size.
std::string deflated(const std::string& text, unsigned long long zeros = 0);

}  // namespace kolt::test
