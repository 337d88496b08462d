// The geometry module's own detector descriptions and their pixel/angle
// conversions: an area detector curved vertically (type 1), flat (2) or
// curved horizontally (3), and a flat time-of-flight detector.
//
// Pixel coordinates of the area detector are reals with pixel centres at
// 0 .. n-1 and the centre at (n-1)/2. Unlike pixel_angles_instrument, the local
// coordinate xd grows as px falls, and zd grows as pz falls except on the flat
// detector. nu is the elevation of the scattered beam itself (no centre nu).
// The time-of-flight detector's pixel coordinates are centred on 0.
//
// Every conversion clears the error record first and reports a failure by the
// code -1 alone (flag untouched). Outputs that cannot be computed (an unknown
// detector type, a curved detector of radius 0, an arcsine argument beyond
// +-1, a time-of-flight record with a zero size or factor) are written as 0;
// the detector type adds the message "Unknown detector".
#pragma once

#include <cstdint>
#include <optional>

#include <kolt/foundation/core/mat3.hpp>

namespace kolt {

struct DetectorGeometryType {
    float det_off_x = 0.0f;  // across the line from the sample to the detector centre
    float det_off_z = 0.0f;  // vertical
    float dist_det = 0.0f;   // R, the radius of a curved detector
    float det_off_y = 0.0f;  // along the line from the sample to the detector centre
    float cathode_gap = 0.0f;  // horizontal pitch
    float anode_gap = 0.0f;    // vertical pitch
    std::int32_t horiz_pxel = 0;
    std::int32_t vert_pxel = 0;
    std::int32_t ipsd = 0;  // 1 curved vertically, 2 flat, 3 curved horizontally
};

struct TofDetectorGeometryType {
    float primary_path = 0.0f;  // L0, the flight path before the sample
    float dist_det = 0.0f;
    float horiz_size = 0.0f;  // W
    float vert_size = 0.0f;   // H
    float det_off_x = 0.0f;
    float det_off_y = 0.0f;
    float det_off_z = 0.0f;
    float time_offset = 0.0f;  // t0, added to the measured time
    float tof_factor = 0.0f;   // K: (t + t0) K = (L + L0) lambda
    std::int32_t horiz_pxel = 0;
    std::int32_t vert_pxel = 0;
};

// Process-wide records, all zero until set. detector_geometry is set by
// set_detector_geometry; tof_detector_geometry is set by assigning it.
extern DetectorGeometryType detector_geometry;
extern TofDetectorGeometryType tof_detector_geometry;

// With all six arguments: offsets 0 and the six values stored. With any one
// absent: the nine fields are copied from current_instrm instead (its det_off
// for the offsets) and the given arguments are ignored.
void set_detector_geometry(std::optional<float> dist_det = std::nullopt,
                           std::optional<float> horiz_pitch = std::nullopt,
                           std::optional<float> vert_pitch = std::nullopt,
                           std::optional<std::int32_t> horiz_count = std::nullopt,
                           std::optional<std::int32_t> vert_count = std::nullopt,
                           std::optional<std::int32_t> type = std::nullopt);

// dir >= 0: (px, pz) -> gamma (gamma0 added), nu, xd, zd.
// dir < 0: (gamma, nu) -> px, pz, xd, zd; code -1 unless 0 < px < nh-1 and
// 0 < pz < nv-1 (the values are written all the same).
void pixel_angles_local(int dir, float gamma0, float& gamma, float& nu, float& xd, float& zd, float& px,
                        float& pz);

// The vertically curved shape, whatever the record's type.
// dir >= 0: gamma (in: the centre's gamma) and nu of (px, pz).
// dir < 0: px = the column where X = 0, then pz of nu (gamma not read); code
// -1 when px, then pz, falls outside 0 < p < n-1 (a px outside stops there).
void pixel_angles_vertical_curve(int dir, float& gamma, float& nu, float& px, float& pz);

// z1 of an integer pixel through pixel_angles_local and z1_from_gamma_nu.
Vec3f z1_from_pixel_angles(int px, int pz, float lambda, float gamma0, float omega, float chi, float phi);

// Flat time-of-flight detector, centred pixel coordinates, |px| <= nh/2 and
// |pz| <= nv/2 (integer halves).
// dir >= 0: (px, pz, t) -> gamma, nu, xd, zd, lambda; a pixel outside gives
// code -1 and writes nothing.
// dir < 0: (gamma, nu, lambda) -> xd, zd, px, pz, t; |gamma - gamma0| >= 90
// gives code -1 and writes nothing; a pixel outside gives code -1 and leaves t.
void pixel_angles_tof(int dir, float gamma0, float& lambda, float& nu, float& gamma, float& xd, float& zd,
                      float& px, float& t, float& pz);

}  // namespace kolt
