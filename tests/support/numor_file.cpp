/*
 * Formats numor fields with printf and builds a numor file as a list of lines. Each block method
 * appends an opening line of ten letters, usually an I8 counts line whose announced sizes default
 * to those of the data given, and then its text and value lines. lines(), text() and write()
 * present the same list as fixed 80-character texts, as one string, or as a file in a TempDir.
 */
#include "support/numor_file.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kolt::test {

// %8d is a minimum width: a value needing more than eight characters, such as -12345678, is not
// cut.
std::string numor_i8(std::int32_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%8d", v);
    return b;
}

std::string numor_i10(std::int32_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%10d", v);
    return b;
}

std::string numor_e16_8(float v) {
    // %.7E gives d.dddddddE+xx; move the point one place left.
    char b[48];
    // 123.456 gives 1.2345600E+02, so the digits are 12345600, the exponent becomes 3 and the
    // result is "  0.12345600E+03".
    std::snprintf(b, sizeof b, "%.7E", static_cast<double>(std::fabs(v)));
    const std::string s = b;
    const std::size_t e = s.find('E');
    int exponent = std::atoi(s.c_str() + e + 1);
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2);  // eight digits
    // Zero keeps exponent 0 and gives "  0.00000000E+00"; negative zero gets a blank sign.
    if (v != 0.0f) ++exponent;
    char out[48];
    std::snprintf(out, sizeof out, " %c0.%sE%c%02d", std::signbit(v) && v != 0.0f ? '-' : ' ', digits.c_str(),
                  exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
}

// Ten fields of eight make an 80-character line when each value fits.
std::string numor_counts_line(const std::array<std::int32_t, 10>& fields) {
    std::string s;
    for (auto f : fields) s += numor_i8(f);
    return s;
}

// Returns the file so that calls chain.
NumorFile& NumorFile::line(std::string_view raw) {
    lines_.emplace_back(raw);
    return *this;
}

void NumorFile::opening(char letter) { lines_.emplace_back(10, letter); }

void NumorFile::text_lines(const Lines& text) {
    for (const auto& t : text) lines_.push_back(t);
}

// A line is closed after every per_line values and after the last; seven values at five per line
// give a line of five and a line of two, and no values give no line.
template <class T>
void NumorFile::value_lines(std::span<const T> values, std::size_t per_line, std::string (*fmt)(T)) {
    std::string l;
    for (std::size_t i = 0; i < values.size(); ++i) {
        l += fmt(values[i]);
        if ((i + 1) % per_line == 0 || i + 1 == values.size()) {
            lines_.push_back(l);
            l.clear();
        }
    }
}

NumorFile& NumorFile::r_block(std::int32_t numor, std::int32_t third, const Lines& text,
                              std::optional<std::int32_t> text_count) {
    opening('R');
    lines_.push_back(numor_counts_line(
        {numor, text_count.value_or(static_cast<std::int32_t>(text.size())), third, 0, 0, 0, 0, 0, 0, 0}));
    text_lines(text);
    return *this;
}

NumorFile& NumorFile::a_block(std::string_view chars, const Lines& text, std::optional<std::int32_t> announce,
                              std::optional<std::int32_t> text_count) {
    opening('A');
    lines_.push_back(numor_counts_line({announce.value_or(static_cast<std::int32_t>(chars.size())),
                                        text_count.value_or(static_cast<std::int32_t>(text.size())), 0, 0, 0, 0, 0,
                                        0, 0, 0}));
    text_lines(text);
    // 170 characters give lines of 80, 80 and 10; an empty string gives none.
    for (std::size_t i = 0; i < chars.size(); i += 80) lines_.emplace_back(chars.substr(i, 80));
    return *this;
}

NumorFile& NumorFile::s_block(const std::array<std::int32_t, 5>& s, const Lines& text,
                              std::optional<std::int32_t> text_count) {
    opening('S');
    lines_.push_back(numor_counts_line(
        {s[0], s[1], s[2], s[3], text_count.value_or(static_cast<std::int32_t>(text.size())), s[4], 0, 0, 0, 0}));
    text_lines(text);
    return *this;
}

NumorFile& NumorFile::f_block(std::span<const float> values, const Lines& text,
                              std::optional<std::int32_t> announce, std::optional<std::int32_t> text_count) {
    opening('F');
    lines_.push_back(numor_counts_line({announce.value_or(static_cast<std::int32_t>(values.size())),
                                        text_count.value_or(static_cast<std::int32_t>(text.size())), 0, 0, 0, 0, 0,
                                        0, 0, 0}));
    text_lines(text);
    // Five 16-character fields fill 80 columns.
    value_lines<float>(values, 5, numor_e16_8);
    return *this;
}

NumorFile& NumorFile::i_block(std::span<const std::int32_t> values, const Lines& text,
                              std::optional<std::int32_t> announce, std::optional<std::int32_t> text_count) {
    opening('I');
    lines_.push_back(numor_counts_line({announce.value_or(static_cast<std::int32_t>(values.size())),
                                        text_count.value_or(static_cast<std::int32_t>(text.size())), 0, 0, 0, 0, 0,
                                        0, 0, 0}));
    text_lines(text);
    // Ten I8 fields fill 80 columns.
    value_lines<std::int32_t>(values, 10, numor_i8);
    return *this;
}

NumorFile& NumorFile::j_block(std::span<const std::int32_t> values, const Lines& text,
                              std::optional<std::int32_t> announce, std::optional<std::int32_t> text_count) {
    opening('J');
    lines_.push_back(numor_counts_line({announce.value_or(static_cast<std::int32_t>(values.size())),
                                        text_count.value_or(static_cast<std::int32_t>(text.size())), 0, 0, 0, 0, 0,
                                        0, 0, 0}));
    text_lines(text);
    // Eight I10 fields fill 80 columns.
    value_lines<std::int32_t>(values, 8, numor_i10);
    return *this;
}

NumorFile& NumorFile::v_block(const Lines& text) {
    // Only the opening line and the text lines follow; there is no counts line.
    opening('V');
    text_lines(text);
    return *this;
}

std::vector<FText<80>> NumorFile::lines() const {
    std::vector<FText<80>> out;
    out.reserve(lines_.size());
    for (const auto& l : lines_) out.emplace_back(l);
    return out;
}

// Each line, the last included, gets its line end.
std::string NumorFile::text(bool crlf) const {
    std::string s;
    for (const auto& l : lines_) {
        s += l;
        s += crlf ? "\r\n" : "\n";
    }
    return s;
}

std::string NumorFile::write(const TempDir& dir, std::string_view name, bool crlf) const {
    return dir.write(name, text(crlf));
}

}  // namespace kolt::test
