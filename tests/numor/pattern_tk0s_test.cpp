// TK0 scan patterns: one value per numor and cell at each grid point,
// outliers rejected, mean and standard deviation stored.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <kolt/numor/pattern_builders.hpp>
#include "pattern_fixtures.hpp"

namespace kolt {
namespace {

using test::calibration;
using test::message;
using test::powder_numor;

// Frames at the given angles (row 3), monitor 100 * (f + 1), time 10 * (f + 1).
template <class Count>
PowderNumorType scan_numor(std::int32_t numor, std::int32_t cells, const std::vector<float>& angles, Count count) {
    const auto nf = static_cast<std::int32_t>(angles.size());
    auto n = powder_numor("TK0", numor, cells, nf, 4);
    for (std::int32_t f = 0; f < nf; ++f) {
        n.frame_params(0, f) = 10.0f * static_cast<float>(f + 1);
        n.frame_params(1, f) = 100.0f * static_cast<float>(f + 1);
        n.frame_params(3, f) = angles[static_cast<std::size_t>(f)];
        for (std::int32_t c = 0; c < cells; ++c) n.counts(c, f) = count(c, f);
    }
    return n;
}

PowderNumorType constant_numor(std::int32_t numor, const std::vector<float>& angles, float value) {
    return scan_numor(numor, 1, angles, [value](int, int) { return value; });
}

TEST(Tk0ScanPattern, RejectsValuesFarFromTheMeanOfTheOthers) {
    struct Case {
        std::vector<float> values;  // one numor each, all at the first grid point
        std::optional<float> factor;
        float y, sigma;
        std::int32_t n;
    };
    const Case cases[] = {
        {{7, 7, 7}, {}, 7.0f, std::sqrt(21.0f) / 3.0f, 3},
        {{10, 11, 12, 100}, {}, 11.0f, std::sqrt(33.0f) / 3.0f, 3},
        {{100, 10, 12, 11}, {}, 11.0f, std::sqrt(33.0f) / 3.0f, 3},
        {{0, 0, 5}, {}, 0.0f, 0.0f, 2},
        {{1, 100}, {}, 50.5f, std::sqrt(101.0f) / 2.0f, 2},
        {{10, 11, 12, 100}, 10.0f, 33.25f, std::sqrt(133.0f) / 4.0f, 4},
        {{5, 5, 5, 5, 5, 5}, {}, 5.0f, std::sqrt(30.0f) / 6.0f, 6},  // more values than cells
    };
    for (const auto& c : cases) {
        std::vector<PowderNumorType> list;
        for (const float v : c.values) list.push_back(constant_numor(1, {8.0f, 8.25f}, v));
        const std::vector<std::uint8_t> active(list.size(), 1);
        DiffPatEType p;
        numors_to_pattern_tk0s(list, static_cast<std::int32_t>(list.size()), active, p, {}, nullptr, c.factor);
        ASSERT_EQ(error_state.code, 0) << message();
        ASSERT_EQ(p.npts, 6);
        EXPECT_FLOAT_EQ(p.y[0], c.y);
        EXPECT_FLOAT_EQ(p.sigma[0], c.sigma);
        EXPECT_EQ(p.ncontrib[0], c.n);
    }
}

TEST(Tk0ScanPattern, EachPointTakesTheFrameLastBelowIt) {
    const std::vector<PowderNumorType> list{
        scan_numor(7, 1, {8.0f, 8.25f, 8.5f}, [](int, int f) { return static_cast<float>(f + 1); })};
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    numors_to_pattern_tk0s(list, 1, active, p);
    ASSERT_EQ(error_state.code, 0) << message();
    ASSERT_EQ(p.npts, 11);
    // A point on an inner frame's position still takes the frame before it;
    // the last frame's position takes the last frame.
    EXPECT_EQ(p.y, (std::vector<float>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3}));
    EXPECT_EQ(p.x[5], 8.25f);
    EXPECT_TRUE(p.sigma_is_stddev);
    EXPECT_EQ(p.sigma[10], std::sqrt(3.0f));
    EXPECT_EQ(p.step, 0.05f);
    EXPECT_EQ(std::string(p.instr.trimmed()), "TK0");
    EXPECT_EQ(p.monitor, 100.0f);  // first-frame monitor; raw counts
    EXPECT_EQ(p.ymin, 1.0f);
    EXPECT_EQ(p.ymax, 3.0f);
}

TEST(Tk0ScanPattern, SingleFramesMeetOnlyTheirOwnPositions) {
    // The head numor is inactive and has one cell: the active ones are read
    // for one cell only.
    auto head = constant_numor(1, {0.0f}, 0.0f);
    auto a = scan_numor(2, 2, {8.0f}, [](int c, int) { return c == 0 ? 4.0f : 1000.0f; });
    auto b = scan_numor(3, 2, {8.25f}, [](int c, int) { return c == 0 ? 9.0f : 1000.0f; });
    a.time = 5.0f;
    b.time = 6.0f;
    const std::vector<PowderNumorType> list{head, a, b};
    const std::vector<std::uint8_t> active{0, 1, 1};
    DiffPatEType p;
    numors_to_pattern_tk0s(list, 3, active, p);
    ASSERT_EQ(error_state.code, 0) << message();
    ASSERT_EQ(p.npts, 6);
    EXPECT_EQ(p.y, (std::vector<float>{4, 0, 0, 0, 0, 9}));
    EXPECT_EQ(p.sigma, (std::vector<float>{2, 1, 1, 1, 1, 3}));
    EXPECT_EQ(p.ncontrib, (std::vector<std::int32_t>{1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(p.count_time, 11.0f);
    EXPECT_EQ(std::string(p.title.trimmed()), "title 2, Instr: TK0, Header:header");
}

TEST(Tk0ScanPattern, CalibrationNormalisesAndDropsCells) {
    // Two cells 0.05 apart; cell 1 is switched off. Counts 200 in every frame.
    const std::vector<PowderNumorType> list{scan_numor(5, 2, {8.0f, 8.25f}, [](int, int) { return 200.0f; })};
    const std::vector<std::uint8_t> active{1};
    auto cal = calibration(1, 2);
    cal.active(0, 1) = 0;
    cal.efficiency(0, 0) = 0.5f;
    DiffPatEType p;
    numors_to_pattern_tk0s(list, 1, active, p, 1000.0f, &cal);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(p.xmax, 8.25f);  // cell 1 would reach 8.30
    ASSERT_EQ(p.npts, 6);
    EXPECT_EQ(p.y[0], 200.0f * 1000.0f / (0.5f * 100.0f));
    EXPECT_EQ(p.y[5], 200.0f * 1000.0f / (0.5f * 200.0f));  // the last frame, its own monitor
    EXPECT_EQ(p.monitor, 1000.0f);
    EXPECT_EQ(p.norm_mon, 1000.0f);

    // A negative value: each frame over its counting time, scaled to |v|.
    numors_to_pattern_tk0s(list, 1, active, p, -60.0f, &cal);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(p.y[0], 200.0f * 60.0f / (0.5f * 10.0f));
    EXPECT_EQ(p.monitor, 600.0f);  // 100 monitor in 10 of time: 600 in 60
    EXPECT_EQ(p.norm_mon, 600.0f);

    // Without a calibration the value only sets the monitor.
    numors_to_pattern_tk0s(list, 1, active, p, 1000.0f);
    EXPECT_EQ(p.y[0], 200.0f);
    EXPECT_EQ(p.monitor, 1000.0f);
    EXPECT_EQ(p.norm_mon, 0.0f);
}

TEST(Tk0ScanPattern, RefusedInputLeavesThePatternReset) {
    const auto good = scan_numor(6, 2, {8.0f, 8.25f}, [](int, int) { return 1.0f; });
    auto short_table = good;
    short_table.frame_params.resize({3, 2});
    auto few_cells = good;
    few_cells.counts.resize({1, 2});
    auto zero_monitor = good;
    zero_monitor.frame_params(1, 1) = 0.0f;
    const auto cal = calibration(1, 2);
    const auto cal1 = calibration(1, 1);
    struct Case {
        const PowderNumorType* numor;
        const CalibrationDetectorType* cal;
        const char* error;
    };
    const Case cases[] = {
        {&short_table, nullptr, " Numor 6 holds a frame table of 3 rows in 2 frames; 4 rows in 2 frames are needed!"},
        {&few_cells, nullptr, " Numor 6 holds counts of 1 cells in 2 frames; 2 cells in 2 frames are needed!"},
        {&zero_monitor, &cal, " Numor 6 has a zero monitor in frame 2!"},
        {&good, &cal1, " The calibration holds 1 detectors of 1 pixels (1 positions); 2 detectors of 1 pixels are needed!"},
    };
    for (const auto& c : cases) {
        const std::vector<PowderNumorType> list{good, *c.numor};
        const std::vector<std::uint8_t> active{1, 1};
        DiffPatEType p;
        numors_to_pattern_tk0s(list, 2, active, p, {}, c.cal);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), c.error);
        EXPECT_TRUE(test::is_reset(p));
    }

    // No frames at all: the grid is empty.
    auto no_frames = good;
    no_frames.nframes = 0;
    const std::vector<PowderNumorType> list{no_frames};
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    numors_to_pattern_tk0s(list, 1, active, p);
    EXPECT_EQ(message(), "Allocate_Pattern@DIFFPATT: Failed the attempt to allocate a DiffPat_Type!");
    EXPECT_EQ(p.npts, 0);
    EXPECT_EQ(std::string(p.instr.trimmed()), "TK0");
    EXPECT_EQ(p.ymin, std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace kolt
