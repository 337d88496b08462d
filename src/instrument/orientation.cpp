#include <kolt/instrument/orientation.hpp>

#include <kolt/foundation/maths/inverse.hpp>

namespace kolt {

OrientationType current_orient;

void set_orientation_ub(float wave, const Mat3f& ub, const std::optional<Mat3f>& setting) {
    current_orient.setting = setting ? *setting : mat3_identity();
    current_orient.ub = setting ? mat3_mul(*setting, ub) : ub;
    current_orient.is_set = true;
    current_orient.wave = wave;
    // A singular matrix leaves the inversion's report in the error record.
    // Singular is judged against the matrix's own scale: the UB of a large
    // cell has a small determinant (1/V) and is not singular for it.
    current_orient.ubinv = matinv3_r_scaled(current_orient.ub);
}

}  // namespace kolt
