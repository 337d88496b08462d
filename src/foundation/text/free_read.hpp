// "Free reading" of values from text: values are separated by blanks, tabs or
// commas. A read fails when the text holds fewer values than asked for or a
// value of the wrong kind; values beyond those asked for are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

// Splits a text into value tokens and converts them one by one.
class FreeReader {
public:
    explicit FreeReader(std::string_view text) : text_(text) {}
    bool next(float& v);
    bool next(double& v);
    bool next(std::int32_t& v);
    // A word (a value of text kind); surrounding quotes are removed.
    bool next(std::string& v);
    // The next token as it stands; false when the text is used up.
    bool next_token(std::string_view& tok);
    bool at_end();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads values of the kinds of `out...` from `text`; false on failure (the
// outputs then hold whatever was read before the failing value).
template <class... T>
bool free_read(std::string_view text, T&... out) {
    FreeReader r(text);
    return (r.next(out) && ...);
}

template <class T>
bool free_read_span(std::string_view text, std::span<T> out) {
    FreeReader r(text);
    for (auto& v : out)
        if (!r.next(v)) return false;
    return true;
}

// Number conversions of single tokens (Fortran forms accepted: "+1", "1.",
// ".5", "1e3", "1.5D0"). False for anything else, and for a value too large
// for the type; a value too small for single precision reads as the nearest
// float (0 or a subnormal).
bool parse_real(std::string_view tok, double& v);
bool parse_real(std::string_view tok, float& v);
bool parse_int(std::string_view tok, std::int32_t& v);

// A text token without its surrounding quotes ('...' or "..."; an opening
// quote without its closing one is dropped too).
std::string_view unquoted(std::string_view tok);

// A text file held as its lines, read forward one line at a time; values can
// be read from the following lines, taking as many lines as needed and
// ignoring the rest of the last line used.
class LineCursor {
public:
    LineCursor() = default;
    explicit LineCursor(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool at_end() const { return next_ >= lines_.size(); }
    // The next line (advancing); empty view at the end.
    std::string_view next_line() { return at_end() ? std::string_view{} : std::string_view(lines_[next_++]); }
    std::size_t line_number() const { return next_; }  // 1-based number of the last line taken
    std::size_t size() const { return lines_.size(); }

    template <class T>
    bool read_values(std::span<T> out) {
        std::size_t k = 0;
        while (k < out.size()) {
            if (at_end()) return false;
            FreeReader r(next_line());
            while (k < out.size()) {
                std::string_view tok;
                if (!r.next_token(tok)) break;
                if (!convert(tok, out[k])) return false;
                ++k;
            }
        }
        return true;
    }

private:
    static bool convert(std::string_view t, float& v) { return parse_real(t, v); }
    static bool convert(std::string_view t, double& v) { return parse_real(t, v); }
    static bool convert(std::string_view t, std::int32_t& v) { return parse_int(t, v); }
    static bool convert(std::string_view t, std::string& v) {
        v.assign(unquoted(t));
        return true;
    }
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

}  // namespace kolt
