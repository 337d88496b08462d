/*
 * Checks the fixed-width number writers against exact expected text: fixed, exponent and general
 * real forms, integers, logicals, text and blank fields, the nint rounding and the chained Line
 * builder. Every put_* call writes from the start of a buffer and returns a pointer one past its
 * last character. Each test helper turns that span into a std::string so a test can compare the
 * whole field, blanks included. The last test compares the F10.4 and I10 fast paths with the
 * general writers and with snprintf over hand-picked, random and raw-bit inputs.
 */
#include <kolt/foundation/text/fixed_format.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace kolt::fmt {
namespace {

// Builds the string from buf up to the returned end pointer, so the comparison sees exactly what
// was written. The 512-byte buffer is large enough for the 400-wide fields tried below; E and G
// below work the same way.
std::string F(double v, int w, int d) {
    char buf[512];
    char* e = put_f(buf, v, w, d);
    return std::string(buf, e);
}
std::string E(double v, int w, int d) {
    char buf[512];
    char* e = put_e(buf, v, w, d);
    return std::string(buf, e);
}
std::string G(double v, int w, int d) {
    char buf[512];
    char* e = put_g(buf, v, w, d);
    return std::string(buf, e);
}
// A 64-byte buffer is enough for integer widths up to 20 used here.
std::string I(long long v, int w) {
    char buf[64];
    char* e = put_i(buf, v, w);
    return std::string(buf, e);
}
// The fast F10.4 path must write exactly ten characters. The EXPECT checks that the returned end
// is buf + 10 before those ten are read back.
std::string F10_4(float v) {
    char buf[16];
    EXPECT_EQ(put_f10_4(buf, v), buf + 10);
    return std::string(buf, 10);
}
// The same check as F10_4, for the fixed ten-wide integer fast path.
std::string I10(std::int32_t v) {
    char buf[16];
    EXPECT_EQ(put_i10(buf, v), buf + 10);
    return std::string(buf, 10);
}

// Shared non-finite inputs for the real-number tables below.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FixedFormat, FixedPoint) {
    struct Case {
        double v;
        int w, d;
        const char* want;
    } cases[] = {
        {1.5, 10, 4, "    1.5000"},
        {-1.5, 10, 4, "   -1.5000"},
        {0.03125, 10, 4, "    0.0312"},   // exact tie: to even
        {0.09375, 10, 4, "    0.0938"},   // exact tie: to even (upwards)
        {0.00005, 10, 4, "    0.0001"},   // binary value lies above the tie
        {-0.00004, 10, 4, "    0.0000"},  // rounds to zero: no minus sign
        {-0.0, 8, 2, "    0.00"},
        {0.0, 6, 0, "    0."},
        {2.5, 5, 0, "   2."},             // tie to even
        {3.7, 5, 0, "   4."},
        {0.5, 5, 4, ".5000"},             // leading zero dropped only to fit
        {0.5, 6, 4, "0.5000"},
        {-0.5, 6, 4, "-.5000"},
        {-0.5, 5, 4, "*****"},
        {99999.9999, 10, 4, "99999.9999"},
        {99999.99996, 10, 4, "**********"},  // rounds up to 100000.0000
        {-9999.99994, 10, 4, "-9999.9999"},
        {-9999.99996, 10, 4, "**********"},
        {1e5, 10, 4, "**********"},
        {1e300, 10, 4, "**********"},
        {123.456, 3, 4, "***"},           // decimals alone do not fit
        {12.0, 4, 1, "12.0"},
        {12.0, 3, 1, "***"},
        {kNaN, 10, 4, "       NaN"},
        {kNaN, 2, 1, "**"},
        {kInf, 10, 4, "  Infinity"},
        {-kInf, 10, 4, " -Infinity"},
        {kInf, 5, 1, "  Inf"},
        {-kInf, 4, 1, "-Inf"},
        {-kInf, 3, 1, "***"},
        {1.0, 0, 0, ""},
    };
    // The streamed value and descriptor name the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(F(c.v, c.w, c.d), c.want) << c.v << " F" << c.w << "." << c.d;
    // Very wide fields are right-aligned all the same.
    EXPECT_EQ(F(-1.5, 400, 2), std::string(395, ' ') + "-1.50");
    // Both fields total 400 characters: 395 blanks plus "-1.50", and 392 blanks plus "0.50E+00".
    EXPECT_EQ(E(0.5, 400, 2), std::string(392, ' ') + "0.50E+00");
}

// The mantissa is written as 0.ddd with d digits. A two-digit exponent takes the form E±dd. A
// three-digit exponent drops the E and uses ±ddd, as in "0.1000+101" for 1e100. Rounding can carry
// into the exponent: 9.99996 becomes 1.0000 × 10^1, written as 0.1000E+02.
TEST(FixedFormat, ExponentForm) {
    struct Case {
        double v;
        int w, d;
        const char* want;
    } cases[] = {
        {0.03125, 12, 4, "  0.3125E-01"},
        {-0.03125, 12, 4, " -0.3125E-01"},
        {-0.03125, 10, 4, "-.3125E-01"},  // optional zero dropped to fit
        {-0.03125, 9, 4, "*********"},
        {1.0, 10, 3, " 0.100E+01"},
        {123456.0, 12, 4, "  0.1235E+06"},
        {0.0, 11, 4, " 0.0000E+00"},
        {-0.0, 11, 4, " 0.0000E+00"},
        {9.99996, 12, 4, "  0.1000E+02"},  // carry into the exponent
        {1e100, 12, 4, "  0.1000+101"},
        {1e-100, 12, 4, "  0.1000E-99"},
        {1e-101, 12, 4, "  0.1000-100"},
        {kNaN, 12, 4, "         NaN"},
        {1.0, 6, 0, "******"},
    };
    // One expectation per case, labelled with the value and the Ew.d descriptor.
    for (const auto& c : cases) EXPECT_EQ(E(c.v, c.w, c.d), c.want) << c.v << " E" << c.w << "." << c.d;
}

TEST(FixedFormat, GeneralForm) {
    struct Case {
        double v;
        int w, d;
        const char* want;
    } cases[] = {
        {1.5, 15, 8, "  1.5000000    "},       // d significant digits, 4 blanks
        {0.5, 15, 4, "     0.5000    "},       // [0.1, 1): d decimals
        {7.0, 15, 4, "      7.000    "},
        {-123.25, 15, 4, "     -123.2    "},  // ties to even on the exact value
        {0.0, 15, 8, "  0.0000000    "},       // zero: d - 1 decimals
        {1.0e9, 15, 8, " 0.10000000E+10"},     // 10^d and above: exponent form
        {99999999.6, 15, 8, " 0.10000000E+09"},  // rounds up to 10^d
        {0.05, 15, 8, " 0.50000000E-01"},      // below 0.1
        {0.09999999999, 15, 4, "     0.1000    "},  // rounds up to 0.1
        {1.0e30, 12, 8, "************"},
    };
    // One expectation per case, labelled with the value and the Gw.d descriptor.
    for (const auto& c : cases) EXPECT_EQ(G(c.v, c.w, c.d), c.want) << c.v << " G" << c.w << "." << c.d;
}

// The most negative long long needs 20 characters with its sign, so a 19-wide field overflows to
// asterisks.
TEST(FixedFormat, IntegersLogicalsTexts) {
    EXPECT_EQ(I(42, 5), "   42");
    EXPECT_EQ(I(-42, 3), "-42");
    EXPECT_EQ(I(-42, 2), "**");
    EXPECT_EQ(I(0, 1), "0");
    EXPECT_EQ(I(std::numeric_limits<long long>::min(), 20), "-9223372036854775808");
    EXPECT_EQ(I(std::numeric_limits<long long>::min(), 19), std::string(19, '*'));

    // One buffer is reused because each result is copied into a string before the next call. put_a
    // right-aligns shorter text, keeps only the first w characters of longer text, and writes the
    // whole text when no width is given. put_x with a negative count writes nothing.
    char buf[32];
    EXPECT_EQ(std::string(buf, put_l(buf, true, 3)), "  T");
    EXPECT_EQ(std::string(buf, put_l(buf, false, 1)), "F");
    EXPECT_EQ(std::string(buf, put_a(buf, "abc", 5)), "  abc");
    EXPECT_EQ(std::string(buf, put_a(buf, "abcdef", 4)), "abcd");
    EXPECT_EQ(std::string(buf, put_a(buf, "ab c ")), "ab c ");
    EXPECT_EQ(std::string(buf, put_x(buf, 3)), "   ");
    EXPECT_EQ(put_x(buf, -1), buf);
}

// Halves round away from zero. Values beyond the int range clamp to INT_MAX or INT_MIN. +Infinity
// clamps to INT_MAX, and NaN gives 0.
TEST(FixedFormat, NearestInteger) {
    struct Case {
        double v;
        int want;
    } cases[] = {{2.5, 3},   {-2.5, -3},     {2.4999, 2},      {-0.4, 0},
                 {0.5, 1},   {1e20, INT_MAX}, {-1e20, INT_MIN}, {kNaN, 0},
                 {kInf, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(nint(c.v), c.want) << c.v;
}

// Each chained call appends one field. The fields are "h", "  7", "  1.25", " ", " 0.500E+00", "
// T" and " xy". str() and take() both return their concatenation.
TEST(FixedFormat, LineAppendsFields) {
    Line ln;
    ln.a("h").i(7, 3).f(1.25, 6, 2).x(1).e(0.5, 10, 3).l(true, 2).a("xy", 3);
    EXPECT_EQ(ln.str(), "h  7  1.25  0.500E+00 T xy");
    EXPECT_EQ(ln.take(), "h  7  1.25  0.500E+00 T xy");
}

// The fast paths must give exactly the characters of the general routines,
// which for F10.4 are those of C's "%10.4f" with the sign of zero removed.
std::string reference_f10_4(float v) {
    // The reference is C's "%10.4f" applied to the float widened to double.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.4f", static_cast<double>(v));
    std::string s(buf);
    // With no nonzero digit the value has rounded to zero. Its minus sign is removed and a blank
    // is put in front to keep ten characters.
    if (s.find_first_of("123456789") == std::string::npos) {
        const auto m = s.find('-');
        if (m != std::string::npos) s = " " + s.erase(m, 1);
    }
    // snprintf widens the field for large values, whereas the formatter fills ten asterisks.
    if (s.size() > 10) s = std::string(10, '*');
    return s;
}

// Collects inputs near rounding and overflow edges, then demands that the fast, general and printf
// results agree character for character.
TEST(FixedFormat, FastPathsMatchGeneralRoutines) {
    std::vector<float> values = {0.0f, -0.0f, 0.03125f, -0.03125f, 0.00005f, -0.00005f, 0.00004f,
                                 -0.00004f, 0.00015f, 1.0f, -1.0f, 99999.99f, 99999.9999f,
                                 100000.0f, -9999.9999f, -10000.0f, 1e5f, -1e5f, 1e30f, -1e30f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max()};
    // Every exact tie x.xxxx5 that a float can hold near the ends of the range.
    for (int k = 1; k < 64; ++k) values.push_back(static_cast<float>(k) / 64.0f);
    // Steps of 1/16 stay exact even near 99999, where float spacing is 1/128, so each pushed value
    // is the intended one.
    for (float b : {99999.0f, 9999.0f, 1234.0f, 0.0f})
        for (int k = 0; k <= 16; ++k) {
            values.push_back(b + static_cast<float>(k) / 16.0f);
            values.push_back(-(b + static_cast<float>(k) / 16.0f));
        }
    // The fixed seed makes the random inputs the same on every run.
    std::mt19937 gen(12345);
    std::uniform_real_distribution<float> wide(-2e5f, 2e5f), narrow(-2.0f, 2.0f);
    for (int k = 0; k < 200000; ++k) {
        values.push_back(wide(gen));
        values.push_back(narrow(gen));
        // For odd k, k × 0.00005 is a midpoint between two four-decimal results. nextafter toward
        // 1 takes the float just above it.
        values.push_back(std::nextafter(static_cast<float>(k % 2000) * 0.00005f, 1.0f));
    }
    // Multiplying by 21473 with 32-bit wraparound spreads the patterns over the bit space,
    // covering denormals, huge values, infinities and NaNs.
    for (std::uint32_t bits = 0; bits < 200000; ++bits) {  // raw bit patterns: tiny to huge
        std::uint32_t b = bits * 21473u;
        float f;
        std::memcpy(&f, &b, sizeof f);
        values.push_back(f);
    }
    // Reporting stops after eleven mismatches to keep the output short.
    int failures = 0;
    for (float v : values) {
        const std::string fast = F10_4(v);
        const std::string general = F(v, 10, 4);
        // The printf reference is used only for finite values, since printf writes non-finite
        // values differently.
        if (fast != general || (std::isfinite(v) && fast != reference_f10_4(v))) {
            ADD_FAILURE() << "value " << v << ": fast '" << fast << "' general '" << general
                          << "' printf '" << reference_f10_4(v) << "'";
            if (++failures > 10) break;
        }
    }
    EXPECT_EQ(F10_4(std::numeric_limits<float>::quiet_NaN()), "       NaN");
    EXPECT_EQ(F10_4(-std::numeric_limits<float>::infinity()), " -Infinity");

    // -1000000000 needs eleven characters and must overflow. INT32 max fills the ten exactly.
    std::vector<std::int32_t> ints = {0, 1, -1, 999999999, -999999999, 1000000000, -1000000000,
                                      std::numeric_limits<std::int32_t>::max(),
                                      std::numeric_limits<std::int32_t>::min()};
    for (int k = 0; k < 100000; ++k) ints.push_back(static_cast<std::int32_t>(gen()));
    // ASSERT ends the test at the first mismatch instead of reporting up to 100009 failures.
    for (std::int32_t v : ints) ASSERT_EQ(I10(v), I(v, 10)) << v;
    EXPECT_EQ(I10(-1000000000), "**********");
    EXPECT_EQ(I10(2147483647), "2147483647");
}

}  // namespace
}  // namespace kolt::fmt
