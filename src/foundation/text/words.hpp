// Cutting lines into words and sorting lists of texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

// Positions (1-based) of the character `sep` in `str` up to its last
// non-blank character, outside double-quoted sections (a quote that is never
// closed quotes the rest). `pos` is zeroed first; `n` is the count stored.
// Storing stops when `pos` is full (then n == pos.size()).
void separator_positions(std::string_view str, char sep, std::span<std::int32_t> pos, std::int32_t& n);

// What cut_first_word takes off a line.
struct FirstWord {
    std::string word;             // the word (empty when the line is blank)
    std::int32_t word_length = 0;
    std::int32_t rest_length = 0;  // length of the left-adjusted rest without trailing blanks
};

// Removes the first blank-delimited word of `line` (tabs are ordinary
// characters) and leaves the rest left-adjusted; `line` keeps its length.
FirstWord cut_first_word(std::string& line);

// Splits `line` into words: tabs, and every `sep` character when one is given,
// count as blanks (inside quotes too); a word that starts with a double quote
// runs to the next double quote, without the quotes. An empty word ends the
// splitting. Words go into dire[0..], cut or blank-padded to N characters;
// `count` is their number. Failures, in the code-only form of the error
// record: "Non balanced quotes!" (count: the words stored before) and
// "Dimension of DIRE exceeded" (dire full, count one more than its size).
template <std::size_t N>
void split_words(std::string_view line, std::span<FText<N>> dire, std::int32_t& count, char sep = '\0');

namespace detail {
// The words of split_words, at most `capacity` of them, in `words`.
void split_words(std::string_view line, std::size_t capacity, std::vector<std::string>& words, std::int32_t& count,
                 char sep);
}  // namespace detail

// ---- Sorting of texts of one length, by character code, ascending.
// The order among equal texts is not kept.
namespace detail {
inline std::string_view text_key(const std::string& s) { return s; }
template <std::size_t N>
std::string_view text_key(const FText<N>& s) {
    return s.view();
}
}  // namespace detail

// One partition step on a (size >= 2) around its first element; returns the
// 1-based start of the upper part: a[0..split-2] <= pivot <= a[split-1..].
template <class T>
std::int32_t partition_strings(std::span<T> a) {
    using detail::text_key;
    const T x = a[0];
    const std::string_view xv = text_key(x);
    std::ptrdiff_t i = -1, j = static_cast<std::ptrdiff_t>(a.size());
    for (;;) {
        do --j;
        while (text_key(a[static_cast<std::size_t>(j)]) > xv);
        do ++i;
        while (text_key(a[static_cast<std::size_t>(i)]) < xv);
        if (i < j) {
            std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
            continue;
        }
        return static_cast<std::int32_t>(i == j ? i + 2 : i + 1);
    }
}

// Quicksort built on partition_strings: the lower part is sorted before the
// upper part. The smaller part is sorted by recursion and the larger one in
// the loop, so the depth stays logarithmic whatever the data.
template <class T>
void sort_strings(std::span<T> a) {
    while (a.size() >= 2) {
        const std::size_t split = static_cast<std::size_t>(partition_strings(a)) - 1;
        std::span<T> lower = a.first(split), upper = a.subspan(split);
        if (lower.size() <= upper.size()) {
            sort_strings(lower);
            a = upper;
        } else {
            sort_strings(upper);
            a = lower;
        }
    }
}

template <std::size_t N>
void split_words(std::string_view line, std::span<FText<N>> dire, std::int32_t& count, char sep) {
    std::vector<std::string> words;
    detail::split_words(line, dire.size(), words, count, sep);
    for (std::size_t i = 0; i < words.size(); ++i) dire[i] = words[i];
}

}  // namespace kolt
