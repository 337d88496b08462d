// Helpers shared by the powder pattern builders (pattern_*.cpp): the entry
// checks of a numor list, of the arrays a builder indexes and of a
// calibration, the grid point count, the pattern title and the y range.
// Every check reports in the flag-and-code form and returns false.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <kolt/numor/calibration.hpp>
#include <kolt/numor/diffpatt.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt::pattern_detail {

inline constexpr std::string_view kNoNumors = " Number of Numors in the List was zero!";
inline constexpr std::string_view kNoActive = " Number of active Numors in the List was zero!";

// n_numors >= 1, both lists at least n_numors long, and at least one of the
// first n_numors flags set; `selection` receives the 0-based positions of the
// active numors in list order.
bool check_list(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                std::span<const std::uint8_t> active, std::vector<std::int32_t>& selection);

// Rows of a frame table that every builder reads: counting time and monitor.
inline constexpr std::int32_t kRowTime = 0;
inline constexpr std::int32_t kRowMonitor = 1;

// Every selected numor holds counts of `cells` cells in its frames and a frame
// table of `rows` rows; max_frames := the most frames of a selected numor.
bool check_frames(std::span<const PowderNumorType> numors, std::span<const std::int32_t> selection,
                  std::int32_t cells, std::int32_t rows, std::int32_t& max_frames);

// No frame of a selected numor has a zero monitor (by_time: a zero counting time).
bool check_frame_divisors(std::span<const PowderNumorType> numors, std::span<const std::int32_t> selection,
                          bool by_time);

// The start of a builder: a reset pattern, a cleared error record, then
// check_list.
bool start_pattern(DiffPatEType& pattern, std::span<const PowderNumorType> numors, std::int32_t n_numors,
                   std::span<const std::uint8_t> active, std::vector<std::int32_t>& selection);

// counts holds at least `cells` x `frames` values (nothing is needed when
// either is 0 or below).
bool check_counts(const PowderNumorType& numor, std::int32_t cells, std::int32_t frames);

// frame_params holds at least `rows` x `frames` values.
bool check_frame_table(const PowderNumorType& numor, std::int32_t rows, std::int32_t frames);

// The calibration covers `pixels` pixels of `detectors` detectors in its
// efficiencies and active flags, and, when `positions` is true, holds a
// position per detector.
bool check_calibration(const CalibrationDetectorType& calib, std::int32_t pixels, std::int32_t detectors,
                       bool positions);

// Refuses a zero divisor: " Numor N has a zero monitor[ in frame F]!" or
// " Numor N has a zero counting time[ in frame F]!" (frame 0-based here,
// written 1-based; none when frame < 0).
bool check_divisor(const PowderNumorType& numor, float value, bool is_time, std::int32_t frame = -1);

// A cell is usable without a calibration, or when the calibration keeps it
// on with an efficiency other than 0.
inline bool usable(const CalibrationDetectorType* calib, std::int32_t pixel, std::int32_t detector) {
    if (calib == nullptr) return true;
    return calib->active(pixel, detector) != 0 && calib->efficiency(pixel, detector) != 0.0f;
}

// nint(steps) + 1, halves away from zero; 0 (the allocation failure path)
// when steps is not finite, negative (an empty range) or too large to count.
std::int32_t grid_point_count(float steps);

// title + ", Instr: " + instrument + ", Header:" + header, each trimmed.
std::string pattern_title(const PowderNumorType& numor);

// The fields taken from the numor that leads the pattern (title,
// temperatures, wavelength) and the ones every builder sets alike: kind
// "neutrons_cw", variable "2theta", instrument, range, step, counting time.
void set_pattern_header(DiffPatEType& pattern, const PowderNumorType& lead, std::string_view instrument, float xmin,
                        float xmax, float step, float count_time);

// Grid point u at x as the mean of n values whose sum is y: y / n, sigma
// |sigma| / n^2; without values y 0 and sigma 1.
void store_mean_point(DiffPatEType& pattern, std::size_t u, float x, float y, float sigma, std::int32_t n);

// ymin and ymax over y; the largest float and its negative without points.
void set_y_range(DiffPatType& pattern);

// The scale of a negative normalisation value: the monitor that |v| of
// counting time brings, monitor * |v| / time.
inline float monitor_for_time(float monitor, float time, float v) { return monitor * (-v / time); }

}  // namespace kolt::pattern_detail
