// Matrix inversion.
//
// Front ends inverse_matrix_c/_i/_r: the result is an n x n matrix (n = rows of
// the argument) set to 0 first; fewer than 2 rows or columns, or a matrix that
// is not square, is reported and leaves the zero result. Orders 2, 3, 4 go to
// the closed forms matinv2/3/4, larger orders to matinv (complex) or
// invert_matrix (real and integer). All reports are in the code-only form
// (code 1, flag untouched); nothing clears the error record, so a successful
// inversion leaves an earlier report standing.
#pragma once

#include <cstdint>
#include <vector>

#include <kolt/foundation/maths/complex.hpp>
#include <kolt/foundation/core/mat3.hpp>
#include <kolt/foundation/maths/sqmat.hpp>
#include <kolt/foundation/core/farray.hpp>

namespace kolt {

// General front end: n x n inverse of a square real matrix (n >= 2); the
// result is set to 0 first. Errors go to the error record (code-only form).
void inverse_matrix_r(const FArray<float, 2>& a, FArray<float, 2>& inverse);
// 3 x 3 convenience form of the same front end.
void inverse_matrix_r(const Mat3f& a, Mat3f& inverse);
// Complex and integer members (the integer matrix is converted to float first).
void inverse_matrix_c(const FArray<ComplexF, 2>& a, FArray<ComplexF, 2>& inverse);
void inverse_matrix_i(const FArray<std::int32_t, 2>& a, FArray<float, 2>& inverse);

// Closed-form inverses (adjugate times 1/determinant). When the determinant's
// magnitude is <= the maths tolerance the routine reports
// "MATINVn_x@MATHS: Determinant is zero, singular matrix!" and returns the
// closed-form result all the same (infinite or NaN entries for a zero determinant).
Mat3f matinv3_r(const Mat3f& a);
// The same inverse, with the matrix judged singular against its own scale:
// the report (MATINV3_R's message) is made when |det| <= tolerance x the
// product of the lengths of its three rows, a test that does not depend on the
// units of the matrix (any multiple of a rotation passes, a matrix of rank 2 or
// less does not). For matrices whose entries may be of any size, such as the
// UB matrix of a large unit cell, whose determinant is 1 / cell volume.
Mat3f matinv3_r_scaled(const Mat3f& a);
SqMat<float, 2> matinv2_r(const SqMat<float, 2>& a);
SqMat<float, 4> matinv4_r(const SqMat<float, 4>& a);
SqMat<ComplexF, 2> matinv2_c(const SqMat<ComplexF, 2>& a);
SqMat<ComplexF, 3> matinv3_c(const SqMat<ComplexF, 3>& a);
SqMat<ComplexF, 4> matinv4_c(const SqMat<ComplexF, 4>& a);

// Complex Gauss-Jordan inverse with complete pivoting of the leading n x n
// block. A running determinant or a pivot below 2^-23 in modulus is reported
// and gives the n x n zero matrix. A matrix smaller than n x n is reported too.
FArray<ComplexF, 2> matinv(const FArray<ComplexF, 2>& a, std::int32_t n);

// LU inverse of a square real matrix (n = rows). On a singular factorisation,
// or |det| <= 2^-126, reports and leaves in `inverse` the factored work matrix
// instead. perm (optional) receives the 0-based row order of the factorisation,
// on success and failure alike (resized to n when shorter).
void invert_matrix(const FArray<float, 2>& a, FArray<float, 2>& inverse, std::vector<std::int32_t>* perm = nullptr);

}  // namespace kolt
