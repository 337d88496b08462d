// TK3 and TK5 powder numor readers.
#include <cstdint>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/powder_reading.hpp>
#include <kolt/numor/powder_readers.hpp>

namespace kolt {

using powder::take;

namespace {

constexpr std::string_view kTk3Format = "This numor does not correspond with TK3 Format";
constexpr std::string_view kTk3Counts = "Counts problems in Numor format for TK3 Instrument";

void read_tk3(std::string_view filename, PowderNumorType& r) {
    powder::NumorText text;
    if (!text.load(filename, " Problems trying to read the Numor for TK3 Instrument in file ")) return;
    // Any other block layout is refused before the blocks are located.
    if (!text.layout_is({1, 2, 1, 1, 2, 0, 0})) {
        report_flag_error(kTk3Format);
        return;
    }
    text.locate();

    r.numor = text.r_numor(0);
    FText<80> a;
    if (text.a_text(0, a) > 0) powder::take_a1_header(r, a.view());
    // A file with the right layout is still refused when the instrument taken from its A1 text
    // does not name TK3.
    if (!powder::names_instrument(r.instrument.view(), "TK3")) {
        report_flag_error(kTk3Format);
        return;
    }
    if (text.a_text(1, a) > 0) r.title = a.view().substr(0, 32);

    const auto i1 = text.i_values(0);
    if (!i1.empty()) {
        take(r.principal_angle, i1, 4);
        take(r.nangles, i1, 5);
        take(r.nframes, i1, 7);
        take(r.npixels, i1, 24);
    }
    const auto f1 = text.f_values(0);
    if (!f1.empty()) {
        r.scan_type = "2theta";
        take(r.wave, f1, 18);
        powder::take_environment(r, f1);
    }
    if (header_only) return;

    // Every frame's record (monitor, time, angles, counts) is in I block 2.
    const std::int64_t nangles = r.nangles, npixels = r.npixels, nframes = r.nframes;
    // Every size is checked before allocation: a negative angle count is refused, both array
    // shapes must pass sizes_fit, and the file must be able to hold nframes records of nangles +
    // npixels + 2 integers at ten a line. Example: nangles 1, npixels 640 and nframes 2 ask for
    // two records of 643 values.
    if (nangles < 0 || !powder::sizes_fit(npixels, nframes) || !powder::sizes_fit(nangles + 2, nframes) ||
        !text.could_hold(nangles + npixels + 2, nframes, 10)) {
        report_flag_error(kTk3Counts);
        return;
    }
    // counts gets one column per frame, and frame_params gets two rows more than there are angles.
    r.counts.resize({static_cast<std::size_t>(npixels), static_cast<std::size_t>(nframes)});
    r.frame_params.resize({static_cast<std::size_t>(nangles + 2), static_cast<std::size_t>(nframes)});

    const auto v = text.i_values(1);
    if (v.empty()) return;
    const std::int64_t len = nangles + npixels + 2;
    // The block must hold exactly nframes records, e.g. 1286 values for the example above.
    if (static_cast<std::int64_t>(v.size()) != nframes * len) {
        report_flag_error(kTk3Counts);
        return;
    }
    float time = 0.0f, monitor = 0.0f;
    for (std::int64_t k = 0; k < nframes; ++k) {
        // Within a record, value 0 is the monitor and value 1 the time in thousandths (60000
        // becomes 60.0). Value 2 is the first angle in thousandths, and the counts are the
        // record's last npixels values.
        const auto rec = v.subspan(static_cast<std::size_t>(k * len), static_cast<std::size_t>(len));
        const auto col = static_cast<std::size_t>(k);
        r.frame_params(0, col) = static_cast<float>(rec[1]) * 0.001f;
        r.frame_params(1, col) = static_cast<float>(rec[0]);
        if (nangles > 0) r.frame_params(2, col) = static_cast<float>(rec[2]) * 0.001f;
        powder::store_counts(r, col, rec.subspan(static_cast<std::size_t>(len - npixels)));
        time += r.frame_params(0, col);
        monitor += r.frame_params(1, col);
    }
    // time is the sum over the frames and monitor is their mean: frame monitors 1000 and 3000 give
    // 2000.
    r.time = time;
    r.monitor = nframes > 0 ? monitor / static_cast<float>(nframes) : 0.0f;
}

constexpr std::string_view kTk5TimeMonitor = "Problem reading Time, Monitor, Counts, Angles parameters in Numor:";
constexpr std::string_view kTk5Counts = "Problem reading Counts in Numor:";

void read_tk5(std::string_view filename, PowderNumorType& r) {
    powder::NumorText text;
    if (!text.load(filename, " Problems trying to read the Numor for TK5 Instrument in file ")) return;
    int layout = 0;
    if (text.layout_is({1, 2, 1, 2, 2, 0, 0}))
        layout = 1;
    else if (text.layout_is({1, 2, 1, 1, 2, 0, 0}))
        layout = 2;
    else if (text.layout_is({1, 2, 1, 2, 1, 0, 0}))
        layout = 3;
    else {
        report_flag_error("This numor does not correspond with TK5 Format");
        return;
    }
    init_powder_numor(r);
    r.nframes = 1;
    r.scan_type = "2theta";
    text.locate();

    r.numor = text.r_numor(0);
    // The step depends only on the numor: 102576 and below give 0.2, and 102577 gives 0.1.
    r.scan_step = r.numor <= 102576 ? 0.2f : 0.1f;
    FText<80> a;
    if (text.a_text(0, a) > 0) powder::take_a1_header(r, a.view());
    if (text.a_text(1, a) > 0) r.title = a.view().substr(0, 32);

    const auto i1 = text.i_values(0);
    if (!i1.empty()) {
        // Only layout 1 has the full integer header; the other layouts take just value 8.
        if (layout == 1) {
            take(r.principal_angle, i1, 4);
            take(r.nangles, i1, 5);
            take(r.calc_angle_type, i1, 9);
            take(r.npixels, i1, 24);
            for (std::size_t j = 0; j < 7; ++j) take(r.aux_ints[j], i1, 25 + j);
        } else {
            take(r.aux_ints[0], i1, 8);
        }
    }
    const auto f1 = text.f_values(0);
    if (!f1.empty()) {
        take(r.wave, f1, 18);
        if (layout == 3) {
            powder::take_temperatures(r, f1, 15);
            take(r.scan_start, f1, 3);
            take(r.monitor, f1, 1);
            take(r.time, f1, 2);
        } else if (layout == 1) {
            powder::take_environment(r, f1);
            take(r.scan_start, f1, 7);
        } else {
            powder::take_temperatures(r, f1, 46);
        }
    }

    if (layout == 1) {
        const std::int64_t npixels = r.npixels;
        if (!text.could_hold(npixels, 1, 10)) {
            report_flag_error(std::string(kTk5Counts) + numor_six_digits(r.numor));
            return;
        }
        r.counts.resize({static_cast<std::size_t>(npixels), 1});
        r.monitor = 0.0f;
        r.time = 0.0f;
        const auto f2 = text.f_values(1);
        const std::int64_t rows = static_cast<std::int64_t>(f2.size()) + r.nangles;
        if (f2.empty() || r.nangles < 0 || !powder::sizes_fit(rows, 1) || !text.could_hold(r.nangles, 1, 5)) {
            report_flag_error(std::string(kTk5TimeMonitor) + numor_six_digits(r.numor));
            return;
        }
        // Rows: time, monitor, total counts, then the angles; nangles rows more
        // than the block fills.
        r.frame_params.resize({static_cast<std::size_t>(rows), 1});
        // Rows 1 and 2 are kept as read, and every other row is scaled by 0.001.
        for (std::size_t row = 0; row < f2.size(); ++row)
            r.frame_params(row, 0) = (row == 1 || row == 2) ? f2[row] : f2[row] * 0.001f;
        r.time = r.frame_params(0, 0);
        if (f2.size() > 1) r.monitor = r.frame_params(1, 0);
        // Time and monitor belong to the header, so header_only stops the reading only at this
        // point.
        if (header_only) return;
        const auto i2 = text.i_values(1);
        if (static_cast<std::int64_t>(i2.size()) != npixels) {
            report_flag_error(std::string(kTk5Counts) + numor_six_digits(r.numor));
            return;
        }
        powder::store_counts(r, 0, i2);
    } else if (layout == 2) {
        const auto i2 = text.i_values(1);
        if (i2.empty()) return;
        // Monitor, time and start come first: fewer than three values leave no cell count.
        if (i2.size() < 3) {
            report_flag_error(std::string(kTk5Counts) + numor_six_digits(r.numor));
            return;
        }
        // In layout 2 the pixel count is the block size less three leading values, so 643 values
        // give 640 pixels; time and start are read in thousandths.
        r.npixels = static_cast<std::int32_t>(i2.size()) - 3;
        take(r.monitor, i2, 1);
        take(r.time, i2, 2, 0.001f);
        take(r.scan_start, i2, 3, 0.001f);
        // With exactly three values, the counts array is never sized.
        if (header_only || i2.size() <= 3) return;
        r.counts.resize({i2.size() - 3, 1});
        powder::store_counts(r, 0, i2.subspan(3));
    } else {
        const auto f2 = text.f_values(1);
        if (f2.empty()) return;
        // In layout 3, every value of F block 2 is a count and is stored as read.
        r.npixels = static_cast<std::int32_t>(f2.size());
        if (header_only) return;
        r.counts.resize({f2.size(), 1});
        for (std::size_t p = 0; p < f2.size(); ++p) r.counts(p, 0) = f2[p];
    }
}

}  // namespace

void read_ascii_numor_tk3(std::string_view filename, PowderNumorType& numor) {
    powder::read_fresh(filename, numor, read_tk3);
}

void read_ascii_numor_tk5(std::string_view filename, PowderNumorType& numor) {
    powder::read_fresh(filename, numor, read_tk5);
}

}  // namespace kolt
