// The shipped example with one damaged byte in the global heap that holds
// the names of the scanned variables: the scan is skipped, the run goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

std::uint64_t get_le(const std::string& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST(DamagedHeap, ScanWithAnEmptyFreeSpaceIsSkippedAndTheRunGoesOn) {
    test::TempDir dir;
    const std::filesystem::path src = std::filesystem::path(KOLT_SOURCE_DIR) / "examples";
    for (const char* name : {"example.instr", "oxr_000101.nxs", "oxr_000102.nxs"})
        std::filesystem::copy_file(src / name, dir.path() / name);
    const std::string scan = dir.file("oxr_000102.nxs");
    std::string b;
    {
        std::ifstream in(scan, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The free-space object follows the names in their heap collection; its
    // size loses its second byte (0x0f88 becomes 0x88), so that the walk
    // over the collection lands on zeros: an empty free space.
    const std::size_t heap = b.find("GCOL");
    ASSERT_NE(heap, std::string::npos);
    std::size_t pos = heap + 16;
    while (get_le(b, pos, 2) != 0) pos += 16 + (get_le(b, pos + 8, 8) + 7) / 8 * 8;
    ASSERT_GT(get_le(b, pos + 8, 8), 0xffu);
    b[pos + 9] = '\0';
    std::ofstream(scan, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
    dir.write("run.kts",
              "instrument_file example.instr\nscans 2\noxr_000102.nxs\noxr_000101.nxs\n"
              "ubmat\n0.1732 -0.1 0\n0.1 0.1732 0\n0 0 0.1429\n");

    const auto [status, out] = test::run_program(KOLT_PROGRAM, dir.path(), "run.kts", "timeout 120 ");
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("    Reading oxr_000102.nxs\n    Angle dataset entry0/data_scan/scanned_variables/data cannot "
                       "be read as names with one row of 3 reals each. Scan cannot be processed.\n"
                       "    Reading oxr_000101.nxs\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("oxr_000102.hkl")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("oxr_000101.hkl")));
}

}  // namespace
}  // namespace kolt
