// Single-precision complex values: a pair of floats, real part first.
//
// Products, sums and differences are plain single-precision arithmetic.
// Moduli and divisions are formed in double precision from the single-precision
// parts and rounded to single precision (complex_abs, complex_div,
// complex_reciprocal); std::complex is deliberately not used for those.
#pragma once

#include <cmath>

namespace kolt {

struct ComplexF {
    float re = 0.0f;
    float im = 0.0f;
};

inline bool operator==(ComplexF a, ComplexF b) { return a.re == b.re && a.im == b.im; }
inline ComplexF operator+(ComplexF a, ComplexF b) { return {a.re + b.re, a.im + b.im}; }
inline ComplexF operator-(ComplexF a, ComplexF b) { return {a.re - b.re, a.im - b.im}; }
inline ComplexF operator-(ComplexF a) { return {-a.re, -a.im}; }
// (x + iy)(u + iv) = (xu - yv) + i(xv + yu)
inline ComplexF operator*(ComplexF a, ComplexF b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// sqrt(re^2 + im^2) in double precision, rounded to float.
inline float complex_abs(ComplexF z) {
    const double r = z.re, i = z.im;
    return static_cast<float>(std::sqrt(r * r + i * i));
}

// w / p in double precision: ((pr*wr + pi*wi) + i(pr*wi - pi*wr)) * (1 / (pr^2 + pi^2)),
// each part rounded to float.
inline ComplexF complex_div(ComplexF w, ComplexF p) {
    const double pr = p.re, pi = p.im, wr = w.re, wi = w.im;
    const double q = 1.0 / (pr * pr + pi * pi);
    return {static_cast<float>((pr * wr + pi * wi) * q), static_cast<float>((pr * wi - pi * wr) * q)};
}

// 1 / d formed as conj(d) / |d|^2 in double precision, rounded to float.
inline ComplexF complex_reciprocal(ComplexF d) {
    const double dr = d.re, di = d.im;
    const double q = dr * dr + di * di;
    return {static_cast<float>(dr / q), static_cast<float>(-di / q)};
}

}  // namespace kolt
