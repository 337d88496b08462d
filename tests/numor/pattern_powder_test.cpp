// Numors to a pattern: the dispatch by instrument, the summation of
// single-frame numors and the conversion of one numor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <kolt/numor/pattern_builders.hpp>
#include "pattern_fixtures.hpp"

namespace kolt {
namespace {

using test::calibration;
using test::message;
using test::powder_numor;

// A numor that the builder of its instrument accepts.
PowderNumorType valid_numor(const std::string& instrument, std::int32_t numor, std::int32_t frames) {
    // The first three characters after trimming choose the numor's shape, so "  TK3" is built as a
    // TK3 numor here even though the dispatch test expects it to be refused.
    const std::string code = std::string(trim_both(instrument)).substr(0, 3);
    // TK3 numors have 2 cells, 2 frames and a 3-row table. Row 1 is 100 in each frame, which is
    // the row the TK0 scan fixture fills with the monitor. Row 2 is 10.0 and then 10.5.
    if (code == "TK3" || code == "tk3") {
        auto n = powder_numor(instrument, numor, 2, 2, 3);
        for (int f = 0; f < 2; ++f) {
            n.frame_params(1, f) = 100.0f;
            n.frame_params(2, f) = 10.0f + 0.5f * static_cast<float>(f);
        }
        return n;
    }
    // TK8 numors have 64 cells, 9 frames and 9 table rows, with only row 2 of frame 0 set.
    if (code == "TK8") {
        auto n = powder_numor(instrument, numor, 64, 9, 9);
        n.frame_params(2, 0) = 5.0f;
        return n;
    }
    // A multi-frame numor of another instrument, such as the dispatch test's TK0 with 3 frames,
    // has 2 cells and a 4-row table. Its row 3 steps by 0.05 per frame, the row the TK0 scan
    // fixture fills with angles.
    if (frames > 1) {
        auto n = powder_numor(instrument, numor, 2, frames, 4);
        for (int f = 0; f < frames; ++f) {
            n.frame_params(1, f) = 100.0f;
            n.frame_params(3, f) = 10.0f + 0.05f * static_cast<float>(f);
        }
        return n;
    }
    // The single-frame default has 4 cells counting 10, 20, 30 and 40 on a grid from 5.0 by 0.1,
    // with no frame table; the conversion tests rely on these numbers.
    auto n = powder_numor(instrument, numor, 4, 1, 0);
    n.scan_start = 5.0f;
    n.scan_step = 0.1f;
    for (int p = 0; p < 4; ++p) n.counts(p, 0) = static_cast<float>(10 * (p + 1));
    return n;
}

TEST(AddNumorsToPattern, DispatchesByTheFirstActiveNumorsInstrument) {
    struct Case {
        const char* instrument;
        std::int32_t frames;
        const char* instr;  // the pattern's instr, or empty for an error
        const char* error;
    };
    // TK6 and XYZ1 have no builder. For "tk3" the pattern's instr is expected as "TK3", while the
    // other accepted names keep their case and leading space.
    const Case cases[] = {
        {"TK5", 1, "TK5", ""},
        {"tk5", 1, "tk5", ""},
        {" TK0", 1, " TK0", ""},
        {"TK0", 3, "TK0", ""},
        {"tk3", 2, "TK3", ""},
        {"TK8", 9, "TK8", ""},
        {"TK6", 1, "", " No pattern builder for the Powder Instrument name: TK6"},
        {"XYZ1", 1, "", " No pattern builder for the Powder Instrument name: XYZ1"},
        {"  TK3", 1, "", " No pattern builder for the Powder Instrument name: TK"},
    };
    // The loop reuses the global error state, so each case's expectations are checked against that
    // call's outcome.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instrument);
        // The first numor is inactive and of another instrument: the first
        // active one decides.
        std::vector<PowderNumorType> list{valid_numor("TK6", 100, 1), valid_numor(c.instrument, 101, c.frames),
                                          valid_numor(c.instrument, 102, c.frames)};
        // The head is rebuilt with the same instrument and frame count so that it has the shape
        // the active numors share.
        if (std::string(c.instrument) == "TK0" || std::string(c.instrument) == "tk3")
            list[0] = valid_numor(c.instrument, 100, c.frames);  // cells are counted from the first numor
        // Only 101 and 102 are active, so the range names those two and the title starts from 101.
        const std::vector<std::uint8_t> active{0, 1, 1};
        DiffPatEType p;
        add_numors_to_pattern(list, 3, active, p);
        // Each numor is right-aligned in eight columns: "from" is followed by five spaces and
        // "101".
        const std::string range = "  Numors added from     101 to     102";
        if (*c.error == '\0') {
            EXPECT_EQ(error_state.code, 0) << message();
            EXPECT_EQ(std::string(p.instr.trimmed()), c.instr);
            EXPECT_GT(p.npts, 0);
            // The flag is expected only in the plain TK0 case; the TK3 and other builders leave it
            // false.
            EXPECT_EQ(p.sigma_is_stddev, std::string(c.instrument) == "TK0");
            const std::string title(p.title.trimmed());
            ASSERT_GE(title.size(), range.size());
            EXPECT_EQ(title.substr(title.size() - range.size()), range);
            // The title begins with the first active numor's title and instrument and ends with
            // the range line.
            EXPECT_EQ(title.rfind("title 101, Instr: ", 0), 0u) << title;
        } else {
            // A refused instrument leaves no points, but the range line is still written as the
            // whole title.
            EXPECT_TRUE(error_state.flag);
            EXPECT_EQ(error_state.code, 1);
            EXPECT_EQ(message(), c.error);
            EXPECT_EQ(p.npts, 0);
            EXPECT_EQ(std::string(p.title.trimmed()), range);
        }
    }
}

TEST(AddNumorsToPattern, ListErrorsAppendNoTitle) {
    auto good = valid_numor("TK5", 7, 1);
    auto blank = good;
    blank.instrument = "";
    struct Case {
        std::vector<PowderNumorType> list;
        std::int32_t n;
        std::vector<std::uint8_t> active;
        const char* error;
    };
    // Each of these errors is found before any numor is read, so the pattern is reset and "old" is
    // dropped with no range line. The size mismatch message prints both the list's size and the
    // flags' size.
    const Case cases[] = {
        {{good}, 0, {1}, " Number of Numors in the List was zero!"},
        {{good, good}, 2, {0, 0}, " Number of active Numors in the List was zero!"},
        // Only the first n_numors flags count.
        {{good, good}, 1, {0, 1}, " Number of active Numors in the List was zero!"},
        {{blank, good}, 2, {1, 1}, " The Instrument name for the first active numor was empty!"},
        {{good}, 2, {1, 1}, " Number of Numors is larger than the Numor list (1) or the list of active flags (2)!"},
        {{good, good}, 2, {1}, " Number of Numors is larger than the Numor list (2) or the list of active flags (1)!"},
    };
    for (const auto& c : cases) {
        DiffPatEType p;
        p.title = "old";
        add_numors_to_pattern(c.list, c.n, c.active, p);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), c.error);
        EXPECT_TRUE(test::is_reset(p));
    }
}

// Wavelengths of 1.5 and 1.7 fail the summation only after the range was written, so unlike the
// list errors the title keeps the range.
TEST(AddNumorsToPattern, FailedSummationLeavesThePatternResetWithTheRange) {
    auto a = valid_numor("TK5", 11, 1);
    auto b = valid_numor("TK5", 12, 1);
    b.wave = 1.7f;
    const std::vector<PowderNumorType> list{a, b};
    const std::vector<std::uint8_t> active{1, 1};
    DiffPatEType p;
    add_numors_to_pattern(list, 2, active, p);
    EXPECT_EQ(message(), "Impossible to add the numors selected. Not all Numors have the same Wavelength!");
    EXPECT_EQ(p.npts, 0);
    EXPECT_EQ(std::string(p.title.trimmed()), "  Numors added from      11 to      12");
}

// With numors 201 to 203 active, the monitor is 200 + 300 + 400 = 900 and the time is 3 × 10 = 30.
// Each cell of frame 0 sums to 3(p+1), while the 99s in frame 1 are not added. Numor, title and
// frame_params come from the first active numor, so frame_params(0, 1) is k = 1.
TEST(AddPowderNumors, SumsMonitorTimeAndFirstFrameCounts) {
    std::vector<PowderNumorType> list;
    for (int k = 0; k < 4; ++k) {
        auto n = powder_numor("TK5", 200 + k, 3, 2, 4);
        n.monitor = 100.0f * static_cast<float>(k + 1);
        n.time = 10.0f;
        n.scan_start = 4.0f;
        n.title = "first" + std::to_string(k);
        for (int p = 0; p < 3; ++p) {
            n.counts(p, 0) = static_cast<float>(p + 1);
            n.counts(p, 1) = 99.0f;
        }
        n.frame_params(0, 1) = static_cast<float>(k);
        list.push_back(n);
    }
    // The inactive head has 5 cells and the active numors 3; the sum follows the active ones.
    list[0].npixels = 5;  // inactive: its own sizes do not matter
    const std::vector<std::uint8_t> active{0, 1, 1, 1};
    PowderNumorType sum;
    add_powder_numors(list, 4, active, sum);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(sum.numor, 201);
    EXPECT_EQ(sum.title, "first1");
    EXPECT_EQ(sum.monitor, 900.0f);
    EXPECT_EQ(sum.time, 30.0f);
    EXPECT_EQ(sum.frame_params(0, 1), 1.0f);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(sum.counts(p, 0), 3.0f * static_cast<float>(p + 1));
        EXPECT_EQ(sum.counts(p, 1), 0.0f);
    }

    // With a calibration each count is divided by its cell's efficiency; a
    // cell switched off or of efficiency 0 adds nothing.
    auto cal = calibration(1, 3);
    // Cell 0 gets 1 / 0.5 = 2 from each of three numors, so 6. Cell 1, of efficiency 0, and cell
    // 2, switched off, stay 0.
    cal.efficiency(0, 0) = 0.5f;
    cal.efficiency(0, 1) = 0.0f;
    cal.active(0, 2) = 0;
    add_powder_numors(list, 4, active, sum, &cal);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(sum.counts(0, 0), 6.0f);
    EXPECT_EQ(sum.counts(1, 0), 0.0f);
    EXPECT_EQ(sum.counts(2, 0), 0.0f);
}

TEST(AddPowderNumors, WavelengthAndStartAngleWithinATenth) {
    struct Case {
        float wave_a, wave_b, start_a, start_b;
        const char* error;
    };
    // The tolerance is a tenth in float arithmetic: 2.1f − 2.0f is just below 0.1 and passes,
    // while 1.6f − 1.5f is just above it and fails. When both values differ, the wavelength is
    // reported first.
    const Case cases[] = {
        {2.0f, 2.1f, 0.0f, 0.0f, ""},  // difference 0.0999999
        {1.5f, 1.6f, 0.0f, 0.0f, "Impossible to add the numors selected. Not all Numors have the same Wavelength!"},
        {1.5f, 1.5f, 3.0f, 3.2f, "Impossible to add the numors selected. Not all Numors have the same initial Angle!"},
        {1.5f, 1.7f, 3.0f, 3.2f, "Impossible to add the numors selected. Not all Numors have the same Wavelength!"},
    };
    for (const auto& c : cases) {
        auto a = valid_numor("TK5", 1, 1), b = valid_numor("TK5", 2, 1), off = valid_numor("TK5", 3, 1);
        a.wave = c.wave_a;
        b.wave = c.wave_b;
        a.scan_start = c.start_a;
        b.scan_start = c.start_b;
        off.wave = 9.0f;  // inactive: not compared
        const std::vector<PowderNumorType> list{a, off, b};
        const std::vector<std::uint8_t> active{1, 0, 1};
        PowderNumorType sum;
        // The inactive numor with wave 9.0 is skipped; only a and b are compared.
        add_powder_numors(list, 3, active, sum);
        EXPECT_EQ(message(), c.error);
        EXPECT_EQ(error_state.code, *c.error ? 1 : 0);
        // On refusal the sum is left freshly initialised: numor 0 and no counts.
        if (*c.error) {
            EXPECT_EQ(sum.numor, 0);
            EXPECT_FALSE(sum.counts.allocated());
        }
    }
}

TEST(AddPowderNumors, RefusesWhatItWouldReadPast) {
    auto good = valid_numor("TK5", 1, 1);  // 4 cells
    auto few = good;
    few.counts.resize({3, 1});
    auto header_only = good;
    header_only.counts.release();
    auto cal = calibration(1, 3);
    struct Case {
        PowderNumorType second;
        const CalibrationDetectorType* cal;
        const char* error;
    };
    // Each active numor must hold at least the first active numor's 4 cells in 1 frame. A released
    // array reports 0 cells in 0 frames. A 3-detector calibration is too small for 4 cells.
    const Case cases[] = {
        {few, nullptr, " Numor 1 holds counts of 3 cells in 1 frames; 4 cells in 1 frames are needed!"},
        {header_only, nullptr, " Numor 1 holds counts of 0 cells in 0 frames; 4 cells in 1 frames are needed!"},
        {good, &cal, " The calibration holds 3 detectors of 1 pixels (3 positions); 4 detectors of 1 pixels are needed!"},
    };
    for (const auto& c : cases) {
        const std::vector<PowderNumorType> list{good, c.second};
        const std::vector<std::uint8_t> active{1, 1};
        PowderNumorType sum;
        add_powder_numors(list, 2, active, sum, c.cal);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), c.error);
    }
    // No active numor: the sum stays initialised and nothing is reported.
    const std::vector<PowderNumorType> list{good};
    const std::vector<std::uint8_t> none{0};
    PowderNumorType sum;
    add_powder_numors(list, 1, none, sum);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_FALSE(sum.counts.allocated());
}

// x is start + i × step, y is the raw counts, and sigma equals y while sigma_is_stddev is false.
// The norm_mon is the numor's monitor and tsample is temp_sample.
TEST(PowderNumorToPattern, RegularGridAndNormalisation) {
    auto n = valid_numor("TK5", 5, 1);  // counts 10 20 30 40 from 5.0 by 0.1
    n.monitor = 5000.0f;
    n.time = 120.0f;
    DiffPatEType p;
    powder_numor_to_pattern(n, p);
    ASSERT_EQ(error_state.code, 0);
    ASSERT_EQ(p.npts, 4);
    EXPECT_EQ(p.x[3], 5.0f + 3.0f * 0.1f);
    EXPECT_EQ(p.y, (std::vector<float>{10, 20, 30, 40}));
    EXPECT_EQ(p.sigma, p.y);
    EXPECT_EQ(p.ncontrib, (std::vector<std::int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(p.norm_mon, 5000.0f);
    EXPECT_EQ(std::string(p.title.trimmed()), "title 5, Instr: TK5, Header:header");
    EXPECT_EQ(p.xmin, 5.0f);
    EXPECT_EQ(p.xmax, p.x[3]);
    EXPECT_EQ(p.ymin, 10.0f);
    EXPECT_EQ(p.ymax, 40.0f);
    EXPECT_EQ(p.tsample, 11.0f);
    EXPECT_FALSE(p.sigma_is_stddev);

    // A factor of 60/120 = 0.5 scales y, and the monitor to 2500, by 0.5, and sigma by 0.25: 10
    // becomes 2.5.
    powder_numor_to_pattern(n, p, -60.0f);  // to 60 of counting time: factor 0.5
    EXPECT_EQ(p.norm_mon, 2500.0f);
    EXPECT_EQ(p.y, (std::vector<float>{5, 10, 15, 20}));
    EXPECT_EQ(p.sigma, (std::vector<float>{2.5f, 5, 7.5f, 10}));

    // A factor of 10000/5000 = 2 doubles y and quadruples sigma, 10 becoming 40, while p.monitor
    // keeps the raw 5000.
    powder_numor_to_pattern(n, p, 10000.0f);  // to a monitor of 10000: factor 2
    EXPECT_EQ(p.norm_mon, 10000.0f);
    EXPECT_EQ(p.y, (std::vector<float>{20, 40, 60, 80}));
    EXPECT_EQ(p.sigma, (std::vector<float>{40, 80, 120, 160}));
    EXPECT_EQ(p.monitor, 5000.0f);
}

TEST(PowderNumorToPattern, CalibratedPositionsAndSortedCells) {
    auto n = valid_numor("TK0", 5, 1);  // counts 10 20 30 40, start 5.0, step 0.1
    auto cal = calibration(1, 4);
    cal.positions = {3.0f, 1.0f, 4.0f, 2.0f};  // ascending order: cells 1 3 0 2
    const std::vector<float> by_position{20, 40, 10, 30};
    const std::vector<std::vector<std::int32_t>> indices{
        {1, 3, 0, 2},     // belongs to this calibration: used
        {0, 1, 2, 3},     // a permutation that does not order these positions
        {1, 3, 0},        // another calibration's size
        {1, 3, 0, 7},     // an entry out of range
        {},               // none loaded
    };
    // Every listed index gives the same pattern: an index that does not order these positions, has
    // another size, points out of range or is empty is not used, and the order follows the
    // positions.
    for (const auto& index : indices) {
        calibration_sort_index = index;
        DiffPatEType p;
        // With the first switch, x is start + each sorted position, 5 + 1 = 6 up to 9, and y is
        // reordered to 20, 40, 10, 30. With only the second switch, y is still reordered but x
        // stays on the regular grid.
        powder_numor_to_pattern(n, p, {}, &cal, true, false);
        ASSERT_EQ(error_state.code, 0) << message();
        EXPECT_EQ(p.x, (std::vector<float>{6.0f, 7.0f, 8.0f, 9.0f}));
        EXPECT_EQ(p.y, by_position);
        EXPECT_EQ(p.xmin, 5.0f);  // the numor's start, not the first position
        EXPECT_EQ(p.xmax, 9.0f);

        powder_numor_to_pattern(n, p, {}, &cal, false, true);
        EXPECT_EQ(p.x[1], 5.0f + 0.1f);
        EXPECT_EQ(p.y, by_position);

        // Without a calibration the switches do not count.
        powder_numor_to_pattern(n, p, {}, nullptr, true, true);
        EXPECT_EQ(p.y, (std::vector<float>{10, 20, 30, 40}));
    }
    calibration_sort_index.clear();

    // A cell the calibration switches off holds nothing.
    cal.active(0, 1) = 0;
    DiffPatEType p;
    powder_numor_to_pattern(n, p, 2000.0f, &cal);
    EXPECT_EQ(p.y[1], 0.0f);
    EXPECT_EQ(p.sigma[1], 1.0f);
    EXPECT_EQ(p.ncontrib[1], 0);
    EXPECT_EQ(p.y[0], 20.0f);
    EXPECT_EQ(p.ncontrib[0], 1);
}

TEST(PowderNumorToPattern, RefusedInputLeavesThePatternReset) {
    auto n = valid_numor("TK5", 5, 1);
    auto no_monitor = n;
    no_monitor.monitor = 0.0f;
    auto no_time = n;
    no_time.time = 0.0f;
    auto header_only = n;
    header_only.counts.release();
    auto no_cells = n;
    no_cells.npixels = 0;
    auto cal3 = calibration(1, 3);
    struct Case {
        const PowderNumorType* numor;
        std::optional<float> norm;
        const CalibrationDetectorType* cal;
        bool positions;
        const char* error;
    };
    // A zero monitor is refused under monitor normalisation, a zero time under time normalisation.
    // No cells makes the pattern allocation fail. A 3-detector calibration cannot cover 4 cells.
    const Case cases[] = {
        {&no_monitor, 100.0f, nullptr, false, " Numor 5 has a zero monitor!"},
        {&no_time, -60.0f, nullptr, false, " Numor 5 has a zero counting time!"},
        {&header_only, {}, nullptr, false, " Numor 5 holds counts of 0 cells in 0 frames; 4 cells in 1 frames are needed!"},
        {&no_cells, {}, nullptr, false, "Allocate_Pattern@DIFFPATT: Failed the attempt to allocate a DiffPat_Type!"},
        {&n, {}, &cal3, false,
         " The calibration holds 3 detectors of 1 pixels (3 positions); 4 detectors of 1 pixels are needed!"},
    };
    for (const auto& c : cases) {
        DiffPatEType p;
        powder_numor_to_pattern(*c.numor, p, c.norm, c.cal, c.positions);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), c.error);
        EXPECT_TRUE(test::is_reset(p));
    }
    // With a switch the calibration must hold exactly the numor's cells.
    auto cal5 = calibration(1, 5);
    DiffPatEType p;
    // With the positions switch, 5 calibrated positions for 4 cells are refused even though a
    // larger calibration passes the detector check.
    powder_numor_to_pattern(n, p, {}, &cal5, true);
    EXPECT_EQ(message(), " The calibration holds 5 cell positions for a numor of 4 cells!");
    EXPECT_TRUE(test::is_reset(p));
}

}  // namespace
}  // namespace kolt
