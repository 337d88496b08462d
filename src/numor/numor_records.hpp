// Numor records: one measurement run of a powder diffractometer
// (PowderNumorType) or of a single-crystal instrument (SxtalNumorType), as
// the ASCII numor readers, the NeXus-scan conversion and the numor summation
// leave it. This header is the one place where the fields are defined.
//
// Conventions:
//   - reals are float, integers 32-bit; angles in degrees, temperatures in
//     kelvin, wavelengths in angstrom;
//   - fixed-length texts are FText<N> (always N characters, blank-padded);
//     the path of a single-crystal numor is kept whole in a std::string;
//   - arrays are column-major FArray, 0-based: counts(p, k) is cell (pixel) p
//     of frame k, frame_params(r, k) is row r of frame k;
//   - a record owns its arrays; an array that is not allocated() is absent.
//
// The per-frame table frame_params has one column per frame:
//   row 0            counting time of the frame
//   row 1            monitor count of the frame
//   row 2            total counts of the frame
//   rows 3 .. 2+nangles  the moving angles of the frame, in file order
// so it has nangles + 3 rows as the initialisers and the TK6 powder reader
// size it. The other powder readers size it their own way (TK3 nangles + 2
// rows; TK5 one column of F block 2 values + nangles rows, or no table; TK8
// 9 x 9 with column 0 only; TK0 no table): the header of
// numor/powder_readers.hpp gives each layout row by row. For an "omega" or
// "phi" scan row 3 holds that angle; for a "q-scan" single-crystal numor rows
// 3 to 6 hold gamma, omega, chi and phi.
//
// Empty states: a default-constructed record (every number 0, every text
// blank, no arrays) is the "default" state the readers reset to; the
// initialisers give the same numbers and texts plus the arrays they size.
// The two states differ only in those arrays.
//
// None of these routines writes to the console. They report nothing, except
// when the arrays asked for cannot be allocated: the arrays then stay absent
// and the error record gets flag true, code 1 and "Not enough memory for the
// numor arrays".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/core/mat3.hpp>

namespace kolt {

struct PowderNumorType {
    std::int32_t numor = 0;            // run number
    std::int32_t principal_angle = 0;  // principal-angle code, as the file gives it
    std::int32_t calc_angle_type = 0;  // angle-calculation type code, as the file gives it
    FText<32> header;                  // identification header (user and date information)
    FText<12> instrument;              // instrument name, such as "TK3"
    FText<32> title;                   // experiment title
    FText<8> scan_type;                // scanned variable, such as "2theta"
    std::array<float, 5> angles{};     // setting angles phi, chi, omega, gamma, psi
    float scan_start = 0.0f;           // first value of the scanned variable
    float scan_step = 0.0f;            // step of the scanned variable
    float scan_width = 0.0f;           // width of the scan
    float monitor = 0.0f;              // monitor (readers of several frames: mean per frame)
    float time = 0.0f;                 // counting time (the sum of the frame times)
    float wave = 0.0f;                 // wavelength
    float temp_setpnt = 0.0f;          // temperature set point
    float temp_regul = 0.0f;           // regulation temperature
    float temp_sample = 0.0f;          // sample temperature
    float voltmeter = 0.0f;            // voltmeter reading
    float mag_field = 0.0f;            // magnetic field
    std::int32_t npixels = 0;          // detector cells per frame
    std::int32_t nframes = 0;          // number of frames
    std::int32_t nangles = 0;          // angles that move during the scan
    std::array<std::int32_t, 7> aux_ints{};  // further integers of the integer header, unchanged
    FArray<float, 2> frame_params;     // (rows, nframes), see above
    FArray<float, 2> counts;           // (npixels, nframes)
};

struct SxtalNumorType {
    std::string filename;              // path of the numor file the record was read from
    std::int32_t numor = 0;            // run number
    std::int32_t principal_angle = 0;  // principal-angle code, as the file gives it
    std::int32_t calc_angle_type = 0;  // angle-calculation type code, as the file gives it
    FText<32> header;                  // identification header
    FText<12> instrument;              // instrument name
    FText<60> title;                   // experiment title
    FText<8> scan_type;                // "omega", "phi", "q-scan" and the like
    std::array<float, 3> hkl_min{};    // h, k, l at the start of the scan
    std::array<float, 3> hkl_max{};    // h, k, l at the end of the scan
    std::array<float, 5> angles{};     // setting angles phi, chi, omega, gamma, psi
    Mat3f ub{};                        // orientation matrix; ub[i][j] is row i, column j
    std::array<float, 3> delta_hkl{};  // step in h, k, l
    float scan_start = 0.0f;           // first value of the scanned variable
    float scan_step = 0.0f;            // step of the scanned variable
    float scan_width = 0.0f;           // width of the scan
    float preset = 0.0f;               // counting preset
    float wave = 0.0f;                 // wavelength
    float aux_real = 0.0f;             // a further real of the real header, unchanged
    float coupling_fact = 0.0f;        // coupling factor of a coupled scan
    float temp_setpnt = 0.0f;          // temperature set point
    float temp_regul = 0.0f;           // regulation temperature
    float temp_sample = 0.0f;          // sample temperature
    float voltmeter = 0.0f;            // voltmeter reading
    float mag_field = 0.0f;            // magnetic field
    std::int32_t npixels = 0;          // detector pixels per frame
    std::int32_t nframes = 0;          // frames in the file
    std::int32_t nangles = 0;          // angles that move during the scan
    std::array<std::int32_t, 7> aux_ints{};  // further integers of the integer header, unchanged
    std::int32_t header_lines = 0;     // lines before the first frame (streaming reader)
    std::int32_t lines_per_frame = 0;  // lines of one frame (streaming reader)
    std::vector<std::int32_t> selected_frames;  // 0-based frames to read, in reading order
    FArray<float, 2> frame_params;     // (nangles + 3, nframes), see above
    FArray<float, 2> counts;           // (npixels, nframes), pixels in file order
};

// Empties the record (arrays released, numbers 0, texts blank), then stores
// every size that is given, whatever its value, and allocates, all zero:
//   frame_params (nangles + 3, nframes) when nangles and nframes are given and > 0;
//   counts (npixels, nframes)           when npixels and nframes are given and > 0.
// Note the argument order: the angle count comes first.
void init_powder_numor(PowderNumorType& numor, std::optional<std::int32_t> nangles = {},
                       std::optional<std::int32_t> npixels = {}, std::optional<std::int32_t> nframes = {});
void init_sxtal_numor(SxtalNumorType& numor, std::optional<std::int32_t> nangles = {},
                      std::optional<std::int32_t> npixels = {}, std::optional<std::int32_t> nframes = {});

// Replaces `numors` by max(n, 0) records, each initialised with the sizes
// given (handed on unchanged to the initialiser). Note the argument order:
// here the pixel count comes before the angle count.
void allocate_powder_numors(std::int32_t n, std::optional<std::int32_t> npixels,
                            std::optional<std::int32_t> nangles, std::optional<std::int32_t> nframes,
                            std::vector<PowderNumorType>& numors);
void allocate_sxtal_numors(std::int32_t n, std::optional<std::int32_t> npixels,
                           std::optional<std::int32_t> nangles, std::optional<std::int32_t> nframes,
                           std::vector<SxtalNumorType>& numors);

// The numor as six digits with leading zeros, as messages and listings show
// it ("******" outside 0..999999).
std::string numor_six_digits(std::int32_t numor);

}  // namespace kolt
