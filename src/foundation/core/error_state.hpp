// The process-wide error record.
//
// Library routines never throw: a failing routine writes a report here and
// returns normally; the caller tests `code` (never `flag` alone).
// Three report forms exist, each routine documents which one it uses:
//   1. flag and code 1 together, then the message      -> report_flag_error()
//   2. code alone (1, or -1 for pixel conversions)      -> report_code_error()
//   3. a call of set_error()
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

struct ErrorStateType {
    bool flag = false;
    std::int32_t code = 0;
    FText<180> message;
    std::int32_t nlines = 0;
    FText<180> lines[5];
};

extern ErrorStateType error_state;

// Resets the record: flag false, code 0, all texts blank, nlines 0.
void clear_error();

// code != 0: stores code, message = text without leading/trailing blanks, flag true.
// code == 0: exactly clear_error().
void set_error(std::int32_t code, std::string_view text);

// Flag-and-code form: flag true, code 1, message replaced.
void report_flag_error(std::string_view text);

// Code-only form: code set (1 or -1), message replaced, flag untouched.
void report_code_error(std::string_view text, std::int32_t code = 1);

// A message that quotes a file name: before + name + after, the name shortened
// in its middle (to "<start>...<end>") when the whole would not fit the 180
// characters of the message, so that the message still tells which file and
// what went wrong. Messages of the error record that quote a file name are
// made with it.
std::string message_with_name(std::string_view before, std::string_view name, std::string_view after);

// Stores an integer in this module; nothing reads it.
void set_module_integer(std::int32_t value);
std::int32_t module_integer();

}  // namespace kolt
