// Comparison tolerance, exchanges, outer and triple products.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <kolt/foundation/maths/complex.hpp>
#include <kolt/foundation/core/mat3.hpp>
#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/number_tests.hpp>

namespace kolt {

// get_maths_tolerance / set_maths_tolerance: foundation/core/number_tests.hpp.

// x takes y's value and y takes x's.
template <class T>
inline void exchange_values(T& x, T& y) {
    T t = x;
    x = y;
    y = t;
}
inline void exchange_values_c(ComplexF& x, ComplexF& y) { exchange_values(x, y); }
inline void exchange_values_i(std::int32_t& x, std::int32_t& y) { exchange_values(x, y); }
inline void exchange_values_r(float& x, float& y) { exchange_values(x, y); }

// The exchange only when mask is true.
template <class T>
inline void masked_exchange(T& x, T& y, bool mask) {
    if (mask) exchange_values(x, y);
}
inline void masked_exchange_c(ComplexF& x, ComplexF& y, bool mask) { masked_exchange(x, y, mask); }
inline void masked_exchange_i(std::int32_t& x, std::int32_t& y, bool mask) { masked_exchange(x, y, mask); }
inline void masked_exchange_r(float& x, float& y, bool mask) { masked_exchange(x, y, mask); }

// r(i, j) = a(i) * b(j): a matrix of a.size() rows and b.size() columns.
FArray<float, 2> outer_product_r(std::span<const float> a, std::span<const float> b);

// a . (b x c) = a1(b2 c3 - b3 c2) + a2(b3 c1 - b1 c3) + a3(b1 c2 - b2 c1).
// The integer form wraps modulo 2^32 (two's complement) when the exact value
// does not fit in 32 bits.
std::int32_t triple_product_i(const std::array<std::int32_t, 3>& a, const std::array<std::int32_t, 3>& b,
                              const std::array<std::int32_t, 3>& c);
float triple_product_r(const Vec3f& a, const Vec3f& b, const Vec3f& c);

}  // namespace kolt
