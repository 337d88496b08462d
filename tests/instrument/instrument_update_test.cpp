/*
 * Tests update_instrument_file_ub_wave, which rewrites the wavelength and UB-matrix entries of an
 * instrument file in place, keeps the previous contents as a ".bak" copy, and sets current_orient.
 * Before each test, the fixture loads a current instrument from a setting file, resets the
 * orientation and clears error_state. Each test then checks the file text, the directory entries,
 * error_state's code, flag and message, and current_orient.is_set. is_set shows whether the call
 * got as far as setting the orientation. Some tests change process-wide state (file-size limit,
 * SIGXFSZ disposition, umask, current_instrm_set) and restore it before asserting.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>
#include "support/editor_forms.hpp"
#include "support/ordinary_user.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// kRow1 to kRow3 are kUb's rows as written: each element sits in a sixteen-character field with
// nine decimals, five blanks and then "1.000000000".
const Mat3f kUb = {{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}};
const std::string kRow1 = "     1.000000000     0.000000000     0.000000000";
const std::string kRow2 = "     0.000000000     2.000000000     0.000000000";
const std::string kRow3 = "     0.000000000     0.000000000     3.000000000";

class InstrumentUpdate : public ::testing::Test {
protected:
    // An ASSERT failing here ends the test. Every update needs current_instrm_set true, otherwise
    // it is refused as in RefusalsTouchNoFile.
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
        // The names are sorted so that comparisons do not depend on the order the directory lists
        // them in.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
    test::TempDir dir;
};

// Covers a comment line naming WAVE, a CR LF line, a key that only starts with "wave", a
// 159-character line, and a lower-case, indented wave with a trailing comment. The UBMAT rows use
// commas and an extra token. Only the wave line and the three rows change.
TEST_F(InstrumentUpdate, ReplacesTheValuesAndKeepsEverythingElse) {
    const std::string long_line = "INFO " + std::string(150, 'x') + " end";
    const std::string before =
        "! WAVE 3.0\n"
        "NAME TK2\r\n"
        "wave_limits 0.4 0.6\n"
        + long_line + "\n"
        "  wave 2.0   ! old value\n"
        "UBMAT\n"
        "  0.1 0.2 0.3\n"
        "  0.4,0.5,0.6\n"
        "  0.7 0.8 0.9 extra\n"
        "DIST_DET 488.0\n";
    const std::string path = dir.write("inst.txt", before);
    // Blanks after the path are ignored.
    update_instrument_file_ub_wave(path + "  ", kUb, 1.2345f);
    ASSERT_EQ(error_state.code, 0) << error_state.message.str();
    // The key keeps its case and indent and is followed by a blank and a ten-character F10.5
    // field: 1.2345 becomes "   1.23450", and the old comment is dropped.
    const std::string after =
        "! WAVE 3.0\n"
        "NAME TK2\r\n"
        "wave_limits 0.4 0.6\n"
        + long_line + "\n"
        "  wave    1.23450\n"
        "UBMAT\n" + kRow1 + "\n" + kRow2 + "\n" + kRow3 + "\n"
        "DIST_DET 488.0\n";
    EXPECT_EQ(test::read_file(path), after);
    EXPECT_EQ(test::read_file(path + ".bak"), before);
    // No entry other than the file and its backup is left in the directory.
    EXPECT_EQ(entries(), (std::vector<std::string>{"inst.txt", "inst.txt.bak", "setting.txt"}));

    // The orientation carries the instrument's setting, and reading the file
    // back gives the same one.
    EXPECT_TRUE(current_orient.is_set);
    EXPECT_EQ(current_orient.wave, 1.2345f);
    // The setting matrix times kUb, which swaps kUb's first two rows: (0,2,0) comes from row 1 and
    // (1,0,0) from row 0.
    const Mat3f swapped = {{{0, 2, 0}, {1, 0, 0}, {0, 0, 3}}};
    EXPECT_EQ(current_orient.ub, swapped);
    const OrientationType set = current_orient;
    current_orient = OrientationType{};
    std::string content = test::read_file(path);
    // Puts the SETTING line back in front, so that reading the file applies the same setting and
    // must reproduce the same ub and wave.
    dir.write("inst.txt", "SETTING 0 1 0 1 0 0 0 0 1\n" + content);
    read_current_instrm(path);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(current_orient.ub, set.ub);
    EXPECT_EQ(current_orient.wave, set.wave);
}

TEST_F(InstrumentUpdate, AppendsWaveAndUbmatAndUsesTheLastOnes) {
    // No newline at the end of the last line.
    std::string path = dir.write("bare.txt", "NAME X\nDIST_DET 100");
    // Neither entry exists, so both are appended. A line ending is first added to the unterminated
    // last line.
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

// Files written by other editors: the entries the reader takes (after a
// byte-order mark, with tabs for blanks) are the ones rewritten, not left
// behind with new ones appended.
TEST_F(InstrumentUpdate, EntriesInEveryEditorFormAreRewrittenInPlace) {
    // Each form may add a byte-order mark, an indent, tabs for blanks and its own line ending.
    for (const test::EditorForm& form : test::editor_forms()) {
        SCOPED_TRACE(form.label);
        const std::string eol = form.eol;
        const std::string text = test::in_editor_form("WAVE 2.0\nUBMAT\n1 0 0\n0 1 0\n0 0 1\nNAME TK2\n", form);
        const std::string path = dir.write("forms.txt", text);
        update_instrument_file_ub_wave(path, kUb, 0.75f);
        ASSERT_EQ(error_state.code, 0) << error_state.message.str();
        const std::string after = test::read_file(path);
        // The first line keeps its mark and indent ahead of the rewritten WAVE. The rewritten
        // lines end in the form's line ending, and the matrix rows carry no indent.
        const std::string lead = (form.mark ? std::string("\xEF\xBB\xBF") : std::string()) + form.indent;
        test::EditorForm rest = form;  // the lines after the first
        rest.mark = false;
        EXPECT_EQ(after, lead + "WAVE    0.75000" + eol + test::in_editor_form("UBMAT\n", rest) + kRow1 + eol +
                             kRow2 + eol + kRow3 + eol + test::in_editor_form("NAME TK2\n", rest));
        read_current_instrm(path);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_EQ(current_instrm.wave, 0.75f);
    }
}

// A missing file and an empty one give the same "ZERO lines found" message. A UBMAT is refused
// when fewer than three lines follow it (short.txt). It is also refused when its numbers do not
// come three to a line (split.txt has two, then four).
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
    // No backup or other file was created by any refusal.
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(test::read_file(short_ub), "UBMAT\n1 0 0\n0 1 0\n");

    // No instrument set yet.
    current_instrm_set = false;
    update_instrument_file_ub_wave(good, kUb, 1.0f);
    current_instrm_set = true;
    EXPECT_EQ(error_state.message, " Current Instrument not set! (call subroutine: Read_Current_Instrm)");
    EXPECT_EQ(entries(), before);
}

// The backup path is a directory, so it cannot be opened as a file. The backup is made before the
// orientation is set, so a failure here leaves is_set false.
TEST_F(InstrumentUpdate, AFailedBackupChangesNothing) {
    const std::string path = dir.write("inst.txt", "WAVE 1\n");
    std::filesystem::create_directory(path + ".bak");
    update_instrument_file_ub_wave(path, kUb, 2.0f);
    EXPECT_EQ(error_state.message, "Error opening the backup file: " + path + ".bak");
    EXPECT_EQ(test::read_file(path), "WAVE 1\n");
    EXPECT_FALSE(current_orient.is_set);
}

// A write that fails must leave the original text and no extra entry.
TEST_F(InstrumentUpdate, AWriteFailingPartWayLeavesTheFileAsItWas) {
    const std::string before = "NAME X\nDIST_DET 100\n";
    const std::string path = dir.write("inst.txt", before);
    // Files may grow no larger than the original: the backup fits, the new
    // file with its five more lines does not.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that going over the limit makes the write fail with an error instead
    // of ending the process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    // 20 bytes ("NAME X\n" is 7, "DIST_DET 100\n" is 13): the 20-byte backup fits exactly, but the
    // longer rewritten file does not.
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
    // Unlike the refusals and backup failures, this failure comes after the orientation was set.
    EXPECT_TRUE(current_orient.is_set);  // set before the rewriting, whatever its outcome
}

// The wavelength must print in ten characters with five decimals, so 9999.99999 and -999.99999 are
// the extremes. A UB element must print in at most fifteen of its sixteen characters, so a blank
// still separates it from the previous element. NaN and infinities never fit.
TEST_F(InstrumentUpdate, ValuesTheFileCannotHoldAreRefusedBeforeAnythingIsTouched) {
    const std::string path = dir.write("inst.txt", "WAVE 1\n");
    const float nan = std::nanf(""), inf = INFINITY;
    const std::string wave_msg = "Error updating the file: " + path + ", the wavelength does not fit its field F10.5";
    const std::string ub_msg = "Error updating the file: " + path + ", a UB-matrix element does not fit its field F16.9";
    struct Case {
        float wave;
        int row, col;  // the UB element changed (-1: none)
        float value;
        const std::string& message;
    };
    const Case cases[] = {
        {nan, -1, 0, 0, wave_msg},
        {-inf, -1, 0, 0, wave_msg},
        {10000.f, -1, 0, 0, wave_msg},        // 10000.00000: eleven characters
        {-1000.f, -1, 0, 0, wave_msg},        // -1000.00000
        {1.f, 1, 2, nan, ub_msg},
        {1.f, 0, 0, inf, ub_msg},
        {1.f, 2, 1, 734003.19f, ub_msg},      // fills the field: the row would run together
        {1.f, 0, 1, 100000.f, ub_msg},        // 100000.000000000: no blank left
        {1.f, 1, 0, -10000.f, ub_msg},        // -10000.000000000
    };
    const auto before = entries();
    for (const Case& c : cases) {
        Mat3f ub = kUb;
        // A row of -1 keeps kUb, so only the wavelength is out of range.
        if (c.row >= 0) ub[c.row][c.col] = c.value;
        clear_error();
        update_instrument_file_ub_wave(path, ub, c.wave);
        EXPECT_EQ(error_state.message, c.message) << c.wave << " " << c.value;
        EXPECT_TRUE(error_state.flag);
        EXPECT_FALSE(current_orient.is_set);
    }
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(test::read_file(path), "WAVE 1\n");
}

TEST_F(InstrumentUpdate, RandomValuesInTheFormatsRangeReadBack) {
    // Whatever is written reads back to the value given, to the format's last
    // decimal (and one unit of the single-precision value).
    std::mt19937 rng(20240611);
    // Magnitudes run from 1e-9 to 1e5 with a random sign. The fixed seed makes every run draw the
    // same values.
    std::uniform_real_distribution<float> exponent(-9.f, 5.f), unit(0.f, 1.f);
    const auto value = [&](float lo, float hi) {
        const float v = std::pow(10.f, exponent(rng));
        const float signed_v = unit(rng) < 0.5f ? -v : v;
        return std::clamp(signed_v, lo, hi);
    };
    const std::string path = dir.write("inst.txt", "NAME X\n");
    for (int trial = 0; trial < 60; ++trial) {
        Mat3f ub;
        for (auto& row : ub)
            for (float& v : row) v = value(-9999.99f, 99999.99f);
        const float wave = value(-999.99f, 9999.99f);
        // A random matrix may be singular to the inversion's tolerance: that
        // report comes after the values are set and written.
        const auto written = [] {
            return error_state.code == 0 ||
                   error_state.message == "MATINV3_R@MATHS: Determinant is zero, singular matrix!";
        };
        clear_error();
        update_instrument_file_ub_wave(path, ub, wave);
        ASSERT_TRUE(written()) << error_state.message.str();
        clear_error();
        read_current_instrm(path);
        ASSERT_TRUE(written()) << error_state.message.str() << "\n" << test::read_file(path);
        const auto near = [](float got, float given, double half_unit) {
            // One float step above |given|. At 5000 this is about 0.00049, far more than the
            // wave's half unit of 0.5e-5, so single precision rather than the format sets the
            // bound there.
            const double ulp = std::nextafter(std::fabs(given), INFINITY) - std::fabs(given);
            return std::fabs(double(got) - double(given)) <= half_unit + ulp;
        };
        EXPECT_TRUE(near(current_orient.wave, wave, 0.5e-5)) << current_orient.wave << " " << wave;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(near(current_orient.ub[r][c], ub[r][c], 0.5e-9))
                    << r << c << ": " << current_orient.ub[r][c] << " " << ub[r][c];
    }
}

TEST_F(InstrumentUpdate, UbRowsAreWrittenInRowOrderAndCrLfIsKept) {
    // 10 takes two digits, so its field has four leading blanks; the rows check row order and
    // right alignment.
    const Mat3f ub = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
    const std::string rows = "     1.000000000     2.000000000     3.000000000\r\n"
                             "     4.000000000     5.000000000     6.000000000\r\n"
                             "     7.000000000     8.000000000    10.000000000\r\n";
    // Every line ends in CR LF; the second file's last line has no end at all.
    for (const std::string last : {"DIST_DET 100\r\n", "DIST_DET 100"}) {
        const std::string path = dir.write("crlf.txt", "NAME X\r\n" + last);
        update_instrument_file_ub_wave(path, ub, 0.5f);
        ASSERT_EQ(error_state.code, 0) << error_state.message.str();
        EXPECT_EQ(test::read_file(path), "NAME X\r\nDIST_DET 100\r\nWAVE    0.50000\r\nUBMAT\r\n" + rows);
        read_current_instrm(path);
        ASSERT_EQ(error_state.code, 0);
        EXPECT_EQ(current_orient.ub, ub);
    }
    // An existing UBMAT section is rewritten in the same order.
    const std::string path = dir.write("lf.txt", "UBMAT\n0 0 0\n0 0 0\n0 0 0\nWAVE 1\n");
    update_instrument_file_ub_wave(path, ub, 0.5f);
    std::string lf = rows;
    // Drops every CR to get the LF form of the same rows.
    for (std::size_t p; (p = lf.find('\r')) != std::string::npos;) lf.erase(p, 1);
    EXPECT_EQ(test::read_file(path), "UBMAT\n" + lf + "WAVE    0.50000\n");
}

TEST_F(InstrumentUpdate, AFailedBackupKeepsTheEarlierBackupWithoutHelpFromTheCaller) {
    // A file-size limit below the file's size, SIGXFSZ at its default action:
    // the backup cannot be written, the process goes on, the earlier backup
    // and the file stay as they were, and nothing is left behind.
    const std::string before = "NAME X\n" + std::string(300, '!') + "\n";
    const std::string path = dir.write("inst.txt", before);
    dir.write("inst.txt.bak", "the earlier backup\n");
    // Also sets the default action. Under it, an undelivered SIGXFSZ would end the process, so the
    // function itself must keep the signal from stopping it.
    ASSERT_EQ(std::signal(SIGXFSZ, SIG_DFL), SIG_DFL);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit lim = old;
    lim.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    update_instrument_file_ub_wave(path, kUb, 2.0f);
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(error_state.message, "Error writing the backup file: " + path + ".bak");
    EXPECT_EQ(test::read_file(path + ".bak"), "the earlier backup\n");
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_EQ(entries(), (std::vector<std::string>{"inst.txt", "inst.txt.bak", "setting.txt"}));
    // The orientation is not set because the backup failed first.
    EXPECT_FALSE(current_orient.is_set);
    sigset_t mask, pending;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    // After the call, SIGXFSZ is neither blocked nor pending, so the signal mask is as it was and
    // no signal waits to end the process later.
    EXPECT_FALSE(sigismember(&mask, SIGXFSZ));
    EXPECT_FALSE(sigismember(&pending, SIGXFSZ));
}

TEST_F(InstrumentUpdate, ABackupLinkIsReplacedNotWrittenThrough) {
    const std::string path = dir.write("inst.txt", "WAVE 1\n");
    const std::string other = dir.write("other.txt", "not to be overwritten\n");
    // A symbolic link in the backup's place must be replaced by a regular file, and its target
    // left untouched.
    std::filesystem::create_symlink(other, path + ".bak");
    update_instrument_file_ub_wave(path, kUb, 2.0f);
    ASSERT_EQ(error_state.code, 0) << error_state.message.str();
    EXPECT_EQ(test::read_file(other), "not to be overwritten\n");
    EXPECT_FALSE(std::filesystem::is_symlink(path + ".bak"));
    EXPECT_EQ(test::read_file(path + ".bak"), "WAVE 1\n");
}

TEST_F(InstrumentUpdate, AReadOnlyFileIsRefusedAsAFailedOpen) {
    const std::string path = dir.write("inst.txt", "WAVE 1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // The check runs as an unprivileged user, because a privileged process could still write a
    // file of mode 0444. The lambda returns 0 when the update was refused and the text kept.
    const int result = test::as_ordinary_user(dir.path(), [&] {
        update_instrument_file_ub_wave(path, kUb, 2.0f);
        const bool refused = error_state.code == 1 && error_state.message == "Error updating the file: " + path;
        return refused && test::read_file(path) == "WAVE 1\n" ? 0 : 1;
    });
    if (result == test::kOrdinaryUserCannotEnter) GTEST_SKIP() << "an unprivileged user cannot enter " << dir.path();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(test::read_file(path), "WAVE 1\n");
    // The mode is still 0444, so the refusal did not change the file's permissions either.
    EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all),
              std::filesystem::perms(0444));
}

// The backup and the new file have the file's own permission bits, whatever
// the umask: neither is more open than the file (nor less).
TEST_F(InstrumentUpdate, TheBackupAndTheNewFileKeepTheFilesPermissions) {
    namespace fs = std::filesystem;
    const auto bits = [](const std::string& p) { return fs::status(p).permissions() & fs::perms::all; };
    struct Case {
        mode_t file, umask;
    };
    // Umasks from 0 to 077 cover both looser and stricter masks than the file's bits. In every
    // case, the backup and rewritten file must match the file's bits exactly.
    for (const Case c : {Case{0600, 022}, Case{0640, 022}, Case{0664, 022}, Case{0644, 077}, Case{0700, 0}}) {
        const std::string path = dir.write("inst.txt", "WAVE 1\n");
        ASSERT_EQ(::chmod(path.c_str(), c.file), 0);
        const mode_t old = ::umask(c.umask);
        clear_error();
        update_instrument_file_ub_wave(path, kUb, 2.0f);
        ::umask(old);
        ASSERT_EQ(error_state.code, 0) << std::string(error_state.message.view());
        EXPECT_EQ(test::read_file(path + ".bak"), "WAVE 1\n");
        EXPECT_EQ(bits(path), fs::perms(c.file)) << std::oct << c.file;
        EXPECT_EQ(bits(path + ".bak"), fs::perms(c.file)) << std::oct << c.file;
        // Both are removed so that the next case starts with no backup.
        fs::remove(path);
        fs::remove(path + ".bak");
    }
}

}  // namespace
}  // namespace kolt
