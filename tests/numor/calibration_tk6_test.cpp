// The TK6 calibration file, and the front end that picks a reader by code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration_fixtures.hpp"
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/calibration.hpp>
#include "support/case_name.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::Tk6File;

// The four section messages a failed TK6 read leaves in error_state. The leading blank is part of
// the text that message.trimmed() returns, so the expected strings keep it.
const std::string kAngles = " Problems reading Angles positions for Detectors in TK6 Instrument";
const std::string kNoZones = " Problems reading Zones values for Detectors in TK6 Instrument";
const std::string kZones = " Problems reading active zones for Detectors in TK6 Instrument";
const std::string kEffic = " Problems reading Efficiencies values for Detectors in TK6 Instrument";

// Efficiency of a pixel as the reader leaves it for a pair switched on in full.
float reciprocal_of_file_value(int d, int p) {
    // Odd-numbered detectors are read backwards. For d=1 and p=127, j=127-127=0, so the pixel
    // takes list place 0. For even d, list place j is pixel p itself.
    const int j = d % 2 == 0 ? p : 127 - p;  // even-numbered detectors list from their last pixel
    // A switched-on pixel's efficiency is the reciprocal of its file value.
    return 1.f / test::tk6_value(d, j);
}

// The bool parameter picks CRLF (true) or LF (false) line ends, so both must parse the same.
class CalibrationTk6LineEnds : public ::testing::TestWithParam<bool> {};

TEST_P(CalibrationTk6LineEnds, StandardFileZonesAndReversal) {
    Tk6File f = test::tk6_standard();
    // Each zone line covers one pair of detectors with four numbers. Here the first range, 10..5,
    // runs backwards, so detector 2 gets no pixels. The range 128..255 gives all of detector 3. A
    // trailing "*" remark on the line is accepted.
    f.zone_lines[1] = "10 5 128 255   * first detector of the pair out";
    f.zone_lines[2] = "0 127 200 255";
    // The range 128..127 is empty, so detector 7 gets nothing. Detector 6 keeps pixels 0..63.
    f.zone_lines[3] = "0 63 128 127";
    // Detector 0: list place 4 is 0.0 (switched off), place 5 is 2.0.
    std::vector<float> list;
    for (int j = 0; j < 128; ++j) list.push_back(test::tk6_value(0, j));
    list[4] = 0.f;
    list[5] = 2.f;
    const auto lines0 = test::tk6_detector_lines(list);
    // The first effic_lines belong to detector 0. 128 values at six per line take 22 lines: 21 of
    // six and one of two.
    std::copy(lines0.begin(), lines0.end(), f.effic_lines.begin());

    test::TempDir dir;
    const bool crlf = GetParam();
    const std::string text = crlf ? f.text("\r\n", false) : f.text();
    CalibrationDetectorType c;
    read_detector_calibration_tk6(dir.write("tk6.cal", text), c);
    // Stop here if the read failed, showing the reader's message.
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_FALSE(error_state.flag);
    EXPECT_TRUE(calibration_loaded);
    EXPECT_EQ(c.name, "TK6");
    ASSERT_EQ(c.num_det, 128);
    ASSERT_EQ(c.num_pix, 128);
    EXPECT_TRUE(c.is_positions);
    EXPECT_EQ(c.positions[1], 1.25f);
    // Positions step by 1.25, so position 127 is 127 × 1.25 = 158.75.
    EXPECT_EQ(c.positions[127], 158.75f);

    // Pair 0 in full; the even-numbered detector's first value is its last pixel.
    for (int d : {0, 1})
        for (int p = 0; p < 128; ++p)
            if (!(d == 0 && (p == 4 || p == 5))) {
                ASSERT_TRUE(c.active(p, d)) << d << " " << p;
                ASSERT_FLOAT_EQ(c.efficiency(p, d), reciprocal_of_file_value(d, p)) << d << " " << p;
            }
    EXPECT_FLOAT_EQ(c.efficiency(127, 1), 1.f / test::tk6_value(1, 0));
    EXPECT_FALSE(c.active(4, 0));
    // A switched-off pixel carries efficiency -1, not the file's reciprocal.
    EXPECT_EQ(c.efficiency(4, 0), -1.f);
    EXPECT_EQ(c.efficiency(5, 0), 0.5f);
    // Pair 1: the first detector wholly off, the second wholly on.
    for (int p = 0; p < 128; ++p) {
        EXPECT_FALSE(c.active(p, 2));
        EXPECT_EQ(c.efficiency(p, 2), -1.f);
        EXPECT_TRUE(c.active(p, 3));
    }
    // Pair 2: pair pixels 200..255 are pixels 1..56 of the second detector.
    for (int p = 0; p < 128; ++p) {
        EXPECT_TRUE(c.active(p, 4));
        EXPECT_EQ(c.active(p, 5) != 0, p < 56) << p;
        if (p >= 56) {
            EXPECT_EQ(c.efficiency(p, 5), -1.f);
        }
    }
    // Pair 3: first half of the first detector, nothing of the second.
    for (int p = 0; p < 128; ++p) {
        EXPECT_EQ(c.active(p, 6) != 0, p < 64) << p;
        EXPECT_FALSE(c.active(p, 7));
    }
}

INSTANTIATE_TEST_SUITE_P(Newlines, CalibrationTk6LineEnds, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "CRLF" : "LF"); });

// Positions last: "zea" orders the sections zones, efficiencies, angles. 100 positions at the end
// of the file are accepted, though the first failure case rejects 100 positions followed by zones.
TEST(CalibrationTk6, PositionsLastWithFewerValuesAndAnEarlyClosedDetector) {
    Tk6File f = test::tk6_standard();
    f.order = "zea";
    // 16 lines of six are 96 values. The four values added next fill places 96..99, so position 99
    // is 4. Places 100..127 stay 0.
    f.angle_lines.resize(16);  // 96 values
    f.angle_lines.push_back("1 2 3 4");
    // Detector 2 closed after three lines of six and one of two: 20 values.
    std::vector<std::string> lines;
    for (int d = 0; d < 128; ++d) {
        std::vector<float> list;
        for (int j = 0; j < (d == 2 ? 20 : 128); ++j) list.push_back(test::tk6_value(d, j));
        for (auto& l : test::tk6_detector_lines(list)) lines.push_back(l);
    }
    f.effic_lines = lines;
    test::TempDir dir;
    CalibrationDetectorType c;
    read_detector_calibration_tk6(dir.write("tk6.cal", f.text()), c);
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_EQ(c.positions[95], 95 * 1.25f);
    EXPECT_EQ(c.positions[99], 4.f);
    EXPECT_EQ(c.positions[100], 0.f);
    EXPECT_EQ(c.positions[127], 0.f);
    EXPECT_FLOAT_EQ(c.efficiency(19, 2), 1.f / test::tk6_value(2, 19));
    EXPECT_EQ(c.efficiency(20, 2), 1.f);
    EXPECT_EQ(c.efficiency(127, 2), 1.f);
    // Detector 3 is odd, so its pixel 0 takes list place 127.
    EXPECT_FLOAT_EQ(c.efficiency(0, 3), 1.f / test::tk6_value(3, 127));
}

// One failure case. The edit changes the standard file, and the case's name comes from its what
// text.
struct Tk6Case {
    const char* what;
    void (*edit)(Tk6File&);
    const std::string* message;  // null: the parser's own report
};

class CalibrationTk6Fails : public ::testing::TestWithParam<Tk6Case> {};

TEST_P(CalibrationTk6Fails, WithTheSectionMessage) {
    Tk6File f = test::tk6_standard();
    GetParam().edit(f);
    test::TempDir dir;
    CalibrationDetectorType c;
    read_detector_calibration_tk6(dir.write("tk6.cal", f.text()), c);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
    const std::string expected =
        GetParam().message != nullptr ? *GetParam().message : "Limits of digit variable exceeded in GET_NUM";
    EXPECT_EQ(error_state.message.trimmed(), expected);
    EXPECT_FALSE(calibration_loaded);
    EXPECT_EQ(c.name, "TK6");
    EXPECT_TRUE(c.efficiency.allocated());
}

const Tk6Case kTk6Cases[] = {
    {"100 positions then zones", [](Tk6File& f) { f.angle_lines.resize(16); f.angle_lines.push_back("1 2 3 4"); },
     &kAngles},
    {"7 positions on a line", [](Tk6File& f) { f.angle_lines[0] += " 99"; }, &kAngles},
    {"past 128 positions", [](Tk6File& f) { f.angle_lines[21] += " 1 2"; }, &kAngles},
    {"blank line among positions", [](Tk6File& f) { f.angle_lines[3] = ""; }, &kAngles},
    {"no angles line", [](Tk6File& f) { f.angles_keyword = "# positions"; }, &kAngles},
    {"no zones line", [](Tk6File& f) { f.zones_keyword = "# zone"; }, &kNoZones},
    {"second zone number 128", [](Tk6File& f) { f.zone_lines[5] = "0 128 128 255"; }, &kZones},
    {"first zone number -1", [](Tk6File& f) { f.zone_lines[5] = "-1 127 128 255"; }, &kZones},
    {"third zone number 127", [](Tk6File& f) { f.zone_lines[5] = "0 127 127 255"; }, &kZones},
    {"fourth zone number 256", [](Tk6File& f) { f.zone_lines[5] = "0 127 128 256"; }, &kZones},
    {"zone line of a comment", [](Tk6File& f) { f.zone_lines[0] = "* pair one"; }, &kZones},
    {"zone line of 5", [](Tk6File& f) { f.zone_lines[0] += " 1"; }, &kZones},
    {"blank zone line", [](Tk6File& f) { f.zone_lines[9] = " "; }, &kZones},
    {"zone lines missing", [](Tk6File& f) { f.order = "aez"; f.zone_lines.resize(63); }, &kZones},
    {"parser report on the last zone line", [](Tk6File& f) { f.zone_lines[63] += " 1-2"; }, nullptr},
    {"short efficiencies keyword", [](Tk6File& f) { f.effic_keyword = "# efficiency"; }, &kEffic},
    {"efficiency line of 3", [](Tk6File& f) { f.effic_lines[40] = "1 2 3"; }, &kEffic},
    {"blank efficiency line", [](Tk6File& f) { f.effic_lines[40] = ""; }, &kEffic},
    {"132 values for a detector", [](Tk6File& f) { f.effic_lines[21] = "1 2 3 4 5 6"; }, &kEffic},
    {"parser report on the last efficiency line", [](Tk6File& f) { f.effic_lines.back() += " 1-2"; }, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Files, CalibrationTk6Fails, ::testing::ValuesIn(kTk6Cases), test::NamedByWhat());

// A file that cannot be opened stops the reader before any storage is allocated, unlike the parse
// failures above.
TEST(CalibrationTk6, NoFile) {
    CalibrationDetectorType c;
    read_detector_calibration_tk6("/nonexistent/tk6.cal", c);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.message.trimmed(), " Problems reading Calibration File for TK6 Instrument");
    EXPECT_FALSE(c.efficiency.allocated());
}

// ---- front end

TEST(CalibrationFrontEnd, PicksTheReaderByCode) {
    test::TempDir dir;
    // A small text the TK3 reader accepts: a title line, then two lines of 25 values.
    std::string tk3 = "t\n";
    for (int i = 0; i < 2; ++i) {
        for (int d = 0; d < 25; ++d) tk3 += "1 ";
        tk3 += "\n";
    }
    const std::string files[] = {dir.write("a.cal", tk3), dir.write("b.cal", test::tk6_standard().text()),
                                 dir.write("c.cal", "# angles\n# effic\n"), dir.write("d.cal", "(1)\n1\n1\n")};
    const struct {
        const char* instrument;
        int file;
        const char* name;
    } cases[] = {{"tk3   ", 0, "TK3"}, {"TK6", 1, "TK6"}, {"Tk8", 2, "TK8"}, {"tK0", 3, "TK0"}};
    for (const auto& t : cases) {
        CalibrationDetectorType c;
        read_detector_calibration(files[t.file], t.instrument, c);
        EXPECT_EQ(error_state.code, 0) << t.instrument << error_state.message.trimmed();
        EXPECT_TRUE(calibration_loaded);
        EXPECT_EQ(c.name, t.name);
    }
    // A reader's own failure reaches the caller.
    CalibrationDetectorType c;
    // Feeding the TK3 file to the TK8 reader makes that reader fail. Its own section message is
    // what the caller sees.
    read_detector_calibration(files[0], "TK8", c);
    EXPECT_EQ(error_state.message.trimmed(), " Problems reading Angles positions for Detectors in TK8 Instrument");
}

TEST(CalibrationFrontEnd, OtherCodesRunNoReader) {
    test::TempDir dir;
    const std::string file = dir.write("d.cal", "(1)\n1\n1\n");
    // A leading blank (" TK0"), an extra character, an unknown number or an empty code each match
    // no reader.
    for (const char* code : {"TK2", " TK0", "TK0X", ""}) {
        CalibrationDetectorType c;
        // A successful TK0 read first sets calibration_loaded and fills c, so the checks below
        // show what the failing call keeps and what it clears.
        read_detector_calibration(file, "TK0", c);
        ASSERT_TRUE(calibration_loaded);
        read_detector_calibration(file, code, c);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(error_state.message.trimmed(),
                  " Problems reading Calibration File for " + std::string(trim(code)) + " Instrument");
        EXPECT_TRUE(calibration_loaded) << code;  // as the earlier reading left it
        // The failing call empties c: no name, no efficiency storage and num_det 0, even though
        // the TK0 read had filled it.
        EXPECT_TRUE(c.name.blank());
        EXPECT_FALSE(c.efficiency.allocated());
        EXPECT_EQ(c.num_det, 0);
    }
}

}  // namespace
}  // namespace kolt
