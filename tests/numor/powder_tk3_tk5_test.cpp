/*
 * Tests read_ascii_numor_tk3 and read_ascii_numor_tk5. Each reads a real header block F1 and an
 * integer header block I1 giving angle, frame and cell counts, then per-frame values, into a
 * PowderNumorType. Each test writes a file with the NumorFile builder, reads it, and checks the
 * global error_state, test::message() and the record. Refusals are checked by code 1 and exact
 * message text, and the size tests show that announced sizes beyond what the file could hold are
 * refused before counts or frame_params is allocated. For TK5 the tests build three block layouts
 * and check how header-only reads treat each.
 */
#include <gtest/gtest.h>

#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/powder_readers.hpp>
#include "powder_fixtures.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::NumorFile;

using test::message;

using test::HeaderOnly;

TEST(PowderTk3, ReadsHeaderFramesAndCounts) {
    test::TempDir dir;
    PowderNumorType r;
    read_ascii_numor_tk3(test::tk3_file().write(dir, "004711"), r);
    ASSERT_EQ(error_state.code, 0) << message();

    EXPECT_EQ(r.numor, 4711);
    // Text fields keep fixed widths: 12 characters for the instrument, 32 for the title (a longer
    // title is cut) and 8 for the scan type.
    EXPECT_EQ(r.instrument.view(), "TK3         ");
    EXPECT_EQ(r.header.view(), std::string(test::kHeader) + " ");
    EXPECT_EQ(r.title.view(), "A TK3 title that is longer than ");
    EXPECT_EQ(r.scan_type.view(), "2theta  ");
    EXPECT_EQ(r.principal_angle, 4);
    EXPECT_EQ(r.nangles, 2);
    EXPECT_EQ(r.nframes, 3);
    EXPECT_EQ(r.npixels, 25);
    EXPECT_EQ(r.calc_angle_type, 0);  // not a TK3 header value
    EXPECT_FLOAT_EQ(r.wave, 18.5f);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 46.5f);
    EXPECT_FLOAT_EQ(r.temp_regul, 47.5f);
    EXPECT_FLOAT_EQ(r.temp_sample, 48.5f);
    EXPECT_FLOAT_EQ(r.voltmeter, 49.5f);
    EXPECT_FLOAT_EQ(r.mag_field, 50.5f);

    // One row fewer than nangles + 3: time, monitor, first angle, one spare.
    ASSERT_EQ(r.frame_params.extent(0), 4u);
    ASSERT_EQ(r.frame_params.extent(1), 3u);
    // With 2 angles and 25 cells a frame is 2 + 2 + 25 = 29 values (time, monitor, angles,
    // counts), so 3 frames make the 87 values the counts block must hold.
    ASSERT_EQ(r.counts.extent(0), 25u);
    ASSERT_EQ(r.counts.extent(1), 3u);
    // Frame 2 (column 1): values 30 to 58 of the block.
    EXPECT_FLOAT_EQ(r.frame_params(0, 1), 4.0f);      // 4000 thousandths
    EXPECT_FLOAT_EQ(r.frame_params(1, 1), 1001.0f);   // monitor
    EXPECT_FLOAT_EQ(r.frame_params(2, 1), 20.0f);     // first angle
    EXPECT_FLOAT_EQ(r.frame_params(3, 1), 0.0f);      // further angles are not stored
    // Frame 2's counts start at 100 and frame 3's at 200, so cell i of frame f reads 100 (f - 1) +
    // i.
    EXPECT_FLOAT_EQ(r.counts(0, 1), 100.0f);
    EXPECT_FLOAT_EQ(r.counts(24, 1), 124.0f);
    EXPECT_FLOAT_EQ(r.counts(24, 2), 224.0f);
    EXPECT_FLOAT_EQ(r.time, 12.0f);      // 2 + 4 + 6
    EXPECT_FLOAT_EQ(r.monitor, 1001.0f); // mean of 1000, 1001, 1002
    // TK3 gives no scan start, so it stays 0.
    EXPECT_FLOAT_EQ(r.scan_start, 0.0f);
}

TEST(PowderTk3, HeaderOnlyStopsBeforeTheArrays) {
    test::TempDir dir;
    PowderNumorType r;
    {
        HeaderOnly h;
        read_ascii_numor_tk3(test::tk3_file().write(dir, "n"), r);
    }
    // Header-only: the sizes and header values are read, but neither array is made and no time is
    // summed.
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.npixels, 25);
    EXPECT_FLOAT_EQ(r.wave, 18.5f);
    EXPECT_FALSE(r.counts.allocated());
    EXPECT_FALSE(r.frame_params.allocated());
    EXPECT_FLOAT_EQ(r.time, 0.0f);
}

TEST(PowderTk3, NoAnglesStoresNoAngleRow) {
    test::TempDir dir;
    PowderNumorType r;
    // No angles, 4 cells and 2 frames make a frame of 2 + 4 = 6 values, so the table has only the
    // time and monitor rows.
    read_ascii_numor_tk3(test::tk3_file(0, 4, 2).write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    ASSERT_EQ(r.frame_params.extent(0), 2u);
    EXPECT_FLOAT_EQ(r.frame_params(0, 1), 4.0f);
    EXPECT_FLOAT_EQ(r.frame_params(1, 1), 1001.0f);
    EXPECT_FLOAT_EQ(r.counts(0, 1), 100.0f);
    EXPECT_FLOAT_EQ(r.counts(3, 1), 103.0f);
}

TEST(PowderTk3, EmptyCountsBlockLeavesZeroCountsAndNoError) {
    test::TempDir dir;
    NumorFile f = test::numor_start(1, "TK3");
    // An empty counts block is accepted: the arrays are sized from I1 and stay zero. A block of 86
    // values for 87, by contrast, is refused in RefusedFiles.
    f.f_block(test::real_header()).i_block(test::int_header(2, 3, 25)).i_block({});
    PowderNumorType r;
    read_ascii_numor_tk3(f.write(dir, "n"), r);
    EXPECT_EQ(error_state.code, 0) << message();
    ASSERT_EQ(r.counts.extent(0), 25u);
    ASSERT_EQ(r.counts.extent(1), 3u);
    EXPECT_FLOAT_EQ(r.counts(24, 2), 0.0f);
    EXPECT_FLOAT_EQ(r.time, 0.0f);
}

TEST(PowderTk3, ShortHeaderBlocksLeaveTheirMissingValuesAtZero) {
    test::TempDir dir;
    auto head = test::int_header(2, 3, 25);
    head.resize(10);  // no I1(24): no cell count
    NumorFile f = test::numor_start(1, "TK3");
    // real_header(47) stops at F1(47), so temp_regul (47.5) is read while temp_sample and
    // mag_field, which come later, stay 0.
    f.f_block(test::real_header(47)).i_block(head).i_block(test::tk3_records(2, 0, 3));
    PowderNumorType r;
    read_ascii_numor_tk3(f.write(dir, "n"), r);
    EXPECT_EQ(error_state.code, 0) << message();
    // With no cell count, each frame is read as time, monitor and 2 angles only; frame 3's first
    // angle is 30.
    EXPECT_EQ(r.nframes, 3);
    EXPECT_EQ(r.npixels, 0);
    EXPECT_FLOAT_EQ(r.temp_regul, 47.5f);
    EXPECT_FLOAT_EQ(r.temp_sample, 0.0f);
    EXPECT_FLOAT_EQ(r.mag_field, 0.0f);
    EXPECT_FLOAT_EQ(r.frame_params(2, 2), 30.0f);
}

TEST(PowderTk3, RefusedFiles) {
    test::TempDir dir;
    const std::string tk3_format = "This numor does not correspond with TK3 Format";
    const std::string counts = "Counts problems in Numor format for TK3 Instrument";
    NumorFile extra_f = test::tk3_file();
    // A trailing F block after the counts makes the file not TK3 format.
    extra_f.f_block({1.0f});
    NumorFile short_counts = test::numor_start(1, "TK3");
    short_counts.f_block({1.0f}).i_block(test::int_header(2, 3, 25)).i_block(test::ints(86, 1));
    NumorFile huge = test::numor_start(1, "TK3");  // sizes whose arrays no file of this kind holds
    huge.f_block({1.0f}).i_block(test::int_header(2, 99999999, 99999999)).i_block({1, 2, 3});
    NumorFile no_a1_chars;
    no_a1_chars.r_block(1).a_block("").a_block("t").s_block({0, 0, 0, 0, 0});
    no_a1_chars.f_block({1.0f}).i_block({1}).i_block({1});
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"empty file", dir.write("empty", ""), " Problems trying to read the Numor for TK3 Instrument in file " + dir.file("empty")},
        {"missing file", dir.file("none"), " Problems trying to read the Numor for TK3 Instrument in file " + dir.file("none")},
        {"second F block", extra_f.write(dir, "extra"), tk3_format},
        {"instrument TK5", test::tk3_file(2, 25, 3, "TK5").write(dir, "tk5"), tk3_format},
        {"A1 without characters", no_a1_chars.write(dir, "noa1"), tk3_format},
        {"86 values for 87", short_counts.write(dir, "short"), counts},
        {"negative angle count", test::tk3_file(-1, 25, 3).write(dir, "neg"), counts},
        {"absurd cell count", huge.write(dir, "huge"), counts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PowderNumorType r;
        // Every refusal sets flag and code 1. Empty and missing files share one message naming the
        // path, format mismatches share another, and count and size problems a third.
        read_ascii_numor_tk3(c.path, r);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(message(), c.message);
    }
}

// A file of a few dozen lines announcing far more values than its lines
// could hold is refused before any array is sized, whatever its I block 2
// holds (nothing at all included).
TEST(PowderTk3, SizesBeyondTheFileAreRefusedBeforeAnyArray) {
    test::TempDir dir;
    const std::string counts = "Counts problems in Numor format for TK3 Instrument";
    const struct {
        const char* what;
        std::int32_t nangles, nframes, npixels;
        std::vector<std::int32_t> records;
    } cases[] = {
        {"641 frames of 6700415 cells", 2, 641, 6700415, {1, 2, 3}},
        {"1000 frames of 5000 cells, empty counts block", 2, 1000, 5000, {}},
        {"2000 frames of angles alone", 1000, 2000, 0, {}},
    };
    // 641 × 6700415 is about 4.29 billion cells, 1000 frames × 5000 cells is 5 million, and 2000
    // frames × (1000 angles + 2) is about 2 million parameter values. Each is refused with the
    // counts message whatever the records block holds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NumorFile f = test::numor_start(1, "TK3");
        f.f_block(test::real_header()).i_block(test::int_header(c.nangles, c.nframes, c.npixels)).i_block(c.records);
        PowderNumorType r;
        read_ascii_numor_tk3(f.write(dir, "n"), r);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(message(), counts);
        // Neither array is made, because the sizes are checked first.
        EXPECT_FALSE(r.counts.allocated());
        EXPECT_FALSE(r.frame_params.allocated());
    }
}

TEST(PowderTk3, CutShortCountsBlockReadsWhatIsThereAndReportsIt) {
    test::TempDir dir;
    // The file ends inside I block 2: only its first 3 value lines are there.
    auto lines = test::tk3_file().raw_lines();
    lines.resize(lines.size() - 6);
    const NumorFile f = test::from_lines(lines);
    PowderNumorType r;
    read_ascii_numor_tk3(f.write(dir, "n"), r);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(message(), " Impossible to read a line for this block!");
    // Values 1 to 27 are there (the last line present gives the 7 left-over
    // values); the rest of the 87 stay 0.
    EXPECT_FLOAT_EQ(r.frame_params(1, 0), 1000.0f);
    EXPECT_FLOAT_EQ(r.counts(22, 0), 22.0f);
    EXPECT_FLOAT_EQ(r.counts(23, 0), 0.0f);
    EXPECT_FLOAT_EQ(r.frame_params(1, 1), 0.0f);
}

TEST(PowderTk3, DamagedHeaderBlockIsReportedAfterAnOtherwiseFullRead) {
    test::TempDir dir;
    auto lines = test::tk3_file().raw_lines();
    // Confirms which raw line is the F block marker before the value line two lines after it is
    // replaced.
    ASSERT_EQ(lines[10], "FFFFFFFFFF");
    lines[12] = "   not a number at all";  // first value line of F block 1
    const NumorFile f = test::from_lines(lines);
    PowderNumorType r;
    read_ascii_numor_tk3(f.write(dir, "n"), r);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
    // The read goes on past the damaged line and reports it at the end, so later header values and
    // all counts are still stored.
    EXPECT_EQ(message(), " A bad Block F-Type has been found");
    EXPECT_FLOAT_EQ(r.wave, 18.5f);
    EXPECT_FLOAT_EQ(r.counts(24, 2), 224.0f);
}

// ---- TK5

NumorFile tk5_layout1(std::int32_t numor = 4711, std::int32_t npixels = 10, std::int32_t f2_count = 5,
                      std::int32_t i2_count = 10) {
    NumorFile f = test::numor_start(numor, "TK5", "TK5 title");
    f.f_block(test::real_header()).i_block(test::int_header(2, 1, npixels));
    // time 3000, monitor 500, total counts 450, angles 12000 and 13000.
    const std::vector<float> f2 = {3000.0f, 500.0f, 450.0f, 12000.0f, 13000.0f};
    // A span over the first f2_count values of f2.
    f.f_block(std::span<const float>(f2.data(), static_cast<std::size_t>(f2_count)));
    f.i_block(test::ints(static_cast<std::size_t>(i2_count), 7));
    return f;
}

TEST(PowderTk5, LayoutOneReadsHeaderTableAndCounts) {
    test::TempDir dir;
    PowderNumorType r;
    read_ascii_numor_tk5(tk5_layout1().write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.instrument.trimmed(), "TK5");
    EXPECT_EQ(r.header.trimmed(), test::kHeader);
    EXPECT_EQ(r.title.trimmed(), "TK5 title");
    EXPECT_EQ(r.scan_type.trimmed(), "2theta");
    EXPECT_EQ(r.nframes, 1);
    EXPECT_EQ(r.principal_angle, 4);
    EXPECT_EQ(r.nangles, 2);
    // calc_angle_type (9) and aux_ints (250 to 256) come from I1, whereas TK3 leaves
    // calc_angle_type at 0.
    EXPECT_EQ(r.calc_angle_type, 9);
    EXPECT_EQ(r.npixels, 10);
    EXPECT_EQ(r.aux_ints, (std::array<std::int32_t, 7>{250, 251, 252, 253, 254, 255, 256}));
    EXPECT_FLOAT_EQ(r.wave, 18.5f);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 46.5f);
    EXPECT_FLOAT_EQ(r.mag_field, 50.5f);
    // In this layout scan_start is taken from F1 (7.5).
    EXPECT_FLOAT_EQ(r.scan_start, 7.5f);
    // Five values of F block 2 plus nangles rows.
    ASSERT_EQ(r.frame_params.extent(0), 7u);
    ASSERT_EQ(r.frame_params.extent(1), 1u);
    // Time and angles are divided by 1000 (3000 → 3, 12000 → 12), while monitor and total counts
    // are not; the two rows after the five stay 0.
    const float rows[] = {3.0f, 500.0f, 450.0f, 12.0f, 13.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(r.frame_params(i, 0), rows[i]) << i;
    EXPECT_FLOAT_EQ(r.time, 3.0f);
    EXPECT_FLOAT_EQ(r.monitor, 500.0f);
    ASSERT_EQ(r.counts.extent(0), 10u);
    // Counts come from ints(10, 7), so cell i holds 7 + i, from 7 to 16.
    EXPECT_FLOAT_EQ(r.counts(0, 0), 7.0f);
    EXPECT_FLOAT_EQ(r.counts(9, 0), 16.0f);
}

TEST(PowderTk5, LayoutOneHeaderOnlyKeepsTheTableAndZeroCounts) {
    test::TempDir dir;
    PowderNumorType r;
    {
        HeaderOnly h;
        read_ascii_numor_tk5(tk5_layout1().write(dir, "n"), r);
    }
    ASSERT_EQ(error_state.code, 0) << message();
    // Header-only in layout one still fills the table and sizes counts, leaving the counts zero,
    // whereas TK3 makes neither array.
    ASSERT_EQ(r.counts.extent(0), 10u);
    EXPECT_FLOAT_EQ(r.counts(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(r.frame_params(3, 0), 12.0f);
    EXPECT_FLOAT_EQ(r.time, 3.0f);
    EXPECT_FLOAT_EQ(r.monitor, 500.0f);
}

TEST(PowderTk5, ShortTimeBlockFillsOnlyTheRowsItHolds) {
    test::TempDir dir;
    PowderNumorType r;
    // With f2_count 1 only the time is in F block 2, so the table has 1 + 2 rows and monitor stays
    // 0.
    read_ascii_numor_tk5(tk5_layout1(4711, 10, 1).write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    ASSERT_EQ(r.frame_params.extent(0), 3u);  // one value + 2 angle rows
    EXPECT_FLOAT_EQ(r.frame_params(0, 0), 3.0f);
    EXPECT_FLOAT_EQ(r.frame_params(1, 0), 0.0f);
    EXPECT_FLOAT_EQ(r.monitor, 0.0f);
}

TEST(PowderTk5, StepChangesAfterNumor102576) {
    test::TempDir dir;
    // Numor 102576 gives a step of 0.2 and 102577 gives 0.1.
    const std::pair<std::int32_t, float> cases[] = {{102576, 0.2f}, {102577, 0.1f}};
    for (const auto& [numor, step] : cases) {
        PowderNumorType r;
        read_ascii_numor_tk5(tk5_layout1(numor).write(dir, std::string("n").append(std::to_string(numor))), r);
        EXPECT_EQ(r.numor, numor);
        EXPECT_FLOAT_EQ(r.scan_step, step) << numor;
    }
}

TEST(PowderTk5, LayoutTwoTakesMonitorTimeAndStartFromTheCountsBlock) {
    test::TempDir dir;
    auto file = [](std::vector<std::int32_t> i2) {
        NumorFile f = test::numor_start(120000, "TK5");
        f.f_block(test::real_header()).i_block(test::ints(8, 1)).i_block(i2);
        return f;
    };
    PowderNumorType r;
    // Seven values give monitor 900, time 4000 / 1000 = 4, scan start 25000 / 1000 = 25, and 7 - 3
    // = 4 counts, 11 to 14.
    read_ascii_numor_tk5(file({900, 4000, 25000, 11, 12, 13, 14}).write(dir, "a"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    // With this 8-value I1, aux_ints[0] is 8 and principal_angle is 0; scan_step is 0.1 because
    // numor 120000 is past 102576.
    EXPECT_EQ(r.aux_ints[0], 8);
    EXPECT_EQ(r.principal_angle, 0);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 46.5f);
    EXPECT_FLOAT_EQ(r.voltmeter, 0.0f);
    EXPECT_FLOAT_EQ(r.scan_step, 0.1f);
    EXPECT_EQ(r.npixels, 4);
    EXPECT_FLOAT_EQ(r.monitor, 900.0f);
    EXPECT_FLOAT_EQ(r.time, 4.0f);
    EXPECT_FLOAT_EQ(r.scan_start, 25.0f);
    ASSERT_EQ(r.counts.extent(0), 4u);
    EXPECT_FLOAT_EQ(r.counts(3, 0), 14.0f);
    EXPECT_FALSE(r.frame_params.allocated());

    // Exactly three values leave no counts, so npixels is 0 and no counts array is made, yet the
    // scan start is still read; two values are refused in RefusedFiles.
    read_ascii_numor_tk5(file({900, 4000, 25000}).write(dir, "b"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.npixels, 0);
    EXPECT_FLOAT_EQ(r.scan_start, 25.0f);
    EXPECT_FALSE(r.counts.allocated());
}

TEST(PowderTk5, LayoutThreeTakesRealCounts) {
    test::TempDir dir;
    NumorFile f = test::numor_start(1, "TK5");
    // Layout three: after the 8-value I1 comes an F block of real counts. Monitor, time and scan
    // start are F1(1) to F1(3), and setpoint, sample temperature and wave are F1(15), F1(17) and
    // F1(18).
    f.f_block(test::real_header(20)).i_block(test::ints(8, 1)).f_block({5.0f, 6.0f, 7.0f});
    PowderNumorType r;
    read_ascii_numor_tk5(f.write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_FLOAT_EQ(r.monitor, 1.5f);
    EXPECT_FLOAT_EQ(r.time, 2.5f);
    EXPECT_FLOAT_EQ(r.scan_start, 3.5f);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 15.5f);
    EXPECT_FLOAT_EQ(r.temp_sample, 17.5f);
    EXPECT_FLOAT_EQ(r.wave, 18.5f);
    EXPECT_EQ(r.npixels, 3);
    EXPECT_FLOAT_EQ(r.counts(2, 0), 7.0f);

    // The guard lives to the end of the test: npixels is still 3, but counts is not made.
    HeaderOnly h;
    read_ascii_numor_tk5(f.write(dir, "n"), r);
    EXPECT_EQ(r.npixels, 3);
    EXPECT_FALSE(r.counts.allocated());
}

TEST(PowderTk5, SizesBeyondTheFileAreRefusedBeforeTheirArrays) {
    test::TempDir dir;
    // Ten million cells, with the ten counts the block holds.
    PowderNumorType r;
    read_ascii_numor_tk5(tk5_layout1(42, 10000000, 5, 10).write(dir, "cells"), r);
    EXPECT_EQ(error_state.code, 1);
    // The numor appears zero-padded to six digits in the message.
    EXPECT_EQ(message(), "Problem reading Counts in Numor:000042");
    EXPECT_FALSE(r.counts.allocated());
    EXPECT_FALSE(r.frame_params.allocated());

    // Ten million angles: the table would get as many rows.
    NumorFile angles = test::numor_start(42, "TK5");
    angles.f_block(test::real_header()).i_block(test::int_header(10000000, 1, 10));
    angles.f_block({3000.0f, 500.0f, 450.0f}).i_block(test::ints(10, 7));
    read_ascii_numor_tk5(angles.write(dir, "angles"), r);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(message(), "Problem reading Time, Monitor, Counts, Angles parameters in Numor:000042");
    EXPECT_FALSE(r.frame_params.allocated());
}

TEST(PowderTk5, RefusedFiles) {
    test::TempDir dir;
    NumorFile wrong;
    wrong.r_block(1).a_block("x").a_block("t").s_block({0, 0, 0, 0, 0}).f_block({1.0f});
    // The file ends after the counts line of I block 2: the block's error is
    // what the read ends with.
    auto lines = tk5_layout1(42).raw_lines();
    lines.pop_back();
    const NumorFile cut = test::from_lines(lines);
    NumorFile two_values = test::numor_start(42, "TK5");  // layout 2 whose counts block lacks the scan start
    two_values.f_block(test::real_header()).i_block(test::ints(8, 1)).i_block({900, 4000});
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"empty file", dir.write("empty", ""), " Problems trying to read the Numor for TK5 Instrument in file " + dir.file("empty")},
        {"no I block", wrong.write(dir, "wrong"), "This numor does not correspond with TK5 Format"},
        {"empty F block 2", tk5_layout1(42, 10, 0).write(dir, "f2"),
         "Problem reading Time, Monitor, Counts, Angles parameters in Numor:000042"},
        {"9 counts for 10", tk5_layout1(42, 10, 5, 9).write(dir, "i2"), "Problem reading Counts in Numor:000042"},
        {"negative cell count", tk5_layout1(42, -10, 5, 0).write(dir, "neg"), "Problem reading Counts in Numor:000042"},
        {"counts block cut short", cut.write(dir, "cut"), " Impossible to read a line for this block!"},
        {"layout 2 counts block of 2 values", two_values.write(dir, "two"), "Problem reading Counts in Numor:000042"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PowderNumorType r;
        // Each refusal sets flag and code 1 with its exact message; the cut-short case ends with
        // the block reader's own message rather than a numor message.
        read_ascii_numor_tk5(c.path, r);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(message(), c.message);
    }
}

}  // namespace
}  // namespace kolt
