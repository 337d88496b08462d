// Runs of the built kts2hkl program: console lines and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/damaged_text.hpp"
#include "support/editor_forms.hpp"
#include "support/external_data.hpp"
#include "support/h5_fixture.hpp"
#include "support/ordinary_user.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::RunResult;

// Runs the program in `dir` with the given argument text (shell words).
// `prefix` is shell text put before the program (e.g. a ulimit).
RunResult run_in(const std::filesystem::path& dir, const std::string& args, const std::string& prefix = "") {
    return test::run_program(KOLT_PROGRAM, dir, args, prefix);
}

const char* const kInstrument =
    "NAME  TEST\n"
    "DET_TYPE flat ipsd 2\n"
    "DIST_DET 300.0\n"
    "DIM_XZ 12.0 6.0 3 2\n"
    "GAPS_DET 4.0 3.0\n";

const char* const kUb = "ubmat\n0.2 0 0\n0 0.2 0\n0 0 0.2\n";

// A directory with an instrument file (extra lines appended to it) and small
// ZEBRA scans of the given wavelengths, named z0.hdf, z1.hdf, ...
class Runs : public ::testing::Test {
protected:
    void prepare(const std::string& instrument_extra, std::initializer_list<float> waves) {
        dir_.write("test.instr", std::string(kInstrument) + instrument_extra);
        int i = 0;
        for (float w : waves) {
            test::ExampleScan s;
            s.nz = 2;
            s.nx = 3;
            s.nframes = 2;
            s.wavelength = w;
            ASSERT_TRUE(test::write_example_zebra(dir_.file(std::string("z").append(std::to_string(i++)) + ".hdf"), s));
        }
    }
    std::string kts(const std::string& scans_lines) const {
        return "instrument_file test.instr\n" + scans_lines + kUb;
    }
    bool table_exists(const std::string& name) const { return std::filesystem::exists(dir_.file(name)); }
    RunResult run(const std::string& args) const { return run_in(dir_.path(), args); }

    test::TempDir dir_;
};

const std::string kFrames = "        Processing frame      1 of      2\n        Processing frame      2 of      2\n";

TEST_F(Runs, FatalStopsPrintOneLineAndEndWithStatusOne) {
    prepare("", {});
    dir_.write("empty.kts", "! nothing\n");
    dir_.write("noinstr.kts", "scans 1\nz0.hdf\n");
    dir_.write("singular.kts", "instrument_file test.instr\nscans 1\nz0.hdf\nubmat\n1 0 0\n1 0 0\n0 0 1\n");
    // Rank 2 (row 3 = row 1 + row 2) at the scale of a large cell.
    dir_.write("rank2.kts", "instrument_file test.instr\nscans 1\nz0.hdf\nubmat\n"
                            "0.01 0.02 0.003\n-0.004 0.015 0.02\n0.006 0.035 0.023\n");
    dir_.write("badinstr.kts", "instrument_file   missing.instr  \nscans 1\nz0.hdf\n");
    dir_.write("badvalue.kts", "instrument_file bad.instr\nscans 1\nz0.hdf\n");
    dir_.write("bad.instr", "WAVE abc\n");
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"", "A kts filename must be given!"},
        {"nothere.kts other.kts", "KTS file nothere.kts not found"},
        {"empty.kts", "No scans found in kts file"},
        {"noinstr.kts", "Instrument file not found in kts file"},
        {"singular.kts", "MATINV3_R@MATHS: Determinant is zero, singular matrix!"},
        {"rank2.kts", "MATINV3_R@MATHS: Determinant is zero, singular matrix!"},
        {"badinstr.kts", "Error opening the file: missing.instr: No such file or directory"},
        {"badvalue.kts", "Error in file: bad.instr, reading the wavelength"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.out, "    Fatal error: " + c.line + "\n") << c.args;
        EXPECT_EQ(r.status, 1) << c.args;
    }
}

// A path of more than 300 characters: three directories of 100-character names.
std::string make_long_directory(const std::filesystem::path& base) {
    std::filesystem::path p = base;
    for (char c : {'a', 'b', 'c'}) p /= std::string(100, c);
    std::filesystem::create_directories(p);
    return p.string();
}

TEST_F(Runs, LongPathsAreKeptWhole) {
    prepare("", {1.383f});
    const std::string deep = make_long_directory(dir_.path());
    ASSERT_GT(deep.size(), 300u);
    std::filesystem::rename(dir_.file("z0.hdf"), deep + "/z0.hdf");
    std::filesystem::rename(dir_.file("test.instr"), deep + "/test.instr");
    const std::string kts_path = deep + "/run.kts";
    dir_.write(kts_path, "instrument_file " + deep + "/test.instr\nscans 1\n" + deep + "/z0.hdf\n" + kUb);
    const RunResult r = run(kts_path);
    EXPECT_EQ(r.out, "    Reading " + deep + "/z0.hdf\n" + kFrames);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(table_exists("z0.hkl"));

    // A message that quotes a long path shows both its ends and what went
    // wrong; a line of its own shows it whole.
    const std::string fatal = "    Fatal error: ";
    const RunResult missing_kts = run(deep + "/none.kts");
    EXPECT_EQ(missing_kts.out.substr(0, fatal.size() + 40), fatal + "KTS file " + deep.substr(0, 31));
    EXPECT_NE(missing_kts.out.find("a...c"), std::string::npos) << missing_kts.out;
    EXPECT_EQ(missing_kts.out.substr(missing_kts.out.size() - 30), std::string(10, 'c') + "/none.kts not found\n");
    EXPECT_EQ(missing_kts.status, 1);

    dir_.write(kts_path, "instrument_file " + deep + "/none.instr\nscans 2\n" + deep + "/none.hdf\nz0.hdf\n" + kUb);
    const RunResult missing_instr = run(kts_path);
    EXPECT_EQ(missing_instr.out.substr(0, fatal.size() + 24), fatal + "Error opening the file: ");
    EXPECT_NE(missing_instr.out.find("a...c"), std::string::npos) << missing_instr.out;
    const std::string instr_end = std::string(8, 'c') + "/none.instr: No such file or directory\n";
    ASSERT_GT(missing_instr.out.size(), instr_end.size());
    EXPECT_EQ(missing_instr.out.substr(missing_instr.out.size() - instr_end.size()), instr_end);
    EXPECT_EQ(missing_instr.status, 1);

    std::filesystem::rename(deep + "/z0.hdf", dir_.file("z0.hdf"));
    dir_.write(kts_path, "instrument_file " + deep + "/test.instr\nscans 2\n" + deep + "/none.hdf\nz0.hdf\n" + kUb);
    const RunResult missing_scan = run(kts_path);
    EXPECT_EQ(missing_scan.out, "    Reading " + deep + "/none.hdf\n    read_nexus: file " + deep +
                                    "/none.hdf not found\n    Reading z0.hdf\n" + kFrames);
    EXPECT_EQ(missing_scan.status, 2);
}

TEST_F(Runs, NegativeCountEndsNormallyWithoutReadingAScan) {
    prepare("", {1.383f});
    dir_.write("neg.kts", kts("scans -2\nz0.hdf\n"));
    const RunResult r = run("neg.kts ignored");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(table_exists("z0.hkl"));
}

TEST_F(Runs, AKtsFileWithoutItsMatrixSaysSoAndWritesZeroHkl) {
    // A misspelt keyword leaves the matrix rows behind as lines of no meaning.
    prepare("", {1.383f});
    dir_.write("run.kts", "instrument_file test.instr\nscans 1\nz0.hdf\nubmatrix\n0.2 0 0\n0 0.2 0\n0 0 0.2\n");
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out,
              "    The KTS file gives no UB matrix (no ubmat line): h, k and l are written as zero.\n"
              "    Reading z0.hdf\n" + kFrames);
    EXPECT_EQ(r.status, 0);
    std::istringstream table(test::read_file(dir_.file("z0.hkl")));
    std::string line;
    int rows = 0;
    while (std::getline(table, line)) {
        if (line.size() < 30 || line.find_first_not_of(" 0123456789.-") != std::string::npos) continue;
        ++rows;
        EXPECT_EQ(line.substr(0, 30), "    0.0000    0.0000    0.0000") << line;
    }
    EXPECT_EQ(rows, 2 * 3 * 2);
}

TEST_F(Runs, InstrumentWavelengthServesEveryScan) {
    // No WAVE: 0.5 for every scan, even one that gives no wavelength.
    prepare("", {0.f, 1.383f});
    dir_.write("run.kts", kts("scans 2\nz0.hdf\nz1.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading z0.hdf\n" + kFrames + "    Reading z1.hdf\n" + kFrames);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::read_file(dir_.file("z0.hkl")), test::read_file(dir_.file("z1.hkl")));
}

TEST_F(Runs, SmallInstrumentWavelengthTakesEachScansOwn) {
    // The choice is made once: a wavelength copied from a scan never changes it.
    prepare("WAVE 0.005\n", {1.383f, 0.f, 2.4f});
    dir_.write("run.kts", kts("scans 3\nz0.hdf\nz1.hdf\nz2.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading z0.hdf\n" + kFrames + "    Reading z1.hdf\n" +
                         "    No wavelength found. Scan cannot be processed.\n    Reading z2.hdf\n" + kFrames);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(table_exists("z0.hkl"));
    EXPECT_FALSE(table_exists("z1.hkl"));
    EXPECT_NE(test::read_file(dir_.file("z0.hkl")), test::read_file(dir_.file("z2.hkl")));
}

TEST_F(Runs, InstrumentWavelengthBelowLimitSkipsEveryScan) {
    prepare("WAVE 0.05\n", {1.383f, 1.383f});
    dir_.write("run.kts", kts("scans 2\nz0.hdf\nz1.hdf\n"));
    const RunResult r = run("run.kts");
    const std::string skip = "    No wavelength found. Scan cannot be processed.\n";
    EXPECT_EQ(r.out, "    Reading z0.hdf\n" + skip + "    Reading z1.hdf\n" + skip);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(table_exists("z0.hkl"));
}

TEST_F(Runs, UnreadableScanIsReportedAndTheRunGoesOn) {
    prepare("", {1.383f});
    dir_.write("junk.hdf", "not an HDF5 file");
    dir_.write("run.kts", kts("scans 3\nnothere.nxs\njunk.hdf\nz0.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading nothere.nxs\n    read_nexus: file nothere.nxs not found\n"
                     "    Reading junk.hdf\n    read_nexus: error opening nexus file: junk.hdf\n"
                     "    Reading z0.hdf\n" + kFrames);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(table_exists(".hkl"));
    EXPECT_FALSE(table_exists("junk.hkl"));
    EXPECT_TRUE(table_exists("z0.hkl"));
}

TEST_F(Runs, UnusableAngleDatasetSkipsTheScan) {
    // z0: 2 frames and 1 omega value is one value for every frame; z1: 3 omega
    // values for 2 frames cannot be used.
    prepare("", {1.383f, 1.383f});
    for (const auto& [name, n] : {std::pair<std::string, int>{"z0.hdf", 1}, {"z1.hdf", 3}}) {
        const hid_t f = H5Fopen(dir_.file(name).c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        ASSERT_GE(H5Ldelete(f, "/entry1/sample/rotation_angle", H5P_DEFAULT), 0);
        const hsize_t dims[1] = {static_cast<hsize_t>(n)};
        const std::vector<float> omega(static_cast<std::size_t>(n), 20.f);
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t ds = H5Dcreate2(f, "/entry1/sample/rotation_angle", H5T_IEEE_F32LE, space, H5P_DEFAULT,
                                    H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(H5Dwrite(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, omega.data()), 0);
        H5Dclose(ds);
        H5Sclose(space);
        H5Fclose(f);
    }
    dir_.write("run.kts", kts("scans 2\nz1.hdf\nz0.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading z1.hdf\n"
                     "    Angle dataset entry1/sample/rotation_angle holds 3 values for 2 frames. "
                     "Scan cannot be processed.\n"
                     "    Reading z0.hdf\n" + kFrames);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(table_exists("z1.hkl"));
    EXPECT_TRUE(table_exists("z0.hkl"));
}

TEST_F(Runs, UnknownDetectorSkipsTheScan) {
    dir_.write("test.instr", "NAME TEST\nDIM_XZ 12.0 6.0 3 2\n");
    test::ExampleScan s;
    s.nz = 2;
    s.nx = 3;
    s.nframes = 2;
    ASSERT_TRUE(test::write_example_zebra(dir_.file("z0.hdf"), s));
    dir_.write("run.kts", kts("scans 1\nz0.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading z0.hdf\n"
                     "    The instrument's detector is neither flat nor cylindrical. Scan cannot be processed.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(table_exists("z0.hkl"));
}

// Counts that no file holds: the scan is skipped with the reason, without the
// program taking the memory they declare; the run goes on.
TEST_F(Runs, CountsNoFileHoldsSkipTheScanWithLittleMemory) {
    prepare("", {1.383f});
    {
        // Four frames of 16000 x 16000 pixels, chunked, no chunk ever written.
        test::H5Fixture h(dir_.file("oxr.hdf"));
        h.text("entry0/TK7/name", "TK7");
        h.scalar("entry0/wavelength", 1.383f);
        h.chunked_ints("entry0/data_scan/detector_data/data",
                       {.dims = {4, 16000, 16000}, .chunk = {1, 1000, 1000}, .deflate = true});
        // 2^31 - 1 frames without pixels, and a monitor of three.
        test::H5Fixture z(dir_.file("frames.hdf"));
        z.scalar("entry1/ZEBRA/monochromator/wavelength", 1.383f);
        z.ints("entry1/ZEBRA/area_detector2/data", {}, {0x7fffffff, 0, 4});
        z.ints("entry1/beam_monitor/data", {1, 2, 3});
        ASSERT_TRUE(h.ok() && z.ok());
    }
    // 10^7 frames without pixels, and 10^7 zeros of omega in compressed
    // chunks of a few kB, which back only as many values as their bytes hold.
    const std::size_t stored = test::write_pixelless_wombat(dir_.file("compressed.hdf"), 10000000);
    ASSERT_GT(stored, 0u);
    dir_.write("run.kts", kts("scans 4\noxr.hdf\nframes.hdf\ncompressed.hdf\nz0.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading oxr.hdf\n"
                     "    read_nexus_oxr: error reading counts: only 0 of its 1024 chunks are in the file.\n"
                     "    Reading frames.hdf\n"
                     "    read_nexus_psi_zebra: error reading counts: 2147483647 frames without values, "
                     "per-frame data for at most 3.\n"
                     "    Reading compressed.hdf\n"
                     "    read_nexus_ansto_wombat: error reading counts: 10000000 frames without values, "
                     "per-frame data for at most " + std::to_string(stored / 4) + ".\n"
                     "    Reading z0.hdf\n" + kFrames);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(table_exists("oxr.hkl"));
    EXPECT_FALSE(table_exists("frames.hkl"));
    EXPECT_FALSE(table_exists("compressed.hkl"));
    EXPECT_TRUE(table_exists("z0.hkl"));
    // The declared counts alone are 4 GB.
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024L) << "kB";
}

// Counts kept in an external file of a relative name: HDF5 takes the name
// against HDF5_EXTFILE_PREFIX ("${ORIGIN}": the scan's own directory), else
// against the working directory, and the file it would open is the one
// checked. A FIFO there skips the scan without waiting; the regular file
// beside the scan gives the table of the same scan kept in one file.
TEST_F(Runs, ExternalCountsAreReadOnlyFromTheRegularFileHdf5Opens) {
    prepare("", {1.383f});
    std::filesystem::create_directory(dir_.path() / "s");
    test::ExampleScan s;
    s.nz = 2;
    s.nx = 3;
    s.nframes = 2;
    ASSERT_TRUE(test::write_example_zebra(dir_.file("s/z1.hdf"), s));
    ASSERT_GT(test::keep_externally(dir_.file("s/z1.hdf"), "entry1/ZEBRA/area_detector2/data", "c.raw",
                                    dir_.file("s")),
              0);
    ASSERT_EQ(::mkfifo(dir_.file("c.raw").c_str(), 0600), 0);
    dir_.write("run.kts", kts("scans 2\nz0.hdf\ns/z1.hdf\n"));
    const std::string limit = "timeout 60 ";

    const RunResult refused = run_in(dir_.path(), "run.kts", limit);
    EXPECT_EQ(refused.out, "    Reading z0.hdf\n" + kFrames +
                               "    Reading s/z1.hdf\n"
                               "    read_nexus_psi_zebra: error reading counts: the dataset is kept in external file "
                               "c.raw, which is a FIFO.\n");
    EXPECT_EQ(refused.status, 2);
    EXPECT_FALSE(table_exists("z1.hkl"));

    const RunResult read = run_in(dir_.path(), "run.kts", "HDF5_EXTFILE_PREFIX='${ORIGIN}' " + limit);
    EXPECT_EQ(read.out, "    Reading z0.hdf\n" + kFrames + "    Reading s/z1.hdf\n" + kFrames);
    EXPECT_EQ(read.status, 0);
    ASSERT_TRUE(table_exists("z1.hkl"));
    EXPECT_EQ(test::read_file(dir_.file("z1.hkl")), test::read_file(dir_.file("z0.hkl")));
}

// A scan with a dataset that is there but that HDF5 cannot open is skipped,
// naming the dataset; it is not taken as missing (end_time is optional).
TEST_F(Runs, AScanWithADamagedDatasetIsSkippedNamingIt) {
    prepare("", {1.383f, 1.383f});
    ASSERT_TRUE(test::damaged_compact_text(dir_.file("z1.hdf"), "entry1/end_time", "2031-05-06 07:08:09",
                                           test::LayoutDamage::unknown_version));
    dir_.write("run.kts", kts("scans 2\nz0.hdf\nz1.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading z0.hdf\n" + kFrames +
                         "    Reading z1.hdf\n"
                         "    read_nexus: dataset entry1/end_time cannot be opened (damaged).\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(table_exists("z0.hkl"));
    EXPECT_FALSE(table_exists("z1.hkl"));
}

// Names in a directory, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Runs, ASecondScanOfTheSameFileCodeIsSkipped) {
    prepare("", {1.383f, 2.4f});
    std::filesystem::create_directory(dir_.path() / "b");
    std::filesystem::rename(dir_.file("z1.hdf"), dir_.file("b/z0.hdf"));
    dir_.write("one.kts", kts("scans 1\nz0.hdf\n"));
    ASSERT_EQ(run("one.kts").status, 0);
    const std::string first = test::read_file(dir_.file("z0.hkl"));
    dir_.write("run.kts", kts("scans 3\nz0.hdf\nb/z0.hdf\nz0.hdf\n"));
    const RunResult r = run("run.kts");
    const std::string skip = "    Table z0.hkl was already written from scan z0.hdf. Scan cannot be processed.\n";
    EXPECT_EQ(r.out, "    Reading z0.hdf\n" + kFrames + "    Reading b/z0.hdf\n" + skip + "    Reading z0.hdf\n" + skip);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(test::read_file(dir_.file("z0.hkl")), first);

    // A scan whose table failed wrote nothing: a later scan of that code may.
    dir_.write("failing.kts", kts("scans 2\nb/z0.hdf\nz0.hdf\n"));
    std::filesystem::remove(dir_.file("z0.hkl"));
    std::filesystem::create_directory(dir_.path() / "z0.hkl");
    const RunResult f = run("failing.kts");
    EXPECT_EQ(f.out, "    Reading b/z0.hdf\n    Cannot create file z0.hkl: Is a directory. Scan cannot be processed.\n"
                     "    Reading z0.hdf\n    Cannot create file z0.hkl: Is a directory. Scan cannot be processed.\n");
}

TEST_F(Runs, AFullDiskUnderAFileSizeLimitIsReportedAndKeepsTheEarlierTable) {
    prepare("", {});
    test::ExampleScan s;
    s.nz = 40;
    s.nx = 50;
    s.nframes = 3;  // 6000 lines, 426 kB
    ASSERT_TRUE(test::write_example_zebra(dir_.file("z0.hdf"), s));
    dir_.write("z0.hkl", "the earlier table\n");
    dir_.write("run.kts", kts("scans 1\nz0.hdf\n"));
    // 100 blocks of 512 or 1024 bytes, whichever the shell counts in.
    const RunResult r = run_in(dir_.path(), "run.kts", "ulimit -f 100 && ");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("    Error writing file z0.hkl: File too large. The partial table was removed; z0.hkl, if it "
                         "existed, was left as it was.\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(test::read_file(dir_.file("z0.hkl")), "the earlier table\n");
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"run.kts", "test.instr", "z0.hdf", "z0.hkl"}));
}

// Starts the program on `kts` in `dir` with its standard output on a pipe
// that holds one page, stops reading, and sends the signals `sigs` (50 ms
// apart) once the pipe is full: the run is then held on a progress line part
// way through its table. The program starts with `ignored` (when not 0)
// ignored and without core files. Returns the signal that ended it, or -1.
int stopped_run(const std::filesystem::path& dir, const std::string& kts, std::initializer_list<int> sigs,
                int ignored = 0) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
    const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (ignored != 0) ::signal(ignored, SIG_IGN);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execl(KOLT_PROGRAM, KOLT_PROGRAM, kts.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // A progress line is 41 bytes: once fewer are free, the program waits.
    for (int waited = 0; waited < 60000; waited += 5) {
        int queued = 0;
        ::ioctl(fds[0], FIONREAD, &queued);
        if (queued > capacity - 41) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int sig : sigs) {
        ::kill(pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(Runs, AStoppedRunLeavesNoPartialTableAndTheEarlierTableIntact) {
    prepare("", {});
    test::ExampleScan s;
    s.nz = 20;
    s.nx = 20;
    s.nframes = 400;  // far more progress lines than the pipe holds
    ASSERT_TRUE(test::write_example_zebra(dir_.file("z0.hdf"), s));
    dir_.write("run.kts", kts("scans 1\nz0.hdf\n"));
    const std::vector<std::string> files{"run.kts", "test.instr", "z0.hdf", "z0.hkl"};
    // Every signal that ends the process, timers and user signals too.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
        dir_.write("z0.hkl", "the earlier table\n");
        EXPECT_EQ(stopped_run(dir_.path(), "run.kts", {sig}), sig);
        EXPECT_EQ(test::read_file(dir_.file("z0.hkl")), "the earlier table\n") << sig;
        EXPECT_EQ(listing(dir_.path()), files) << sig;
    }
    // A signal ignored when the program starts stays ignored.
    EXPECT_EQ(stopped_run(dir_.path(), "run.kts", {SIGALRM, SIGTERM}, SIGALRM), SIGTERM);
    EXPECT_EQ(listing(dir_.path()), files);
    // A kill that cannot be caught never leaves a partial table under the
    // final name, nor, where the file system has unnamed files, anything else.
    EXPECT_EQ(stopped_run(dir_.path(), "run.kts", {SIGKILL}), SIGKILL);
    EXPECT_EQ(test::read_file(dir_.file("z0.hkl")), "the earlier table\n");
    const int unnamed = ::open(dir_.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        EXPECT_EQ(listing(dir_.path()), files);
    }
}

// h, k, l of every line of a table (the header line skipped).
std::vector<std::array<double, 3>> table_hkl(const std::string& path) {
    std::istringstream in(test::read_file(path));
    std::string line;
    std::getline(in, line);
    std::vector<std::array<double, 3>> hkl;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::array<double, 3> v{};
        words >> v[0] >> v[1] >> v[2];
        hkl.push_back(v);
    }
    return hkl;
}

// det(UB) is 1 / cell volume: a UB of small entries (a large cell) is no
// more singular than any other and gives h, k, l in proportion.
TEST_F(Runs, LargeCellsConvertWithTheirOwnScale) {
    prepare("", {1.383f});
    const double c = std::cos(0.5), s = std::sin(0.5), ct = std::cos(0.3), st = std::sin(0.3);
    const double rot[3][3] = {{c, -s * ct, s * st}, {s, c * ct, -c * st}, {0, st, ct}};
    auto kts_of_scale = [&](double scale) {
        std::string text = "instrument_file test.instr\nscans 1\nz0.hdf\nubmat\n";
        for (const auto& row : rot) {
            char line[100];
            std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", scale * row[0], scale * row[1], scale * row[2]);
            text += line;
        }
        return text;
    };
    dir_.write("unit.kts", kts_of_scale(1.0));
    ASSERT_EQ(run("unit.kts").status, 0);
    const auto unit = table_hkl(dir_.file("z0.hkl"));
    ASSERT_EQ(unit.size(), 12u);
    for (double scale : {0.2, 0.02, 0.005}) {
        dir_.write("run.kts", kts_of_scale(scale));
        const RunResult r = run("run.kts");
        ASSERT_EQ(r.out, "    Reading z0.hdf\n" + kFrames) << scale;
        EXPECT_EQ(r.status, 0);
        const auto hkl = table_hkl(dir_.file("z0.hkl"));
        ASSERT_EQ(hkl.size(), unit.size());
        for (std::size_t i = 0; i < hkl.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(hkl[i][k] * scale, unit[i][k], 1e-4) << scale << " line " << i << " column " << k;
    }
}

// Only regular files are read: a FIFO (which would keep open() waiting for a
// writer), a device or a directory is refused at once. The runs are limited
// in time so that a regression shows as a failure, not a hang.
TEST_F(Runs, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    prepare("", {1.383f});
    ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_.path() / "d");
    ASSERT_EQ(::symlink("loop", dir_.file("loop").c_str()), 0);
    const std::string limit = "timeout 60 ";

    dir_.write("run.kts", kts("scans 4\nfifo\nd\n/dev/null\nz0.hdf\n"));
    const RunResult scans = run_in(dir_.path(), "run.kts", limit);
    EXPECT_EQ(scans.out, "    Reading fifo\n    read_nexus: error opening nexus file: fifo: Not a regular file\n"
                         "    Reading d\n    read_nexus: error opening nexus file: d: Is a directory\n"
                         "    Reading /dev/null\n"
                         "    read_nexus: error opening nexus file: /dev/null: Not a regular file\n"
                         "    Reading z0.hdf\n" + kFrames);
    EXPECT_EQ(scans.status, 2);
    EXPECT_TRUE(table_exists("z0.hkl"));

    dir_.write("fifo_instr.kts", "instrument_file fifo\nscans 1\nz0.hdf\n");
    dir_.write("dir_instr.kts", "instrument_file d\nscans 1\nz0.hdf\n");
    dir_.write("loop_instr.kts", "instrument_file loop\nscans 1\nz0.hdf\n");
    const std::string loop_reason = std::strerror(ELOOP);
    const struct {
        std::string args;
        std::string line;
    } fatal[] = {
        {"fifo", "KTS file fifo cannot be opened: Not a regular file"},
        {"d", "KTS file d cannot be opened: Is a directory"},
        {"/dev/null", "KTS file /dev/null cannot be opened: Not a regular file"},
        {"loop", "KTS file loop cannot be opened: " + loop_reason},
        {"fifo_instr.kts", "Error opening the file: fifo: Not a regular file"},
        {"dir_instr.kts", "Error opening the file: d: Is a directory"},
        {"loop_instr.kts", "Error opening the file: loop: " + loop_reason},
    };
    for (const auto& c : fatal) {
        const RunResult r = run_in(dir_.path(), c.args, limit);
        EXPECT_EQ(r.out, "    Fatal error: " + c.line + "\n") << c.args;
        EXPECT_EQ(r.status, 1) << c.args;
    }
}

// Files that are there but cannot be read (no read permission) are refused
// with the system's reason. Permissions do not bind the superuser: as root,
// the runs are made by an unprivileged user, from a copy of the program that
// it may reach wherever the build tree lies.
TEST_F(Runs, UnreadableFilesAreRefusedWithTheReason) {
    prepare("", {1.383f});
    std::filesystem::copy_file(dir_.file("z0.hdf"), dir_.file("locked.hdf"));
    dir_.write("locked.instr", kInstrument);
    dir_.write("run.kts", kts("scans 2\nlocked.hdf\nz0.hdf\n"));
    dir_.write("locked.kts", kts("scans 1\nz0.hdf\n"));
    dir_.write("instr.kts", "instrument_file locked.instr\nscans 1\nz0.hdf\n");
    for (const char* name : {"locked.hdf", "locked.instr", "locked.kts"})
        ASSERT_EQ(::chmod(dir_.file(name).c_str(), 0), 0);
    const std::string denied = std::strerror(EACCES);
    const struct {
        std::string args;
        std::string out;
        int status;
    } cases[] = {
        {"run.kts",
         "    Reading locked.hdf\n    read_nexus: error opening nexus file: locked.hdf: " + denied +
             "\n    Reading z0.hdf\n" + kFrames,
         2},
        {"locked.kts", "    Fatal error: KTS file locked.kts cannot be opened: " + denied + "\n", 1},
        {"instr.kts", "    Fatal error: Error opening the file: locked.instr: " + denied + "\n", 1},
    };
    test::TempDir bin;
    const std::string program = test::ordinary_user_program(KOLT_PROGRAM, bin.path());
    const int failed = test::as_ordinary_user(dir_.path(), [&] {
        int n = 0;
        for (const auto& c : cases) {
            const RunResult r = test::run_program(program, dir_.path(), c.args);
            if (r.out != c.out || r.status != c.status) {
                std::fprintf(stderr, "%s: status %d, output:\n%s", c.args.c_str(), r.status, r.out.c_str());
                ++n;
            }
        }
        return n;
    });
    if (failed == test::kOrdinaryUserCannotEnter) GTEST_SKIP() << "an unprivileged user cannot enter " << dir_.path();
    EXPECT_EQ(failed, 0);
}

// KTS and instrument files as editors write them (byte-order mark, tabs
// between keyword and value and after file names, CR LF) give the table of
// the plain files.
TEST_F(Runs, FilesFromEditorsRunAsThePlainOnes) {
    prepare("", {1.383f});
    const std::string plain_kts = std::string("instrument_file form.instr\nscans 1\nz0.hdf\n") + kUb;
    std::string reference;
    for (const test::EditorForm& form : test::editor_forms()) {
        SCOPED_TRACE(form.label);
        dir_.write("form.instr", test::in_editor_form(kInstrument, form));
        dir_.write("form.kts", test::in_editor_form(plain_kts, form));
        std::filesystem::remove(dir_.file("z0.hkl"));
        const RunResult r = run("form.kts");
        EXPECT_EQ(r.out, "    Reading z0.hdf\n" + kFrames);
        EXPECT_EQ(r.status, 0);
        const std::string table = test::read_file(dir_.file("z0.hkl"));
        if (reference.empty()) reference = table;
        EXPECT_EQ(table, reference);
    }
    EXPECT_GT(reference.size(), 100u);
}

TEST_F(Runs, AReaderThatStopsEarlyLeavesNoPartialTable) {
    // kts2hkl run.kts | head -1: the progress lines outgrow the pipe, so the
    // program meets the closed pipe part way through its table.
    prepare("", {});
    test::ExampleScan s;
    s.nz = 2;
    s.nx = 3;
    s.nframes = 3000;
    ASSERT_TRUE(test::write_example_zebra(dir_.file("z0.hdf"), s));
    dir_.write("z0.hkl", "the earlier table\n");
    dir_.write("run.kts", kts("scans 1\nz0.hdf\n"));
    test::TempDir elsewhere;
    const std::string status = elsewhere.file("status");
    const std::string cmd = "cd '" + dir_.path().string() + "' && { '" KOLT_PROGRAM "' run.kts; echo $? >'" + status +
                            "'; } | head -1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(out, "    Reading z0.hdf\n");
    EXPECT_EQ(test::read_file(status), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(test::read_file(dir_.file("z0.hkl")), "the earlier table\n");
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"run.kts", "test.instr", "z0.hdf", "z0.hkl"}));
}

TEST_F(Runs, AScanStoredUnderItsTablesNameIsNotReplaced) {
    // z3.hkl is the scan itself; z4.hkl is a second name (hard link) of the scan z4.hdf.
    prepare("", {1.383f, 1.383f});
    std::filesystem::rename(dir_.file("z0.hdf"), dir_.file("z3.hkl"));
    std::filesystem::rename(dir_.file("z1.hdf"), dir_.file("z4.hdf"));
    std::filesystem::create_hard_link(dir_.file("z4.hdf"), dir_.file("z4.hkl"));
    const std::string scan3 = test::read_file(dir_.file("z3.hkl")), scan4 = test::read_file(dir_.file("z4.hdf"));
    dir_.write("run.kts", kts("scans 2\nz3.hkl\nz4.hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading z3.hkl\n"
                     "    Table z3.hkl is the scan file itself and is not replaced. Scan cannot be processed.\n"
                     "    Reading z4.hdf\n"
                     "    Table z4.hkl is the scan file itself and is not replaced. Scan cannot be processed.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(test::read_file(dir_.file("z3.hkl")) == scan3);
    EXPECT_TRUE(test::read_file(dir_.file("z4.hkl")) == scan4);
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"run.kts", "test.instr", "z3.hkl", "z4.hdf", "z4.hkl"}));
}

TEST_F(Runs, AScanWithAFileCodeOf245CharactersConverts) {
    prepare("", {1.383f});
    const std::string code(245, 'c');
    std::filesystem::rename(dir_.file("z0.hdf"), dir_.file(code + ".hdf"));
    dir_.write("run.kts", kts("scans 1\n" + code + ".hdf\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading " + code + ".hdf\n" + kFrames);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{code + ".hdf", code + ".hkl", "run.kts", "test.instr"}));
}

// A table name longer than the directory allows is refused before the scan
// is converted: no frame is processed, nothing is written.
TEST_F(Runs, ATableNameTooLongForTheDirectoryIsRefusedAtOnce) {
    prepare("", {1.383f});
    const std::string scan = std::string(253, 'c') + ".h";  // 255 bytes; its table takes 257
    std::filesystem::rename(dir_.file("z0.hdf"), dir_.file(scan));
    dir_.write("run.kts", kts("scans 1\n" + scan + "\n"));
    const RunResult r = run("run.kts");
    EXPECT_EQ(r.out, "    Reading " + scan + "\n    Cannot create file " + std::string(253, 'c') +
                         ".hkl: File name too long. Scan cannot be processed.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{scan, "run.kts", "test.instr"}));
}

}  // namespace
}  // namespace kolt
