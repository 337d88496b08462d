// Shared steps of the powder numor readers (internal to the numor library).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt::powder {

// The lines of one numor file with its block table, and the block reads a
// reader makes on them. Occurrences are 0-based; one the file lacks reads as
// an empty block (no values, no text lines, the error record cleared as by a
// block read). The first error a block read leaves is kept: when the reader
// ends with a clear error record, it is put back (the destructor does it).
class NumorText {
public:
    NumorText() = default;
    NumorText(const NumorText&) = delete;
    NumorText& operator=(const NumorText&) = delete;
    ~NumorText();

    // n := number of lines; below 1: report `file_message` + the trimmed name
    // and false. Otherwise reads the lines and counts the blocks.
    bool load(std::string_view filename, std::string_view file_message);
    // Builds the block table (after any layout test on block_counts).
    void locate();
    bool layout_is(const std::array<std::int32_t, kBlockTypes>& counts) const { return block_counts == counts; }
    // True when rows x columns values, `per_line` to a line of the file, could
    // stand in its lines and an array of floats of that shape fits in memory
    // (sizes_fit). Arrays sized from the file's counts are checked with this
    // before they are made.
    bool could_hold(std::int64_t rows, std::int64_t columns, std::int64_t per_line) const;
    // Number of lines of the file.
    std::int64_t line_count() const { return static_cast<std::int64_t>(lines_.size()); }

    std::int32_t r_numor(std::int32_t k);
    // A text in 80 characters; returns the declared character count.
    std::int32_t a_text(std::int32_t k, FText<80>& text);
    // A text with every character line it joins (no length limit).
    std::int32_t a_text_whole(std::int32_t k, std::string& text);
    std::span<const float> f_values(std::int32_t k);
    std::span<const std::int32_t> i_values(std::int32_t k);
    std::span<const std::int32_t> j_values(std::int32_t k);
    // Text lines of the block read last.
    std::span<const NumorLine> text_lines() const;

private:
    BlockSpan span(BlockType type, std::int32_t k);
    void note();
    std::vector<NumorLine> lines_;
    ErrorStateType first_error_;
    bool have_error_ = false;
};

// Value k (1-based, as the file numbers them) into `field` when the block holds it.
inline void take(float& field, std::span<const float> v, std::size_t k, float scale = 1.0f) {
    if (k >= 1 && k <= v.size()) field = v[k - 1] * scale;
}
inline void take(float& field, std::span<const std::int32_t> v, std::size_t k, float scale = 1.0f) {
    if (k >= 1 && k <= v.size()) field = static_cast<float>(v[k - 1]) * scale;
}
inline void take(std::int32_t& field, std::span<const std::int32_t> v, std::size_t k) {
    if (k >= 1 && k <= v.size()) field = v[k - 1];
}

// temp_setpnt, temp_regul, temp_sample := values first, first + 1, first + 2
// (1-based) when the block holds them.
inline void take_temperatures(PowderNumorType& numor, std::span<const float> v, std::size_t first) {
    take(numor.temp_setpnt, v, first);
    take(numor.temp_regul, v, first + 1);
    take(numor.temp_sample, v, first + 2);
}

// The sample environment of the standard real header: the temperatures from
// value 46 on, the voltmeter (49) and the magnetic field (50).
inline void take_environment(PowderNumorType& numor, std::span<const float> v) {
    take_temperatures(numor, v, 46);
    take(numor.voltmeter, v, 49);
    take(numor.mag_field, v, 50);
}

// Counts into column `column` of the counts table, which has room for them.
inline void store_counts(PowderNumorType& numor, std::size_t column, std::span<const std::int32_t> values) {
    float* out = numor.counts.column(column);
    for (std::size_t p = 0; p < values.size(); ++p) out[p] = static_cast<float>(values[p]);
}

// instrument := characters 1-4 of the A1 text (upper-cased on request);
// header := characters 5-14, three blanks, characters 15-32.
void take_a1_header(PowderNumorType& numor, std::string_view a1, bool upper = false);

// True when the upper-cased first four characters of `text` contain `code`.
bool names_instrument(std::string_view text, std::string_view code);

// True when the sizes are not negative and an array of floats of that shape fits in memory.
bool sizes_fit(std::int64_t rows, std::int64_t columns);

// Runs a reader's body; a failed allocation is reported and ends the call.
template <class Body>
void guarded(Body&& body) {
    try {
        body();
    } catch (const std::exception&) {
        report_flag_error("Not enough memory for the numor arrays");
    }
}

// Runs `reader` on a fresh record: the record reset, the error record
// cleared, a failed allocation reported.
template <class Reader>
void read_fresh(std::string_view filename, PowderNumorType& numor, Reader reader) {
    numor = PowderNumorType{};
    clear_error();
    guarded([&] { reader(filename, numor); });
}

}  // namespace kolt::powder
