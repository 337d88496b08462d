#include <kolt/numor/numor_blocks.hpp>

#include <algorithm>
#include <exception>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/fixed_read.hpp>

namespace kolt {

std::array<std::int32_t, kBlockTypes> block_counts{};
FArray<std::int32_t, 3> block_positions;
std::vector<NumorLine> block_lines;
std::int32_t block_nlines = 0;
std::vector<float> block_reals;
std::int32_t block_nreals = 0;
std::vector<std::int32_t> block_ints;
std::int32_t block_nints = 0;
bool header_only = false;

bool refuse_compressed_numor(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (name.find(".Z") == std::string_view::npos) return false;
    report_flag_error(" Numor file is compressed. Please uncompress the numor before to use this routine");
    return true;
}

int opening_type(std::string_view line) {
    if (line.size() < 10) return -1;
    const char c = line[0];
    for (int t = 0; t < kBlockTypes; ++t) {
        if (kBlockLetters[t] != c) continue;
        for (std::size_t i = 1; i < 10; ++i)
            if (line[i] != c) return -1;
        return t;
    }
    return -1;
}

void count_numor_blocks(std::span<const NumorLine> lines) {
    block_counts.fill(0);
    for (const auto& l : lines) {
        const int t = opening_type(l.view());
        if (t >= 0) ++block_counts[static_cast<std::size_t>(t)];
    }
}

void locate_numor_blocks(std::span<const NumorLine> lines) {
    block_positions.release();
    const std::int32_t m = *std::max_element(block_counts.begin(), block_counts.end());
    if (m <= 0) return;
    try {
        block_positions.resize({kBlockTypes, static_cast<std::size_t>(m), 2});
    } catch (const std::exception&) {
        return;
    }
    block_positions.fill(-1);
    const auto n = static_cast<std::int32_t>(lines.size());
    std::vector<int> type_of(lines.size());
    for (std::int32_t l = 0; l < n; ++l) type_of[static_cast<std::size_t>(l)] = opening_type(lines[static_cast<std::size_t>(l)].view());

    for (int t = 0; t < kBlockTypes; ++t) {
        const std::int32_t count = block_counts[static_cast<std::size_t>(t)];
        if (count <= 0) continue;
        std::int32_t k = 0;
        for (std::int32_t l = 0; l < n; ++l) {
            const int lt = type_of[static_cast<std::size_t>(l)];
            if (block_positions(t, k, 0) < 0) {
                if (lt == t) block_positions(t, k, 0) = l;
                continue;
            }
            if (lt >= 0) {
                block_positions(t, k, 1) = l - 1;
                if (k + 1 >= count) break;
                ++k;
            }
            if (lt == t) block_positions(t, k, 0) = l;
        }
        // The block that runs to the end of the text.
        for (std::int32_t j = 0; j < count; ++j) {
            if (block_positions(t, j, 0) >= 0 && block_positions(t, j, 1) < 0) {
                block_positions(t, j, 1) = n - 1;
                break;
            }
        }
    }
}

BlockSpan block_span(BlockType type, std::int32_t k) {
    const int t = static_cast<int>(type);
    if (!block_positions.allocated() || k < 0 || static_cast<std::size_t>(k) >= block_positions.extent(1)) return {};
    return {block_positions(t, k, 0), block_positions(t, k, 1)};
}

namespace {

enum class TextRead { ok, short_block };

// Lines a block may announce beyond the lines it holds (a block cut short:
// they read as blank or 0). Nothing is sized beyond that.
constexpr std::int64_t kMissingLinesAllowed = 64;

// Undoes what a reader stored before it found its counts impossible.
void drop_text_lines() {
    block_nlines = 0;
    std::vector<NumorLine>().swap(block_lines);
}

// One call of a block reader: the lines, the block's bounds and its reports.
class BlockReader {
public:
    BlockReader(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, BlockType type)
        : lines_(lines), first_(first), last_(last), type_(type) {}

    // Clears the error record and the text buffer; true when line `first`
    // opens a block of the reader's type (else reported).
    bool start() {
        clear_error();
        block_nlines = 0;
        std::vector<NumorLine>().swap(block_lines);
        if (first_ < 0 || first_ >= size() || opening_type(line(first_)) != static_cast<int>(type_)) {
            bad();
            return false;
        }
        return true;
    }

    // Line l exists in the text and lies inside the block.
    bool available(std::int64_t l) const { return l > first_ && l <= last_ && l < size(); }
    std::string_view line(std::int64_t l) const { return lines_[static_cast<std::size_t>(l)].view(); }
    std::int32_t size() const { return static_cast<std::int32_t>(std::min<std::size_t>(lines_.size(), 0x7fffffff)); }
    std::int32_t first() const { return first_; }
    std::int32_t last() const { return last_; }

    void bad() {
        std::string msg = " A bad Block X-Type has been found";
        msg[13] = kBlockLetters[static_cast<int>(type_)];
        report(msg);
    }
    void impossible() {
        report(type_ == BlockType::R ? "  Impossible to read a line for this block!"
                                     : " Impossible to read a line for this block!");
    }

    // Counts-line field `index` (0-based); a field that is not a number reads 0.
    std::int32_t count_field(std::string_view counts, std::size_t index) {
        std::int32_t v = 0;
        if (!read_int_field(counts, index, 8, v)) bad();
        return v;
    }

    // The counts line, or an empty view (reported) when it is missing.
    bool counts_line(std::string_view& out) {
        if (!available(static_cast<std::int64_t>(first_) + 1)) {
            impossible();
            return false;
        }
        out = line(first_ + 1);
        return true;
    }

    // Lines of the block after line l that are in the text.
    std::int64_t held_after(std::int64_t l) const {
        return std::max<std::int64_t>(0, std::int64_t{std::min(last_, size() - 1)} - l);
    }
    // Lines announced after line l beyond what the block holds there (plus
    // the few a block cut short may lack): nothing is sized from them.
    bool beyond_block(std::int64_t announced_lines, std::int64_t after) const {
        return announced_lines > held_after(after) + kMissingLinesAllowed;
    }
    // The same for the text and value lines that follow the counts line.
    bool beyond_block(std::int64_t announced_lines) const { return beyond_block(announced_lines, first_ + 1); }

    // The opening line, the counts line, and in counts field `text_field` a
    // text-line count t that the block holds; false after a report.
    bool open(std::string_view& counts, std::size_t text_field, std::int32_t& t) {
        if (!start() || !counts_line(counts)) return false;
        t = count_field(counts, text_field);
        if (beyond_block(std::max(t, 0))) {
            bad();
            return false;
        }
        return true;
    }

    // The text lines of a block with nothing after them; a failed
    // allocation is reported as a bad block.
    void text_lines_only(std::int32_t t) {
        try {
            text_lines(t);
        } catch (const std::exception&) {
            drop_text_lines();
            bad();
        }
    }

    // The t text lines after the counts line into block_lines.
    TextRead text_lines(std::int32_t t) {
        block_nlines = t;
        if (t <= 0) return TextRead::ok;
        block_lines.assign(static_cast<std::size_t>(t), NumorLine{});
        for (std::int32_t i = 1; i <= t; ++i) {
            const std::int64_t l = static_cast<std::int64_t>(first_) + 1 + i;
            if (!available(l)) {
                impossible();
                return TextRead::short_block;
            }
            block_lines[static_cast<std::size_t>(i - 1)] = line(l);
        }
        return TextRead::ok;
    }

private:
    void report(std::string_view msg) {
        if (reported_) return;
        reported_ = true;
        report_flag_error(msg);
    }

    std::span<const NumorLine> lines_;
    std::int32_t first_;
    std::int32_t last_;
    BlockType type_;
    bool reported_ = false;
};

// Values of an F, I or J block: n announced, t text lines before them, k per
// line in fields of `width`; `convert` reads one field.
template <class T, class Convert>
void read_values(BlockReader& r, std::int32_t n, std::int32_t t, std::int32_t k, std::vector<T>& values,
                 Convert convert) {
    if (n <= 0) return;
    values.assign(static_cast<std::size_t>(n), T{});
    const std::int64_t needed = (static_cast<std::int64_t>(n) + k - 1) / k;
    const std::int64_t leftover = n - k * (needed - 1);
    std::int64_t p = 0;
    for (std::int64_t l = static_cast<std::int64_t>(r.first()) + t + 2; p < n && r.available(l); ++l) {
        const std::int64_t here = l == r.last() ? leftover : k;
        const std::string_view text = r.line(l);
        for (std::int64_t j = 0; j < here && p + j < n; ++j)
            if (!convert(text, static_cast<std::size_t>(j), values[static_cast<std::size_t>(p + j)])) r.bad();
        p += here;
    }
    if (p < n) r.impossible();
}

// Common part of the F, I and J readers.
template <class T, class Convert>
void read_value_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, BlockType type,
                      std::int32_t k, std::vector<T>& values, std::int32_t& nvalues, Convert convert) {
    BlockReader r(lines, first, last, type);
    nvalues = 0;
    std::vector<T>().swap(values);
    std::string_view counts;
    std::int32_t t = 0;
    if (!r.open(counts, 1, t)) return;
    const std::int32_t n = r.count_field(counts, 0);
    // The text lines and the value lines together, before either is sized.
    if (r.beyond_block(std::int64_t{std::max(t, 0)} + (std::int64_t{std::max(n, 0)} + k - 1) / k)) {
        r.bad();
        return;
    }
    try {
        nvalues = n;
        r.text_lines(t);
        read_values(r, n, t, k, values, convert);
    } catch (const std::exception&) {
        drop_text_lines();
        nvalues = 0;
        std::vector<T>().swap(values);
        r.bad();
    }
}

}  // namespace

void read_r_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, std::int32_t& numor,
                  std::int32_t& third) {
    numor = 0;
    third = 0;
    BlockReader r(lines, first, last, BlockType::R);
    std::string_view counts;
    std::int32_t t = 0;
    if (!r.open(counts, 1, t)) return;
    numor = r.count_field(counts, 0);
    third = r.count_field(counts, 2);
    r.text_lines_only(t);
}

void read_a_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, std::int32_t& nchars,
                  std::span<char> text) {
    nchars = 0;
    std::fill(text.begin(), text.end(), ' ');
    BlockReader r(lines, first, last, BlockType::A);
    std::string_view counts;
    std::int32_t t = 0;
    if (!r.open(counts, 1, t)) return;
    const std::int32_t c = r.count_field(counts, 0);
    nchars = c;
    try {
        r.text_lines(t);  // a short block still goes on to its character lines
        if (c <= 0) return;
        std::string joined;
        const std::int64_t nlines = (static_cast<std::int64_t>(c) + 79) / 80;
        for (std::int64_t i = 1; i <= nlines; ++i) {
            const std::int64_t l = static_cast<std::int64_t>(first) + 1 + t + i;
            if (!r.available(l)) {
                r.impossible();
                break;
            }
            joined.resize(trim(joined).size());
            joined.append(r.line(l));
            joined.push_back('\n');
            if (joined.size() > text.size()) joined.resize(text.size());
        }
        std::copy(joined.begin(), joined.end(), text.begin());
    } catch (const std::exception&) {
        drop_text_lines();
        r.bad();
    }
}

void read_s_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, std::int32_t& s1,
                  std::int32_t& s2, std::int32_t& s3, std::int32_t& s4, std::int32_t& s6) {
    s1 = s2 = s3 = s4 = s6 = 0;
    BlockReader r(lines, first, last, BlockType::S);
    std::string_view counts;
    std::int32_t t = 0;
    if (!r.open(counts, 4, t)) return;
    s1 = r.count_field(counts, 0);
    s2 = r.count_field(counts, 1);
    s3 = r.count_field(counts, 2);
    s4 = r.count_field(counts, 3);
    s6 = r.count_field(counts, 5);
    r.text_lines_only(t);
}

void read_f_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last) {
    read_value_block(lines, first, last, BlockType::F, 5, block_reals, block_nreals,
                     [](std::string_view l, std::size_t j, float& v) { return read_real_field(l, j, 16, 8, v); });
}

void read_i_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last) {
    read_value_block(lines, first, last, BlockType::I, 10, block_ints, block_nints,
                     [](std::string_view l, std::size_t j, std::int32_t& v) { return read_int_field(l, j, 8, v); });
}

void read_j_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last) {
    read_value_block(lines, first, last, BlockType::J, 8, block_ints, block_nints,
                     [](std::string_view l, std::size_t j, std::int32_t& v) { return read_int_field(l, j, 10, v); });
}

void read_v_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last) {
    BlockReader r(lines, first, last, BlockType::V);
    if (!r.start()) return;
    const std::int64_t t = static_cast<std::int64_t>(last) - first;
    if (t <= 0) return;
    // Every line up to last is a text line: as many as are in the text, and
    // a few more at most.
    if (r.beyond_block(t, first)) {
        r.bad();
        return;
    }
    try {
        block_nlines = static_cast<std::int32_t>(t);
        block_lines.assign(static_cast<std::size_t>(t), NumorLine{});
        for (std::int64_t i = 1; i <= t; ++i) {
            if (!r.available(first + i)) {
                r.impossible();
                break;
            }
            block_lines[static_cast<std::size_t>(i - 1)] = r.line(first + i);
        }
    } catch (const std::exception&) {
        drop_text_lines();
        r.bad();
    }
}

}  // namespace kolt
