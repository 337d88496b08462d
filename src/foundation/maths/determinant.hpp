// Determinants of complex, integer and real square matrices.
//
// The front ends determinant_c/_i/_r take a matrix and its order n: n <= 1 is
// reported, n = 2, 3, 4 use the closed forms (on the leading n x n block), n >= 5
// the general routines detern_c/_i/_r. Failures are reported in the code-only
// form (code 1, flag untouched); success leaves the error record as it was.
// A matrix with fewer than n rows or columns is reported as too small and
// gives 0 (0 + 0i) instead of being read out of range.
// Integer arithmetic wraps modulo 2^32 (two's complement) on overflow.
#pragma once

#include <cstdint>

#include <kolt/foundation/maths/complex.hpp>
#include <kolt/foundation/maths/sqmat.hpp>
#include <kolt/foundation/maths/wrap_int.hpp>
#include <kolt/foundation/core/farray.hpp>

namespace kolt {

namespace detail {

// 2x2: a11 a22 - a12 a21.
template <class T, class M>
inline T det2(const M& a) {
    return T(a[0][0]) * T(a[1][1]) - T(a[0][1]) * T(a[1][0]);
}

// Rule of Sarrus on rows r0, r1, r2 and columns c0, c1, c2 of a.
template <class T, class M>
inline T det3_sub(const M& a, int r0, int r1, int r2, int c0, int c1, int c2) {
    const T a11 = a[r0][c0], a12 = a[r0][c1], a13 = a[r0][c2];
    const T a21 = a[r1][c0], a22 = a[r1][c1], a23 = a[r1][c2];
    const T a31 = a[r2][c0], a32 = a[r2][c1], a33 = a[r2][c2];
    return (a11 * a22 * a33 + a12 * a23 * a31 + a13 * a21 * a32) - (a13 * a22 * a31 + a12 * a21 * a33 + a11 * a23 * a32);
}

template <class T, class M>
inline T det3(const M& a) {
    return det3_sub<T>(a, 0, 1, 2, 0, 1, 2);
}

// 4x4: expansion along the first row into 3x3 minors.
template <class T, class M>
inline T det4(const M& a) {
    const T m1 = det3_sub<T>(a, 1, 2, 3, 1, 2, 3);
    const T m2 = det3_sub<T>(a, 1, 2, 3, 0, 2, 3);
    const T m3 = det3_sub<T>(a, 1, 2, 3, 0, 1, 3);
    const T m4 = det3_sub<T>(a, 1, 2, 3, 0, 1, 2);
    return T(a[0][0]) * m1 - T(a[0][1]) * m2 + T(a[0][2]) * m3 - T(a[0][3]) * m4;
}

}  // namespace detail

// Closed forms, without any singularity test.
inline ComplexF determinant_2x2_c(const SqMat<ComplexF, 2>& a) { return detail::det2<ComplexF>(a); }
inline std::int32_t determinant_2x2_i(const SqMat<std::int32_t, 2>& a) { return detail::det2<WrapI32>(a).value(); }
inline float determinant_2x2_r(const SqMat<float, 2>& a) { return detail::det2<float>(a); }
inline ComplexF determinant_3x3_c(const SqMat<ComplexF, 3>& a) { return detail::det3<ComplexF>(a); }
inline std::int32_t determinant_3x3_i(const SqMat<std::int32_t, 3>& a) { return detail::det3<WrapI32>(a).value(); }
inline float determinant_3x3_r(const SqMat<float, 3>& a) { return detail::det3<float>(a); }
inline ComplexF determinant_4x4_c(const SqMat<ComplexF, 4>& a) { return detail::det4<ComplexF>(a); }
inline std::int32_t determinant_4x4_i(const SqMat<std::int32_t, 4>& a) { return detail::det4<WrapI32>(a).value(); }
inline float determinant_4x4_r(const SqMat<float, 4>& a) { return detail::det4<float>(a); }

// Choice by n (see above).
ComplexF determinant_c(const FArray<ComplexF, 2>& a, std::int32_t n);
std::int32_t determinant_i(const FArray<std::int32_t, 2>& a, std::int32_t n);
float determinant_r(const FArray<float, 2>& a, std::int32_t n);

// Gauss-Jordan elimination with complete pivoting on the leading n x n block;
// returns the running product early (no report) once its modulus is below 2^-23,
// and reports a pivot below 2^-23. n <= 0 gives 1 + 0i.
ComplexF detern_c(const FArray<ComplexF, 2>& a, std::int32_t n);
// LU route: d * exp(sum ln|u(i)|); a singular factorisation is reported and
// gives 0. n <= 0 gives 1. The integer form rounds half away from zero; a value
// beyond the 32-bit range saturates at the nearest bound (NaN gives 0).
std::int32_t detern_i(const FArray<std::int32_t, 2>& a, std::int32_t n);
float detern_r(const FArray<float, 2>& a, std::int32_t n);

// Determinant of the real 2n x 2n matrix [[Re A, -Im A], [Im A, Re A]],
// equal to |det A|^2 up to rounding.
float pseudodeterm(const FArray<ComplexF, 2>& a, std::int32_t n);

}  // namespace kolt
