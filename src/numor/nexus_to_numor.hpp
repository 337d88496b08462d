// A NeXus scan as a powder numor, so that it can go the way of a numor read
// from an ASCII file (pattern building, listings).
#pragma once

#include <kolt/nexus/nexus_type.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt {

// Resets `numor` and fills it from `scan` (read only). No error is reported.
//
//   sizes       nangles = max(nmoving, 1), npixels and nframes of the scan;
//               frame_params (nangles + 3, nframes) and counts (npixels,
//               nframes) are allocated as init_powder_numor does
//   texts       title = experiment_id, header = user + local_contact +
//               end_time (each trimmed, joined, cut to 32), instrument =
//               instrument_name (left-adjusted, cut to 12), scan_type
//   scan        start and step of the scan; for "tk5" the start is 2theta of
//               the first frame and the step 128 / npixels, for "tk0" the
//               step is 160 / npixels (exact, case-sensitive names); a scan
//               without frames keeps its start, one without pixels its step;
//               scan_width = start + (npixels - 1) * step, the angle of the
//               last detector cell
//   per frame   rows 0, 1, 2 = timef, monitor, total_counts where their flag
//               is set; rows 3 (and 4) = the moving angles named by the scan
//               type; time = sum of row 0, monitor = mean of row 1 (0 without
//               frames)
//   angles      phi, chi, omega (else canne), gamma (2theta first), psi: the
//               mean of the first and last frame where the flag is set
//   counts      frame image flattened z fastest: counts(z + x * nz, frame);
//               four-dimensional scans give their first slice
// Values the scan's arrays do not hold (a per-frame array or angle table
// shorter than the frame count, counts of another shape) count as 0.
void nexus_to_powder_numor(PowderNumorType& numor, const NexusType& scan);

}  // namespace kolt
