/*
 * Checks the determinant routines for real, integer and complex arrays, and how they report
 * through the shared error_state. Each check clears error_state first, then reads its code, flag
 * and message text. Failure returns zero with a message, or for order zero one. determinant_r,
 * determinant_i and determinant_c use closed forms for small orders. The detern_* members are
 * called directly for the elimination route at any order. pseudodeterm is checked on its own.
 */
#include <kolt/foundation/maths/determinant.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "maths_helpers.hpp"

namespace kolt {
namespace {

using testing::message;
using testing::rows;
using testing::scaled_identity;

// Every order below two, negative ones included, returns zero and sets code 1. The flag is set
// beforehand so the check shows the report leaves it set.
TEST(Determinant, OrderBelowTwoIsReported) {
    const auto a = rows<float>({{4}});
    for (std::int32_t n : {1, 0, -3}) {
        clear_error();
        error_state.flag = true;
        EXPECT_EQ(determinant_r(a, n), 0.f);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), "MATHS@DETERMINANT_R: Dimension <=1 for Determinant procedure!");
    }
    clear_error();
    EXPECT_EQ(determinant_i(rows<std::int32_t>({{4}}), 1), 0);
    EXPECT_EQ(message(), "MATHS@DETERMINANT_I: Dimension <=1 for Determinant procedure!");
    EXPECT_EQ(determinant_c(FArray<ComplexF, 2>({1, 1}), 1), (ComplexF{}));
    EXPECT_EQ(message(), "MATHS@DETERMINANT_C: Dimension <=1 for Determinant procedure!");
}

// Orders two to four use closed forms, and order five goes through LU. The 3x3 regular case is
// 1*(50-48) - 2*(40-42) + 3*(32-35) = -3. The 4x4 case is 3*4*det([[2,1],[1,1]]) = 12.
TEST(Determinant, ClosedFormsAndLuRouteTable) {
    struct Case {
        const char* name;
        FArray<float, 2> a;
        std::int32_t n;
        float det;
    };
    // In the "leading block" case n = 2 reads only the top-left 2x2, so the 9s never enter and the
    // result is 2*3 = 6.
    const Case cases[] = {
        {"2x2 exchange", rows<float>({{0, 1}, {1, 0}}), 2, -1.f},
        {"3x3 identity", scaled_identity<float>(3, 1.f), 3, 1.f},
        {"3x3 regular", rows<float>({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}), 3, -3.f},
        {"3x3 singular", rows<float>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 3, 0.f},
        {"4x4 regular", rows<float>({{2, 0, 0, 1}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 0, 0, 1}}), 4, 12.f},
        {"leading block of a larger array", rows<float>({{2, 0, 9}, {0, 3, 9}, {9, 9, 9}}), 2, 6.f},
        {"5x5 through LU", rows<float>({{2, 0, 0, 0, 0}, {0, -1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0},
                                        {0, 0, 0, 0, 1}}),
         5, -2.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_error();
        // The tolerance is absolute, so a singular matrix must come out within 1e-5 of zero, and
        // none of the cases may report.
        EXPECT_NEAR(determinant_r(c.a, c.n), c.det, 1e-5f);
        EXPECT_EQ(error_state.code, 0);
    }
}

// p is the identity with rows two and three exchanged and a 2 in the corner, so det = -1 * 2 = -2.
TEST(Determinant, IntegerMembers) {
    const auto p = rows<std::int32_t>({{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 2}});
    EXPECT_EQ(determinant_i(p, 4), -2);
    const auto d5 = rows<std::int32_t>(
        {{2, 0, 0, 0, 0}, {0, -1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}});
    EXPECT_EQ(determinant_i(d5, 5), -2);
    // detern_i is called directly to show that the elimination route gives the same -2 as the
    // dispatcher.
    EXPECT_EQ(detern_i(d5, 5), -2);
    // Closed forms wrap modulo 2^32 rather than overflow: 65536 * 65536 = 2^32 -> 0.
    EXPECT_EQ(determinant_2x2_i({{{65536, 0}, {0, 65536}}}), 0);
    // The LU route saturates a value beyond the 32-bit range.
    EXPECT_EQ(detern_i(scaled_identity<std::int32_t>(5, 1000), 5), std::numeric_limits<std::int32_t>::max());
    // -1000 * 1000^4 = -1e15 lies below the 32-bit minimum, so the result clamps to the lowest
    // value.
    EXPECT_EQ(detern_i(rows<std::int32_t>({{-1000, 0, 0, 0, 0},
                                           {0, 1000, 0, 0, 0},
                                           {0, 0, 1000, 0, 0},
                                           {0, 0, 0, 1000, 0},
                                           {0, 0, 0, 0, 1000}}),
                       5),
              std::numeric_limits<std::int32_t>::min());
}

// diag(i, i) has determinant i*i = -1, and diag(i, i, i, i) has i^4 = 1. Both are compared
// exactly.
TEST(Determinant, ComplexClosedForms) {
    const ComplexF i{0.f, 1.f}, z{};
    FArray<ComplexF, 2> a({2, 2});
    a(0, 0) = i;
    a(1, 1) = i;
    a(0, 1) = z;
    a(1, 0) = z;
    EXPECT_EQ(determinant_c(a, 2), (ComplexF{-1.f, 0.f}));
    FArray<ComplexF, 2> b = testing::complex_scaled_identity(4, ComplexF{0.f, 1.f});
    EXPECT_EQ(determinant_c(b, 4), (ComplexF{1.f, 0.f}));  // i^4
}

// A zero on the diagonal of an otherwise unit matrix makes a zero pivot, so detern_r returns 0
// with its singular message.
TEST(Determinant, LuRouteFailuresAndRange) {
    auto zero_row = scaled_identity<float>(5, 1.f);
    zero_row(2, 2) = 0.f;
    clear_error();
    EXPECT_EQ(detern_r(zero_row, 5), 0.f);
    EXPECT_EQ(message(), "MATHS@DETERN_R:The array is singular!");

    // The floor is absolute: a well-conditioned small matrix is singular.
    clear_error();
    EXPECT_EQ(determinant_r(scaled_identity<float>(5, 1e-8f), 5), 0.f);
    EXPECT_EQ(message(), "MATHS@DETERN_R:The array is singular!");

    clear_error();
    // 1e10^5 = 1e50 is beyond float range, so the product becomes infinity, and this is not
    // reported as an error.
    EXPECT_EQ(detern_r(scaled_identity<float>(5, 1e10f), 5), std::numeric_limits<float>::infinity());
    EXPECT_EQ(error_state.code, 0);

    clear_error();
    // On the elimination route even order two is judged: row two is twice row one, so the result
    // is 0 and reported.
    EXPECT_EQ(detern_i(rows<std::int32_t>({{1, 2}, {2, 4}}), 2), 0);
    EXPECT_EQ(message(), "MATHS@DETERN_I:The array is singular!");

    // Order zero returns the empty product 1, so the empty array is never read.
    EXPECT_EQ(detern_r(FArray<float, 2>(), 0), 1.f);
}

// For the 1x1 value 3+4i the expected result is 25 = 3^2 + 4^2.
TEST(Determinant, PseudoDeterminant) {
    FArray<ComplexF, 2> a({1, 1});
    a(0, 0) = {3.f, 4.f};
    clear_error();
    EXPECT_NEAR(pseudodeterm(a, 1), 25.f, 1e-4f);
    EXPECT_EQ(error_state.code, 0);

    FArray<ComplexF, 2> b({2, 2});
    b(0, 0) = {1.f, 1.f};
    b(0, 1) = {2.f, 0.f};  // second row zero
    // Row two of b is never set, so it stays zero and the pseudo-determinant reports singular and
    // returns 0.
    EXPECT_EQ(pseudodeterm(b, 2), 0.f);
    EXPECT_EQ(message(), "MATHS@PSEUDODETERM: The array is singular!");
}

// Every case runs detern_c at order 5 on diagonal or near-diagonal arrays. The "running product"
// case expects (1e-4)^2 = 1e-8, not (1e-4)^5. The "pivot too small" case expects 10^4 * 1e-8 =
// 1e-4 together with a report.
TEST(Determinant, GaussJordanComplexTable) {
    struct Case {
        const char* name;
        FArray<ComplexF, 2> a;
        ComplexF det;
        const char* report;  // nullptr: none
    };
    auto diag = [](std::initializer_list<float> d) {
        FArray<ComplexF, 2> a({d.size(), d.size()});
        std::size_t i = 0;
        for (float v : d) a(i, i) = ComplexF{v, 0.f}, ++i;
        return a;
    };
    auto zero_row = diag({1, 1, 1, 1, 1});
    zero_row(3, 3) = ComplexF{};
    auto swapped = diag({0, 0, 1, 1, 1});
    swapped(0, 1) = ComplexF{1.f, 0.f};
    swapped(1, 0) = ComplexF{1.f, 0.f};
    const Case cases[] = {
        {"identity", diag({1, 1, 1, 1, 1}), {1.f, 0.f}, nullptr},
        {"small last pivot ends early", diag({1, 1, 1, 1, 1e-8f}), {1e-8f, 0.f}, nullptr},
        {"running product small after two pivots", diag({1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f}), {1e-8f, 0.f},
         nullptr},
        {"pivot too small", diag({10, 10, 10, 10, 1e-8f}), {1e-4f, 0.f},
         "MATHS@DETERN_C: Pivot too small for this complex array!"},
        {"zero row", zero_row, {0.f, 0.f}, nullptr},
        {"two rows exchanged", swapped, {-1.f, 0.f}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_error();
        const ComplexF d = detern_c(c.a, 5);
        // The bound scales with the expected real part, so a zero expectation (the zero-row case)
        // demands an exact 0.
        EXPECT_NEAR(d.re, c.det.re, std::fabs(c.det.re) * 1e-5f);
        // The imaginary part must be exactly zero, since every input here is real.
        EXPECT_EQ(d.im, c.det.im);
        if (c.report)
            EXPECT_EQ(message(), c.report);
        else
            EXPECT_EQ(error_state.code, 0);
    }
    // determinant_c at order 5 multiplies five diagonal 2s to get 32 exactly.
    EXPECT_EQ(determinant_c(diag({2, 2, 2, 2, 2}), 5), (ComplexF{32.f, 0.f}));
    EXPECT_EQ(detern_c(FArray<ComplexF, 2>(), 0), (ComplexF{1.f, 0.f}));
}

// An order larger than the array is rejected, returning zero, both through the dispatcher and on
// the elimination route.
TEST(Determinant, ArraySmallerThanTheOrderIsReported) {
    const auto a = rows<float>({{1, 2}, {3, 4}});
    clear_error();
    EXPECT_EQ(determinant_r(a, 3), 0.f);
    EXPECT_EQ(message(), "MATHS@DETERMINANT_R: The array is smaller than NxN!");
    clear_error();
    EXPECT_EQ(detern_r(a, 6), 0.f);
    EXPECT_EQ(message(), "MATHS@DETERN_R: The array is smaller than NxN!");
}

}  // namespace
}  // namespace kolt
