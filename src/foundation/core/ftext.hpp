// Fixed-length, blank-padded texts and the blank/trim rules shared by every module.
//
// A blank is the space character only (a tab is an ordinary character).
// "Trimmed" means cut after the last non-blank character.
// Texts whose declared length shows in output or in stored records are held in
// FText<N>: exactly N characters, assignment cuts or pads with blanks.
// Texts of run-time length are plain std::string / std::string_view.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kolt {

// Text without its trailing blanks.
inline std::string_view trim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// Text without its leading blanks.
inline std::string_view trim_left(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Text without leading and trailing blanks.
inline std::string_view trim_both(std::string_view s) { return trim(trim_left(s)); }

inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// Comparison with the shorter text treated as padded with blanks.
inline bool text_equal(std::string_view a, std::string_view b) { return trim(a) == trim(b); }

// Text cut or blank-padded to exactly len characters.
inline std::string padded(std::string_view s, std::size_t len) {
    std::string r(len, ' ');
    std::copy_n(s.data(), std::min(len, s.size()), r.data());
    return r;
}

// A fixed-length text of N characters, always blank-padded.
template <std::size_t N>
class FText {
public:
    FText() { buf_.fill(' '); }
    FText(std::string_view s) { assign(s); }  // NOLINT: assignment semantics are the point
    FText& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    void assign(std::string_view s) {
        std::size_t n = std::min(N, s.size());
        std::copy_n(s.data(), n, buf_.data());
        std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(n), buf_.end(), ' ');
    }
    void clear() { buf_.fill(' '); }
    // The whole text, trailing blanks included.
    std::string_view view() const { return {buf_.data(), N}; }
    // The text without its trailing blanks.
    std::string_view trimmed() const { return trim(view()); }
    std::string str() const { return std::string(trimmed()); }
    bool blank() const { return trimmed().empty(); }
    char* data() { return buf_.data(); }
    const char* data() const { return buf_.data(); }
    static constexpr std::size_t size() { return N; }
    char& operator[](std::size_t i) { return buf_[i]; }
    char operator[](std::size_t i) const { return buf_[i]; }
    // Comparison pads the shorter text with blanks.
    friend bool operator==(const FText& a, std::string_view b) { return text_equal(a.view(), b); }
    template <std::size_t M>
    friend bool operator==(const FText& a, const FText<M>& b) {
        return text_equal(a.view(), b.view());
    }

private:
    std::array<char, N> buf_;
};

}  // namespace kolt
