// Calibration record state, the line-based TK3 and TK8 readers and the front end.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/storage.hpp>
#include <kolt/foundation/text/numbers_from_text.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/foundation/text/text_file.hpp>
#include <kolt/numor/calibration.hpp>

namespace kolt {

// Reads the line-based TK3 and TK8 calibration files into a CalibrationDetectorType and picks the
// right format reader from an instrument code. Each reader first resets the record through
// detail::start_calibration, loads the file whole with calibration_lines, sizes the arrays with
// allocate_calibration, then parses numbers line by line through LineNumbers. calibration_loaded
// is set only at the very end of a successful reading, after the error record is cleared again.
// calibration_sort_index is defined here but not touched by these readers.
bool calibration_loaded = false;
std::vector<std::int32_t> calibration_sort_index;

namespace detail {

void start_calibration(CalibrationDetectorType& calib) {
    calib = CalibrationDetectorType{};
    clear_error();
    calibration_loaded = false;
}

std::vector<std::string> calibration_lines(std::string_view filename) {
    std::vector<std::string> lines;
    // A count below 1 (a missing or empty file) returns an empty list, which every reader reports
    // as a failure.
    const std::int32_t n = number_lines(filename);
    if (n < 1) return lines;
    try {
        // The list is sized first so that the callback can assign each record by its index;
        // read_records cuts every record to 512 characters.
        lines.resize(static_cast<std::size_t>(n));
        read_records(
            filename, n, 512,
            [](void* ctx, std::size_t i, std::string_view rec) {
                (*static_cast<std::vector<std::string>*>(ctx))[i].assign(rec);
            },
            &lines);
    } catch (const std::bad_alloc&) {
        // Running out of memory also yields an empty list, so callers report it like a missing
        // file.
        lines.clear();
    }
    return lines;
}

std::int64_t keyword_line(const std::vector<std::string>& lines, std::string_view keyword) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(keyword) != std::string::npos) return static_cast<std::int64_t>(i);
    return -1;
}

bool allocate_calibration(CalibrationDetectorType& calib, std::int32_t num_det, std::int32_t num_pix,
                          bool active) {
    // Negative counts are clamped to 0 before any size arithmetic.
    const auto nd = static_cast<std::size_t>(std::max(num_det, 0));
    const auto np = static_cast<std::size_t>(std::max(num_pix, 0));
    // Per cell an efficiency and a flag, per detector a position.
    std::size_t cells = 0;
    // This checks the product for overflow, then the added detector count, then the total memory
    // at 5 bytes per element; for TK8, 9 × 64 = 576 cells plus 9 positions gives 585 elements.
    if (__builtin_mul_overflow(nd, np, &cells) || cells > SIZE_MAX - nd ||
        !storage_within_memory(cells + nd, sizeof(float) + 1)) {
        return false;
    }
    try {
        calib.positions.assign(nd, 0.f);
        calib.efficiency.resize({np, nd});
        calib.efficiency.fill(1.f);
        calib.active.resize({np, nd});
        calib.active.fill(active ? 1 : 0);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector frees the capacity, which clear() alone would keep.
        std::vector<float>().swap(calib.positions);
        calib.efficiency.release();
        calib.active.release();
        return false;
    }
    return true;
}

}  // namespace detail

namespace {

// Room for every number a 512-character line can hold.
constexpr std::size_t kRoom = 256;

// r and i hold each number of the line as a real and as an integer, and n holds how many were
// found; every read overwrites all three.
struct LineNumbers {
    std::array<float, kRoom> r;
    std::array<std::int32_t, kRoom> i;
    std::int32_t n = 0;
    void read(std::string_view line) { get_nume(line, r, i, n); }
};

void release_arrays(CalibrationDetectorType& calib) {
    std::vector<float>().swap(calib.positions);
    calib.efficiency.release();
    calib.active.release();
}

// TK8 section lines: left-adjusted and cut to 80 characters; blank lines and
// "#" lines are skipped (empty result).
std::string_view section_line(std::string_view line) {
    line = trim_left(line);
    line = line.substr(0, std::min<std::size_t>(80, line.size()));
    // An empty result tells the caller to skip the line; front() is reached only when the line is
    // not blank and therefore not empty.
    if (is_blank(line) || line.front() == '#') return {};
    return line;
}

}  // namespace

void read_detector_calibration_tk3(std::string_view filename, CalibrationDetectorType& calib) {
    detail::start_calibration(calib);
    const std::vector<std::string> lines = detail::calibration_lines(filename);
    if (lines.empty()) {
        report_flag_error(" Problems reading Calibration File for TK3 Instrument");
        return;
    }
    // The name and sizes are set before allocating, so they stay in the record if allocation
    // fails.
    calib.name = "TK3";
    calib.num_det = 25;
    calib.num_pix = 1;
    if (!detail::allocate_calibration(calib, 25, 1, true)) {
        report_flag_error(" Problems reading Calibration File for TK3 Instrument");
        return;
    }
    LineNumbers numbers;
    numbers.read(lines.size() > 1 ? std::string_view(lines[1]) : std::string_view{});
    if (numbers.n != 25) {
        report_flag_error(" Problems reading Positions of Detectors for TK3 Instrument");
        return;
    }
    // Positions are stored before the efficiencies are checked, so an efficiency failure leaves
    // the positions and is_positions set.
    std::copy_n(numbers.r.begin(), 25, calib.positions.begin());
    calib.is_positions = true;
    numbers.read(lines.size() > 2 ? std::string_view(lines[2]) : std::string_view{});
    if (numbers.n != 25) {
        report_flag_error(" Problems reading Efficiency values for Detectors of TK3 Instrument");
        return;
    }
    for (std::size_t d = 0; d < 25; ++d) {
        calib.efficiency(0, d) = numbers.r[d];
        // Only a value strictly below 0 turns the pixel off; an efficiency of exactly 0 stays
        // active.
        if (numbers.r[d] < 0.f) calib.active(0, d) = 0;
    }
    clear_error();  // a parser report on a line of the right count is no failure
    calibration_loaded = true;
}

void read_detector_calibration_tk8(std::string_view filename, CalibrationDetectorType& calib) {
    detail::start_calibration(calib);
    constexpr std::string_view kAngles = " Problems reading Angles positions for Detectors in TK8 Instrument";
    constexpr std::string_view kEffic = " Problems reading Efficiencies values for Detectors in TK8 Instrument";
    const std::vector<std::string> lines = detail::calibration_lines(filename);
    if (lines.empty()) {
        report_flag_error(" Problems reading Calibration File for TK8 Instrument");
        return;
    }
    constexpr std::int32_t kDet = 9, kPix = 64;
    calib.name = "TK8";
    calib.num_det = kDet;
    calib.num_pix = kPix;
    if (!detail::allocate_calibration(calib, kDet, kPix, true)) {
        report_flag_error(" Problems reading Calibration File for TK8 Instrument");
        return;
    }
    // Unlike TK3, every failure after allocation releases the arrays before reporting.
    auto fail = [&](std::string_view message) {
        release_arrays(calib);
        report_flag_error(message);
    };
    LineNumbers numbers;

    // The first line anywhere in the file that contains the keyword is used.
    const std::int64_t angles = detail::keyword_line(lines, "angles");
    if (angles < 0) return fail(kAngles);
    std::int32_t det = 0;
    // Reading stops after 9 angle lines; if the file ends earlier, the remaining positions stay
    // 0.0 and no error is reported.
    for (std::size_t k = static_cast<std::size_t>(angles) + 1; k < lines.size() && det < kDet; ++k) {
        const std::string_view line = section_line(lines[k]);
        if (line.empty()) continue;
        numbers.read(line);
        if (numbers.n != 2) return fail(kAngles);
        // Only the second number is kept; the first is ignored.
        calib.positions[static_cast<std::size_t>(det++)] = numbers.r[1];
    }
    calib.is_positions = true;

    const std::int64_t effic = detail::keyword_line(lines, "effic");
    if (effic < 0) return fail(kEffic);
    // This loop runs to the end of the file, so every later line that is not blank or a "#" line
    // must hold three numbers; for example "3 17 0.95" sets efficiency(16, 2).
    for (std::size_t k = static_cast<std::size_t>(effic) + 1; k < lines.size(); ++k) {
        const std::string_view line = section_line(lines[k]);
        if (line.empty()) continue;
        numbers.read(line);
        if (numbers.n != 3) return fail(kEffic);
        const std::int32_t d = numbers.i[0], c = numbers.i[1];
        if (d < 1 || d > kDet || c < 1 || c > kPix) return fail(kEffic);
        calib.efficiency(c - 1, d - 1) = numbers.r[2];
    }
    // Cells the file never lists keep their efficiency of 1.0 and stay active.
    for (std::size_t d = 0; d < kDet; ++d)
        for (std::size_t c = 0; c < kPix; ++c)
            if (calib.efficiency(c, d) < 0.f) calib.active(c, d) = 0;
    clear_error();  // a parser report on a line of the right count is no failure
    calibration_loaded = true;
}

void read_detector_calibration(std::string_view filename, std::string_view instrument,
                               CalibrationDetectorType& calib) {
    // The reset happens here so that an unknown code still leaves a fresh record;
    // calibration_loaded is not changed on that branch.
    calib = CalibrationDetectorType{};
    clear_error();
    // For example, " tk8 " becomes "TK8", while "TK8X" matches no reader.
    const std::string code = upper_case(trim(instrument));
    if (code == "TK3") {
        read_detector_calibration_tk3(filename, calib);
    } else if (code == "TK6") {
        read_detector_calibration_tk6(filename, calib);
    } else if (code == "TK8") {
        read_detector_calibration_tk8(filename, calib);
    } else if (code == "TK0") {
        read_detector_calibration_tk0(filename, calib);
    } else {
        // The message quotes the trimmed instrument text in its original case.
        report_flag_error(" Problems reading Calibration File for " + std::string(trim(instrument)) +
                          " Instrument");
    }
}

}  // namespace kolt
