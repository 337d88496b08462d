/*
 * Builds the outer product of two float vectors and the scalar triple product, with one template
 * serving both the wrapping 32-bit integer form and the float form.
 */
#include <kolt/foundation/maths/tolerance.hpp>

#include <kolt/foundation/maths/wrap_int.hpp>

namespace kolt {

FArray<float, 2> outer_product_r(std::span<const float> a, std::span<const float> b) {
    // For a = {1, 2} and b = {3, 4, 5}, r is 2 by 3 and r(1, 2) = 2 * 5 = 10.
    FArray<float, 2> r({a.size(), b.size()});
    for (std::size_t j = 0; j < b.size(); ++j)
        for (std::size_t i = 0; i < a.size(); ++i) r(i, j) = a[i] * b[j];
    return r;
}

namespace {
template <class T, class V>
T triple(const V& a, const V& b, const V& c) {
    return T(a[0]) * (T(b[1]) * T(c[2]) - T(b[2]) * T(c[1])) + T(a[1]) * (T(b[2]) * T(c[0]) - T(b[0]) * T(c[2])) +
           T(a[2]) * (T(b[0]) * T(c[1]) - T(b[1]) * T(c[0]));
}
}  // namespace

std::int32_t triple_product_i(const std::array<std::int32_t, 3>& a, const std::array<std::int32_t, 3>& b,
                              const std::array<std::int32_t, 3>& c) {
    // Each component becomes WrapI32 before any product, so every multiply and sum wraps modulo
    // 2^32 rather than overflowing.
    return triple<WrapI32>(a, b, c).value();
}

float triple_product_r(const Vec3f& a, const Vec3f& b, const Vec3f& c) { return triple<float>(a, b, c); }

}  // namespace kolt
