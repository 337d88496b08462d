// The streaming TK1 reader: the numor file stays open between calls and is
// read one frame at a time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/text/text_file.hpp>
#include <kolt/foundation/text/text_record.hpp>
#include <kolt/numor/sx_numor_header.hpp>
#include <kolt/numor/sx_numor_readers.hpp>

namespace kolt {

namespace {

constexpr std::size_t kLineLength = 80;

bool file_exists(const std::string& name) { return file_present(name); }

bool opens_frame(std::string_view line) { return opening_type(line) == static_cast<int>(BlockType::S); }

// The one file kept open for streaming, with the frame starts found so far.
struct KeptFile {
    std::string name;  // as registered; empty when none is kept
    std::FILE* stream = nullptr;
    // Byte offsets of frame starts, frame_start[f] for frame f (0-based),
    // valid for the layout below.
    std::int32_t header_lines = -1;
    std::int32_t lines_per_frame = -1;
    std::vector<off_t> frame_start;

    void forget_frames() {
        header_lines = -1;
        lines_per_frame = -1;
        frame_start.clear();
    }
};

KeptFile& kept() {
    static KeptFile k;
    return k;
}

// The open stream of `name`, closing the file kept for another name first.
// Null when the file cannot be opened.
std::FILE* keep_open(const std::string& name) {
    KeptFile& k = kept();
    if (k.stream != nullptr && k.name == name && open_files().find(name) == k.stream &&
        same_file(name, k.stream))  // a file replaced under the same name is opened anew
        return k.stream;
    if (k.stream != nullptr && open_files().find(k.name) == k.stream) open_files().close(k.name);
    k.name.clear();
    k.stream = nullptr;
    k.forget_frames();
    std::FILE* f = open_files().open_kept(name);
    if (f != nullptr) {
        k.name = name;
        k.stream = f;
    }
    return f;
}

// Moves the stream, dropping what it has buffered so that a file rewritten
// in place is read as it now is.
bool seek_to(std::FILE* f, off_t offset) {
    std::clearerr(f);
    std::fflush(f);
    return ::fseeko(f, offset, SEEK_SET) == 0;
}

// Skips n lines; false when the file ends first.
bool skip_lines(std::FILE* f, std::int64_t n, std::string& rec) {
    for (std::int64_t i = 0; i < n; ++i)
        if (!read_record(f, rec, kLineLength)) return false;
    return true;
}

// Positions the kept stream at the first line of frame f (0-based) of a file
// of that layout; false when the file ends before it.
bool seek_frame(std::int32_t f, std::int32_t header_lines, std::int32_t lines_per_frame, std::string& rec) {
    KeptFile& k = kept();
    std::FILE* s = k.stream;
    if (k.header_lines != header_lines || k.lines_per_frame != lines_per_frame || k.frame_start.empty()) {
        k.forget_frames();
        if (!seek_to(s, 0) || !skip_lines(s, header_lines, rec)) return false;
        k.header_lines = header_lines;
        k.lines_per_frame = lines_per_frame;
        k.frame_start.push_back(::ftello(s));
    }
    const auto known = static_cast<std::int32_t>(k.frame_start.size());
    if (f < known) return seek_to(s, k.frame_start[static_cast<std::size_t>(f)]);
    if (!seek_to(s, k.frame_start.back())) return false;
    for (std::int32_t g = known - 1; g < f; ++g) {
        if (!skip_lines(s, lines_per_frame, rec)) return false;
        k.frame_start.push_back(::ftello(s));
    }
    return true;
}

void count_layout(const std::string& name, std::int32_t& header_lines, std::int32_t& lines_per_frame) {
    header_lines = 0;
    lines_per_frame = 1;
    if (!file_exists(name)) {
        report_flag_error(" The file " + name + " does not exist.");
        return;
    }
    std::FILE* f = keep_open(name);
    if (f == nullptr || !seek_to(f, 0)) {
        report_flag_error(" The file " + name + " cannot be opened.");
        return;
    }
    std::string rec;
    off_t first_frame = 0;
    bool frame_found = false;
    // The counts are kept within the range of the record's fields: a file
    // with more lines in its header or its first frame is no numor.
    const auto too_many = [&](std::int32_t count) {
        if (count < std::numeric_limits<std::int32_t>::max()) return false;
        report_flag_error(" " + name + " has more lines than a numor can have.");
        return true;
    };
    for (;;) {
        const off_t at = ::ftello(f);
        if (!read_record(f, rec, kLineLength)) break;
        if (opens_frame(rec)) {
            first_frame = at;
            frame_found = true;
            break;
        }
        if (too_many(header_lines)) return;
        ++header_lines;
    }
    if (header_lines == 0) {
        report_flag_error(" " + name + " has no header.");
        return;
    }
    if (frame_found)
        while (read_record(f, rec, kLineLength) && !opens_frame(rec)) {
            if (too_many(lines_per_frame)) return;
            ++lines_per_frame;
        }
    if (lines_per_frame == 1) {
        report_flag_error(" " + name + " has no frame.");
        return;
    }
    seek_to(f, 0);
    KeptFile& k = kept();
    k.forget_frames();
    k.header_lines = header_lines;
    k.lines_per_frame = lines_per_frame;
    k.frame_start.push_back(first_frame);
}

// Reads the header of a file not yet known into the record. False after a
// report; the record's filename is then blank so that a later call retries.
bool read_tk1_header(const std::string& name, SxtalNumorType& r, sx::FirstBlockError& block_error) {
    init_sxtal_numor(r);
    r.filename = name;
    count_layout(name, r.header_lines, r.lines_per_frame);
    if (error_state.flag) return false;

    std::FILE* f = kept().stream;
    std::vector<NumorLine> lines(static_cast<std::size_t>(r.header_lines));
    std::string rec;
    seek_to(f, 0);
    for (auto& line : lines) line = read_record(f, rec, kLineLength) ? std::string_view(rec) : std::string_view{};
    const std::span<const NumorLine> text(lines);
    count_numor_blocks(text);
    locate_numor_blocks(text);

    static const sx::HeaderRules rules{"TK1", true, false, false, "This numor does not match with TK1 Format", ""};
    return sx::read_header(text, r, rules, block_error);
}

void read_tk1(std::string_view filename, SxtalNumorType& r, std::optional<std::span<const std::int32_t>> frames) {
    clear_error();
    const std::string name(trim(filename));
    if (!file_exists(name)) {
        report_flag_error(" The file " + name + " does not exist.");
        return;
    }
    if (keep_open(name) == nullptr) {
        report_flag_error(" The file " + name + " cannot be opened.");
        return;
    }

    sx::FirstBlockError block_error;
    if (name != trim(r.filename) && !read_tk1_header(name, r, block_error)) {
        r.filename.clear();
        return;
    }
    if (header_only) {
        block_error.raise();
        return;
    }

    // The selection.
    std::vector<std::int32_t> selection;
    if (frames) {
        for (const std::int32_t f : *frames)
            if (f >= 0 && f < r.nframes) selection.push_back(f);
        if (selection.empty()) {
            r.selected_frames.clear();
            r.frame_params.release();
            r.counts.release();
            report_flag_error(" Invalid frames selection.");
            return;
        }
    } else {
        // Every frame line takes a byte at least: a header announcing more
        // frames than the file's size could hold is refused before the
        // selection and the columns are made.
        const std::int64_t size = open_file_size(kept().stream);
        const std::int64_t most =
            size >= 0 ? size / std::max(r.lines_per_frame, 1) : std::int64_t{r.nframes};
        if (r.nframes > most) {
            r.selected_frames.clear();
            r.frame_params.release();
            r.counts.release();
            sx::report_frame_values(most + 1, r.numor);
            return;
        }
        for (std::int32_t f = 0; f < r.nframes; ++f) selection.push_back(f);
    }
    r.selected_frames = std::move(selection);
    const std::size_t m = r.selected_frames.size();
    r.frame_params.release();
    r.counts.release();
    if (m > 0 && !sx::frames_fit(r, 1, std::max(r.lines_per_frame, 0), r.selected_frames[0] + std::int64_t{1}))
        return;
    const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{r.nangles} + 3, 0));
    r.counts.resize({static_cast<std::size_t>(std::max(r.npixels, 0)), m});
    r.frame_params.resize({rows, m});

    std::vector<NumorLine> lines(static_cast<std::size_t>(std::max(r.lines_per_frame, 0)));
    const std::span<const NumorLine> text(lines);
    std::string rec;
    std::FILE* f = kept().stream;
    for (std::size_t i = 0; i < m; ++i) {
        const std::int32_t frame = r.selected_frames[i];
        const std::int64_t number = std::int64_t{frame} + 1;
        // Every line of the frame must be there; only the first opens an S block.
        bool whole = !lines.empty() && seek_frame(frame, r.header_lines, r.lines_per_frame, rec);
        for (std::size_t j = 0; whole && j < lines.size(); ++j) {
            whole = read_record(f, rec, kLineLength) && opens_frame(rec) == (j == 0);
            if (whole) lines[j] = rec;
        }
        if (!whole) {
            sx::report_frame_values(number, r.numor);
            return;
        }
        count_numor_blocks(text);
        locate_numor_blocks(text);

        const BlockSpan fb = block_span(BlockType::F, 0);
        if (!fb.present()) {
            sx::report_frame_values(number, r.numor);
            return;
        }
        read_f_block(text, fb.first, fb.last);
        block_error.note();
        const std::int32_t n = block_nreals;
        if (n < 1 || std::int64_t{n} != std::int64_t{r.nangles} + 3) {
            sx::report_frame_values(number, r.numor);
            return;
        }
        sx::store_frame_values(r, i, n);

        const BlockSpan ib = block_span(BlockType::I, 0);
        if (!ib.present()) {
            sx::report_frame_counts(number);
            return;
        }
        read_i_block(text, ib.first, ib.last);
        block_error.note();
        if (block_nints != r.npixels || block_ints.size() != r.counts.extent(0)) {
            sx::report_frame_counts(number);
            return;
        }
        sx::store_frame_counts(r, i);
    }
    block_error.raise();
}

}  // namespace

void count_numor_header_frame_lines(std::string_view filename, std::int32_t& header_lines,
                                    std::int32_t& lines_per_frame) {
    clear_error();
    try {
        count_layout(std::string(trim(filename)), header_lines, lines_per_frame);
    } catch (const std::bad_alloc&) {
        report_flag_error(sx::kNoMemory);
    }
}

void read_ascii_numor_tk1(std::string_view filename, SxtalNumorType& numor,
                          std::optional<std::span<const std::int32_t>> frames) {
    try {
        read_tk1(filename, numor, frames);
    } catch (const std::bad_alloc&) {
        numor.frame_params.release();
        numor.counts.release();
        report_flag_error(sx::kNoMemory);
    }
}

}  // namespace kolt
