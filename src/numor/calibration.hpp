// Detector calibrations of the powder multi-detectors: the calibration
// record, the module state that goes with it, the readers of the four
// calibration file formats (TK3, TK8, TK0, TK6), the front end that picks one
// by instrument code, and the reader of a calibration stored as a NeXus
// dataset.
//
// Indices are 0-based: efficiency(p, d) and active(p, d) belong to pixel p of
// detector d (pixel index fastest); positions[d] is the angle of detector d in
// degrees, in the order of the file.
//
// The file readers report through the error record in the flag-and-code form
// (flag true, code 1, message) and return at once. A reading either succeeds
// with the error record clear and calibration_loaded true, or fails with the
// flag and code set and calibration_loaded false. Nothing throws.
//
// Numbers of a line are read with get_nume: blank-separated number words; a
// line holding any other word (a trailing comment, numbers joined by commas)
// yields no numbers at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

// What a pixel's efficiency holds after a successful reading:
//   TK3, TK8  the value of the file; the pixel is off when it is below 0
//   TK0       1/value above 0, the value itself otherwise; off at 0 or below
//   TK6       1/value for active pixels, -1.0 for every inactive one
//   NeXus     the dataset's value; off when its magnitude is below 0.001
struct CalibrationDetectorType {
    FText<12> name;            // "TK3", "TK6", "TK8", "TK0" or the NeXus instrument text
    std::int32_t num_det = 0;  // number of detectors
    std::int32_t num_pix = 0;  // pixels (cells) per detector
    bool is_positions = false;
    std::vector<float> positions;           // (num_det)
    FArray<float, 2> efficiency;            // (num_pix, num_det)
    FArray<std::uint8_t, 2> active;         // (num_pix, num_det): 1 in use, 0 off
};

// True from the end of a successful reading until the next reading starts.
extern bool calibration_loaded;
// Written by the TK0 reader only: after a successful reading, entry k is the
// 0-based cell index of the k-th smallest position (the record itself stays
// in file order). Empty after a failed TK0 reading.
extern std::vector<std::int32_t> calibration_sort_index;

// TK3: 25 detectors of one pixel. Line 1 free text, line 2 exactly 25
// positions, line 3 exactly 25 efficiencies; further lines are not read.
// A failure leaves the record as far as it was written.
void read_detector_calibration_tk3(std::string_view filename, CalibrationDetectorType& calib);

// TK8: 9 detectors of 64 cells. The first line containing "angles" opens the
// angle section (lines of 2 numbers, the second the position of the next
// detector, up to 9), the first containing "effic" the efficiency section
// (lines of detector, cell, efficiency, 1-based, up to the end of the file).
// Inside a section lines are left-adjusted and cut to 80 characters; blank
// lines and lines starting with "#" are skipped. A failure after the arrays
// were made releases them.
void read_detector_calibration_tk8(std::string_view filename, CalibrationDetectorType& calib);

// TK0: one detector of N cells. Line 1 gives N between the first "(" (or the
// start of the line) and the first ")", within its first 160 characters; then
// N positions and, from the line after the last position, N efficiencies, in
// free format (separated by blanks, commas or line ends). A negative count, or
// one larger than the number of bytes after line 1, is refused as unreadable
// before anything is sized.
void read_detector_calibration_tk0(std::string_view filename, CalibrationDetectorType& calib);

// TK6: 128 detectors of 128 pixels, taken in pairs (2k, 2k+1 0-based) whose
// pixels are numbered 0..255 from the start of the first detector, the second
// one in reverse. Sections "angles" (lines of 1 to 6 positions, up to 128),
// "zones" (64 lines of four pair pixel numbers a b c d, text from "*" on a
// comment) and "efficiencies" (per detector lines of 6 values closed by a
// line of 2; an even-numbered detector's list runs from its last pixel down).
// A pixel is active only inside a zone and with a value above 0.
void read_detector_calibration_tk6(std::string_view filename, CalibrationDetectorType& calib);

// Picks the reader by instrument code ("TK3", "TK6", "TK8", "TK0"; any case,
// trailing blanks ignored, nothing else). Another code reports " Problems
// reading Calibration File for <instrument> Instrument", the record stays
// reset and calibration_loaded is left as it was.
void read_detector_calibration(std::string_view filename, std::string_view instrument,
                               CalibrationDetectorType& calib);

// Reads a calibration stored as one two-dimensional dataset of reals of HDF5
// extents (detectors, pixels) at `path` inside a NeXus file. name becomes the
// instrument text (cut or padded to 12); positions are 0.0 but for the
// regular grids of "TK5" (0.1 degree steps), "TK0" (0.05) and "TK6" (1.25),
// compared exactly after trimming; efficiency holds the dataset's values; a
// pixel whose value has a magnitude below 0.001 is off. is_positions stays
// false. Reports through the NeXus module's error state only (nexus_error
// cleared on entry, so that a success reads as one); a failure leaves the
// record reset. A dataset whose rank is not 2 reports "read_calibration:
// calibration cannot be applied, only implemented for tk6."; a file name that
// is not a regular file is refused before it is opened. Values that the file
// does not hold are no calibration (not one of zeros or of the fill value): a
// dataset that is not numbers, whose storage is refused (data the file holds
// only in part, external files that are not regular files holding them,
// chunks that unpack beyond their size), or of which a chunk was never
// written reports "read_calibration: error reading calibration data: <why>."
// before anything is sized from its extents; so do extents of which one is 0
// (no values: "its D x 0 extents hold no values") and extents beyond the
// machine's memory. A read that fails reports the message without a reason.
void read_calibration(std::string_view filename, std::string_view path, std::string_view instrument,
                      CalibrationDetectorType& calib);

namespace detail {
// The start of every calibration file reader: a fresh record, a cleared
// error record, no calibration loaded.
void start_calibration(CalibrationDetectorType& calib);
// The lines of a calibration file, each cut to 512 characters (trailing CR
// removed, a last line without newline counted). Empty for a missing or
// empty file.
std::vector<std::string> calibration_lines(std::string_view filename);
// Index of the first line containing `keyword`, or -1.
std::int64_t keyword_line(const std::vector<std::string>& lines, std::string_view keyword);
// Sizes the record's arrays: positions 0.0, efficiency 1.0, active as given.
// False (arrays released) when the storage cannot be had.
bool allocate_calibration(CalibrationDetectorType& calib, std::int32_t num_det, std::int32_t num_pix,
                          bool active);
}  // namespace detail

}  // namespace kolt
