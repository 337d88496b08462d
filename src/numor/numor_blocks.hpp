// ASCII numor files: lettered blocks, and one block reader per block type.
//
// File format. A numor file is a sequence of lines. A line whose first ten
// characters are ten equal capitals of R, A, S, F, I, J, V is an opening line
// and opens a block of that type (the rest of the line is ignored). A block
// runs from its opening line to the line before the next opening line of any
// type, or to the last line. Lines before the first opening line belong to no
// block. Occurrences of a type are counted in file order.
//
//   type  line after the opening line (counts line)       then
//   R     1 numor, 2 text lines t, 3 integer for caller    t text lines
//   A     1 characters c, 2 text lines t                   t text lines, ceil(c/80) character lines
//   S     1-4 integers, 5 text lines t, 6 integer          t text lines
//   F     1 values n, 2 text lines t                       t text lines, value lines of 5 reals
//   I     1 values n, 2 text lines t                       t text lines, value lines of 10 integers
//   J     1 values n, 2 text lines t                       t text lines, value lines of 8 integers
//   V     (none)                                           every further line is a text line
//
// Line layouts (fixed fields, see foundation/text/fixed_read.hpp):
//   counts line  ten I8 fields; fields a type does not use are not read
//   F line       five E16.8 fields (no decimal point: last 8 digits are decimals)
//   I line       ten I8 fields
//   J line       eight I10 fields
//   text line, character line: 80 characters, kept whole
// The last value line of a block may be partly blank: it carries the values
// left over, n - k * (ceil(n/k) - 1) of them (k = 5, 10 or 8).
//
// Line numbers here are 0-based indices into the caller's line array; an
// occurrence the text lacks has first = last = -1.
//
// Every block reader:
//   1. clears the error record;
//   2. zeroes its outputs, empties block_lines (block_nlines 0) and its value
//      buffer (F: block_reals, I and J: block_ints; count 0);
//   3. checks that line `first` is its opening line, else reports
//      " A bad Block X-Type has been found" (X its letter) and returns;
//   4. reads the counts line and the t text lines into block_lines, then the
//      character or value lines.
// A reader never reads a line outside the array or after `last`. A line it
// needs that lies there is reported as " Impossible to read a line for this
// block!" (R: "  Impossible ..." with two leading blanks); what it could not
// read stays blank or 0. R and S stop at such a text line; A goes on to its
// character lines. A value block with fewer value lines than it announces
// fills the values in order (missing ones 0; the last line present gives only
// the left-over count) and reports the same message.
// A field of the counts line or of a value line that is not a number reads as
// 0 and the block is reported bad (message of step 3), the reading going on.
// A block is sized from the lines it holds: the lines it announces after its
// counts line (its t text lines and, for F, I and J, the value lines its n
// values take, ceil(n/k); for V, every line up to `last`) may exceed the
// lines of the block that are in the text by 64 at most (a block cut short).
// More, or a count that cannot be allocated, is a bad block, found before
// anything is sized: nothing is allocated, counts stay 0.
// Only the first report of a call is kept.
//
// The block buffers are process-wide and overwritten by every reader of the
// kind, so copy what you need before reading the next block. Not re-entrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

// One line of a numor file as the readers hold it (read with
// read_file_lines<80>: cut or blank-padded to 80 characters).
using NumorLine = FText<80>;

// Block types; the value is the index into block_counts and block_positions.
enum class BlockType : int { R = 0, A = 1, S = 2, F = 3, I = 4, J = 5, V = 6 };
inline constexpr int kBlockTypes = 7;
inline constexpr char kBlockLetters[kBlockTypes + 1] = "RASFIJV";

// ---- Numor-reading state (process-wide, empty at start)

// Opening lines of each type, by type index.
extern std::array<std::int32_t, kBlockTypes> block_counts;
// (type, occurrence, 0) = first line, (type, occurrence, 1) = last line of
// that occurrence; -1 where the text has no such occurrence. Extents
// (7, largest count, 2); not allocated when the text has no opening line.
extern FArray<std::int32_t, 3> block_positions;
// Text lines of the block read last, and the number the block announced.
extern std::vector<NumorLine> block_lines;
extern std::int32_t block_nlines;
// Values of the F block read last, and their announced number.
extern std::vector<float> block_reals;
extern std::int32_t block_nreals;
// Values of the I or J block read last (one buffer for both), and their number.
extern std::vector<std::int32_t> block_ints;
extern std::int32_t block_nints;
// While true the instrument readers stop after the header values. The front
// ends raise it for one reader call and lower it afterwards.
extern bool header_only;

// Raises header_only for one reader call when asked to, and lowers it again
// however the call ends.
class HeaderOnlyScope {
public:
    explicit HeaderOnlyScope(bool raise) : raised_(raise) {
        if (raised_) header_only = true;
    }
    ~HeaderOnlyScope() {
        if (raised_) header_only = false;
    }
    HeaderOnlyScope(const HeaderOnlyScope&) = delete;
    HeaderOnlyScope& operator=(const HeaderOnlyScope&) = delete;

private:
    bool raised_;
};

// True, after reporting that the numor must be uncompressed first, when the
// file-name part of `path` (after its last "/" or "\") holds ".Z".
bool refuse_compressed_numor(std::string_view path);

// First and last line of one block occurrence.
struct BlockSpan {
    std::int32_t first = -1;
    std::int32_t last = -1;
    bool present() const { return first >= 0; }
};

// The opening-line type of a line (its first ten characters), or -1.
int opening_type(std::string_view line);

// Sets block_counts from the opening lines of `lines`.
void count_numor_blocks(std::span<const NumorLine> lines);
// Rebuilds block_positions from the same lines and block_counts.
void locate_numor_blocks(std::span<const NumorLine> lines);
// Occurrence `k` (0-based) of a type, from block_positions; {-1, -1} when absent.
BlockSpan block_span(BlockType type, std::int32_t k);

// Block readers. first and last: 0-based lines of one occurrence (block_span).
// R: numor = field 1, third = field 3.
void read_r_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, std::int32_t& numor,
                  std::int32_t& third);
// A: nchars = field 1; `text` (any length) gets the character lines: for each,
// text without its trailing blanks, the whole 80-character line and a line
// feed, cut or blank-padded to the length of `text` (so with 80 characters
// and c <= 80 it is exactly the one character line). Blank when c <= 0.
void read_a_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, std::int32_t& nchars,
                  std::span<char> text);
template <std::size_t N>
void read_a_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, std::int32_t& nchars,
                  FText<N>& text) {
    read_a_block(lines, first, last, nchars, std::span<char>(text.data(), N));
}
// S: fields 1, 2, 3, 4 and 6 of the counts line.
void read_s_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last, std::int32_t& s1,
                  std::int32_t& s2, std::int32_t& s3, std::int32_t& s4, std::int32_t& s6);
// F, I, J: values to block_reals / block_ints, left unallocated when n <= 0.
void read_f_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last);
void read_i_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last);
void read_j_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last);
// V: every line after the opening line up to last.
void read_v_block(std::span<const NumorLine> lines, std::int32_t first, std::int32_t last);

}  // namespace kolt
