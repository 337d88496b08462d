// Readers of the powder diffractometers' ASCII numor files (TK3, TK5, TK6,
// TK8, TK0), the generic TK0 reader that keeps every named value, and the
// front end that picks the reader by instrument code.
//
// Every reader takes the path of the numor file and the record to fill,
// resets the record and the error record first, and reports a failure only
// through the error record (flag true, code 1, message). On a failure it
// returns at once; what the record holds by then stays. The readers obey the
// process-wide `header_only` switch (numor_blocks.hpp): while it is raised
// they stop after the header values, each at its own point (see below); the
// generic reader ignores it.
//
// A value number the block does not hold (F1(50) of a block of 40 values)
// leaves its field at its reset value; a block occurrence the file lacks reads
// as a block without values. A block read that goes wrong (a bad or cut-short
// block) does not stop the reader, which goes on with what the block gave;
// when nothing later fails, that first block error is what the error record
// holds at the end, so a damaged numor never reads as a success.
// Sizes read from the file (cells, frames, angles) that are negative, that
// announce more values than the file's lines could hold (ten integers or five
// reals to a line), or whose arrays would not fit the machine's memory
// (storage_within_memory), are refused with the reader's counts or frame
// message before any array is sized. A frame block of TK6 may announce a few
// more text lines and values than it holds (a block cut short, numor_blocks.hpp:
// they read as blank or 0), but its frame blocks together may not announce
// more lines than the file has: the reading stops at the block where their
// total passes it, with that frame's message.
// TK8 and TK0 size their arrays from fixed counts or from the values read. A
// mean over 0 frames, and the TK0 step over 0 cells, is stored as 0.
//
// Per-frame tables (frame_params, 0-based rows, one column per frame):
//   TK3   nangles + 2 rows: 0 time, 1 monitor, 2 first angle (only when
//         nangles > 0); the further angles are not stored (rows left 0).
//   TK5   layout 1 (one frame): F block 2 values + nangles rows: 0 time,
//         1 monitor, 2 total counts, 3.. the angles; the last nangles rows 0.
//         Layouts 2 and 3: no table.
//   TK6   nangles + 3 rows: 0 time, 1 monitor, 2 total counts, 3.. angles.
//   TK8   9 rows x 9 columns; only column 0 (the first detector) is filled:
//         0 time, 1 monitor, 2 total counts, 3..8 six further parameters.
//   TK0   no table.
// Times and angles are stored in the file in thousandths and are scaled by
// 0.001 on the way in.
#pragma once

#include <cstdint>
#include <string_view>

#include <kolt/numor/generic_numor.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt {

// TK3: layout R 1, A 2, S 1, F 1, I 2 with "TK3" in the instrument name; a
// record of monitor, time, nangles angles and npixels counts per frame in I
// block 2. Header-only: stops before sizing the arrays.
void read_ascii_numor_tk3(std::string_view filename, PowderNumorType& numor);

// TK5: one frame; three layouts (R A S F I counts 1 2 1 2 2, 1 2 1 1 2,
// 1 2 1 2 1). Header-only: layout 1 still fills the table, time and monitor
// from F block 2 and leaves counts zero; layouts 2 and 3 make no counts.
void read_ascii_numor_tk5(std::string_view filename, PowderNumorType& numor);

// TK6: nframes frames, frame k with F block k + 1 (parameters) and I block
// k + 1 (counts). Header-only: sizes the arrays, stores frame 1's parameters
// (time and monitor are then frame 1's own) and reads no counts.
void read_ascii_numor_tk6(std::string_view filename, PowderNumorType& numor);

// TK8: nine detectors of 64 cells, detector i in I block i and stored as
// frame i. Header-only: every header value, counts left zero.
void read_ascii_numor_tk8(std::string_view filename, PowderNumorType& numor);

// TK0: layout R 1, A 2, S 1, F 6, J 1; the cell counts in the J block.
// Header-only: stops before the J block.
void read_ascii_numor_tk0(std::string_view filename, PowderNumorType& numor);

// TK0, every value with its name: F blocks 1 to 6 to the six real lists
// (names five to a text line, from the block's second text line on; names
// without a value slot are dropped), the J block to counts_info, A block 2 to
// sample_info: a text of up to 80 characters as four fixed entries, a longer
// one as one "name:value" entry per tab-ended piece.
void read_ascii_numor_tk0_generic(std::string_view filename, GenericNumorType& numor);

// Resets the record and the error record, then, for a non-blank file name
// and instrument code: refuses a file whose name part (after the last "/" or
// "\") contains ".Z", and hands the file to the reader of the code (its first
// four characters, left-adjusted, upper-cased: "TK3", "TK5", "TK6", "TK8",
// "TK0"). With header_only_read true the header-only switch is raised for
// that one call and lowered again however the call ends.
void read_powder_numor_by_instrument(std::string_view filename, std::string_view instrument,
                                     PowderNumorType& numor, bool header_only_read = false);

}  // namespace kolt
