// Every dataset the readers read, in each data source's layout, stored in a
// chunk deflated twice: read as stored when the chunk holds the values, and
// refused, naming the dataset, when it unpacks beyond its size or short of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/nexus_type.hpp>
#include "support/dataset_storage.hpp"
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// One case: the source's name for the trace, a writer that makes a fresh file of that source at a
// given path, and the dataset to rewrite as a filtered chunk.
struct Row {
    const char* source;
    std::function<bool(const std::string&)> write;
    std::string dataset;
};

// Writes the example OXR scan, then adds a 9-float orientation matrix (0.1 on its diagonal) so
// that the row naming that dataset has something to rewrite; the link-creation list makes any
// missing parent group.
bool oxr_with_ub(const std::string& path) {
    if (!test::write_example_oxr(path, test::ExampleScan{})) return false;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    const hsize_t nine = 9;
    const float ub[9] = {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f};
    const hid_t space = H5Screate_simple(1, &nine, nullptr);
    const hid_t ds = H5Dcreate2(file, "entry0/instrument/SingleCrystalSettings/orientation_matrix", H5T_IEEE_F32LE, space,
                                lcpl, H5P_DEFAULT, H5P_DEFAULT);
    // True only when the dataset is both created and written; the dataset is closed only if it was
    // created.
    const bool ok = ds >= 0 && H5Dwrite(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, ub) >= 0;
    if (ds >= 0) H5Dclose(ds);
    H5Sclose(space);
    H5Pclose(lcpl);
    return H5Fclose(file) >= 0 && ok;
}

// Each writer lambda is shared by every row of its source, so a row's file is always written by
// the same call.
std::vector<Row> rows() {
    const auto oxr = [](const std::string& p) { return oxr_with_ub(p); };
    const auto zebra = [](const std::string& p) { return test::write_example_zebra(p); };
    const auto dmc = [](const std::string& p) { return test::write_example_dmc(p); };
    const auto wombat = [](const std::string& p) { return test::write_example_wombat(p); };
    return {
        {"OXR", oxr, "entry0/data_scan/detector_data/data"},
        {"OXR", oxr, "entry0/data_scan/scanned_variables/data"},
        {"OXR", oxr, "entry0/wavelength"},
        {"OXR", oxr, "entry0/instrument/name"},
        {"OXR", oxr, "entry0/instrument/SingleCrystalSettings/orientation_matrix"},
        {"ZEBRA", zebra, "entry1/ZEBRA/area_detector2/data"},
        {"ZEBRA", zebra, "entry1/ZEBRA/monochromator/wavelength"},
        {"ZEBRA", zebra, "entry1/user/name"},
        {"ZEBRA", zebra, "entry1/sample/rotation_angle"},
        {"DMC", dmc, "entry/DMC/detector/data"},
        {"DMC", dmc, "entry1/monitor1/data"},
        {"WOMBAT", wombat, "entry1/data/hmm_xy"},
        {"WOMBAT", wombat, "entry1/sample/azimuthal_angle"},
    };
}

TEST(FilteredLayouts, EveryDatasetInAChunkDeflatedTwice) {
    test::TempDir dir;
    const std::string original = dir.file("original.h5"), path = dir.file("scan.h5");
    // Built once for all rows: a stream of 16 MiB (16 << 20 = 16,777,216) zero bytes, deflated,
    // then deflated again to match the two deflates of the chunk it replaces.
    const std::string bomb = test::deflated(test::deflated("", 16u << 20));
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.source) + " " + row.dataset);
        // Expected values come from the untouched file, and its error must be clear, so any later
        // error comes from the rewrite alone.
        ASSERT_TRUE(row.write(original));
        NexusType expected;
        read_nexus(original, expected);
        ASSERT_FALSE(nexus_error) << nexus_error_message;

        // Deflated twice, as a writer may store it: the same record.
        ASSERT_TRUE(row.write(path));
        ASSERT_TRUE(test::rewrite_chunked(path, row.dataset, {{}, 2}));
        NexusType scan;
        read_nexus(path, scan);
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        // The two files have different paths, so filename and filcod are copied across so that the
        // comparison covers only the rest.
        scan.filename = expected.filename;
        scan.filcod = expected.filcod;
        EXPECT_EQ(test::shown(scan), test::shown(expected));

        // A chunk of a few hundred bytes that unpacks to 16 MiB.
        ASSERT_TRUE(row.write(path));
        // The bomb replaces the chunk's stored bytes while the dataset keeps its declared size.
        ASSERT_TRUE(test::rewrite_chunked(path, row.dataset, {{}, 2, bomb}));
        read_nexus(path, scan);
        EXPECT_TRUE(nexus_error);
        const std::string beyond = "read_nexus: dataset " + row.dataset + " has a chunk that unpacks beyond its ";
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix; only the start is
        // fixed, because the message goes on with sizes.
        EXPECT_EQ(nexus_error_message.rfind(beyond, 0), 0u) << nexus_error_message;

        // A chunk whose stream gives no bytes at all: as short as a chunk gets.
        ASSERT_TRUE(row.write(path));
        // A single deflate over an empty input inflates to 0 bytes, so the read must refuse the
        // chunk as too short.
        ASSERT_TRUE(test::rewrite_chunked(path, row.dataset, {{}, 1, test::deflated("")}));
        read_nexus(path, scan);
        EXPECT_TRUE(nexus_error);
        const std::string shorter =
            "read_nexus: dataset " + row.dataset + " has a chunk that unpacks to 0 bytes where its chunks hold ";
        EXPECT_EQ(nexus_error_message.rfind(shorter, 0), 0u) << nexus_error_message;
    }
}

}  // namespace
}  // namespace kolt
