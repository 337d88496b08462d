/*
 * Holds one numor file's lines and block table for the powder readers and runs their block reads.
 * A reader calls load, may test layout_is, then locate, then the typed reads; each read goes
 * through span, which turns a missing occurrence into an empty block, and then note, which keeps
 * the first error a read leaves. The destructor puts that error back when the reader ends with a
 * clear error record. Free helpers split the A1 header text, test instrument codes and check array
 * sizes.
 */
#include <kolt/numor/powder_reading.hpp>

#include <algorithm>

#include <kolt/foundation/core/storage.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/foundation/text/text_file.hpp>

namespace kolt::powder {

// An error the reader itself leaves at the end stays; the kept block error fills only a clear
// record.
NumorText::~NumorText() {
    if (have_error_ && error_state.code == 0) error_state = first_error_;
}

bool NumorText::load(std::string_view filename, std::string_view file_message) {
    const std::int32_t n = number_lines(filename);
    if (n < 1) {
        report_flag_error(std::string(file_message) + std::string(trim(filename)));
        return false;
    }
    lines_.assign(static_cast<std::size_t>(n), NumorLine{});
    read_file_lines(filename, n, std::span<NumorLine>(lines_));
    // Blocks are counted here but located only in locate(), so a layout test can come in between.
    count_numor_blocks(lines_);
    return true;
}

void NumorText::locate() { locate_numor_blocks(lines_); }

bool NumorText::could_hold(std::int64_t rows, std::int64_t columns, std::int64_t per_line) const {
    if (!sizes_fit(rows, columns)) return false;
    // sizes_fit has checked that rows x columns does not overflow; the line
    // count is below 2^31.
    const auto nlines = static_cast<std::int64_t>(lines_.size());
    // 100 x 64 values at 10 to a line need 640 lines, so a 500-line file cannot hold them.
    return rows * columns <= per_line * nlines;
}

void NumorText::note() {
    // Only the first nonzero error is kept; later ones do not replace it.
    if (!have_error_ && error_state.code != 0) {
        first_error_ = error_state;
        have_error_ = true;
    }
}

BlockSpan NumorText::span(BlockType type, std::int32_t k) {
    const BlockSpan s = block_span(type, k);
    // The shared block buffers still hold the last read's results; clearing them for a missing
    // occurrence keeps an earlier block's values from being returned for this one.
    if (s.present()) return s;
    // A missing occurrence reads as a block without values or text lines.
    clear_error();
    block_lines.clear();
    block_nlines = 0;
    if (type == BlockType::F) {
        block_reals.clear();
        block_nreals = 0;
    } else if (type == BlockType::I || type == BlockType::J) {
        block_ints.clear();
        block_nints = 0;
    }
    return s;
}

std::int32_t NumorText::r_numor(std::int32_t k) {
    std::int32_t numor = 0, third = 0;
    const BlockSpan s = span(BlockType::R, k);
    if (s.present()) read_r_block(lines_, s.first, s.last, numor, third);
    note();
    return numor;
}

std::int32_t NumorText::a_text(std::int32_t k, FText<80>& text) {
    std::int32_t nchars = 0;
    text.clear();
    const BlockSpan s = span(BlockType::A, k);
    if (s.present()) read_a_block(lines_, s.first, s.last, nchars, text);
    note();
    return nchars;
}

std::int32_t NumorText::a_text_whole(std::int32_t k, std::string& text) {
    std::int32_t nchars = 0;
    text.clear();
    const BlockSpan s = span(BlockType::A, k);
    if (!s.present()) {
        note();
        return 0;
    }
    // First the character count, then the text in room for every character
    // line the block can hold (80 characters and a line feed each).
    FText<80> probe;
    read_a_block(lines_, s.first, s.last, nchars, probe);
    if (nchars > 0) {
        // nchars 200 gives 3 character lines; with s.last - s.first = 2 only 2 fit, so the buffer
        // holds 2 x 81 = 162 characters.
        const std::int64_t wanted = (std::int64_t{nchars} + 79) / 80;
        const std::int64_t held = std::max<std::int64_t>(0, std::int64_t{s.last} - s.first);
        text.assign(static_cast<std::size_t>(std::min(wanted, held) * 81), ' ');
        read_a_block(lines_, s.first, s.last, nchars, std::span<char>(text.data(), text.size()));
        text.resize(trim(text).size());
    }
    note();
    return nchars;
}

std::span<const float> NumorText::f_values(std::int32_t k) {
    const BlockSpan s = span(BlockType::F, k);
    if (s.present()) read_f_block(lines_, s.first, s.last);
    note();
    // A negative count gives an empty span, and the span never runs past the stored values.
    const auto n = static_cast<std::size_t>(std::max(block_nreals, 0));
    return {block_reals.data(), std::min(n, block_reals.size())};
}

std::span<const std::int32_t> NumorText::i_values(std::int32_t k) {
    const BlockSpan s = span(BlockType::I, k);
    if (s.present()) read_i_block(lines_, s.first, s.last);
    note();
    const auto n = static_cast<std::size_t>(std::max(block_nints, 0));
    return {block_ints.data(), std::min(n, block_ints.size())};
}

std::span<const std::int32_t> NumorText::j_values(std::int32_t k) {
    const BlockSpan s = span(BlockType::J, k);
    if (s.present()) read_j_block(lines_, s.first, s.last);
    note();
    const auto n = static_cast<std::size_t>(std::max(block_nints, 0));
    return {block_ints.data(), std::min(n, block_ints.size())};
}

std::span<const NumorLine> NumorText::text_lines() const {
    const auto n = static_cast<std::size_t>(std::max(block_nlines, 0));
    return {block_lines.data(), std::min(n, block_lines.size())};
}

void take_a1_header(PowderNumorType& numor, std::string_view a1, bool upper) {
    // The text is padded to 32 characters so the slices 0-3, 4-13 and 14-31 exist; the header is
    // 10 + 3 + 18 = 31 characters.
    const std::string text = padded(a1, 32);
    const std::string_view t = text;
    numor.instrument = upper ? upper_case(t.substr(0, 4)) : std::string(t.substr(0, 4));
    std::string h;
    h.reserve(31);
    h.append(t.substr(4, 10)).append("   ").append(t.substr(14, 18));
    numor.header = h;
}

bool names_instrument(std::string_view text, std::string_view code) {
    // A text shorter than four characters is tested as it is; the code may sit anywhere within the
    // first four.
    return upper_case(text.substr(0, std::min<std::size_t>(4, text.size()))).find(code) != std::string::npos;
}

bool sizes_fit(std::int64_t rows, std::int64_t columns) {
    if (rows < 0 || columns < 0) return false;
    std::int64_t n = 0;
    // __builtin_mul_overflow (GCC and Clang) rejects a product beyond the int64 range before the
    // memory check.
    if (__builtin_mul_overflow(rows, columns, &n)) return false;
    return storage_within_memory(static_cast<std::size_t>(n), sizeof(float));
}

}  // namespace kolt::powder
