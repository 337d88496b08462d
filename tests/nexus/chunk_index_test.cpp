// The chunks of a dataset taken as its file stores them: chunk sizes in the
// stored form of the values, a grid bounded by what the file could hold,
// stored chunks found by their origin and counted once, unfiltered chunks of
// exactly a chunk's size, and the read of many chunks made in pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <kolt/nexus/h5.hpp>
#include "support/child_peak.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// Variable-length names in gzip chunks of 1024, written in the way h5py
// writes a growing list (extent 0, unlimited, then extended and written):
// each chunk stores 16 bytes a name (length, heap address, index), twice
// their in-memory size.
void write_growing_names(const std::string& path, hsize_t n, std::size_t addr_len) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_sizes(fcpl, addr_len, 8);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const hsize_t zero = 0, unlimited = H5S_UNLIMITED, chunk = 1024;
    const hid_t space = H5Screate_simple(1, &zero, &unlimited);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &chunk);
    H5Pset_deflate(dcpl, 4);
    const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(H5Dset_extent(ds, &n), 0);
    std::vector<std::string> texts(n);
    std::vector<const char*> ptrs(n);
    for (hsize_t i = 0; i < n; ++i) {
        texts[i] = "variable_" + std::to_string(i);
        ptrs[i] = texts[i].c_str();
    }
    EXPECT_GE(H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()), 0);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Tclose(type);
    H5Fclose(file);
    H5Pclose(fcpl);
}

TEST(ChunkIndex, CompressedNamesAreBoundByTheirStoredForm) {
    test::TempDir dir;
    const std::string path = dir.file("names.h5");
    for (const std::size_t addr_len : {std::size_t{8}, std::size_t{4}})
        for (const hsize_t n : {hsize_t{130}, hsize_t{1024}, hsize_t{2500}}) {
            SCOPED_TRACE(testing::Message() << n << " names, " << addr_len << "-byte addresses");
            write_growing_names(path, n, addr_len);
            h5::ErrorPrintingOff quiet;
            const h5::File file = h5::open_read_only(path);
            const h5::Dataset ds = h5::open_dataset(file.get(), "names");
            const auto g = h5::chunk_grid(ds);
            ASSERT_TRUE(g);
            EXPECT_EQ(g->bytes, 1024 * (8 + addr_len));
            std::vector<std::string> names;
            std::string why;
            ASSERT_TRUE(h5::read_vlen_texts(ds, 20, names, &why)) << why;
            ASSERT_EQ(names.size(), n);
            EXPECT_EQ(names[n - 1], ("variable_" + std::to_string(n - 1) + std::string(20, ' ')).substr(0, 20));
        }
}

}  // namespace
}  // namespace kolt
