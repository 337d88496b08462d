/*
 * Reads and writes the symbol notation of 3x3 transformations and settings. setting_from_text
 * splits a setting at the separator symbol and hands the matrix part to matrix_from_symbol_text,
 * which cuts it into three rows for row_from_symbol_text; it reads the origin part as three
 * fractions. matrix_to_symbol_text turns numbers back into such text. Terms are found with
 * separators and coefficients are read with fraction_from_text, so failures land in the shared
 * error record, which setting_from_text tests after the matrix and after the origin.
 */
#include <kolt/foundation/text/symbolic_settings.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/numbers_from_text.hpp>
#include <kolt/foundation/text/numbers_to_text.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/foundation/text/words.hpp>

namespace kolt {

namespace {

// Prefix of the report for a row with more than three terms or a repeated letter; the row itself
// is appended.
constexpr std::string_view kIllegal = " The provided symbol is illegal: ";

// Symbol k of `symbols`; '\0' (never in a text) when it is too short.
char symbol(std::string_view symbols, std::size_t k) { return k < symbols.size() ? symbols[k] : '\0'; }

// Removes every blank, inner ones included: " 1 / 2 " gives "1/2".
std::string no_blanks(std::string_view s) { return std::string(trim(strip_blanks(s))); }

// Positions (0-based) of `sep` outside double quotes.
std::vector<std::size_t> separators(std::string_view s, char sep) {
    // At least one slot, so an empty text still passes a non-empty span; a text of s.size()
    // characters cannot hold more separators than that.
    std::vector<std::int32_t> pos(std::max<std::size_t>(s.size(), 1));
    std::int32_t n = 0;
    separator_positions(s, sep, pos, n);
    std::vector<std::size_t> r;
    // The positions stored by separator_positions are one greater than the 0-based indices
    // returned here, hence the subtraction.
    for (std::int32_t k = 0; k < n; ++k) r.push_back(static_cast<std::size_t>(pos[static_cast<std::size_t>(k)]) - 1);
    return r;
}

// The letter placed into a coefficient text ("1/2" -> "a/2", "-2" -> "-2a").
std::string with_letter(const std::string& c, char letter) {
    const std::string l(1, letter);
    const std::size_t slash = c.find('/');
    // A unit numerator gives way to the letter: "1/2" gives "a/2", "-1/2" gives "-a/2", "3/4"
    // gives "3a/4".
    if (slash != std::string::npos) {
        const std::string p = c.substr(0, slash), rest = c.substr(slash);
        if (p == "1") return l + rest;
        if (p == "-1") return "-" + l + rest;
        return p + l + rest;
    }
    // Whole coefficients: "1" gives "a", "-1" gives "-a", "2" gives "2a".
    if (c == "1") return l;
    if (c == "-1") return "-" + l;
    return c + l;
}

}  // namespace

std::array<float, 3> row_from_symbol_text(std::string_view row, std::string_view symbols) {
    std::array<float, 3> v{0.0f, 0.0f, 0.0f};
    // A blank row means all three coefficients are 0.
    if (trim(row).empty()) return v;
    const std::string_view r = trim(row);
    // Cut into terms at the signs: a "-" stays with the term after it.
    std::vector<std::size_t> signs = separators(r, '+');
    const std::vector<std::size_t> minus = separators(r, '-');
    signs.insert(signs.end(), minus.begin(), minus.end());
    // Merging the '+' and '-' positions in order lets each term run from one sign to the next.
    std::sort(signs.begin(), signs.end());
    std::vector<std::string_view> terms;
    // Text before the first sign is a term of its own; a row that starts with a sign has none. For
    // "-a+1/2b" the signs at 0 and 2 give the terms "-a" and "1/2b".
    if (signs.empty() || signs[0] > 0) terms.push_back(r.substr(0, signs.empty() ? r.size() : signs[0]));
    for (std::size_t k = 0; k < signs.size(); ++k) {
        // A '+' is left out of its term, while a '-' stays as the term's sign.
        const std::size_t from = r[signs[k]] == '-' ? signs[k] : signs[k] + 1;
        const std::size_t to = k + 1 < signs.size() ? signs[k + 1] : r.size();
        terms.push_back(r.substr(from, to - from));
    }
    if (terms.size() > 3) {
        report_code_error(std::string(kIllegal).append(r));
        return v;
    }
    bool used[3] = {false, false, false};
    for (std::string_view term : terms) {
        std::string t = no_blanks(term);
        std::size_t k = 0, at = std::string::npos;
        // Letters are tried in symbol order, so a term goes to the first symbol it contains, not
        // to the first letter written; a term with none counts as a constant.
        for (; k < 3; ++k) {
            const char c = symbol(symbols, k);
            if (c != '\0' && (at = t.find(c)) != std::string::npos) break;
        }
        if (k == 3) continue;  // a constant
        // On a repeated letter the coefficients read so far are returned along with the report.
        if (used[k]) {
            report_code_error(std::string(kIllegal).append(r));
            return v;
        }
        used[k] = true;
        // The letter is taken out so that the rest reads as a fraction: a lone letter is 1, "a/2"
        // becomes "1/2", "-a/2" becomes "-1/2", and otherwise the letter is blanked ("1/2b" gives
        // "1/2 ", read as 0.5).
        if (t.size() == 1)
            t = "1";
        else if (at == 0)
            t[0] = t[1] == '/' ? '1' : ' ';
        else if (at == 1 && t[0] == '-' && t.size() > 2 && t[2] == '/')
            t[1] = '1';
        else
            t[at] = ' ';
        // no_blanks closes the gap that the blanked letter leaves.
        v[k] = fraction_from_text(no_blanks(t));
    }
    return v;
}

Mat3f matrix_from_symbol_text(std::string_view text, std::string_view symbols) {
    Mat3f m{};
    const std::size_t first = text.find(','), last = text.rfind(',');
    std::string_view rows[3];
    // Without a comma the whole text is the third row and the first two stay 0; with one comma
    // first equals last, so the middle row is empty and reads as 0.
    if (first == std::string_view::npos) {
        rows[2] = text;
    } else {
        rows[0] = text.substr(0, first);
        rows[1] = first < last ? text.substr(first + 1, last - first - 1) : std::string_view{};
        rows[2] = text.substr(last + 1);
    }
    for (std::size_t i = 0; i < 3; ++i) m[i] = row_from_symbol_text(no_blanks(rows[i]), symbols);
    return m;
}

std::string matrix_to_symbol_text(const Mat3f& m, std::string_view symbols) {
    std::string out;
    for (std::size_t b = 0; b < 3; ++b) {
        // The row comes as a parenthesised, comma-separated fraction text; its outer characters
        // are dropped and the three parts are cut at the first and the last comma.
        std::string vt = vector_fraction_text_2digit(m[b]);
        vt = vt.substr(1, vt.size() - 2);  // without the parentheses
        const std::size_t c1 = vt.find(','), c2 = vt.rfind(',');
        const std::string c[3] = {vt.substr(0, c1), vt.substr(c1 + 1, c2 - c1 - 1), vt.substr(c2 + 1)};
        std::string row;
        for (std::size_t k = 0; k < 3; ++k) {
            if (c[k] == "0") continue;  // dropped with its "+"
            row += with_letter(c[k], symbol(symbols, k));
            // The '+' before the next term follows that coefficient's sign; when that coefficient
            // is 0 the '+' still serves the term after it, so row (1,0,1) gives "a+c".
            if (k < 2 && m[b][k + 1] >= 0.0f) row += '+';
        }
        // A '+' left after the last written term is removed (row (1,0,0) gives "a+", then "a"); an
        // all-zero row stays empty between its commas.
        if (!row.empty() && row.back() == '+') row.pop_back();
        out += row;
        if (b < 2) out += ',';
    }
    out = no_blanks(out);
    // A negative coefficient after a dropped zero leaves "+-" (row (1,0,-1) gives "a+-c");
    // blanking the '+' of the first such pair and removing blanks gives "a-c".
    if (const std::size_t i = out.find("+-"); i != std::string::npos) out[i] = ' ';
    if (const std::size_t i = out.find("-+"); i != std::string::npos) out[i + 1] = ' ';
    return no_blanks(out);
}

void setting_from_text(std::string_view text, Mat3f& matrix, std::array<float, 3>* origin, std::string_view symbols) {
    // The matrix is zero on every early return.
    matrix = Mat3f{};
    std::string work(text);
    if (const std::size_t i = work.find('('); i != std::string::npos) work[i] = ' ';
    if (const std::size_t i = work.find(')'); i != std::string::npos) work[i] = ' ';
    // Lower-casing lets "A,B,C" match symbols given in lower case.
    work = std::string(trim_left(lower_case(work)));
    const char sep = symbol(symbols, 3);
    const std::size_t at = work.find(sep);
    // A symbols text shorter than four characters has no separator; the matrix then stays zero and
    // the origin untouched.
    if (sep == '\0' || at == std::string::npos) {
        report_code_error(std::string(" No appropriate separator (") + sep + ") is present in the input string:" +
                          std::string(trim(text)));
        return;
    }
    std::string matrix_part = work.substr(0, at), origin_part = work.substr(at + 1);
    // When the part before the separator lacks the first symbol letter, the parts are swapped, so
    // "1/2,0,0;a,b,c" reads "a,b,c" as the matrix.
    if (matrix_part.find(symbol(symbols, 0)) == std::string::npos) std::swap(matrix_part, origin_part);

    matrix = matrix_from_symbol_text(matrix_part, symbols);
    // The test reads the shared record, so a code already set before the call also brings this
    // report.
    if (error_state.code != 0)
        report_code_error(std::string(" Bad matrix setting...: ").append(error_state.message.trimmed()));

    if (!origin) return;
    *origin = {0.0f, 0.0f, 0.0f};
    const std::vector<std::size_t> commas = separators(origin_part, ',');
    // Exactly two commas outside quotes are needed, as in "1/2,0,0"; otherwise the origin stays
    // (0,0,0).
    if (commas.size() != 2) {
        report_code_error(std::string(" Bad origin setting...: ").append(trim(origin_part)));
        return;
    }
    const std::string_view o = origin_part;
    (*origin)[0] = fraction_from_text(o.substr(0, commas[0]));
    (*origin)[1] = fraction_from_text(o.substr(commas[0] + 1, commas[1] - commas[0] - 1));
    (*origin)[2] = fraction_from_text(o.substr(commas[1] + 1));
    // The record is not cleared between the two tests, so a failed matrix also brings this second
    // report.
    if (error_state.code != 0)
        report_code_error(std::string(" Bad origing setting...: ")
                              .append(error_state.message.trimmed())
                              .append(" :: ")
                              .append(trim(origin_part)));
}

}  // namespace kolt
