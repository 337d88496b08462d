// The TK6 calibration file: positions, active zones of the detector pairs and
// pixel efficiencies of 128 detectors of 128 pixels.
#include <array>
#include <cstdint>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/numbers_from_text.hpp>
#include <kolt/numor/calibration.hpp>

namespace kolt {

namespace {

constexpr std::int32_t kDet = 128;
constexpr std::int32_t kPix = 128;
constexpr std::size_t kRoom = 256;  // every number a 512-character line can hold

constexpr std::string_view kNoLines = " Problems reading Calibration File for TK6 Instrument";
constexpr std::string_view kAngles = " Problems reading Angles positions for Detectors in TK6 Instrument";
constexpr std::string_view kNoZones = " Problems reading Zones values for Detectors in TK6 Instrument";
constexpr std::string_view kZones = " Problems reading active zones for Detectors in TK6 Instrument";
constexpr std::string_view kEffic = " Problems reading Efficiencies values for Detectors in TK6 Instrument";

struct LineNumbers {
    std::array<float, kRoom> r;
    std::array<std::int32_t, kRoom> i;
    std::int32_t n = 0;
    void read(std::string_view line) { get_nume(line, r, i, n); }
};

// A parser report left on the last line of a section ends the reading as a
// failure with the parser's own message.
bool parser_report_stops() {
    if (error_state.code != 1) return false;
    error_state.flag = true;
    return true;
}

}  // namespace

void read_detector_calibration_tk6(std::string_view filename, CalibrationDetectorType& calib) {
    detail::start_calibration(calib);
    const std::vector<std::string> lines = detail::calibration_lines(filename);
    if (lines.empty()) {
        report_flag_error(kNoLines);
        return;
    }
    calib.name = "TK6";
    calib.num_det = kDet;
    calib.num_pix = kPix;
    if (!detail::allocate_calibration(calib, kDet, kPix, false)) {
        report_flag_error(kNoLines);
        return;
    }
    LineNumbers numbers;
    const std::size_t nlines = lines.size();

    // Positions: lines of 1 to 6 numbers until 128 are stored or the file ends.
    const std::int64_t angles = detail::keyword_line(lines, "angles");
    if (angles < 0) {
        report_flag_error(kAngles);
        return;
    }
    std::int32_t stored = 0;
    for (std::size_t k = static_cast<std::size_t>(angles) + 1; k < nlines && stored < kDet; ++k) {
        numbers.read(lines[k]);
        if (numbers.n < 1 || numbers.n > 6 || stored + numbers.n > kDet) {
            report_flag_error(kAngles);
            return;
        }
        for (std::int32_t j = 0; j < numbers.n; ++j) calib.positions[static_cast<std::size_t>(stored++)] = numbers.r[j];
    }
    calib.is_positions = true;

    // Zones: line k for the pair of detectors 2k and 2k+1.
    const std::int64_t zones = detail::keyword_line(lines, "zones");
    if (zones < 0) {
        report_flag_error(kNoZones);
        return;
    }
    for (std::size_t pair = 0; pair < kDet / 2; ++pair) {
        const std::size_t k = static_cast<std::size_t>(zones) + 1 + pair;
        if (k >= nlines) {
            report_flag_error(kZones);
            return;
        }
        std::string_view line = lines[k];
        line = line.substr(0, line.find('*'));
        numbers.read(line);
        if (numbers.n != 4) {
            report_flag_error(kZones);
            return;
        }
        const std::int32_t a = numbers.i[0], b = numbers.i[1], c = numbers.i[2], d = numbers.i[3];
        if (a < 0 || b > 127 || c < 128 || d > 255) {
            report_flag_error(kZones);
            return;
        }
        const std::size_t first = 2 * pair, second = 2 * pair + 1;
        for (std::int32_t q = a; q <= b; ++q) calib.active(q, first) = 1;
        // Pair pixel q of the second detector is its pixel 255 - q (0-based).
        for (std::int32_t q = c; q <= d; ++q) calib.active(255 - q, second) = 1;
    }
    if (parser_report_stops()) return;

    // Efficiencies: per detector lines of 6 values, closed by a line of 2.
    const std::int64_t effic = detail::keyword_line(lines, "efficiencies");
    if (effic < 0) {
        report_flag_error(kEffic);
        return;
    }
    std::array<float, kPix> list;
    list.fill(1.f);
    std::int32_t filled = 0;
    std::size_t det = 0;
    for (std::size_t k = static_cast<std::size_t>(effic) + 1; k < nlines && det < kDet; ++k) {
        numbers.read(lines[k]);
        if ((numbers.n != 6 && numbers.n != 2) || filled + numbers.n > kPix) {
            report_flag_error(kEffic);
            return;
        }
        for (std::int32_t j = 0; j < numbers.n; ++j) list[static_cast<std::size_t>(filled++)] = numbers.r[j];
        if (numbers.n == 2) {
            // Even-numbered detectors (odd 0-based index) list their pixels from the last.
            const bool reversed = det % 2 == 1;
            for (std::size_t p = 0; p < kPix; ++p) calib.efficiency(p, det) = list[reversed ? kPix - 1 - p : p];
            list.fill(1.f);
            filled = 0;
            ++det;
        }
    }
    if (parser_report_stops()) return;

    for (std::size_t d = 0; d < kDet; ++d) {
        for (std::size_t p = 0; p < kPix; ++p) {
            float& e = calib.efficiency(p, d);
            if (e <= 0.f) {
                calib.active(p, d) = 0;
            } else {
                e = 1.f / e;
            }
            if (calib.active(p, d) == 0) e = -1.f;
        }
    }
    calibration_loaded = true;
}

}  // namespace kolt
