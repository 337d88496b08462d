/*
 * HDF5 and zlib helpers for tests. rewrite_chunked reads a dataset's values, deletes it and
 * recreates it chunked, with optional deflate filters and an optional raw first chunk.
 * write_names_in_chunks writes a chunked text dataset of which only some elements are written.
 * szip_available checks that SZIP can both encode and decode. deflated builds a zlib stream of a
 * text followed by any number of zero bytes.
 */
#include "support/dataset_storage.hpp"

#include <zlib.h>

#include <algorithm>

namespace kolt::test {

bool rewrite_chunked(const std::string& path, const std::string& dataset, const ChunkedStorage& storage) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (file < 0) return false;
    bool ok = false;
    const hid_t old = H5Dopen2(file, dataset.c_str(), H5P_DEFAULT);
    const hid_t type = old >= 0 ? H5Dget_type(old) : -1;
    const hid_t old_space = old >= 0 ? H5Dget_space(old) : -1;
    // Variable-length strings are refused, because their in-memory values are pointers that cannot
    // be written back as raw bytes.
    if (type >= 0 && old_space >= 0 && H5Tis_variable_str(type) == 0) {
        const int rank = H5Sget_simple_extent_ndims(old_space);
        // A failed rank query gives -1, which becomes no dimensions.
        std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
        if (rank > 0) H5Sget_simple_extent_dims(old_space, dims.data(), nullptr);
        // A scalar has one point, so values holds one element.
        const hssize_t n = H5Sget_simple_extent_npoints(old_space);
        std::vector<unsigned char> values(static_cast<std::size_t>(n) * H5Tget_size(type));
        // Values are read before the dataset is deleted.
        if (H5Dread(old, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0) {
            H5Dclose(old);
            H5Ldelete(file, dataset.c_str(), H5P_DEFAULT);
            // A scalar is recreated as a one-element, one-dimensional dataset.
            if (dims.empty()) dims = {1};
            // An empty chunk shape makes one chunk cover the whole dataset.
            const std::vector<hsize_t> chunk = storage.chunk.empty() ? dims : storage.chunk;
            const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
            // Each call adds another deflate filter to the pipeline, so deflates = 2 compresses
            // twice.
            for (int i = 0; i < storage.deflates; ++i) H5Pset_deflate(dcpl, 6);
            const hid_t ds = H5Dcreate2(file, dataset.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
            ok = ds >= 0 && H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
            // Overwrites the chunk at the origin with raw bytes under filter mask 0, replacing
            // what the filtered write stored.
            if (ok && !storage.first_chunk_raw.empty()) {
                const std::vector<hsize_t> origin(dims.size(), 0);
                ok = H5Dwrite_chunk(ds, H5P_DEFAULT, 0, origin.data(), storage.first_chunk_raw.size(),
                                    storage.first_chunk_raw.data()) >= 0;
            }
            if (ds >= 0) H5Dclose(ds);
            H5Pclose(dcpl);
            H5Sclose(space);
        } else {
            H5Dclose(old);
        }
    } else if (old >= 0) {
        H5Dclose(old);
    }
    // The type and the old space are closed on every path.
    if (type >= 0) H5Tclose(type);
    if (old_space >= 0) H5Sclose(old_space);
    // A failed close gives false even when the rewrite succeeded.
    return H5Fclose(file) >= 0 && ok;
}

// Writes the file `path` with one chunked dataset "names" of `declared`
// variable-length names in chunks of `chunk`, of which only the elements
// `written` are written, with the texts `texts` (one each); false when a
// step fails.
bool write_names_in_chunks(const std::string& path, hsize_t declared, hsize_t chunk,
                           const std::vector<hsize_t>& written, const std::vector<const char*>& texts) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    const hid_t space = H5Screate_simple(1, &declared, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &chunk);
    const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    bool ok = ds >= 0;
    if (ok && !written.empty()) {
        const hsize_t n = written.size();
        const hid_t mem = H5Screate_simple(1, &n, nullptr);
        // Selects the written element indices in the file space; texts must hold one pointer for
        // each of them.
        H5Sselect_elements(space, H5S_SELECT_SET, n, written.data());
        ok = H5Dwrite(ds, type, mem, space, H5P_DEFAULT, texts.data()) >= 0;
        H5Sclose(mem);
    }
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Tclose(type);
    return H5Fclose(file) >= 0 && ok;
}

bool szip_available() {
    unsigned config = 0;
    // Requires both the encoder and the decoder to be enabled.
    return H5Zfilter_avail(H5Z_FILTER_SZIP) > 0 && H5Zget_filter_info(H5Z_FILTER_SZIP, &config) >= 0 &&
           (config & H5Z_FILTER_CONFIG_ENCODE_ENABLED) != 0 && (config & H5Z_FILTER_CONFIG_DECODE_ENABLED) != 0;
}

std::string deflated(const std::string& text, unsigned long long zeros) {
    z_stream z{};
    // Gives an empty text when zlib cannot be set up.
    if (deflateInit(&z, 9) != Z_OK) return {};
    std::string out;
    std::vector<unsigned char> buf(1 << 16), zero(1 << 16, 0);
    // Runs deflate again while the output buffer comes back full, since more output may still be
    // pending.
    const auto pump = [&](const unsigned char* in, std::size_t n, int flush) {
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    pump(reinterpret_cast<const unsigned char*>(text.data()), text.size(), Z_NO_FLUSH);
    // Zeros are fed in pieces of at most 65536 bytes, so a large count costs no memory of its
    // size.
    for (unsigned long long left = zeros; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, zero.size()));
        pump(zero.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    // Z_FINISH flushes the rest and ends the stream.
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

}  // namespace kolt::test
