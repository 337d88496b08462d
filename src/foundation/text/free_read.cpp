/*
 * Splits a text into value tokens and converts them one at a time. FreeReader keeps a position in
 * its text. next_token skips separators and cuts either a quoted token or a run of other
 * characters, and each typed next() hands that token to parse_real, parse_int or unquoted. The
 * float parser first runs the double parser to check the token's form, then converts the same text
 * again in single precision. A token that fails to convert is still used up, so the next read
 * starts after it.
 */
#include <kolt/foundation/text/free_read.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kolt {

namespace {
bool is_sep(char c) { return c == ' ' || c == ',' || c == '\t'; }
}  // namespace

bool FreeReader::next_token(std::string_view& tok) {
    // Skip blanks; one comma between values is a separator, blanks around it too.
    while (pos_ < text_.size() && is_sep(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return false;
    std::size_t start = pos_;
    // A quoted token keeps both quotes and any separators inside them: 'a b',3 gives 'a b' and
    // leaves the position on the comma. Without a closing quote the token runs to the end of the
    // text.
    if (text_[pos_] == '\'' || text_[pos_] == '"') {
        const char q = text_[pos_];
        std::size_t end = text_.find(q, pos_ + 1);
        if (end == std::string_view::npos) end = text_.size();
        tok = text_.substr(start, end - start + (end < text_.size() ? 1 : 0));
        pos_ = end < text_.size() ? end + 1 : end;
        return true;
    }
    while (pos_ < text_.size() && !is_sep(text_[pos_])) ++pos_;
    tok = text_.substr(start, pos_ - start);
    return true;
}

// Separators are skipped before answering, so the position moves even though no token is taken.
bool FreeReader::at_end() {
    while (pos_ < text_.size() && is_sep(text_[pos_])) ++pos_;
    return pos_ >= text_.size();
}

bool FreeReader::next(float& v) {
    std::string_view t;
    return next_token(t) && parse_real(t, v);
}
bool FreeReader::next(double& v) {
    std::string_view t;
    return next_token(t) && parse_real(t, v);
}
bool FreeReader::next(std::int32_t& v) {
    std::string_view t;
    return next_token(t) && parse_int(t, v);
}
bool FreeReader::next(std::string& v) {
    std::string_view t;
    if (!next_token(t)) return false;
    v.assign(unquoted(t));
    return true;
}

std::string_view unquoted(std::string_view t) {
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    if (!t.empty() && (t.front() == '\'' || t.front() == '"')) return t.substr(1);
    return t;
}

namespace {
// A "+" sign is dropped before conversion (from_chars takes none); a second
// sign after it makes the token invalid.
bool bad_plus(std::string_view tok) {
    return tok.size() >= 2 && tok[0] == '+' && (tok[1] == '+' || tok[1] == '-');
}
}  // namespace

bool parse_real(std::string_view tok, double& v) {
    // The length limit keeps the copy and its terminator inside buf.
    if (tok.empty() || tok.size() > 64 || bad_plus(tok)) return false;
    char buf[72];
    std::size_t n = 0;
    std::size_t i = 0;
    if (tok[0] == '+') i = 1;
    bool digits = false;
    for (; i < tok.size(); ++i) {
        char c = tok[i];
        if (c == 'd' || c == 'D') c = 'e';
        if (c >= '0' && c <= '9') digits = true;
        else if (!(c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
        buf[n++] = c;
    }
    // Signs, points and exponent letters with no digit, such as "e" or ".", are refused here.
    if (!digits) return false;
    buf[n] = '\0';
    double r = 0;
    auto res = std::from_chars(buf, buf + n, r, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != buf + n) return false;
    v = r;
    return true;
}

bool parse_real(std::string_view tok, float& v) {
    // Read in single precision directly so that the nearest float is taken.
    double d;
    if (!parse_real(tok, d)) return false;
    char buf[72];
    std::size_t n = 0;
    std::size_t i = tok[0] == '+' ? 1 : 0;
    for (; i < tok.size(); ++i) buf[n++] = (tok[i] == 'd' || tok[i] == 'D') ? 'e' : tok[i];
    float f = 0;
    auto res = std::from_chars(buf, buf + n, f, std::chars_format::general);
    // The double pass has already checked the form, so only the range is judged: "1e-40" gives a
    // subnormal, "1e-50" gives 0 and "1e39" fails since |d| >= 1.
    if (res.ec == std::errc::result_out_of_range) {
        // Too small for single precision: the nearest float (zero or a
        // subnormal, with its sign). Too large: not a value of this kind.
        if (std::fabs(d) >= 1.0) return false;
        v = static_cast<float>(d);
        return true;
    }
    if (res.ec != std::errc() || res.ptr != buf + n) return false;
    v = f;
    return true;
}

bool parse_int(std::string_view tok, std::int32_t& v) {
    if (tok.empty() || bad_plus(tok)) return false;
    std::size_t i = tok[0] == '+' ? 1 : 0;
    if (i == tok.size()) return false;
    std::int32_t r = 0;
    // from_chars refuses values outside the int32 range, and "12.0" fails because the token is not
    // used up.
    auto res = std::from_chars(tok.data() + i, tok.data() + tok.size(), r);
    if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) return false;
    v = r;
    return true;
}

}  // namespace kolt
