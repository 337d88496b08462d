/*
 * Checks the fixed-column readers. Integer and real fields skip embedded blanks, read an empty or
 * blank field as zero and reset the output to 0 on a rejected field. When a real has no point, the
 * decimals argument marks how many trailing digits are fractional. read_int_field and
 * read_real_field pick the field by its index and a fixed width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include <kolt/foundation/text/fixed_read.hpp>

namespace kolt {
namespace {

// One integer-field case: the field text, whether the read succeeds and the value expected.
struct IntCase {
    const char* field;
    bool ok;
    std::int32_t value;
};

// 2147483648 overflows int32 and is rejected, while -2147483648 is accepted. It is written as
// -2147483647 - 1 because 2147483648 is not an int literal.
TEST(FixedRead, IntegerFields) {
    const IntCase cases[] = {
        {"     123", true, 123},   {"    -123", true, -123}, {"+7      ", true, 7},
        {"        ", true, 0},     {"", true, 0},            {" 1 2 3  ", true, 123},  // blanks ignored
        {"  12.5  ", false, 0},    {"   abc  ", false, 0},   {"    -   ", false, 0},
        {"  1-2   ", false, 0},    {"2147483647", true, 2147483647},
        {"2147483648", false, 0},  {"-2147483648", true, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        // Starting at -99 shows that a rejected field still writes 0.
        std::int32_t v = -99;
        EXPECT_EQ(fixed_int(c.field, v), c.ok) << '"' << c.field << '"';
        EXPECT_EQ(v, c.value) << '"' << c.field << '"';
    }
}

// One real-field case: the field text, the implied decimals, whether the read succeeds and the
// value expected.
struct RealCase {
    const char* field;
    int decimals;
    bool ok;
    float value;
};

// With no point and 8 implied decimals, "123456789" reads as 1.23456789. An exponent may be given
// by D, by E or by its sign alone: "1.5+3" is 1.5 × 10^3.
TEST(FixedRead, RealFields) {
    const RealCase cases[] = {
        {"  0.12345678E+03", 8, true, 123.45678f},
        {" -0.12345678E+03", 8, true, -123.45678f},
        {"  0.50000000E-02", 8, true, 0.005f},
        {"       123456789", 8, true, 1.23456789f},  // no point: last 8 digits are decimals
        {"      12345678E2", 8, true, 12.345678f},   // ... also before an exponent
        {"            1234", 8, true, 0.00001234f},
        {"            1234", 0, true, 1234.0f},
        {"             2.5", 8, true, 2.5f},         // a point overrides the decimals
        {"           1.5+3", 8, true, 1500.0f},      // exponent given by its sign alone
        {"          1.5D-1", 8, true, 0.15f},
        {"          1.5e 2", 8, true, 150.0f},       // blanks inside are ignored
        {"                ", 8, true, 0.0f},
        {"", 8, true, 0.0f},
        {"             1.E0", 8, true, 1.0f},
        {"              .5", 8, true, 0.5f},
        {"           1.2.3", 8, false, 0.0f},
        {"            1E+x", 8, false, 0.0f},
        {"              1E", 8, false, 0.0f},
        {"             abc", 8, false, 0.0f},
        {"               -", 8, false, 0.0f},
        {"          1.0E99", 8, false, 0.0f},      // too large for a float
        {"         1.0E-99", 8, true, 0.0f},       // too small: nearest float
    };
    for (const auto& c : cases) {
        // -99 shows that failing fields reset the output to 0.
        float v = -99.0f;
        EXPECT_EQ(fixed_real(c.field, c.decimals, v), c.ok) << '"' << c.field << '"';
        EXPECT_FLOAT_EQ(v, c.value) << '"' << c.field << '"';
    }
}

// Exact equality holds only if the decimal text is rounded once, straight to the nearest float.
TEST(FixedRead, RealsAreTheNearestFloat) {
    float v = 0.0f;
    ASSERT_TRUE(fixed_real("  0.10000000E+00", 8, v));
    EXPECT_EQ(v, 0.1f);
    ASSERT_TRUE(fixed_real("        10000000", 8, v));
    EXPECT_EQ(v, 0.1f);
}

// Field k spans width characters starting at k × width. Field 2 here is only "   abc" and is
// rejected with v set to 0. Field 9 lies wholly past the end and reads as blank, giving 0 with
// success.
TEST(FixedRead, FieldsByIndexAndPastTheEndOfTheText) {
    const std::string line = "       1      -2   abc";
    std::int32_t v = -1;
    EXPECT_TRUE(read_int_field(line, 0, 8, v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(read_int_field(line, 1, 8, v));
    EXPECT_EQ(v, -2);
    EXPECT_FALSE(read_int_field(line, 2, 8, v));  // a short, non-numeric field
    EXPECT_EQ(v, 0);
    v = -1;
    EXPECT_TRUE(read_int_field(line, 9, 8, v));  // wholly past the end: blank
    EXPECT_EQ(v, 0);
    float r = -1.0f;
    // The second 16-wide field holds 0.5 in exponent form.
    EXPECT_TRUE(read_real_field("  0.25000000E+01  0.50000000E+00", 1, 16, 8, r));
    EXPECT_EQ(r, 0.5f);
}

}  // namespace
}  // namespace kolt
