// TK8 patterns: nine banks of 64 cells, splined through their usable cells
// onto one grid of step 0.125 and averaged.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <kolt/numor/pattern_builders.hpp>
#include "pattern_fixtures.hpp"

namespace kolt {
namespace {

using test::calibration;
using test::message;
using test::powder_numor;

// Bank 0 starting at 5.0; counts(c, d) from `count`.
template <class Count>
PowderNumorType tk8_numor(std::int32_t numor, float monitor, float time, Count count) {
    auto n = powder_numor("TK8", numor, 64, 9, 9);
    n.monitor = monitor;
    n.time = time;
    n.frame_params(2, 0) = 5.0f;
    for (int d = 0; d < 9; ++d)
        for (int c = 0; c < 64; ++c) n.counts(c, d) = count(c, d);
    return n;
}

float linear(int c, int d) { return static_cast<float>(10 * d + c); }

// Grid point i of a pattern from 5.0 lies on cell c of bank d when c < 64.
struct Cell {
    int d, c;
};
Cell cell_of(std::size_t i) { return {static_cast<int>(i / 120), static_cast<int>(i % 120)}; }

TEST(Tk8Pattern, BanksFifteenDegreesApartWithGapsBetween) {
    const std::vector<PowderNumorType> list{tk8_numor(8001, 1000.0f, 30.0f, linear)};
    const std::vector<std::uint8_t> active{1};
    for (const std::optional<std::int32_t> detector : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{2},
                                                        std::optional<std::int32_t>{9}}) {
        DiffPatEType p;
        numors_to_pattern_tk8(list, 1, active, p, {}, detector);
        ASSERT_EQ(error_state.code, 0) << message();
        // The grid spans every bank whichever bank is selected.
        EXPECT_EQ(p.xmin, 5.0f);
        EXPECT_EQ(p.xmax, 132.875f);
        ASSERT_EQ(p.npts, 1024);
        EXPECT_EQ(p.step, 0.125f);
        EXPECT_EQ(p.monitor, 1000.0f);
        EXPECT_EQ(p.count_time, 30.0f);
        EXPECT_EQ(std::string(p.instr.trimmed()), "TK8");
        for (std::size_t i = 0; i < p.y.size(); ++i) {
            const Cell at = cell_of(i);
            const bool covered = at.c < 64 && (!detector || *detector == at.d);
            SCOPED_TRACE(p.x[i]);
            if (covered) {
                // On a cell the spline gives the cell's value; the variance
                // is the value scaled by f / monitor = 1.
                EXPECT_EQ(p.y[i], linear(at.c, at.d));
                EXPECT_EQ(p.sigma[i], p.y[i]);
                EXPECT_EQ(p.ncontrib[i], 1);
            } else {
                EXPECT_EQ(p.y[i], 0.0f);
                EXPECT_EQ(p.sigma[i], 1.0f);
                EXPECT_EQ(p.ncontrib[i], 0);
            }
        }
    }
}

TEST(Tk8Pattern, NumorsScaledToTheFirstMonitorAndAveraged) {
    const std::vector<PowderNumorType> list{tk8_numor(1, 1000.0f, 30.0f, [](int, int) { return 100.0f; }),
                                            tk8_numor(2, 2000.0f, 40.0f, [](int, int) { return 300.0f; })};
    const std::vector<std::uint8_t> active{1, 1};
    DiffPatEType p;
    numors_to_pattern_tk8(list, 2, active, p);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(p.monitor, 1000.0f);
    EXPECT_EQ(p.count_time, 70.0f);
    // 100 and 300 * 1000 / 2000; variances 1 * 100 and 0.5 * 150, over 4.
    EXPECT_EQ(p.y[0], 125.0f);
    EXPECT_EQ(p.sigma[0], 43.75f);
    EXPECT_EQ(p.ncontrib[0], 2);

    // To a monitor value, and to |v| of counting time.
    numors_to_pattern_tk8(list, 2, active, p, 500.0f);
    EXPECT_EQ(p.y[0], (50.0f + 75.0f) / 2.0f);
    EXPECT_EQ(p.monitor, 500.0f);
    numors_to_pattern_tk8(list, 2, active, p, -60.0f);
    EXPECT_EQ(p.y[0], (100.0f * 60.0f / 30.0f + 300.0f * 60.0f / 40.0f) / 2.0f);
    EXPECT_EQ(p.monitor, 2000.0f);  // 1000 monitor in 30 of time: 2000 in 60
    EXPECT_EQ(p.norm_mon, 2000.0f);
}

TEST(Tk8Pattern, CalibrationOffsetsHolesAndEfficiencies) {
    const std::vector<PowderNumorType> list{tk8_numor(3, 1000.0f, 30.0f, linear)};
    const std::vector<std::uint8_t> active{1};
    auto cal = calibration(64, 9);
    cal.positions[8] = 1.0f;   // bank 8 one degree further
    cal.active(10, 0) = 0;     // a hole in bank 0
    cal.efficiency(5, 2) = 0.5f;
    for (int c = 1; c < 64; ++c) cal.active(c, 4) = 0;  // bank 4 keeps one cell: no spline
    DiffPatEType p;
    numors_to_pattern_tk8(list, 1, active, p, {}, {}, &cal);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(p.xmax, 133.875f);
    // Bank 0: the spline bridges the hole at cell 10, but points above cell
    // 10 up to cell 11 take nothing from the bank.
    EXPECT_EQ(p.y[10], 10.0f);
    EXPECT_EQ(p.ncontrib[10], 1);
    EXPECT_EQ(p.ncontrib[11], 0);
    EXPECT_EQ(p.y[12], 12.0f);
    // Bank 2: cell 5 counts double; the variance weight is that of the cell
    // below the point.
    EXPECT_EQ(p.y[240 + 5], 2.0f * linear(5, 2));
    EXPECT_EQ(p.sigma[240 + 5], p.y[240 + 5]);
    EXPECT_EQ(p.y[240 + 6], linear(6, 2));
    EXPECT_EQ(p.sigma[240 + 6], 2.0f * p.y[240 + 6]);
    // Bank 4 gives nothing, not even at its one usable cell.
    EXPECT_EQ(p.ncontrib[480], 0);

    // A range of 1024.5 steps rounds away from zero: 1025 steps, 1026 points.
    auto shifted = calibration(64, 9);
    shifted.positions[8] = 0.1875f;
    numors_to_pattern_tk8(list, 1, active, p, {}, {}, &shifted);
    EXPECT_EQ(p.xmax - p.xmin, 128.0625f);
    EXPECT_EQ(p.npts, 1026);

    // No usable cell at all: an empty grid.
    cal.active.fill(0);
    numors_to_pattern_tk8(list, 1, active, p, {}, {}, &cal);
    EXPECT_EQ(message(), "Allocate_Pattern@DIFFPATT: Failed the attempt to allocate a DiffPat_Type!");
    EXPECT_EQ(p.npts, 0);
    EXPECT_EQ(std::string(p.instr.trimmed()), "TK8");
    EXPECT_EQ(p.ymin, std::numeric_limits<float>::max());
}

TEST(Tk8Pattern, RefusedInputLeavesThePatternReset) {
    const auto good = tk8_numor(4, 1000.0f, 30.0f, linear);
    auto eight_banks = good;
    eight_banks.counts.resize({64, 8});
    auto header_only = good;
    header_only.counts.release();
    auto no_table = good;
    no_table.frame_params.release();
    auto zero_monitor = good;
    zero_monitor.monitor = 0.0f;
    const auto cal = calibration(63, 9);
    struct Case {
        const PowderNumorType* numor;
        std::optional<float> norm;
        const CalibrationDetectorType* cal;
        const char* error;
    };
    const Case cases[] = {
        {&eight_banks, {}, nullptr, " Numor 4 holds counts of 64 cells in 8 frames; 64 cells in 9 frames are needed!"},
        {&header_only, {}, nullptr, " Numor 4 holds counts of 0 cells in 0 frames; 64 cells in 9 frames are needed!"},
        {&no_table, {}, nullptr, " Numor 4 holds a frame table of 0 rows in 0 frames; 3 rows in 1 frames are needed!"},
        {&zero_monitor, {}, nullptr, " Numor 4 has a zero monitor!"},
        {&zero_monitor, -60.0f, nullptr, ""},
        {&good, {}, &cal, " The calibration holds 9 detectors of 63 pixels (9 positions); 9 detectors of 64 pixels are needed!"},
    };
    for (const auto& c : cases) {
        const std::vector<PowderNumorType> list{good, *c.numor};
        const std::vector<std::uint8_t> active{1, 1};
        DiffPatEType p;
        numors_to_pattern_tk8(list, 2, active, p, c.norm, {}, c.cal);
        EXPECT_EQ(message(), c.error);
        if (*c.error) {
            EXPECT_TRUE(test::is_reset(p));
        }
    }
    auto zero_time = good;
    zero_time.time = 0.0f;
    const std::vector<PowderNumorType> list{zero_time};
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    numors_to_pattern_tk8(list, 1, active, p, -60.0f);
    EXPECT_EQ(message(), " Numor 4 has a zero counting time!");
    EXPECT_TRUE(test::is_reset(p));
}

}  // namespace
}  // namespace kolt
