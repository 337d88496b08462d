#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/sx_numor_readers.hpp>
#include "block_cost.hpp"
#include "support/child_peak.hpp"
#include "support/numor_file.hpp"
#include "support/tmpdir.hpp"
#include "sx_fixture.hpp"

namespace kolt {
namespace {

using test::NumorFile;
using test::SxNumor;

const std::string kImpossible = " Impossible to read a line for this block!";
const std::string kFrameValues = "Problem reading Time, Monitor, Counts, Angles parameters in the Frame: ";

using Reader = void (*)(std::string_view, SxtalNumorType&);

std::string msg() { return error_state.message.str(); }

// Frame k as the fixture writes it, in the record's units.
void expect_frame(const SxtalNumorType& r, std::size_t col, std::int32_t k, std::int32_t nvalues) {
    const auto f = test::sx_frame(k, nvalues, r.npixels);
    for (std::int32_t v = 0; v < nvalues; ++v) {
        const float want = (v == 1 || v == 2) ? f.values[v] : f.values[v] * 0.001f;
        EXPECT_FLOAT_EQ(r.frame_params(static_cast<std::size_t>(v), col), want) << "row " << v << " col " << col;
    }
    for (std::size_t p = 0; p < f.counts.size(); ++p)
        EXPECT_EQ(r.counts(p, col), static_cast<float>(f.counts[p])) << "pixel " << p << " col " << col;
}

TEST(SxtalReaders, WholeNumorFieldsAndFrames) {
    test::TempDir dir;
    SxNumor n;
    n.standard_frames(3);
    n.s_blocks = true;
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf);
        const std::string path = n.file().write(dir, crlf ? "crlf" : "lf", crlf);
        SxtalNumorType r;
        r.filename = "left over";
        read_ascii_numor_tk2(path, r);
        ASSERT_EQ(error_state.code, 0) << msg();
        EXPECT_EQ(r.filename, "");
        EXPECT_EQ(r.numor, 4711);
        EXPECT_EQ(r.instrument.view(), "TK2         ");
        EXPECT_EQ(r.header.view(), "user123456   date-2026-12-16 12 ");
        EXPECT_EQ(r.title.str(), "Sample title");
        EXPECT_EQ(r.scan_type.view(), "omega   ");
        EXPECT_EQ(r.principal_angle, 400);
        EXPECT_EQ(r.calc_angle_type, 900);
        EXPECT_EQ(r.nangles, 2);
        EXPECT_EQ(r.nframes, 3);
        EXPECT_EQ(r.npixels, 6);
        EXPECT_EQ(r.aux_ints, (std::array<std::int32_t, 7>{2500, 2600, 2700, 2800, 2900, 3000, 3100}));
        EXPECT_EQ(r.hkl_min, (std::array<float, 3>{1, 2, 3}));
        EXPECT_EQ(r.angles, (std::array<float, 5>{4, 5, 6, 7, 8}));
        EXPECT_EQ(r.ub, (Mat3f{{{9, 10, 11}, {12, 13, 14}, {15, 16, 17}}}));
        EXPECT_EQ(r.hkl_max, (std::array<float, 3>{22, 23, 24}));
        EXPECT_EQ(r.delta_hkl, (std::array<float, 3>{25, 26, 27}));
        const std::vector<float> rest = {r.wave,          r.aux_real,    r.scan_start, r.scan_step,
                                         r.scan_width,    r.preset,      r.coupling_fact, r.temp_setpnt,
                                         r.temp_regul,    r.temp_sample, r.voltmeter,  r.mag_field};
        EXPECT_EQ(rest, (std::vector<float>{18, 30, 36, 37, 38, 39, 43, 46, 47, 48, 49, 50}));
        ASSERT_EQ(r.frame_params.extent(0), 5u);
        ASSERT_EQ(r.frame_params.extent(1), 3u);
        ASSERT_EQ(r.counts.extent(0), 6u);
        ASSERT_EQ(r.counts.extent(1), 3u);
        for (std::int32_t k = 0; k < 3; ++k) expect_frame(r, static_cast<std::size_t>(k), k, 5);
        EXPECT_EQ(r.header_lines, 0);
        EXPECT_TRUE(r.selected_frames.empty());
    }
}

TEST(SxtalReaders, TextsOfTheABlocks) {
    struct Case {
        const char* name;
        std::string a1;
        std::string a2;
        int a2_announce;  // -1: the text's length
        const char* instrument;
        std::string title;
        const char* scan_type;
    };
    const std::string titled = std::string("T") + std::string(79, ' ');
    const std::vector<Case> cases = {
        {"leading blank before the code", " TK2 xxx", titled, -1, " TK2", "T", "q-scan"},
        {"no characters in A block 2", "TK2", "Title  " + std::string(65, ' ') + "phi", 0, "TK2", "", ""},
        {"scan type given", "TK2", std::string(72, 'x') + "phi", -1, "TK2", std::string(60, 'x'), "phi"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SxNumor n;
        n.a1 = c.a1;
        n.standard_frames(1);
        NumorFile f;
        f.r_block(n.numor).a_block(n.a1).a_block(
            c.a2, {}, c.a2_announce < 0 ? std::optional<std::int32_t>{} : std::optional<std::int32_t>{c.a2_announce});
        f.i_block(n.ints()).f_block(SxNumor::reals());
        n.add_frame(f, 0, false);
        SxtalNumorType r;
        read_ascii_numor_tk2(f.write(dir, "n"), r);
        EXPECT_EQ(error_state.code, 0) << msg();
        EXPECT_EQ(r.instrument.str(), c.instrument);
        EXPECT_EQ(r.title.str(), c.title);
        EXPECT_EQ(r.scan_type.str(), c.scan_type);
    }
}

TEST(SxtalReaders, FrameRuleByValueCount) {
    // One frame of n values; the column has nangles + 3 rows.
    struct Case {
        std::int32_t nangles;
        std::int32_t n;
        bool refused;
        std::int32_t filled;  // rows receiving values
        bool q_scan;
    };
    const std::vector<Case> cases = {
        {2, 0, false, 0, false}, {2, 1, true, 0, false},  {2, 3, true, 0, false},  {2, 4, false, 4, false},
        {2, 5, false, 5, false}, {2, 6, false, 5, true},  {2, 12, false, 5, true}, {0, 4, false, 3, false},
        {4, 7, false, 7, true},  {-3, 4, false, 0, false},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "nangles " << c.nangles << " n " << c.n);
        SxNumor n;
        n.nangles = c.nangles;
        n.frames = {test::sx_frame(0, c.n, n.npixels)};
        SxtalNumorType r;
        read_ascii_numor_tk2(n.file().write(dir, "n"), r);
        if (c.refused) {
            EXPECT_EQ(msg(), kFrameValues + "1, Numor:004711");
            continue;
        }
        ASSERT_EQ(error_state.code, 0) << msg();
        const std::size_t rows = static_cast<std::size_t>(std::max(c.nangles + 3, 0));
        ASSERT_EQ(r.frame_params.extent(0), rows);
        const auto want = test::sx_frame(0, c.n, n.npixels);
        for (std::size_t row = 0; row < rows; ++row) {
            float v = 0;
            if (static_cast<std::int32_t>(row) < c.filled)
                v = (row == 1 || row == 2) ? want.values[row] : want.values[row] * 0.001f;
            EXPECT_FLOAT_EQ(r.frame_params(row, 0), v) << "row " << row;
        }
        EXPECT_EQ(r.counts(5, 0), 6.0f);  // counts are read whatever the frame values
        EXPECT_EQ(r.scan_type.str(), c.q_scan ? "q-scan" : "omega");
    }
}

TEST(SxtalReaders, LongFrameMakesQScanOnlyWhenEveryFrameIsRead) {
    test::TempDir dir;
    SxNumor n;
    n.frames = {test::sx_frame(0, 4, 6), test::sx_frame(1, 6, 6), test::sx_frame(2, 4, 6)};
    SxtalNumorType r;
    read_ascii_numor_tk2(n.file().write(dir, "a"), r);
    EXPECT_EQ(error_state.code, 0) << msg();
    EXPECT_EQ(r.scan_type.str(), "q-scan");

    n.frames[2] = test::sx_frame(2, 2, 6);
    read_ascii_numor_tk2(n.file().write(dir, "b"), r);
    EXPECT_EQ(msg(), kFrameValues + "3, Numor:004711");
    EXPECT_EQ(r.scan_type.str(), "omega");
    expect_frame(r, 1, 1, 5);  // earlier columns kept (values past row 5 dropped)
}

TEST(SxtalReaders, Refusals) {
    struct Case {
        const char* name;
        Reader read;
        std::string content;  // "" with missing: no file
        bool missing;
        std::string message;
        std::int32_t kept_columns;  // frames read before the report
    };
    auto tk = [](const char* code, auto change) {
        SxNumor n;
        n.a1 = std::string(code) + " user";
        n.numor = 123;
        n.standard_frames(3);
        change(n);
        return n;
    };
    const auto none = [](SxNumor&) {};
    std::vector<Case> cases = {
        {"missing file", read_ascii_numor_tk2, "", true,
         " Problems trying to read the Numor for TK2 Instrument in file ", 0},
        {"empty file", read_ascii_numor_tk9, "", false, " Problems trying to read the Numor for TK9 Instrument in file ",
         0},
        {"other instrument", read_ascii_numor_tk7, tk("TK2", none).file().text(), false,
         "This numor does not correspond with TK7 Format", 0},
        {"code in lower case", read_ascii_numor_tk2, tk("tk2", none).file().text(), false,
         "This numor does not correspond with TK2 Format", 0},
        {"TK7 point detector", read_ascii_numor_tk7, tk("TK7", [](SxNumor& n) { n.detector = 1; }).file().text(),
         false, "This numor was made using Point detector in the TK7 Instrument", 0},
        {"TK9 point detector", read_ascii_numor_tk9, tk("TK9", [](SxNumor& n) { n.detector = 0; }).file().text(),
         false, "This numor was made using Point detector in the TK9 Instrument", 0},
        {"TK9 frame of nangles + 2 values", read_ascii_numor_tk9,
         tk("TK9", [](SxNumor& n) { n.frames[1] = test::sx_frame(1, 4, 6); }).file().text(), false,
         kFrameValues + "2, Numor:000123", 1},
        {"TK9 frame of nangles + 4 values", read_ascii_numor_tk9,
         tk("TK9", [](SxNumor& n) { n.frames[0] = test::sx_frame(0, 6, 6); }).file().text(), false,
         kFrameValues + "1, Numor:000123", 0},
        {"counts of another size", read_ascii_numor_tk7,
         tk("TK7", [](SxNumor& n) { n.frames[2].counts.pop_back(); }).file().text(), false,
         "Problem reading Counts in the Frame: 3", 2},
        {"fewer frames than announced", read_ascii_numor_tk2, tk("TK2", [](SxNumor& n) { n.nframes = 4; }).file().text(),
         false, kFrameValues + "4, Numor:000123", 3},
    };
    {
        auto n = tk("TK2", [](SxNumor& n) { n.nframes = 4; });
        auto f = n.file();
        f.f_block(test::sx_frame(3, 5, 6).values);
        cases.push_back({"frame without counts block", read_ascii_numor_tk2, f.text(), false,
                         "Problem reading Counts in the Frame: 4", 3});
    }
    for (const char* block : {"R", "A2", "I", "F"}) {
        SxNumor n = tk("TK2", none);
        const auto ints = n.ints();
        const auto reals = SxNumor::reals();
        NumorFile f;
        if (std::string(block) != "R") f.r_block(123);
        f.a_block(n.a1);
        if (std::string(block) != "A2") f.a_block(n.a2);
        if (std::string(block) != "I") f.i_block(ints);
        if (std::string(block) != "F") f.f_block(reals);
        cases.push_back({block, read_ascii_numor_tk2, f.text(), false, "This numor does not correspond with TK2 Format", 0});
    }

    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.missing ? dir.file("absent") : dir.write("n", c.content);
        SxtalNumorType r;
        r.title = "stale";
        c.read(path, r);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(msg().substr(0, c.message.size()), c.message);
        EXPECT_NE(r.title.str(), "stale");
        for (std::int32_t k = 0; k < c.kept_columns; ++k) expect_frame(r, static_cast<std::size_t>(k), k, 5);
        if (c.message.find("Point detector") != std::string::npos) {
            // Refused after the texts and the numor, before the integer header.
            EXPECT_EQ(r.numor, 123);
            EXPECT_EQ(r.title.str(), "Sample title");
            EXPECT_EQ(r.nangles, 0);
            EXPECT_EQ(r.nframes, 0);
            EXPECT_EQ(r.wave, 0.0f);
        }
    }
}

TEST(SxtalReaders, HeaderOnlyAndNoFrames) {
    test::TempDir dir;
    SxNumor n;
    n.standard_frames(2);
    const std::string path = n.file().write(dir, "n");
    SxtalNumorType r;
    header_only = true;
    read_ascii_numor_tk2(path, r);
    header_only = false;
    EXPECT_EQ(error_state.code, 0) << msg();
    EXPECT_EQ(r.nframes, 2);
    EXPECT_EQ(r.wave, 18.0f);
    EXPECT_FALSE(r.counts.allocated());
    EXPECT_FALSE(r.frame_params.allocated());
    EXPECT_EQ(r.counts.extent(1), 0u);

    n.nframes = 0;
    read_ascii_numor_tk2(n.file().write(dir, "zero"), r);
    EXPECT_EQ(error_state.code, 0) << msg();
    EXPECT_EQ(r.frame_params.extent(0), 5u);
    EXPECT_EQ(r.frame_params.extent(1), 0u);
    EXPECT_EQ(r.counts.extent(0), 6u);
    EXPECT_EQ(r.counts.extent(1), 0u);
}

TEST(SxtalReaders, BlockErrorsAreRaisedAtTheEnd) {
    test::TempDir dir;
    // A frame's I block announcing more values than its lines hold, and a
    // real header cut short: the values read are kept, the report remains.
    SxNumor n;
    n.npixels = 12;
    n.standard_frames(2);
    NumorFile f = n.header();
    n.add_frame(f, 0, false);
    f.f_block(n.frames[1].values);
    f.i_block(std::vector<std::int32_t>(n.frames[1].counts.begin(), n.frames[1].counts.begin() + 10), {}, 12);
    SxtalNumorType r;
    read_ascii_numor_tk2(f.write(dir, "short_counts"), r);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(msg(), kImpossible);
    expect_frame(r, 0, 0, 5);
    // The one line present is the block's last: it gives the two left-over values.
    EXPECT_EQ(r.counts(0, 1), 11.0f);
    EXPECT_EQ(r.counts(1, 1), 12.0f);
    EXPECT_EQ(r.counts(2, 1), 0.0f);

    NumorFile g;
    g.r_block(4711).a_block(n.a1).a_block(n.a2).i_block(n.ints()).f_block(SxNumor::reals(), {}, 55);
    header_only = true;
    read_ascii_numor_tk2(g.write(dir, "short_header"), r);
    header_only = false;
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(msg(), kImpossible);
    EXPECT_EQ(r.wave, 18.0f);
}

// A frame block cut short may announce up to 64 lines more than it holds
// (they read as blank); the frame blocks together may not announce more
// lines than the file has, so a file whose every frame block claims 64 lines
// it lacks stops at the frame where their total passes the file's lines.
TEST(SxtalReaders, FrameBlocksTogetherAnnounceNoMoreLinesThanTheFile) {
    test::TempDir dir;
    SxNumor n;
    n.standard_frames(20);
    const std::int32_t lacking = 64;  // text lines announced, none written
    const struct {
        const char* what;
        bool counts_block;
        std::size_t inflated;
        std::string message;
    } cases[] = {
        {"the first F block", false, 1, kImpossible},
        {"every F block", false, 20, kFrameValues + "3, Numor:004711"},
        {"every I block", true, 20, "Problem reading Counts in the Frame: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NumorFile f = n.header();
        for (std::size_t k = 0; k < n.frames.size(); ++k) {
            const std::optional<std::int32_t> text = k < c.inflated ? std::optional(lacking) : std::nullopt;
            f.f_block(std::span<const float>(n.frames[k].values), {}, {}, c.counts_block ? std::nullopt : text);
            f.i_block(std::span<const std::int32_t>(n.frames[k].counts), {}, {}, c.counts_block ? text : std::nullopt);
        }
        SxtalNumorType r;
        read_ascii_numor_tk2(f.write(dir, "n"), r);
        EXPECT_EQ(msg(), c.message);
        if (c.inflated == 1) expect_frame(r, 19, 19, 5);  // the other frames read whole
    }
}

// A frame block is sized from the lines it holds: an I block of one value
// line announcing as many text lines as the file has, or ten values for each
// of them, costs nothing beyond the plain file of the same lines (here kept
// in a V block after it), at 20,000 lines as at 500,000.
TEST(SxtalReaders, FrameBlocksCostTheLinesTheyHold) {
    test::TempDir dir;
    SxNumor n;
    n.standard_frames(1);
    const auto read = [](const std::string& path) {
        SxtalNumorType r;
        read_ascii_numor_tk2(path, r);
    };
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text ? "text lines" : "values");
        const auto make = test::announcing_frame_files(dir, n.header(), n.frames[0].values, n.frames[0].counts, text);
        // The plain file reads; the crafted one is refused at frame 1.
        read(make(100, false));
        EXPECT_EQ(msg(), "");
        read(make(100, true));
        EXPECT_EQ(msg(), "Problem reading Counts in the Frame: 1");
        const std::optional<long long> more = test::crafted_growth_over_plain(make, read);
        ASSERT_TRUE(more) << "a child reading the files failed";
        EXPECT_GE(*more, -(8LL << 20));
        EXPECT_LT(*more, 8LL << 20) << *more << " bytes more";
    }
}

// A file of one frame declaring a thousand frames of ten thousand pixels
// (40 MB of counts) costs what one declaring ten frames of ten pixels costs.
TEST(SxtalReaders, DeclaredFramesCostWhatTheFileStores) {
    test::TempDir dir;
    const auto read = [&](std::int32_t npixels, std::int32_t nframes) {
        SxNumor n;
        n.standard_frames(1);
        n.npixels = npixels;
        n.nframes = nframes;
        const std::string path = n.file().write(dir, "n" + std::to_string(nframes));
        return test::child_peak_bytes([&] {
            SxtalNumorType r;
            read_ascii_numor_tk2(path, r);
            return error_state.code == 1 ? 0 : 1;  // the frames are not in the file
        });
    };
    const long long small = read(10, 10), large = read(10000, 1000);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    EXPECT_LT(large - small, 8ll << 20) << large - small;
}

TEST(SxtalReaders, SizesTheFileCannotHoldAreRefusedBeforeAllocating) {
    test::TempDir dir;
    struct Case {
        std::int32_t nangles, npixels, nframes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {0, 2000000000, 2000000000, "Problem reading Counts in the Frame: 1"},
        {2000000000, 6, 1000, kFrameValues + "1, Numor:004711"},
        {0, 0, 2000000000, kFrameValues + "2, Numor:004711"},  // frame 2 has no blocks
        {0, 0, 500, kFrameValues + "2, Numor:004711"},
    };
    for (const auto& c : cases) {
        SxNumor n;
        n.standard_frames(1);
        n.nangles = c.nangles;
        n.npixels = c.npixels;
        n.nframes = c.nframes;
        SxtalNumorType r;
        read_ascii_numor_tk2(n.file().write(dir, "n"), r);
        EXPECT_EQ(msg(), c.message);
        EXPECT_FALSE(r.counts.allocated());
        EXPECT_FALSE(r.frame_params.allocated());
    }
}

}  // namespace
}  // namespace kolt
