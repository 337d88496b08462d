// Detector frames of single-crystal numors: one frame (a column of `counts`)
// as a two-dimensional image, and the diffraction vector of one pixel.
//
// Frames are 0-based (column k of counts and of frame_params). Images are
// column-major FArray, 0-based. Failures are reported in the flag-and-code
// form of the error record (flag true, code 1, message) and leave the output
// zero; nothing here clears the error record first or writes to the console.
#pragma once

#include <cstdint>
#include <string_view>

#include <kolt/foundation/core/farray.hpp>
#include <kolt/foundation/core/mat3.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt {

// Frame `frame` into the caller-sized image (m, n) by the storage rule of
// `instrument` (trailing blanks removed, letters compared in lower case):
//   "tk2", "tk7": by the two-digit year in characters 22-23 of the header
//       (blanks count as nothing): 71 to 98 column by column,
//       image(a, b) = c[a + b m]; any other year row by row,
//       image(a, b) = c[b + a n]; the integer image truncates toward zero;
//   "tk1_vb": "Can't read TK1 Vertical Banana Detector data!";
//   "tk1_hb", "tk1", "tkb", "tk9", "1": column by column; the integer image
//       takes the nearest integer, halves away from zero;
//   anything else: "Error in Get_Counts: Unknown machine!".
// The image is set to 0 first. A frame the numor does not hold, an image of
// more elements than a frame's pixels, or a header year that is not a
// two-digit number is reported and leaves the image 0.
void get_counts(std::int32_t frame, const SxtalNumorType& numor, std::string_view instrument,
                FArray<std::int32_t, 2>& image);
void get_counts(std::int32_t frame, const SxtalNumorType& numor, std::string_view instrument,
                FArray<float, 2>& image);

// Frame `frame` into image(x, z), x horizontal (0 .. H-1), z vertical
// (0 .. V-1), H and V the pixel counts of current_instrm, c the frame:
//   ordering 1 or 2: c[x + z H];
//   ordering 3:      c[z + (H-1-x) V]  (vertical index fastest, horizontal axis reversed);
//   ordering 4:      c[(H-1-x) + (V-1-z) H]  (both axes reversed);
//   any other:       nothing written.
// The image is not cleared first. With `efficiency`, image(x, z) is then
// multiplied by det_alphas(z, x) over the detector's H x V pixels. A frame
// the numor does not hold, a frame of fewer than H x V pixels, an image
// smaller than H x V, or (with `efficiency`) an efficiency table that is not
// V x H is reported and sets the image to 0.
void numor_frame_to_image(std::int32_t frame, std::int32_t ordering, const SxtalNumorType& numor,
                          FArray<float, 2>& image, bool efficiency = false);

// Diffraction vector z1 of pixel (px, pz) of frame `frame`: the numor's angles
// phi, chi, omega and the detector angle gamma (angles 0 to 3), the scanned
// ones replaced by the frame's values ("omega": omega from row 3, "phi": phi
// from row 3, "q-scan": gamma, omega, chi, phi from rows 3 to 6), the
// wavelength of current_orient, pixel_angles_local on detector_geometry, then
// z1_from_gamma_nu. A frame (or row) the numor does not hold, a wavelength of
// 0 or a detector geometry that is not set is reported and gives (0, 0, 0).
Vec3f z1_from_numor_pixel(std::int32_t px, std::int32_t pz, std::int32_t frame, const SxtalNumorType& numor);

}  // namespace kolt
