// Vector equality, index sorting, exchange sort, integer and zero tests.
//
// All tolerance tests read the current maths tolerance (get_maths_tolerance)
// at every call and are absolute. Reports use the code-only form (code 1,
// flag untouched); nothing clears the error record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <kolt/foundation/maths/complex.hpp>
#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/number_tests.hpp>

namespace kolt {

// Element-wise equality of the first count elements, count being the common
// length, or n when given and smaller; at least the first element is compared
// (also for n <= 0). Lengths that differ: reports
// "MATHS@EQUAL_VECTOR_x: The size of A and B vector are different!" and gives
// false. Two empty vectors are equal (there is no first element to compare).
// Real: |a - b| <= tol; complex: both parts within tol; integer: exact.
bool equal_vector_c(std::span<const ComplexF> a, std::span<const ComplexF> b, std::optional<std::int32_t> n = {});
bool equal_vector_i(std::span<const std::int32_t> a, std::span<const std::int32_t> b,
                    std::optional<std::int32_t> n = {});
bool equal_vector_r(std::span<const float> a, std::span<const float> b, std::optional<std::int32_t> n = {});

// Index quicksort (median of three, straight insertion for ranges of up to 7
// entries, a stack of 50 entries for pending ranges; not stable). On return
// values[order[0]] <= values[order[1]] <= ... <= values[order[n-1]].
// order holds 0-BASED indices into values. values is not changed. n <= 0 leaves
// order untouched; n larger than order or values is cut to the shorter of them.
// A full stack reports "MATHS@SORT_x: NSTACK too small in SORT_x procedure" and
// returns with order a partly sorted permutation.
void sort_i(std::span<std::int32_t> order, std::span<const std::int32_t> values, std::int32_t n);
void sort_r(std::span<std::int32_t> order, std::span<const float> values, std::int32_t n);

// Ascending exchange (bubble) sort of the first n elements in place (all when n
// is absent; n is cut to the array's length).
void exchange_sort_i(std::span<std::int32_t> a, std::optional<std::int32_t> n = {});

// is_integer_s and is_zero_r: foundation/core/number_tests.hpp.
// Every element passes is_integer_s (true when empty).
bool is_integer_v(std::span<const float> v);
bool is_integer_m(const FArray<float, 2>& m);

// |z| <= tol, the modulus in double precision rounded to float.
bool is_zero_c(ComplexF z);

namespace detail {
// The index sort with a given stack capacity (at most 50; sort_i and sort_r use 50).
template <class T>
void index_sort(std::span<std::int32_t> order, std::span<const T> values, std::int32_t n, int stack_capacity,
                const char* overflow_message);
}  // namespace detail

}  // namespace kolt
