// Datasets in chunked storage for tests of how the readers take layouts,
// filters and chunks never written: a dataset of a file written again in
// chunks, names in chunks, and zlib streams of any size.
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

// Writes the file `path` with one chunked dataset "names" of `declared`
// variable-length names in chunks of `chunk`, of which only the elements
// `written` are written, with the texts `texts` (one each); false when a
// step fails.
bool write_names_in_chunks(const std::string& path, hsize_t declared, hsize_t chunk,
                           const std::vector<hsize_t>& written, const std::vector<const char*>& texts);

// Whether this HDF5 both writes and reads szip-compressed chunks.
bool szip_available();

// zlib stream of `text` followed by `zeros` zero bytes (made without holding
// the zeros): a small stream that unpacks to any size.
std::string deflated(const std::string& text, unsigned long long zeros = 0);

}  // namespace kolt::test
