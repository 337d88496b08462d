// The scan record: one scan as read from one NeXus/HDF5 file, the NeXus
// module's own error state and the one entry point that reads a scan.
//
// Index conventions (0-based, column-major FArray):
//   angles(slot, frame), slot 0 phi, 1 chi, 2 omega, 3 gamma, 4 psi, 5 canne,
//                        6 nu, 7 2theta (see AngleSlot); frame 0 .. nframes-1
//   counts(z, x, frame)            HDF5 dataset (nframes, nx, nz)
//   counts4d(z, x, frame, d4)      HDF5 dataset (ndim4, nframes, nx, nz)
//   monitor / timef / total_counts (frame)
//   ub[i][j] is row i, column j; hkl[0..2] = h, k, l.
// An HDF5 dataset of dimensions (a, b, c) is held as FArray (c, b, a), read
// straight into data() (no element moved, no second copy).
//
// The NeXus module never touches the process-wide error record; it reports
// only through nexus_error / nexus_error_message, and read_nexus always
// returns normally.
//
// What the readers do with data that does not fit its destination (nothing
// is ever written beyond a destination):
//   - scalar datasets holding other than exactly one value, hkl datasets not
//     of three values, ub datasets not of nine values, per-frame arrays whose
//     length is not the frame count (or one where a single value is allowed):
//     refused; the field keeps its value, as for a silent read failure;
//   - fixed-length text datasets: only a single fixed-length string is read;
//     one longer than the text buffer is cut to the buffer's length (the NUL
//     cut then applies to the cut text); a variable-length string or a
//     non-string dataset where a fixed-length text is expected is refused
//     (the buffer stays all NUL);
//   - variable-length name lists: each name is cut to its buffer length; a
//     name in a chunk never written reads as the empty name; a fixed-length
//     string type where variable-length strings are expected is refused, and
//     so are names whose global-heap references the file does not back and
//     more names than the machine's memory takes;
//   - the OXR scanned-variables table must hold exactly one row of nframes
//     values per name; otherwise it is refused like an unreadable table; a
//     names dataset that is refused is named in unusable_angle with what is
//     wrong with it;
//   - counts datasets of a lower rank than expected get the missing slowest
//     dimensions as 1; a higher rank, extents beyond the 32-bit size fields
//     or an allocation that cannot be made count as a failed extent query
//     ("<reader>: error reading counts."), and so do counts that are not
//     integers or reals;
//   - counts are also refused, with the reason after "error reading counts: ",
//     when their storage is refused ("the dataset declares N bytes, of which
//     the file holds M", "the dataset is kept in external file c.raw, which
//     is a FIFO", "the dataset has a chunk that unpacks beyond its N bytes"),
//     when a chunk of a chunked dataset is not in the file (unwritten chunks
//     hold no measurement, compressed or not), when frames without values
//     outnumber the values that the layout's per-frame datasets store (a
//     compressed dataset vouches for no more values than its stored bytes
//     hold uncompressed), and when the counts with the angles of their
//     frames would not fit the machine's memory; nothing is allocated for
//     them;
//   - an angle dataset that is present but cannot be used is named in
//     unusable_angle (the angle keeps its value as without the dataset);
//   - any other dataset whose storage is refused (values the file does not
//     hold, external files that are not regular files holding them), or that
//     is reached through an external link to a file that is not a regular
//     file, refuses the scan: "read_nexus: dataset <path> <why>.", in place
//     of whatever the reader made of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kolt/foundation/core/mat3.hpp>
#include <kolt/foundation/core/farray.hpp>

namespace kolt {

// Angle slots of NexusType::angles (first index).
enum AngleSlot : int {
    slot_phi = 0,
    slot_chi = 1,
    slot_omega = 2,
    slot_gamma = 3,
    slot_psi = 4,
    slot_canne = 5,
    slot_nu = 6,
    slot_2theta = 7,
};
inline constexpr int n_angle_slots = 8;

struct NexusType {
    std::int32_t actual_step = 0;
    std::int32_t manip = 0;    // 4 phi, 3 chi, 2 omega (and two-axis scans), 1 gamma/2theta
    std::int32_t nmoving = 0;  // number of angle slots that moved
    std::int32_t npixels = 0;  // nz * nx
    std::int32_t nz = 0;
    std::int32_t nx = 0;
    std::int32_t nframes = 0;
    std::int32_t ndim4 = 0;
    std::int32_t numor = 0;
    float f_coupling = 0.f;
    float mag_field = 0.f;
    float reg_temp = 0.f;
    float scan_start = 0.f;
    float scan_step = 0.f;
    float scan_width = 0.f;
    float set_temp = 0.f;
    float temperature = 0.f;
    float virtual_cgap = 0.f;
    float wavelength = 0.f;
    Vec3f hkl{};
    Mat3f ub{};
    FArray<float, 1> monitor;
    FArray<float, 1> timef;
    FArray<float, 1> total_counts;
    FArray<float, 2> angles;            // (8, nframes)
    FArray<std::int32_t, 3> counts;     // (nz, nx, nframes)
    FArray<std::int32_t, 4> counts4d;   // (nz, nx, nframes, ndim4)
    std::string data_ordering;
    std::string end_time;
    std::string experiment_id;
    std::string filcod;
    std::string filename;
    std::string geometry = "4C";
    std::string instrument_name;
    std::string scan_type;
    std::string source;
    std::string user;
    std::string local_contact;
    bool is_actual_step = false;
    bool is_canne = false;
    bool is_chi = false;
    bool is_gamma = false;
    bool is_mode = false;  // never set by any operation
    bool is_monitor = false;
    bool is_nu = false;
    bool is_omega = false;
    bool is_phi = false;
    bool is_psi = false;
    bool is_timef = false;
    bool is_total_counts = false;
    bool is_tth = false;
    bool is_ub = false;
    bool is_virtual = false;
    bool is_counts4d = false;
    std::int32_t phi_as_omega = 0;  // on when its lowest bit is set
    // The first angle dataset that is present but could not be used, as
    // "<path> <why>" (a per-frame array of another length than the frames, a
    // value that cannot be read as a real, an unusable scanned-variables
    // table); empty when there is none. The angle it would have given keeps
    // the value it has without the dataset, so a table made from the scan
    // would be wrong: the program skips such a scan.
    std::string unusable_angle;
};

// Resets the record without sizes: per-frame arrays, angles and counts4d are
// released, counts keeps its allocation and contents; sizes, actual_step,
// nmoving and npixels are kept.
void initialise_nexus(NexusType& nexus);
// Resets the record and sizes it: dims = (nz, nx, nframes) or
// (nz, nx, nframes, ndim4). Missing sizes count as 0; a negative size gives an
// empty extent while the size field keeps the value given. All arrays zero.
void initialise_nexus(NexusType& nexus, std::span<const std::int32_t> dims);

// Copies the header part (manip, numor, the floats f_coupling..ub, the eleven
// texts, the flags is_canne..is_virtual); sizes and arrays are not touched.
void copy_nexus_header(const NexusType& from, NexusType& to);

// Module error state: false/empty at process start. read_nexus clears the
// flag on entry and leaves the message of the last failure standing.
extern bool nexus_error;
extern std::string nexus_error_message;
// Records a failure: flag true, message replaced.
void set_nexus_error(std::string_view message);

struct ReadNexusOptions {
    // Presence alone counts: no source detection takes place, the source stays
    // empty and the read ends with "read_nexus: unknown source".
    bool source = false;
    // Selects the raw counts of an OXR file.
    bool raw = false;
    // When given, copied into the record's phi_as_omega.
    std::optional<std::int32_t> phi_as_omega;
};

// Reads one scan. Every earlier content of `scan` is discarded. Failures go to
// the module error state only; never throws.
void read_nexus(std::string_view filename, NexusType& scan, const ReadNexusOptions& options = {});

}  // namespace kolt
