// Reader of the KTS control file.
//
// Keyword lines, keywords in any case and possibly indented; the keyword is
// the first word (up to the first space):
//   instrument_file <name>   the rest of the line after that space
//   scans <n>                followed by n lines, one scan file name each
//   ubmat                    followed by three lines of three reals (rows)
// Every other line is ignored. Lines used as scan names or matrix rows are
// looked at again as keyword lines. The file is read as editors write it: a
// UTF-8 byte-order mark at its start is skipped, a trailing carriage return
// removed and every tab read as a blank (so a tab may separate the keyword
// from its value or follow a file name).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <kolt/app/input_type.hpp>

namespace kolt {

// Resets `input` and fills it from the file. Failures set the error record's
// code 1 and message (flag untouched); the record is not cleared first, so
// success leaves it as it was:
//   "No scans found in kts file", "Instrument file not found in kts file",
//   "Error reading kts file", or the inversion's message for a UB that is
//   singular against its own scale (matinv3_r_scaled). Lines and the file
//   names on them are read whole, however long.
void read_kts(std::string_view filename, InputType& input);

// The same on lines already in memory (taken as they are: blanks only).
void read_kts_lines(std::span<const std::string> lines, InputType& input);

}  // namespace kolt
