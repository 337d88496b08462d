/*
 * Helpers for blank-padded texts in the Fortran manner: case changes, blank removal, counting and
 * locating substrings, replacement, path splitting and a time stamp. Most routines measure a text
 * by trim and keep results at a given length with padded. replace_substring chooses between
 * repeated replacement in place and a one-pass rebuild from the positions that substring_positions
 * finds.
 */
#include <kolt/foundation/text/strings.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace kolt {

std::string lower_case(std::string_view text) {
    std::string r(text);
    const std::size_t n = trim(text).size();
    // Only ASCII letters within the first trim(text).size() characters change; the rest is copied
    // as it stands.
    for (std::size_t i = 0; i < n; ++i)
        if (r[i] >= 'A' && r[i] <= 'Z') r[i] = static_cast<char>(r[i] + 32);
    return r;
}

std::string upper_case(std::string_view text) {
    std::string r(text);
    const std::size_t n = trim(text).size();
    for (std::size_t i = 0; i < n; ++i)
        if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 32);
    return r;
}

std::string strip_blanks(std::string_view str) {
    const std::string_view t = trim(str);
    std::string r;
    r.reserve(t.size());
    for (char c : t)
        if (c != ' ') r.push_back(c);
    // Padding back keeps the length of trim(str), with the removed blanks moved to the end.
    r.resize(t.size(), ' ');
    return r;
}

std::int32_t count_substring(std::string_view str, std::string_view sub) {
    const std::string_view s = trim(str);
    const std::string_view u = trim(sub);
    if (u.empty()) return 0;  // an empty pattern would never advance
    std::int32_t n = 0;
    // The search resumes after each match, so matches do not overlap: "aaaa" holds "aa" twice.
    for (std::size_t i = s.find(u); i != std::string_view::npos; i = s.find(u, i + u.size())) ++n;
    return n;
}

std::int32_t count_items(std::string_view str, char sep) {
    const std::size_t len = trim(str).size();
    if (len == 0) return 0;
    const std::string_view r = trim_left(str);
    auto at = [&](std::size_t i) { return i < r.size() ? r[i] : ' '; };  // blanks beyond the end
    std::int32_t n = 1;
    for (std::size_t i = 0; i < len; ++i)
        if (at(i) == sep && at(i + 1) != sep) ++n;
    return n;
}

std::string cut_at_last(std::string_view str, std::string_view sub) {
    const std::string_view s = trim(str);
    const std::string_view u = trim(sub);
    if (u.empty()) return std::string(s);
    const std::size_t i = s.rfind(u);
    if (i == std::string_view::npos) return std::string(s);
    return padded(s.substr(0, i), s.size());
}

void substring_positions(std::string_view str, std::string_view sub, std::span<std::int32_t> pos,
                         std::int32_t& n) {
    n = 0;
    // Unused slots stay -1. Positions are 0-based and may overlap, since the scan moves one
    // character at a time: "aaa" holds "aa" at 0 and 1.
    std::fill(pos.begin(), pos.end(), -1);
    const std::string_view s = trim(sub);
    const std::size_t len = trim(str).size();
    // Only starts before the trimmed end of str are tried, and the scan stops once pos is full; an
    // empty trimmed pattern matches at every position.
    for (std::size_t i = 0; i < len && static_cast<std::size_t>(n) < pos.size(); ++i)
        if (str.substr(i).starts_with(s)) pos[static_cast<std::size_t>(n++)] = static_cast<std::int32_t>(i);
}

namespace {

constexpr std::size_t kPieceLength = 1024;
constexpr std::string_view kSplitWarning = " => Warning! ... string too long to be fetch into the splitted_string";

// Characters a..b (1-based, inclusive) of `s`; empty when b < a.
std::string_view chars(std::string_view s, std::size_t a, std::size_t b) {
    // Callers pass a >= 1; a b past the end is cut back to the text.
    if (b < a || a > s.size()) return {};
    return s.substr(a - 1, std::min(b, s.size()) - a + 1);
}

void replace_direct(std::string& line, std::string_view old_text, std::string_view new_text) {
    const std::size_t len = line.size();
    // Each pass replaces the first occurrence. A replacement can recreate
    // the occurrence it removed (a blank old text and an empty new one): the
    // loop stops when a pass leaves the line as it was, and the bound guards
    // against any longer cycle.
    std::size_t guard = (len + 2) * (len + 2);
    std::string work;
    // Each pass searches again from the start of the line, which is why this path is used only
    // when new_text does not contain old_text.
    for (std::size_t i = line.find(old_text); i != std::string::npos && guard-- > 0; i = line.find(old_text)) {
        work.assign(line, 0, i);
        work.append(new_text);
        work.append(trim(std::string_view(line).substr(i + old_text.size())));
        work = padded(work, len);
        if (work == line) break;
        line.swap(work);
    }
}

void replace_piecewise(std::string& line, std::string_view old_text, std::string_view new_text,
                       std::string& warning) {
    const std::size_t len = line.size();
    if (trim(old_text).empty()) return;  // an empty pattern matches everywhere: nothing sensible to cut
    std::vector<std::int32_t> p(std::max<std::size_t>(len, 1));
    std::int32_t m = 0;
    substring_positions(line, old_text, p, m);
    if (m == 0) return;
    for (std::int32_t k = 0; k < m; ++k) ++p[static_cast<std::size_t>(k)];  // 1-based from here on
    for (std::int32_t k = 1; k < m; ++k)
        if (static_cast<std::size_t>(p[k] - p[k - 1]) > kPieceLength) warning = kSplitWarning;
    const std::string_view l = line;
    const std::size_t lo = old_text.size();
    auto piece = [&](std::size_t a, std::size_t b) {
        std::string_view v = chars(l, a, b);
        return trim(v.substr(0, std::min(v.size(), kPieceLength)));
    };
    std::vector<std::string> pieces;
    pieces.reserve(static_cast<std::size_t>(m) + 1);
    // The pieces are the text before the first match, between consecutive matches, and after the
    // last: "a-b" with "-" gives "a" and "b", which are rejoined around new_text.
    pieces.emplace_back(piece(1, static_cast<std::size_t>(p[0]) - 1));
    for (std::int32_t k = 1; k < m; ++k)
        pieces.emplace_back(piece(static_cast<std::size_t>(p[k - 1]) + lo, static_cast<std::size_t>(p[k]) - 1));
    pieces.emplace_back(piece(static_cast<std::size_t>(p[m - 1]) + lo, len));
    std::string cur;
    for (std::int32_t k = 0; k < m; ++k) {
        // Trailing blanks of the text built so far are dropped before each piece is added.
        std::string next(trim(cur));
        next.append(pieces[static_cast<std::size_t>(k)]);
        next.append(new_text);
        cur = padded(next, len);
    }
    std::string last(trim(cur));
    last.append(pieces.back());
    line = padded(last, len);
}

}  // namespace

void replace_substring(std::string& line, std::string_view old_text, std::string_view new_text,
                       std::string& warning) {
    warning.clear();
    // When new_text holds old_text, searching again would find the inserted text, so the positions
    // are taken once instead.
    if (new_text.find(old_text) == std::string_view::npos)
        replace_direct(line, old_text, new_text);
    else
        replace_piecewise(line, old_text, new_text, warning);
}

namespace {
std::size_t last_separator(std::string_view path) { return path.find_last_of("/\\"); }
}  // namespace

std::string directory_part(std::string_view path) {
    const std::size_t i = last_separator(path);
    // A path with no separator gives a single blank as its directory.
    if (i == std::string_view::npos) return " ";
    return std::string(path.substr(0, i + 1));
}

std::string file_name_part(std::string_view path) {
    const std::size_t i = last_separator(path);
    if (i == std::string_view::npos) return std::string(trim(path));
    return std::string(path.substr(i + 1));
}

std::string file_extension(std::string_view name, bool with_dot) {
    const std::size_t i = name.rfind('.');
    if (i == std::string_view::npos) return " ";
    // Without a '.' the answer is a single blank; with_dot keeps the '.' itself.
    return std::string(name.substr(with_dot ? i : i + 1));
}

std::string date_time_stamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    localtime_r(&ts.tv_sec, &t);
    char buf[96];
    // Day first, then month and year; the milliseconds are the nanoseconds cut down, not rounded.
    std::snprintf(buf, sizeof buf, "Date: %02d/%02d/%04d  Time: %02d:%02d:%02d.%03d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    return buf;
}

}  // namespace kolt
