/*
 * Checks three LU routines and the matrix inverse that is built on them. lu_decomp factors a
 * square matrix in place, keeping L below the diagonal with its unit diagonal implied and U on and
 * above it. It also returns a sign d, a singular flag and, when asked, the 0-based row each step
 * swapped in. lu_back_substitution takes those factors and that order and overwrites b with the
 * solution. lu_decomp_permuted leaves rows where they are and reports in p which row holds each
 * pivot position.
 */
#include <kolt/foundation/maths/lu.hpp>

#include <gtest/gtest.h>

#include <vector>

#include <kolt/foundation/maths/inverse.hpp>
#include "maths_helpers.hpp"

namespace kolt {
namespace {

using testing::rows;

// One table row: the input, the expected flag, sign and swap order, and the expected in-place
// result. In "one interchange", order {1, 1} means step 0 swapped row 0 with row 1 and step 1
// swapped row 1 with itself.
struct LuCase {
    const char* name;
    FArray<float, 2> a;
    bool singular;
    float d;
    std::vector<std::int32_t> order;  // 0-based
    FArray<float, 2> factored;
};

TEST(LuDecomp, TableOfCases) {
    // Equals the float machine epsilon; the rank-one case expects the zero pivot U(1,1) to be
    // replaced by this value. In the scaled case, row scales are 1/100 and 1, so the scaled
    // entries are 0.02 and 1 and row 1 is chosen. That gives d = -1, multiplier 2 and U(1,1) = 100
    // - 2*1 = 98.
    const float eps = 1.1920929e-7f;
    const std::vector<LuCase> cases = {
        {"zero row leaves the matrix unchanged", rows<float>({{1, 2, 3}, {0, 0, 0}, {4, 5, 7}}), true, 1.f,
         {0, 1, 2}, rows<float>({{1, 2, 3}, {0, 0, 0}, {4, 5, 7}})},
        {"small diagonal: absolute floor", rows<float>({{1e-8f, 0}, {0, 1e-8f}}), true, 1.f, {0, 1},
         rows<float>({{1e-8f, 0}, {0, 1e-8f}})},
        {"one interchange", rows<float>({{0, 1}, {1, 0}}), false, -1.f, {1, 1}, rows<float>({{1, 0}, {0, 1}})},
        {"tie keeps the first row", rows<float>({{1, 0}, {1, 1}}), false, 1.f, {0, 1},
         rows<float>({{1, 0}, {1, 1}})},
        {"rank one: zero pivot replaced, the factorisation completes", rows<float>({{1, 2}, {2, 4}}), true, 1.f,
         {0, 1}, rows<float>({{1, 2}, {2, eps}})},
        {"scaled pivoting picks the relatively larger entry", rows<float>({{2, 100}, {1, 1}}), false, -1.f,
         {1, 1}, rows<float>({{1, 1}, {2, 98}})},
        {"1x1", rows<float>({{5}}), false, 1.f, {0}, rows<float>({{5}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FArray<float, 2> a = c.a;
        // d and singular start opposite to the expected values, so each check proves lu_decomp
        // wrote them.
        float d = 0.f;
        bool singular = !c.singular;
        std::vector<std::int32_t> order;
        lu_decomp(a, d, singular, &order);
        EXPECT_EQ(singular, c.singular);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(order, c.order);
        for (std::size_t i = 0; i < a.extent(0); ++i)
            for (std::size_t j = 0; j < a.extent(1); ++j) EXPECT_EQ(a(i, j), c.factored(i, j)) << i << "," << j;
    }
}

TEST(LuDecomp, RowScalesFollowTheirRowsThroughAnInterchange) {
    // Row scales 1/7, 1, 1/10. Column 0: scaled 2/7, 1, 7/10, so row 1 comes up
    // and takes its scale along. After the elimination column 1 holds -9 (old
    // row 0, scale 1/7) and 17 (row 2, scale 1/10): 9/7 < 17/10, so row 2 wins.
    // Had row 1 kept its own scale of 1 after the interchange, -9 would have won.
    const auto a = rows<float>({{2, -7, 1}, {-1, -1, 1}, {-7, 10, 5}});
    FArray<float, 2> f = a;
    float d = 0.f;
    bool singular = true;
    std::vector<std::int32_t> order;
    // Expected order {1, 2, 2}: step 0 swaps rows 0 and 1, step 1 swaps rows 1 and 2, and step 2
    // swaps nothing. Two interchanges give d = +1.
    lu_decomp(f, d, singular, &order);
    EXPECT_FALSE(singular);
    EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 2}));
    EXPECT_EQ(d, 1.f);
    // L = [[1,0,0],[7,1,0],[-2,-9/17,1]], U = [[-1,-1,1],[0,17,-2],[0,0,33/17]].
    const float expected[3][3] = {{-1, -1, 1}, {7, 17, -2}, {-2, -9.f / 17.f, 33.f / 17.f}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(f(i, j), expected[i][j]) << i << "," << j;

    // The inverse through these factors: adjugate / det, det = -33.
    FArray<float, 2> inv;
    std::vector<std::int32_t> perm;
    clear_error();
    // Inverts the unfactored a and asks for the pivot order. It must equal the order from
    // lu_decomp, and error_state must stay clear.
    invert_matrix(a, inv, &perm);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(perm, order);
    const float adj[3][3] = {{-15, 45, -6}, {-2, 17, -3}, {-17, 29, -9}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(inv(i, j), adj[i][j] / -33.f, 1e-6f) << i << "," << j;
}

// A 2x3 input is only flagged singular. Its values are left as they were, and the order argument
// is omitted here.
TEST(LuDecomp, NonSquareIsFlaggedSingularAndUntouched) {
    auto a = rows<float>({{1, 2, 3}, {4, 5, 6}});
    float d = 0.f;
    bool singular = false;
    lu_decomp(a, d, singular);
    EXPECT_TRUE(singular);
    EXPECT_EQ(a(1, 2), 6.f);
}

// Each matrix is factored first; lu_back_substitution then turns b into x with A x = b. For the
// swap matrix [[0,1],[1,0]], b = (3, 4) gives x = (4, 3).
TEST(LuBackSubstitution, SolvesFromTheFactors) {
    struct Case {
        FArray<float, 2> a;
        std::vector<float> b, x;
    };
    const std::vector<Case> cases = {
        {rows<float>({{0, 1}, {1, 0}}), {3, 4}, {4, 3}},
        {rows<float>({{0, 1}, {1, 0}}), {0, 0}, {0, 0}},
        {rows<float>({{2, 1, 1}, {4, 3, 3}, {8, 7, 9}}), {4, 10, 24}, {1, 1, 1}},
        // Leading zeros of b are skipped by the forward sums.
        {rows<float>({{1, 0, 0}, {1, 1, 0}, {1, 1, 1}}), {0, 0, 5}, {0, 0, 5}},
    };
    for (const auto& c : cases) {
        FArray<float, 2> lu = c.a;
        float d;
        bool singular;
        std::vector<std::int32_t> order;
        lu_decomp(lu, d, singular, &order);
        ASSERT_FALSE(singular);
        std::vector<float> b = c.b;
        lu_back_substitution(lu, order, b);
        for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(b[i], c.x[i], 1e-6f);
    }
}

// If b has a different length from the matrix, or an order entry points past it (5 with 2 rows), b
// comes back unchanged.
TEST(LuBackSubstitution, MismatchedSizesLeaveBUnchanged) {
    auto lu = rows<float>({{1, 0}, {0, 1}});
    std::vector<float> b{7};
    const std::vector<std::int32_t> order{0, 1};
    lu_back_substitution(lu, order, b);
    EXPECT_EQ(b[0], 7.f);
    std::vector<float> b2{7, 8};
    const std::vector<std::int32_t> bad{0, 5};
    lu_back_substitution(lu, bad, b2);
    EXPECT_EQ(b2, (std::vector<float>{7, 8}));
}

// No rows move. For [[0,1],[1,0]], row 1 holds pivot position 0, so p = (1, 0). Row 0's multiplier
// is 0/1 = 0, so every value keeps its place.
TEST(LuDecompPermuted, RowsStayInPlace) {
    auto a = rows<float>({{0, 1}, {1, 0}});
    std::vector<std::int32_t> p;
    lu_decomp_permuted(a, p);
    EXPECT_EQ(p, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(a(0, 0), 0.f);
    EXPECT_EQ(a(0, 1), 1.f);
    EXPECT_EQ(a(1, 0), 1.f);
    EXPECT_EQ(a(1, 1), 0.f);

    // Rows p[i] hold L (left of position i) and U: A = [[2,1],[4,3]] -> p = (1, 0),
    // row 1 = U row (4, 3), row 0 = multiplier 0.5 and U entry 1 - 0.5*3.
    auto b = rows<float>({{2, 1}, {4, 3}});
    lu_decomp_permuted(b, p);
    EXPECT_EQ(p, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(b(1, 0), 4.f);
    EXPECT_EQ(b(1, 1), 3.f);
    EXPECT_EQ(b(0, 0), 0.5f);
    EXPECT_EQ(b(0, 1), -0.5f);

    // A 1x1 matrix gives p = (0) and keeps its value.
    auto one = rows<float>({{5}});
    lu_decomp_permuted(one, p);
    EXPECT_EQ(p, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(one(0, 0), 5.f);
}

}  // namespace
}  // namespace kolt
