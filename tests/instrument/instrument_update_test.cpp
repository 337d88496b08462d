#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "foundation/core/error_state.hpp"
#include "instrument/instrument.hpp"
#include "instrument/orientation.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

const Mat3f kUb = {{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}};
const std::string kRow1 = "     1.000000000     0.000000000     0.000000000";
const std::string kRow2 = "     0.000000000     2.000000000     0.000000000";
const std::string kRow3 = "     0.000000000     0.000000000     3.000000000";

class InstrumentUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // An instrument whose setting matrix swaps x and y.
        read_current_instrm(dir.write("setting.txt", "SETTING 0 1 0 1 0 0 0 0 1\n"));
        ASSERT_TRUE(current_instrm_set);
        current_orient = OrientationType{};
        clear_error();
    }
    // Names of the entries of the directory.
    std::vector<std::string> entries() const {
        std::vector<std::string> v;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
    test::TempDir dir;
};

TEST_F(InstrumentUpdate, ReplacesTheValuesAndKeepsEverythingElse) {
    const std::string long_line = "INFO " + std::string(150, 'x') + " end";
    const std::string before =
        "! WAVE 3.0\n"
        "NAME D19\r\n"
        "wave_limits 0.4 0.6\n"
        + long_line + "\n"
        "  wave 2.0   ! old value\n"
        "UBMAT\n"
        "  0.1 0.2 0.3\n"
        "  0.4,0.5,0.6\n"
        "  0.7 0.8 0.9 extra\n"
        "DIST_DET 488.0\n";
    const std::string path = dir.write("inst.txt", before);
    update_instrument_file_ub_wave(path + "  ", kUb, 1.2345f);
    ASSERT_EQ(error_state.code, 0) << error_state.message.str();
    const std::string after =
        "! WAVE 3.0\n"
        "NAME D19\r\n"
        "wave_limits 0.4 0.6\n"
        + long_line + "\n"
        "  wave    1.23450\n"
        "UBMAT\n" + kRow1 + "\n" + kRow2 + "\n" + kRow3 + "\n"
        "DIST_DET 488.0\n";
    EXPECT_EQ(test::read_file(path), after);
    EXPECT_EQ(test::read_file(path + ".bak"), before);
    EXPECT_EQ(entries(), (std::vector<std::string>{"inst.txt", "inst.txt.bak", "setting.txt"}));

    // The orientation carries the instrument's setting, and reading the file
    // back gives the same one.
    EXPECT_TRUE(current_orient.is_set);
    EXPECT_EQ(current_orient.wave, 1.2345f);
    const Mat3f swapped = {{{0, 2, 0}, {1, 0, 0}, {0, 0, 3}}};
    EXPECT_EQ(current_orient.ub, swapped);
    const OrientationType set = current_orient;
    current_orient = OrientationType{};
    std::string content = test::read_file(path);
    dir.write("inst.txt", "SETTING 0 1 0 1 0 0 0 0 1\n" + content);
    read_current_instrm(path);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(current_orient.ub, set.ub);
    EXPECT_EQ(current_orient.wave, set.wave);
}

TEST_F(InstrumentUpdate, AppendsWaveAndUbmatAndUsesTheLastOnes) {
    // No newline at the end of the last line.
    std::string path = dir.write("bare.txt", "NAME X\nDIST_DET 100");
    update_instrument_file_ub_wave(path, kUb, 0.5f);
    ASSERT_EQ(error_state.code, 0);
    EXPECT_EQ(test::read_file(path),
              "NAME X\nDIST_DET 100\nWAVE    0.50000\nUBMAT\n" + kRow1 + "\n" + kRow2 + "\n" + kRow3 + "\n");

    // Two WAVE lines: the later one is the one a reading keeps.
    path = dir.write("twice.txt", "WAVE 1.0\nUBMAT\n1 0 0\n0 1 0\n0 0 1\nWAVE 2.0\n");
    update_instrument_file_ub_wave(path, kUb, 0.75f);
    ASSERT_EQ(error_state.code, 0);
    EXPECT_EQ(test::read_file(path),
              "WAVE 1.0\nUBMAT\n" + kRow1 + "\n" + kRow2 + "\n" + kRow3 + "\nWAVE    0.75000\n");
    read_current_instrm(path);
    EXPECT_EQ(current_instrm.wave, 0.75f);
}

TEST_F(InstrumentUpdate, RefusalsTouchNoFile) {
    const std::string good = dir.write("good.txt", "WAVE 1\n");
    const std::string missing = dir.file("missing.txt");
    const std::string empty = dir.write("empty.txt", "");
    const std::string short_ub = dir.write("short.txt", "UBMAT\n1 0 0\n0 1 0\n");
    const std::string split_ub = dir.write("split.txt", "UBMAT\n1 0\n0 0 1 0\n0 0 1\n0 0 0\n");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {missing, "Error opening the file: " + missing + " => ZERO lines found!"},
        {empty, "Error opening the file: " + empty + " => ZERO lines found!"},
        {short_ub, "Error updating the file: " + short_ub + ", the UB-matrix rows are not the three lines after UBMAT"},
        {split_ub, "Error updating the file: " + split_ub + ", the UB-matrix rows are not the three lines after UBMAT"},
    };
    const auto before = entries();
    for (const Case& c : cases) {
        clear_error();
        update_instrument_file_ub_wave(c.path, kUb, 1.0f);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.message, c.message);
        EXPECT_FALSE(current_orient.is_set);
    }
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(test::read_file(short_ub), "UBMAT\n1 0 0\n0 1 0\n");

    // No instrument set yet.
    current_instrm_set = false;
    update_instrument_file_ub_wave(good, kUb, 1.0f);
    current_instrm_set = true;
    EXPECT_EQ(error_state.message, " Current Instrument not set! (call subroutine: Read_Current_Instrm)");
    EXPECT_EQ(entries(), before);
}

TEST_F(InstrumentUpdate, AFailedBackupChangesNothing) {
    const std::string path = dir.write("inst.txt", "WAVE 1\n");
    std::filesystem::create_directory(path + ".bak");
    update_instrument_file_ub_wave(path, kUb, 2.0f);
    EXPECT_EQ(error_state.message, "Error opening the backup file: " + path + ".bak");
    EXPECT_EQ(test::read_file(path), "WAVE 1\n");
    EXPECT_FALSE(current_orient.is_set);
}

TEST_F(InstrumentUpdate, AWriteFailingPartWayLeavesTheFileAsItWas) {
    const std::string before = "NAME X\nDIST_DET 100\n";
    const std::string path = dir.write("inst.txt", before);
    // Files may grow no larger than the original: the backup fits, the new
    // file with its five more lines does not.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = before.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    update_instrument_file_ub_wave(path, kUb, 2.0f);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message, "Error updating the file: " + path + " at line:   3");
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_EQ(test::read_file(path + ".bak"), before);
    EXPECT_EQ(entries(), (std::vector<std::string>{"inst.txt", "inst.txt.bak", "setting.txt"}));
    EXPECT_TRUE(current_orient.is_set);  // set before the rewriting, whatever its outcome
}

}  // namespace
}  // namespace kolt
