// Case conversion, blanks, substrings, path parts, date stamp and string sets.
//
// Texts follow the fixed-length convention: a text's length is its size, its
// trailing blanks belong to it, and "trimmed" means cut after the last
// non-blank character. Positions handed back to callers are 0-based indices
// into the text, like every index in this code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

// Letters A-Z up to the last non-blank character become a-z; same length.
std::string lower_case(std::string_view text);
// Letters a-z up to the last non-blank character become A-Z; same length.
std::string upper_case(std::string_view text);

// Every non-blank character of `str` in order, blank-padded to the length of
// `str` without its trailing blanks (" 1 / 2 " gives "1/2   ").
std::string strip_blanks(std::string_view str);

// Non-overlapping occurrences of trimmed `sub` in trimmed `str`, left to right.
// A `sub` without a non-blank character gives 0.
std::int32_t count_substring(std::string_view str, std::string_view sub);

// Number of items of `str` separated by `sep` (blank when absent): runs of
// separators count once, a separator at the end opens one more item
// ("1,2,3," with "," gives 4); an empty or all-blank text gives 0.
std::int32_t count_items(std::string_view str, char sep = ' ');

// `str` up to (not including) the last occurrence of trimmed `sub`, padded to
// the length of trimmed `str`; trimmed `str` when `sub` is blank or absent.
std::string cut_at_last(std::string_view str, std::string_view sub);

// Start positions (0-based) of trimmed `sub` in `str`, overlaps included, in
// `pos`; `n` their number. Every element of `pos` is set to -1 first. An empty
// `sub` matches at every position up to the last non-blank of `str`. Storing
// stops when `pos` is full (then n == pos.size()).
void substring_positions(std::string_view str, std::string_view sub, std::span<std::int32_t> pos,
                         std::int32_t& n);

// Replaces the occurrences of `old_text` in `line` (a fixed-length text: its
// size never changes) by `new_text`; both are taken at their full length,
// trailing blanks included. When `new_text` does not contain `old_text`, each
// first occurrence is replaced in turn, keeping the blanks around it;
// otherwise the line is cut into the pieces between occurrences and rebuilt,
// which drops the blanks just before each occurrence and the trailing blanks
// of `new_text`. `warning` is emptied first and set to
// " => Warning! ... string too long to be fetch into the splitted_string" when
// two occurrences lie more than 1024 characters apart (a piece is then cut at
// 1024 characters). An `old_text` without a non-blank character that
// `new_text` contains leaves `line` unchanged; otherwise replacing stops as
// soon as a replacement leaves the line as it was (a blank `old_text` and an
// empty `new_text`: "a b  " becomes "ab   ").
void replace_substring(std::string& line, std::string_view old_text, std::string_view new_text,
                       std::string& warning);

// Path parts. The directory separator is "/" or "\" (the last of either counts).
// Directory part including its final separator; a single blank without one.
std::string directory_part(std::string_view path);
// Everything after the last separator (trailing blanks kept); the trimmed path without one.
std::string file_name_part(std::string_view path);
// The text after the last "." of `name` (trailing blanks kept), from the dot
// itself when `with_dot`; a single blank when there is no dot.
std::string file_extension(std::string_view name, bool with_dot = false);

// "Date: dd/mm/yyyy  Time: hh:mm:ss.sss" for the current local time (36 characters).
std::string date_time_stamp();

// True when na == nb, both lists have one element length, and every one of the
// first na elements of `a` equals one of the first na elements of `b` (one-way
// test). na <= 0 gives true; counts beyond the lists' sizes give false.
template <std::size_t N, std::size_t M>
bool equal_string_sets(std::span<const FText<N>> a, std::int32_t na, std::span<const FText<M>> b,
                       std::int32_t nb) {
    if (na != nb) return false;
    if constexpr (N != M) {
        return false;
    } else {
        if (na <= 0) return true;
        if (static_cast<std::size_t>(na) > a.size() || static_cast<std::size_t>(na) > b.size()) return false;
        for (std::int32_t i = 0; i < na; ++i) {
            bool found = false;
            for (std::int32_t j = 0; j < na && !found; ++j) found = a[i].view() == b[j].view();
            if (!found) return false;
        }
        return true;
    }
}

}  // namespace kolt
