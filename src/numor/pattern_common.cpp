/*
 * Checks the inputs of the powder pattern builders and fills the pattern fields they share. Each
 * check stops at the first problem, reports it through report_flag_error and returns false, so the
 * caller only has to return. A builder calls start_pattern first, which resets the pattern, clears
 * the error record and fills the selection. check_frames and check_frame_divisors then walk that
 * same selection. set_pattern_header, store_mean_point and set_y_range write into a pattern the
 * builder has already allocated.
 */
#include <kolt/numor/pattern_common.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt::pattern_detail {

namespace {

// One formatter for every number in the messages, so int32 values and casted size_t extents read
// the same.
std::string num(long long v) { return std::to_string(v); }

}  // namespace

bool check_list(std::span<const PowderNumorType> numors, std::int32_t n_numors,
                std::span<const std::uint8_t> active, std::vector<std::int32_t>& selection) {
    // The selection is emptied before any check, so a caller that gets false never sees positions
    // left from an earlier list.
    selection.clear();
    if (n_numors < 1) {
        report_flag_error(kNoNumors);
        return false;
    }
    const auto n = static_cast<std::size_t>(n_numors);
    // Longer lists are accepted; only their first n_numors entries are ever read.
    if (numors.size() < n || active.size() < n) {
        report_flag_error(" Number of Numors is larger than the Numor list (" + num(static_cast<long long>(numors.size())) +
                          ") or the list of active flags (" + num(static_cast<long long>(active.size())) + ")!");
        return false;
    }
    // Example: active {0,1,0,1} with n_numors 3 gives selection {1}; the flag at position 3 is
    // ignored.
    for (std::size_t i = 0; i < n; ++i)
        if (active[i] != 0) selection.push_back(static_cast<std::int32_t>(i));
    if (selection.empty()) {
        report_flag_error(kNoActive);
        return false;
    }
    return true;
}

bool start_pattern(DiffPatEType& pattern, std::span<const PowderNumorType> numors, std::int32_t n_numors,
                   std::span<const std::uint8_t> active, std::vector<std::int32_t>& selection) {
    // The reset and the cleared error record come before the checks, so a failed start leaves a
    // default pattern and an error_state that describes only this call.
    pattern = DiffPatEType{};
    clear_error();
    return check_list(numors, n_numors, active, selection);
}

bool check_frames(std::span<const PowderNumorType> numors, std::span<const std::int32_t> selection,
                  std::int32_t cells, std::int32_t rows, std::int32_t& max_frames) {
    // Stays 0 for an empty selection; after a failure it holds the largest count reached so far.
    max_frames = 0;
    for (const std::int32_t i : selection) {
        const PowderNumorType& n = numors[static_cast<std::size_t>(i)];
        // Each numor is checked against its own nframes, not against the running maximum.
        if (!check_counts(n, cells, n.nframes) || !check_frame_table(n, rows, n.nframes)) return false;
        max_frames = std::max(max_frames, n.nframes);
    }
    return true;
}

bool check_frame_divisors(std::span<const PowderNumorType> numors, std::span<const std::int32_t> selection,
                          bool by_time) {
    for (const std::int32_t i : selection) {
        const PowderNumorType& n = numors[static_cast<std::size_t>(i)];
        // frame_params is read at row 0 or 1 without a row check here, so check_frames with at
        // least two rows must have passed first.
        for (std::int32_t f = 0; f < n.nframes; ++f)
            if (!check_divisor(n, n.frame_params(by_time ? kRowTime : kRowMonitor, f), by_time, f)) return false;
    }
    return true;
}

void set_pattern_header(DiffPatEType& pattern, const PowderNumorType& lead, std::string_view instrument, float xmin,
                        float xmax, float step, float count_time) {
    pattern.title = pattern_title(lead);
    pattern.diff_kind = "neutrons_cw";
    pattern.scat_var = "2theta";
    pattern.instr = instrument;
    pattern.xmin = xmin;
    pattern.xmax = xmax;
    pattern.step = step;
    pattern.count_time = count_time;
    // Temperatures and wavelength come from the lead numor alone; the other numors' values are not
    // combined.
    pattern.tset = lead.temp_setpnt;
    pattern.tsample = lead.temp_sample;
    pattern.wave = lead.wave;
}

void store_mean_point(DiffPatEType& pattern, std::size_t u, float x, float y, float sigma, std::int32_t n) {
    pattern.x[u] = x;
    if (n >= 1) {
        pattern.y[u] = y / static_cast<float>(n);
        // Division by n squared scales a summed variance to the variance of the mean; the int64
        // product keeps n*n exact above 46340. Example: y 30, sigma 30, n 3 gives y 10 and sigma
        // 30/9, about 3.33.
        pattern.sigma[u] = std::fabs(sigma) / static_cast<float>(static_cast<std::int64_t>(n) * n);
    } else {
        pattern.y[u] = 0.0f;
        pattern.sigma[u] = 1.0f;
    }
    pattern.ncontrib[u] = n;
}

bool check_counts(const PowderNumorType& numor, std::int32_t cells, std::int32_t frames) {
    // Non-positive sizes ask for nothing, so they pass whatever the array holds.
    if (cells < 1 || frames < 1) return true;
    const auto& c = numor.counts;
    // extent(0) counts cells and extent(1) counts frames; larger arrays pass.
    if (c.extent(0) >= static_cast<std::size_t>(cells) && c.extent(1) >= static_cast<std::size_t>(frames)) return true;
    report_flag_error(" Numor " + num(numor.numor) + " holds counts of " + num(static_cast<long long>(c.extent(0))) +
                      " cells in " + num(static_cast<long long>(c.extent(1))) + " frames; " + num(cells) +
                      " cells in " + num(frames) + " frames are needed!");
    return false;
}

bool check_frame_table(const PowderNumorType& numor, std::int32_t rows, std::int32_t frames) {
    if (rows < 1 || frames < 1) return true;
    const auto& t = numor.frame_params;
    if (t.extent(0) >= static_cast<std::size_t>(rows) && t.extent(1) >= static_cast<std::size_t>(frames)) return true;
    report_flag_error(" Numor " + num(numor.numor) + " holds a frame table of " +
                      num(static_cast<long long>(t.extent(0))) + " rows in " +
                      num(static_cast<long long>(t.extent(1))) + " frames; " + num(rows) + " rows in " +
                      num(frames) + " frames are needed!");
    return false;
}

bool check_calibration(const CalibrationDetectorType& calib, std::int32_t pixels, std::int32_t detectors,
                       bool positions) {
    if (pixels < 1 || detectors < 1) return true;
    const auto p = static_cast<std::size_t>(pixels);
    const auto d = static_cast<std::size_t>(detectors);
    // Both arrays are indexed (pixel, detector), so both extents are checked; positions only count
    // when asked for.
    const bool ok = calib.efficiency.extent(0) >= p && calib.efficiency.extent(1) >= d &&
                    calib.active.extent(0) >= p && calib.active.extent(1) >= d &&
                    (!positions || calib.positions.size() >= d);
    if (ok) return true;
    // The message quotes the efficiency extents even when it is the active flags or the positions
    // that fall short.
    report_flag_error(" The calibration holds " + num(static_cast<long long>(calib.efficiency.extent(1))) +
                      " detectors of " + num(static_cast<long long>(calib.efficiency.extent(0))) + " pixels (" +
                      num(static_cast<long long>(calib.positions.size())) + " positions); " + num(detectors) +
                      " detectors of " + num(pixels) + " pixels are needed!");
    return false;
}

bool check_divisor(const PowderNumorType& numor, float value, bool is_time, std::int32_t frame) {
    // Only an exact zero is refused; negative or tiny divisors pass.
    if (value != 0.0f) return true;
    std::string msg = " Numor " + num(numor.numor) + (is_time ? " has a zero counting time" : " has a zero monitor");
    // A 0-based frame 0 is written as "in frame 1".
    if (frame >= 0) msg += " in frame " + num(frame + 1LL);
    report_flag_error(msg + "!");
    return false;
}

std::int32_t grid_point_count(float steps) {
    // NaN and infinities give 0 points.
    if (!std::isfinite(steps)) return 0;
    // Example: steps 9.5 rounds to 10, giving 11 points; steps -0.4 rounds to -0.0, which is not
    // below 0.0, so it gives 1 point.
    const double r = std::round(static_cast<double>(steps));  // halves away from zero
    // The limit of INT32_MAX - 1 keeps the + 1 below within int32.
    if (r < 0.0 || r > static_cast<double>(INT32_MAX - 1)) return 0;
    return static_cast<std::int32_t>(r) + 1;
}

std::string pattern_title(const PowderNumorType& numor) {
    std::string t(numor.title.trimmed());
    t += ", Instr: ";
    t += numor.instrument.trimmed();
    t += ", Header:";
    t += numor.header.trimmed();
    return t;
}

void set_y_range(DiffPatType& pattern) {
    // Any real value replaces these starting extremes. Example: y {3, -1} gives ymin -1 and ymax
    // 3.
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (const float v : pattern.y) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    pattern.ymin = lo;
    pattern.ymax = hi;
}

}  // namespace kolt::pattern_detail
