// Case conversion, blanks, substrings and path parts.
#pragma once

#include <string>
#include <string_view>

namespace kolt {

// Letters A-Z up to the last non-blank character become a-z; same length.
std::string lower_case(std::string_view text);
// Letters a-z up to the last non-blank character become A-Z; same length.
std::string upper_case(std::string_view text);

// Path parts. The directory separator is "/" or "\" (the last of either counts).
// Directory part including its final separator; a single blank without one.
std::string directory_part(std::string_view path);
// Everything after the last separator (trailing blanks kept); the trimmed path without one.
std::string file_name_part(std::string_view path);

}  // namespace kolt
