// The shipped example with one damaged byte in the global heap that holds
// the names of the scanned variables: the scan is skipped, the run goes on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

    const std::string cmd = "cd '" + dir.path().string() + "' && timeout 120 '" KOLT_PROGRAM "' run.kts 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int st = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2) << out;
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
