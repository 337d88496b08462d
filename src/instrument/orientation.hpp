// The current orientation of the crystal on the current instrument.
#pragma once

#include <optional>

#include <kolt/foundation/core/mat3.hpp>

namespace kolt {

struct OrientationType {
    bool is_set = false;
    float wave = 0.0f;   // wavelength in angstrom
    Mat3f ub{};          // UB in force: setting x given UB
    Mat3f ubinv{};       // inverse of ub
    Mat3f setting{};     // setting matrix applied (identity when none was given)
};

extern OrientationType current_orient;

// Sets the current orientation: ub = S x UB (S the setting matrix, identity
// when absent) and ubinv its inverse. A singular ub leaves the inversion's
// report in the error record; the other fields are set all the same.
void set_orientation_ub(float wave, const Mat3f& ub, const std::optional<Mat3f>& setting = std::nullopt);

}  // namespace kolt
