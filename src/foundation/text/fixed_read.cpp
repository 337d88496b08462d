/*
 * Parses fixed-width numeric fields: blanks anywhere are dropped, an all-blank field reads as
 * zero, and malformed text gives false. fixed_int checks the digits and converts with from_chars.
 * fixed_real rebuilds the text in scientific form with an explicit exponent, so that from_chars
 * does the rounding.
 */
#include <kolt/foundation/text/fixed_read.hpp>

#include <charconv>
#include <cmath>
#include <system_error>

namespace kolt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The field without its blanks, into buf (at most cap characters); false when
// it does not fit.
bool squeeze(std::string_view field, char* buf, std::size_t cap, std::size_t& n) {
    n = 0;
    for (char c : field) {
        if (c == ' ') continue;
        // A field with more non-blank characters than cap fails.
        if (n == cap) return false;
        buf[n++] = c;
    }
    return true;
}

}  // namespace

bool fixed_int(std::string_view field, std::int32_t& v) {
    v = 0;
    char buf[64];
    std::size_t n = 0;
    if (!squeeze(field, buf, sizeof buf, n)) return false;
    if (n == 0) return true;
    std::size_t i = 0;
    if (buf[0] == '+' || buf[0] == '-') i = 1;
    if (i == n) return false;
    for (std::size_t j = i; j < n; ++j)
        if (!is_digit(buf[j])) return false;
    // from_chars takes a leading "-" but no "+".
    const char* start = buf[0] == '+' ? buf + 1 : buf;
    std::int32_t r = 0;
    auto res = std::from_chars(start, buf + n, r);
    // A value outside the int32 range, such as "3000000000", fails here.
    if (res.ec != std::errc() || res.ptr != buf + n) return false;
    v = r;
    return true;
}

bool fixed_real(std::string_view field, int decimals, float& v) {
    v = 0.0f;
    char in[96];
    std::size_t n = 0;
    if (!squeeze(field, in, sizeof in, n)) return false;
    if (n == 0) return true;

    // Rebuild the value as "[-]mantissa[.fraction]e<exponent>" for from_chars.
    char out[128];
    std::size_t m = 0;
    std::size_t i = 0;
    if (in[i] == '+' || in[i] == '-') {
        if (in[i] == '-') out[m++] = '-';
        ++i;
    }
    bool point = false;
    std::size_t digits = 0;
    for (; i < n; ++i) {
        const char c = in[i];
        if (is_digit(c)) {
            out[m++] = c;
            ++digits;
        } else if (c == '.' && !point) {
            out[m++] = c;
            point = true;
        } else {
            break;
        }
    }
    // A field holding only a sign or a point, such as "-.", fails.
    if (digits == 0) return false;

    long exponent = 0;
    if (i < n) {
        const char c = in[i];
        // The exponent letter is optional: a bare sign starts the exponent, so "1.5-3" reads as
        // 1.5e-3.
        if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') ++i;
        else if (c != '+' && c != '-') return false;
        bool negative = false;
        if (i < n && (in[i] == '+' || in[i] == '-')) {
            negative = in[i] == '-';
            ++i;
        }
        if (i == n) return false;
        for (; i < n; ++i) {
            if (!is_digit(in[i])) return false;
            // The exponent stops growing once it reaches 100000, far beyond any float range, so it
            // cannot overflow long.
            if (exponent < 100000) exponent = exponent * 10 + (in[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // Without a point, the last decimals digits are the fraction: "12345" with decimals 2 becomes
    // 12345e-2 = 123.45.
    if (!point) exponent -= decimals;

    out[m++] = 'e';
    auto er = std::to_chars(out + m, out + sizeof out, exponent);
    if (er.ec != std::errc()) return false;
    m = static_cast<std::size_t>(er.ptr - out);

    float f = 0.0f;
    auto res = std::from_chars(out, out + m, f, std::chars_format::scientific);
    // When float is out of range, the value is retried in double: a magnitude of at least 1 is an
    // overflow and fails, while a smaller one is an underflow and is narrowed to float.
    if (res.ec == std::errc::result_out_of_range) {
        double d = 0.0;
        auto rd = std::from_chars(out, out + m, d, std::chars_format::scientific);
        if (rd.ec == std::errc::result_out_of_range) {
            // Beyond double: tiny when the exponent is negative.
            if (exponent > 0) return false;
            v = 0.0f;
            return true;
        }
        if (std::fabs(d) >= 1.0) return false;
        v = static_cast<float>(d);
        return true;
    }
    if (res.ec != std::errc() || res.ptr != out + m) return false;
    v = f;
    return true;
}

}  // namespace kolt
