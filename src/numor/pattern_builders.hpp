// Powder diffraction patterns built from lists of powder numors.
//
// add_numors_to_pattern is the entry point: it checks the list, takes the
// instrument of the first active numor and hands the list to that
// instrument's builder:
//   "TK5", "TK0" (one frame)  add_powder_numors + powder_numor_to_pattern
//   "TK3"                     numors_to_pattern_tk3 (bank of detectors 6 degrees apart)
//   "TK0" (several frames)    numors_to_pattern_tk0s (scanned bank, 0.05 degree cells)
//   "TK8"                     numors_to_pattern_tk8 (9 banks of 64 cells)
// The result is a DiffPatEType whose x is in degrees 2theta.
//
// Common rules of the builders:
//   - numors[0 .. n_numors-1] are considered; active[i] != 0 selects numor i.
//     Both lists must hold at least n_numors entries.
//   - A calibration (nullptr when absent) is applied in that call only.
//   - A cell or detector that the calibration switches off, or whose
//     efficiency is 0, contributes nothing.
//   - The multi-numor builders lay a regular grid x[i] = xmin + i * step over
//     the range of all usable positions; a grid point that receives nothing
//     holds y 0, sigma 1 and ncontrib 0. sigma holds variances, except in the
//     TK0 scan pattern, which stores standard deviations (sigma_is_stddev).
//   - norm_value: absent, the builder's own scale (see each builder); v >= 0
//     normalises to the monitor value v; v < 0 normalises to |v| of counting
//     time: wherever a builder divides counts by a monitor and multiplies by
//     v, it then divides by the matching counting time and multiplies by |v|,
//     and the pattern's monitor and norm_mon hold the monitor that |v| of
//     counting time brings (first active numor, first frame for the frame
//     builders).
//   - Failures report in the flag-and-code form (flag true, code 1, message)
//     and return; input that would be indexed past its arrays, or a zero
//     monitor or counting time used as a divisor, is refused on entry with
//     the pattern left reset. Nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <kolt/numor/calibration.hpp>
#include <kolt/numor/diffpatt.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt {

// Builds one pattern from the active numors, by the instrument of the first
// active numor (its first 4 characters, left-adjusted, upper case; "TK0" with
// two or more frames goes to the scan builder). detector (0-based bank) is
// used by TK8, rejection_factor by the TK0 scan builder, use_positions and
// sort_cells by the single-numor conversion (only with a calibration).
// After the builder, also after its failure or for an instrument without a
// builder (reported as " No pattern builder for the Powder Instrument name: "
// + name), " Numors added from NNNNNNN to NNNNNNN" (first and last active
// numor) is appended to the title after one blank. The checks before the
// dispatch (empty list, no active numor, blank instrument) append nothing.
void add_numors_to_pattern(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                           std::span<const std::uint8_t> active, DiffPatEType& pattern,
                           std::optional<float> norm_value = {}, std::optional<std::int32_t> detector = {},
                           const CalibrationDetectorType* calibration = nullptr, bool use_positions = false,
                           bool sort_cells = false, std::optional<float> rejection_factor = {});

// Sums the active numors into `sum`: scalars, texts and frame table of the
// first active numor; monitor and time summed; the counts of the first frame
// summed over the first active numor's npixels cells, each divided by the
// calibration's efficiency(0, cell) when one is given. Wavelengths and start
// angles must agree within 0.1.
void add_powder_numors(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                       std::span<const std::uint8_t> active, PowderNumorType& sum,
                       const CalibrationDetectorType* calibration = nullptr);

// One numor to a pattern of npixels points, from frame 0 of its counts:
//   no calibration, or no switch   x = start + i*step,                 y = counts(i)
//   calibration and use_positions   x = positions[s[i]] + start,        y = counts(s[i])
//   calibration and sort_cells      x = start + i*step,                 y = counts(s[i])
// s is calibration_sort_index when it belongs to the calibration passed (a
// permutation of its cells that orders its positions), else the order of
// the calibration's positions sorted afresh; with a switch the calibration
// must hold exactly npixels cells. Each count is its own variance.
void powder_numor_to_pattern(const PowderNumorType& numor, DiffPatEType& pattern,
                             std::optional<float> norm_value = {},
                             const CalibrationDetectorType* calibration = nullptr, bool use_positions = false,
                             bool sort_cells = false);

// TK3: N = npixels of numors[0] detectors, detector j at the frame's 2theta
// (frame table row 2) minus 6*j degrees, or, with a calibration, at the
// frame's 2theta + positions[0] (+ positions[j] for j > 0). Each detector's
// curve over the frames is interpolated with a chord-ended cubic spline onto
// a grid of the first active numor's first frame step; the values reaching a
// point are averaged. With a calibration the values are normalised to the
// scale w per frame monitor and efficiency; without one they stay raw counts.
// w = norm_value, else the first active numor's first-frame monitor.
void numors_to_pattern_tk3(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                           std::span<const std::uint8_t> active, DiffPatEType& pattern,
                           std::optional<float> norm_value = {},
                           const CalibrationDetectorType* calibration = nullptr);

// TK0 scans: P = npixels of numors[0] cells, cell c of frame f at the frame's
// angle (frame table row 3) + 0.05*c. Each grid point (step 0.05) takes one
// measured value per active numor and usable cell spanning it (the frame
// whose position lies last below the point), rejects values further from the
// mean of the others than rejection_factor (3 when absent) times that mean,
// and stores the mean and its standard deviation.
void numors_to_pattern_tk0s(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                            std::span<const std::uint8_t> active, DiffPatEType& pattern,
                            std::optional<float> norm_value = {},
                            const CalibrationDetectorType* calibration = nullptr,
                            std::optional<float> rejection_factor = {});

// TK8: 9 banks of 64 cells (counts(cell, bank)); bank d starts at
// frame_params(2, 0) + 15*d (+ positions[d] with a calibration), cells 0.125
// degrees apart. Every numor's bank is normalised to the scale f (norm_value,
// else the first active numor's monitor) per its monitor, interpolated with a
// chord-ended spline through its usable cells onto a grid of step 0.125, and
// the values are averaged. detector (0-based bank 0..8) keeps only that
// bank's values; any other number keeps none. A bank of fewer than two
// usable cells contributes nothing.
void numors_to_pattern_tk8(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                           std::span<const std::uint8_t> active, DiffPatEType& pattern,
                           std::optional<float> norm_value = {}, std::optional<std::int32_t> detector = {},
                           const CalibrationDetectorType* calibration = nullptr);

}  // namespace kolt
