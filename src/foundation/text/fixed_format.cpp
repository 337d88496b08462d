#include <kolt/foundation/text/fixed_format.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kolt::fmt {

namespace {

char* stars(char* p, int w) {
    if (w <= 0) return p;
    std::memset(p, '*', static_cast<std::size_t>(w));
    return p + w;
}

char* blanks(char* p, int n) {
    if (n <= 0) return p;
    std::memset(p, ' ', static_cast<std::size_t>(n));
    return p + n;
}

// Right-aligns text of length n in w columns (n <= w).
char* right(char* p, const char* text, int n, int w) {
    p = blanks(p, w - n);
    std::memcpy(p, text, static_cast<std::size_t>(n));
    return p + n;
}

// NaN and infinities in Fortran style.
char* put_special(char* p, double v, int w) {
    if (std::isnan(v)) return w >= 3 ? right(p, "NaN", 3, w) : stars(p, w);
    const bool neg = v < 0;
    if (neg) {
        if (w >= 9) return right(p, "-Infinity", 9, w);
        if (w >= 4) return right(p, "-Inf", 4, w);
    } else {
        if (w >= 8) return right(p, "Infinity", 8, w);
        if (w >= 3) return right(p, "Inf", 3, w);
    }
    return stars(p, w);
}

// Widest field formatted in one piece; a wider field is blanks followed by
// a field of this width (a number that fits is right-aligned either way).
constexpr int kMaxField = 300;

// A field wider than kMaxField is written as leading blanks and a field of
// kMaxField columns.
char* clamp_field(char* p, int& w) {
    if (w > kMaxField) {
        p = blanks(p, w - kMaxField);
        w = kMaxField;
    }
    return p;
}

}  // namespace

char* put_i(char* p, long long v, int w) {
    if (w <= 0) return p;
    char buf[24];
    char* e = buf + sizeof buf;
    char* s = e;
    const bool neg = v < 0;
    unsigned long long m = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--s = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (neg) *--s = '-';
    const int n = static_cast<int>(e - s);
    if (n > w) return stars(p, w);
    return right(p, s, n, w);
}

char* put_f(char* p, double v, int w, int d) {
    if (w <= 0) return p;
    p = clamp_field(p, w);
    if (d < 0) d = 0;
    if (!std::isfinite(v)) return put_special(p, v, w);
    // The point and the decimals alone must fit.
    if (d + 1 > w) return stars(p, w);
    // More integer digits than columns can never fit; this also bounds the
    // length of the conversion below.
    if (std::fabs(v) >= std::pow(10.0, w - d)) return stars(p, w);

    char buf[2 * kMaxField + 8];
    // "#" keeps the point when d is 0. glibc rounds the exact binary value
    // to nearest, ties to even.
    int n = std::snprintf(buf, sizeof buf, "%#.*f", d, v);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return stars(p, w);
    char* s = buf;
    if (s[0] == '-') {
        bool zero = true;
        for (int k = 1; k < n; ++k)
            if (s[k] >= '1' && s[k] <= '9') {
                zero = false;
                break;
            }
        if (zero) {  // a value that rounds to zero has no sign
            ++s;
            --n;
        }
    }
    if (n > w) {
        // Drop the optional "0" of "0.ddd" / "-0.ddd" when that makes it fit.
        const int z = s[0] == '-' ? 1 : 0;
        if (d > 0 && n - 1 <= w && s[z] == '0' && s[z + 1] == '.') {
            std::memmove(s + z, s + z + 1, static_cast<std::size_t>(n - z - 1));
            --n;
        } else {
            return stars(p, w);
        }
    }
    return right(p, s, n, w);
}

char* put_e(char* p, double v, int w, int d) {
    if (w <= 0) return p;
    p = clamp_field(p, w);
    if (!std::isfinite(v)) return put_special(p, v, w);
    if (d < 1 || d + 5 > w) return stars(p, w);  // ".dddE+xx" at the least

    // d significant digits d1.d2...e+x, read back as 0.d1d2... times 10^(x+1).
    char buf[2 * kMaxField + 16];
    int n = std::snprintf(buf, sizeof buf, "%.*e", d - 1, v);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return stars(p, w);
    const bool neg = buf[0] == '-' && v != 0.0;  // -0.0 is written unsigned
    const char* s = buf[0] == '-' ? buf + 1 : buf;
    char digits[kMaxField + 1];
    int nd = 0;
    while (*s && *s != 'e') {
        if (*s != '.') digits[nd++] = *s;
        ++s;
    }
    const int exp10 = (v == 0.0) ? 0 : std::atoi(s + 1) + 1;
    const int aexp = exp10 < 0 ? -exp10 : exp10;
    if (aexp > 999) return stars(p, w);

    char out[2 * kMaxField + 16];
    int k = 0;
    if (neg) out[k++] = '-';
    out[k++] = '0';
    out[k++] = '.';
    std::memcpy(out + k, digits, static_cast<std::size_t>(nd));
    k += nd;
    if (aexp <= 99) out[k++] = 'E';
    out[k++] = exp10 < 0 ? '-' : '+';
    if (aexp > 99) out[k++] = static_cast<char>('0' + aexp / 100);
    out[k++] = static_cast<char>('0' + aexp / 10 % 10);
    out[k++] = static_cast<char>('0' + aexp % 10);
    if (k > w) {
        if (k - 1 > w) return stars(p, w);
        const int z = neg ? 1 : 0;  // drop the optional "0" before the point
        std::memmove(out + z, out + z + 1, static_cast<std::size_t>(k - z - 1));
        --k;
    }
    return right(p, out, k, w);
}

char* put_g(char* p, double v, int w, int d) {
    if (w <= 0) return p;
    if (v == 0.0 || std::isfinite(v)) {
        int e = 0;  // decimal exponent of the value rounded to d significant digits
        if (v != 0.0 && d >= 1) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
            const char* ep = std::strchr(buf, 'e');
            e = ep ? std::atoi(ep + 1) : 0;
        }
        if (d >= 1 && (v == 0.0 || (e >= -1 && e <= d - 1))) {
            const int decimals = v == 0.0 ? d - 1 : d - 1 - e;
            p = put_f(p, v, w - 4, decimals);
            return blanks(p, std::min(4, w));
        }
    }
    return put_e(p, v, w, d);
}

char* put_l(char* p, bool v, int w) {
    if (w <= 0) return p;
    p = blanks(p, w - 1);
    *p++ = v ? 'T' : 'F';
    return p;
}

char* put_a(char* p, std::string_view s, int w) {
    if (w <= 0) return p;
    const int n = static_cast<int>(std::min<std::size_t>(s.size(), static_cast<std::size_t>(w)));
    return right(p, s.data(), n, w);
}

char* put_a(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* put_x(char* p, int n) { return blanks(p, n); }

char* put_f10_4(char* p, float v) {
    // A float times 10^4 is exact in double precision (24 + 14 bits), so
    // rounding it to an integer, ties to even, rounds the exact value.
    const double x = static_cast<double>(v) * 1.0e4;
    if (!(std::fabs(x) < 1.0e9)) {
        if (!std::isfinite(x)) return put_f(p, v, 10, 4);
        return stars(p, 10);
    }
    const long long r = std::llrint(x);
    const bool neg = r < 0;
    unsigned long long m = static_cast<unsigned long long>(neg ? -r : r);
    // Room: 5 integer digits, or 4 with a minus sign.
    if (m >= (neg ? 100000000ULL : 1000000000ULL)) return stars(p, 10);
    // Blanks first, as one fixed-size copy: a loop filling the leading
    // blanks would become a call to memset for a few bytes.
    std::memcpy(p, "          ", 10);
    char* q = p + 9;
    for (int k = 0; k < 4; ++k) {
        *q-- = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    *q-- = '.';
    do {
        *q-- = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (neg) *q = '-';
    return p + 10;
}

char* put_i10(char* p, std::int32_t v) {
    const bool neg = v < 0;
    std::uint32_t m = neg ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    if (neg && m >= 1000000000u) return stars(p, 10);
    std::memcpy(p, "          ", 10);
    char* q = p + 9;
    do {
        *q-- = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (neg) *q = '-';
    return p + 10;
}

int nint(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halves away from zero
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

namespace {
template <class F>
void append_field(std::string& s, int w, F put) {
    if (w <= 0) return;
    const std::size_t old = s.size();
    s.resize(old + static_cast<std::size_t>(w));
    put(s.data() + old);
}
}  // namespace

Line& Line::i(long long v, int w) {
    append_field(s_, w, [&](char* q) { put_i(q, v, w); });
    return *this;
}
Line& Line::f(double v, int w, int d) {
    append_field(s_, w, [&](char* q) { put_f(q, v, w, d); });
    return *this;
}
Line& Line::e(double v, int w, int d) {
    append_field(s_, w, [&](char* q) { put_e(q, v, w, d); });
    return *this;
}
Line& Line::g(double v, int w, int d) {
    append_field(s_, w, [&](char* q) { put_g(q, v, w, d); });
    return *this;
}
Line& Line::l(bool v, int w) {
    append_field(s_, w, [&](char* q) { put_l(q, v, w); });
    return *this;
}
Line& Line::a(std::string_view s, int w) {
    append_field(s_, w, [&](char* q) { put_a(q, s, w); });
    return *this;
}
Line& Line::a(std::string_view s) {
    s_.append(s);
    return *this;
}
Line& Line::x(int n) {
    if (n > 0) s_.append(static_cast<std::size_t>(n), ' ');
    return *this;
}

void write_line(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}

}  // namespace kolt::fmt
