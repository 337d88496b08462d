// The maths tolerance and the scalar integer and zero tests that both the
// maths and the text routines use.
#pragma once

namespace kolt {

// Process-wide absolute tolerance of the equality and zero tests and of the
// closed-form inverses; 1.0e-5 at start.
float get_maths_tolerance();
// Stores the value unchanged (no test); without a value the default 1.0e-5.
void set_maths_tolerance(float value = 1.0e-5f);

// |nearest integer - x| <= tol (halves away from zero). Values beyond the
// 32-bit range are whole numbers and pass; NaN and infinities fail.
bool is_integer_s(float x);
// |x| <= tol.
bool is_zero_r(float x);

}  // namespace kolt
