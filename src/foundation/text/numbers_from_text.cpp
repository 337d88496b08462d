/*
 * Turns the words of a text into numbers. get_nume reads every number of a line with its own
 * digit-by-digit reader. get_num_std reads value(uncertainty) words by passing each part back
 * through get_nume. fraction_from_text and vector_from_text read fractions through the free
 * reader. Every routine reports through the shared error record; get_nume clears it first, so the
 * error test in one_number sees only the word just read.
 */
#include <kolt/foundation/text/numbers_from_text.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/foundation/text/words.hpp>

namespace kolt {

namespace {

constexpr std::string_view kDigitLimits = "Limits of digit variable exceeded in GET_NUM";
constexpr std::string_view kIllegal = " The provided symbol is illegal: ";

// 10^k in single precision (the float nearest to it).
float pow10f(long k) { return static_cast<float>(std::pow(10.0, static_cast<double>(k))); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Number is stored, NotNumber ends get_nume with n = 0, and Failure reports the digit-limit
// message.
enum class Word { Number, NotNumber, Failure };

// Reads one upper-cased word of get_nume.
Word read_number_word(std::string_view w, float& real, std::int32_t& integer) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = w[i];
        const bool ok = is_digit(c) || c == '.' || c == '-' || c == 'E' || (c == '+' && i > 0 && w[i - 1] == 'E');
        if (!ok) return Word::NotNumber;
    }
    const float sign = w[0] == '-' ? -1.0f : 1.0f;
    const std::size_t start = sign < 0 ? 1 : 0;         // first mantissa character
    const std::size_t e_pos = w.find('E');
    const std::size_t end = e_pos == std::string_view::npos ? w.size() : e_pos;  // mantissa ends before
    const std::size_t dot = w.find('.');
    // Decimal power of the first mantissa character: the place of the first point.
    long k = static_cast<long>(dot == std::string_view::npos ? end : dot) - static_cast<long>(start) - 1;
    float value = 0.0f;
    long long ipart = 0;
    for (std::size_t i = start; i < end; ++i) {
        const char c = w[i];
        if (c == '.') continue;
        // A "-" inside the mantissa passes the character test but lands here as a Failure.
        if (!is_digit(c)) return Word::Failure;
        const int d = c - '0';
        // Each digit is scaled and added in single precision, so a long mantissa can round
        // differently from a direct conversion.
        value = value + static_cast<float>(d) * pow10f(k);
        // Clamping at every step keeps the integer part from overflowing; it stops at the int32
        // maximum.
        if (k >= 0) ipart = std::min<long long>(ipart * 10 + d, std::numeric_limits<std::int32_t>::max());
        --k;
    }
    float result = sign * value;
    if (e_pos != std::string_view::npos) {
        std::size_t j = e_pos + 1;
        bool negative = false;
        if (j < w.size() && (w[j] == '+' || w[j] == '-')) negative = w[j++] == '-';
        long e = 0;
        for (; j < w.size(); ++j) {
            if (!is_digit(w[j])) return Word::Failure;
            // Exponent digits are held at 10000 so that e cannot overflow; the power is then
            // infinite or zero.
            e = std::min<long>(e * 10 + (w[j] - '0'), 10000);
        }
        result = result * pow10f(negative ? -e : e);
    }
    real = result;
    integer = static_cast<std::int32_t>(sign < 0 ? -ipart : ipart);
    return Word::Number;
}

// One number read by get_nume from a word, without error.
bool one_number(std::string_view text, float& v) {
    // Two slots let a text holding a second number show n = 2, which is refused.
    float r[2];
    std::int32_t i[2];
    std::int32_t n = 0;
    get_nume(text, r, i, n);
    // n = 0 covers a word that is not a number; the error code covers a Failure or a lack of room.
    if (n != 1 || error_state.code != 0) return false;
    v = r[0];
    return true;
}

// The first value of a free-format read.
bool free_first(std::string_view text, float& v) {
    FreeReader r(text);
    return r.next(v);
}

}  // namespace

void get_nume(std::string_view line, std::span<float> rvalues, std::span<std::int32_t> ivalues, std::int32_t& n) {
    n = 0;
    std::fill(rvalues.begin(), rvalues.end(), 0.0f);
    std::fill(ivalues.begin(), ivalues.end(), 0);
    clear_error();
    const std::size_t room = std::min(rvalues.size(), ivalues.size());
    std::string work = upper_case(line);
    for (;;) {
        const FirstWord fw = cut_first_word(work);
        if (fw.word.empty()) return;
        float r = 0.0f;
        std::int32_t i = 0;
        switch (read_number_word(fw.word, r, i)) {
            case Word::NotNumber:
                // Numbers already stored stay in the arrays even though n is set back to 0.
                n = 0;
                return;
            case Word::Failure:
                report_code_error(kDigitLimits);
                return;
            case Word::Number:
                if (static_cast<std::size_t>(n) == room) {
                    report_code_error("GET_NUME: more numbers than room for them");
                    return;
                }
                rvalues[static_cast<std::size_t>(n)] = r;
                ivalues[static_cast<std::size_t>(n)] = i;
                ++n;
                break;
        }
        if (fw.rest_length == 0) return;
    }
}

void get_num_std(std::string_view line, std::span<float> values, std::span<float> stds, std::int32_t& n) {
    n = 0;
    std::fill(values.begin(), values.end(), 0.0f);
    std::fill(stds.begin(), stds.end(), 0.0f);
    clear_error();
    if (trim(line).empty()) {
        report_code_error("Blank line into Get_NumStd procedure");
        return;
    }
    const std::size_t room = std::min(values.size(), stds.size());
    // '#' starts a comment only when the line has no '!'.
    std::size_t cut = line.find('!');
    if (cut == std::string_view::npos) cut = line.find('#');
    std::string work(trim_left(line.substr(0, cut)));

    auto bad = [&](std::string_view what, std::string_view text) {
        std::string m = "Bad format in Get_NumStd procedure, ";
        m.append(what).append(" -> ").append(trim(text)).append("  Input string:").append(trim(line));
        report_code_error(m);
    };
    auto store = [&](float v) {
        if (static_cast<std::size_t>(n) == room) {
            report_code_error("Get_NumStd: more numbers than room for them");
            return false;
        }
        values[static_cast<std::size_t>(n++)] = v;
        return true;
    };

    while (!trim(work).empty()) {
        const std::string word = cut_first_word(work).word;
        const std::size_t o = word.find('('), c = word.find(')');
        // Both parentheses must be present or both absent, with ")" after "("; anything after ")"
        // is ignored.
        if ((o == std::string::npos) != (c == std::string::npos) || (o != std::string::npos && c < o)) {
            report_code_error("Wrong format using Standard values");
            return;
        }
        float v = 0.0f;
        if (o == std::string::npos) {
            if (!one_number(word, v)) return bad("directive", word);
            if (!store(v)) return;
            continue;
        }
        const std::string_view value_text = std::string_view(word).substr(0, o);
        const std::string_view std_text = std::string_view(word).substr(o + 1, c - o - 1);
        const std::size_t dot = value_text.find('.');
        const bool has_dot = dot != std::string_view::npos;
        if (!one_number(value_text, v)) return bad(has_dot ? "numm3" : "numm1", value_text);
        if (!store(v)) return;
        float u = 0.0f;
        // When the uncertainty fails to read, the value is already stored and counted, and its std
        // stays 0.
        if (!one_number(std_text, u)) return bad(has_dot ? "numm4" : "numm2", std_text);
        // The uncertainty counts units of the last character before "(".
        stds[static_cast<std::size_t>(n - 1)] =
            has_dot ? u * pow10f(static_cast<long>(dot) - static_cast<long>(o) + 1) : u;
    }
}

float fraction_from_text(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return 0.0f;
    if (t == "+") return 1.0f;
    if (t == "-") return -1.0f;
    // The slash is looked for in the untrimmed text, and the free reader skips the blanks around
    // each part. Only the first slash splits; a second one stays in the denominator, which then
    // fails to read.
    const std::size_t slash = text.find('/');
    float v = 0.0f;
    if (slash == std::string_view::npos) {
        if (free_first(text, v)) return v;
        report_code_error(std::string(kIllegal).append(t));
        return 0.0f;
    }
    const std::string_view num = text.substr(0, slash), den = text.substr(slash + 1);
    float a = 0.0f, b = 0.0f;
    if (!free_first(num, a)) {
        report_code_error(std::string(kIllegal).append(num));
        return 0.0f;
    }
    if (!free_first(den, b)) {
        report_code_error(std::string(kIllegal).append(den));
        return 0.0f;
    }
    // A zero denominator gives the IEEE quotient, infinity or NaN, with no report.
    return a / b;
}

std::array<float, 3> vector_from_text(std::string_view text) {
    std::array<float, 3> v{0.0f, 0.0f, 0.0f};
    // The comma positions are taken as 1-based, hence the minus one below; the array has one slot
    // per character of the trimmed text.
    std::vector<std::int32_t> pos(std::max<std::size_t>(trim(text).size(), 1));
    std::int32_t n = 0;
    separator_positions(text, ',', pos, n);
    if (n != 2) {
        set_error(1, std::string("The string don't have a correct format to define a vector: ").append(trim(text)));
        return v;
    }
    // For "1/2,0,-1/4" the commas at 4 and 6 give c1 = 3 and c2 = 5, so the parts are "1/2", "0"
    // and "-1/4".
    const std::size_t c1 = static_cast<std::size_t>(pos[0]) - 1, c2 = static_cast<std::size_t>(pos[1]) - 1;
    // Errors from the three parts go to the error record, which nothing here clears.
    v[0] = fraction_from_text(text.substr(0, c1));
    v[1] = fraction_from_text(text.substr(c1 + 1, c2 - c1 - 1));
    v[2] = fraction_from_text(text.substr(c2 + 1));
    return v;
}

}  // namespace kolt
