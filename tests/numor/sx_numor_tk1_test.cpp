/*
 * Tests read_ascii_numor_tk1 on TK1 ASCII numor files that the SxNumor fixture writes to a
 * temporary directory. Each test writes a file, either whole, edited line by line or as a header
 * only. It then reads the file into a SxtalNumorType record, with or without a frame selection,
 * and checks the record against the fixture's frames through expect_frame, or checks the global
 * error_state after a refusal. Several tests reuse one record across calls, so they rely on the
 * reader treating a record whose filename matches the path as already parsed. They also rely on
 * the global header_only switch being reset after each use. The last test checks that the reader
 * keeps one file open at a time and shares it with number_lines and read_file_lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/text_file.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/sx_numor_readers.hpp>
#include "support/numor_file.hpp"
#include "support/tmpdir.hpp"
#include "sx_fixture.hpp"

namespace kolt {
namespace {

using test::NumorFile;
using test::SxNumor;

// Prefix of the frame error message; the cases append the frame number counted from 1 and the
// numor padded to six digits, so frame index 4 reports "5, Numor:098765".
const std::string kFrameValues = "Problem reading Time, Monitor, Counts, Angles parameters in the Frame: ";

// Reads the global error state's message so failed assertions can print it.
std::string msg() { return error_state.message.str(); }

// Header of 26 lines (R 2, A 3, A 3, I 6, F 12), frames of 8 lines (S 2, F 3, I 3).
SxNumor tk1(std::int32_t nframes = 4) {
    SxNumor n;
    // Tests expect the instrument code to be taken from the start of this line, so "TK1" here
    // becomes r.instrument.
    n.a1 = "TK1 user123456date-2026-12-16 12:00";
    n.numor = 98765;
    // One angle and three pixels give frames of four values (nangles + 3) and three counts, the
    // shape expect_frame checks with sx_frame(k, 4, 3).
    n.nangles = 1;
    n.npixels = 3;
    n.s_blocks = true;
    // Builds nframes frames, and the header announces that count.
    n.standard_frames(nframes);
    return n;
}

// With no selection the reader is called without a span, and the first case shows that this reads
// every frame in file order.
void read(const std::string& path, SxtalNumorType& r, std::optional<std::vector<std::int32_t>> frames = {}) {
    if (frames)
        read_ascii_numor_tk1(path, r, std::span<const std::int32_t>(*frames));
    else
        read_ascii_numor_tk1(path, r);
}

// Column `col` holds frame k (0-based) as the fixture writes it.
void expect_frame(const SxtalNumorType& r, std::size_t col, std::int32_t k) {
    // The values and counts the fixture wrote for frame k.
    const auto f = test::sx_frame(k, 4, 3);
    ASSERT_LT(col, r.frame_params.extent(1));
    // Rows 0 and 3 come back scaled by 0.001, so a stored 1500 reads as 1.5; rows 1 and 2 are
    // compared unscaled.
    EXPECT_FLOAT_EQ(r.frame_params(0, col), f.values[0] * 0.001f) << "col " << col;
    EXPECT_EQ(r.frame_params(1, col), f.values[1]);
    EXPECT_EQ(r.frame_params(2, col), f.values[2]);
    EXPECT_FLOAT_EQ(r.frame_params(3, col), f.values[3] * 0.001f);
    // Counts are stored as floats, with pixel p in row p and the selected frame in column col.
    for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(r.counts(p, col), static_cast<float>(f.counts[p]));
}

TEST(SxtalTk1, HeaderAndFrameSelections) {
    test::TempDir dir;
    const std::string path = tk1().file().write(dir, "004711");
    // Order and duplicates in a selection stand, and entries outside 0..3 are dropped, so {-1, 3,
    // 99} keeps only frame 3.
    struct Case {
        std::optional<std::vector<std::int32_t>> frames;
        std::vector<std::int32_t> selected;
    };
    // One record throughout: the file is read forward, back and again.
    const std::vector<Case> cases = {
        {std::nullopt, {0, 1, 2, 3}},
        {std::vector<std::int32_t>{2, 0}, {2, 0}},
        {std::vector<std::int32_t>{1, 1}, {1, 1}},
        {std::vector<std::int32_t>{-1, 3, 99}, {3}},
        {std::vector<std::int32_t>{3, 2, 1, 0}, {3, 2, 1, 0}},
    };
    // Every read after the first meets a record that already names this file, so the cases also
    // cover reading a known file.
    SxtalNumorType r;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.selected));
        read(path, r, c.frames);
        ASSERT_EQ(error_state.code, 0) << msg();
        EXPECT_EQ(r.filename, path);
        EXPECT_EQ(r.numor, 98765);
        EXPECT_EQ(r.instrument.str(), "TK1");
        EXPECT_EQ(r.wave, 18.0f);
        EXPECT_EQ(r.header_lines, 26);
        EXPECT_EQ(r.lines_per_frame, 8);
        EXPECT_EQ(r.selected_frames, c.selected);
        // Counts are pixels by selected frames; frame_params has one row per value of a frame.
        ASSERT_EQ(r.counts.extent(0), 3u);
        ASSERT_EQ(r.counts.extent(1), c.selected.size());
        ASSERT_EQ(r.frame_params.extent(0), 4u);
        for (std::size_t i = 0; i < c.selected.size(); ++i) expect_frame(r, i, c.selected[i]);
    }
}

TEST(SxtalTk1, KnownFileIsNotParsedAgain) {
    test::TempDir dir;
    const std::string path = tk1().file().write(dir, "n");
    SxtalNumorType r;
    // The first read parses the header and fills the record.
    read(path, r, std::vector<std::int32_t>{0});
    ASSERT_EQ(error_state.code, 0) << msg();

    // The caller's record stands for the file: its fields are trusted.
    r.title = "kept by the caller";
    // The header announces 4 frames, yet the next read without a selection picks {0, 1}, so the
    // frame count comes from the record.
    r.nframes = 2;
    read(path, r);
    ASSERT_EQ(error_state.code, 0) << msg();
    EXPECT_EQ(r.title.str(), "kept by the caller");
    EXPECT_EQ(r.selected_frames, (std::vector<std::int32_t>{0, 1}));

    // Header only for a known file: nothing read, nothing changed.
    header_only = true;
    read(path, r, std::vector<std::int32_t>{3});
    // Reset before the checks so that a failing check cannot leave the switch set for later tests.
    header_only = false;
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(r.selected_frames, (std::vector<std::int32_t>{0, 1}));
    expect_frame(r, 1, 1);
}

TEST(SxtalTk1, HeaderOnlyForANewFile) {
    test::TempDir dir;
    SxNumor n = tk1();
    // A lower-case code is accepted and kept as written.
    n.a1 = "tk1 lower-case code";
    n.a2 = "Title without scan type";
    SxtalNumorType r;
    // Stale selection and counts show that a header-only read of a new file clears them.
    r.selected_frames = {7};
    r.counts.resize({2, 2});
    header_only = true;
    read(n.file().write(dir, "n"), r);
    header_only = false;
    ASSERT_EQ(error_state.code, 0) << msg();
    EXPECT_EQ(r.instrument.str(), "tk1");
    EXPECT_EQ(r.title.str(), "Title without scan type");
    EXPECT_EQ(r.scan_type.str(), "");  // no "q-scan" default here
    // The frame count comes from the header.
    EXPECT_EQ(r.nframes, 4);
    EXPECT_EQ(r.header_lines, 26);
    EXPECT_EQ(r.lines_per_frame, 8);
    EXPECT_TRUE(r.selected_frames.empty());
    EXPECT_FALSE(r.counts.allocated());
    EXPECT_FALSE(r.frame_params.allocated());
}

TEST(SxtalTk1, FramesMissingOrOfTheWrongLength) {
    test::TempDir dir;
    const std::vector<std::string> good = tk1().file().raw_lines();
    const std::size_t frame2_end = 26 + 2 * 8;  // first line after frame index 1
    std::vector<std::string> shorter = good;
    shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(frame2_end - 1));
    std::vector<std::string> longer = good;
    // The extra line after frame index 1 shifts every later frame, so frame index 2 is reported as
    // frame 3 and frames 0 and 1 survive.
    longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(frame2_end), "an extra line");
    SxNumor announcing5 = tk1();
    // The header announces 5 frames, but only 4 are written.
    announcing5.nframes = 5;

    struct Case {
        const char* name;
        std::string content;
        std::optional<std::vector<std::int32_t>> frames;
        std::string message;
        std::vector<std::int32_t> kept;  // frames read before the report
    };
    // Joins the lines, ending each one with a newline.
    auto text = [](const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    };
    // With only {3} selected, the extra line still moves frame 3 out of place. Cutting the last
    // line leaves frame 0 read before frame 3 fails.
    const std::vector<Case> cases = {
        {"frame past the end", announcing5.file().text(), std::nullopt, kFrameValues + "5, Numor:098765", {0, 1, 2, 3}},
        {"only a frame past the end", announcing5.file().text(), std::vector<std::int32_t>{4},
         kFrameValues + "5, Numor:098765", {}},
        {"frame 2 a line short", text(shorter), std::nullopt, kFrameValues + "2, Numor:098765", {0}},
        {"frame 2 a line long", text(longer), std::nullopt, kFrameValues + "3, Numor:098765", {0, 1}},
        {"a frame after the long one", text(longer), std::vector<std::int32_t>{3}, kFrameValues + "4, Numor:098765",
         {}},
        {"file cut inside the last frame", text(std::vector<std::string>(good.begin(), good.end() - 1)),
         std::vector<std::int32_t>{0, 3}, kFrameValues + "4, Numor:098765", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SxtalNumorType r;
        read(dir.write(c.name, c.content), r, c.frames);
        // A failure leaves in the record the frames read before it, in their columns.
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(msg(), c.message);
        for (std::size_t i = 0; i < c.kept.size(); ++i) expect_frame(r, i, c.kept[i]);
    }
}

TEST(SxtalTk1, FrameBlocksOfTheWrongSize) {
    test::TempDir dir;
    SxNumor values = tk1();
    // Frame 2 is written with three values instead of four and is reported as frame 3.
    values.frames[2] = test::sx_frame(2, 3, 3);  // nangles + 2 values
    SxNumor counts = tk1();
    // Frame index 1 gets a fourth count, one more than npixels.
    counts.frames[1].counts.push_back(99);
    SxtalNumorType r;
    read(values.file().write(dir, "values"), r);
    EXPECT_EQ(msg(), kFrameValues + "3, Numor:098765");
    expect_frame(r, 1, 1);
    // Frame 3 lands in column 0 before frame 1's counts fail; this message carries no numor.
    read(counts.file().write(dir, "counts"), r, std::vector<std::int32_t>{3, 1});
    EXPECT_EQ(msg(), "Problem reading Counts in the Frame: 2");
    expect_frame(r, 0, 3);
}

TEST(SxtalTk1, Refusals) {
    test::TempDir dir;
    // A header with no frame lines after it.
    NumorFile no_s = tk1().header();
    SxNumor tk3 = tk1();
    tk3.a1 = "TK3 is not this instrument";
    SxNumor huge = tk1();
    // The header announces two billion frames.
    huge.nframes = 2000000000;
    const std::string huge_text = huge.file().text();
    // The expected report names frame huge_text.size() / 8 + 1, not a frame near the announced
    // count.
    const std::string beyond_size = std::to_string(huge_text.size() / 8 + 1);
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no such file
        std::optional<std::vector<std::int32_t>> frames;
        std::string message;  // "%" stands for the path
    };
    // Every refusal sets code 1 and leaves the record with no selection and no counts; "%" is
    // replaced by the case's path.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, std::nullopt, " The file % does not exist."},
        {"empty", std::string(), std::nullopt, " % has no header."},
        {"starts with a frame", tk1().file().text().substr(tk1().header().text().size()), std::nullopt,
         " % has no header."},
        {"no frame line", no_s.text(), std::nullopt, " % has no frame."},
        {"frame line then frame line", tk1().header().text() + std::string(10, 'S') + "\n" + std::string(10, 'S') + "\n",
         std::nullopt, " % has no frame."},
        {"another instrument", tk3.file().text(), std::nullopt, "This numor does not match with TK1 Format"},
        {"no frames wanted", tk1().file().text(), std::vector<std::int32_t>{}, " Invalid frames selection."},
        {"no frame in range", tk1().file().text(), std::vector<std::int32_t>{-1, 4}, " Invalid frames selection."},
        {"more frames than the file could hold", huge_text, std::nullopt,
         kFrameValues + beyond_size + ", Numor:098765"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "missing" case gets a path under which nothing is written.
        const std::string path = c.content ? dir.write(c.name, *c.content) : dir.file(c.name);
        SxtalNumorType r;
        read(path, r, c.frames);
        std::string want = c.message;
        // Only the first "%" is replaced.
        if (auto at = want.find('%'); at != std::string::npos) want.replace(at, 1, path);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(msg(), want);
        EXPECT_TRUE(r.selected_frames.empty());
        EXPECT_FALSE(r.counts.allocated());
    }
}

TEST(SxtalTk1, RetryAfterAFailedHeader) {
    test::TempDir dir;
    SxNumor wrong = tk1();
    wrong.a1 = "TK3";
    const std::string path = wrong.file().write(dir, "n");
    SxtalNumorType r;
    read(path, r);
    EXPECT_EQ(msg(), "This numor does not match with TK1 Format");
    // A refused header leaves filename empty, so the next read of the same path is not taken as a
    // known file.
    EXPECT_EQ(r.filename, "");

    // The same name again parses again (a mended file now reads).
    tk1().file().write(dir, "n");
    read(path, r, std::vector<std::int32_t>{1});
    ASSERT_EQ(error_state.code, 0) << msg();
    EXPECT_EQ(r.instrument.str(), "TK1");
    expect_frame(r, 0, 1);
}

TEST(SxtalTk1, CarriageReturnsAndLongLines) {
    test::TempDir dir;
    SxNumor n = tk1();
    NumorFile f;
    // The R block gets an extra 200-character line, so the header spans 27 lines and frames are
    // found after it.
    f.r_block(n.numor, 0, {std::string(200, 'x')}).a_block(n.a1).a_block(n.a2).i_block(n.ints()).f_block(
        SxNumor::reals());
    for (std::size_t k = 0; k < n.frames.size(); ++k) n.add_frame(f, k, true);
    SxtalNumorType r;
    read(f.write(dir, "crlf", true), r, std::vector<std::int32_t>{3, 0});
    ASSERT_EQ(error_state.code, 0) << msg();
    EXPECT_EQ(r.header_lines, 27);
    expect_frame(r, 0, 3);
    expect_frame(r, 1, 0);
}

TEST(SxtalTk1, OneFileKeptOpenAndSharedWithTheTextRoutines) {
    test::TempDir dir;
    const std::string a = tk1().file().write(dir, "a");
    SxNumor other = tk1(3);
    other.numor = 5;
    const std::string b = other.file().write(dir, "b");

    auto open_descriptors = [] {
        std::size_t n = 0;
        // Counts the entries of /proc/self/fd, one for each open descriptor of this process.
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
        return n;
    };
    SxtalNumorType ra, rb;
    read(a, ra, std::vector<std::int32_t>{2});
    ASSERT_EQ(error_state.code, 0) << msg();
    // open_files() records the file kept open by the last read.
    EXPECT_NE(open_files().find(a), nullptr);
    // Measured while one numor file is already held open.
    const std::size_t before = open_descriptors();

    // Two records taking turns: each call keeps its own file open and closes the other.
    read(b, rb, std::vector<std::int32_t>{1});
    ASSERT_EQ(error_state.code, 0) << msg();
    // Reading b closes a.
    EXPECT_EQ(open_files().find(a), nullptr);
    EXPECT_NE(open_files().find(b), nullptr);
    read(a, ra, std::vector<std::int32_t>{3, 1});
    ASSERT_EQ(error_state.code, 0) << msg();
    expect_frame(ra, 0, 3);
    expect_frame(ra, 1, 1);

    // The text routines rewind and read the kept file; the next frames still land.
    EXPECT_EQ(number_lines(a), 26 + 4 * 8);
    std::vector<NumorLine> first(2);
    read_file_lines(a, 2, std::span<NumorLine>(first));
    EXPECT_EQ(first[0].str(), std::string(10, 'R'));
    // After the text routines rewound the shared file, frames 2 and 0 still land in columns 0 and
    // 1.
    read(a, ra, std::vector<std::int32_t>{2, 0});
    ASSERT_EQ(error_state.code, 0) << msg();
    expect_frame(ra, 0, 2);
    expect_frame(ra, 1, 0);

    // Thousands of numors read one after the other hold one descriptor.
    const std::string content = tk1(1).file().text();
    for (int i = 0; i < 3000; ++i) {
        const std::string p = dir.write("many_" + std::to_string(i), content);
        SxtalNumorType r;
        read(p, r);
        ASSERT_EQ(error_state.code, 0) << i << ": " << msg();
    }
    // 3000 sequential reads must not leave more descriptors open than one held file does.
    EXPECT_LE(open_descriptors(), before);
}

}  // namespace
}  // namespace kolt
