// Reals written as short texts for listings and crystallographic notation:
// integers or simple fractions, vectors of them, a real in a field of a given
// width, a value with its standard uncertainty, and the width a layout text
// describes. Nothing here reports an error.
//
// The integer and fraction tests use the maths tolerance (is_integer_s and
// is_zero_r of the maths library), so a program using these routines links
// kolt_maths as well.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolt {

// x as "+n" / "n" when within the tolerance of an integer n, else as the first
// fraction p/q (p from 1, q from 2 upward) within the tolerance of |x| with
// its sign ("+1/2", "-2/3"), else in fixed point. No blanks.
// 1 digit: integers "+" I2 / I3, p and q up to 9, "+" F7.3 / F8.4.
// 2 digits: integers "+" I3 / I4, p and q up to 24, "+" F9.4 / F10.4.
std::string fraction_text_1digit(float x);
std::string fraction_text_2digit(float x);

// "(c1,c2,c3)" from the fraction texts without their "+"; the 1-digit form
// blank-padded to 28 characters, the 2-digit form trimmed.
std::string vector_fraction_text_1digit(const std::array<float, 3>& v);
std::string vector_fraction_text_2digit(const std::array<float, 3>& v);

// x in exactly w characters with a layout chosen from its size: Fw.f with as
// many decimals as fit, or Ew.e when the integer part does not fit; "NaN" and
// "INF" right-aligned. Widths 3 to 10 are the designed range; w <= 0 gives an
// empty text and w < 3 asterisks for NaN and infinities. An E layout left with
// no decimals (w = 6, or 7 for a negative value) is asterisks.
std::string real_to_text(float x, int w);

// v with its uncertainty in parentheses, in units of v's last shown digit:
// (3.14159, 0.05) gives " 3.14(5)", (-2.5, 0.25) "-2.5(3)". At most 40
// characters (a longer text is cut).
std::string value_esd_to_text(float v, float esd);

// Total width of a layout text such as "(F10.4, 2I5, 3X)" (23); 0 when it holds
// an item without a width of its own (A, L, "/", a literal) or a blank item.
std::int32_t format_total_width(std::string_view fmt);

}  // namespace kolt
