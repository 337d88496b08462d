// Shared pieces of the single-crystal numor readers (not for other callers).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <kolt/foundation/core/ftext.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt::sx {

// Keeps the first report a block reader left in the error record, to raise
// it again when the reading ends without a report of its own.
class FirstBlockError {
public:
    // Call after every block read.
    void note();
    // Reports the kept message (flag, code 1) when there is one.
    void raise() const;

private:
    bool set_ = false;
    FText<180> message_;
};

struct HeaderRules {
    std::string_view code;            // "TK2", ...
    bool upper_case_test = false;     // instrument test on the upper-cased text
    bool point_detector_test = false; // integer 2 of I block 1 must be 2
    bool q_scan_default = true;       // a blank scan type becomes "q-scan"
    std::string format_message;
    std::string point_detector_message;
};

// Reads A block 1 (instrument test), R block 1, A block 2, I block 1 and
// F block 1 of the located lines into the record. False after a report.
bool read_header(std::span<const NumorLine> lines, SxtalNumorType& numor, const HeaderRules& rules,
                 FirstBlockError& block_error);

// "Problem reading Time, Monitor, Counts, Angles parameters in the Frame: "
// frame ", Numor:" numor as six digits; frame is 1-based.
void report_frame_values(std::int64_t frame, std::int32_t numor);
// "Problem reading Counts in the Frame: " frame (1-based).
void report_frame_counts(std::int64_t frame);

// Stores the n values of the F block read last into column `col`: row 0 =
// value 1 x 0.001, rows 1 and 2 unchanged, rows 3 on x 0.001. Values beyond
// the column's rows are dropped.
void store_frame_values(SxtalNumorType& numor, std::size_t col, std::int32_t n);
// Copies the npixels values of the I block read last into column `col`
// (the caller has checked the count).
void store_frame_counts(SxtalNumorType& numor, std::size_t col);

// True when `ncols` frames of the record's angles and pixels can come from
// `nlines` lines (five reals or ten integers a line); otherwise reports the
// frame values message (angles) or the counts message (pixels) naming
// `first_frame` (1-based) and returns false.
bool frames_fit(const SxtalNumorType& numor, std::int64_t ncols, std::int64_t nlines, std::int64_t first_frame);

inline constexpr std::string_view kNoMemory = " Not enough memory to read the numor";

}  // namespace kolt::sx
