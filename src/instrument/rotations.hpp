// Degree trigonometry and the axis rotations applied to diffraction vectors.
//
// Shared by the geometry routines and by the table writer, which computes the
// sines and cosines of a frame's angles once and applies the same rotations
// per pixel: both must give the same bits.
#pragma once

#include <cmath>

#include <kolt/foundation/core/mat3.hpp>

namespace kolt {

inline constexpr float kDegToRad = 0.017453292519943295f;
inline constexpr float kRadToDeg = 57.29577951308232f;

inline float sind(float a) { return std::sin(a * kDegToRad); }
inline float cosd(float a) { return std::cos(a * kDegToRad); }
inline float tand(float a) { return std::tan(a * kDegToRad); }
inline float atan2d(float y, float x) { return std::atan2(y, x) * kRadToDeg; }

// Phi(a) v and its transpose, with c, s the cosine and sine of a; Omega is
// applied the same way.
inline Vec3f phi_apply(float c, float s, const Vec3f& v) { return {c * v[0] + s * v[1], -s * v[0] + c * v[1], v[2]}; }
inline Vec3f phi_apply_t(float c, float s, const Vec3f& v) { return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]}; }
// Chi(a) v and its transpose.
inline Vec3f chi_apply(float c, float s, const Vec3f& v) { return {c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]}; }
inline Vec3f chi_apply_t(float c, float s, const Vec3f& v) { return {c * v[0] - s * v[2], v[1], s * v[0] + c * v[2]}; }

// Laboratory-frame diffraction vector of the beam scattered towards the
// detector angles gamma, nu: r = 1 / lambda times each component, products
// taken left to right: (r sin g cos n, r (cos g cos n - 1), r sin n).
inline Vec3f z4_from_gamma_nu(float lambda, float gamma, float nu) {
    const float r = 1.0f / lambda;
    const float cg = cosd(gamma), sg = sind(gamma);
    const float cn = cosd(nu), sn = sind(nu);
    return {r * sg * cn, r * (cg * cn - 1.0f), r * sn};
}

}  // namespace kolt
