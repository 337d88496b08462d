/*
 * Checks helpers for blank-padded text. Many of them keep the input's length by padding their
 * result with trailing blanks. Others drop trailing blanks from a pattern before using it. Covered
 * are case conversion, blank stripping, substring counting, finding and replacing, path splitting,
 * a date-time stamp and comparison of FText lists.
 */
#include <kolt/foundation/text/strings.hpp>

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

namespace kolt {
namespace {

// Only A–Z and a–z change. The neighbouring ASCII characters @ [ ` { are kept, so the conversion
// is not a plain offset over a range.
TEST(Strings, CaseConversionKeepsLengthAndTouchesOnlyLetters) {
    EXPECT_EQ(lower_case("ABC xyz 123"), "abc xyz 123");
    EXPECT_EQ(lower_case("Omega     "), "omega     ");
    EXPECT_EQ(upper_case("tk7"), "TK7");
    EXPECT_EQ(lower_case("AZ@[`{"), "az@[`{");
    EXPECT_EQ(upper_case("az@[`{"), "AZ@[`{");
    EXPECT_EQ(upper_case("\tx\xe9y"), "\tX\xe9Y");  // tabs and 8-bit characters copied
}

TEST(Strings, StripBlanks) {
    // Spaces are removed and the length is restored with trailing blanks, except that an all-blank
    // input gives empty text. Tabs are kept.
    EXPECT_EQ(strip_blanks(" 1 / 2 "), "1/2   ");
    EXPECT_EQ(strip_blanks("   "), "");
    EXPECT_EQ(strip_blanks("a\tb c"), "a\tbc ");
}

TEST(Strings, CountSubstring) {
    // Matches do not overlap: "aba" is found at 0 and 4 in "abababa". Trailing blanks of the
    // pattern are dropped, so "a  " counts the single a.
    EXPECT_EQ(count_substring("abababa", "aba"), 2);
    EXPECT_EQ(count_substring("x = a + b  ", "a  "), 1);
    EXPECT_EQ(count_substring("abc", "z"), 0);
    // A blank or empty pattern gives 0 instead of searching for ever.
    EXPECT_EQ(count_substring("a b c", " "), 0);
    EXPECT_EQ(count_substring("a b c", ""), 0);
}

// A blank separator merges runs of blanks. "a,,b" counts 2, while "1,2,3," counts 4.
TEST(Strings, CountItems) {
    struct Case {
        const char* str;
        char sep;
        int n;
    } cases[] = {
        {"  one two   three  ", ' ', 3}, {"x", ' ', 1}, {"   ", ' ', 0}, {"", ' ', 0},
        {"a,,b", ',', 2},              {"1,2,3,", ',', 4}, {"1,2,3", ',', 3}, {"  a,b", ',', 2},
    };
    for (const auto& c : cases) EXPECT_EQ(count_items(c.str, c.sep), c.n) << "'" << c.str << "'";
}

TEST(Strings, CutAtLast) {
    // The text is cut at the last occurrence and padded back to the input length. When nothing
    // matches, the input comes back without its trailing blanks.
    EXPECT_EQ(cut_at_last("a.b.c", "."), "a.b  ");
    EXPECT_EQ(cut_at_last("a.b.c   ", "x"), "a.b.c");
    EXPECT_EQ(cut_at_last("a.b.c", "  "), "a.b.c");
    // "/to " loses its blank, and the cut at "/to" leaves "path" plus eight blanks, twelve
    // characters in all.
    EXPECT_EQ(cut_at_last("path/to/file", "/to "), "path        ");
}

TEST(Strings, SubstringPositions) {
    std::array<std::int32_t, 5> pos{9, 9, 9, 9, 9};
    std::int32_t n = -1;
    // Positions are zero-based and may overlap. Entries not used are set to -1.
    substring_positions("aaa", "aa", pos, n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(pos, (std::array<std::int32_t, 5>{0, 1, -1, -1, -1}));

    substring_positions("abc", "cd", pos, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pos, (std::array<std::int32_t, 5>{-1, -1, -1, -1, -1}));

    substring_positions("ab   ", "", pos, n);  // empty pattern: every position up to the last non-blank
    EXPECT_EQ(n, 2);

    std::array<std::int32_t, 2> small{};
    substring_positions("aaaaa", "a", small, n);  // never written past the caller's array
    EXPECT_EQ(n, 2);
    EXPECT_EQ(small, (std::array<std::int32_t, 2>{0, 1}));
}

// When the new text contains the old, the replacement is piecewise and drops the blanks before
// each occurrence. Otherwise it replaces in place. The result is always cut or blank-padded to the
// line's length.
TEST(Strings, ReplaceSubstring) {
    struct Case {
        std::string line;
        const char* old_text;
        const char* new_text;
        std::string result;
    } cases[] = {
        // piecewise: the new text holds the old one; blanks before each occurrence go
        {"x = a + b           ", "a", "(a)", "x =(a) + b          "},
        {"a a a     ", "a", "aa", "aaaaaa    "},
        {"no hit    ", "a", "(a)", "no hit    "},
        // direct: blanks around each occurrence stay
        {"x = a + b           ", "a", "c", "x = c + b           "},
        {"a-b-c     ", "-", "--x", "a--xb--xc "},
        {"abcabc", "abc", "xyzxyz", "xyzxyz"},  // cut to the line's length
        {"ab  ", " ", "x", "abxx"},             // the old text is taken at its full length
        {"bba", "ba", "ab", "abb"},
        // a blank old text that the new text contains leaves the line alone
        {"a b c", " ", "( )", "a b c"},
        {"a b c", "", "x", "a b c"},
        // a replacement that recreates the occurrence stops instead of looping
        {"a b  ", " ", "", "ab   "},
        {"a  b  ", "  ", " ", "a b   "},
    };
    for (auto& c : cases) {
        // warning starts as "old" to show that replace_substring clears it on an ordinary run.
        std::string line = c.line, warning = "old";
        replace_substring(line, c.old_text, c.new_text, warning);
        EXPECT_EQ(line, c.result) << "'" << c.line << "' '" << c.old_text << "' -> '" << c.new_text << "'";
        EXPECT_EQ(line.size(), c.line.size());
        EXPECT_EQ(warning, "");
    }
}

TEST(Strings, ReplaceSubstringWarnsAboutDistantOccurrences) {
    // The two occurrences of "a" are more than 1024 characters apart, which triggers the warning.
    std::string line = "a" + std::string(1100, ' ') + "b a";
    line += "   ";
    std::string warning;
    replace_substring(line, "a", "[a]", warning);
    EXPECT_EQ(warning, " => Warning! ... string too long to be fetch into the splitted_string");
    // The piece between the two occurrences keeps its first 1024 characters only.
    EXPECT_EQ(trim(line), "[a][a]");
}

TEST(Strings, PathParts) {
    EXPECT_EQ(directory_part("C:\\data\\scan.nxs"), "C:\\data\\");
    EXPECT_EQ(directory_part("scan.nxs"), " ");
    EXPECT_EQ(directory_part("/home/u/run/scan.nxs"), "/home/u/run/");
    EXPECT_EQ(directory_part("a/b\\c"), "a/b\\");

    EXPECT_EQ(file_name_part("C:\\data\\scan.nxs"), "scan.nxs");
    EXPECT_EQ(file_name_part("scan.nxs   "), "scan.nxs");
    EXPECT_EQ(file_name_part("C:\\data\\"), "");
    EXPECT_EQ(file_name_part("C:\\data\\scan.nxs  "), "scan.nxs  ");
    EXPECT_EQ(file_name_part("./data/scan_001.nxs"), "scan_001.nxs");

    // The extension is whatever follows the last dot, even across a separator. With no dot the
    // result is a single blank. Passing true keeps the dot.
    EXPECT_EQ(file_extension("archive.tar.gz"), "gz");
    EXPECT_EQ(file_extension("archive.tar.gz", true), ".gz");
    EXPECT_EQ(file_extension("README"), " ");
    EXPECT_EQ(file_extension("name."), "");
    EXPECT_EQ(file_extension("name.", true), ".");
    EXPECT_EQ(file_extension("C:\\my.dir\\file"), "dir\\file");
    EXPECT_EQ(file_extension("a.txt  "), "txt  ");
}

TEST(Strings, DateTimeStamp) {
    const std::string s = date_time_stamp();
    // The 36 characters are "Date: " (6), the 10-character date, "  Time: " (8) and the
    // 12-character time.
    EXPECT_EQ(s.size(), 36u);
    EXPECT_TRUE(std::regex_match(s, std::regex(R"(Date: \d\d/\d\d/\d{4}  Time: \d\d:\d\d:\d\d\.\d{3})"))) << s;
}

// Builds a vector of FText<N> from C strings, one element for each string in order.
template <std::size_t N>
std::vector<FText<N>> texts(std::initializer_list<const char*> l) {
    return std::vector<FText<N>>(l.begin(), l.end());
}

TEST(Strings, EqualStringSets) {
    // The lambda builds two FText<4> lists and passes each one with its count to
    // equal_string_sets.
    auto eq = [](std::initializer_list<const char*> a, int na, std::initializer_list<const char*> b, int nb) {
        const auto va = texts<4>(a), vb = texts<4>(b);
        return equal_string_sets<4, 4>(va, na, vb, nb);
    };
    // The test is one-way: each of the first na entries of a must occur among the first nb of b,
    // and the counts must be equal.
    EXPECT_TRUE(eq({"x", "y"}, 2, {"y", "x"}, 2));
    EXPECT_TRUE(eq({"x", "x"}, 2, {"x", "y"}, 2));  // one-way test
    EXPECT_FALSE(eq({"x", "y"}, 2, {"x", "x"}, 2));
    EXPECT_FALSE(eq({"x", "y"}, 2, {"x", "y", "z"}, 3));
    EXPECT_TRUE(eq({}, 0, {}, 0));
    EXPECT_FALSE(eq({"x"}, 2, {"x"}, 2));  // counts beyond the lists

    const auto a = texts<10>({"x", "y"});
    const auto b = texts<12>({"x", "y"});
    EXPECT_FALSE((equal_string_sets<10, 12>(a, 2, b, 2)));  // element lengths differ
}

}  // namespace
}  // namespace kolt
