// Fixed-order square matrices of any element kind: m[row][col], 0-based.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include <kolt/foundation/core/mat3.hpp>

namespace kolt {

template <class T, std::size_t N>
using SqMat = std::array<std::array<T, N>, N>;

static_assert(std::is_same_v<SqMat<float, 3>, Mat3f>);

}  // namespace kolt
