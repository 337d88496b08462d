// Numbers read from text: every number of a line, numbers with a standard
// uncertainty in parentheses, fractions such as 1/2 and three-component
// vectors such as 1/2,0,-1/4.
//
// Failures go to the error record in the code-only form (code 1, message,
// flag untouched), but vector_from_text, which uses set_error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kolt {

// Reads every blank-separated number of `line` into rvalues[0..n-1] (single
// precision) and ivalues[0..n-1] (sign times the digits before the decimal
// point, never scaled by an exponent). Both arrays are zeroed over their whole
// length and the error record is cleared first. A word made of digits, ".",
// "-", "E" (either case) and a "+" right after the "E" is a number; the first
// other word ends the reading with n = 0 (no report). A "-" inside the
// mantissa or a non-digit in the exponent reports "Limits of digit variable
// exceeded in GET_NUM" with n counting the numbers before that word. A line
// with more numbers than the arrays hold stops at the last one that fits and
// reports "GET_NUME: more numbers than room for them". Integer parts beyond
// the 32-bit range are held at its ends.
void get_nume(std::string_view line, std::span<float> rvalues, std::span<std::int32_t> ivalues, std::int32_t& n);

// Reads numbers that may carry a standard uncertainty, 1.234(5) giving 1.234
// and 0.005 and 123(4) giving 123 and 4, into values and stds; text after "!"
// (or else after "#") is a comment. Both arrays are zeroed and the error
// record cleared first. Messages: "Blank line into Get_NumStd procedure",
// "Wrong format using Standard values", and "Bad format in Get_NumStd
// procedure, <what> -> <text>  Input string:<line>" with <what> one of
// directive, numm1 .. numm4; reading stops at the first failure, keeping what
// was stored. More numbers than room: reading stops there with "Get_NumStd:
// more numbers than room for them".
void get_num_std(std::string_view line, std::span<float> values, std::span<float> stds, std::int32_t& n);

// One number that may be written as a fraction ("1/2", "-3/4"); "+" gives 1,
// "-" gives -1, a blank text 0. A part that is not a number gives 0 and
// " The provided symbol is illegal: " followed by that part. Does not clear
// the error record.
float fraction_from_text(std::string_view text);

// Three fractions separated by exactly two commas (outside double quotes);
// otherwise set_error(1, "The string don't have a correct format to define a
// vector: " + trimmed text) and (0, 0, 0).
std::array<float, 3> vector_from_text(std::string_view text);

}  // namespace kolt
