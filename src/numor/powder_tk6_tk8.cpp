// TK6 and TK8 powder numor readers.
#include <algorithm>
#include <cstdint>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/numor/powder_reading.hpp>
#include <kolt/numor/powder_readers.hpp>

namespace kolt {

using powder::take;

namespace {

// The start both readers share: the file's lines and block table, then A
// block 1, whose first four characters must name the instrument `code`.
// Returns the A1 character count, or -1 after a report.
std::int32_t open_named(powder::NumorText& text, std::string_view filename, std::string_view file_message,
                        std::string_view code, std::string_view wrong_format, FText<80>& a1) {
    if (!text.load(filename, file_message)) return -1;
    text.locate();
    const std::int32_t a1_chars = text.a_text(0, a1);
    if (!powder::names_instrument(a1.view(), code)) {
        report_flag_error(wrong_format);
        return -1;
    }
    return a1_chars < 0 ? 0 : a1_chars;
}

std::string tk6_frame_message(std::int64_t frame, std::int32_t numor) {
    return "Problem reading Time, Monitor, Counts, Angles parameters in Frame: " + std::to_string(frame) +
           " Numor:" + numor_six_digits(numor);
}

std::string tk6_counts_message(std::int64_t frame) {
    return "Problem reading Counts in Frame: " + std::to_string(frame);
}

void read_tk6(std::string_view filename, PowderNumorType& r) {
    powder::NumorText text;
    FText<80> a1;
    const std::int32_t a1_chars =
        open_named(text, filename, " Problems trying to read the Numor for TK6 Instrument in file ", "TK6",
                   "This numor does not correspond to TK6 Format", a1);
    if (a1_chars < 0) return;
    r.numor = text.r_numor(0);
    if (a1_chars > 0) powder::take_a1_header(r, a1.view());
    FText<80> a2;
    if (text.a_text(1, a2) > 0) {
        r.title = a2.view().substr(0, 32);
        r.scan_type = a2.view().substr(72, 8);
    }

    const auto i1 = text.i_values(0);
    const bool have_int_header = !i1.empty();
    if (have_int_header) {
        take(r.principal_angle, i1, 4);
        take(r.nangles, i1, 5);
        take(r.nframes, i1, 7);
        take(r.calc_angle_type, i1, 9);
        take(r.npixels, i1, 24);
        for (std::size_t j = 0; j < 7; ++j) take(r.aux_ints[j], i1, 25 + j);
    }
    const auto f1 = text.f_values(0);
    if (!f1.empty()) {
        take(r.wave, f1, 18);
        take(r.scan_start, f1, 36);
        take(r.scan_step, f1, 37);
        take(r.scan_width, f1, 38);
        powder::take_environment(r, f1);
    }
    // Without the integer header the frames cannot be sized.
    if (!have_int_header) {
        report_flag_error(tk6_frame_message(1, r.numor));
        return;
    }

    const std::int64_t nangles = r.nangles, npixels = r.npixels, nframes = r.nframes;
    // Frame k has its parameters in F block k + 1 and its counts in I block k + 1.
    if (nangles < 0 || !text.could_hold(nangles + 3, nframes, 5)) {
        report_flag_error(tk6_frame_message(1, r.numor));
        return;
    }
    if (!text.could_hold(npixels, nframes, 10)) {
        report_flag_error(tk6_counts_message(1));
        return;
    }
    r.counts.resize({static_cast<std::size_t>(npixels), static_cast<std::size_t>(nframes)});
    r.frame_params.resize({static_cast<std::size_t>(nangles + 3), static_cast<std::size_t>(nframes)});
    r.monitor = 0.0f;
    r.time = 0.0f;

    // A frame block is sized from the lines it holds, and a few missing ones
    // (a block cut short, read as blank or 0); the frame blocks together
    // cannot announce more lines than the file has, so the reading stops at
    // the frame where their total passes it instead of costing the lines they
    // lack once for every frame.
    std::int64_t announced = 0;
    const auto announced_beyond_file = [&](std::int32_t values, std::int64_t per_line) {
        announced += std::max(block_nlines, 0) + (std::int64_t{std::max(values, 0)} + per_line - 1) / per_line;
        return announced > text.line_count();
    };

    for (std::int64_t k = 0; k < nframes; ++k) {
        const auto col = static_cast<std::size_t>(k);
        const auto f = text.f_values(static_cast<std::int32_t>(k + 1));
        if (announced_beyond_file(block_nreals, 5) || f.empty() || static_cast<std::int64_t>(f.size()) != nangles + 3) {
            report_flag_error(tk6_frame_message(k + 1, r.numor));
            return;
        }
        r.frame_params(0, col) = f[0] * 0.001f;
        r.frame_params(1, col) = f[1];
        r.frame_params(2, col) = f[2];
        for (std::size_t row = 3; row < f.size(); ++row) r.frame_params(row, col) = f[row] * 0.001f;
        r.time += r.frame_params(0, col);
        r.monitor += r.frame_params(1, col);
        if (header_only) return;

        const auto c = text.i_values(static_cast<std::int32_t>(k + 1));
        if (announced_beyond_file(block_nints, 10) || static_cast<std::int64_t>(c.size()) != npixels) {
            report_flag_error(tk6_counts_message(k + 1));
            return;
        }
        powder::store_counts(r, col, c);
    }
    r.monitor = nframes > 0 ? r.monitor / static_cast<float>(nframes) : 0.0f;
}

// The title of a TK8 numor: in the A2 text, the text after the first ":"
// between "Title" and "Subtitle".
void take_tk8_title(PowderNumorType& r, std::string_view a2) {
    const std::size_t t = a2.find("Title");
    if (t == std::string_view::npos) return;
    const std::size_t s = a2.find("Subtitle");
    if (s == std::string_view::npos || s < t + 5) return;
    const std::string_view part = trim_left(a2.substr(t + 5, s - t - 5));
    const std::size_t c = part.find(':');
    if (c == std::string_view::npos) return;
    r.title = trim(part.substr(c + 1));
}

constexpr std::int32_t kTk8Cells = 64;
constexpr std::int32_t kTk8Detectors = 9;

void read_tk8(std::string_view filename, PowderNumorType& r) {
    powder::NumorText text;
    FText<80> a1;
    const std::int32_t a1_chars =
        open_named(text, filename, " Problems trying to read the Numor for TK8 Instrument in file ", "TK8",
                   "This numor does not correspond with TK8 Format", a1);
    if (a1_chars < 0) return;
    r.npixels = kTk8Cells;
    r.nframes = kTk8Detectors;
    r.counts.resize({kTk8Cells, kTk8Detectors});
    r.frame_params.resize({9, kTk8Detectors});

    r.numor = text.r_numor(0);
    if (a1_chars > 0) powder::take_a1_header(r, a1.view(), true);
    FText<80> a2;
    if (text.a_text(1, a2) > 0) {
        take_tk8_title(r, a2.view());
        r.scan_type = "2Theta";
    }

    const auto f1 = text.f_values(0);
    if (!f1.empty()) {
        take(r.monitor, f1, 1);
        take(r.time, f1, 2);
        take(r.wave, f1, 5);
        take(r.scan_start, f1, 12);
        take(r.frame_params(0, 0), f1, 2);
        take(r.frame_params(1, 0), f1, 1);
        take(r.frame_params(2, 0), f1, 11);
        // Values 37 to 39 of the series have no row and are dropped.
        for (std::size_t row = 3; row < 9; ++row) take(r.frame_params(row, 0), f1, 28 + row);
    }
    const auto f2 = text.f_values(1);
    if (!f2.empty()) {
        take(r.temp_sample, f2, 1);
        take(r.temp_regul, f2, 2);
        take(r.temp_setpnt, f2, 3);
    }
    if (header_only) return;

    for (std::int32_t i = 0; i < kTk8Detectors; ++i) {
        const auto c = text.i_values(i);
        if (c.size() != static_cast<std::size_t>(kTk8Cells)) {
            report_flag_error("Problem reading Counts for Detector " + std::to_string(i + 1) + " for TK8 Instrument");
            return;
        }
        powder::store_counts(r, static_cast<std::size_t>(i), c);
    }
}

}  // namespace

void read_ascii_numor_tk6(std::string_view filename, PowderNumorType& numor) {
    powder::read_fresh(filename, numor, read_tk6);
}

void read_ascii_numor_tk8(std::string_view filename, PowderNumorType& numor) {
    powder::read_fresh(filename, numor, read_tk8);
}

}  // namespace kolt
