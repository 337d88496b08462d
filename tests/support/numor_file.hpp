// A small writer of ASCII numor files for tests: lettered blocks laid out
// exactly as the readers expect them.
//
//   NumorFile f;
//   f.r_block(54321)                      // RRRRRRRRRR, counts line, text lines
//    .a_block("TK3 header text...")       // characters c = text size, one line per 80
//    .a_block("my title")
//    .s_block({0, 0, 0, 0, 0})
//    .f_block({1.5f, 2.5f})               // five E16.8 fields per line
//    .i_block({1, 2, 3})                  // ten I8 fields per line
//    .j_block({7, 8});                    // eight I10 fields per line
//   std::string path = f.write(dir, "054321");           // LF line ends
//   std::string path2 = f.write(dir, "crlf", true);      // CR LF line ends
//   std::vector<kolt::FText<80>> lines = f.lines();      // as a reader holds them
//
// Every block method appends the opening line (ten letters, nothing else),
// the counts line (I8 fields) and then its lines. Text lines are written as
// given (a reader keeps their first 80 characters). The announced counts are
// those of the data given unless an override is passed: `announce` replaces
// the number of values (F, I, J) or characters (A), `text_count` the number
// of text lines written into the counts line (the lines given are all
// written either way), so that short, cut or over-announcing blocks can be
// built. line() appends any raw line (near-miss opening lines, hand-made
// value lines, garbage).
//
// Value lines: the last one carries only the values left over, the rest of
// the line being absent (not blank-filled), as the instruments write them.
// A values are written as character lines of 80: the text is cut into pieces
// of 80 characters, the last one as it is.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/ftext.hpp>
#include "support/tmpdir.hpp"

namespace kolt::test {

// Field formatting as the numor files use it.
std::string numor_i8(std::int32_t v);   // "%8d"
std::string numor_i10(std::int32_t v);  // "%10d"
// E16.8: "  0.12345678E+03" (two blanks, then a mantissa in [0.1, 1) with
// eight digits, the sign taking the place of the second blank).
std::string numor_e16_8(float v);
// A counts line: the ten I8 fields.
std::string numor_counts_line(const std::array<std::int32_t, 10>& fields);

class NumorFile {
public:
    using Lines = std::vector<std::string>;

    NumorFile& line(std::string_view raw);
    NumorFile& r_block(std::int32_t numor, std::int32_t third = 0, const Lines& text = {},
                       std::optional<std::int32_t> text_count = {});
    NumorFile& a_block(std::string_view chars, const Lines& text = {}, std::optional<std::int32_t> announce = {},
                       std::optional<std::int32_t> text_count = {});
    // s = fields 1, 2, 3, 4 and 6 of the counts line; field 5 is the text-line count.
    NumorFile& s_block(const std::array<std::int32_t, 5>& s, const Lines& text = {},
                       std::optional<std::int32_t> text_count = {});
    NumorFile& f_block(std::span<const float> values, const Lines& text = {},
                       std::optional<std::int32_t> announce = {}, std::optional<std::int32_t> text_count = {});
    NumorFile& i_block(std::span<const std::int32_t> values, const Lines& text = {},
                       std::optional<std::int32_t> announce = {}, std::optional<std::int32_t> text_count = {});
    NumorFile& j_block(std::span<const std::int32_t> values, const Lines& text = {},
                       std::optional<std::int32_t> announce = {}, std::optional<std::int32_t> text_count = {});
    NumorFile& v_block(const Lines& text = {});
    // Brace-list conveniences.
    NumorFile& f_block(std::initializer_list<float> values, const Lines& text = {}) {
        return f_block(std::span<const float>(values.begin(), values.size()), text);
    }
    NumorFile& i_block(std::initializer_list<std::int32_t> values, const Lines& text = {}) {
        return i_block(std::span<const std::int32_t>(values.begin(), values.size()), text);
    }
    NumorFile& j_block(std::initializer_list<std::int32_t> values, const Lines& text = {}) {
        return j_block(std::span<const std::int32_t>(values.begin(), values.size()), text);
    }

    // The file's lines as written (no line ends).
    const Lines& raw_lines() const { return lines_; }
    // The lines as a reader holds them (cut or blank-padded to 80 characters).
    std::vector<FText<80>> lines() const;
    // The file's content, every line ended by "\n" (or "\r\n" with crlf).
    std::string text(bool crlf = false) const;
    // Writes the content into dir under `name`; returns the path.
    std::string write(const TempDir& dir, std::string_view name, bool crlf = false) const;

private:
    void opening(char letter);
    void text_lines(const Lines& text);
    template <class T>
    void value_lines(std::span<const T> values, std::size_t per_line, std::string (*fmt)(T));
    Lines lines_;
};

}  // namespace kolt::test
