#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/powder_readers.hpp>
#include "block_cost.hpp"
#include "powder_fixtures.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::NumorFile;

using test::message;

using test::HeaderOnly;

// TK6 frame k (1-based): time 1000 k, monitor 100 + k, total 50 k, angles 2000 k + 10 a.
std::vector<float> tk6_frame(std::int32_t k, std::int32_t nangles) {
    // Time and angles are in thousandths: the reader stores 1000 k as k and 2000 k + 10 a as 2 k +
    // 0.01 a, while monitor and total are stored as given.
    std::vector<float> v = {1000.0f * k, 100.0f + k, 50.0f * k};
    for (std::int32_t a = 0; a < nangles; ++a) v.push_back(2000.0f * k + 10.0f * a);
    return v;
}

// TK6: 2 angles, 8 cells, 3 frames; `frames_written` frames of blocks, frame
// `bad_frame` with one parameter too many.
NumorFile tk6_file(std::int32_t nframes = 3, std::int32_t frames_written = 3, std::int32_t bad_frame = 0,
                   std::int32_t nangles = 2, const std::string& instrument = "TK6") {
    const std::int32_t npixels = 8;
    // The text is 72 characters of title then an 8-character scan type, 80 in all.
    NumorFile f = test::numor_start(606, instrument, padded("TK6 title", 72) + "2theta  ");
    f.f_block(test::real_header()).i_block(test::int_header(nangles, nframes, npixels));
    for (std::int32_t k = 1; k <= frames_written; ++k) {
        auto params = tk6_frame(k, nangles);
        // One extra value makes that frame's F block longer than 3 + nangles and fails it.
        if (k == bad_frame) params.push_back(1.0f);
        // Frame k's counts are 10 k + cell.
        f.f_block(params).i_block(test::ints(npixels, 10 * k));
    }
    return f;
}

TEST(PowderTk6, ReadsHeaderAndEveryFrame) {
    test::TempDir dir;
    PowderNumorType r;
    read_ascii_numor_tk6(tk6_file().write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.numor, 606);
    EXPECT_EQ(r.instrument.trimmed(), "TK6");
    EXPECT_EQ(r.header.trimmed(), test::kHeader);
    EXPECT_EQ(r.title.trimmed(), "TK6 title");
    EXPECT_EQ(r.scan_type.view(), "2theta  ");
    // principal_angle, calc_angle_type and aux_ints come from I1; scan start, step and width come
    // from F1 values 36 to 38.
    EXPECT_EQ(r.principal_angle, 4);
    EXPECT_EQ(r.calc_angle_type, 9);
    EXPECT_EQ(r.aux_ints[6], 256);
    EXPECT_FLOAT_EQ(r.wave, 18.5f);
    EXPECT_FLOAT_EQ(r.scan_start, 36.5f);
    EXPECT_FLOAT_EQ(r.scan_step, 37.5f);
    EXPECT_FLOAT_EQ(r.scan_width, 38.5f);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 46.5f);
    EXPECT_FLOAT_EQ(r.mag_field, 50.5f);

    // There are 3 + nangles = 5 rows (time, monitor, total, two angles) and one column per frame.
    ASSERT_EQ(r.frame_params.extent(0), 5u);
    ASSERT_EQ(r.frame_params.extent(1), 3u);
    const float frame3[] = {3.0f, 103.0f, 150.0f, 6.0f, 6.01f};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(r.frame_params(i, 2), frame3[i]) << i;
    ASSERT_EQ(r.counts.extent(0), 8u);
    ASSERT_EQ(r.counts.extent(1), 3u);
    EXPECT_FLOAT_EQ(r.counts(0, 0), 10.0f);
    // Frame 3, cell 7 is 30 + 7.
    EXPECT_FLOAT_EQ(r.counts(7, 2), 37.0f);
    EXPECT_FLOAT_EQ(r.time, 6.0f);      // 1 + 2 + 3
    EXPECT_FLOAT_EQ(r.monitor, 102.0f); // mean of 101, 102, 103
}

TEST(PowderTk6, HeaderOnlyStoresFrameOneAndNoCounts) {
    test::TempDir dir;
    PowderNumorType r;
    {
        HeaderOnly h;
        read_ascii_numor_tk6(tk6_file().write(dir, "n"), r);
    }
    ASSERT_EQ(error_state.code, 0) << message();
    ASSERT_EQ(r.counts.extent(1), 3u);
    ASSERT_EQ(r.frame_params.extent(1), 3u);
    // Header-only keeps frame 1's parameters and sizes both arrays for all 3 frames, leaving later
    // columns and every count at zero.
    EXPECT_FLOAT_EQ(r.frame_params(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(r.frame_params(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(r.counts(0, 0), 0.0f);
    // Time and monitor are frame 1's alone.
    EXPECT_FLOAT_EQ(r.time, 1.0f);
    EXPECT_FLOAT_EQ(r.monitor, 101.0f);
}

TEST(PowderTk6, FailingFrameKeepsTheFramesBefore) {
    test::TempDir dir;
    struct Case {
        const char* what;
        NumorFile file;
        std::string message;
    } cases[] = {
        {"frame 2 with a parameter too many", tk6_file(3, 3, 2),
         "Problem reading Time, Monitor, Counts, Angles parameters in Frame: 2 Numor:000606"},
        {"blocks of frame 2 missing", tk6_file(3, 1),
         "Problem reading Time, Monitor, Counts, Angles parameters in Frame: 2 Numor:000606"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PowderNumorType r;
        read_ascii_numor_tk6(c.file.write(dir, "n"), r);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(message(), c.message);
        // Frame 1 is kept whole (cell 7 = 17), and frame 2's parameters are not stored.
        EXPECT_FLOAT_EQ(r.counts(7, 0), 17.0f);
        EXPECT_FLOAT_EQ(r.frame_params(0, 1), 0.0f);
        EXPECT_FLOAT_EQ(r.monitor, 101.0f);  // the sum so far, not averaged
    }

    // The counts block of frame 3 is missing.
    NumorFile f = tk6_file(3, 2);
    f.f_block(tk6_frame(3, 2));
    PowderNumorType r;
    read_ascii_numor_tk6(f.write(dir, "n"), r);
    // A missing counts block names the frame but not the numor.
    EXPECT_EQ(message(), "Problem reading Counts in Frame: 3");
    // Frame 3's parameters are stored before its counts fail, and frame 2's counts are kept.
    EXPECT_FLOAT_EQ(r.frame_params(0, 2), 3.0f);
    EXPECT_FLOAT_EQ(r.counts(7, 1), 27.0f);
    EXPECT_FLOAT_EQ(r.counts(7, 2), 0.0f);
}

TEST(PowderTk6, RefusedFilesAndSizes) {
    test::TempDir dir;
    NumorFile huge = test::numor_start(606, "TK6");  // 3 frames of 99999999 cells
    huge.f_block({1.0f}).i_block(test::int_header(2, 3, 99999999));
    NumorFile no_int_header = test::numor_start(606, "TK6");
    // The real header is not followed by I1.
    no_int_header.f_block(test::real_header());
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"empty file", dir.write("empty", ""), " Problems trying to read the Numor for TK6 Instrument in file " + dir.file("empty")},
        {"instrument TK5", tk6_file(3, 3, 0, 2, "TK5").write(dir, "tk5"), "This numor does not correspond to TK6 Format"},
        {"negative frame count", tk6_file(-2, 0).write(dir, "neg"),
         "Problem reading Time, Monitor, Counts, Angles parameters in Frame: 1 Numor:000606"},
        {"negative angle count", tk6_file(3, 3, 0, -3).write(dir, "nega"),
         "Problem reading Time, Monitor, Counts, Angles parameters in Frame: 1 Numor:000606"},
        {"absurd cell count", huge.write(dir, "huge"), "Problem reading Counts in Frame: 1"},
        {"no integer header block", no_int_header.write(dir, "noi1"),
         "Problem reading Time, Monitor, Counts, Angles parameters in Frame: 1 Numor:000606"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PowderNumorType r;
        // Negative frame or angle counts, or a missing I1, fail as frame 1's parameters; 3 ×
        // 99999999 cells fail as frame 1's counts; in none of these is counts made.
        read_ascii_numor_tk6(c.path, r);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(message(), c.message);
        EXPECT_FALSE(r.counts.allocated());
    }
}

// Header-only reads size the arrays too: both kinds of read refuse before.
TEST(PowderTk6, SizesBeyondTheFileAreRefusedBeforeAnyArray) {
    test::TempDir dir;
    const std::string frame1 = "Problem reading Time, Monitor, Counts, Angles parameters in Frame: 1 Numor:000606";
    const struct {
        const char* what;
        std::int32_t nangles, nframes, npixels;
        std::string message;
    } cases[] = {
        {"100000 frames", 2, 100000, 8, frame1},
        {"a million angles", 1000000, 3, 8, frame1},
        {"a million cells", 2, 3, 1000000, "Problem reading Counts in Frame: 1"},
    };
    // Each size is tried both as a full read and as a header-only read.
    for (const bool head : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            NumorFile f = test::numor_start(606, "TK6");
            f.f_block(test::real_header()).i_block(test::int_header(c.nangles, c.nframes, c.npixels));
            f.f_block(tk6_frame(1, 2)).i_block(test::ints(8, 10));
            PowderNumorType r;
            // header_only is set directly and cleared right after the read, so later reads are not
            // header-only.
            header_only = head;
            read_ascii_numor_tk6(f.write(dir, "n"), r);
            header_only = false;
            EXPECT_EQ(error_state.code, 1);
            EXPECT_EQ(message(), c.message);
            EXPECT_FALSE(r.counts.allocated());
            EXPECT_FALSE(r.frame_params.allocated());
        }
    }
}

// Frame blocks that each announce 64 text lines they lack (as many as a
// block cut short may lack; read as blank) stop the reading at the frame
// where their total passes the file's lines.
TEST(PowderTk6, FrameBlocksTogetherAnnounceNoMoreLinesThanTheFile) {
    test::TempDir dir;
    const std::int32_t nframes = 20;
    // Each frame block in turn announces 64 text lines it does not have.
    const std::optional<std::int32_t> lacking = 64;
    for (const bool counts_block : {false, true}) {
        SCOPED_TRACE(counts_block ? "I blocks" : "F blocks");
        NumorFile f = test::numor_start(606, "TK6", padded("TK6 title", 72) + "2theta  ");
        f.f_block(test::real_header()).i_block(test::int_header(2, nframes, 8));
        const std::optional<std::int32_t> none;
        for (std::int32_t k = 1; k <= nframes; ++k) {
            const auto params = tk6_frame(k, 2);
            const auto counts = test::ints(8, 10 * k);
            f.f_block(std::span<const float>(params), {}, {}, counts_block ? none : lacking);
            f.i_block(std::span<const std::int32_t>(counts), {}, {}, counts_block ? lacking : none);
        }
        PowderNumorType r;
        read_ascii_numor_tk6(f.write(dir, "n"), r);
        // In both passes the announced total passes the file's lines at frame 3, and the message
        // names the kind of block that announced them.
        EXPECT_EQ(message(), counts_block ? "Problem reading Counts in Frame: 3"
                                          : "Problem reading Time, Monitor, Counts, Angles parameters in Frame: 3 "
                                            "Numor:000606");
    }
}

// A frame block is sized from the lines it holds: an I block of one value
// line announcing as many text lines as the file has, or ten values for each
// of them, costs nothing beyond the plain file of the same lines (kept in a V
// block after it), at 20,000 lines as at 500,000.
TEST(PowderTk6, FrameBlocksCostTheLinesTheyHold) {
    test::TempDir dir;
    const auto params = tk6_frame(1, 2);
    const auto counts = test::ints(8, 10);
    // Reads a file into a throwaway record; only error_state and memory use matter here.
    const auto read = [](const std::string& path) {
        PowderNumorType r;
        read_ascii_numor_tk6(path, r);
    };
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text ? "text lines" : "values");
        const auto make = test::announcing_frame_files(dir, tk6_file(1, 0), params, counts, text);
        // make(100, false) gives a file read without error, and make(100, true) one whose frame 1
        // counts fail.
        read(make(100, false));
        EXPECT_EQ(message(), "");
        read(make(100, true));
        EXPECT_EQ(message(), "Problem reading Counts in Frame: 1");
        const std::optional<long long> more = test::crafted_growth_over_plain(make, read);
        ASSERT_TRUE(more) << "a child reading the files failed";
        // The growth over reading the plain file must lie within ±8 MiB (8 << 20 = 8,388,608
        // bytes).
        EXPECT_GE(*more, -(8LL << 20));
        EXPECT_LT(*more, 8LL << 20) << *more << " bytes more";
    }
}

TEST(PowderTk6, NoFramesGivesZeroMonitor) {
    test::TempDir dir;
    PowderNumorType r;
    // With no frames, monitor is not averaged and stays 0, as does time.
    read_ascii_numor_tk6(tk6_file(0, 0).write(dir, "n"), r);
    EXPECT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.nframes, 0);
    EXPECT_FLOAT_EQ(r.monitor, 0.0f);
    EXPECT_FLOAT_EQ(r.time, 0.0f);
}

// ---- TK8

// TK8: F1 of 39 values (F1(k) = k + 0.5), F2 of 3 values, detector i with
// counts 1000 i + cell.
NumorFile tk8_file(const std::string& a2 = "Title: Mn3O4 at 2 K Subtitle: none", std::int32_t detectors = 9,
                   const std::string& instrument = "tk8") {
    // The instrument is written in lower case, as "tk8" by default.
    NumorFile f = test::numor_start(808, instrument, a2);
    f.f_block(test::real_header(39)).f_block({4.5f, 5.5f, 6.5f});
    for (std::int32_t i = 1; i <= detectors; ++i) f.i_block(test::ints(64, 1000 * i));
    return f;
}

TEST(PowderTk8, ReadsHeaderFirstDetectorParametersAndNineDetectors) {
    test::TempDir dir;
    PowderNumorType r;
    read_ascii_numor_tk8(tk8_file().write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.numor, 808);
    // The file's "tk8" comes out as "TK8".
    EXPECT_EQ(r.instrument.trimmed(), "TK8");
    EXPECT_EQ(r.header.trimmed(), test::kHeader);
    // The title is the text between Title's colon and "Subtitle", keeping its leading blank.
    EXPECT_EQ(r.title.trimmed(), " Mn3O4 at 2 K");
    EXPECT_EQ(r.scan_type.trimmed(), "2Theta");
    EXPECT_EQ(r.npixels, 64);
    EXPECT_EQ(r.nframes, 9);
    EXPECT_EQ(r.nangles, 0);
    // Monitor is F1(1), time F1(2), wave F1(5) and scan start F1(12); sample, regulation and
    // setpoint temperatures are F2 values 1 to 3.
    EXPECT_FLOAT_EQ(r.monitor, 1.5f);
    EXPECT_FLOAT_EQ(r.time, 2.5f);
    EXPECT_FLOAT_EQ(r.wave, 5.5f);
    EXPECT_FLOAT_EQ(r.scan_start, 12.5f);
    EXPECT_FLOAT_EQ(r.temp_sample, 4.5f);
    EXPECT_FLOAT_EQ(r.temp_regul, 5.5f);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 6.5f);

    // One row and one column per detector: 9 × 9.
    ASSERT_EQ(r.frame_params.extent(0), 9u);
    ASSERT_EQ(r.frame_params.extent(1), 9u);
    // Detector 1's column takes F1(2), F1(1), F1(11) and then F1(31) to F1(36).
    const float column1[] = {2.5f, 1.5f, 11.5f, 31.5f, 32.5f, 33.5f, 34.5f, 35.5f, 36.5f};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(r.frame_params(i, 0), column1[i]) << i;
    // F1(37) to F1(39) have no row: column 2 stays zero.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(r.frame_params(i, 1), 0.0f) << i;
    ASSERT_EQ(r.counts.extent(0), 64u);
    ASSERT_EQ(r.counts.extent(1), 9u);
    // Detector i, cell c holds 1000 i + c, so the last is 9000 + 63.
    EXPECT_FLOAT_EQ(r.counts(0, 0), 1000.0f);
    EXPECT_FLOAT_EQ(r.counts(63, 8), 9063.0f);
}

TEST(PowderTk8, TitleBetweenTitleAndSubtitle) {
    test::TempDir dir;
    // The title needs capitalized "Title", a colon and a later "Subtitle". Blanks after the colon
    // are kept, text past 32 characters is dropped, and scan_type is 2Theta in every case.
    const std::pair<std::string, std::string> cases[] = {
        {"Title:NaCl   Subtitle", "NaCl"},
        {"  Title   :  two blanks Subtitle", "  two blanks"},
        {"Title NaCl Subtitle", ""},           // no colon
        {"Title: NaCl but no subtitle", ""},   // no "Subtitle"
        {"Subtitle: x Title: y", ""},          // "Subtitle" first
        {"title: lower case Subtitle", ""},
        {"Title:" + std::string(40, 'x') + " Subtitle", std::string(32, 'x')},
    };
    for (const auto& [a2, title] : cases) {
        PowderNumorType r;
        read_ascii_numor_tk8(tk8_file(a2).write(dir, "n"), r);
        EXPECT_EQ(r.title.trimmed(), title) << a2;
        EXPECT_EQ(r.scan_type.trimmed(), "2Theta") << a2;
    }
}

TEST(PowderTk8, HeaderOnlyLeavesZeroCounts) {
    test::TempDir dir;
    PowderNumorType r;
    {
        HeaderOnly h;
        read_ascii_numor_tk8(tk8_file().write(dir, "n"), r);
    }
    ASSERT_EQ(error_state.code, 0) << message();
    // Header-only keeps the parameter table and sizes counts for 9 detectors, all zero.
    EXPECT_FLOAT_EQ(r.frame_params(3, 0), 31.5f);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 6.5f);
    ASSERT_EQ(r.counts.extent(1), 9u);
    EXPECT_FLOAT_EQ(r.counts(0, 0), 0.0f);
}

TEST(PowderTk8, RefusedFilesAndDetectors) {
    test::TempDir dir;
    // Four full detectors, then a fifth of 63 counts.
    NumorFile short_detector = tk8_file("x", 4);
    short_detector.i_block(test::ints(63, 5000));
    struct Case {
        const char* what;
        std::string path;
        std::string message;
        float last_stored;  // cell 63 of detector 1
    } cases[] = {
        {"empty file", dir.write("empty", ""), " Problems trying to read the Numor for TK8 Instrument in file " + dir.file("empty"), 0.0f},
        {"instrument TK6", tk8_file("x", 9, "TK6").write(dir, "tk6"), "This numor does not correspond with TK8 Format", 0.0f},
        {"detector 5 of 63 cells", short_detector.write(dir, "d5"), "Problem reading Counts for Detector 5 for TK8 Instrument", 1063.0f},
        {"detector 9 missing", tk8_file("x", 8).write(dir, "det9"), "Problem reading Counts for Detector 9 for TK8 Instrument", 1063.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PowderNumorType r;
        read_ascii_numor_tk8(c.path, r);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(message(), c.message);
        // When counts is made, detector 1's cell 63 holds last_stored and detector 9's column
        // stays 0.
        if (r.counts.allocated()) {
            EXPECT_FLOAT_EQ(r.counts(63, 0), c.last_stored);
            EXPECT_FLOAT_EQ(r.counts(0, 8), 0.0f);
        }
    }
}

}  // namespace
}  // namespace kolt
