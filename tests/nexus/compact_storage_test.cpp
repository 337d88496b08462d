// Compact datasets (values kept in the dataset's header) whose stored values
// are shorter than their extents and type declare: refused before HDF5 reads
// them (it would copy them from a null buffer).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <kolt/nexus/h5.hpp>
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// One compact dataset: a fixed-length string of 80 bytes, or a float.
void write_compact(const std::string& path) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_layout(dcpl, H5D_COMPACT);
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, 80);
    std::string value(80, '\0');
    value.replace(0, 19, "2024-01-01 12:00:00");
    hid_t ds = H5Dcreate2(file, "end_time", text, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(ds, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, value.data()), 0);
    H5Dclose(ds);
    const float f = 2.5f;
    ds = H5Dcreate2(file, "wavelength", H5T_IEEE_F32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, &f), 0);
    H5Dclose(ds);
    H5Tclose(text);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(file);
}

TEST(CompactStorage, ShortStoredValuesAreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("compact.h5");
    write_compact(path);
    {
        h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(path);
        std::string text;
        EXPECT_TRUE(h5::read_text(h5::open_dataset(file.get(), "end_time"), 80, text));
        EXPECT_EQ(text, "2024-01-01 12:00:00");
        float v = 0.f;
        EXPECT_TRUE(h5::read_scalar(h5::open_dataset(file.get(), "wavelength"), v));
        EXPECT_EQ(v, 2.5f);
    }
    // The layout message of the text (version 3, compact, 80 bytes) comes to
    // hold 0 bytes of values.
    std::string b;
    {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string layout("\x03\x00\x50\x00" "2024", 8);
    const std::size_t at = b.find(layout);
    ASSERT_NE(at, std::string::npos);
    b[at + 2] = '\0';
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));

    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "end_time");
    ASSERT_TRUE(ds);
    EXPECT_FALSE(h5::stored_in_full(ds));
    std::string text = "kept";
    EXPECT_FALSE(h5::read_text(ds, 80, text));
    EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace kolt
