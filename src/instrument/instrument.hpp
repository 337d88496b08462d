// The current instrument: one diffractometer with its area detector, as read
// from an instrument definition file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <kolt/foundation/core/mat3.hpp>
#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/core/temporary_file_cleanup.hpp>

namespace kolt {

// Capacities of the motor arrays.
inline constexpr int kMaxAngMotors = 15;
inline constexpr int kMaxDispMotors = 10;
// Range-time pairs held per angular motor.
inline constexpr int kMaxRangeTimePairs = 10;

// Lengths are in the unit named by `dist_units`, angles in degrees,
// wavelengths in angstrom. No routine converts units.
//
// Index conventions (0-based):
//   ang_limits[i][0] / [i][1] = minimum / maximum of angular motor i;
//   disp_limits likewise;
//   range_time(0, j, m) = range, range_time(1, j, m) = time of pair j of motor m;
//   det_alphas(i, j), det_sigma_alphas(i, j) = vertical pixel i, horizontal pixel j;
//   det_shifts(j) = horizontal pixel column j;
//   resol_surface(i, j) = row i, column j.
// A table counts only while its is_* flag is true.
struct DiffractometerType {
    FText<80> info;
    FText<12> name;
    FText<15> geom;
    FText<6> blfr;  // laboratory frame; "down" in it means z points down
    FText<4> dist_units;
    FText<3> rot_order;
    FText<4> angl_units;
    FText<30> det_type;
    FText<30> data_ordering;
    float dist_det = 0.0f;
    float wave = 0.0f;
    float lambda_min = 0.0f;
    float lambda_max = 0.0f;
    float vert_size = 0.0f;
    float horiz_size = 0.0f;
    float anode_gap = 0.0f;    // vertical pixel pitch
    float cathode_gap = 0.0f;  // horizontal pixel pitch
    std::int32_t vert_pxel = 0;
    std::int32_t horiz_pxel = 0;
    bool is_tilted = false;
    Mat3f rot_matrix{};
    std::array<float, 2> gn_centre{};  // gamma, nu of the detector centre
    std::array<float, 3> tilt_angles{};
    std::int32_t igeom = 0;
    std::int32_t ipsd = 0;  // 1 curved vertically, 2 flat, 3 curved horizontally
    std::array<float, 3> e1{};
    std::array<float, 3> e2{};
    std::array<float, 3> e3{};
    bool is_limited = false;
    std::array<float, 2> gam_pos_limits{};
    std::array<float, 2> gam_neg_limits{};
    std::array<float, 2> nu_limits{};
    float resol = 0.0f;
    std::array<float, 2> x_limits{};
    std::array<float, 2> z_limits{};
    std::int32_t num_ang = 0;
    std::array<FText<12>, kMaxAngMotors> ang_names;
    std::array<std::array<float, 2>, kMaxAngMotors> ang_limits{};
    std::array<float, kMaxAngMotors> ang_offsets{};
    std::array<float, kMaxAngMotors> ang_velocity{};
    std::int32_t num_disp = 0;
    std::array<FText<12>, kMaxDispMotors> disp_names;
    std::array<std::array<float, 2>, kMaxDispMotors> disp_limits{};
    std::array<float, kMaxDispMotors> disp_offsets{};
    std::array<float, 3> det_off{};  // x, y, z offsets of the detector
    bool is_range_time = false;
    FArray<float, 3> range_time;  // (2, 10, num_ang)
    FArray<float, 2> det_alphas;        // (vertical, horizontal)
    FArray<float, 2> det_sigma_alphas;  // (vertical, horizontal)
    bool is_det_shifts = false;
    FArray<float, 1> det_shifts;  // (horizontal)
    bool is_det_alphas = false;
    bool is_det_sigma_alphas = false;
    FText<512> alpha_file;
    bool is_resol_surface = false;
    std::int32_t resol_surface_ncols = 0;
    std::int32_t resol_surface_nrows = 0;
    FArray<float, 2> resol_surface;  // (rows, columns)
};

// The process-wide current instrument and whether one has been set (by a
// complete read of an instrument file). The set flag never goes back to false.
extern DiffractometerType current_instrm;
extern bool current_instrm_set;

// Writes the default values into current_instrm. Leaves current_instrm_set,
// the orientation, the table storage and the resolution-surface sizes alone;
// the five table flags become false.
void init_current_instrm();

// Reads an instrument definition file into current_instrm (and the current
// orientation when the file has a UBMAT section). Failures go to the error
// record (flag and code 1); the error record is not cleared first. A table
// that fails holds the values read before the failure, but a table of more
// values than the rest of its file could hold (a character each) is refused
// with its phrase before it is made, and the table it would replace is
// released; so are more shift values than an efficiency file could still
// hold, which leave no shift table as unreadable ones do.
void read_current_instrm(std::string_view filename);

// Stores a new wavelength and UB matrix (ub[i][j] row i, column j) in an
// instrument definition file and makes them the current orientation, with the
// setting matrix whose columns are e1, e2, e3 of current_instrm. The value of
// the WAVE line and the three lines after UBMAT are replaced (the last ones of
// the file, those a reading uses); a file without them gets "WAVE" and the
// value, "UBMAT" and the three rows appended. Every other line is kept byte for
// byte, lines longer than 120 characters included.
//
// Safety: the file is copied byte for byte to <file>.bak (written under a
// temporary name, checked, then renamed over the .bak name, never written
// through a link there) before anything else is written; the new file is
// written beside the old one and renamed over it only when complete (both
// through ReplaceFile, SIGXFSZ blocked in the calling thread meanwhile); the
// backup has the file's own permission bits and is synced, as the new file
// is. A program that wants the temporary files removed when a signal ends it
// calls install_temporary_file_cleanup() once (temporary_file_cleanup.hpp). A
// failure at any step leaves the file and an earlier backup as they were. Refused
// before anything is touched: a UBMAT keyword not followed by three lines of
// three values, a wavelength that is not finite or does not fit F10.5, a UB
// element that is not finite or leaves no blank before it in F16.9. A file the
// caller may not write is refused as a failed open ("Error updating the file: ").
//
// Needs current_instrm_set. Failures are reported in the flag-and-code form;
// the error record is not cleared first. The orientation is set once the
// backup is made, whatever the rewriting's outcome.
void update_instrument_file_ub_wave(std::string_view filename, const Mat3f& ub, float wave);

// Writes the current instrument and the current orientation to `out`
// (standard output when null): with `keyword_form`, as the keyword lines of an
// instrument definition file, which read back through read_current_instrm to
// the same instrument and orientation wherever the file format can express
// them; otherwise as a labelled report. Changes nothing and reports nothing.
void print_current_instrm(std::FILE* out = nullptr, bool keyword_form = false);

// Makes a built-in instrument current: the Laue diffractometer (1980 x 2560
// pixel flat detector; wavelength limits `laue_limits`, 0.7 and 5.5 when
// absent) when `laue` is true, otherwise the four-circle diffractometer
// (32 x 32 pixels). Writes the instrument's own fields and the motors 1 to 4,
// an efficiency table of 1.0 and a shift table of 0.0 of the detector's size
// (their flags are not changed), sets the built-in orientation and
// current_instrm_set. Every other field keeps its value; init_current_instrm
// is not called. Storage for the tables that cannot be had is reported
// (flag and code 1) and leaves both tables released.
void set_default_diffractometer(bool laue = false,
                                const std::optional<std::array<float, 2>>& laue_limits = std::nullopt);

}  // namespace kolt
