// Calibration files of the TK3, TK8 and TK0 formats, and the front end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration_fixtures.hpp"
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/calibration.hpp>
#include "support/case_name.hpp"
#include "support/child_peak.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::joined;

// n values starting at start and spaced by step: ramp(25, 10, 2) gives 10, 12, ..., 58, and
// ramp(25, 1, 0) gives 25 ones.
std::vector<float> ramp(int n, float start, float step) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(start + static_cast<float>(i) * step);
    return v;
}

// A failed read must leave the global error_state flagged with code 1 and the given message, and
// must leave calibration_loaded false.
void expect_failure(const std::string& message) {
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.trimmed(), message);
    EXPECT_FALSE(calibration_loaded);
}

// ---- TK3

TEST(CalibrationTk3, ReadsPositionsAndEfficienciesAsWritten) {
    test::TempDir dir;
    std::vector<float> eff(25, 1.5f);
    // A zero efficiency keeps its detector active, while a negative one turns it off (checked
    // below at detectors 3 and 7).
    eff[3] = 0.f;
    eff[7] = -0.5f;
    // Windows line ends, no newline after the last line, and a malformed word
    // after the 25 efficiencies (the parser reports it, the count stands).
    const std::string text = "TK3 calibration\r\n" + joined(ramp(25, 10.f, 2.f)) + "\r\n" + joined(eff) + " 1-2";
    CalibrationDetectorType c;
    read_detector_calibration_tk3(dir.write("tk3.cal", text), c);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_FALSE(error_state.flag);
    EXPECT_TRUE(error_state.message.blank());
    EXPECT_TRUE(calibration_loaded);
    EXPECT_EQ(c.name, "TK3");
    // TK3 always has 25 detectors of one pixel each, so efficiency and active are indexed as
    // (pixel 0, detector).
    EXPECT_EQ(c.num_det, 25);
    EXPECT_EQ(c.num_pix, 1);
    EXPECT_TRUE(c.is_positions);
    EXPECT_EQ(c.positions, ramp(25, 10.f, 2.f));
    EXPECT_EQ(c.efficiency(0, 3), 0.f);
    EXPECT_TRUE(c.active(0, 3));
    EXPECT_EQ(c.efficiency(0, 7), -0.5f);
    EXPECT_FALSE(c.active(0, 7));
    EXPECT_EQ(c.efficiency(0, 24), 1.5f);
    EXPECT_TRUE(c.active(0, 24));
}

// what names the case through NamedByWhat, message is the whole expected error, and is_positions
// says whether the positions were read before the failure.
struct Tk3Case {
    const char* what;
    std::string text;  // "-": no file at all
    const char* message;
    bool is_positions;
};

class CalibrationTk3Fails : public ::testing::TestWithParam<Tk3Case> {};

TEST_P(CalibrationTk3Fails, WithTheMessageOfTheLineAndTheDefaultsKept) {
    const Tk3Case& t = GetParam();
    test::TempDir dir;
    // For "-" the path is never written, so the reader meets a missing file.
    const std::string file = t.text == "-" ? dir.file("none.cal") : dir.write("tk3.cal", t.text);
    CalibrationDetectorType c;
    read_detector_calibration_tk3(file, c);
    expect_failure(t.message);
    EXPECT_EQ(c.is_positions, t.is_positions);
    // The defaults are checked only when the record was sized to 25 detectors. Positions stay zero
    // unless they were read, and every efficiency stays 1 and active.
    if (c.num_det == 25) {
        if (!t.is_positions) {
            EXPECT_EQ(c.positions, std::vector<float>(25, 0.f));
        }
        for (int d = 0; d < 25; ++d) {
            EXPECT_EQ(c.efficiency(0, d), 1.f);
            EXPECT_TRUE(c.active(0, d));
        }
    }
}

const std::string kTk3Pos = " Problems reading Positions of Detectors for TK3 Instrument";
const std::string kTk3Eff = " Problems reading Efficiency values for Detectors of TK3 Instrument";
const std::string kTk3File = " Problems reading Calibration File for TK3 Instrument";

// A positions line without exactly 25 numbers (a unit word or a comma counts against it) gives the
// positions message. Positions read and then too few efficiencies give the efficiencies message
// with is_positions set. An empty or absent file gives the file message.
INSTANTIATE_TEST_SUITE_P(
    Lines, CalibrationTk3Fails,
    ::testing::Values(
        Tk3Case{"24 positions", test::tk3_file(ramp(24, 1, 1), ramp(25, 1, 0)), kTk3Pos.c_str(), false},
        Tk3Case{"26 positions", test::tk3_file(ramp(26, 1, 1), ramp(25, 1, 0)), kTk3Pos.c_str(), false},
        Tk3Case{"200 positions", test::tk3_file(ramp(200, 1, 1), ramp(25, 1, 0)), kTk3Pos.c_str(), false},
        Tk3Case{"unit word", "t\n" + joined(ramp(25, 1, 1)) + " deg\n" + joined(ramp(25, 1, 0)) + "\n",
                kTk3Pos.c_str(), false},
        Tk3Case{"comma", "t\n1," + joined(ramp(24, 2, 1)) + "\n" + joined(ramp(25, 1, 0)) + "\n", kTk3Pos.c_str(),
                false},
        Tk3Case{"one line", "title only\n", kTk3Pos.c_str(), false},
        Tk3Case{"two lines", "t\n" + joined(ramp(25, 1, 1)) + "\n", kTk3Eff.c_str(), true},
        Tk3Case{"24 efficiencies", test::tk3_file(ramp(25, 1, 1), ramp(24, 1, 0)), kTk3Eff.c_str(), true},
        Tk3Case{"empty file", "", kTk3File.c_str(), false},
        Tk3Case{"no file", "-", kTk3File.c_str(), false}),
    test::NamedByWhat());

// ---- TK8

std::string tk8_angle_lines(int n) {
    // Line d reads "d+1 10d+5.5": d = 0 gives "1 5.5" and d = 8 gives "9 85.5", which is the value
    // positions[8] takes below.
    std::string s;
    for (int d = 0; d < n; ++d) s += std::to_string(d + 1) + " " + std::to_string(10 * d + 5) + ".5\n";
    return s;
}

TEST(CalibrationTk8, CommentKeywordLinesTenAnglesAndNamedCells) {
    test::TempDir dir;
    // Leading blanks, comment lines and empty lines are passed over. Ten angle lines still give
    // nine positions. Each efficiency line is "detector cell value", both 1-based, and is stored
    // at (cell-1, detector-1): "9 64 1.25" lands in efficiency(63, 8).
    const std::string text = "TK8 detector calibration\n# angles of the detectors\n\n   " + tk8_angle_lines(10) +
                             "# efficiencies follow\n"
                             "# detector cell value\n"
                             "1 1 0.9\n"
                             "\n"
                             "9 64 1.25\n"
                             "  3 17 -1\n"
                             "3 18 0.0 1-2\n";  // a malformed word after the three numbers
    CalibrationDetectorType c;
    read_detector_calibration_tk8(dir.write("tk8.cal", text), c);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(calibration_loaded);
    EXPECT_EQ(c.name, "TK8");
    ASSERT_EQ(c.num_det, 9);
    ASSERT_EQ(c.num_pix, 64);
    EXPECT_TRUE(c.is_positions);
    EXPECT_EQ(c.positions.size(), 9u);
    EXPECT_EQ(c.positions[0], 5.5f);
    EXPECT_EQ(c.positions[8], 85.5f);
    EXPECT_FLOAT_EQ(c.efficiency(0, 0), 0.9f);
    EXPECT_EQ(c.efficiency(63, 8), 1.25f);
    EXPECT_EQ(c.efficiency(16, 2), -1.f);
    EXPECT_FALSE(c.active(16, 2));
    EXPECT_EQ(c.efficiency(17, 2), 0.f);
    EXPECT_TRUE(c.active(17, 2));
    EXPECT_EQ(c.efficiency(1, 0), 1.f);  // not named
    EXPECT_TRUE(c.active(1, 0));
}

// The same record is read three times. With the efficiencies first and angle lines after them,
// those lines are taken as efficiency lines and fail, with or without "#" on the keywords. An
// angles keyword with no lines after it succeeds and leaves nine zero positions.
TEST(CalibrationTk8, FewerAnglesAtTheEndOfTheFileLeaveTheRestAtZero) {
    test::TempDir dir;
    CalibrationDetectorType c;
    read_detector_calibration_tk8(dir.write("tk8.cal", "effic\n1 1 2\n angles\n" + tk8_angle_lines(3)), c);
    // The efficiency section runs to the end of the file and meets the angle lines.
    expect_failure(" Problems reading Efficiencies values for Detectors in TK8 Instrument");
    read_detector_calibration_tk8(dir.write("tk8b.cal", "# effic\n1 1 2\n# angles\n" + tk8_angle_lines(3)), c);
    expect_failure(" Problems reading Efficiencies values for Detectors in TK8 Instrument");
    read_detector_calibration_tk8(dir.write("tk8c.cal", "# effic\n1 1 2\n# angles\n"), c);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(c.is_positions);
    EXPECT_EQ(c.positions, std::vector<float>(9, 0.f));
    EXPECT_EQ(c.efficiency(0, 0), 2.f);
}

// The flag picks the expected message, and the test also expects is_positions to be its negation.
struct Tk8Case {
    const char* what;
    std::string text;
    bool angles_message;  // else the efficiencies message
};

class CalibrationTk8Fails : public ::testing::TestWithParam<Tk8Case> {};

// After a failure in a section the name and the nine detectors stay set, but the positions are
// emptied and both arrays are released.
TEST_P(CalibrationTk8Fails, AndReleasesTheArrays) {
    const Tk8Case& t = GetParam();
    test::TempDir dir;
    CalibrationDetectorType c;
    read_detector_calibration_tk8(dir.write("tk8.cal", t.text), c);
    expect_failure(t.angles_message ? " Problems reading Angles positions for Detectors in TK8 Instrument"
                                    : " Problems reading Efficiencies values for Detectors in TK8 Instrument");
    EXPECT_EQ(c.name, "TK8");
    EXPECT_EQ(c.num_det, 9);
    EXPECT_TRUE(c.positions.empty());
    EXPECT_FALSE(c.efficiency.allocated());
    EXPECT_FALSE(c.active.allocated());
    EXPECT_EQ(c.is_positions, !t.angles_message);
}

// Fewer than nine angle lines, or an angle line that is not two numbers, fail the angles. A
// missing effic section, a detector outside 1..9, a cell outside 1..64, a line of four words or a
// section after the efficiencies fail the efficiencies.
INSTANTIATE_TEST_SUITE_P(
    Files, CalibrationTk8Fails,
    ::testing::Values(Tk8Case{"no angles line", "# effic\n1 1 1\n", true},
                      Tk8Case{"angle line of 3", "# angles\n1 2 3\n", true},
                      Tk8Case{"angle line with a comment", "# angles\n1 2 ! first\n", true},
                      Tk8Case{"eight angles then efficiencies", "# angles\n" + tk8_angle_lines(8) + "# effic\n1 1 1\n",
                              true},
                      Tk8Case{"no effic line", "# angles\n" + tk8_angle_lines(9), false},
                      Tk8Case{"detector 10", "# angles\n" + tk8_angle_lines(9) + "# effic\n10 1 1\n", false},
                      Tk8Case{"detector 0", "# angles\n" + tk8_angle_lines(9) + "# effic\n0 1 1\n", false},
                      Tk8Case{"cell 65", "# angles\n" + tk8_angle_lines(9) + "# effic\n1 65 1\n", false},
                      Tk8Case{"line of 4", "# angles\n" + tk8_angle_lines(9) + "# effic\n1 1 1 1\n", false},
                      Tk8Case{"later section", "# angles\n" + tk8_angle_lines(9) + "# effic\n1 1 1\n# other\nx\n",
                              false}),
    test::NamedByWhat());

// A missing file fails before the name is set, unlike a failure inside a section.
TEST(CalibrationTk8, MissingFile) {
    CalibrationDetectorType c;
    read_detector_calibration_tk8("/nonexistent/tk8.cal", c);
    expect_failure(" Problems reading Calibration File for TK8 Instrument");
    EXPECT_TRUE(c.name.blank());
}

// ---- TK0

std::string tk0_values(int n, float start, float step, int per_line) {
    // n values, per_line to a line, separated by ", ": n = 3 with per_line = 2 gives "a, b\nc\n".
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += joined({start + static_cast<float>(i) * step});
        s += (i + 1) % per_line == 0 || i + 1 == n ? "\n" : ", ";
    }
    return s;
}

// The count is the number before ")", with or without a "(" before it, whatever text surrounds it.
// The 1600 positions come ten to a line and the 1600 efficiencies seven to a line. The global sort
// index is sized to the count.
TEST(CalibrationTk0, CountForms) {
    test::TempDir dir;
    const std::string body = tk0_values(1600, 0.f, 0.05f, 10) + tk0_values(1600, 1.f, 0.f, 7);
    for (const char* first : {"TK0 calibration ( 1600 ) cells", "1600) cells of the detector", "(1600)"}) {
        CalibrationDetectorType c;
        read_detector_calibration_tk0(dir.write("tk0.cal", std::string(first) + "\n" + body), c);
        EXPECT_EQ(error_state.code, 0) << first << ": " << error_state.message.trimmed();
        EXPECT_TRUE(calibration_loaded);
        EXPECT_EQ(c.num_det, 1600) << first;
        EXPECT_EQ(c.num_pix, 1);
        EXPECT_EQ(calibration_sort_index.size(), 1600u);
    }
}

// The five positions are taken across commas and blanks, and the three 9.0 values left on their
// line are skipped. The file's 2.0 and 4.0 come back as 0.5 and 0.25, while 0.0 and -1.0 turn
// their cells off. The index lists cells by rising position: 10, 20, 30, 40, 50 are cells 1, 3, 0,
// 4, 2.
TEST(CalibrationTk0, UnsortedPositionsKeepFileOrderAndTheIndexSortsThem) {
    test::TempDir dir;
    // The last position shares its line with values that are skipped; the
    // efficiencies start on the next line.
    const std::string text =
        "TK0 detector (5)\r\n"
        "30.0, 10.0  50.0\r\n"
        "20.0 40.0 9.0 9.0 9.0\r\n"
        "2.0 0.0\r\n"
        "-1.0,4.0\r\n"
        "1.0";
    CalibrationDetectorType c;
    read_detector_calibration_tk0(dir.write("tk0.cal", text), c);
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_TRUE(calibration_loaded);
    EXPECT_EQ(c.name, "TK0");
    EXPECT_TRUE(c.is_positions);
    EXPECT_EQ(c.positions, (std::vector<float>{30.f, 10.f, 50.f, 20.f, 40.f}));
    EXPECT_EQ(calibration_sort_index, (std::vector<std::int32_t>{1, 3, 0, 4, 2}));
    const float eff[] = {0.5f, 0.f, -1.f, 0.25f, 1.f};
    const bool on[] = {true, false, false, true, true};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c.efficiency(0, k), eff[k]) << k;
        EXPECT_EQ(c.active(0, k) != 0, on[k]) << k;
    }
}

// The index is pre-filled so that the test can show a zero count succeeding and emptying it.
TEST(CalibrationTk0, NoCells) {
    test::TempDir dir;
    calibration_sort_index = {7, 8};
    CalibrationDetectorType c;
    read_detector_calibration_tk0(dir.write("tk0.cal", "( 0 )\n"), c);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(calibration_loaded);
    EXPECT_EQ(c.num_det, 0);
    EXPECT_TRUE(c.positions.empty());
    EXPECT_TRUE(calibration_sort_index.empty());
}

// The file's path is appended to message_start to form the whole expected message.
struct Tk0Case {
    const char* what;
    std::string text;
    const char* message_start;
    bool is_positions;
};

class CalibrationTk0Fails : public ::testing::TestWithParam<Tk0Case> {};

TEST_P(CalibrationTk0Fails, WithAnEmptySortIndex) {
    const Tk0Case& t = GetParam();
    test::TempDir dir;
    CalibrationDetectorType c;
    // A good two-cell read fills the index first, so the later failure is seen to empty it.
    read_detector_calibration_tk0(dir.write("ok.cal", "(2)\n1 2\n1 1\n"), c);  // fills the index
    ASSERT_EQ(calibration_sort_index.size(), 2u);
    const std::string file = dir.write("tk0.cal", t.text);
    read_detector_calibration_tk0(file, c);
    expect_failure(std::string(t.message_start) + file);
    EXPECT_TRUE(calibration_sort_index.empty());
    EXPECT_EQ(c.is_positions, t.is_positions);
}

const char* const kCount = " Problem reading the number of points of the TK0 detector in calibration file: ";
const char* const kPositions = " Problem reading cell positions of TK0 detector in calibration file: ";
const char* const kEffic = " Problem reading efficiencies of TK0 detector in calibration file: ";

// Missing or misplaced parentheses, a non-number, a negative or huge count, or a count more than
// the bytes after line one could hold all fail the count. Too few efficiencies fail after the
// positions were read, so is_positions stays set.
INSTANTIATE_TEST_SUITE_P(
    Files, CalibrationTk0Fails,
    ::testing::Values(Tk0Case{"no closing parenthesis", "cells (3\n1 2 3\n1 1 1\n", kCount, false},
                      Tk0Case{"closing before opening", "3) (3\n1 2 3\n1 1 1\n", kCount, false},
                      Tk0Case{"not a number", "( three )\n1 2 3\n1 1 1\n", kCount, false},
                      Tk0Case{"negative", "(-3)\n1 2 3\n1 1 1\n", kCount, false},
                      Tk0Case{"absurd", "( 2000000000 )\n1 2 3\n1 1 1\n", kCount, false},
                      // Within the file's size, beyond the bytes after line 1.
                      Tk0Case{"beyond the values", "(60)" + std::string(100, ' ') + "\n1 2\n1 2\n", kCount, false},
                      Tk0Case{"empty file", std::string(), kCount, false},
                      Tk0Case{"too few positions", "(3)\n1 2\n", kPositions, false},
                      Tk0Case{"word among positions", "(3)\n1 x 3\n1 1 1\n", kPositions, false},
                      Tk0Case{"too few efficiencies", "(3)\n1 2 3 4 5 6\n1 1\n", kEffic, true}),
    test::NamedByWhat());

// A small file declaring ten million cells costs what one declaring a
// hundred thousand costs: both are refused before anything is sized (ten
// million cells would take some 130 MB).
TEST(CalibrationTk0, DeclaredCellsCostWhatTheFileStores) {
    // Each child reads a file whose second line holds 100 values. It exits 0 only when the read
    // was refused with code 1, and the two peaks must differ by less than 8 MiB.
    test::TempDir dir;
    const auto read = [&](const std::string& cells) {
        const std::string file = dir.write(cells + ".cal", "(" + cells + ")\n" + joined(ramp(100, 1.f, 1.f)) + "\n");
        return test::child_peak_bytes([&] {
            CalibrationDetectorType c;
            read_detector_calibration_tk0(file, c);
            return error_state.code == 1 ? 0 : 1;
        });
    };
    const long long small = read("100000"), large = read("10000000");
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    EXPECT_LT(large - small, 8ll << 20) << large - small;
}

TEST(CalibrationTk0, NoFile) {
    // The index is pre-filled, and a missing file must empty it. The trailing blanks of the path
    // do not appear in the message.
    calibration_sort_index = {1, 0};
    CalibrationDetectorType c;
    read_detector_calibration_tk0("/nonexistent/tk0.cal  ", c);
    expect_failure(" Problems reading Calibration File: /nonexistent/tk0.cal, for TK0 Instrument");
    EXPECT_TRUE(calibration_sort_index.empty());
    EXPECT_TRUE(c.name.blank());
}

}  // namespace
}  // namespace kolt
