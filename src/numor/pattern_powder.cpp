// Numors to a pattern: the dispatcher by instrument, the summation of
// single-frame numors and the conversion of one numor into a pattern.
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/maths/vectors.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/numor/pattern_builders.hpp>
#include <kolt/numor/pattern_common.hpp>

namespace kolt {

using namespace pattern_detail;

namespace {

// True when every active numor's value lies within 0.1 of the first active one's.
template <class Get>
bool agree(std::span<const PowderNumorType> numors, const std::vector<std::int32_t>& selection, Get get) {
    // Needs a non-empty selection, which check_list guarantees when it succeeds. The tolerance is
    // absolute: with a reference of 1.5, a value of 1.61 fails.
    const float ref = get(numors[static_cast<std::size_t>(selection.front())]);
    for (const std::int32_t i : selection)
        if (std::fabs(get(numors[static_cast<std::size_t>(i)]) - ref) > 0.1f) return false;
    return true;
}

// The cell order for the calibration's positions: calibration_sort_index
// when it is a permutation of the calibration's cells that orders its
// positions, else the positions sorted afresh. False on failure (reported).
bool cell_order(const CalibrationDetectorType& calib, std::vector<std::int32_t>& order) {
    const auto& pos = calib.positions;
    const auto& s = calibration_sort_index;
    // The stored index can only be used when it has exactly one entry per position.
    bool belongs = s.size() == pos.size();
    if (belongs) {
        std::vector<std::uint8_t> seen(pos.size(), 0);
        for (std::size_t k = 0; k < s.size() && belongs; ++k) {
            const std::int32_t c = s[k];
            // Each entry has to be in range and not seen before, which together make a
            // permutation.
            belongs = c >= 0 && static_cast<std::size_t>(c) < pos.size() && seen[static_cast<std::size_t>(c)] == 0;
            if (!belongs) break;
            seen[static_cast<std::size_t>(c)] = 1;
            // Neighbours must have non-decreasing positions; equal positions are allowed.
            if (k > 0) belongs = pos[static_cast<std::size_t>(s[k - 1])] <= pos[static_cast<std::size_t>(c)];
        }
    }
    if (belongs) {
        order = s;
        return true;
    }
    order.assign(pos.size(), 0);
    // sort_r reports through error_state, so the record is cleared before the call and read after
    // it.
    clear_error();
    sort_r(order, pos, static_cast<std::int32_t>(pos.size()));
    if (error_state.code != 0) {
        report_flag_error(" The cell positions of the calibration could not be sorted: " +
                          std::string(error_state.message.trimmed()));
        return false;
    }
    return true;
}

}  // namespace

void add_powder_numors(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                       std::span<const std::uint8_t> active, PowderNumorType& sum,
                       const CalibrationDetectorType* calibration) {
    // The sum is reset and initialised before any check, so every early return leaves an
    // initialised sum.
    sum = PowderNumorType{};
    clear_error();
    init_powder_numor(sum);
    if (n_numors < 1) {
        report_flag_error(kNoNumors);
        return;
    }
    std::vector<std::int32_t> selection;
    if (!check_list(numors, n_numors, active, selection)) {
        // No active numor leaves the sum initialised, without a report.
        if (error_state.message == kNoActive) clear_error();
        return;
    }
    if (!agree(numors, selection, [](const PowderNumorType& n) { return n.wave; })) {
        report_flag_error("Impossible to add the numors selected. Not all Numors have the same Wavelength!");
        return;
    }
    if (!agree(numors, selection, [](const PowderNumorType& n) { return n.scan_start; })) {
        report_flag_error("Impossible to add the numors selected. Not all Numors have the same initial Angle!");
        return;
    }
    // The first active numor sets the cell count; every selected numor must hold at least that
    // many cells in frame 0.
    const PowderNumorType& first = numors[static_cast<std::size_t>(selection.front())];
    const std::int32_t cells = first.npixels;
    for (const std::int32_t i : selection)
        if (!check_counts(numors[static_cast<std::size_t>(i)], cells, 1)) return;
    // Cells are looked up as (0, p), pixel 0 of detector p, so the calibration's detector axis has
    // to cover every cell.
    if (calibration != nullptr && !check_calibration(*calibration, 1, cells, false)) return;
    try {
        // The copy brings the first numor's metadata and the shape of its counts; the counts are
        // then zeroed so they can be summed into. Both steps can throw bad_alloc.
        sum = first;
        sum.counts.fill(0.0f);
    } catch (const std::bad_alloc&) {
        init_powder_numor(sum);
        report_flag_error(" Not enough memory to add the numors!");
        return;
    }
    sum.monitor = 0.0f;
    sum.time = 0.0f;
    for (const std::int32_t i : selection) {
        const PowderNumorType& n = numors[static_cast<std::size_t>(i)];
        sum.monitor += n.monitor;
        sum.time += n.time;
        for (std::int32_t p = 0; p < cells; ++p) {
            // Without a calibration the raw counts are summed. With one, cells that usable refuses
            // are skipped and the rest are divided by their efficiency: 200 counts at efficiency
            // 0.8 add 250.
            if (calibration == nullptr) {
                sum.counts(p, 0) += n.counts(p, 0);
            } else if (usable(calibration, 0, p)) {
                sum.counts(p, 0) += n.counts(p, 0) / calibration->efficiency(0, p);
            }
        }
    }
}

void powder_numor_to_pattern(const PowderNumorType& numor, DiffPatEType& pattern, std::optional<float> norm_value,
                             const CalibrationDetectorType* calibration, bool use_positions, bool sort_cells) {
    // This function does not clear error_state, so a caller that reads the code afterwards must
    // clear it first.
    pattern = DiffPatEType{};
    const std::int32_t np = numor.npixels;
    const bool positions = calibration != nullptr && use_positions;
    // Positions take precedence: sort_cells only matters when use_positions is false.
    const bool sorted = calibration != nullptr && !use_positions && sort_cells;
    std::vector<std::int32_t> order;
    if (np >= 1) {
        if (!check_counts(numor, np, 1)) return;
        if (calibration != nullptr && !check_calibration(*calibration, 1, np, false)) return;
        if (positions || sorted) {
            // Here the number of positions must equal the number of cells exactly, not merely
            // cover it as check_calibration requires.
            if (calibration->positions.size() != static_cast<std::size_t>(np)) {
                report_flag_error(" The calibration holds " + std::to_string(calibration->positions.size()) +
                                  " cell positions for a numor of " + std::to_string(np) + " cells!");
                return;
            }
            if (!cell_order(*calibration, order)) return;
        }
        if (norm_value) {
            // The sign of the normalisation value chooses the divisor: negative divides by
            // counting time, otherwise by monitor.
            const bool by_time = *norm_value < 0.0f;
            if (!check_divisor(numor, by_time ? numor.time : numor.monitor, by_time)) return;
        }
    }
    allocate_pattern(pattern, np);
    // allocate_pattern reports a failure through error_state, not through a return value.
    if (error_state.code != 0) return;

    const float start = numor.scan_start;
    const float step = numor.scan_step;
    for (std::int32_t i = 0; i < np; ++i) {
        // In sorted mode x stays on the uniform grid, but the counts are taken from the cells in
        // position order.
        const std::int32_t cell = (positions || sorted) ? order[static_cast<std::size_t>(i)] : i;
        const auto u = static_cast<std::size_t>(i);
        // Example without positions: start 10, step 0.1 and i 3 give x 10.3. With positions, x is
        // the cell's calibrated position plus the scan start.
        pattern.x[u] = positions ? calibration->positions[static_cast<std::size_t>(cell)] + start
                                 : start + static_cast<float>(i) * step;
        pattern.ncontrib[u] = 1;
        if (!usable(calibration, 0, cell)) {
            // A cell the calibration switches off holds nothing.
            pattern.y[u] = 0.0f;
            pattern.sigma[u] = 1.0f;
            pattern.ncontrib[u] = 0;
            continue;
        }
        // sigma starts as the counts and is later scaled by f squared, so it is carried as a
        // variance.
        pattern.y[u] = numor.counts(cell, 0);
        pattern.sigma[u] = numor.counts(cell, 0);
    }
    // xmax is the x of the last point, which in positions mode is the position of the last cell in
    // the order.
    set_pattern_header(pattern, numor, numor.instrument.view(), start, pattern.x[static_cast<std::size_t>(np - 1)],
                       step, numor.time);
    pattern.monitor = numor.monitor;

    const float m = pattern.monitor;
    const float t = pattern.count_time;
    // Without a normalisation value, y is left unchanged and norm_mon is the measured monitor.
    if (!norm_value) {
        pattern.norm_mon = m;
    } else {
        const float v = *norm_value;
        float f;
        if (v < 0.0f) {
            // Example: v -60, time 120 and monitor 1000 give f 0.5 and norm_mon 500; y 400 becomes
            // 200 and sigma 400 becomes 100.
            f = std::fabs(v) / t;
            pattern.norm_mon = m * f;
        } else {
            // Example: v 2000 with monitor 1000 gives f 2, and norm_mon is 2000.
            f = v / m;
            pattern.norm_mon = v;
        }
        const float f2 = f * f;
        for (std::int32_t i = 0; i < np; ++i) {
            const auto u = static_cast<std::size_t>(i);
            // Switched-off cells keep y 0 and sigma 1 unscaled.
            if (pattern.ncontrib[u] == 0) continue;
            pattern.y[u] *= f;
            pattern.sigma[u] *= f2;
        }
    }
    set_y_range(pattern);
}

void add_numors_to_pattern(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                           std::span<const std::uint8_t> active, DiffPatEType& pattern,
                           std::optional<float> norm_value, std::optional<std::int32_t> detector,
                           const CalibrationDetectorType* calibration, bool use_positions, bool sort_cells,
                           std::optional<float> rejection_factor) {
    pattern = DiffPatEType{};
    clear_error();
    std::vector<std::int32_t> selection;
    // The selection is used here only to find the first and last active numors; each builder
    // checks the list again itself.
    if (!check_list(numors, n_numors, active, selection)) return;
    const PowderNumorType& first = numors[static_cast<std::size_t>(selection.front())];
    const PowderNumorType& last = numors[static_cast<std::size_t>(selection.back())];
    // The first four characters, trimmed on the left, upper-cased and then trimmed: "tk0 x" gives
    // "TK0".
    std::string name(trim(upper_case(trim_left(first.instrument.view().substr(0, 4)))));
    if (name.empty()) {
        report_flag_error(" The Instrument name for the first active numor was empty!");
        return;
    }
    // A TK0 numor with several frames is a scan and goes to the TK0 scan builder.
    if (name == "TK0" && first.nframes >= 2) name = "TK0S";

    // TK5 and single-frame TK0 numors are summed into one numor, which is then converted with the
    // same options.
    if (name == "TK5" || name == "TK0") {
        try {
            PowderNumorType sum;
            add_powder_numors(numors, n_numors, active, sum, calibration);
            // The conversion only runs when the summation left no error.
            if (error_state.code == 0)
                powder_numor_to_pattern(sum, pattern, norm_value, calibration, use_positions, sort_cells);
        } catch (const std::bad_alloc&) {
            pattern = DiffPatEType{};
            report_flag_error(" Not enough memory to add the numors!");
        }
    } else if (name == "TK3") {
        numors_to_pattern_tk3(numors, n_numors, active, pattern, norm_value, calibration);
    } else if (name == "TK0S") {
        numors_to_pattern_tk0s(numors, n_numors, active, pattern, norm_value, calibration, rejection_factor);
    } else if (name == "TK8") {
        numors_to_pattern_tk8(numors, n_numors, active, pattern, norm_value, detector, calibration);
    } else {
        // An unknown name is reported, but the title suffix below is still written.
        report_flag_error(" No pattern builder for the Powder Instrument name: " + name);
    }

    // " Numors added from " I7 " to " I7, in a text of 50 characters.
    char range[50];
    // The suffix is written even when a builder failed. The fixed parts and two 7-wide numbers
    // take 37 of the 50 characters. Example: numors 1234 to 1240 give "Numors added from    1234
    // to    1240" after trimming.
    char* p = fmt::put_a(range, " Numors added from ");
    p = fmt::put_i(p, first.numor, 7);
    p = fmt::put_a(p, " to ");
    p = fmt::put_i(p, last.numor, 7);
    // The builder's trimmed title, a space, then the range.
    std::string title(pattern.title.trimmed());
    title += ' ';
    title += trim(std::string_view(range, static_cast<std::size_t>(p - range)));
    pattern.title = title;
}

}  // namespace kolt
