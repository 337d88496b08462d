// Reading steps shared by the ZEBRA, DMC and WOMBAT readers: the detector
// counts, the monitor read, the per-frame angle read and the moved test.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/nexus/readers.hpp>

namespace kolt {

// How a layout stores its frames (dimensions as stored, slowest first).
enum class FrameOrder {
    frames_x_z,  // (nframes, nx, nz): read straight into counts(z, x, frame)
    frames_z_x,  // (nframes, nz, nx): each frame is transposed into counts(z, x, frame)
};

enum class CountsResult { ok, not_found, error };

// Checks made on a counts dataset (dimensions as stored, slowest first) once
// its type, its contiguous storage and its rank are known to be good, before
// anything is sized from it; `frame_values` values in each of `frames`
// frames. Returns why the counts cannot be taken (empty when they can):
// - a chunked dataset of which a chunk is not in the file holds no
//   measurement, whatever the filters;
// - frames without values hold nothing that vouches for their number: it
//   may not go beyond the values that one of the layout's per-frame datasets
//   stores (numbers held in full in the file, a compressed dataset counted
//   no further than its stored bytes hold values uncompressed; one frame is
//   always taken);
// - the counts and the angles of their frames must fit the machine's memory.
std::string counts_refusal(hid_t file, const h5::Dataset& ds, const std::vector<hsize_t>& dims,
                           std::size_t frame_values, std::size_t frames,
                           std::initializer_list<const char*> per_frame);

// Opens the counts dataset: the first of `paths` that is there. not_found:
// none is there. error: the first that is there does not open (in reason:
// "the dataset cannot be opened (damaged)"), or its values are not numbers
// (in reason, when their storage is refused as well: "the dataset " and why;
// values of a size no number has may be damage the file does not back).
// ok: ds holds numbers, nothing sized yet. reason is cleared first.
CountsResult open_counts(hid_t file, std::span<const std::string> paths, h5::Dataset& ds, std::string& reason);

// The message of counts that cannot be taken: "<reader>: error reading
// counts." with the reason, when there is one, before the full stop.
std::string counts_error_message(std::string_view reader, std::string_view reason);

// Reads the detector counts into nexus.counts and sets nz, nx and nframes.
// not_found: the dataset is not there (nothing changed). error: it is there
// but does not open (in reason: "the dataset cannot be opened (damaged)";
// nothing changed), the values are not numbers (in reason, when their storage
// is refused as well: "the dataset " and why), their storage is refused (in
// reason: "the dataset " and why), the extent query failed, the rank is above
// 3, the sizes (or the pixels of one frame) do not fit the 32-bit size fields,
// counts_refusal gave a reason (in reason; sizes stay 0), the storage cannot
// be had, the read failed or the close reported failure; sizes and counts then
// hold what was set before the failure (counts zero after a failed read). A
// rank below 3 gets the missing slowest dimensions as 1. per_frame: the
// layout's per-frame datasets.
CountsResult read_detector_counts(hid_t file, const char* path, FrameOrder order,
                                  std::initializer_list<const char*> per_frame, NexusType& nexus,
                                  std::string& reason);

// Monitor read: the dataset must hold nframes integers; on success monitor is
// (re)made with nframes values and is_monitor becomes true. A missing,
// wrongly sized or unreadable dataset leaves monitor and is_monitor alone.
void read_monitor(hid_t file, const char* path, NexusType& nexus);

// Moved test of one slot: moved[slot] becomes 1 when the slot's values at the
// first and last frame differ by more than 0.01; otherwise it is left alone.
// A scan without frames moves nothing.
void moved_test(const NexusType& nexus, int slot, MovedFlags& moved);

// Per-frame angle read into angles(slot, *): a dataset of one value fills
// every frame, one of nframes values gives one value per frame; each value v
// is stored as sign * v + offset. On success present becomes true and the
// moved test runs for the slot. A dataset of any other length, or one that
// cannot be read, leaves the slot, present and the moved flag alone and, in a
// scan with frames, is named in unusable_angle.
// Returns whether the slot was filled.
bool read_frame_angle(const h5::Dataset& ds, int slot, NexusType& nexus, bool& present, MovedFlags& moved,
                      float sign = 1.f, float offset = 0.f);
bool read_frame_angle(hid_t file, const char* path, int slot, NexusType& nexus, bool& present,
                      MovedFlags& moved, float sign = 1.f, float offset = 0.f);

// Fills every frame of one angle slot with the same value.
void fill_angle_slot(NexusType& nexus, int slot, float value);

// Makes angles (8, nframes), all zero. false when the storage cannot be had.
bool allocate_angles(NexusType& nexus);

}  // namespace kolt
