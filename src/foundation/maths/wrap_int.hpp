// 32-bit integer arithmetic that wraps modulo 2^32 instead of overflowing.
#pragma once

#include <cstdint>

namespace kolt {

// Bits are kept unsigned so that add, subtract and multiply wrap under unsigned rules, and value()
// reads them back as int32.
struct WrapI32 {
    std::uint32_t v = 0;
    WrapI32() = default;
    WrapI32(std::int32_t x) : v(static_cast<std::uint32_t>(x)) {}
    std::int32_t value() const { return static_cast<std::int32_t>(v); }
};
inline WrapI32 wrap_raw(std::uint32_t v) {
    WrapI32 r;
    r.v = v;
    return r;
}
inline WrapI32 operator+(WrapI32 a, WrapI32 b) { return wrap_raw(a.v + b.v); }
inline WrapI32 operator-(WrapI32 a, WrapI32 b) { return wrap_raw(a.v - b.v); }
// Negation wraps as well, so negating INT32_MIN gives INT32_MIN.
inline WrapI32 operator-(WrapI32 a) { return wrap_raw(0u - a.v); }
inline WrapI32 operator*(WrapI32 a, WrapI32 b) { return wrap_raw(a.v * b.v); }

}  // namespace kolt
