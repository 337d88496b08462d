// The source readers run by read_nexus and the pieces they share.
//
// Each reader works on the file read_nexus opened (`file`), fills a record
// that read_nexus has just reset (filename, filcod and source already set),
// reports a failure through set_nexus_error and returns; none closes the file.
#pragma once

#include <hdf5.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <kolt/nexus/nexus_type.hpp>

namespace kolt {

// Moved flags handed to set_scan_type, one per angle slot in slot order:
// 1 when the axis moved during the scan, 0 otherwise.
using MovedFlags = std::array<std::int32_t, n_angle_slots>;

// Moved test: |last - first| > 0.01 in single precision (a NaN difference
// does not count).
inline bool axis_moved(float first, float last) { return std::fabs(last - first) > 0.01f; }

// Records an angle dataset that is present but unusable (the first one only).
void note_unusable_angle(NexusType& nexus, std::string_view path, std::string_view why);

// Which source wrote the open file: "oxr", "psi-dmc", "psi-zebra",
// "ansto-wombat" or "unknown". A group probe that is refused (group_exists)
// ends the detection: "unknown", with the group's path, a blank and why in
// *refused when it is given (else noted as group_exists notes it).
std::string get_nexus_source(hid_t file);
std::string get_nexus_source(hid_t file, std::string* refused);

// The facility's own layout; raw selects the raw counts.
void read_nexus_oxr(hid_t file, NexusType& nexus, bool raw = false);
void read_nexus_psi_zebra(hid_t file, NexusType& nexus);
void read_nexus_psi_dmc(hid_t file, NexusType& nexus);
void read_nexus_ansto_wombat(hid_t file, NexusType& nexus);

// Names the scan axis from the moved flags and the angles (angles must hold
// nframes >= 1 frames); sets scan_type, manip, nmoving, scan_start,
// scan_width, scan_step, f_coupling and may move phi into omega.
void set_scan_type(NexusType& nexus, const MovedFlags& moved);

// Canonical data ordering: "top"/"bottom" + "left"/"right" + "row"/"col" + "major".
std::string normalise_data_ordering(std::string_view text);

}  // namespace kolt
