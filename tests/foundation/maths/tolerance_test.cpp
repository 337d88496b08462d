/*
 * Checks the shared maths tolerance (get, set and reset to 1e-5), plain and masked exchange of
 * values, the real outer product, and integer and real triple products.
 */
#include <kolt/foundation/maths/tolerance.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace kolt {
namespace {

TEST(MathsTolerance, DefaultSetAndReset) {
    EXPECT_EQ(get_maths_tolerance(), 1.0e-5f);
    set_maths_tolerance(0.001f);
    EXPECT_EQ(get_maths_tolerance(), 0.001f);
    set_maths_tolerance(-2.0f);  // stored without a test
    EXPECT_EQ(get_maths_tolerance(), -2.0f);
    // With no argument, the tolerance goes back to its default of 1e-5.
    set_maths_tolerance();
    EXPECT_EQ(get_maths_tolerance(), 1.0e-5f);
}

TEST(Exchange, PlainAndMasked) {
    ComplexF x{1.f, 2.f}, y{3.f, 4.f};
    exchange_values_c(x, y);
    EXPECT_EQ(x, (ComplexF{3.f, 4.f}));
    EXPECT_EQ(y, (ComplexF{1.f, 2.f}));

    float a = 1.f, b = 2.f;
    masked_exchange_r(a, b, false);
    EXPECT_EQ(a, 1.f);
    EXPECT_EQ(b, 2.f);
    masked_exchange_r(a, b, true);
    EXPECT_EQ(a, 2.f);
    EXPECT_EQ(b, 1.f);
}

TEST(OuterProduct, RowsTimesColumnsAndEmpty) {
    const std::vector<float> a{1.f, 2.f, 3.f}, b{4.f, 5.f};
    const auto r = outer_product_r(a, b);
    ASSERT_EQ(r.extent(0), 3u);
    ASSERT_EQ(r.extent(1), 2u);
    const float expect[3][2] = {{4.f, 5.f}, {8.f, 10.f}, {12.f, 15.f}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(r(i, j), expect[i][j]);
    // An empty second factor gives an empty result.
    EXPECT_EQ(outer_product_r(a, std::vector<float>{}).size(), 0u);
}

TEST(TripleProduct, SignsAndDegenerateCases) {
    using V = std::array<std::int32_t, 3>;
    const V e1{1, 0, 0}, e2{0, 1, 0}, e3{0, 0, 1};
    EXPECT_EQ(triple_product_i(e1, e2, e3), 1);
    EXPECT_EQ(triple_product_i(e2, e1, e3), -1);
    EXPECT_EQ(triple_product_i(e1, e3, e2), -1);
    EXPECT_EQ(triple_product_i(e3, e2, e1), -1);
    // A repeated vector makes the triple product 0.
    EXPECT_EQ(triple_product_i(e1, e1, e3), 0);
    // 1*(50-48) - 2*(40-42) + 3*(32-35) = 2 + 4 - 9 = -3.
    EXPECT_EQ(triple_product_r({1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 10.f}), -3.f);
    // Beyond the 32-bit range the value wraps (2^31 * 2 = 2^32 -> 0) instead of overflowing.
    EXPECT_EQ(triple_product_i({65536, 0, 0}, {0, 32768, 0}, {0, 0, 2}), 0);
}

}  // namespace
}  // namespace kolt
