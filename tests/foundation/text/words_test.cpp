/*
 * Tests the word utilities: separator positions outside double quotes, cutting the first
 * blank-delimited word off a line, splitting a line into fixed-length words, and sorting and
 * partitioning string arrays. split_words reports unbalanced quotes and overflow through the
 * shared error_state, so each of its cases clears it first and checks code, flag and message
 * afterwards. Words stored in FText<8> elements are compared against blank-padded text of length
 * 8.
 */
#include <kolt/foundation/text/words.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {
namespace {

// Positions are 1-based: in "a,\"b,c\",d" the commas at 2 and 8 count, the one at 5 sits inside
// quotes, and pos[2] comes out 0. n starts at -1, so a count left unwritten would show.
TEST(Words, SeparatorPositionsSkipQuotedSections) {
    std::array<std::int32_t, 9> pos{};
    std::int32_t n = -1;
    separator_positions("a,\"b,c\",d", ',', pos, n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(pos[0], 2);
    EXPECT_EQ(pos[1], 8);
    EXPECT_EQ(pos[2], 0);

    separator_positions("\"a,b,c", ',', pos, n);  // unclosed quote: the rest is quoted
    EXPECT_EQ(n, 0);
    separator_positions("1-a+b-c", '-', pos, n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(pos[1], 6);

    // The string holds two commas, but only one slot is given, so n counts only the stored
    // position.
    std::array<std::int32_t, 1> one{};
    separator_positions("a,b,c", ',', one, n);  // never written past the caller's array
    EXPECT_EQ(n, 1);
    EXPECT_EQ(one[0], 2);
}

// The rest of the line is moved to the first column and blank-padded to the old length.
// word_length and rest_length are trimmed lengths: "beta gamma" gives 10.
TEST(Words, CutFirstWord) {
    std::string line = "   alpha  beta gamma";
    FirstWord w = cut_first_word(line);
    EXPECT_EQ(line, "beta gamma          ");
    EXPECT_EQ(w.word, "alpha");
    EXPECT_EQ(w.word_length, 5);
    EXPECT_EQ(w.rest_length, 10);

    line = "x";
    w = cut_first_word(line);
    EXPECT_EQ(line, " ");
    EXPECT_EQ(w.word, "x");
    EXPECT_EQ(w.word_length, 1);
    EXPECT_EQ(w.rest_length, 0);

    line = "  last  ";
    w = cut_first_word(line);
    EXPECT_EQ(w.word, "last");
    EXPECT_EQ(line, "        ");

    line = "a\tb c";  // a tab is part of a word here
    EXPECT_EQ(cut_first_word(line).word, "a\tb");

    // An all-blank line is left as it is and gives an empty word with both lengths 0.
    line = "    ";
    w = cut_first_word(line);
    EXPECT_EQ(line, "    ");
    EXPECT_EQ(w.word, "");
    EXPECT_EQ(w.word_length, 0);
    EXPECT_EQ(w.rest_length, 0);
}

// count may exceed the array size: four words into three slots give count 4, three stored words
// and a report. error nullptr means code 0 is expected.
struct SplitCase {
    const char* line;
    char sep;
    std::size_t size;
    std::vector<std::string> words;
    std::int32_t count;
    const char* error;  // nullptr: no report
};

TEST(Words, SplitWords) {
    const SplitCase cases[] = {
        {"one \"two three\" four", '\0', 5, {"one", "two three", "four"}, 3, nullptr},
        {"a;b;c", ';', 5, {"a", "b", "c"}, 3, nullptr},
        {"a\tb", '\0', 5, {"a", "b"}, 2, nullptr},
        {"a \"\" b", '\0', 5, {"a"}, 1, nullptr},  // an empty quoted word ends the splitting
        {"a \"b c", '\0', 5, {"a"}, 1, "Non balanced quotes!"},
        {"w x y z", '\0', 3, {"w", "x", "y"}, 4, "Dimension of DIRE exceeded"},
        {"\"x\"y", '\0', 5, {"x", "y"}, 2, nullptr},  // a closing quote ends its word
        {"   ", '\0', 5, {}, 0, nullptr},
        {"abcdefghij k", '\0', 5, {"abcdefgh", "k"}, 2, nullptr},  // cut to the element length
    };
    for (const auto& c : cases) {
        clear_error();
        std::vector<FText<8>> dire(c.size, FText<8>("old"));
        std::int32_t count = -1;
        split_words<8>(c.line, dire, count, c.sep);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(count, c.count);
        for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(dire[i].view(), padded(c.words[i], 8));
        if (c.error) {
            EXPECT_EQ(error_state.code, 1);
            EXPECT_FALSE(error_state.flag);
            EXPECT_EQ(error_state.message.trimmed(), c.error);
        } else {
            EXPECT_EQ(error_state.code, 0);
        }
    }
}

// Ordering is by character code, so capitals come before lower case; duplicates are kept.
TEST(Words, SortStrings) {
    std::vector<FText<5>> a{FText<5>("pear"), FText<5>("apple"), FText<5>("fig"), FText<5>("apple")};
    sort_strings<FText<5>>(a);
    EXPECT_EQ(a[0].trimmed(), "apple");
    EXPECT_EQ(a[1].trimmed(), "apple");
    EXPECT_EQ(a[2].trimmed(), "fig");
    EXPECT_EQ(a[3].trimmed(), "pear");

    std::vector<std::string> caps{"b", "a", "B", "A"};
    sort_strings<std::string>(caps);
    EXPECT_EQ(caps, (std::vector<std::string>{"A", "B", "a", "b"}));

    // Sorted, reversed, constant and random arrays, large enough that a
    // recursion as deep as the array would show.
    std::mt19937 rng(7);
    // Kinds are 0 ascending, 1 descending, 2 all equal and 3 random. "%06u" zero-pads, so string
    // order is numeric order, and std::sort gives the expected result.
    for (int kind = 0; kind < 4; ++kind) {
        std::vector<std::string> v(3000);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const unsigned k = kind == 0 ? i : kind == 1 ? 3000 - i : kind == 2 ? 5 : rng() % 1000;
            char buf[8];
            std::snprintf(buf, sizeof buf, "%06u", k);
            v[i] = buf;
        }
        std::vector<std::string> expected = v;
        std::sort(expected.begin(), expected.end());
        sort_strings<std::string>(v);
        EXPECT_EQ(v, expected) << "kind " << kind;
    }
    // An empty array must return without touching anything.
    std::vector<std::string> empty;
    sort_strings<std::string>(empty);
}

// The first element "m" is the pivot. Elements before index split-1 are <= "m" and the rest are >=
// "m", so split lies between 2 and the size, 6.
TEST(Words, PartitionSplitsAroundTheFirstElement) {
    std::vector<std::string> v{"m", "z", "a", "m", "b", "y"};
    const std::int32_t split = partition_strings<std::string>(v);
    ASSERT_GE(split, 2);
    ASSERT_LE(split, 6);
    for (std::int32_t i = 0; i < split - 1; ++i) EXPECT_LE(v[i], "m");
    for (std::int32_t i = split - 1; i < 6; ++i) EXPECT_GE(v[i], "m");
}

}  // namespace
}  // namespace kolt
