/*
 * Writes reals as short texts. fraction_text, driven by one of two FractionLayout tables, tries an
 * integer, then a fraction p/q, then a fixed-point field; the vector writers join three of its
 * texts. real_to_text chooses between F and E from the size of the value. value_esd_to_text counts
 * the uncertainty in units of the last decimal shown. format_total_width adds up the widths of a
 * layout text. Fields are written by the fmt writers into blank strings and then squeezed with
 * no_blanks.
 */
#include <kolt/foundation/text/numbers_to_text.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <kolt/foundation/core/number_tests.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/strings.hpp>

namespace kolt {

namespace {

// Field writers into a std::string.
std::string int_field(long long v, int w) {
    std::string s(static_cast<std::size_t>(w), ' ');
    fmt::put_i(s.data(), v, w);
    return s;
}
std::string fixed_field(double v, int w, int d) {
    std::string s(static_cast<std::size_t>(w), ' ');
    fmt::put_f(s.data(), v, w, d);
    return s;
}

// strip_blanks moves every blank to the end and trim drops them, so the result holds no blank: "+
// 0.125" becomes "+0.125".
std::string no_blanks(std::string_view s) { return std::string(trim(strip_blanks(s))); }

struct FractionLayout {
    int int_pos_w, int_neg_w;   // "+" Iw for x > 0, Iw otherwise
    int max_pq;                 // p, q up to this
    bool reciprocal_table;      // p times the float 1/q, else p / q
    int fix_pos_w, fix_pos_d;   // "+" Fw.d for x > 0
    int fix_neg_w, fix_neg_d;   // Fw.d otherwise
};

constexpr FractionLayout kOneDigit{2, 3, 9, true, 7, 3, 8, 4};
constexpr FractionLayout kTwoDigits{3, 4, 24, false, 9, 4, 10, 4};

std::string fraction_text(float x, const FractionLayout& l) {
    std::string s;
    if (is_integer_s(x)) {
        // Nearest integer, halves away from zero; beyond 10^15 no field holds it anyway.
        const double c = std::clamp(static_cast<double>(x), -1.0e15, 1.0e15);
        const long long n = std::llround(c);
        s = x > 0 ? std::string("+").append(int_field(n, l.int_pos_w)) : int_field(n, l.int_neg_w);
        return no_blanks(s);
    }
    const float ax = std::fabs(x);
    // p is the outer loop, so the smallest numerator wins: 0.5 matches at p = 1, q = 2 before 2/4
    // is reached, and -2/3 gives "-2/3" because no 1/q comes close to it.
    for (int p = 1; p <= l.max_pq; ++p) {
        for (int q = 2; q <= l.max_pq; ++q) {
            // The 1-digit table multiplies by the float reciprocal, so its value can differ from p
            // / q in the last bits.
            const float pq = l.reciprocal_table ? static_cast<float>(p) * (1.0f / static_cast<float>(q))
                                                : static_cast<float>(p) / static_cast<float>(q);
            if (is_zero_r(pq - ax)) {
                s = x > 0 ? '+' : '-';
                s += std::to_string(p);
                s += '/';
                s += std::to_string(q);
                return s;
            }
        }
    }
    s = x > 0 ? std::string("+").append(fixed_field(x, l.fix_pos_w, l.fix_pos_d))
              : fixed_field(x, l.fix_neg_w, l.fix_neg_d);
    return no_blanks(s);
}

// "(f1,f2,f3)" with fields of `field` characters, the first "+" of each field
// made blank, then every blank removed.
std::string vector_text(const std::array<float, 3>& v, std::size_t field, std::string (*text)(float)) {
    std::string work;
    work.push_back('(');
    for (int k = 0; k < 3; ++k) {
        std::string f = padded(text(v[static_cast<std::size_t>(k)]), field);
        // The first "+" becomes a blank that no_blanks then removes, so (0.5, 0, -0.25) gives
        // "(1/2,0,-1/4)".
        const std::size_t plus = f.find('+');
        if (plus != std::string::npos) f[plus] = ' ';
        work += f;
        work.push_back(k < 2 ? ',' : ')');
    }
    return no_blanks(work);
}

// Free-format integer of a piece of a layout item; 0 when it does not read.
std::int32_t item_number(std::string_view s) {
    std::int32_t v = 0;
    FreeReader r(s);
    return r.next(v) ? v : 0;
}

}  // namespace

std::string fraction_text_1digit(float x) { return fraction_text(x, kOneDigit); }
std::string fraction_text_2digit(float x) { return fraction_text(x, kTwoDigits); }

std::string vector_fraction_text_1digit(const std::array<float, 3>& v) {
    return padded(vector_text(v, 8, fraction_text_1digit), 28);
}
std::string vector_fraction_text_2digit(const std::array<float, 3>& v) {
    return vector_text(v, 10, fraction_text_2digit);
}

std::string real_to_text(float x, int w) {
    if (w <= 0) return {};
    std::string r(static_cast<std::size_t>(w), ' ');
    if (std::isnan(x) || std::isinf(x)) {
        if (w < 3) return std::string(static_cast<std::size_t>(w), '*');
        r.replace(static_cast<std::size_t>(w - 3), 3, std::isnan(x) ? "NaN" : "INF");
        return r;
    }
    // The small shift makes slightly negative values such as -0.0005, and zero, count as
    // non-negative when choosing the layout; s = 1 keeps a column for the minus sign.
    float d = x + 0.001f;
    int s = 0;
    if (!(d > 0)) {
        s = 1;
        d = std::fabs(d);
    }
    // 10^(w-1) (10^(w-2) for a negative value) as a whole number; widths
    // beyond the designed range keep the 64-bit limit.
    const int power = std::min(w - 1 - s, 18);
    long long limit = 1;
    for (int k = 0; k < power; ++k) limit *= 10;
    // For w = 8 and x = 1e9 the value passes 10^7 - 1, so e = 2 and the layout is E8.2; a negative
    // e is raised to 1.
    if (d > static_cast<float>(limit - 1)) {
        int e = w - s - 6;
        if (e < 0) e = 1;
        fmt::put_e(r.data(), x, w, e);
        return r;
    }
    int t = 0;
    // Counts the integer digits. The loop runs at least once, so a value below 1 counts one place
    // for its leading 0: with w = 8, 123.456 gives t = 3 and F8.3, and 0.5 gives t = 1 and F8.5.
    do {
        d = d * 0.1f;
        ++t;
    } while (d > 1.0f);
    const int f = std::max(w - s - 2 - t, 0);
    fmt::put_f(r.data(), x, w, f);
    return r;
}

std::string value_esd_to_text(float v, float esd) {
    constexpr std::size_t kMax = 40;
    auto plain = [&] {
        if (std::fabs(v) <= 999999.0f) return std::string(trim_both(fixed_field(v, 16, 5)));
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        return std::string(buf);
    };
    auto capped = [&](std::string s) {
        if (s.size() > kMax) s.resize(kMax);
        return s;
    };
    if (esd == 0.0f) {
        std::string t = plain();
        if (t.empty() || t[0] != '-') t.insert(t.begin(), ' ');
        return capped(std::string(trim(t)));
    }
    // A v/esd ratio above 10^6, or v = 0, writes the value alone, as when there is no uncertainty.
    if (std::fabs(v / esd) > 1.0e6f || v == 0.0f) {
        std::string t = plain();
        if (!t.empty() && t[0] == '-') return padded(t, kMax);
        return capped(std::string(" ").append(trim(t)));
    }
    float m = std::fabs(esd);
    int k = 0;
    // |esd| is multiplied by 10 until it reaches 2, and k counts the decimals this needs: 0.012
    // reaches m = 12 at k = 3 and is written as (12).
    while (m < 2.0f && k < 60) {  // the bound only matters for uncertainties near zero
        m = m * 10.0f;
        ++k;
    }
    if (!(m < 1.0e18f)) m = 1.0e18f;  // infinite or NaN uncertainties stay countable
    const float whole = std::floor(m);
    long long u = static_cast<long long>(whole);
    // A fractional part above about 0.1 rounds the count up: 0.25 reaches m = 2.5 at k = 1, which
    // gives u = 3.
    if (m - whole > 0.09999f) ++u;
    // A count of 20 from an uncertainty below 1 is written one place coarser: 0.195 reaches m =
    // 19.5 and u = 20, which becomes 2 with k = 1. At 1 and above, "(20)" stays.
    if (u == 20 && std::fabs(esd) < 1.0f) {  // a negative uncertainty counts by its magnitude
        u = 2;
        --k;
    }
    // Fixed point with k decimals in a field wide enough for any float.
    const int width = k + 48;
    std::string t(trim_both(fixed_field(v, width, k)));
    // With k = 0 the fixed field ends in a point, which is dropped before the count is added.
    if (!t.empty() && t.back() == '.') t.pop_back();
    t = no_blanks(t + "(" + std::to_string(u) + ")");
    if (t[0] != '-') t.insert(t.begin(), ' ');
    return capped(t);
}

std::int32_t format_total_width(std::string_view fmt) {
    std::string t = no_blanks(upper_case(trim_left(fmt)));
    if (t.size() < 2) return 0;
    t = t.substr(1, t.size() - 2);
    std::int32_t total = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = t.find(',', start);
        std::string item = t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Only the first ten characters of an item are used, and everything from its "." on is
        // dropped, so F10.4 counts as F10.
        if (item.size() > 10) item.resize(10);
        item = item.substr(0, item.find('.'));
        if (item.empty()) return 0;
        std::int32_t repeat = 1, width = 0;
        // A leading letter means a single item whose width follows it; a bare X reads no number
        // and adds 0.
        if (std::string_view("FIGEX").find(item[0]) != std::string_view::npos) {
            width = item_number(std::string_view(item).substr(1));
        } else {
            const std::size_t l = item.find_first_of("FIGEX", 1);
            if (l == std::string::npos) return 0;
            const std::string_view before = std::string_view(item).substr(0, l);
            // nX counts n columns, and a repeat before any other letter multiplies the width:
            // "(3F8.3, I4)" gives 24 + 4 = 28.
            if (item[l] == 'X') {
                width = item_number(before);
            } else {
                repeat = item_number(before);
                width = item_number(std::string_view(item).substr(l + 1));
            }
        }
        total += repeat * width;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return total;
}

}  // namespace kolt
