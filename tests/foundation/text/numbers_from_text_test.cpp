/*
 * Checks the line-to-number parsers get_nume and get_num_std and the fraction readers. All of them
 * report problems through the shared error_state (code, flag, message). Each test reads
 * error_state right after a call, so the order of calls matters. get_nume clears the error on
 * entry. The fraction tests call clear_error themselves before each case they check.
 */
#include <kolt/foundation/text/numbers_from_text.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {
namespace {

// Result holder for get_nume: six reals, six integer parts and the count, which starts at -1.
struct Nume {
    std::array<float, 6> r{};
    std::array<std::int32_t, 6> i{};
    std::int32_t n = -1;
};
// Prefilling with 9 reveals which entries get_nume overwrites or zeroes.
Nume nume(std::string_view line) {
    Nume x;
    x.r.fill(9);
    x.i.fill(9);
    get_nume(line, x.r, x.i, x.n);
    return x;
}

// Each number gives a real and an integer part. The exponent scales only the real: "3E2" gives
// 300.0 and integer part 3.
TEST(GetNume, ReadsEveryNumberOfALine) {
    set_error(1, "old report");
    Nume x = nume("1.5 -2 3E2 4.5e-1");
    EXPECT_EQ(error_state.code, 0);  // cleared on entry
    ASSERT_EQ(x.n, 4);
    EXPECT_FLOAT_EQ(x.r[0], 1.5f);
    EXPECT_FLOAT_EQ(x.r[1], -2.0f);
    EXPECT_FLOAT_EQ(x.r[2], 300.0f);
    EXPECT_FLOAT_EQ(x.r[3], 0.45f);
    EXPECT_EQ(x.i[0], 1);
    EXPECT_EQ(x.i[1], -2);
    EXPECT_EQ(x.i[2], 3);
    EXPECT_EQ(x.i[3], 4);
    EXPECT_EQ(x.r[4], 0.0f);  // the rest of the arrays is zeroed
    EXPECT_EQ(x.i[5], 0);

    // "1.2.3" reads as 1.23, since the second point is skipped.
    x = nume("1.5E3 -2.7 2.5E+2 1.2.3 .5 -.25");
    ASSERT_EQ(x.n, 6);
    EXPECT_FLOAT_EQ(x.r[0], 1500.0f);
    EXPECT_EQ(x.i[0], 1);  // the integer part is never scaled
    EXPECT_FLOAT_EQ(x.r[1], -2.7f);
    EXPECT_EQ(x.i[1], -2);
    EXPECT_FLOAT_EQ(x.r[2], 250.0f);
    EXPECT_FLOAT_EQ(x.r[3], 1.23f);  // a second point is skipped
    EXPECT_FLOAT_EQ(x.r[4], 0.5f);
    EXPECT_EQ(x.i[4], 0);
    EXPECT_FLOAT_EQ(x.r[5], -0.25f);
}

// A word stops the reading and sets the count to 0 without an error. Values read before it remain
// in the arrays.
TEST(GetNume, WordsThatEndTheReading) {
    Nume x = nume("1.0 2.0 abc 4.0");
    EXPECT_EQ(x.n, 0);
    EXPECT_FLOAT_EQ(x.r[1], 2.0f);  // values before stay
    EXPECT_EQ(error_state.code, 0);

    // Commas, tabs, a plus sign and an all-blank line also give a count of 0.
    EXPECT_EQ(nume("1,2").n, 0);
    EXPECT_EQ(nume("1\t2").n, 0);
    EXPECT_EQ(nume("+1").n, 0);
    EXPECT_EQ(nume("   ").n, 0);
    EXPECT_EQ(error_state.code, 0);

    // Lone "-", "." and "E" are accepted, each as a zero value.
    x = nume("- . E");
    EXPECT_EQ(x.n, 3);
    EXPECT_EQ(x.r[0], 0.0f);

    // A malformed sign or exponent after the first number leaves a count of 1 and sets code 1 with
    // flag false.
    for (const char* bad : {"7 1-2", "7 1E2.5", "7 2E-1-", "7 1EE2"}) {
        x = nume(bad);
        EXPECT_EQ(x.n, 1) << bad;
        EXPECT_EQ(error_state.code, 1) << bad;
        EXPECT_FALSE(error_state.flag);
        EXPECT_EQ(error_state.message.trimmed(), "Limits of digit variable exceeded in GET_NUM");
    }
}

// With room for two, the third number stops the reading at n = 2 and sets code 1.
TEST(GetNume, NeverWritesPastTheArrays) {
    std::array<float, 2> r{};
    std::array<std::int32_t, 2> i{};
    std::int32_t n = 0;
    get_nume("1 2 3", r, i, n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_FLOAT_EQ(r[1], 2.0f);

    // The integer parts clamp to +2147483647 and -2147483647, while the real still holds 1e11.
    Nume x = nume("99999999999 -99999999999");  // integer parts beyond 32 bits are held at the ends
    EXPECT_EQ(x.n, 2);
    EXPECT_EQ(x.i[0], 2147483647);
    EXPECT_EQ(x.i[1], -2147483647);
    EXPECT_FLOAT_EQ(x.r[0], 1.0e11f);
}

// Result holder for get_num_std: four values, four uncertainties and the count, which starts at
// -1.
struct NumStd {
    std::array<float, 4> v{};
    std::array<float, 4> s{};
    std::int32_t n = -1;
};
NumStd numstd(std::string_view line) {
    NumStd x;
    get_num_std(line, x.v, x.s, x.n);
    return x;
}

// "1.234(5)" gives an uncertainty of 5 in the last decimal place, 0.005. A value without
// parentheses gets 0. Text after "!" is skipped.
TEST(GetNumStd, ValuesWithUncertainties) {
    NumStd x = numstd("1.234(5) 2.5 ! comment (x");
    EXPECT_EQ(error_state.code, 0);
    ASSERT_EQ(x.n, 2);
    EXPECT_FLOAT_EQ(x.v[0], 1.234f);
    EXPECT_FLOAT_EQ(x.s[0], 0.005f);
    EXPECT_FLOAT_EQ(x.v[1], 2.5f);
    EXPECT_EQ(x.s[1], 0.0f);

    // Here "#" begins the comment. "1.5E2(3)" gives 150 with uncertainty 0.003, and the integer
    // "123(4)" gives 4.
    x = numstd("  123(4) 1.5E2(3) 7(12)xyz # note (");
    EXPECT_EQ(error_state.code, 0);
    ASSERT_EQ(x.n, 3);
    EXPECT_FLOAT_EQ(x.v[0], 123.0f);
    EXPECT_FLOAT_EQ(x.s[0], 4.0f);
    EXPECT_FLOAT_EQ(x.v[1], 150.0f);
    EXPECT_FLOAT_EQ(x.s[1], 0.003f);
    EXPECT_FLOAT_EQ(x.s[2], 12.0f);  // text after ")" is ignored

    // "#" is then read as a word, which is an error after one number.
    x = numstd("1 # c ! d");  // with a "!", a "#" before it is no comment mark
    EXPECT_EQ(x.n, 1);
    EXPECT_EQ(error_state.code, 1);

    x = numstd("! only a comment");
    EXPECT_EQ(x.n, 0);
    EXPECT_EQ(error_state.code, 0);
}

// Each case pairs a malformed line with the count reached and the exact message. Most messages
// quote the offending token and the whole input line.
TEST(GetNumStd, Failures) {
    struct Case {
        const char* line;
        std::int32_t n;
        const char* message;
    } cases[] = {
        {"   ", 0, "Blank line into Get_NumStd procedure"},
        {"12(3", 0, "Wrong format using Standard values"},
        {"1 2)3(", 1, "Wrong format using Standard values"},
        {"1.5(x)", 1, "Bad format in Get_NumStd procedure, numm4 -> x  Input string:1.5(x)"},
        {"1.5x(2)", 0, "Bad format in Get_NumStd procedure, numm3 -> 1.5x  Input string:1.5x(2)"},
        {"15x(2) ! c", 0, "Bad format in Get_NumStd procedure, numm1 -> 15x  Input string:15x(2) ! c"},
        {"15()", 1, "Bad format in Get_NumStd procedure, numm2 ->   Input string:15()"},
        {"2 abc", 1, "Bad format in Get_NumStd procedure, directive -> abc  Input string:2 abc"},
        {"1 2 3 4 5", 4, "Get_NumStd: more numbers than room for them"},
    };
    // Every failure sets code 1 and leaves the flag false.
    for (const auto& c : cases) {
        const NumStd x = numstd(c.line);
        EXPECT_EQ(x.n, c.n) << c.line;
        EXPECT_EQ(error_state.code, 1) << c.line;
        EXPECT_FALSE(error_state.flag);
        EXPECT_EQ(error_state.message.trimmed(), c.message);
    }
    EXPECT_FLOAT_EQ(numstd("1.5(x)").v[0], 1.5f);  // the value stays, its uncertainty 0
}

// A lone sign reads as ±1, and blank text reads as 0. Blanks around the slash are ignored, and a
// plain decimal is accepted.
TEST(Fractions, FromText) {
    struct Case {
        const char* text;
        float value;
    } cases[] = {{"1/2", 0.5f}, {"-3/4", -0.75f}, {"+", 1.0f},     {"-", -1.0f},
                 {"", 0.0f},    {"   ", 0.0f},  {"0.25", 0.25f}, {" 2 / 8 ", 0.25f}};
    for (const auto& c : cases) {
        clear_error();
        EXPECT_FLOAT_EQ(fraction_from_text(c.text), c.value) << "'" << c.text << "'";
        EXPECT_EQ(error_state.code, 0) << "'" << c.text << "'";
    }
    // Division by zero yields infinity without setting an error.
    EXPECT_TRUE(std::isinf(fraction_from_text("1/0")));
    EXPECT_EQ(error_state.code, 0);

    // set_error followed by clear_error starts the illegal-symbol checks from a cleared state.
    set_error(1, "earlier");
    clear_error();
    // The message names only the bad part, and each later call replaces the message while code
    // stays 1.
    EXPECT_EQ(fraction_from_text("a/2"), 0.0f);
    EXPECT_EQ(error_state.message.trimmed(), " The provided symbol is illegal: a");
    EXPECT_EQ(fraction_from_text("1/x "), 0.0f);
    EXPECT_EQ(error_state.message.trimmed(), " The provided symbol is illegal: x");
    EXPECT_EQ(fraction_from_text("abc  "), 0.0f);
    EXPECT_EQ(error_state.message.trimmed(), " The provided symbol is illegal: abc");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_FALSE(error_state.flag);
}

// The text must hold exactly three comma-separated components, each read as a fraction.
TEST(Fractions, VectorFromText) {
    clear_error();
    std::array<float, 3> v = vector_from_text("1/2,0,-1/4");
    EXPECT_FLOAT_EQ(v[0], 0.5f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], -0.25f);
    EXPECT_EQ(error_state.code, 0);

    // A wrong component count or blank text gives the zero vector with flag true, unlike the other
    // errors here.
    for (const char* bad : {"1,2", "1,2,3,4", "  "}) {
        clear_error();
        v = vector_from_text(bad);
        EXPECT_EQ(v, (std::array<float, 3>{0, 0, 0})) << bad;
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        const std::string expected =
            std::string("The string don't have a correct format to define a vector: ") + std::string(trim(bad));
        EXPECT_EQ(error_state.message.trimmed(), trim(expected));
    }
}

}  // namespace
}  // namespace kolt
