// Writing a scan record to a new NeXus/HDF5 file in the OXR layout, the
// layout read_nexus reads back (source "oxr").
//
// Both writers report through the NeXus module's error state only: they
// clear nexus_error on entry and set it with a message that begins with the
// writer's name on any failure ("<writer>: error writing the file of
// <target>: <system's reason>" when the file itself cannot be created,
// written or put in place). They never throw and never end the process.
//
// Files are written whole or not at all: the file is built in memory, written
// under a temporary name in the target's directory and renamed over the
// target only when every step has succeeded, so an existing target is
// replaced only by a complete new file. A failed write (a full disk, a
// file-size limit) leaves no file behind and no HDF5 identifier open. The
// file the scan record was read from (its `filename`) is never overwritten.
// A program that wants the temporary file removed when a signal ends it
// calls install_temporary_file_cleanup() once (temporary_file_cleanup.hpp).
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
//   G/SingleCrystalSettings/mode (TK1), G/mode (other instruments)
//                                         the record's geometry: 0 "NB", 1 "4C",
//                                         2 "MT", -1 any other; with TK1 and
//                                         "4C" also mode_label "FOURCIRCLE_MODE"
//   with scan variables:
//     entry0/data_scan/scanned_variables/variables_names/name and /data
//         (variables, nframes): of "omega", "gamma", "chi", "phi", "Monitor1"
//         (monitor), "AcquisitionSpy" (timef) and "2theta", in this order,
//         those the record holds, one row each
//     G/gamma/value, G/nu/value           gamma and nu of the first frame,
//                                         where the record holds them
//   without:
//     G/Det1 or G/Detector /virtual_cgap
//     G/gamma/value, G/nu/value           gamma and nu of the first frame
//     G/2theta/value                      2theta of the first frame where the
//                                         record holds it; for a helixon
//                                         (whose detector angle the reader
//                                         takes from it) else its gamma
//   entry0/data_scan/detector_data/...    counts (nframes, nx, nz) as "data",
//                                         with raw "data_raw" (TK1) or
//                                         "raw_data"; four-dimensional counts
//                                         (ndim4, nframes, nx, nz) as "data1"
// TK1 means the instrument name contains "tk1" in any case; its detector
// group is "Det1", every other instrument's "Detector".
//
// The record holds a value when its presence flag is set and its array has a
// value for every frame; gamma and nu (and a helixon's 2theta) of a record
// read without scanned variables (is_virtual) count as held, as the reader
// sets no flag for them. What the record does not hold is left out, so that
// the file reads back without it. An instrument name of 20 characters or
// more, which the reader would read back empty, is refused (three-dimensional
// counts only: four-dimensional counts take their name from their group).
//
// Sizes come from the record (nz, nx, nframes, ndim4; negative sizes count
// as 0). Counts of another shape than the sizes are written where they
// overlap the sizes, zeros elsewhere. Counts and the scanned-variables table
// are chunked (one frame, resp. one variable over at most six frames) and
// compressed with deflate level 6; a dataset with an empty dimension is
// written unchunked.
#pragma once

#include <cstdint>
#include <string_view>

#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/temporary_file_cleanup.hpp>
#include <kolt/nexus/nexus_type.hpp>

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
