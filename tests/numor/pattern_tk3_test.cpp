// TK3 patterns: detector curves over the frames, splined onto one grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <kolt/numor/pattern_builders.hpp>
#include <kolt/numor/powder_readers.hpp>
#include "pattern_fixtures.hpp"
#include "powder_fixtures.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::calibration;
using test::message;
using test::powder_numor;

// Frames at the given angles, monitors and times; counts(j, f) from `count`.
template <class Count>
PowderNumorType tk3_numor(std::int32_t numor, std::int32_t detectors, const std::vector<float>& angles,
                          const std::vector<float>& monitors, const std::vector<float>& times, Count count) {
    // The frame count comes from the angle list alone, so monitors and times need at least as many
    // entries.
    const auto nf = static_cast<std::int32_t>(angles.size());
    auto n = powder_numor("TK3", numor, detectors, nf, 4);
    // The numor time is rebuilt as the sum of the frame times; the first test's count_time of 3 is
    // this sum.
    n.time = 0.0f;
    for (std::int32_t f = 0; f < nf; ++f) {
        // Row 0 of the frame table holds the counting time, row 1 the monitor and row 2 the angle.
        n.frame_params(0, f) = times[static_cast<std::size_t>(f)];
        n.frame_params(1, f) = monitors[static_cast<std::size_t>(f)];
        n.frame_params(2, f) = angles[static_cast<std::size_t>(f)];
        n.time += times[static_cast<std::size_t>(f)];
        for (std::int32_t j = 0; j < detectors; ++j) n.counts(j, f) = count(j, f);
    }
    return n;
}

// Three frames half a degree apart, with monitors and times doubling each frame, so each frame
// scales differently. Detector j counts 100 (j + 1) in every frame.
PowderNumorType small_numor(std::int32_t numor, std::int32_t detectors = 3) {
    return tk3_numor(numor, detectors, {20.0f, 20.5f, 21.0f}, {100, 200, 400}, {10, 20, 40},
                     [](int j, int) { return 100.0f * static_cast<float>(j + 1); });
}

TEST(Tk3Pattern, TwentyFiveDetectorsOverThreeFrames) {
    // Counts rise by 10 per frame over 0.05 degrees, a slope of 200 per degree, and by 100 per
    // detector. Every spline value can therefore be checked against a straight line.
    const auto n = tk3_numor(3001, 25, {100.0f, 100.05f, 100.10f}, {500, 500, 500}, {1, 1, 1},
                             [](int j, int f) { return 100.0f * static_cast<float>(j) + 10.0f * static_cast<float>(f); });
    const std::vector<PowderNumorType> list{n};
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    numors_to_pattern_tk3(list, 1, active, p);
    ASSERT_EQ(error_state.code, 0) << message();
    // Detectors lie 6 degrees apart below detector 0, so detector 24 starts at 100 - 6 * 24 = -44.
    // Detector 0 ends the range at the last frame angle.
    EXPECT_EQ(p.xmin, -44.0f);
    EXPECT_EQ(p.xmax, 100.10f);
    // The step is the float difference of the first two frame angles, not the decimal 0.05.
    EXPECT_EQ(p.step, std::fabs(100.0f - 100.05f));
    EXPECT_NEAR(p.step, 0.0500031f, 1e-7f);
    // 144.1 degrees over 0.0500031 is about 2881.8, so 2882 steps give 2883 points.
    ASSERT_EQ(p.npts, 2883);
    EXPECT_EQ(std::string(p.instr.trimmed()), "TK3");
    EXPECT_EQ(p.monitor, 500.0f);  // first-frame monitor; the values stay raw counts
    EXPECT_EQ(p.norm_mon, 0.0f);
    EXPECT_EQ(p.count_time, 3.0f);
    EXPECT_EQ(std::string(p.title.trimmed()), "title 3001, Instr: TK3, Header:header");

    // The first point is detector 24 in frame 0 exactly.
    EXPECT_EQ(p.y[0], 2400.0f);
    // Without a calibration or a monitor value, the variance equals the raw count.
    EXPECT_EQ(p.sigma[0], 2400.0f);
    EXPECT_EQ(p.ncontrib[0], 1);
    int covered = 0;
    for (std::int32_t i = 0; i < p.npts; ++i) {
        const double x = p.x[static_cast<std::size_t>(i)];
        int det = -1;
        bool edge = false;
        for (int j = 0; j < 25; ++j) {
            // Detector j spans its three frame angles shifted down by 6 j, from 100 - 6 j to 100.1
            // - 6 j.
            const double lo = 100.0 - 6.0 * j, hi = 100.1 - 6.0 * j;
            // Points within 1e-3 of a span end are skipped, since float rounding can put them on
            // either side of that end.
            if (std::fabs(x - lo) < 1e-3 || std::fabs(x - hi) < 1e-3) edge = true;
            if (x > lo && x < hi) det = j;
        }
        if (edge) continue;
        SCOPED_TRACE(x);
        if (det < 0) {
            // Points outside every span carry no contribution, a zero value and the variance 1.
            EXPECT_EQ(p.ncontrib[static_cast<std::size_t>(i)], 0);
            EXPECT_EQ(p.y[static_cast<std::size_t>(i)], 0.0f);
            EXPECT_EQ(p.sigma[static_cast<std::size_t>(i)], 1.0f);
        } else {
            ++covered;
            const double theta0 = 100.0 - 6.0 * det;
            EXPECT_EQ(p.ncontrib[static_cast<std::size_t>(i)], 1);
            // A spline through linear data gives back the line: 100 det plus 200 per degree above
            // the span start.
            EXPECT_NEAR(p.y[static_cast<std::size_t>(i)], 100.0 * det + 200.0 * (x - theta0), 0.05);
            EXPECT_EQ(p.sigma[static_cast<std::size_t>(i)], p.y[static_cast<std::size_t>(i)]);
        }
    }
    // This keeps the loop from passing with every point skipped or uncovered.
    EXPECT_GE(covered, 25);

    // Two identical numors: two contributions, the same mean, half the variance.
    const std::vector<PowderNumorType> twice{n, n};
    const std::vector<std::uint8_t> both{1, 1};
    DiffPatEType q;
    // Each numor adds one contribution per point. The mean of two equal values is unchanged, and
    // the variance of the mean, (v + v) / 4, is half of one.
    numors_to_pattern_tk3(twice, 2, both, q);
    ASSERT_EQ(q.npts, p.npts);
    for (std::size_t i = 0; i < q.y.size(); ++i) {
        if (p.ncontrib[i] == 0) continue;
        EXPECT_EQ(q.ncontrib[i], 2);
        EXPECT_EQ(q.y[i], p.y[i]);
        EXPECT_FLOAT_EQ(q.sigma[i], p.sigma[i] / 2.0f);
    }
}

TEST(Tk3Pattern, ANumorOfOneFrameGivesItsValuesAtItsAngles) {
    // Detectors at 20.5, 14.5 and 8.5 (grid points of the first numor's step 0.5).
    const auto one = tk3_numor(2, 3, {20.5f}, {100}, {10}, [](int j, int) { return 7.0f + static_cast<float>(j); });
    // The grid and its 0.5 step come from the three-frame numor. The one-frame numor adds values
    // only at its own angles.
    const std::vector<PowderNumorType> list{small_numor(1), one};
    const std::vector<std::uint8_t> active{1, 1};
    DiffPatEType p;
    numors_to_pattern_tk3(list, 2, active, p);
    ASSERT_EQ(error_state.code, 0) << message();
    // The grid starts at detector 2 of the first numor, 20 - 12 = 8.
    ASSERT_EQ(p.xmin, 8.0f);
    const struct {
        std::size_t i;
        float mean;
    } points[] = {{25, (100.0f + 7.0f) / 2}, {13, (200.0f + 8.0f) / 2}, {1, (300.0f + 9.0f) / 2}};
    for (const auto& c : points) {
        SCOPED_TRACE(c.i);
        EXPECT_EQ(p.ncontrib[c.i], 2);
        EXPECT_FLOAT_EQ(p.y[c.i], c.mean);
    }
}

TEST(Tk3Pattern, CalibrationMovesNormalisesAndDropsDetectors) {
    auto cal = calibration(1, 3);
    cal.positions = {1.0f, -6.0f, -12.0f};  // bank shift, then offsets of detectors 1 and 2
    // Detector 1 is switched off, so its span from 15 to 16 stays empty.
    cal.active(0, 1) = 0;
    cal.efficiency(0, 2) = 0.5f;
    const std::vector<PowderNumorType> list{small_numor(1)};
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    // 1000 is the monitor value that the counts are scaled to, frame by frame.
    numors_to_pattern_tk3(list, 1, active, p, 1000.0f, &cal);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(p.xmin, 9.0f);  // detector 2 at 20 + 1 - 12
    // Detector 0 ends at the last frame angle plus the bank shift, 21 + 1.
    EXPECT_EQ(p.xmax, 22.0f);
    // (22 - 9) / 0.5 gives 26 steps and 27 points. Indices 0 to 2 are x = 9 to 10, and 24 to 26
    // are x = 21 to 22.
    ASSERT_EQ(p.npts, 27);
    EXPECT_EQ(p.monitor, 1000.0f);
    // Counts 300 of detector 2 times 1000 / (0.5 * monitor); variance weight 1/0.5.
    const std::vector<float> y_low{6000, 3000, 1500}, y_high{1000, 500, 250};
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(p.y[f], y_low[f]);
        EXPECT_EQ(p.sigma[f], 2.0f * y_low[f]);
        EXPECT_EQ(p.y[24 + f], y_high[f]);
        // Detector 0 is scaled by 10, 5 and 2.5, yet its variance equals its value, so the monitor
        // scale does not enter the variance.
        EXPECT_EQ(p.sigma[24 + f], y_high[f]);
    }
    for (std::size_t i = 3; i < 24; ++i) {  // detector 1 (15..16) is switched off
        EXPECT_EQ(p.ncontrib[i], 0) << p.x[i];
        EXPECT_EQ(p.sigma[i], 1.0f);
    }

    // Without a value the first-frame monitor is the scale; with a negative
    // one each frame is divided by its counting time instead of its monitor.
    numors_to_pattern_tk3(list, 1, active, p, {}, &cal);
    // Each call fills the same pattern anew. With no value the scale is the first-frame monitor
    // 100, so detector 0 in the last frame gives 100 * 100 / 400.
    EXPECT_EQ(p.monitor, 100.0f);
    EXPECT_EQ(p.y[26], 100.0f * 100.0f / 400.0f);
    numors_to_pattern_tk3(list, 1, active, p, -60.0f, &cal);
    EXPECT_EQ(p.y[24], 100.0f * 60.0f / 10.0f);
    EXPECT_EQ(p.y[26], 100.0f * 60.0f / 40.0f);
    EXPECT_EQ(p.monitor, 600.0f);  // 100 monitor in 10 of time: 600 in 60
    // norm_mon takes the converted value too, while the first test left it at 0 when no value was
    // given.
    EXPECT_EQ(p.norm_mon, 600.0f);

    // A value without a calibration only sets the monitor.
    numors_to_pattern_tk3(list, 1, active, p, 1000.0f);
    EXPECT_EQ(p.monitor, 1000.0f);
    // Detector 2's frame-0 count of 300 stays raw.
    EXPECT_EQ(p.y[0], 300.0f);
}

TEST(Tk3Pattern, DetectorCountFromTheListHeadAndScaleFromTheFirstActive) {
    auto head = small_numor(1, 2);  // inactive; 2 detectors
    auto second = small_numor(2);
    // This first-frame monitor of the only active numor becomes the pattern monitor.
    second.frame_params(1, 0) = 777.0f;
    second.temp_sample = 33.0f;
    const std::vector<PowderNumorType> list{head, second};
    const std::vector<std::uint8_t> active{0, 1};
    DiffPatEType p;
    numors_to_pattern_tk3(list, 2, active, p);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(p.monitor, 777.0f);
    EXPECT_EQ(p.tsample, 33.0f);
    // Two detectors come from the head, so the active numor's third detector is left out and the
    // grid starts at 20 - 6.
    EXPECT_EQ(p.xmin, 14.0f);  // detectors 0 and 1 only
    EXPECT_EQ(p.step, 0.5f);
    EXPECT_EQ(std::string(p.title.trimmed()), "title 2, Instr: TK3, Header:header");
}

TEST(Tk3Pattern, RefusedInputLeavesThePatternReset) {
    const auto good = small_numor(9);
    auto few_cells = good;
    // This leaves two cells where three detectors are needed.
    few_cells.counts.resize({2, 3});
    auto header_only = good;
    header_only.counts.release();
    // With both arrays released, the numor reports 0 cells in 0 frames.
    header_only.frame_params.release();
    auto short_table = good;
    short_table.frame_params.resize({2, 3});
    auto one_frame = small_numor(9);
    // The counts keep three frames, but the frame count says one.
    one_frame.nframes = 1;
    auto no_step = good;
    // Frame 1 is put at frame 0's angle, which leaves a zero step.
    no_step.frame_params(2, 1) = 20.0f;
    auto zero_monitor = good;
    // Frame index 2 is reported one-based, as frame 3. This case is paired with a calibration
    // below.
    zero_monitor.frame_params(1, 2) = 0.0f;
    const auto cal = calibration(1, 3);
    const auto cal2 = calibration(1, 2);
    struct Case {
        const PowderNumorType* numor;
        const CalibrationDetectorType* cal;
        std::optional<float> norm;
        const char* error;
    };
    // The last case, a value of 0 without a calibration, must pass with an empty message.
    const Case cases[] = {
        {&few_cells, nullptr, {}, " Numor 9 holds counts of 2 cells in 3 frames; 3 cells in 3 frames are needed!"},
        {&header_only, nullptr, {}, " Numor 9 holds counts of 0 cells in 0 frames; 3 cells in 3 frames are needed!"},
        {&short_table, nullptr, {}, " Numor 9 holds a frame table of 2 rows in 3 frames; 3 rows in 3 frames are needed!"},
        {&one_frame, nullptr, {}, " Numor 9 has fewer than two frames: no angular step!"},
        {&no_step, nullptr, {}, " The first two frames of numor 9 are at the same angle: no angular step!"},
        {&good, &cal2, {}, " The calibration holds 2 detectors of 1 pixels (2 positions); 3 detectors of 1 pixels are needed!"},
        {&zero_monitor, &cal, {}, " Numor 9 has a zero monitor in frame 3!"},
        {&good, nullptr, 0.0f, ""},
    };
    for (const auto& c : cases) {
        // The good numor first, so that the detector count is 3.
        const std::vector<PowderNumorType> list{good, *c.numor};
        // The head is inactive, so the numor under test is the only active one.
        const std::vector<std::uint8_t> active{0, 1};
        DiffPatEType p;
        numors_to_pattern_tk3(list, 2, active, p, c.norm, c.cal);
        // A passing call leaves an empty message, so each call clears the error record of the case
        // before it.
        EXPECT_EQ(message(), c.error);
        if (*c.error) {
            EXPECT_TRUE(error_state.flag);
            // A refused call leaves p in its reset state, not half filled.
            EXPECT_TRUE(test::is_reset(p));
        }
    }
    auto zero_time = good;
    // Frame index 1 is reported as frame 2.
    zero_time.frame_params(0, 1) = 0.0f;
    const std::vector<PowderNumorType> list{zero_time};
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    // A negative value divides each frame by its counting time, which is why a zero time is
    // refused here.
    numors_to_pattern_tk3(list, 1, active, p, -60.0f, &cal);
    EXPECT_EQ(message(), " Numor 9 has a zero counting time in frame 2!");
    EXPECT_TRUE(test::is_reset(p));
}

TEST(Tk3Pattern, NoUsedDetectorGivesAnEmptyGrid) {
    auto cal = calibration(1, 3);
    // With every cell off, no detector is left to place on the grid.
    cal.active.fill(0);
    const std::vector<PowderNumorType> list{small_numor(4)};
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    numors_to_pattern_tk3(list, 1, active, p, {}, &cal);
    EXPECT_EQ(message(), "Allocate_Pattern@DIFFPATT: Failed the attempt to allocate a DiffPat_Type!");
    EXPECT_EQ(p.npts, 0);
    EXPECT_TRUE(p.y.empty());
    // The instrument name is still set, while the range and the y limits keep their initial
    // extreme values.
    EXPECT_EQ(std::string(p.instr.trimmed()), "TK3");
    EXPECT_EQ(p.xmin, 1.0e10f);
    EXPECT_EQ(p.ymin, std::numeric_limits<float>::max());
    EXPECT_EQ(p.ymax, -std::numeric_limits<float>::max());
}

TEST(Tk3Pattern, FromANumorFileThroughTheDispatcher) {
    // 25 detectors, frames at 10, 20 and 30 degrees, counts 100 * frame + detector.
    test::TempDir dir;
    std::vector<PowderNumorType> list(1);
    // The file is written into the temporary directory and read back through the dispatcher into
    // the list's only numor.
    read_powder_numor_by_instrument(test::tk3_file().write(dir, "004711"), "TK3", list[0]);
    ASSERT_EQ(error_state.code, 0) << message();
    const std::vector<std::uint8_t> active{1};
    DiffPatEType p;
    // The pattern is built through the general dispatcher rather than numors_to_pattern_tk3.
    add_numors_to_pattern(list, 1, active, p);
    ASSERT_EQ(error_state.code, 0) << message();
    // Angles read in thousandths times 0.001.
    EXPECT_FLOAT_EQ(p.xmin, -134.0f);
    EXPECT_FLOAT_EQ(p.xmax, 30.0f);
    EXPECT_FLOAT_EQ(p.step, 10.0f);
    // 164 / 10 = 16.4 gives 16 steps and 17 points, so the last point is 26, short of xmax.
    ASSERT_EQ(p.npts, 17);
    // Fixture monitors are 1000 + k, and the first one is the pattern monitor. Times of 2, 4 and 6
    // sum to 12.
    EXPECT_EQ(p.monitor, 1000.0f);
    EXPECT_FLOAT_EQ(p.count_time, 12.0f);
    // Detector j covers 10 - 6j to 30 - 6j with the value 10 (x - 10 + 6j) + j.
    EXPECT_EQ(p.y[0], 24.0f);
    EXPECT_EQ(p.ncontrib[0], 1);
    EXPECT_NEAR(p.y[8], (31.0f + 92.0f + 153.0f + 214.0f) / 4.0f, 1e-3f);  // x = -54: detectors 11 to 14
    EXPECT_EQ(p.ncontrib[8], 4);
    EXPECT_NEAR(p.y[16], 160.0f, 1e-3f);  // x = 26: detector 0 only
    EXPECT_EQ(p.ncontrib[16], 1);
    // The title field keeps the file title's first 32 characters, trimmed, and the dispatcher
    // appends the range of added numors.
    EXPECT_EQ(std::string(p.title.trimmed()),
              "A TK3 title that is longer than, Instr: TK3, Header:" + std::string(test::kHeader) +
                  "  Numors added from    4711 to    4711");
}

}  // namespace
}  // namespace kolt
