#include <kolt/numor/sx_numor_readers.hpp>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/foundation/text/text_file.hpp>
#include <kolt/numor/sx_numor_header.hpp>

namespace kolt {

namespace sx {

// Only the first nonzero error code is kept, so the earliest block error is the one raised again
// later.
void FirstBlockError::note() {
    if (set_ || error_state.code == 0) return;
    set_ = true;
    message_ = error_state.message.view();
}

// Re-reports the kept message as a flag error; nothing happens when no message was noted.
void FirstBlockError::raise() const {
    if (set_) report_flag_error(message_.trimmed());
}

void report_frame_values(std::int64_t frame, std::int32_t numor) {
    report_flag_error("Problem reading Time, Monitor, Counts, Angles parameters in the Frame: " +
                      std::to_string(frame) + ", Numor:" + numor_six_digits(numor));
}

void report_frame_counts(std::int64_t frame) {
    report_flag_error("Problem reading Counts in the Frame: " + std::to_string(frame));
}

void store_frame_values(SxtalNumorType& numor, std::size_t col, std::int32_t n) {
    const std::size_t rows = numor.frame_params.extent(0);
    // The number of values stored is the smallest of the column's rows, n (a negative n counts as
    // 0) and the values actually held. A short or a long block therefore writes past neither.
    const std::size_t m = std::min({rows, static_cast<std::size_t>(std::max(n, 0)), block_reals.size()});
    for (std::size_t r = 0; r < m; ++r) {
        const float v = block_reals[r];
        numor.frame_params(r, col) = (r == 1 || r == 2) ? v : v * 0.001f;
    }
}

void store_frame_counts(SxtalNumorType& numor, std::size_t col) {
    const std::size_t m = std::min(numor.counts.extent(0), block_ints.size());
    for (std::size_t p = 0; p < m; ++p) numor.counts(p, col) = static_cast<float>(block_ints[p]);
}

bool frames_fit(const SxtalNumorType& numor, std::int64_t ncols, std::int64_t nlines, std::int64_t first_frame) {
    // Zero or fewer frames always fit.
    if (ncols <= 0) return true;
    // Every factor is below 2^32, so the products cannot overflow.
    const std::int64_t angles = std::max<std::int64_t>(numor.nangles, 0);
    const std::int64_t pixels = std::max<std::int64_t>(numor.npixels, 0);
    // Five reals fit on a line: nangles 2 over 100 frames needs 200 values, more than the 150 that
    // 30 lines hold, so the frame values message names first_frame.
    if (angles * ncols > 5 * nlines) {
        report_frame_values(first_frame, numor.numor);
        return false;
    }
    if (pixels * ncols > 10 * nlines) {
        report_frame_counts(first_frame);
        return false;
    }
    return true;
}

namespace {

// Value i (1-based) of the block read last, or nothing when it lacks it.
template <class T, class V>
void take(const std::vector<V>& values, std::size_t i, T& field) {
    // Position 0, or a position past the end, leaves the field as it was.
    if (i >= 1 && i <= values.size()) field = values[i - 1];
}

void store_integer_header(SxtalNumorType& r) {
    const auto& v = block_ints;
    take(v, 4, r.principal_angle);
    take(v, 5, r.nangles);
    take(v, 7, r.nframes);
    take(v, 9, r.calc_angle_type);
    take(v, 24, r.npixels);
    for (std::size_t k = 0; k < 7; ++k) take(v, 25 + k, r.aux_ints[k]);
}

void store_real_header(SxtalNumorType& r) {
    const auto& v = block_reals;
    for (std::size_t k = 0; k < 3; ++k) take(v, 1 + k, r.hkl_min[k]);
    for (std::size_t k = 0; k < 5; ++k) take(v, 4 + k, r.angles[k]);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) take(v, 9 + 3 * i + j, r.ub[i][j]);
    take(v, 18, r.wave);
    for (std::size_t k = 0; k < 3; ++k) take(v, 22 + k, r.hkl_max[k]);
    for (std::size_t k = 0; k < 3; ++k) take(v, 25 + k, r.delta_hkl[k]);
    take(v, 30, r.aux_real);
    take(v, 36, r.scan_start);
    take(v, 37, r.scan_step);
    take(v, 38, r.scan_width);
    take(v, 39, r.preset);
    take(v, 43, r.coupling_fact);
    take(v, 46, r.temp_setpnt);
    take(v, 47, r.temp_regul);
    take(v, 48, r.temp_sample);
    take(v, 49, r.voltmeter);
    take(v, 50, r.mag_field);
}

}  // namespace

// Blocks are taken in a fixed order. A missing block ends the reading with the format message, and
// block_error is noted after each read.
bool read_header(std::span<const NumorLine> lines, SxtalNumorType& r, const HeaderRules& rules,
                 FirstBlockError& block_error) {
    const BlockSpan a1 = block_span(BlockType::A, 0);
    const BlockSpan r1 = block_span(BlockType::R, 0);
    const BlockSpan a2 = block_span(BlockType::A, 1);
    const BlockSpan i1 = block_span(BlockType::I, 0);
    const BlockSpan f1 = block_span(BlockType::F, 0);
    const auto format_error = [&] {
        report_flag_error(rules.format_message);
        return false;
    };
    if (!a1.present()) return format_error();

    std::int32_t nchars = 0;
    FText<80> text;
    read_a_block(lines, a1.first, a1.last, nchars, text);
    block_error.note();
    // The code need only appear within the first four characters; with upper_case_test, a
    // lower-case "tk7" also passes.
    std::string code_part(text.view().substr(0, 4));
    if (rules.upper_case_test) code_part = upper_case(code_part);
    if (code_part.find(rules.code) == std::string::npos) return format_error();

    if (!r1.present()) return format_error();
    std::int32_t third = 0;
    read_r_block(lines, r1.first, r1.last, r.numor, third);
    block_error.note();

    // The header joins characters 4 to 13 and characters 14 to 31 of the A1 text with three spaces
    // between them.
    if (nchars > 0) {
        const std::string_view t = text.view();
        r.instrument = t.substr(0, 4);
        std::string h(t.substr(4, 10));
        h += "   ";
        h += t.substr(14, 18);
        r.header = h;
    }

    if (!a2.present()) return format_error();
    read_a_block(lines, a2.first, a2.last, nchars, text);
    block_error.note();
    if (nchars > 0) {
        r.title = text.view().substr(0, 60);
        r.scan_type = text.view().substr(72, 8);
        if (rules.q_scan_default && r.scan_type.blank()) r.scan_type = "q-scan";
    }

    if (!i1.present()) return format_error();
    read_i_block(lines, i1.first, i1.last);
    block_error.note();
    if (block_nints > 0) {
        if (rules.point_detector_test && (block_ints.size() < 2 || block_ints[1] != 2)) {
            report_flag_error(rules.point_detector_message);
            return false;
        }
        store_integer_header(r);
    }

    if (!f1.present()) return format_error();
    read_f_block(lines, f1.first, f1.last);
    block_error.note();
    if (block_nreals > 0) store_real_header(r);
    return true;
}

}  // namespace sx

namespace {

// With exact, each frame's F block must hold nangles + 3 reals. With by_count, one to three reals
// are refused, an empty block stores nothing, and four or more reals are stored.
enum class FrameRule { by_count, exact };

struct Reader {
    sx::HeaderRules header;
    FrameRule rule;
    bool q_scan_from_frames;
};

Reader make_reader(std::string_view code, bool point_test, FrameRule rule, bool q_scan) {
    Reader rd;
    rd.header.code = code;
    rd.header.point_detector_test = point_test;
    rd.header.q_scan_default = true;
    rd.header.format_message = "This numor does not correspond with " + std::string(code) + " Format";
    rd.header.point_detector_message =
        "This numor was made using Point detector in the " + std::string(code) + " Instrument";
    rd.rule = rule;
    rd.q_scan_from_frames = q_scan;
    return rd;
}

void read_whole_numor(std::string_view filename, SxtalNumorType& r, const Reader& rd) {
    r = SxtalNumorType{};
    clear_error();
    const std::string name(trim(filename));
    const std::int32_t nlines = number_lines(name);
    // A file with no lines gets the file message naming the instrument code.
    if (nlines < 1) {
        report_flag_error(" Problems trying to read the Numor for " + std::string(rd.header.code) +
                          " Instrument in file " + name);
        return;
    }
    std::vector<NumorLine> lines(static_cast<std::size_t>(nlines));
    read_file_lines(name, nlines, std::span<NumorLine>(lines));
    const std::span<const NumorLine> text(lines);
    count_numor_blocks(text);
    locate_numor_blocks(text);

    sx::FirstBlockError block_error;
    if (!sx::read_header(text, r, rd.header, block_error)) return;
    // A header-only reading still raises the first block error before it returns.
    if (header_only) {
        block_error.raise();
        return;
    }

    // A negative frame count counts as no frames.
    const std::int64_t nframes = std::max(r.nframes, 0);
    if (!sx::frames_fit(r, nframes, nlines, 1)) return;
    if (nframes > nlines) {
        // Every frame takes four lines at least, so most of these frames are
        // not in the file: the first frame whose block is missing (frame k,
        // 1-based, is F and I block k + 1) is reported before the columns
        // are made.
        const std::int64_t without_values = block_counts[static_cast<std::size_t>(BlockType::F)];
        const std::int64_t without_counts = block_counts[static_cast<std::size_t>(BlockType::I)];
        // F block 1 is the header, so with three F blocks frames 1 and 2 have values and frame 3
        // is the first without. The smaller of the two counts names the earlier missing frame; on
        // a tie, the values message is reported.
        if (without_counts < without_values)
            sx::report_frame_counts(without_counts);
        else
            sx::report_frame_values(without_values, r.numor);
        return;
    }
    // A negative npixels or nangles + 3 becomes zero rows; frame_params has three rows more than
    // there are angles.
    r.counts.resize({static_cast<std::size_t>(std::max(r.npixels, 0)), static_cast<std::size_t>(nframes)});
    r.frame_params.resize(
        {static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{r.nangles} + 3, 0)),
         static_cast<std::size_t>(nframes)});

    // A frame block is sized from the lines it holds, and a few missing ones
    // (a block cut short, read as blank or 0). The frame blocks together
    // cannot announce more lines than the file has: the reading stops at the
    // frame where their total passes it, so that a file whose every frame
    // block claims lines it lacks does not cost them once for every frame.
    std::int64_t announced = 0;
    // Example: a block of 23 reals adds its block_nlines plus 5 lines, since 23 values at 5 a line
    // round up to 5.
    const auto announced_beyond_file = [&](std::int32_t values, std::int64_t per_line) {
        announced += std::max(block_nlines, 0) + (std::int64_t{std::max(values, 0)} + per_line - 1) / per_line;
        return announced > nlines;
    };

    bool long_frame = false;
    for (std::int64_t k = 0; k < nframes; ++k) {
        const auto col = static_cast<std::size_t>(k);
        const BlockSpan f = block_span(BlockType::F, static_cast<std::int32_t>(k + 1));
        if (!f.present()) {
            sx::report_frame_values(k + 1, r.numor);
            return;
        }
        read_f_block(text, f.first, f.last);
        block_error.note();
        if (announced_beyond_file(block_nreals, 5)) {
            sx::report_frame_values(k + 1, r.numor);
            return;
        }
        const std::int32_t n = block_nreals;
        if (rd.rule == FrameRule::exact) {
            // n below 1 is refused even when nangles + 3 is 0 or less.
            if (n < 1 || std::int64_t{n} != std::int64_t{r.nangles} + 3) {
                sx::report_frame_values(k + 1, r.numor);
                return;
            }
            sx::store_frame_values(r, col, n);
        } else if (n >= 1 && n <= 3) {
            sx::report_frame_values(k + 1, r.numor);
            return;
        } else if (n >= 4) {
            sx::store_frame_values(r, col, n);
            // A frame with more than five reals marks the numor for the q-scan rule applied after
            // the loop.
            if (n > 5) long_frame = true;
        }

        const BlockSpan i = block_span(BlockType::I, static_cast<std::int32_t>(k + 1));
        if (!i.present()) {
            sx::report_frame_counts(k + 1);
            return;
        }
        read_i_block(text, i.first, i.last);
        block_error.note();
        // The count must equal npixels, and the block must have as many values as counts has rows,
        // so store_frame_counts fills the whole column.
        if (announced_beyond_file(block_nints, 10) || block_nints != r.npixels ||
            block_ints.size() != r.counts.extent(0)) {
            sx::report_frame_counts(k + 1);
            return;
        }
        sx::store_frame_counts(r, col);
    }
    // Only readers with q_scan_from_frames set turn a long frame into the "q-scan" scan type.
    if (rd.q_scan_from_frames && long_frame) r.scan_type = "q-scan";
    // A complete reading ends by raising the first block error noted, if there was one.
    block_error.raise();
}

void read_guarded(std::string_view filename, SxtalNumorType& r, const Reader& rd) {
    try {
        read_whole_numor(filename, r, rd);
    } catch (const std::bad_alloc&) {
        // When memory runs out, both arrays are dropped and kNoMemory is reported; the other
        // fields keep what was read.
        r.frame_params.release();
        r.counts.release();
        report_flag_error(sx::kNoMemory);
    }
}

}  // namespace

void read_ascii_numor_tk2(std::string_view filename, SxtalNumorType& numor) {
    // Built once: TK2 skips the point-detector test, uses the by_count frame rule, and takes the
    // q-scan type from long frames.
    static const Reader rd = make_reader("TK2", false, FrameRule::by_count, true);
    read_guarded(filename, numor, rd);
}

void read_ascii_numor_tk7(std::string_view filename, SxtalNumorType& numor) {
    // TK7 is the same as TK2 but requires the point-detector test to pass.
    static const Reader rd = make_reader("TK7", true, FrameRule::by_count, true);
    read_guarded(filename, numor, rd);
}

void read_ascii_numor_tk9(std::string_view filename, SxtalNumorType& numor) {
    // TK9 uses the exact frame rule and never takes the scan type from its frames.
    static const Reader rd = make_reader("TK9", true, FrameRule::exact, false);
    read_guarded(filename, numor, rd);
}

}  // namespace kolt
