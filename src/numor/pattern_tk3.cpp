// TK3: a bank of detectors scanned over several frames, each detector's
// curve interpolated with a cubic spline onto one 2theta grid and averaged.
#include <algorithm>
#include <cmath>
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

// Sentinel for the 2theta range: xmin starts at kStart and xmax at -kStart, so the first curve end
// found replaces both.
constexpr float kStart = 1.0e10f;

// Frame table row of a TK3 numor's angle (after time and monitor).
constexpr std::int32_t kRowAngle = 2;

}  // namespace

// Each used detector of each selected numor gives one curve of (angle, value) over its frames,
// fitted with a chord spline; each grid point then sums the splines of the curves that span it.
void numors_to_pattern_tk3(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                           std::span<const std::uint8_t> active, DiffPatEType& pattern,
                           std::optional<float> norm_value, const CalibrationDetectorType* calibration) {
    std::vector<std::int32_t> selection;
    // start_pattern fills `selection` with the indices of the numors to use; numor_of(k) maps the
    // k-th selected one back into `numors`.
    if (!start_pattern(pattern, numors, n_numors, active, selection)) return;
    auto numor_of = [&](std::size_t k) -> const PowderNumorType& {
        return numors[static_cast<std::size_t>(selection[k])];
    };
    const PowderNumorType& first = numor_of(0);
    const std::int32_t ndet = std::max<std::int32_t>(numors[0].npixels, 0);
    const bool by_time = norm_value && *norm_value < 0.0f;

    // Entry checks: everything indexed below, and every divisor.
    std::int32_t max_frames = 0;
    // check_frames sets max_frames, which sizes the frame axis of the arrays below.
    if (!check_frames(numors, selection, ndet, kRowAngle + 1, max_frames)) return;
    if (first.nframes < 2) {
        report_flag_error(" Numor " + std::to_string(first.numor) + " has fewer than two frames: no angular step!");
        return;
    }
    // The first two frames fix one grid step for all numors: angles 10.00 and 10.05 give delta =
    // 0.05.
    const float delta = std::fabs(first.frame_params(kRowAngle, 0) - first.frame_params(kRowAngle, 1));
    if (delta == 0.0f) {
        report_flag_error(" The first two frames of numor " + std::to_string(first.numor) +
                          " are at the same angle: no angular step!");
        return;
    }
    // Frame divisors are checked only when calibration is given, the only case in which counts are
    // divided by them.
    if (calibration != nullptr &&
        (!check_calibration(*calibration, 1, ndet, true) || !check_frame_divisors(numors, selection, by_time)))
        return;
    if (by_time && !check_divisor(first, first.frame_params(kRowTime, 0), true, 0)) return;

    // w: the monitor the values are scaled to; with a negative value the
    // values are scaled to |v| of counting time instead.
    const float w = !norm_value ? first.frame_params(kRowMonitor, 0) : by_time ? std::fabs(*norm_value) : *norm_value;
    const auto nsel = static_cast<std::int32_t>(selection.size());
    const std::size_t cells = static_cast<std::size_t>(max_frames) * static_cast<std::size_t>(ndet);
    // Three float arrays of max_frames x ndet per selected numor; an oversize request becomes a
    // reported error before any array is sized.
    if (!storage_within_memory(cells, static_cast<std::size_t>(nsel) * 3 * sizeof(float))) {
        report_flag_error(" Not enough memory for the TK3 pattern!");
        return;
    }
    std::vector<std::uint8_t> used(static_cast<std::size_t>(ndet));
    // The flags come from calibration row 0, once, and hold for every numor and frame.
    for (std::int32_t j = 0; j < ndet; ++j) used[static_cast<std::size_t>(j)] = usable(calibration, 0, j) ? 1 : 0;

    // Indexed (frame, detector, numor); column(j, k) is read below as the contiguous frames of
    // detector j in numor k.
    FArray<float, 3> theta, value, y2;
    FArray<float, 2> lo, hi;
    try {
        const std::array<std::size_t, 3> ext{static_cast<std::size_t>(max_frames), static_cast<std::size_t>(ndet),
                                             static_cast<std::size_t>(nsel)};
        theta.resize(ext);
        value.resize(ext);
        y2.resize(ext);
        lo.resize({static_cast<std::size_t>(ndet), static_cast<std::size_t>(nsel)});
        hi.resize({static_cast<std::size_t>(ndet), static_cast<std::size_t>(nsel)});
    } catch (const std::bad_alloc&) {
        report_flag_error(" Not enough memory for the TK3 pattern!");
        return;
    }

    float total_time = 0.0f;
    for (std::int32_t k = 0; k < nsel; ++k) {
        const PowderNumorType& n = numor_of(static_cast<std::size_t>(k));
        total_time += n.time;
        for (std::int32_t f = 0; f < n.nframes; ++f) {
            const float phi = n.frame_params(kRowAngle, f);
            for (std::int32_t j = 0; j < ndet; ++j) {
                if (calibration == nullptr) {
                    // Without calibration the detectors lie 6 degrees apart below the frame angle:
                    // phi = 40 gives 40, 34, 28 for detectors 0, 1, 2.
                    theta(f, j, k) = phi - static_cast<float>(6 * j);
                } else {
                    const auto& p = calibration->positions;
                    // Detector 0 gets phi + p[0], detector j > 0 gets phi + p[0] + p[j]: phi = 40,
                    // p[0] = 0.5, p[2] = -12 give 28.5 for detector 2.
                    theta(f, j, k) = j == 0 ? phi + p[0] : phi + p[0] + p[static_cast<std::size_t>(j)];
                }
            }
        }
    }
    for (std::int32_t k = 0; k < nsel; ++k) {
        const PowderNumorType& n = numor_of(static_cast<std::size_t>(k));
        for (std::int32_t f = 0; f < n.nframes; ++f) {
            const float m = n.frame_params(by_time ? kRowTime : kRowMonitor, f);
            for (std::int32_t j = 0; j < ndet; ++j) {
                float v = n.counts(j, f);
                // Only used detectors with calibration are scaled, to v * w / (efficiency * m):
                // 300 counts, w = 1000, efficiency 1.5, m = 2000 give 100; otherwise the raw
                // counts stay.
                if (calibration != nullptr && used[static_cast<std::size_t>(j)] != 0)
                    v = v * w / (calibration->efficiency(0, j) * m);
                value(f, j, k) = v;
            }
        }
    }

    // Splines, the curves' ends and the 2theta range.
    float xmin = kStart, xmax = -kStart;
    for (std::int32_t k = 0; k < nsel; ++k) {
        const std::int32_t nf = numor_of(static_cast<std::size_t>(k)).nframes;
        for (std::int32_t j = 0; j < ndet; ++j) {
            // Unused detectors and numors without frames get no spline and do not widen the range;
            // the grid loop skips them too.
            if (used[static_cast<std::size_t>(j)] == 0 || nf < 1) continue;
            const std::span<const float> t(theta.column(j, k), static_cast<std::size_t>(nf));
            // A one-frame curve gets no spline but still sets its ends and the range.
            if (nf >= 2)
                spline_second_derivs_chord(std::span<float>(y2.column(j, k), static_cast<std::size_t>(nf)), t,
                                           std::span<const float>(value.column(j, k), static_cast<std::size_t>(nf)),
                                           nf);
            // The ends come from min and max, not from the first and last frame, so a descending
            // scan gives the same range.
            const auto [mn, mx] = std::minmax_element(t.begin(), t.end());
            lo(j, k) = *mn;
            hi(j, k) = *mx;
            xmin = std::min(xmin, *mn);
            xmax = std::max(xmax, *mx);
        }
    }

    // The span counted in grid steps: xmin 10, xmax 130, delta 0.05 give 2400.
    const std::int32_t npts = grid_point_count((xmax - xmin) / delta);
    allocate_pattern(pattern, npts);
    // allocate_pattern reports a failure through the error record; the header below is written
    // either way.
    const bool allocated = error_state.code == 0;

    // With time normalisation the header monitor is derived from the first frame's monitor and
    // time; otherwise it is w.
    pattern.monitor = by_time ? monitor_for_time(first.frame_params(kRowMonitor, 0), first.frame_params(kRowTime, 0),
                                                 *norm_value)
                              : w;
    if (by_time) pattern.norm_mon = pattern.monitor;
    set_pattern_header(pattern, first, "TK3", xmin, xmax, delta, total_time);
    if (!allocated) {
        set_y_range(pattern);
        return;
    }

    for (std::int32_t i = 0; i < npts; ++i) {
        const float x = xmin + static_cast<float>(i) * delta;
        float y = 0.0f, sigma = 0.0f;
        std::int32_t n = 0;
        for (std::int32_t k = 0; k < nsel; ++k) {
            const std::int32_t nf = numor_of(static_cast<std::size_t>(k)).nframes;
            if (nf < 1) continue;
            const auto unf = static_cast<std::size_t>(nf);
            for (std::int32_t j = ndet - 1; j >= 0; --j) {
                if (used[static_cast<std::size_t>(j)] == 0) continue;
                // Only curves whose ends enclose x contribute, so n counts how many curves cover
                // this point.
                if (x < lo(j, k) || x > hi(j, k)) continue;
                const std::span<const float> t(theta.column(j, k), unf);
                const std::int32_t at = bisect_locate_r(t, x, nf);
                if (at < 0 || at >= nf) continue;
                // A curve of one frame is its one value (a spline needs two).
                const float s = nf < 2 ? value(0, j, k)
                                       : spline_value(x, t, std::span<const float>(value.column(j, k), unf),
                                                      std::span<const float>(y2.column(j, k), unf), nf);
                // The weight 1/|efficiency| is 1 without calibration, so sigma then equals y.
                const float e = calibration == nullptr ? 1.0f : 1.0f / std::fabs(calibration->efficiency(0, j));
                y += s;
                sigma += s * e;
                ++n;
            }
        }
        // The sum, the efficiency-weighted sum and the curve count go to store_mean_point; n is 0
        // at a point that no curve reaches.
        store_mean_point(pattern, static_cast<std::size_t>(i), x, y, sigma, n);
    }
    set_y_range(pattern);
    // The spline routines may have refused a curve of equal angles.
    clear_error();
}

}  // namespace kolt
