/*
 * Checks the writers that turn floats into short text. Values near a fraction whose denominator
 * has one or two digits are written as that fraction, within the shared maths tolerance. Other
 * outputs are vectors of such fractions, a real squeezed into a given width and a value with its
 * uncertainty in parentheses. format_total_width sums a format string's field widths.
 */
#include <kolt/foundation/text/numbers_to_text.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <kolt/foundation/maths/tolerance.hpp>

namespace kolt {
namespace {

// "one" uses denominators up to 9 and "two" up to 99, so 5/24 appears only in the two-digit form.
// Fields that are too narrow are filled with asterisks: 100 gives "+**" in the one-digit form but
// "+100" in the two-digit form.
TEST(NumbersToText, Fractions) {
    struct Case {
        float x;
        const char* one;
        const char* two;
    } cases[] = {
        {0.5f, "+1/2", "+1/2"},
        {-0.6666667f, "-2/3", "-2/3"},
        {0.25f, "+1/4", "+1/4"},
        {1.5f, "+3/2", "+3/2"},  // improper fractions count
        {2.0f, "+2", "+2"},
        {-3.0f, "-3", "-3"},
        {0.0f, "0", "0"},
        {0.1234f, "+0.123", "+0.1234"},
        {-0.1234f, "-0.1234", "-0.1234"},
        {5.0f / 24.0f, "+0.208", "+5/24"},
        {100.0f, "+**", "+100"},
        {-100.0f, "***", "-100"},
        {1000.0f, "+**", "+***"},
        {0.000004f, "+0", "+0"},  // an integer within the tolerance, and above 0
        {-0.000004f, "0", "0"},
        {1.0e20f, "+**", "+***"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fraction_text_1digit(c.x), c.one) << c.x;
        EXPECT_EQ(fraction_text_2digit(c.x), c.two) << c.x;
    }
}

TEST(NumbersToText, FractionsFollowTheMathsTolerance) {
    // The tolerance is shared state. Widening it to 0.01 lets 0.334 match 1/3, and the call
    // without an argument restores the default so later tests are unaffected.
    set_maths_tolerance(0.01f);
    EXPECT_EQ(fraction_text_2digit(0.334f), "+1/3");
    EXPECT_EQ(fraction_text_2digit(2.004f), "+2");
    set_maths_tolerance();
    EXPECT_EQ(fraction_text_2digit(0.334f), "+0.3340");
}

TEST(NumbersToText, Vectors) {
    // The one-digit vector form is blank-padded to 28 characters, while the two-digit form is not
    // padded.
    EXPECT_EQ(vector_fraction_text_1digit({1.0f, 0.5f, -2.0f}), "(1,1/2,-2)                  ");
    EXPECT_EQ(vector_fraction_text_1digit({1.0f, 0.5f, -2.0f}).size(), 28u);
    EXPECT_EQ(vector_fraction_text_2digit({0.5f, -1.0f / 3.0f, 0.0f}), "(1/2,-1/3,0)");
    EXPECT_EQ(vector_fraction_text_2digit({0.1234f, 5.0f / 24.0f, -0.1234f}), "(0.1234,5/24,-0.1234)");
}

// The decimals are chosen to fill the width. When the integer part leaves no room, the exponent
// form is tried, such as "0.12E+09" in 8 characters. Both infinities are written "INF" without a
// sign, and a width of 0 gives empty text.
TEST(NumbersToText, RealInAFieldOfGivenWidth) {
    struct Case {
        float x;
        int w;
        const char* text;
    } cases[] = {
        {3.14159f, 8, " 3.14159"},
        {123.456f, 8, " 123.456"},
        {-2.5f, 8, " -2.5000"},
        {123456789.0f, 8, "0.12E+09"},
        {0.5f, 5, " 0.50"},
        {-0.0005f, 6, "-0.001"},   // the 0.001 offset makes it count as positive
        {-2.0f, 3, "-2."},
        {99999.0f, 5, "*****"},    // no room for the integer part, and E5.1 does not fit either
        {std::numeric_limits<float>::infinity(), 5, "  INF"},
        {-std::numeric_limits<float>::infinity(), 5, "  INF"},
        {std::numeric_limits<float>::quiet_NaN(), 5, "  NaN"},
        {std::numeric_limits<float>::quiet_NaN(), 2, "**"},
    };
    for (const auto& c : cases) EXPECT_EQ(real_to_text(c.x, c.w), c.text) << c.x << " w=" << c.w;
    EXPECT_EQ(real_to_text(1.0f, 0), "");
}

// The uncertainty is rounded to one or two digits and the value is cut at the same decimal place.
// For example, 0.0123 becomes 13 at three decimals, giving " 12.346(13)". A zero uncertainty
// prints five decimals.
TEST(NumbersToText, ValueWithUncertainty) {
    struct Case {
        float v, esd;
        std::string text;
    } cases[] = {
        {3.14159f, 0.05f, " 3.14(5)"},
        {12.3456f, 0.0123f, " 12.346(13)"},
        {3.14159f, 0.195f, " 3.1(2)"},
        {-2.5f, 0.25f, "-2.5(3)"},
        {123.4f, 3.0f, " 123(3)"},
        {3.14159f, 25.0f, " 3(25)"},
        {5.0f, 0.0f, " 5.00000"},
        {-5.0f, 0.0f, "-5.00000"},
        {0.0f, 0.1f, " 0.00000"},
        {-2.5f, 1.0e-7f, "-2.50000" + std::string(32, ' ')},
        {1.2345f, 0.0195f, " 1.23(2)"},  // u = 20 below 1: one digit fewer
        {123.4f, 19.5f, " 123(20)"},     // but not from 1 upward
        {123.4f, -19.5f, " 123(20)"},    // a negative uncertainty counts by its magnitude
        {-2.5f, -0.25f, "-2.5(3)"},
        {2.0e6f, 0.0f, " 2000000"},
    };
    // The case -2.5 with 1e-7 shows the 40-character padding: "-2.50000" followed by 32 blanks.
    for (const auto& c : cases) EXPECT_EQ(value_esd_to_text(c.v, c.esd), c.text) << c.v << " " << c.esd;

    // Uncertainties that are tiny, infinite or NaN still give at most 40 characters.
    for (float esd : {1.0e-30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_LE(value_esd_to_text(1.0e-30f, esd).size(), 40u) << esd;
}

// Widths are summed with repeat counts: F10.4, 2I5 and 3X give 10 + 10 + 3 = 23. Formats with A or
// L, a bare X or an empty item give 0. Lower case and leading blanks are accepted.
TEST(NumbersToText, FormatTotalWidth) {
    struct Case {
        const char* fmt;
        int width;
    } cases[] = {
        {"(F10.4, 2I5, 3X)", 23}, {"(A10,F8.3)", 0}, {"(X)", 0},      {"(I3,A5)", 0},
        {"  (i3, 2e12.4)", 27},   {"(3F8.3,,I2)", 0}, {"(2F8.3)", 16}, {"(L2)", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(format_total_width(c.fmt), c.width) << c.fmt;
}

}  // namespace
}  // namespace kolt
