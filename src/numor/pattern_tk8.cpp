// TK8: nine banks of 64 cells, each bank of each numor interpolated with a
// cubic spline through its usable cells onto one 2theta grid and averaged.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/storage.hpp>
#include <kolt/foundation/maths/splines.hpp>
#include <kolt/numor/pattern_builders.hpp>
#include <kolt/numor/pattern_common.hpp>

namespace kolt {

using namespace pattern_detail;

namespace {

constexpr std::int32_t kBanks = 9;
constexpr std::int32_t kCells = 64;
constexpr float kBankStep = 15.0f;
constexpr float kCellStep = 0.125f;
// Sentinel: xmin starts at kStart and xmax at -kStart, so the first knot replaces both.
constexpr float kStart = 1.0e10f;
constexpr std::int32_t kRowStart = 2;  // frame table row of bank 0's starting 2theta

}  // namespace

// Each bank of each selected numor becomes one chord spline through its usable cells; each grid
// point sums the splines of the banks that span it, or of the one bank `detector` names.
void numors_to_pattern_tk8(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                           std::span<const std::uint8_t> active, DiffPatEType& pattern,
                           std::optional<float> norm_value, std::optional<std::int32_t> detector,
                           const CalibrationDetectorType* calibration) {
    std::vector<std::int32_t> selection;
    if (!start_pattern(pattern, numors, n_numors, active, selection)) return;
    auto numor_of = [&](std::size_t k) -> const PowderNumorType& {
        return numors[static_cast<std::size_t>(selection[k])];
    };
    const PowderNumorType& first = numor_of(0);
    const bool by_time = norm_value && *norm_value < 0.0f;

    // Entry checks: everything indexed below, and every divisor.
    for (std::size_t k = 0; k < selection.size(); ++k) {
        const PowderNumorType& n = numor_of(k);
        // Each numor must hold 64 x 9 counts and frame-table rows 0 to 2 in one column, since only
        // column 0's starting angle is read.
        if (!check_counts(n, kCells, kBanks) || !check_frame_table(n, kRowStart + 1, 1)) return;
        // Every numor's divisor, time or monitor, is checked, because each of its counts is
        // divided by it.
        if (!check_divisor(n, by_time ? n.time : n.monitor, by_time)) return;
    }
    if (by_time && !check_divisor(first, first.time, true)) return;
    if (calibration != nullptr && !check_calibration(*calibration, kCells, kBanks, true)) return;

    // f: the monitor every numor is scaled to; with a negative value each
    // numor is scaled to |v| of its counting time instead.
    const float f = !norm_value ? first.monitor
                    : by_time   ? monitor_for_time(first.monitor, first.time, *norm_value)
                                : *norm_value;
    // scale multiplies every count: |norm_value| with time normalisation, otherwise the target
    // monitor f.
    const float scale = by_time ? std::fabs(*norm_value) : f;
    auto divisor = [&](const PowderNumorType& n) { return by_time ? n.time : n.monitor; };

    const auto nsel = static_cast<std::int32_t>(selection.size());
    // Checks nsel x 64 x 9 x 4 floats; an oversize request becomes a reported error before any
    // array is sized.
    if (!storage_within_memory(static_cast<std::size_t>(nsel), std::size_t{kCells} * kBanks * 4 * sizeof(float))) {
        report_flag_error(" Not enough memory for the TK8 pattern!");
        return;
    }
    // Indexed (cell or knot, bank, numor); column(d, k) is read as the 64 cells, or the knots, of
    // bank d in numor k.
    FArray<float, 3> position, value, knot_x, knot_y, y2;
    FArray<float, 2> lo, hi;
    std::array<std::int32_t, kBanks> nusable{};
    try {
        const std::array<std::size_t, 3> ext{kCells, kBanks, static_cast<std::size_t>(nsel)};
        position.resize(ext);
        value.resize(ext);
        knot_x.resize(ext);
        knot_y.resize(ext);
        y2.resize(ext);
        lo.resize({kBanks, static_cast<std::size_t>(nsel)});
        hi.resize({kBanks, static_cast<std::size_t>(nsel)});
    } catch (const std::bad_alloc&) {
        report_flag_error(" Not enough memory for the TK8 pattern!");
        return;
    }

    float total_time = 0.0f;
    for (std::int32_t k = 0; k < nsel; ++k) {
        const PowderNumorType& n = numor_of(static_cast<std::size_t>(k));
        for (std::int32_t d = 0; d < kBanks; ++d) {
            const float offset = calibration != nullptr ? calibration->positions[static_cast<std::size_t>(d)] : 0.0f;
            // w is the position of the bank's cell 0: start 10, offset 0.2 and d = 2 give 10 + 30
            // + 0.2 = 40.2; cell 8 then lies at 40.2 + 1.0 = 41.2.
            const float w = (static_cast<float>(d) * kBankStep + offset) + n.frame_params(kRowStart, 0);
            for (std::int32_t c = 0; c < kCells; ++c) position(c, d, k) = static_cast<float>(c) * kCellStep + w;
        }
        total_time += n.time;
    }
    for (std::int32_t k = 0; k < nsel; ++k) {
        const PowderNumorType& n = numor_of(static_cast<std::size_t>(k));
        for (std::int32_t d = 0; d < kBanks; ++d)
            for (std::int32_t c = 0; c < kCells; ++c) {
                // Unusable cells get no value and are left out of the knots below.
                if (!usable(calibration, c, d)) continue;
                // 500 counts, scale 100000 and divisor 200000 give 250; with calibration this is
                // further divided by |efficiency|.
                value(c, d, k) = calibration != nullptr
                                     ? n.counts(c, d) * scale / (std::fabs(calibration->efficiency(c, d)) * divisor(n))
                                     : n.counts(c, d) * scale / divisor(n);
            }
    }
    for (std::int32_t d = 0; d < kBanks; ++d) {
        std::int32_t count = 0;
        // usable() depends only on the calibration, so nusable[d] equals the knot count m each
        // numor gets below; the spline evaluation takes its knot count from here.
        for (std::int32_t c = 0; c < kCells; ++c) count += usable(calibration, c, d) ? 1 : 0;
        nusable[static_cast<std::size_t>(d)] = count;
    }

    // Knots, splines, the banks' ends and the 2theta range.
    float xmin = kStart, xmax = -kStart;
    for (std::int32_t k = 0; k < nsel; ++k)
        for (std::int32_t d = 0; d < kBanks; ++d) {
            std::int32_t m = 0;
            for (std::int32_t c = 0; c < kCells; ++c) {
                // Only usable cells become knots, so the knots keep cell order with the unusable
                // cells' positions dropped.
                if (!usable(calibration, c, d)) continue;
                knot_x(m, d, k) = position(c, d, k);
                knot_y(m, d, k) = value(c, d, k);
                // The range covers every usable cell, including those of banks with too few knots
                // for a spline.
                xmin = std::min(xmin, position(c, d, k));
                xmax = std::max(xmax, position(c, d, k));
                ++m;
            }
            // Inverted ends make the range test in the grid loop skip a bank that has no spline.
            lo(d, k) = std::numeric_limits<float>::max();
            hi(d, k) = -std::numeric_limits<float>::max();
            if (m < 2) continue;  // a spline needs two knots: the bank gives nothing
            const auto um = static_cast<std::size_t>(m);
            const std::span<const float> kx(knot_x.column(d, k), um);
            spline_second_derivs_chord(std::span<float>(y2.column(d, k), um), kx,
                                       std::span<const float>(knot_y.column(d, k), um), m);
            lo(d, k) = *std::min_element(kx.begin(), kx.end());
            hi(d, k) = *std::max_element(kx.begin(), kx.end());
        }

    // 1 / 0.125 = 8 grid steps per degree: xmin 10 and xmax 137.875 give 1023 steps.
    const std::int32_t npts = grid_point_count((xmax - xmin) * 8.0f);
    allocate_pattern(pattern, npts);
    // allocate_pattern reports a failure through the error record; the header below is written
    // either way.
    const bool allocated = error_state.code == 0;

    set_pattern_header(pattern, first, "TK8", xmin, xmax, kCellStep, total_time);
    pattern.monitor = f;
    if (by_time) pattern.norm_mon = f;
    if (!allocated) {
        set_y_range(pattern);
        return;
    }

    for (std::int32_t i = 0; i < npts; ++i) {
        // Grid points step by one cell width from xmin.
        const float x = static_cast<float>(i) * kCellStep + xmin;
        float y = 0.0f, sigma = 0.0f;
        std::int32_t n = 0;
        for (std::int32_t k = 0; k < nsel; ++k) {
            const PowderNumorType& num = numor_of(static_cast<std::size_t>(k));
            for (std::int32_t d = 0; d < kBanks; ++d) {
                // With `detector` set, only that bank contributes.
                if (detector && *detector != d) continue;
                if (x < lo(d, k) || x > hi(d, k)) continue;
                // The search runs over all 64 cell positions, not over the knots; a negative j or
                // an unusable cell j leaves this bank out at this x.
                const std::int32_t j =
                    bisect_locate_r(std::span<const float>(position.column(d, k), kCells), x, kCells);
                if (j < 0 || !usable(calibration, j, d)) continue;
                const auto m = static_cast<std::size_t>(nusable[static_cast<std::size_t>(d)]);
                const float v = spline_value(x, std::span<const float>(knot_x.column(d, k), m),
                                             std::span<const float>(knot_y.column(d, k), m),
                                             std::span<const float>(y2.column(d, k), m), static_cast<std::int32_t>(m));
                // u is the factor that turned cell j's counts into values, so sigma sums the
                // values weighted by it; with calibration it includes 1/|efficiency|.
                float u = scale / divisor(num);
                if (calibration != nullptr) u = u / std::fabs(calibration->efficiency(j, d));
                y += v;
                sigma += u * v;
                ++n;
            }
        }
        // n counts the contributing banks over all numors; it is 0 where none reaches x.
        store_mean_point(pattern, static_cast<std::size_t>(i), x, y, sigma, n);
    }
    set_y_range(pattern);
}

}  // namespace kolt
