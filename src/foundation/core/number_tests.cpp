#include <kolt/foundation/core/number_tests.hpp>

#include <cmath>

namespace kolt {

namespace {
float g_maths_tolerance = 1.0e-5f;
}

float get_maths_tolerance() { return g_maths_tolerance; }
void set_maths_tolerance(float value) { g_maths_tolerance = value; }

bool is_integer_s(float x) {
    // The nearest whole number is formed in floating point: a float beyond the
    // 32-bit range is already whole, and no out-of-range conversion happens.
    const float nearest = std::round(x);
    return std::fabs(nearest - x) <= get_maths_tolerance();
}

bool is_zero_r(float x) { return std::fabs(x) <= get_maths_tolerance(); }

}  // namespace kolt
