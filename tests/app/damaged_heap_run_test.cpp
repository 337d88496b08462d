// The shipped example with its global heap damaged (the heap holds the names
// of the scanned variables): the scan is skipped, the run goes on; and the
// example scans rewritten with addresses and lengths stored in fewer bytes
// convert as the originals.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_patch.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// Converts oxr_000102.nxs (damaged) and oxr_000101.nxs in `dir`: the first
// is skipped with the line about its names, the second converts.
void expect_names_refused_and_run_going_on(const test::TempDir& dir) {
    dir.write("run.kts",
              "instrument_file example.instr\nscans 2\noxr_000102.nxs\noxr_000101.nxs\n"
              "ubmat\n0.1732 -0.1 0\n0.1 0.1732 0\n0 0 0.1429\n");
    const auto [status, out] = test::run_program(KOLT_PROGRAM, dir.path(), "run.kts", "timeout 120 ");
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("    Reading oxr_000102.nxs\n    Angle dataset entry0/data_scan/scanned_variables/variables_names/"
                       "name has references that do not match a sound global heap. Scan cannot be processed.\n"
                       "    Reading oxr_000101.nxs\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("oxr_000102.hkl")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("oxr_000101.hkl")));
}

TEST(DamagedHeap, ScanWithAnEmptyFreeSpaceIsSkippedAndTheRunGoesOn) {
    test::TempDir dir;
    const std::filesystem::path src = std::filesystem::path(KOLT_SOURCE_DIR) / "examples";
    for (const char* name : {"example.instr", "oxr_000101.nxs", "oxr_000102.nxs"})
        std::filesystem::copy_file(src / name, dir.path() / name);
    const std::string scan = dir.file("oxr_000102.nxs");
    std::string b = test::bytes_of(scan);
    // The free-space object follows the names in their heap collection; its
    // size loses its second byte (0x0f88 becomes 0x88), so that the walk
    // over the collection lands on zeros: an empty free space.
    const std::size_t heap = b.find("GCOL");
    ASSERT_NE(heap, std::string::npos);
    std::size_t pos = heap + 16;
    while (test::get_le(b, pos, 2) != 0) pos += 16 + (test::get_le(b, pos + 8, 8) + 7) / 8 * 8;
    ASSERT_GT(test::get_le(b, pos + 8, 8), 0xffu);
    b[pos + 9] = '\0';
    test::store(scan, b);
    expect_names_refused_and_run_going_on(dir);
}

const char* const kExampleScans[] = {"oxr_000101.nxs", "oxr_000102.nxs", "zebra_example.hdf", "dmc_example.hdf",
                                     "wombat_example.nx.hdf"};

// Copies every object of the file `from` into a new file `to` whose
// superblock stores addresses in `offsets` and lengths in `lengths` bytes.
bool copy_with_sizes(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t offsets,
                     std::size_t lengths) {
    const hid_t src = H5Fopen(from.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    bool ok = src >= 0 && fcpl >= 0 && H5Pset_sizes(fcpl, offsets, lengths) >= 0;
    const hid_t dst = ok ? H5Fcreate(to.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT) : -1;
    ok = ok && dst >= 0;
    std::vector<std::string> names;
    ok = ok && H5Literate(src, H5_INDEX_NAME, H5_ITER_INC, nullptr,
                          [](hid_t, const char* name, const H5L_info_t*, void* list) -> herr_t {
                              static_cast<std::vector<std::string>*>(list)->push_back(name);
                              return 0;
                          },
                          &names) >= 0;
    for (const auto& name : names)
        ok = ok && H5Ocopy(src, name.c_str(), dst, name.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
    if (dst >= 0) ok = H5Fclose(dst) >= 0 && ok;
    if (fcpl >= 0) H5Pclose(fcpl);
    if (src >= 0) H5Fclose(src);
    return ok && !names.empty();
}

const std::string kRunAll =
    "instrument_file example.instr\nscans 5\noxr_000101.nxs\noxr_000102.nxs\nzebra_example.hdf\n"
    "dmc_example.hdf\nwombat_example.nx.hdf\nubmat\n0.1732 -0.1 0\n0.1 0.1732 0\n0 0 0.1429\n";

// Each example scan rewritten with every pair of stored sizes gives the
// table of the original byte for byte (the OXR scans hold their names in a
// global heap, whose objects have 16-byte headers whatever the sizes).
TEST(StoredSizes, ExampleScansConvertAsTheOriginals) {
    const std::filesystem::path src = std::filesystem::path(KOLT_SOURCE_DIR) / "examples";
    test::TempDir originals;
    for (const char* name : {"example.instr", "oxr_000101.nxs", "oxr_000102.nxs", "zebra_example.hdf",
                             "dmc_example.hdf", "wombat_example.nx.hdf"})
        std::filesystem::copy_file(src / name, originals.path() / name);
    originals.write("run.kts", kRunAll);
    const auto first = test::run_program(KOLT_PROGRAM, originals.path(), "run.kts", "timeout 120 ");
    ASSERT_EQ(first.status, 0) << first.out;

    struct Sizes {
        std::size_t offsets, lengths;
    };
    for (const Sizes sizes : {Sizes{8, 8}, Sizes{8, 4}, Sizes{4, 4}, Sizes{2, 2}, Sizes{8, 2}, Sizes{4, 8}}) {
        SCOPED_TRACE(testing::Message() << "sizes " << sizes.offsets << "," << sizes.lengths);
        test::TempDir dir;
        std::filesystem::copy_file(src / "example.instr", dir.path() / "example.instr");
        for (const char* name : kExampleScans)
            ASSERT_TRUE(copy_with_sizes(src / name, dir.path() / name, sizes.offsets, sizes.lengths)) << name;
        dir.write("run.kts", kRunAll);
        const auto run = test::run_program(KOLT_PROGRAM, dir.path(), "run.kts", "timeout 120 ");
        EXPECT_EQ(run.status, 0) << run.out;
        for (const char* name : kExampleScans) {
            const std::string table = std::string(name).substr(0, std::string(name).find('.')) + ".hkl";
            const std::string want = test::bytes_of(originals.path() / table);
            ASSERT_FALSE(want.empty()) << table;
            EXPECT_TRUE(test::bytes_of(dir.path() / table) == want) << table;
        }
    }
}

// A collection of a file with 4-byte lengths whose objects are laid out with
// 12-byte headers (no padding): read with such headers it is sound, while
// HDF5, which takes 16, meets in the second object's header a free space of
// size 0 and would step on it for ever. The scan is skipped.
TEST(StoredSizes, CollectionLaidOutWithTwelveByteHeadersIsSkipped) {
    const std::filesystem::path src = std::filesystem::path(KOLT_SOURCE_DIR) / "examples";
    test::TempDir dir;
    std::filesystem::copy_file(src / "example.instr", dir.path() / "example.instr");
    std::filesystem::copy_file(src / "oxr_000101.nxs", dir.path() / "oxr_000101.nxs");
    ASSERT_TRUE(copy_with_sizes(src / "oxr_000102.nxs", dir.path() / "oxr_000102.nxs", 8, 4));
    const std::filesystem::path scan = dir.path() / "oxr_000102.nxs";
    std::string b = test::bytes_of(scan);
    const std::size_t heap = b.find("GCOL");
    ASSERT_NE(heap, std::string::npos);
    const std::uint64_t size = test::get_le(b, heap + 8, 4);
    ASSERT_LE(heap + size, b.size());
    // The objects as HDF5 lays them out: 16-byte headers, data padded to 8.
    struct Object {
        std::uint64_t index, refs;
        std::string data;
    };
    std::vector<Object> objects;
    for (std::size_t pos = heap + 16; pos + 16 <= heap + size && test::get_le(b, pos, 2) != 0;) {
        const std::uint64_t length = test::get_le(b, pos + 8, 4);
        objects.push_back({test::get_le(b, pos, 2), test::get_le(b, pos + 2, 2), b.substr(pos + 16, length)});
        pos += 16 + (length + 7) / 8 * 8;
    }
    ASSERT_GE(objects.size(), 2u);
    // HDF5 reads the size of that free space from the first 4 data bytes of
    // the second object.
    for (std::size_t i = 0; i < 4 && i < objects[1].data.size(); ++i) objects[1].data[i] = '\0';
    std::string laid(size, '\0');
    laid.replace(0, 16, b, heap, 16);
    std::size_t pos = 16;
    for (const Object& o : objects) {
        test::put_le(laid, pos, o.index, 2);
        test::put_le(laid, pos + 2, o.refs, 2);
        test::put_le(laid, pos + 8, o.data.size(), 4);
        laid.replace(pos + 12, o.data.size(), o.data);
        pos += 12 + (o.data.size() + 7) / 8 * 8;
    }
    ASSERT_LE(pos + 12, size);
    test::put_le(laid, pos + 8, size - pos, 4);  // the free space, its header included
    b.replace(heap, size, laid);
    test::store(scan, b);
    expect_names_refused_and_run_going_on(dir);
}

}  // namespace
}  // namespace kolt
