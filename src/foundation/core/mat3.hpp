// Small fixed-size single-precision vectors and matrices.
#pragma once

#include <array>

namespace kolt {

using Vec3f = std::array<float, 3>;
// m[i][j] is row i, column j (0-based).
using Mat3f = std::array<std::array<float, 3>, 3>;

inline Mat3f mat3_identity() { return {{{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}}}; }

// m * v, each component summed left to right: m[i][0]*v[0] + m[i][1]*v[1] + m[i][2]*v[2].
inline Vec3f mat3_mul(const Mat3f& m, const Vec3f& v) {
    Vec3f r;
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

// a * b, each element summed over k left to right.
inline Mat3f mat3_mul(const Mat3f& a, const Mat3f& b) {
    Mat3f r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

inline Mat3f mat3_transpose(const Mat3f& a) {
    Mat3f r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
    return r;
}

}  // namespace kolt
