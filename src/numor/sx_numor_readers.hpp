// Single-crystal ASCII numors: the readers of TK2, TK7 and TK9, the streaming
// TK1 reader, and the front end that picks the reader by instrument name.
//
// What the readers take from a numor file (blocks as numor_blocks.hpp reads
// them; values counted from 1 in block order):
//
//   A block 1  instrument test; instrument = characters 1-4 and eight blanks,
//              header = characters 5-14, three blanks, 15-32, one blank
//   R block 1  numor
//   A block 2  title = characters 1-60, scan_type = characters 73-80
//              ("q-scan" when blank, TK2/TK7/TK9 only)
//   I block 1  4 principal_angle, 5 nangles, 7 nframes, 9 calc_angle_type,
//              24 npixels, 25-31 aux_ints; value 2 is the detector (TK7 and
//              TK9 accept only 2, other values are point-detector numors)
//   F block 1  1-3 hkl_min, 4-8 angles (phi, chi, omega, gamma, psi),
//              9-17 ub row by row, 18 wave, 22-24 hkl_max, 25-27 delta_hkl,
//              30 aux_real, 36 scan_start, 37 scan_step, 38 scan_width,
//              39 preset, 43 coupling_fact, 46 temp_setpnt, 47 temp_regul,
//              48 temp_sample, 49 voltmeter, 50 mag_field
//   frame k    (TK2/TK7/TK9: F and I blocks k + 1; TK1: the frame's first F
//              and I blocks) values to column k of frame_params: row 0 time
//              x 0.001, rows 1 and 2 monitor and total counts, rows 3 on the
//              angles x 0.001; counts to column k of counts
//
// A text is taken only when its A block announces at least one character, a
// header value only when its block holds it (values the block lacks keep 0).
// R, A 1, A 2, I 1 and F 1 must be present: a file without one of them gives
// the reader's format message.
//
// Frame rule of TK2 and TK7, by the number n of values of the frame block:
// n = 0 leaves the column 0 (the counts are read), n = 1 to 3 is a frame
// values error, n >= 4 fills rows 1 to min(n, nangles + 3) (values beyond the
// column are dropped), and a block of more than five values makes the numor a
// "q-scan" once every frame has been read. TK9 and TK1 take only n = nangles
// + 3 (n >= 1). A frame whose blocks are missing gives the frame message.
//
// Errors go to the error record (flag, code 1, message); a reader stops at
// its first own report. A block reader's report (a short block, a field that
// is not a number) does not stop the reading, but when nothing later failed
// the reader ends by raising again the first such report: a damaged numor
// never reads as success. What was stored before a report stays in the
// record. Sizes the file cannot hold (more pixels or angles times frames than
// it has values for) are refused with the counts or frame message of frame 1
// before anything is allocated; so are more frames than the file has lines
// (TK2/TK7/TK9) or than its size could hold (TK1), the message naming the
// first frame that is not in the file. A frame block may announce a few more
// text lines and values than it holds (a block cut short, numor_blocks.hpp:
// they read as blank or 0), but the frame
// blocks of TK2/TK7/TK9 together may not announce more lines (text lines and
// value lines) than the file has: the reading stops at the block where their
// total passes it, with that frame's values (F) or counts (I) message.
// Nothing here throws; the readers write nothing to the console (the front
// end writes one line before TK1).
//
// Frame numbers: `frames` and selected_frames hold 0-based frame indices;
// messages name frames 1-based.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <kolt/numor/numor_records.hpp>

namespace kolt {

// One whole numor file into `numor` (reset first). Stops after the header
// values while header_only is raised (frame_params and counts then absent).
void read_ascii_numor_tk2(std::string_view filename, SxtalNumorType& numor);
void read_ascii_numor_tk7(std::string_view filename, SxtalNumorType& numor);
void read_ascii_numor_tk9(std::string_view filename, SxtalNumorType& numor);

// Streaming TK1 reader. The record is the caller's from one call to the
// next: the header is parsed only when `filename` differs from
// numor.filename (both without trailing blanks); otherwise the record's
// header fields, header_lines and lines_per_frame are trusted. Then, unless
// header_only is raised, the frames selected are read one at a time:
// `frames` (0-based, in the order given, repeats kept, entries outside 0 ..
// nframes - 1 dropped; none left: " Invalid frames selection.") or, when
// absent, every frame in file order. selected_frames, frame_params and
// counts are replaced, column i holding selected_frames[i].
//
// The file stays open between calls (one file at a time: naming another file
// closes the previous one) and is kept in the open-file registry, so the
// text-file routines reuse it. Frames are reached by counting lines from
// the header's end: frame f (0-based) starts at line header_lines + f *
// lines_per_frame (0-based). The first line of every frame read must open an
// S block and no other line of it may; otherwise, or when the file ends
// before the frame, the frame values message names that frame. Frame
// positions found are remembered, so going back costs a seek. When the
// header cannot be parsed the record's filename is left blank, so that a
// later call parses again.
void read_ascii_numor_tk1(std::string_view filename, SxtalNumorType& numor,
                          std::optional<std::span<const std::int32_t>> frames = {});

// Lines before the first line opening an S block (header_lines) and lines of
// the first frame, that opening line included (lines_per_frame). Reports
// " The file <name> does not exist.", " <name> has no header." (the first
// line opens a frame, or the file is empty) and " <name> has no frame." (no
// line between the first opening line and the next one or the end). The
// file is kept open, as the TK1 reader keeps it.
void count_numor_header_frame_lines(std::string_view filename, std::int32_t& header_lines,
                                    std::int32_t& lines_per_frame);

// The one entry point for single-crystal numors. Blank file or instrument
// names return at once with the error record clear. The first four
// characters of the left-adjusted, upper-cased instrument name choose TK2,
// TK7, TK9 or TK1 (also the whole name "TK1_HB", after writing
// " => Reading ASCII files"); any other name gives " Not Implemented for the
// SXTAL Instrument name: " and the name as given. A file name whose file part
// contains ".Z" is refused (" Numor file is compressed. Please uncompress the
// numor before to use this routine"). header_only raises the module switch
// for this call only; `frames` goes to the TK1 reader alone.
void read_sxtal_numor_by_instrument(std::string_view filename, std::string_view instrument,
                                    SxtalNumorType& numor, bool header_only = false,
                                    std::optional<std::span<const std::int32_t>> frames = {});

}  // namespace kolt
