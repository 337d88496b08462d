/*
 * Checks list-directed reading. parse_real and parse_int accept single number tokens in decimal, D
 * or E exponent and signed forms. free_read and free_read_span fill values from one line separated
 * by blanks, commas or tabs. LineCursor::read_values keeps reading across following lines. Quoted
 * text reads as one string value, and tokens left over once every target is filled are ignored.
 */
#include <kolt/foundation/text/free_read.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kolt {
namespace {

// Tokens with a leading or trailing point and a D or d exponent are accepted. inf, nan, comma
// decimals, a bare exponent and trailing junk are rejected.
TEST(FreeRead, NumberTokens) {
    struct Case {
        const char* tok;
        bool ok;
        double v;
    } reals[] = {
        {"1", true, 1},        {"+1", true, 1},      {"-2.5", true, -2.5}, {"1.", true, 1},
        {".5", true, 0.5},     {"-.5", true, -0.5},  {"1e3", true, 1000},  {"1.5D0", true, 1.5},
        {"2d-1", true, 0.2},   {"1E+2", true, 100},  {"", false, 0},       {"+", false, 0},
        {".", false, 0},       {"abc", false, 0},    {"1.0x", false, 0},   {"+-1", false, 0},
        {"1,0", false, 0},     {"inf", false, 0},    {"nan", false, 0},    {"1e", false, 0},
    };
    for (const auto& c : reals) {
        // The value is compared only for accepted tokens.
        double d = -99;
        EXPECT_EQ(parse_real(c.tok, d), c.ok) << "'" << c.tok << "'";
        if (c.ok) {
            EXPECT_DOUBLE_EQ(d, c.v) << c.tok;
        }
    }

    // The float overload is tested apart from the double tables because its result must be exactly
    // 0.1f and 0.0f.
    float f = 0;
    ASSERT_TRUE(parse_real("0.1", f));
    EXPECT_EQ(f, 0.1f);  // nearest float, not the double rounded twice
    ASSERT_TRUE(parse_real("1e-50", f));
    EXPECT_EQ(f, 0.0f);  // underflow reads as zero
    // 1e39 is above the largest float and is rejected, unlike the underflowing 1e-50.
    EXPECT_FALSE(parse_real("1e39", f));

    // Integer tokens with a point, an exponent or a value beyond int32 are rejected.
    struct ICase {
        const char* tok;
        bool ok;
        int v;
    } ints[] = {{"42", true, 42},   {"+7", true, 7},   {"-3", true, -3},     {"1.0", false, 0},
                {"+-1", false, 0},  {"", false, 0},    {"2147483648", false, 0}, {"1e2", false, 0}};
    for (const auto& c : ints) {
        std::int32_t i = -99;
        EXPECT_EQ(parse_int(c.tok, i), c.ok) << "'" << c.tok << "'";
        if (c.ok) {
            EXPECT_EQ(i, c.v);
        }
    }
}

TEST(FreeRead, ValuesFromText) {
    std::int32_t n = 0;
    float a = 0, b = 0;
    std::string w;
    // Commas and blanks both separate values, and the words after the third value are ignored.
    EXPECT_TRUE(free_read("  3 , 1.5,2e1  extra words", n, a, b));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(b, 20.0f);
    EXPECT_TRUE(free_read("\t'two words' 5", w, n));  // a tab separates too
    EXPECT_EQ(w, "two words");
    EXPECT_EQ(n, 5);

    // Each failure case has too few tokens, a token of the wrong kind or no token at all.
    EXPECT_FALSE(free_read("1 2", n, a, b));    // fewer values than asked for
    EXPECT_FALSE(free_read("1 x 3", n, a, b));  // a value of the wrong kind
    EXPECT_FALSE(free_read("1.5", n));          // a real is not an integer
    EXPECT_FALSE(free_read("", n));

    // The span form must fill all three entries. "1 2" is too short, while the fourth number of "1
    // 2 3 4" is ignored.
    std::array<double, 3> v{};
    EXPECT_TRUE(free_read_span<double>("1 2 3 4", v));
    EXPECT_EQ(v, (std::array<double, 3>{1, 2, 3}));
    EXPECT_FALSE(free_read_span<double>("1 2", v));
}

TEST(FreeRead, ValuesFromFollowingLines) {
    // The blank second line supplies no values but still counts toward line_number.
    LineCursor c({"1 2", "", "3 4 5 rest is ignored", "6", "x"});
    std::array<float, 4> v{};
    ASSERT_TRUE(c.read_values<float>(v));
    EXPECT_EQ(v, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(c.line_number(), 3u);  // took lines 1 to 3 (the blank one included)

    std::array<std::int32_t, 1> one{};
    ASSERT_TRUE(c.read_values<std::int32_t>(one));  // "5" on line 3 is not reused
    EXPECT_EQ(one[0], 6);
    // The failed read of "x" still consumes that line, which leaves the cursor at its end.
    EXPECT_FALSE(c.read_values<std::int32_t>(one));  // "x" is no integer
    EXPECT_TRUE(c.at_end());
    EXPECT_FALSE(c.read_values<std::int32_t>(one));  // nothing left

    LineCursor s({"'a b' c"});
    std::array<std::string, 2> t{};
    ASSERT_TRUE(s.read_values<std::string>(t));
    EXPECT_EQ(t[0], "a b");
    EXPECT_EQ(t[1], "c");
}

}  // namespace
}  // namespace kolt
