// Detector orientation codes and the .hkl table writer.
//
// A .hkl table holds one 70-character line per pixel of every frame:
// h, k, l (F10.4), counts, pixel Z, pixel X, frame (I10), after a header line
// of the seven labels right-aligned in 10 characters. Frames ascend; within a
// frame the horizontal index is the outer loop, the vertical index the inner.
#pragma once

#include <cstdio>
#include <string>

#include <kolt/app/input_type.hpp>
#include <kolt/foundation/core/mat3.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/nexus/nexus_type.hpp>

namespace kolt {

// Corner of the first stored pixel, from the current instrument's
// DATA_ORDERING ("top"/"left" anywhere in it, any case):
// 0 top left, 1 top right, 2 bottom right (neither word), 3 bottom left.
// down: the current instrument's BLFR text contains "down".
void get_detector_orientation(int& code, bool& down);

// Expresses 0-based pixel numbers in the instrument's orientation, in place,
// with the current instrument's pixel counts V = vert_pxel, H = horiz_pxel:
// code 0 or 1 reflects pz to V-1-pz, code 1 or 2 reflects px to H-1-px, and
// the down flag reflects both once more.
void reorient_pixel(int code, bool down, int& pz, int& px);

// The same with the pixel counts V = vert and H = horiz given.
void reorient_pixel(int vert, int horiz, int code, bool down, int& pz, int& px);

// Outcome of one table: ok, or the one-line reason why there is no table.
struct HklResult {
    bool ok = true;
    std::string reason;
};

// Why a scan cannot be converted with the instrument (geometry other
// than "4C", "NB", "MT"; detector type neither flat nor cylindrical; counts
// or per-frame angles missing or not sized to the scan); empty when it can.
std::string hkl_scan_problem(const DiffractometerType& instrm, const NexusType& scan);

// The table name of a scan: "<file code>.hkl" (empty when the scan has no file code).
std::string hkl_table_name(const NexusType& scan);

// Writes the table of `scan` to "<file code>.hkl" in the working directory
// (replacing an existing file once the new table is complete), using input.ubinv and the current instrument
// (wavelength, detector, centre angles, offsets). Progress lines
// ("        Processing frame      i of      n") go to `console` (none when null).
// A scan that cannot be converted, a file that cannot be created or a write
// that fails gives ok false and a reason, leaves no partial table behind and
// leaves an existing table of that name as it was; so does a table name that
// is the scan's own file (same device and inode). Each progress line is
// flushed as it is written.
HklResult write_hkl_file(const InputType& input, const NexusType& scan, int code, bool down,
                         std::FILE* console = stdout);

// The table of `scan` written to the file `path` with everything it uses
// given: the instrument (detector, name, centre angles, offsets, pixel counts),
// the wavelength, the inverse UB matrix and the orientation values.
//
// `workers`: threads that convert and format the lines while the calling
// thread writes them in order (0: as many as the hardware runs at once);
// kHklSingleThread: everything on the calling thread, one pixel after the
// other. Both give the same bytes. The threads read only what is prepared
// before they start and are all ended before the routine returns.
inline constexpr int kHklSingleThread = -1;
HklResult write_hkl_table(const std::string& path, const DiffractometerType& instrm, float wave,
                          const Mat3f& ubinv, const NexusType& scan, int code, bool down,
                          std::FILE* console = stdout, int workers = 0);

}  // namespace kolt
