// Writing a scan record to a new NeXus/HDF5 file in the OXR layout, the
// layout read_nexus reads back (source "oxr").
//
// Both writers report through the NeXus module's error state only: they
// clear nexus_error on entry and set it with a message that begins with the
// writer's name on any failure. They never throw and never end the process.
//
// Files are written whole or not at all: the file is built in memory, written
// under a temporary name in the target's directory and renamed over the
// target only when every step has succeeded, so an existing target is
// replaced only by a complete new file. A failed write (a full disk, a
// file-size limit) leaves no file behind and no HDF5 identifier open. The
// file the scan record was read from (its `filename`) is never overwritten.
//
// The instrument group G is "entry0/instrument", except for a record with
// four-dimensional counts, whose group is "entry0/TK0" for the instrument
// "tk0" and "entry0/TK9" otherwise (the groups under which the reader looks
// for four-dimensional counts). What write_nexus writes, below G:
//   entry0/wavelength                     the record's wavelength
//   G/name                                the instrument name (record's, else
//                                         the current instrument's); an empty
//                                         name is stored as one NUL character
//   G/Det1 or G/Detector /data_ordering   the data ordering (record's, else the
//                                         current instrument's); not written
//                                         when blank or "unknown"
//   with scan variables:
//     entry0/data_scan/scanned_variables/variables_names/name
//         "omega", "gamma", "chi", "phi", "Monitor1", "AcquisitionSpy"
//     entry0/data_scan/scanned_variables/data  (6, nframes): angles of slots
//         omega, gamma, chi, phi, then monitor, timef, one row each
//     G/SingleCrystalSettings/mode_label "FOURCIRCLE_MODE", mode 1 (TK1 only)
//   without: G/Det1 or G/Detector /virtual_cgap
//   G/gamma/value, G/nu/value             gamma and nu of the first frame
//   entry0/data_scan/detector_data/...    counts (nframes, nx, nz) as "data",
//                                         with raw "data_raw" (TK1) or
//                                         "raw_data"; four-dimensional counts
//                                         (ndim4, nframes, nx, nz) as "data1"
// TK1 means the instrument name contains "tk1" in any case; its detector
// group is "Det1", every other instrument's "Detector".
//
// Sizes come from the record (nz, nx, nframes, ndim4; negative sizes count
// as 0). Values the record lacks are written as zeros: a missing or short
// angles, monitor or timef array, counts of another shape than the sizes
// (their overlap is written). Counts and the scanned-variables table are
// chunked (one frame, resp. one variable over at most six frames) and
// compressed with deflate level 6; a dataset with an empty dimension is
// written unchunked.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/core/farray.hpp"
#include "nexus/nexus_type.hpp"

namespace kolt {

struct WriteNexusOptions {
    // Writes the scanned variables (and the TK1 mode) instead of virtual_cgap.
    bool scan_variables = false;
    // Stores three-dimensional counts under the raw-counts name.
    bool raw = false;
};

// Writes the whole scan record.
void write_nexus(std::string_view filename, const NexusType& scan, const WriteNexusOptions& options = {});

// Writes a reduced file: the record's wavelength and virtual_cgap, the
// current instrument's name and data ordering, the given gamma and nu, and
// the first frame counts(:, :, 0) of the given counts as a dataset
// (1, extent 1, extent 0). Counts without a frame give a zero frame.
void write_nexus_simple(std::string_view filename, float gamma, float nu, const FArray<std::int32_t, 3>& counts,
                        const NexusType& scan);

// Test seams of the writers; ordinary callers leave them alone.
struct NexusWriterSeams {
    struct DeflateInfo {
        bool available = false;  // the deflate filter is present
        unsigned config = 0;     // its configuration flags
    };
    // Replaces the query of HDF5's deflate filter when set.
    DeflateInfo (*deflate_probe)() = nullptr;
    // When positive: the HDF5 step of this number (1-based, counted afresh
    // in every write) fails as if HDF5 had refused it.
    int fail_step = 0;
};
NexusWriterSeams& nexus_writer_seams();

}  // namespace kolt
