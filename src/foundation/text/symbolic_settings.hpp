// The symbol notation of a 3x3 transformation and of a setting: "-a+1/2b" is
// one row of coefficients, "a+b,-a,c" a matrix, "a,b,c;1/2,0,0" a matrix and
// an origin shift. The symbols are the three letters of columns 1 to 3 and,
// for a setting, the separator between the matrix and the origin ("abc;").
//
// Failures use the code-only form of the error record (code 1, message);
// nothing here clears the record, so callers clear it first.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <kolt/foundation/core/mat3.hpp>

namespace kolt {

// Coefficients of the three symbol letters in one row such as "-a+1/2b"
// (constant terms are ignored). A letter used twice, or more than three
// terms, reports " The provided symbol is illegal: " + the row; a coefficient
// that does not read reports as fraction_from_text does and counts 0.
std::array<float, 3> row_from_symbol_text(std::string_view row, std::string_view symbols);

// Rows split at the first and the last comma, each read as above.
Mat3f matrix_from_symbol_text(std::string_view text, std::string_view symbols);

// The matrix written back in symbol notation ("a+b,-a,c").
std::string matrix_to_symbol_text(const Mat3f& m, std::string_view symbols);

// Matrix and, when `origin` is given, origin shift of a setting text (the
// origin part may come first; letters are read in lower case; the first "("
// and ")" are ignored). Messages: " No appropriate separator (;) is present in
// the input string:" + text, " Bad matrix setting...: " + the matrix part's
// message, " Bad origin setting...: " + origin part (not three components),
// " Bad origing setting...: " + message + " :: " + origin part.
void setting_from_text(std::string_view text, Mat3f& matrix, std::array<float, 3>* origin = nullptr,
                       std::string_view symbols = "abc;");

}  // namespace kolt
