// Matrix inversion.
#pragma once

#include "foundation/maths/mat3.hpp"
#include "foundation/text/farray.hpp"

namespace kolt {

// General front end: n x n inverse of a square real matrix (n >= 2); the
// result is set to 0 first. Errors go to the error record (code-only form).
void inverse_matrix_r(const FArray<float, 2>& a, FArray<float, 2>& inverse);
// 3 x 3 convenience form of the same front end.
void inverse_matrix_r(const Mat3f& a, Mat3f& inverse);

// Closed-form 3 x 3 inverse (adjugate / determinant).
Mat3f matinv3_r(const Mat3f& a);

}  // namespace kolt
