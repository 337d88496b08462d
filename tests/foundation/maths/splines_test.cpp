/*
 * Checks the cubic-spline routines, plus linear interpolation, binomial smoothing and bisection
 * lookups. Second derivatives are set up either with chord ends or with given end slopes.
 * spline_value then evaluates from knots and second derivatives, and spline_first_derivs gives
 * slopes at the knots. Refused input goes through error_state: code 1, flag left false, and zeros
 * in the output slots up to n.
 */
#include <kolt/foundation/maths/splines.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {
namespace {

// Passed as an end slope, infinity asks for a natural end, where the second derivative is zero.
const float kInf = std::numeric_limits<float>::infinity();

TEST(Splines, ChordEndedSecondDerivativesAndKnotValues) {
    const std::vector<float> x{1, 2, 3, 4}, y{1, 4, 9, 16};
    std::vector<float> y2(4);
    clear_error();
    spline_second_derivs_chord(y2, x, y, 4);
    EXPECT_EQ(error_state.code, 0);
    const float want[] = {-1.3333334f, 2.6666667f, 2.6666667f, -1.3333334f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(y2[i], want[i], 1e-6f) << i;
    // Whatever end conditions were used, evaluating at a knot must give that knot's y.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(spline_value(x[i], x, y, y2, 4), y[i]) << i;
    // Beyond the last knot the last interval's cubic goes on (not the chord, not y(n)).
    const float h = 1, a = (4 - 5.0f) / h, b = (5.0f - 3) / h;
    const float cubic = a * 9 + b * 16 + ((a * a * a - a) * y2[2] + (b * b * b - b) * y2[3]) * (h * h) * 0.16666667f;
    EXPECT_FLOAT_EQ(spline_value(5.0f, x, y, y2, 4), cubic);
}

TEST(Splines, TwoPointsGiveTheStraightLine) {
    const std::vector<float> x{0, 2}, y{1, 5};
    // Both outputs start at 9, so the zeros prove each routine wrote them. With zero second
    // derivatives the spline is the line through (0,1) and (2,5), and at 0.5 that gives 2.
    std::vector<float> a(2, 9.f), b(2, 9.f);
    spline_second_derivs_chord(a, x, y, 2);
    spline_second_derivs(b, x, y, 2, 2.0f, 2.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a[i], 0.0f);
        EXPECT_EQ(b[i], 0.0f);
    }
    EXPECT_FLOAT_EQ(spline_value(0.5f, x, y, a, 2), 2.0f);
}

TEST(Splines, NaturalEndsOnlyForInfinity) {
    const std::vector<float> x{0, 1, 2, 3, 4}, y{0, 1, 0, 1, 0};
    std::vector<float> nat(5), clamped(5);
    spline_second_derivs(nat, x, y, 5, kInf, kInf);
    EXPECT_EQ(nat[0], 0.0f);
    EXPECT_EQ(nat[4], 0.0f);
    // 1e30 is finite, so it is taken as an end slope rather than a natural end; the end second
    // derivatives are then not zero.
    spline_second_derivs(clamped, x, y, 5, 1.0e30f, 1.0e30f);
    EXPECT_NE(clamped[0], 0.0f);
    EXPECT_NE(clamped[4], 0.0f);
}

TEST(Splines, FirstDerivativesOfAQuadraticAreNearTheTrueSlope) {
    std::vector<float> x, y;
    for (int i = 0; i < 11; ++i) {
        x.push_back(0.5f * i);
        y.push_back(x.back() * x.back());
    }
    std::vector<float> dy(11);
    spline_first_derivs(dy, x, y, 11);
    // The data are y = x^2 on 0..5 in steps of 0.5. Only interior knots 2..8 are checked against
    // the true slope 2x, within 0.03.
    for (int i = 2; i < 9; ++i) EXPECT_NEAR(dy[i], 2 * x[i], 0.03f) << i;
}

TEST(Splines, RefusedInputsReportAndWriteZeros) {
    const std::vector<float> one{1}, same{1, 1, 2}, ys{1, 2, 3};
    std::vector<float> y2(3, 7.f);
    struct Case {
        const char* name;
        std::span<const float> x;
        int n;
    } cases[] = {{"one point", one, 1}, {"equal abscissae", same, 3}, {"n beyond the arrays", ys, 5}};
    for (const auto& c : cases) {
        std::fill(y2.begin(), y2.end(), 7.f);
        clear_error();
        spline_second_derivs_chord(y2, c.x, ys, c.n);
        EXPECT_EQ(error_state.code, 1) << c.name;
        EXPECT_FALSE(error_state.flag) << c.name;
        // min caps the zero check at the array length for the n = 5 case.
        for (int i = 0; i < std::min(c.n, 3); ++i) EXPECT_EQ(y2[i], 0.0f) << c.name;
    }
    clear_error();
    std::vector<float> dy(3, 7.f);
    spline_first_derivs(dy, same, ys, 3);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(dy[0], 0.0f);
}

TEST(Splines, EveryRoutineRefusesFewerThanTwoPoints) {
    const std::vector<float> x{1, 2}, y{5, 6}, y2{0, 0};
    // n of 1, 0 and -1 are all refused. Only n = 1 zeroes out[0], and out[1] beyond n stays 7.
    for (const int n : {1, 0, -1}) {
        SCOPED_TRACE(n);
        std::vector<float> out(2, 7.f);
        clear_error();
        spline_second_derivs_chord(out, x, y, n);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(error_state.message.str(), "MATHS@SPLINE_SECOND_DERIVS_CHORD: at least two points are needed");
        if (n == 1) {
            EXPECT_EQ(out[0], 0.0f);
        }
        EXPECT_EQ(out[1], 7.f);  // beyond n: untouched

        std::fill(out.begin(), out.end(), 7.f);
        clear_error();
        spline_second_derivs(out, x, y, n, 1.0f, 1.0f);
        EXPECT_EQ(error_state.code, 1);
        if (n == 1) {
            EXPECT_EQ(out[0], 0.0f);
        }

        std::fill(out.begin(), out.end(), 7.f);
        clear_error();
        spline_first_derivs(out, x, y, n);
        EXPECT_EQ(error_state.code, 1);
        if (n == 1) {
            EXPECT_EQ(out[0], 0.0f);
        }

        clear_error();
        // A refused evaluation returns 0 and reports code 1 with the flag left false.
        EXPECT_EQ(spline_value(1.0f, x, y, y2, n), 0.0f);  // not y[0]
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(error_state.message.str(), "MATHS@SPLINE_VALUE: at least two points are needed");
        EXPECT_FALSE(error_state.flag);
    }
}

TEST(Interpolation, LinearInsideBelowAndPastTheLastAbscissa) {
    const std::vector<float> x{0, 1, 2}, y{0, 10, 40};
    const struct {
        float xv, want;
    } cases[] = {{0.5f, 5}, {1.5f, 25}, {-1, -10}, {2, 40}, {3, 70}, {1, 10}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(linear_interpolation(c.xv, x, y), c.want) << c.xv;
    clear_error();
    // A single abscissa is refused: the result is 0 and the code is 1.
    EXPECT_EQ(linear_interpolation(0.5f, std::span<const float>(x).first(1), y), 0.0f);
    EXPECT_EQ(error_state.code, 1);
}

TEST(Smoothing, OnePassTwoPassesAndTooShortInputs) {
    const std::vector<float> y{0, 0, 0, 32, 0, 0, 0};
    std::vector<float> ys(7), twice(7), again(7);
    binomial_smoothing(ys, y, 7, 1);
    // One pass over a single spike of 32 at index 3. The edges get 2, and index 3 itself comes out
    // 0.
    const float want[] = {2, 6.1538463f, 10.322581f, 0, 10.322581f, 6.1538463f, 2};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(ys[i], want[i], 1e-5f) << i;
    binomial_smoothing(twice, y, 7, 2);
    binomial_smoothing(again, ys, 7, 1);
    // Two passes must match, value for value, one pass applied again to the first result.
    EXPECT_EQ(twice, again);
    // Six points: three start rows and three end rows only.
    const std::vector<float> six{1, 2, 3, 4, 5, 6};
    std::vector<float> s6(6);
    binomial_smoothing(s6, six, 6, 1);
    // 0.032258064 is 1/31. Row 2 is the weighted sum of its neighbours' values, 5, 10, 10, 5 and
    // 1, times 1/31, which is 96/31.
    EXPECT_FLOAT_EQ(s6[2], (5 * 1 + 10 * 2 + 10 * 4 + 5 * 5 + 6) * 0.032258064f);
    EXPECT_FLOAT_EQ(s6[3], (1 + 5 * 2 + 10 * 3 + 10 * 5 + 5 * 6) * 0.032258064f);
    // Too few points or passes copy the input.
    const std::vector<float> five{1, 2, 3, 4, 5};
    std::vector<float> s5(5);
    // Five points are too few even with 3 passes, and 0 passes do nothing; in both cases the
    // output is the input copied.
    binomial_smoothing(s5, five, 5, 3);
    EXPECT_EQ(s5, five);
    binomial_smoothing(ys, y, 7, 0);
    EXPECT_EQ(ys, y);
}

TEST(Bisection, RealAndIntegerTables) {
    const std::vector<float> xr{10, 20, 30};
    const std::vector<std::int32_t> xi{10, 20, 30};
    const int probe[] = {5, 10, 15, 20, 25, 30, 35};
    // 0-based results.
    const int want_r[] = {0, 0, 0, 0, 1, 2, 2};
    const int want_i[] = {-1, -1, 0, 0, 1, 1, -1};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(bisect_locate_r(xr, float(probe[k])), want_r[k]) << probe[k];
        EXPECT_EQ(bisect_locate_i(xi, probe[k]), want_i[k]) << probe[k];
    }
    EXPECT_EQ(bisect_locate_r(xr, 25.f, 2), 1);
    // An empty table gives -1 from both lookups.
    EXPECT_EQ(bisect_locate_r({}, 1.f), -1);
    EXPECT_EQ(bisect_locate_i({}, 1), -1);
    // Descending data: the interval that brackets the value.
    const std::vector<float> down{50, 40, 30, 20, 10};
    const struct {
        float xv;
        int want;
    } desc[] = {{60, 0}, {50, 0}, {45, 0}, {40, 1}, {25, 2}, {11, 3}, {10, 4}, {5, 4}};
    for (const auto& c : desc) EXPECT_EQ(bisect_locate_r(down, c.xv), c.want) << c.xv;
}

}  // namespace
}  // namespace kolt
