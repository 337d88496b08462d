#include "foundation/maths/inverse.hpp"

#include <gtest/gtest.h>

#include "foundation/text/error_state.hpp"

namespace kolt {
namespace {

TEST(Inverse, Smoke3x3) {
    clear_error();
    Mat3f a{{{2.f, 0.f, 0.f}, {0.f, 4.f, 0.f}, {0.f, 0.f, 8.f}}};
    Mat3f inv;
    inverse_matrix_r(a, inv);
    EXPECT_EQ(inv[1][1], 0.25f);
    EXPECT_EQ(error_state.code, 0);
}

}  // namespace
}  // namespace kolt
