// TK0 scans: numors of several frames between which the whole bank moved;
// every grid point averages one measured value per numor and cell, after
// rejecting the values that stray too far from the mean of the others.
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

// Starting sentinels for xmin and xmax: with no usable cell they stay reversed, (xmax - xmin) * 20
// is negative and grid_point_count returns 0.
constexpr float kStart = 1.0e10f;
// The same 0.05 is both the angular offset between neighbouring cells and the grid step; the
// factor 20 used below is its inverse.
constexpr float kCellStep = 0.05f;

// Frame table row of a scanned TK0 numor's angle.
constexpr std::int32_t kRowAngle = 3;

// Marks in `rejected` the values further from the mean of the others than
// factor times that mean (only with more than two values); the smallest and
// the largest value (first occurrences) are left out of the mean.
void reject(std::span<const float> vals, std::span<std::uint8_t> rejected, float factor) {
    const std::size_t m = vals.size();
    // Only the first m flags are reset, so rejected must hold at least as many entries as vals.
    std::fill(rejected.begin(), rejected.begin() + static_cast<std::ptrdiff_t>(m), 0);
    // With two values or fewer nothing is rejected.
    if (m <= 2) return;
    std::size_t imin = 0, imax = 0;
    for (std::size_t i = 1; i < m; ++i) {
        if (vals[i] < vals[imin]) imin = i;
        if (vals[i] > vals[imax]) imax = i;
    }
    float sum = 0.0f;
    std::size_t count = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (i == imin || i == imax) continue;
        sum += vals[i];
        ++count;
    }
    // count is at least 1 here because m is at least 3 and at most two entries are left out.
    // Example: vals {10, 11, 12, 30} give mean 11.5; with factor 0.5 the threshold is 5.75, so
    // only 30 is rejected.
    const float mean = sum / static_cast<float>(count);
    const float threshold = mean * factor;
    for (std::size_t i = 0; i < m; ++i)
        if (std::fabs(vals[i] - mean) > threshold) rejected[i] = 1;
}

}  // namespace

void numors_to_pattern_tk0s(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                            std::span<const std::uint8_t> active, DiffPatEType& pattern,
                            std::optional<float> norm_value, const CalibrationDetectorType* calibration,
                            std::optional<float> rejection_factor) {
    std::vector<std::int32_t> selection;
    if (!start_pattern(pattern, numors, n_numors, active, selection)) return;
    // Without a rejection factor, 3 is used.
    const float factor = rejection_factor.value_or(3.0f);
    auto numor_of = [&](std::size_t k) -> const PowderNumorType& {
        return numors[static_cast<std::size_t>(selection[k])];
    };
    const PowderNumorType& first = numor_of(0);
    // The cell count comes from numors[0]; a negative count is clamped to 0.
    const std::int32_t ncell = std::max<std::int32_t>(numors[0].npixels, 0);
    const bool by_time = norm_value && *norm_value < 0.0f;

    // Entry checks: everything indexed below, and every divisor.
    std::int32_t max_frames = 0;
    // Rows 0, 1 and 3 are read, so the frame table needs kRowAngle + 1 = 4 rows.
    if (!check_frames(numors, selection, ncell, kRowAngle + 1, max_frames)) return;
    // Frame divisors are only needed with a calibration, since only then are values divided by
    // them.
    if (calibration != nullptr &&
        (!check_calibration(*calibration, 1, ncell, false) || !check_frame_divisors(numors, selection, by_time)))
        return;
    const bool first_frame = first.nframes >= 1;
    // When normalising by time, s divides by the first frame's counting time, so that time must
    // not be zero.
    if (by_time && first_frame && !check_divisor(first, first.frame_params(kRowTime, 0), true, 0)) return;

    // s: the monitor the values are scaled to (with calibration); with a
    // negative value they are scaled to |v| of counting time.
    float s = 0.0f;
    // s defaults to the first frame's monitor, is the given value for monitor normalisation, and
    // for time normalisation is the monitor that |v| of counting time brings.
    if (!norm_value)
        s = first_frame ? first.frame_params(kRowMonitor, 0) : 0.0f;
    else if (!by_time)
        s = *norm_value;
    else if (first_frame)
        s = monitor_for_time(first.frame_params(kRowMonitor, 0), first.frame_params(kRowTime, 0), *norm_value);
    // For time normalisation the values are scaled to |v| of time; otherwise they are scaled to
    // the monitor s.
    const float scale = by_time ? std::fabs(*norm_value) : s;

    const auto nsel = static_cast<std::int32_t>(selection.size());
    const std::size_t cells = static_cast<std::size_t>(ncell) * static_cast<std::size_t>(nsel);
    if (!storage_within_memory(cells, static_cast<std::size_t>(max_frames) * 2 * sizeof(float) + 16)) {
        report_flag_error(" Not enough memory for the TK0 scan pattern!");
        return;
    }
    FArray<float, 3> position, value;
    FArray<float, 2> lo, hi;
    std::vector<float> gathered;
    std::vector<std::uint8_t> rejected;
    try {
        // The arrays are (frame, cell, numor) and sized for max_frames; a numor with fewer frames
        // leaves its trailing slots unset, and only its first nframes are ever read.
        const std::array<std::size_t, 3> ext{static_cast<std::size_t>(max_frames), static_cast<std::size_t>(ncell),
                                             static_cast<std::size_t>(nsel)};
        position.resize(ext);
        value.resize(ext);
        lo.resize({static_cast<std::size_t>(ncell), static_cast<std::size_t>(nsel)});
        hi.resize({static_cast<std::size_t>(ncell), static_cast<std::size_t>(nsel)});
        // At most one value per numor and cell meets at a grid point.
        gathered.reserve(cells);
        rejected.assign(cells, 0);
    } catch (const std::bad_alloc&) {
        report_flag_error(" Not enough memory for the TK0 scan pattern!");
        return;
    }

    float total_time = 0.0f;
    float xmin = kStart, xmax = -kStart;
    for (std::int32_t k = 0; k < nsel; ++k) {
        const PowderNumorType& n = numor_of(static_cast<std::size_t>(k));
        total_time += n.time;
        for (std::int32_t c = 0; c < ncell; ++c) {
            const bool use = usable(calibration, 0, c);
            for (std::int32_t f = 0; f < n.nframes; ++f) {
                // Example: a frame angle of 20 and cell 4 give x 20.2.
                const float x = n.frame_params(kRowAngle, f) + static_cast<float>(c) * kCellStep;
                position(f, c, k) = x;
                float v = n.counts(c, f);
                // Example: 500 counts, scale 1000, efficiency 0.5 and monitor 2000 give 500.
                // Without a calibration the raw counts are kept.
                if (calibration != nullptr && use)
                    v = v * scale /
                        (calibration->efficiency(0, c) * n.frame_params(by_time ? kRowTime : kRowMonitor, f));
                value(f, c, k) = v;
            }
            // Unusable cells and frameless numors neither widen the range nor set lo and hi; the
            // grid loop skips them with the same tests.
            if (!use || n.nframes < 1) continue;
            const std::span<const float> p(position.column(c, k), static_cast<std::size_t>(n.nframes));
            const auto [mn, mx] = std::minmax_element(p.begin(), p.end());
            lo(c, k) = *mn;
            hi(c, k) = *mx;
            xmin = std::min(xmin, *mn);
            xmax = std::max(xmax, *mx);
        }
    }

    // Example: xmin 10 and xmax 12.5 give 50 steps, so 51 points.
    const std::int32_t npts = grid_point_count((xmax - xmin) * 20.0f);
    allocate_pattern(pattern, npts);
    // After an allocation failure the header and y range are still written before returning.
    const bool allocated = error_state.code == 0;

    set_pattern_header(pattern, first, "TK0", xmin, xmax, kCellStep, total_time);
    pattern.sigma_is_stddev = true;
    pattern.monitor = s;
    if (by_time)
        pattern.norm_mon = s;
    else if (calibration != nullptr && norm_value)
        pattern.norm_mon = *norm_value;
    if (!allocated) {
        set_y_range(pattern);
        return;
    }

    for (std::int32_t i = 0; i < npts; ++i) {
        // Each x is computed from i rather than accumulated, so the step is not summed repeatedly.
        const float x = static_cast<float>(i) * kCellStep + xmin;
        gathered.clear();
        for (std::int32_t k = 0; k < nsel; ++k) {
            const std::int32_t nf = numor_of(static_cast<std::size_t>(k)).nframes;
            if (nf < 1) continue;
            for (std::int32_t c = 0; c < ncell; ++c) {
                if (!usable(calibration, 0, c)) continue;
                // The lo and hi bounds skip the search for cells whose scan does not reach x.
                if (x < lo(c, k) || x > hi(c, k)) continue;
                const std::int32_t j =
                    bisect_locate_r(std::span<const float>(position.column(c, k), static_cast<std::size_t>(nf)), x, nf);
                // Indices outside the numor's frames are skipped.
                if (j < 0 || j >= nf) continue;
                gathered.push_back(value(j, c, k));
            }
        }
        reject(gathered, rejected, factor);
        float sum = 0.0f;
        std::int32_t n = 0;
        for (std::size_t g = 0; g < gathered.size(); ++g) {
            if (rejected[g] != 0) continue;
            sum += gathered[g];
            ++n;
        }
        const auto u = static_cast<std::size_t>(i);
        pattern.x[u] = x;
        if (n >= 1) {
            const float inv = 1.0f / static_cast<float>(n);
            pattern.y[u] = sum * inv;
            // Example: sum 400 over n 4 gives y 100 and sigma sqrt(400)/4 = 5, a standard
            // deviation as flagged above.
            pattern.sigma[u] = std::sqrt(sum) * inv;
        } else {
            pattern.y[u] = 0.0f;
            pattern.sigma[u] = 1.0f;
        }
        pattern.ncontrib[u] = n;
    }
    set_y_range(pattern);
}

}  // namespace kolt
