// Fixed-field reading: values taken from given columns of a line, the way
// formatted records (Iw, Ew.d) are read, beside the free reading of
// free_read.hpp.
//
// Rules shared by every field:
//   - blanks anywhere in a field are ignored; a blank field (or one lying
//     past the end of the text) reads as 0 and is not an error;
//   - a field that is not a number of its kind reads as 0 and the routine
//     answers false.
// Integer fields: an optional sign and decimal digits (a value beyond the
// 32-bit range is not a number of the kind).
// Real fields (Ew.d, Fw.d, Dw.d): an optional sign, digits with at most one
// decimal point, and an optional exponent written as E, D or Q with an
// optional sign, or as a sign alone ("1.5+3"). When the field has no decimal
// point its last d mantissa digits are the decimals ("123456789" with d = 8
// reads 1.23456789). Values are rounded to the nearest float; a value too
// large for a float is not a number of the kind, one too small reads as the
// nearest float (0 or a subnormal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kolt {

// Whole-field conversions.
bool fixed_int(std::string_view field, std::int32_t& v);
bool fixed_real(std::string_view field, int decimals, float& v);

// Field of `width` characters starting at 0-based column `pos` of `text`;
// the part of the field past the end of the text counts as blanks.
inline std::string_view fixed_field(std::string_view text, std::size_t pos, std::size_t width) {
    if (pos >= text.size()) return {};
    return text.substr(pos, width);
}

// Field `index` (0-based) of a line of equal fields of `width` characters.
inline bool read_int_field(std::string_view text, std::size_t index, std::size_t width, std::int32_t& v) {
    return fixed_int(fixed_field(text, index * width, width), v);
}
inline bool read_real_field(std::string_view text, std::size_t index, std::size_t width, int decimals,
                            float& v) {
    return fixed_real(fixed_field(text, index * width, width), decimals, v);
}

}  // namespace kolt
