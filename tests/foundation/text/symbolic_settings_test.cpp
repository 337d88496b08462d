/*
 * Tests the conversion between symbolic row text such as "a+b,-a,c" and 3x3 float matrices, and
 * the setting parser that splits such a matrix from an origin triple. Every routine reports
 * through the shared error_state, so each check clears it first and then reads code, flag and
 * message. The second argument is the symbol alphabet ("abc", "xyz"): a matrix text is three
 * comma-separated rows, and a setting is a matrix and an origin joined by ';' unless the last
 * call's "xyz|" alphabet brings its own separator.
 */
#include <kolt/foundation/text/symbolic_settings.hpp>

#include <gtest/gtest.h>

#include <array>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {
namespace {

using Row = std::array<float, 3>;

// EXPECT_FLOAT_EQ allows a few ulps, so a fraction like 2/3 written as 0.6666667f still compares
// equal; the label and the 1-based column number name the failing entry.
void expect_row(const Row& got, const Row& want, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(got[k], want[k]) << what << " column " << k + 1;
}

TEST(SymbolicSettings, Rows) {
    // Each case pairs a row text with its coefficients for a, b and c. A constant term such as
    // "+1/4" leaves no trace in the row, a number after a symbol multiplies it ("a2" gives 2), and
    // a blank row gives zeros without a report.
    struct Case {
        const char* row;
        Row v;
    } cases[] = {
        {"-a+1/2b", {-1.0f, 0.5f, 0.0f}}, {"a+b+1/4", {1.0f, 1.0f, 0.0f}}, {"2/3c", {0.0f, 0.0f, 0.6666667f}},
        {"a/2-b", {0.5f, -1.0f, 0.0f}},   {"-a/3", {-1.0f / 3.0f, 0.0f, 0.0f}}, {"a2", {2.0f, 0.0f, 0.0f}},
        {"c-a+b", {-1.0f, 1.0f, 1.0f}},   {"  ", {0.0f, 0.0f, 0.0f}},
    };
    // Clearing before every case makes the code-0 check apply to this row alone.
    for (const auto& c : cases) {
        clear_error();
        expect_row(row_from_symbol_text(c.row, "abc"), c.v, c.row);
        EXPECT_EQ(error_state.code, 0) << c.row;
    }
}

// A repeated symbol, more than three terms and an unknown character each set code 1 with flag
// false. The returned row keeps what was parsed before the fault: "a+a" keeps a = 1, and "xa+b"
// keeps b = 1 while its message names only "x".
TEST(SymbolicSettings, RowFailures) {
    clear_error();
    Row v = row_from_symbol_text("a+a", "abc");
    expect_row(v, {1.0f, 0.0f, 0.0f}, "a+a");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_FALSE(error_state.flag);
    // The message is padded fixed-length text, so it is compared trimmed; the leading blank
    // belongs to the message.
    EXPECT_EQ(error_state.message.trimmed(), " The provided symbol is illegal: a+a");

    clear_error();
    row_from_symbol_text("a+b+c+1", "abc");  // more than three terms
    EXPECT_EQ(error_state.message.trimmed(), " The provided symbol is illegal: a+b+c+1");

    clear_error();
    v = row_from_symbol_text("xa+b", "abc");
    expect_row(v, {0.0f, 1.0f, 0.0f}, "xa+b");
    EXPECT_EQ(error_state.message.trimmed(), " The provided symbol is illegal: x");
}

TEST(SymbolicSettings, Matrices) {
    clear_error();
    Mat3f m = matrix_from_symbol_text("a + b, -a, c", "abc");
    expect_row(m[0], {1, 1, 0}, "row 1");
    expect_row(m[1], {-1, 0, 0}, "row 2");
    expect_row(m[2], {0, 0, 1}, "row 3");
    EXPECT_EQ(matrix_from_symbol_text("x,y,z", "xyz"), mat3_identity());
    m = matrix_from_symbol_text("a,c", "abc");  // one comma: the middle row is empty
    expect_row(m[1], {0, 0, 0}, "middle");
    expect_row(m[2], {0, 0, 1}, "last");
    EXPECT_EQ(error_state.code, 0);

    // The reverse direction drops a coefficient of 1, writes halves and quarters as fractions and
    // leaves a zero row empty: {0.5, -1.5, 2} over "xyz" becomes "x/2-3y/2+2z".
    EXPECT_EQ(matrix_to_symbol_text(mat3_identity(), "abc"), "a,b,c");
    EXPECT_EQ(matrix_to_symbol_text({{{1, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}, "abc"), "a+b,-a,c");
    // Only the first "+-" of the whole text is cleaned.
    EXPECT_EQ(matrix_to_symbol_text({{{1, 0, -1}, {0, 1, 0}, {1, 0, -1}}}, "abc"), "a-c,b,a+-c");
    EXPECT_EQ(matrix_to_symbol_text({{{0.5f, -1.5f, 2}, {0, 0, 0}, {-0.5f, 0, 0.75f}}}, "xyz"), "x/2-3y/2+2z,,-x/2+3z/4");
}

TEST(SymbolicSettings, Settings) {
    // Matrix first or origin first, upper-case symbols and enclosing parentheses are all accepted.
    // The origin starts at 9s, so a value left unwritten would show.
    for (const char* text : {"a,b,c;1/2,0,0", "1/2,0,0;a,b,c", "A,B,C;1/2,0,0", "(a,b,c;1/2,0,0)"}) {
        clear_error();
        Mat3f m{};
        std::array<float, 3> o{9, 9, 9};
        setting_from_text(text, m, &o);
        EXPECT_EQ(error_state.code, 0) << text;
        EXPECT_EQ(m, mat3_identity()) << text;
        EXPECT_EQ(o, (std::array<float, 3>{0.5f, 0.0f, 0.0f})) << text;
    }

    // Each failure gives code 1, flag false and a message that nests the inner report inside the
    // report of the step that failed.
    struct Case {
        const char* text;
        const char* message;
    } failures[] = {
        {"(a,b,c)", " No appropriate separator (;) is present in the input string:(a,b,c)"},
        {"a,b,c;1/2,0", " Bad origin setting...: 1/2,0"},
        // The origin step tests the code too, so it wraps the matrix report once more.
        {"a+a,b,c;0,0,0",
         " Bad origing setting...:  Bad matrix setting...:  The provided symbol is illegal: a+a :: 0,0,0"},
        {"a,b,c;1/2,q,0", " Bad origing setting...:  The provided symbol is illegal: q :: 1/2,q,0"},
    };
    for (const auto& f : failures) {
        clear_error();
        Mat3f m{};
        std::array<float, 3> o{};
        setting_from_text(f.text, m, &o);
        EXPECT_EQ(error_state.code, 1) << f.text;
        EXPECT_FALSE(error_state.flag);
        EXPECT_EQ(error_state.message.trimmed(), f.message);
    }

    // With no origin pointer, only the matrix step wraps the symbol report.
    clear_error();
    Mat3f m{};
    setting_from_text("a+a,b,c;0,0,0", m);
    EXPECT_EQ(error_state.message.trimmed(), " Bad matrix setting...:  The provided symbol is illegal: a+a");

    clear_error();
    // A null origin skips the origin step.
    setting_from_text("x,y,z|0,0,0", m, nullptr, "xyz|");  // own symbols, no origin asked for
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(m, mat3_identity());
}

}  // namespace
}  // namespace kolt
