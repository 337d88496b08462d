/*
 * Checks comparing vectors within the shared tolerance, index sorts by quicksort with insertion
 * for short ranges and a fixed pending-range stack, an in-place exchange sort, and integer and
 * zero tests. The tolerance is global: a test that changes it must reset it so later tests see
 * 1e-5.
 */
#include <kolt/foundation/maths/vectors.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <kolt/foundation/maths/tolerance.hpp>
#include "maths_helpers.hpp"

namespace kolt {
namespace {

using testing::message;
using V = std::vector<float>;
using IV = std::vector<std::int32_t>;

TEST(EqualVector, RealWithinTolerance) {
    clear_error();
    // A difference of 5e-6 is within the default 1e-5, but 0.001 is not. With a count of 1, only
    // the first element is compared.
    EXPECT_TRUE(equal_vector_r(V{1.0f, 2.0f}, V{1.000005f, 2.0f}));
    EXPECT_FALSE(equal_vector_r(V{1.0f, 2.0f}, V{1.0f, 2.001f}));
    EXPECT_TRUE(equal_vector_r(V{1.0f, 2.0f}, V{1.0f, 2.001f}, 1));
    EXPECT_EQ(error_state.code, 0);
    // The flag is set false first, so the size-mismatch call is shown to set code 1 without
    // raising the flag.
    error_state.flag = false;
    EXPECT_FALSE(equal_vector_r(V{1.0f, 2.0f}, V{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(error_state.code, 1);
    EXPECT_FALSE(error_state.flag);
    EXPECT_EQ(message(), "MATHS@EQUAL_VECTOR_R: The size of A and B vector are different!");
}

TEST(EqualVector, IntegerCountRules) {
    const IV a{1, 2, 3}, b{1, 9, 9};
    EXPECT_TRUE(equal_vector_i(a, b, 1));
    // A count of 0 still compares the first element, and a negative count with unequal first
    // elements gives false.
    EXPECT_TRUE(equal_vector_i(a, b, 0));   // the first element is always compared
    EXPECT_FALSE(equal_vector_i(IV{5}, IV{6}, -4));
    EXPECT_FALSE(equal_vector_i(a, b, 2));
    EXPECT_FALSE(equal_vector_i(a, b, 99));  // more than the length: all of them
    EXPECT_TRUE(equal_vector_i(a, a));
    // Two empty vectors compare equal.
    EXPECT_TRUE(equal_vector_i(IV{}, IV{}));
    clear_error();
    EXPECT_FALSE(equal_vector_i(a, IV{1, 2}, 7));
    EXPECT_EQ(message(), "MATHS@EQUAL_VECTOR_I: The size of A and B vector are different!");
}

TEST(EqualVector, ComplexPartByPart) {
    using C = std::vector<ComplexF>;
    // The real and imaginary parts are each checked: here both differ by 9e-6, which is within
    // 1e-5.
    EXPECT_TRUE(equal_vector_c(C{{1.f, 1.f}}, C{{1.000009f, 0.999991f}}));
    EXPECT_FALSE(equal_vector_c(C{{1.f, 1.f}}, C{{1.f, 1.0001f}}));
    clear_error();
    EXPECT_FALSE(equal_vector_c(C{{1.f, 1.f}}, C{}));
    EXPECT_EQ(message(), "MATHS@EQUAL_VECTOR_C: The size of A and B vector are different!");
}

// order must be a permutation of 0..n-1 that sorts values.
template <class T>
void expect_sorted_permutation(const IV& order, const std::vector<T>& values) {
    // Asserts first that order holds each of 0..n-1 exactly once, then that values taken in that
    // order never decrease.
    IV seen = order;
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<std::int32_t>(i));
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LE(values[order[i - 1]], values[order[i]]);
}

TEST(IndexSort, ZeroBasedOrderTable) {
    struct Case {
        const char* name;
        V values;
        IV order;
    };
    V descending(20);
    IV reversed(20);
    for (int i = 0; i < 20; ++i) descending[i] = 20.f - static_cast<float>(i), reversed[i] = 19 - i;
    const Case cases[] = {
        {"three values", {3.f, 1.f, 2.f}, {1, 2, 0}},
        {"one value", {7.f}, {0}},
        {"twenty descending", descending, reversed},
        // Insertion keeps equal values in their order.
        {"ties in a short range", {2.f, 1.f, 2.f, 1.f}, {1, 3, 0, 2}},
        // Eight equal values go through one partition; the partition stops when
        // the scans meet (j <= i), which fixes where the equal entries end up.
        {"eight equal values", V(8, 5.f), {4, 3, 6, 5, 0, 1, 2, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every slot starts at -1, so the expected orders prove each slot was written.
        IV order(c.values.size(), -1);
        clear_error();
        sort_r(order, c.values, static_cast<std::int32_t>(c.values.size()));
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(error_state.code, 0);
    }
}

TEST(IndexSort, NothingToDoAndShortArrays) {
    IV order{42, 43};
    // A count of 0 or below leaves order exactly as it was.
    sort_r(order, V{2.f, 1.f}, 0);
    EXPECT_EQ(order, (IV{42, 43}));
    sort_r(order, V{2.f, 1.f}, -1);
    EXPECT_EQ(order, (IV{42, 43}));
    // n beyond the arrays is cut to them.
    sort_r(order, V{2.f, 1.f, 0.f}, 50);
    EXPECT_EQ(order, (IV{1, 0}));
}

TEST(IndexSort, LargerInputsSortIntegersAndReals) {
    std::vector<std::int32_t> iv(1000);
    V rv(1000);
    // A fixed-seed linear congruential sequence with unsigned wraparound, so the same data come
    // back on every run.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < iv.size(); ++i) {
        x = x * 1103515245u + 12345u;
        iv[i] = static_cast<std::int32_t>((x >> 16) % 50);  // many duplicates
        rv[i] = static_cast<float>((x >> 8) % 100000) / 7.f;
    }
    IV order(1000);
    sort_i(order, iv, 1000);
    expect_sorted_permutation(order, iv);
    sort_r(order, rv, 1000);
    expect_sorted_permutation(order, rv);
    // Input that is already sorted goes through the same sort again.
    std::sort(rv.begin(), rv.end());  // already sorted input
    sort_r(order, rv, 1000);
    expect_sorted_permutation(order, rv);
}

TEST(IndexSort, NaNValuesStayInRange) {
    V v(40);
    // Every third value is NaN. Only a valid permutation is required, and no order is checked.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(40 - i);
    IV order(v.size());
    sort_r(order, v, 40);
    IV seen = order;
    std::sort(seen.begin(), seen.end());
    IV expect(40);
    std::iota(expect.begin(), expect.end(), 0);
    EXPECT_EQ(seen, expect);
}

TEST(IndexSort, FullStackStopsWithAPermutation) {
    // A stack of 2 entries holds one pending range; ascending values of 100
    // entries need a second one at the second partition.
    V v(100);
    std::iota(v.begin(), v.end(), 0.f);
    IV order(100);
    clear_error();
    // The stack size of 2 is passed directly. The routine reports the message yet still leaves
    // order a permutation of 0..99.
    detail::index_sort<float>(order, v, 100, 2, "MATHS@SORT_R: NSTACK too small in SORT_R procedure");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(message(), "MATHS@SORT_R: NSTACK too small in SORT_R procedure");
    IV seen = order;
    std::sort(seen.begin(), seen.end());
    for (std::int32_t i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(ExchangeSort, WholeAndLeadingPart) {
    IV a{5, 3, 4, 1};
    exchange_sort_i(a);
    EXPECT_EQ(a, (IV{1, 3, 4, 5}));
    IV b{5, 3, 4, 1};
    // A count of 2 sorts only the first two elements, and a count of 1 changes nothing.
    exchange_sort_i(b, 2);
    EXPECT_EQ(b, (IV{3, 5, 4, 1}));
    IV c{2, 1};
    exchange_sort_i(c, 1);
    EXPECT_EQ(c, (IV{2, 1}));
    exchange_sort_i(c, 10);  // cut to the length
    EXPECT_EQ(c, (IV{1, 2}));
}

TEST(IntegerAndZeroTests, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        bool integer;
    };
    // 2.000004 and 0.999995 are within 1e-5 of an integer. 3.0e9 lies beyond the 32-bit range yet
    // still counts as integer, and NaN and infinity do not.
    const Case cases[] = {{2.000004f, true}, {2.5f, false}, {-3.0f, true}, {-2.5f, false},
                          {0.999995f, true},  {3.0e9f, true}, {-3.0e9f, true}, {nan, false}, {inf, false}};
    for (const auto& c : cases) EXPECT_EQ(is_integer_s(c.x), c.integer) << c.x;
    // An empty vector counts as all integers.
    EXPECT_TRUE(is_integer_v(V{}));
    EXPECT_TRUE(is_integer_v(V{1.f, -2.f}));
    EXPECT_FALSE(is_integer_v(V{1.f, 2.2f}));
    auto m = testing::rows<float>({{1.f, 2.f}, {3.f, 4.5f}});
    EXPECT_FALSE(is_integer_m(m));
    m(1, 1) = 4.f;
    EXPECT_TRUE(is_integer_m(m));

    EXPECT_TRUE(is_zero_r(-0.000009f));
    EXPECT_FALSE(is_zero_r(0.00002f));
    // The parts of 3e-6 and 4e-6 are both within 1e-5; the parts of 3e-5 and 4e-5 are not.
    EXPECT_TRUE(is_zero_c({0.000003f, 0.000004f}));
    EXPECT_FALSE(is_zero_c({0.00003f, 0.00004f}));

    // A tolerance of 0.1 makes 2.05 an integer and 0.05 zero. The reset restores 1e-5 for the
    // tests after this one.
    set_maths_tolerance(0.1f);
    EXPECT_TRUE(is_integer_s(2.05f));
    EXPECT_TRUE(is_zero_r(0.05f));
    set_maths_tolerance();
    EXPECT_FALSE(is_integer_s(2.05f));
}

}  // namespace
}  // namespace kolt
