/*
 * Checks the matrix-inversion routines and how they report through the shared error_state.
 * inverse_matrix_r, inverse_matrix_i and inverse_matrix_c validate shape and then choose a method
 * by order: closed forms matinv2/3/4 for orders two to four, elimination above that. matinv
 * (Gauss-Jordan, complex) and invert_matrix (LU, with an optional permutation out) are also
 * checked directly. A successful call leaves any earlier report in place, so checks clear or
 * preset the state first. set_maths_tolerance moves the threshold the closed forms judge the
 * determinant against, and calling it with no argument restores the default.
 */
#include <kolt/foundation/maths/inverse.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <kolt/foundation/maths/tolerance.hpp>
#include "maths_helpers.hpp"

namespace kolt {
namespace {

using testing::message;
using testing::preset_error;
using testing::rows;
using testing::scaled_identity;

// Expected entries for the singular 2x2 case, where the closed form divides by a zero determinant.
constexpr float inf = std::numeric_limits<float>::infinity();

// Max |A * B - I| over the entries.
template <class M>
float identity_error(const M& a, const M& b, std::size_t n) {
    float worst = 0.f;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            float s = 0.f;
            for (std::size_t k = 0; k < n; ++k) s += a(i, k) * b(k, j);
            worst = std::max(worst, std::fabs(s - (i == j ? 1.f : 0.f)));
        }
    return worst;
}

// Each bad shape sets code 1 and keeps a preset flag. It also resizes the output to rows x rows
// full of zeros: a 5x5 of 9s given a 3x1 input becomes a 3x3 of zeros.
TEST(InverseMatrix, ShapeChecksGiveTheZeroResult) {
    struct Case {
        std::size_t rows, cols;
        const char* text;
    };
    const char* dim = "Inverse_Matrix@KOLT_Maths: The dimension of the real arrary have to be > 1!";
    const char* square = "Inverse_Matrix@KOLT_Maths: The real arrary have to be square NxN!";
    // Shapes with fewer than two rows or columns get the dimension message even when they are also
    // not square. Only 2x3 and 3x2 reach the square check.
    const Case cases[] = {{1, 1, dim}, {0, 0, dim}, {3, 1, dim}, {1, 3, dim}, {2, 3, square}, {3, 2, square}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        FArray<float, 2> a({c.rows, c.cols});
        a.fill(7.f);
        FArray<float, 2> inv({5, 5});
        inv.fill(9.f);
        clear_error();
        error_state.flag = true;
        inverse_matrix_r(a, inv);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), c.text);
        EXPECT_EQ(inv.extent(0), c.rows);
        EXPECT_EQ(inv.extent(1), c.rows);
        for (std::size_t k = 0; k < inv.size(); ++k) EXPECT_EQ(inv.data()[k], 0.f);
    }
    clear_error();
    FArray<float, 2> out;
    // The integer member writes a float result array, and it reports squareness with its own
    // wording.
    inverse_matrix_i(FArray<std::int32_t, 2>({2, 3}), out);
    EXPECT_EQ(message(), "Inverse_Matrix@KOLT_Maths: The integer arrary have to be square NxN!");
    FArray<ComplexF, 2> cout;
    inverse_matrix_c(FArray<ComplexF, 2>({1, 3}), cout);
    EXPECT_EQ(message(), "Inverse_Matrix@KOLT_Maths: The dimension of the complex arrary have to be > 1!");
    // A 1x3 complex input leaves a 1x1 output, since the output takes the row count.
    EXPECT_EQ(cout.extent(0), 1u);
}

TEST(InverseMatrix, DispatchByOrder) {
    // 0.001 I: the closed form of order 4 judges |det| = 1e-12 against the
    // tolerance and reports; the LU route of order 5 does not.
    FArray<float, 2> inv;
    clear_error();
    inverse_matrix_r(scaled_identity<float>(4, 0.001f), inv);
    EXPECT_EQ(message(), "MATINV4_R@MATHS: Determinant is zero, singular matrix!");
    // The order-4 closed form reports but still writes the inverse, so inv(3, 3) is 1/0.001 =
    // 1000.
    EXPECT_NEAR(inv(3, 3), 1000.f, 0.01f);
    clear_error();
    inverse_matrix_r(scaled_identity<float>(5, 0.001f), inv);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_NEAR(inv(4, 4), 1000.f, 0.01f);
    clear_error();
    // At order two the determinant is 1e-6, which is also judged singular by the closed form.
    inverse_matrix_r(scaled_identity<float>(2, 0.001f), inv);
    EXPECT_EQ(message(), "MATINV2_R@MATHS: Determinant is zero, singular matrix!");
}

// preset_error leaves code 1 with the message "earlier report". A good inversion must keep both,
// for the Mat3f overload and the array overload alike.
TEST(InverseMatrix, SuccessLeavesAnEarlierReport) {
    preset_error();
    Mat3f inv;
    inverse_matrix_r(mat3_identity(), inv);
    EXPECT_EQ(inv, mat3_identity());
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(message(), "earlier report");

    FArray<float, 2> a = scaled_identity<float>(3, 1.f), out;
    inverse_matrix_r(a, out);
    EXPECT_EQ(out(1, 1), 1.f);
    EXPECT_EQ(message(), "earlier report");
}

// Passing the same array as input and output must still give the inverse of [[1,2],[3,4]] = -1/2 *
// [[4,-2],[-3,1]].
TEST(InverseMatrix, ResultMayBeTheArgument) {
    auto a = rows<float>({{1, 2}, {3, 4}});
    inverse_matrix_r(a, a);
    EXPECT_EQ(a(0, 0), -2.f);
    EXPECT_EQ(a(1, 0), 1.5f);
}

// A well-scaled 3x3 must invert without report, and ub * inv must be within 1e-5 of the identity.
TEST(InverseMatrix, UbMatrixRoundTrip) {
    const Mat3f ub{{{0.0123f, -0.0831f, 0.0012f}, {0.0917f, 0.0114f, -0.0203f}, {0.0101f, 0.0042f, 0.1305f}}};
    clear_error();
    Mat3f inv;
    inverse_matrix_r(ub, inv);
    EXPECT_EQ(error_state.code, 0);  // |det| ~ 1e-3, above the tolerance
    const Mat3f p = mat3_mul(ub, inv);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[i][j], i == j ? 1.f : 0.f, 1e-5f);
}

TEST(InverseMatrix, IntegerMember) {
    FArray<float, 2> inv;
    clear_error();
    // [[2,1],[1,1]] has determinant 1, so its inverse [[1,-1],[-1,2]] is exact in float.
    inverse_matrix_i(rows<std::int32_t>({{2, 1}, {1, 1}}), inv);
    EXPECT_EQ(inv(0, 0), 1.f);
    EXPECT_EQ(inv(0, 1), -1.f);
    EXPECT_EQ(inv(1, 0), -1.f);
    EXPECT_EQ(inv(1, 1), 2.f);
    EXPECT_EQ(error_state.code, 0);
    // 2^24 + 1 becomes 2^24 (nearest float, ties to even) before inverting.
    inverse_matrix_i(rows<std::int32_t>({{16777217, 0}, {0, 1}}), inv);
    EXPECT_EQ(inv(0, 0), 1.f / 16777216.f);
}

// Each case presets a report and then zeroes the code, so the code alone shows whether this call
// reported. Entries are compared even for reported cases, because the closed form still divides.
TEST(ClosedFormInverse, RealTable) {
    struct Case {
        const char* name;
        FArray<float, 2> a;
        FArray<float, 2> inverse;
        bool reported;
    };
    // With ones everywhere the determinant is 0, so 1/0 and -1/0 give the expected ±inf pattern. A
    // determinant of exactly 1e-5 is reported, yet 1/1e-5 is still written.
    const Case cases[] = {
        {"2x2 regular", rows<float>({{1, 2}, {3, 4}}), rows<float>({{-2, 1}, {1.5f, -0.5f}}), false},
        {"2x2 ones", rows<float>({{1, 1}, {1, 1}}), rows<float>({{inf, -inf}, {-inf, inf}}), true},
        {"tolerance itself counts", rows<float>({{1e-5f, 0}, {0, 1}}), rows<float>({{1.f / 1e-5f, 0}, {0, 1}}),
         true},
        {"3x3 regular", rows<float>({{2, 0, 0}, {0, 4, 0}, {1, 0, 1}}),
         rows<float>({{0.5f, 0, 0}, {0, 0.25f, 0}, {-0.5f, 0, 1}}), false},
        {"4x4 identity", scaled_identity<float>(4, 1.f), scaled_identity<float>(4, 1.f), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preset_error();
        error_state.code = 0;
        FArray<float, 2> inv;
        inverse_matrix_r(c.a, inv);
        EXPECT_EQ(error_state.code, c.reported ? 1 : 0);
        for (std::size_t i = 0; i < inv.extent(0); ++i)
            for (std::size_t j = 0; j < inv.extent(1); ++j)
                EXPECT_FLOAT_EQ(inv(i, j), c.inverse(i, j)) << i << "," << j;
    }
}

// All cofactors of the ones matrix are 0 and so is the determinant, so each entry is 0/0 = NaN.
// The flag preset to false stays false.
TEST(ClosedFormInverse, SingularThreeByThreeGivesNaNAndTheMessage) {
    Mat3f ones;
    for (auto& r : ones) r.fill(1.f);
    clear_error();
    error_state.flag = false;
    const Mat3f inv = matinv3_r(ones);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_FALSE(error_state.flag);
    EXPECT_EQ(message(), "MATINV3_R@MATHS: Determinant is zero, singular matrix!");
    for (const auto& r : inv)
        for (float v : r) EXPECT_TRUE(std::isnan(v));
}

TEST(ClosedFormInverse, ScaledTestJudgesAMatrixAgainstItsOwnSize) {
    // A rotation times 0.02 (det 8e-6) is singular to the general rule only.
    const float c = 0.8f, s = 0.6f;
    // A 0.8/0.6 rotation scaled by 0.02 gives det = 0.02^3 = 8e-6. The plain closed form reports
    // this; the scaled one inverts it to within 1e-6.
    Mat3f a{{{0.02f * c, -0.02f * s, 0.f}, {0.02f * s, 0.02f * c, 0.f}, {0.f, 0.f, 0.02f}}};
    clear_error();
    matinv3_r(a);
    EXPECT_EQ(error_state.code, 1);
    clear_error();
    const Mat3f inv = matinv3_r_scaled(a);
    EXPECT_EQ(error_state.code, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0.f;
            for (int k = 0; k < 3; ++k) sum += inv[i][k] * a[k][j];
            EXPECT_NEAR(sum, i == j ? 1.f : 0.f, 1e-6f) << i << "," << j;
        }
    // Rank 2 (row 3 = row 1 + row 2) and a zero row, at any size, stay singular.
    for (float scale : {100.f, 1.f, 0.005f}) {
        // Row three equals row one plus row two (0.3+0.2, 0.7-0.4, 0.1+0.9), so the rank is two at
        // every scale tried.
        const Mat3f rank2{{{0.3f * scale, 0.7f * scale, 0.1f * scale},
                           {0.2f * scale, -0.4f * scale, 0.9f * scale},
                           {0.5f * scale, 0.3f * scale, 1.0f * scale}}};
        Mat3f zero_row = a;
        zero_row[1] = {0.f, 0.f, 0.f};
        for (const Mat3f& m : {rank2, zero_row}) {
            clear_error();
            matinv3_r_scaled(m);
            EXPECT_EQ(error_state.code, 1) << scale;
            EXPECT_EQ(message(), "MATINV3_R@MATHS: Determinant is zero, singular matrix!");
        }
    }
    clear_error();
}

TEST(ClosedFormInverse, FourByFourGeneral) {
    // A symmetric, diagonally dominant 4x4 goes through the front end to the order-4 closed form
    // and must invert within 1e-6.
    const auto a = rows<float>({{4, 1, 2, 0}, {1, 5, 0, 1}, {2, 0, 6, 1}, {0, 1, 1, 3}});
    FArray<float, 2> inv;
    clear_error();
    inverse_matrix_r(a, inv);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_LT(identity_error(a, inv, 4), 1e-6f);
}

TEST(ClosedFormInverse, ToleranceSetterMovesTheThreshold) {
    // The determinant is 1e-4. It passes the default threshold but is reported after the threshold
    // is raised to 1e-3. The code is not cleared in between, so the second call must set it
    // itself.
    const SqMat<float, 2> a{{{0.01f, 0.f}, {0.f, 0.01f}}};  // det 1e-4
    clear_error();
    matinv2_r(a);
    EXPECT_EQ(error_state.code, 0);
    set_maths_tolerance(1e-3f);
    matinv2_r(a);
    EXPECT_EQ(error_state.code, 1);
    // This restores the default so later checks see the usual threshold.
    set_maths_tolerance();
}

TEST(ClosedFormInverse, ComplexUsesTheModulus) {
    // det = i * 1e-3: the real part is 0 but the modulus is above the tolerance.
    const SqMat<ComplexF, 2> a{{{ComplexF{0.f, 1e-3f}, ComplexF{}}, {ComplexF{}, ComplexF{1.f, 0.f}}}};
    clear_error();
    // 1/(1e-3 i) = -1000 i, so the real part is 0 and the imaginary part is -1000.
    const auto inv = matinv2_c(a);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_FLOAT_EQ(inv[0][0].re, 0.f);
    EXPECT_FLOAT_EQ(inv[0][0].im, -1000.f);
    EXPECT_EQ(inv[1][1], (ComplexF{1.f, 0.f}));

    const SqMat<ComplexF, 3> ones{{{ComplexF{1, 0}, ComplexF{1, 0}, ComplexF{1, 0}},
                                   {ComplexF{1, 0}, ComplexF{1, 0}, ComplexF{1, 0}},
                                   {ComplexF{1, 0}, ComplexF{1, 0}, ComplexF{1, 0}}}};
    matinv3_c(ones);
    EXPECT_EQ(message(), "MATINV3_C@MATHS: Determinant is zero, singular matrix!");

    // A general 4x4 complex matrix through the front end.
    FArray<ComplexF, 2> c({4, 4}), ci;
    // Diagonal 4 plus j/4 i, and off-diagonal 0.5(i+1) plus j/4 i, give a dominant diagonal, so
    // the order-4 complex closed form should not report.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            c(i, j) = ComplexF{i == j ? 4.f : 0.5f * static_cast<float>(i + 1), 0.25f * static_cast<float>(j)};
    clear_error();
    inverse_matrix_c(c, ci);
    EXPECT_EQ(error_state.code, 0);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) {
            ComplexF s{};
            for (std::size_t k = 0; k < 4; ++k) s = s + c(i, k) * ci(k, j);
            EXPECT_NEAR(s.re, i == j ? 1.f : 0.f, 1e-5f);
            EXPECT_NEAR(s.im, 0.f, 1e-5f);
        }
}

// Copies a real array into a complex one with zero imaginary parts, keeping the same shape.
FArray<ComplexF, 2> complex_of(const FArray<float, 2>& a) {
    FArray<ComplexF, 2> c({a.extent(0), a.extent(1)});
    for (std::size_t j = 0; j < a.extent(1); ++j)
        for (std::size_t i = 0; i < a.extent(0); ++i) c(i, j) = ComplexF{a(i, j), 0.f};
    return c;
}

// matinv at order 5 gives 2I -> 0.5I. 0.01I and a zero first row are both reported. A reported
// case must return a 5x5 of zeros.
TEST(GaussJordanInverse, Table) {
    auto zero_first = FArray<float, 2>({5, 5});
    // Ones only below the diagonal leave row one, and the last column, all zero.
    for (std::size_t i = 1; i < 5; ++i) zero_first(i, i - 1) = 1.f;
    struct Case {
        const char* name;
        FArray<float, 2> a;
        const char* report;
    };
    const Case cases[] = {
        {"2 I", scaled_identity<float>(5, 2.f), nullptr},
        {"0.01 I: running determinant below the floor", scaled_identity<float>(5, 0.01f),
         "MatInv@KOLT_Maths: Singular matrix!"},
        {"zero first row", zero_first, "MatInv@KOLT_Maths: Singular matrix!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_error();
        const auto inv = matinv(complex_of(c.a), 5);
        ASSERT_EQ(inv.extent(0), 5u);
        if (c.report) {
            EXPECT_EQ(message(), c.report);
            for (std::size_t k = 0; k < inv.size(); ++k) EXPECT_EQ(inv.data()[k], (ComplexF{}));
        } else {
            EXPECT_EQ(error_state.code, 0);
            for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(inv(i, i), (ComplexF{0.5f, 0.f}));
        }
    }
}

// Each row and column holds one 1, so the inverse must equal the transpose exactly, without
// tolerance.
TEST(GaussJordanInverse, PermutationGivesItsTransposeExactly) {
    const std::size_t perm[5] = {2, 4, 0, 1, 3};  // row i has its 1 in column perm[i]
    FArray<ComplexF, 2> p({5, 5});
    for (std::size_t i = 0; i < 5; ++i) p(i, perm[i]) = ComplexF{1.f, 0.f};
    clear_error();
    FArray<ComplexF, 2> inv;
    inverse_matrix_c(p, inv);
    EXPECT_EQ(error_state.code, 0);
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(inv(i, j), p(j, i)) << i << "," << j;
}

TEST(GaussJordanInverse, GeneralComplexMatrix) {
    FArray<ComplexF, 2> a({6, 6});
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j)
            a(i, j) = ComplexF{static_cast<float>((3 * i + 5 * j) % 7) - 3.f, static_cast<float>((i * j) % 5) - 2.f};
    clear_error();
    const auto inv = matinv(a, 6);
    EXPECT_EQ(error_state.code, 0);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) {
            ComplexF s{};
            for (std::size_t k = 0; k < 6; ++k) s = s + a(i, k) * inv(k, j);
            EXPECT_NEAR(s.re, i == j ? 1.f : 0.f, 1e-4f);
            EXPECT_NEAR(s.im, 0.f, 1e-4f);
        }
}

TEST(LuInverse, Table) {
    auto two_equal = rows<float>({{1, 2, 3, 4, 5}, {2, 1, 0, 1, 2}, {1, 2, 3, 4, 5}, {0, 0, 1, 0, 0}, {5, 4, 3, 2, 9}});
    struct Case {
        const char* name;
        FArray<float, 2> a;
        bool reported;
        FArray<float, 2> expect;  // empty: check A * inverse = I
    };
    const Case cases[] = {
        {"1e-4 I of order 6", scaled_identity<float>(6, 1e-4f), false, scaled_identity<float>(6, 1e4f)},
        {"1e-5 I of order 8: determinant below 2^-126", scaled_identity<float>(8, 1e-5f), true,
         scaled_identity<float>(8, 1e-5f)},
        {"general", rows<float>({{4, 1, 0, 0, 2}, {1, 5, 1, 0, 0}, {0, 1, 6, 1, 0}, {0, 0, 1, 7, 1}, {2, 0, 0, 1, 8}}),
         false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_error();
        FArray<float, 2> inv;
        invert_matrix(c.a, inv);
        if (c.reported)
            EXPECT_EQ(message(), "Invert_Matrix@KOLT_Maths: Singular Matrix using LU_Decomp procedure");
        else
            EXPECT_EQ(error_state.code, 0);
        // An empty expectation means the check is the product with the input instead of a fixed
        // answer.
        if (c.expect.size() == 0) {
            EXPECT_LT(identity_error(c.a, inv, c.a.extent(0)), 1e-6f);
        } else {
            for (std::size_t k = 0; k < inv.size(); ++k) EXPECT_FLOAT_EQ(inv.data()[k], c.expect.data()[k]);
        }
    }

    // Two equal rows: the factored work matrix comes back, the row order all the same.
    clear_error();
    FArray<float, 2> inv;
    std::vector<std::int32_t> perm;
    // The optional third argument receives the row permutation, one entry per row.
    invert_matrix(two_equal, inv, &perm);
    EXPECT_EQ(message(), "Invert_Matrix@KOLT_Maths: Singular Matrix using LU_Decomp procedure");
    ASSERT_EQ(perm.size(), 5u);
    EXPECT_EQ(perm[0], 1);  // 2/2 is the largest scaled entry of the first column
    EXPECT_EQ(inv(0, 0), 2.f);  // the rows were exchanged in the factors
    EXPECT_EQ(inv(1, 0), 0.5f);  // multiplier of the former first row
}

}  // namespace
}  // namespace kolt
