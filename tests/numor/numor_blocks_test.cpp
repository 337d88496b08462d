/*
 * These tests cover the numor block reader. count_numor_blocks and locate_numor_blocks scan a text
 * for opening lines, filling the shared block_counts and block_positions per block type in R, A,
 * S, F, I, J, V order; block_span then gives the first and last line of the k-th occurrence. Each
 * read_*_block call takes the lines and such a span, parses the counts line, text lines and value
 * lines, and fills the shared buffers block_reals, block_ints and block_lines with their counts,
 * reporting through error_state. Counting must come before locating, and locating before any span
 * is asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/text_file.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include "support/numor_file.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::NumorFile;

// Message for a block cut short: the missing values read 0 and the missing text lines read blank.
const char* const kImpossible = " Impossible to read a line for this block!";

// Runs the two scans in their required order; the returned lines are what the readers parse.
std::vector<NumorLine> locate(const NumorFile& f) {
    auto lines = f.lines();
    count_numor_blocks(lines);
    locate_numor_blocks(lines);
    return lines;
}

TEST(NumorBlocks, CountsAndPositionsWithAbsentOccurrences) {
    NumorFile f;
    f.line("header line outside any block")
        .r_block(1)
        .a_block("x")
        .a_block("y")
        .s_block({1, 2, 3, 4, 6})
        .f_block({1.0f})
        .i_block({1})
        .i_block({2});
    const auto lines = locate(f);
    EXPECT_EQ(block_counts, (std::array<std::int32_t, 7>{1, 2, 1, 1, 2, 0, 0}));
    // The second extent is the largest per-type count, here 2.
    ASSERT_EQ(block_positions.extent(1), 2u);
    // Lines (0-based): 0 text, R 1-2, A 3-5, A 6-8, S 9-10, F 11-13, I 14-16, I 17-19.
    struct Expect {
        BlockType type;
        int k, first, last;
    };
    // Occurrences that do not exist, such as a second R or a first J, give -1 for both first and
    // last.
    const Expect expected[] = {
        {BlockType::R, 0, 1, 2},   {BlockType::R, 1, -1, -1}, {BlockType::A, 0, 3, 5},   {BlockType::A, 1, 6, 8},
        {BlockType::S, 0, 9, 10},  {BlockType::S, 1, -1, -1}, {BlockType::F, 0, 11, 13}, {BlockType::F, 1, -1, -1},
        {BlockType::I, 0, 14, 16}, {BlockType::I, 1, 17, 19}, {BlockType::J, 0, -1, -1}, {BlockType::V, 1, -1, -1},
    };
    for (const auto& e : expected) {
        const BlockSpan s = block_span(e.type, e.k);
        EXPECT_EQ(s.first, e.first) << kBlockLetters[static_cast<int>(e.type)] << e.k;
        EXPECT_EQ(s.last, e.last) << kBlockLetters[static_cast<int>(e.type)] << e.k;
    }
    EXPECT_EQ(lines.size(), 20u);
    // An index beyond block_positions' second extent also reports absent.
    EXPECT_FALSE(block_span(BlockType::I, 2).present());
}

// An opening line is ten copies of one uppercase block letter starting in column 1, and anything
// may follow. A leading blank, lowercase, nine letters, a mixed letter, an unknown letter or an
// empty line gives -1, while a match gives the type's index in block_counts order.
TEST(NumorBlocks, OpeningLinesAndNearMisses) {
    struct Case {
        const char* line;
        int type;
    };
    const Case cases[] = {
        {"FFFFFFFFFF", 3},         {"FFFFFFFFFF followed by text", 3}, {"VVVVVVVVVVVVVVVVVVVV", 6},
        {" FFFFFFFFFF", -1},       {"ffffffffff", -1},                  {"FFFFFFFFF", -1},
        {"FFFFFFFFFI", -1},        {"XXXXXXXXXX", -1},                  {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(opening_type(NumorLine(c.line).view()), c.type) << c.line;
}

TEST(NumorBlocks, BackToBackBlocksOfOneTypeAndTheLastBlockOfTheText) {
    NumorFile f;
    f.line("IIIIIIIIII").line("IIIIIIIIII").line("IIIIIIIIII").line("tail").line(" IIIIIIIIII");
    locate(f);
    EXPECT_EQ(block_counts[4], 3);
    EXPECT_EQ(block_span(BlockType::I, 0).first, 0);
    EXPECT_EQ(block_span(BlockType::I, 0).last, 0);
    EXPECT_EQ(block_span(BlockType::I, 1).first, 1);
    EXPECT_EQ(block_span(BlockType::I, 1).last, 1);
    EXPECT_EQ(block_span(BlockType::I, 2).first, 2);
    EXPECT_EQ(block_span(BlockType::I, 2).last, 4);  // runs to the end of the text
}

// Without any opening line every count stays 0, block_positions is never allocated and every span
// is absent.
TEST(NumorBlocks, TextWithoutOpeningLines) {
    NumorFile f;
    f.line("just").line("text");
    locate(f);
    EXPECT_EQ(block_counts, (std::array<std::int32_t, 7>{}));
    EXPECT_FALSE(block_positions.allocated());
    EXPECT_FALSE(block_span(BlockType::R, 0).present());
}

// F, I and J blocks with full and partly blank last lines, and with value
// lines missing at the end of the block.
TEST(NumorBlocks, ValueBlocksFillInOrderAndTheLastLineGivesTheLeftOver) {
    std::vector<float> reals(12);
    std::vector<std::int32_t> ints(23);
    for (std::size_t i = 0; i < reals.size(); ++i) reals[i] = 0.5f + static_cast<float>(i);
    for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<std::int32_t>(i) * 100 - 7;

    {  // 12 reals on three lines: 5, 5 and 2
        NumorFile f;
        f.f_block(reals, {"a text line"});
        const auto lines = locate(f);
        const BlockSpan s = block_span(BlockType::F, 0);
        read_f_block(lines, s.first, s.last);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_EQ(block_nreals, 12);
        EXPECT_EQ(block_reals, reals);
        ASSERT_EQ(block_nlines, 1);
        EXPECT_EQ(block_lines[0], "a text line");
    }
    {  // only two value lines: 5 values, then the last line's 2, the rest 0
        NumorFile f;
        // This writes 10 of 12 announced reals on two lines and cuts the second line to 32
        // characters. Only reals 0 to 6 arrive, the missing third line leaves positions 7 to 11 at
        // 0, and the block is reported cut short.
        f.f_block(std::span<const float>(reals).first(10), {}, 12);
        auto raw = f.raw_lines();
        NumorFile cut;
        for (std::size_t i = 0; i + 1 < raw.size(); ++i) cut.line(raw[i]);
        cut.line(raw.back().substr(0, 32));
        const auto lines = locate(cut);
        read_f_block(lines, 0, static_cast<std::int32_t>(lines.size()) - 1);
        EXPECT_EQ(error_state.message, kImpossible);
        EXPECT_TRUE(error_state.flag);
        std::vector<float> expect(12, 0.0f);
        for (int i = 0; i < 7; ++i) expect[static_cast<std::size_t>(i)] = reals[static_cast<std::size_t>(i)];
        EXPECT_EQ(block_reals, expect);
    }
    {  // 23 integers: I lines of 10 (10, 10, 3), J lines of 8 (8, 8, 7)
        NumorFile f;
        f.i_block(ints).j_block(ints);
        const auto lines = locate(f);
        EXPECT_EQ(lines[4].trimmed().size(), 24u);  // the I block's last line holds 3 fields
        BlockSpan s = block_span(BlockType::I, 0);
        read_i_block(lines, s.first, s.last);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_EQ(block_ints, ints);
        s = block_span(BlockType::J, 0);
        read_j_block(lines, s.first, s.last);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_EQ(block_nints, 23);
        EXPECT_EQ(block_ints, ints);
    }
    {  // a block with no value lines at all: announced values all 0, reported
        NumorFile f;
        // Four values are announced but the J opening line follows at once, so there is no value
        // line to read.
        f.i_block(std::span<const std::int32_t>(), {}, 4).line("JJJJJJJJJJ");
        const auto lines = locate(f);
        const BlockSpan s = block_span(BlockType::I, 0);
        read_i_block(lines, s.first, s.last);
        EXPECT_EQ(error_state.message, kImpossible);
        EXPECT_EQ(block_ints, (std::vector<std::int32_t>{0, 0, 0, 0}));
        EXPECT_EQ(block_nints, 4);
    }
}

// The three stale reals are expected to be cleared even though the block announces none; the text
// lines are still read.
TEST(NumorBlocks, NoValuesKeepsTextLinesAndLeavesTheBufferEmpty) {
    NumorFile f;
    f.f_block(std::span<const float>(), {"one", "two"});
    const auto lines = locate(f);
    block_reals.assign(3, 1.0f);
    read_f_block(lines, 0, static_cast<std::int32_t>(lines.size()) - 1);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(block_nreals, 0);
    EXPECT_TRUE(block_reals.empty());
    ASSERT_EQ(block_nlines, 2);
    EXPECT_EQ(block_lines[1], "two");
}

// The character count comes from the counts line. A full 80-character line is read whole and
// replaces the old text.
TEST(NumorBlocks, ABlockCharacterText) {
    const std::string line80 = "TK3 " + std::string(70, 'h') + "abcdef";
    {
        NumorFile f;
        f.a_block(line80, {"a text line"});
        const auto lines = locate(f);
        std::int32_t nchars = -1;
        FText<80> text("old");
        read_a_block(lines, 0, static_cast<std::int32_t>(lines.size()) - 1, nchars, text);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_EQ(nchars, 80);
        EXPECT_EQ(text.view(), line80);
        EXPECT_EQ(block_lines.at(0), "a text line");
    }
    {  // c = 0: blank text
        NumorFile f;
        f.a_block("");
        const auto lines = locate(f);
        std::int32_t nchars = -1;
        FText<80> text("old");
        // With a count of 0, nchars is 0 and the text is blanked although a line is passed.
        read_a_block(lines, 0, 1, nchars, text);
        EXPECT_EQ(nchars, 0);
        EXPECT_TRUE(text.blank());
    }
}

// 100 characters take two character lines (80 + 20). In the large buffer each line is padded to 80
// and ends with a newline.
TEST(NumorBlocks, ABlockJoinsSeveralCharacterLines) {
    NumorFile f;
    f.a_block("first", {}, 100).line("second").line("AAAAAAAAAA");
    const auto lines = locate(f);
    std::int32_t nchars = 0;
    FText<1024> text;
    read_a_block(lines, 0, block_span(BlockType::A, 0).last, nchars, text);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(nchars, 100);
    const std::string expect = "first" + std::string(75, ' ') + "\n" + "second" + std::string(74, ' ') + "\n";
    EXPECT_EQ(text.trimmed(), expect);

    FText<8> short_text;  // cut to the length of the text
    read_a_block(lines, 0, block_span(BlockType::A, 0).last, nchars, short_text);
    EXPECT_EQ(short_text.view(), "firstsec");  // each line appended after the trimmed text
}

TEST(NumorBlocks, ABlockShortOfCharacterLines) {
    NumorFile f;
    // 200 characters need three lines of 80 (80, 80, 40). The one line present is kept and the
    // shortfall is reported.
    f.a_block("only one", {}, 200);  // three character lines announced, one present
    const auto lines = locate(f);
    std::int32_t nchars = 0;
    FText<1024> text;
    read_a_block(lines, 0, 2, nchars, text);
    EXPECT_EQ(error_state.message, kImpossible);
    EXPECT_EQ(text.trimmed(), "only one" + std::string(72, ' ') + "\n");
}

// The R counts line gives the numor and a third value; the S counts line gives five values. Both
// blocks' text lines follow their counts line.
TEST(NumorBlocks, RAndSBlocks) {
    NumorFile f;
    f.r_block(54321, 7, {"r text"}).s_block({1, 2, 3, 4, 6}, {"s one", "s two"});
    const auto lines = locate(f);
    std::int32_t numor = 0, third = 0;
    BlockSpan s = block_span(BlockType::R, 0);
    read_r_block(lines, s.first, s.last, numor, third);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(numor, 54321);
    EXPECT_EQ(third, 7);
    EXPECT_EQ(block_lines.at(0), "r text");

    std::int32_t v[5] = {-1, -1, -1, -1, -1};
    s = block_span(BlockType::S, 0);
    read_s_block(lines, s.first, s.last, v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ((std::vector<std::int32_t>(v, v + 5)), (std::vector<std::int32_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(block_nlines, 2);
    EXPECT_EQ(block_lines.at(1), "s two");
}

// block_lines is sized to the announced 3. Because the third entry stays blank, the reader stops
// at the block's last line.
TEST(NumorBlocks, RBlockAnnouncingMoreTextLinesThanItHas) {
    NumorFile f;
    f.r_block(12, 0, {"one", "two"}, 3).a_block("next");
    const auto lines = locate(f);
    std::int32_t numor = 0, third = 0;
    const BlockSpan s = block_span(BlockType::R, 0);
    read_r_block(lines, s.first, s.last, numor, third);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.message, "  Impossible to read a line for this block!");
    EXPECT_EQ(numor, 12);
    ASSERT_EQ(block_nlines, 3);
    ASSERT_EQ(block_lines.size(), 3u);
    EXPECT_EQ(block_lines[0], "one");
    EXPECT_EQ(block_lines[1], "two");
    EXPECT_TRUE(block_lines[2].blank());  // the next block's opening line was not read
}

// A V block holds only text lines after its opening line. An empty V block leaves block_lines
// empty with a count of 0.
TEST(NumorBlocks, VBlocks) {
    NumorFile f;
    f.v_block({"one", "two"}).v_block();
    const auto lines = locate(f);
    BlockSpan s = block_span(BlockType::V, 0);
    read_v_block(lines, s.first, s.last);
    EXPECT_EQ(error_state.code, 0);
    ASSERT_EQ(block_nlines, 2);
    EXPECT_EQ(block_lines[1], "two");
    s = block_span(BlockType::V, 1);
    read_v_block(lines, s.first, s.last);
    EXPECT_EQ(block_nlines, 0);
    EXPECT_TRUE(block_lines.empty());
}

// Calls that cannot be served read nothing outside the text and leave every
// buffer empty.
TEST(NumorBlocks, BadBlocksReadNothing) {
    NumorFile f;
    f.f_block({1.0f, 2.0f}, {"t"});
    const auto lines = locate(f);
    // The F block's lines are 0 opening, 1 counts, 2 text "t" and 3 values.
    const auto n = static_cast<std::int32_t>(lines.size());
    struct Case {
        std::int32_t first, last;
        char reader;
        const char* message;
    };
    // Bad-block cases come from a wrong type, an absent occurrence, a start past the text or a
    // start off an opening line. Cut-short cases come from a last line ending before the counts,
    // text or value line, while a last line past the text is harmless when the block is whole.
    const Case cases[] = {
        {0, n - 1, 'I', " A bad Block I-Type has been found"},  // wrong type
        {-1, -1, 'F', " A bad Block F-Type has been found"},    // absent occurrence
        {n, n + 3, 'F', " A bad Block F-Type has been found"},  // past the text
        {1, n - 1, 'F', " A bad Block F-Type has been found"},  // not an opening line
        {0, 0, 'F', kImpossible},                                // counts line after last
        {0, 1, 'F', kImpossible},                                // text line after last
        {0, 2, 'F', kImpossible},                                // value line after last
        {0, n + 5, 'F', nullptr},                                // last past the text: harmless
    };
    for (const auto& c : cases) {
        // Each case starts with stale buffers so that clearing can be seen.
        block_reals.assign(2, 9.0f);
        block_ints.assign(2, 9);
        block_lines.assign(2, NumorLine("stale"));
        if (c.reader == 'I') read_i_block(lines, c.first, c.last);
        else read_f_block(lines, c.first, c.last);
        if (c.message) {
            EXPECT_TRUE(error_state.flag) << c.first << ' ' << c.last;
            EXPECT_EQ(error_state.message, c.message) << c.first << ' ' << c.last;
        } else {
            EXPECT_EQ(error_state.code, 0);
        }
        // Index 1 is 'A' in the bad-block message and 'I' in kImpossible, so only bad blocks must
        // leave every buffer empty.
        if (c.message && c.message[1] == 'A') {
            EXPECT_TRUE(block_lines.empty());
            EXPECT_EQ(block_nlines, 0);
            EXPECT_TRUE(c.reader == 'I' ? block_ints.empty() : block_reals.empty());
        }
    }
    // A value line after last leaves the values 0.
    read_f_block(lines, 0, 2);
    EXPECT_EQ(block_reals, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(block_lines.at(0), "t");

    std::int32_t numor = 5, third = 5;
    // A bad R block also resets the numor from 5 to 0, and a bad A block blanks the text.
    read_r_block(lines, -1, 3, numor, third);
    EXPECT_EQ(error_state.message, " A bad Block R-Type has been found");
    EXPECT_EQ(numor, 0);
    std::int32_t nchars = 5;
    FText<80> text("old");
    read_a_block(lines, 0, n - 1, nchars, text);
    EXPECT_EQ(error_state.message, " A bad Block A-Type has been found");
    EXPECT_TRUE(text.blank());
    read_v_block(lines, 0, n - 1);
    EXPECT_EQ(error_state.message, " A bad Block V-Type has been found");
}

TEST(NumorBlocks, ImpossibleCountsAreBadBlocksAndAllocateNothing) {
    // Counts field 0 is the number of values and field 1 the number of text lines. 2000000000 in
    // either field is refused as a bad block before anything is allocated.
    const std::array<std::int32_t, 10> huge_values{2000000000, 0};
    const std::array<std::int32_t, 10> huge_text{1, 2000000000};
    for (const auto& counts : {huge_values, huge_text}) {
        NumorFile f;
        f.line("IIIIIIIIII").line(test::numor_counts_line(counts)).line(test::numor_i8(5));
        const auto lines = locate(f);
        read_i_block(lines, 0, 2);
        EXPECT_EQ(error_state.message, " A bad Block I-Type has been found");
        EXPECT_TRUE(block_ints.empty());
        EXPECT_EQ(block_nints, 0);
        EXPECT_TRUE(block_lines.empty());
    }
    NumorFile r;
    // The same holds for an R block announcing 2000000000 text lines.
    r.r_block(1, 0, {}, 2000000000);
    const auto lines = locate(r);
    std::int32_t numor = 0, third = 0;
    read_r_block(lines, 0, 1, numor, third);
    EXPECT_EQ(error_state.message, " A bad Block R-Type has been found");
    EXPECT_EQ(block_nlines, 0);
}

// A block is sized from the lines it holds after its counts line: it may
// announce (text lines, and the value lines its values take) up to 64 lines
// more than that, as a block cut short (they read as blank or 0, reported);
// one line more is a bad block, nothing allocated, whatever the rest of the
// text holds (here 200 lines of another block after it).
TEST(NumorBlocks, AnnouncedLinesBeyondTheBlockAreBadBlocks) {
    const std::vector<std::int32_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const struct {
        const char* what;
        char type;
        std::int32_t values, text;  // announced; the block holds one value line (R: one text line)
        bool bad;
    } cases[] = {
        {"text lines, 64 lacking", 'I', 10, 64, false},
        {"text lines, 65 lacking", 'I', 10, 65, true},
        {"values, 64 lines lacking", 'I', 650, 0, false},
        {"values, 65 lines lacking", 'I', 651, 0, true},
        {"text and values together", 'I', 330, 33, true},
        {"F values", 'F', 326, 0, true},
        {"R text lines", 'R', 0, 66, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NumorFile f;
        if (c.type == 'R') f.r_block(1, 0, {"held"}, c.text);
        else if (c.type == 'F') f.f_block(std::vector<float>(5, 1.5f), {}, c.values, c.text);
        else f.i_block(ten, {}, c.values, c.text);
        // The 200 following lines show that the limit is measured against the block, not the rest
        // of the text.
        f.v_block(NumorFile::Lines(200, "x"));
        const auto lines = locate(f);
        const BlockType type = c.type == 'R' ? BlockType::R : c.type == 'F' ? BlockType::F : BlockType::I;
        const BlockSpan s = block_span(type, 0);
        // Every block here spans its opening line, its counts line and one held line.
        ASSERT_EQ(s.last, 2);
        std::int32_t numor = 0, third = 0;
        if (c.type == 'R') read_r_block(lines, s.first, s.last, numor, third);
        else if (c.type == 'F') read_f_block(lines, s.first, s.last);
        else read_i_block(lines, s.first, s.last);
        const std::string bad = std::string(" A bad Block ") + c.type + "-Type has been found";
        EXPECT_EQ(error_state.message.str(), c.bad ? bad : kImpossible);
        const std::size_t nvalues = c.type == 'F' ? block_reals.size() : block_ints.size();
        if (c.bad) {
            EXPECT_EQ(block_nlines, 0);
            EXPECT_TRUE(block_lines.empty());
            EXPECT_EQ(nvalues, 0u);
        } else {
            EXPECT_EQ(block_nlines, c.text);
            EXPECT_EQ(block_lines.size(), static_cast<std::size_t>(c.text));
            EXPECT_EQ(nvalues, static_cast<std::size_t>(c.values));
        }
    }
    // A V block: every line up to last, of which 64 may be past the text.
    NumorFile v;
    v.v_block({"one", "two"});
    const auto lines = locate(v);
    for (const std::int32_t past : {64, 65}) {
        read_v_block(lines, 0, 2 + past);
        EXPECT_EQ(error_state.message.str(), past == 64 ? kImpossible : " A bad Block V-Type has been found");
        EXPECT_EQ(block_lines.size(), past == 64 ? 66u : 0u);
    }
}

// A field that is not a number reads 0, the fields around it are still read, and the block is
// marked bad.
TEST(NumorBlocks, FieldsThatAreNotNumbersReadZeroAndMarkTheBlockBad) {
    NumorFile f;
    f.line("IIIIIIIIII")
        .line(test::numor_counts_line({3, 0}))
        .line(test::numor_i8(1) + "   oops!" + test::numor_i8(3));
    const auto lines = locate(f);
    read_i_block(lines, 0, 2);
    EXPECT_EQ(error_state.message, " A bad Block I-Type has been found");
    EXPECT_EQ(block_ints, (std::vector<std::int32_t>{1, 0, 3}));

    NumorFile g;  // a counts field the block does not use is not read
    g.line("RRRRRRRRRR").line(test::numor_counts_line({42, 0, 1}) .substr(0, 24) + "garbage!");
    const auto rl = locate(g);
    std::int32_t numor = 0, third = 0;
    read_r_block(rl, 0, 1, numor, third);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(numor, 42);
    EXPECT_EQ(third, 1);
}

// report_flag_error sets the flag, and a successful read is expected to clear it.
TEST(NumorBlocks, ReaderClearsAnEarlierError) {
    NumorFile f;
    f.i_block({4, 5});
    const auto lines = locate(f);
    report_flag_error("earlier");
    read_i_block(lines, 0, 2);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_FALSE(error_state.flag);
}

// The same file with LF and CR LF line ends, read through the text-file
// reader as the instrument readers do.
TEST(NumorBlocks, FilesWithEitherLineEndReadAlike) {
    test::TempDir dir;
    NumorFile f;
    f.r_block(98765, 0, {"user  date"}).a_block("TK5 text").f_block({1.25f, -3.5e-4f, 1.0e6f}).i_block({1, -2, 3});
    for (bool crlf : {false, true}) {
        const std::string path = f.write(dir, crlf ? "crlf" : "lf", crlf);
        const std::int32_t n = number_lines(path);
        ASSERT_EQ(n, static_cast<std::int32_t>(f.raw_lines().size()));
        std::vector<NumorLine> lines(static_cast<std::size_t>(n));
        read_file_lines<80>(path, n, lines);
        count_numor_blocks(lines);
        locate_numor_blocks(lines);
        std::int32_t numor = 0, third = 0;
        BlockSpan s = block_span(BlockType::R, 0);
        read_r_block(lines, s.first, s.last, numor, third);
        EXPECT_EQ(numor, 98765);
        // The text line comes back padded to 80 with blanks, with no CR left in it.
        EXPECT_EQ(block_lines.at(0).view(), "user  date" + std::string(70, ' '));
        std::int32_t nchars = 0;
        FText<80> text;
        s = block_span(BlockType::A, 0);
        read_a_block(lines, s.first, s.last, nchars, text);
        EXPECT_EQ(text, "TK5 text");
        s = block_span(BlockType::F, 0);
        read_f_block(lines, s.first, s.last);
        // The values match for both line ends, so a trailing CR does not reach the parsed fields.
        EXPECT_EQ(error_state.code, 0) << crlf;
        EXPECT_EQ(block_reals, (std::vector<float>{1.25f, -3.5e-4f, 1.0e6f}));
        s = block_span(BlockType::I, 0);
        read_i_block(lines, s.first, s.last);
        EXPECT_EQ(error_state.code, 0) << crlf;
        EXPECT_EQ(block_ints, (std::vector<std::int32_t>{1, -2, 3}));
    }
}

}  // namespace
}  // namespace kolt
