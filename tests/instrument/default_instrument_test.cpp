/*
 * Tests set_default_diffractometer, which fills the global current_instrm and current_orient with
 * a built-in four-circle or Laue description and sets current_instrm_set. SetUp resets both
 * globals and the error state, so each test starts like a process that has configured nothing. The
 * checks cover both what the routine writes and what it leaves alone: the four-circle's wavelength
 * limits, the detector-table flags, and values read earlier from an instrument file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// The 2-D array is checked flat, through data() and size().
bool all_equal(const FArray<float, 2>& t, float v) {
    return std::all_of(t.data(), t.data() + t.size(), [v](float x) { return x == v; });
}

class DefaultDiffractometer : public ::testing::Test {
protected:
    void SetUp() override {
        clear_error();
        current_instrm = DiffractometerType{};  // a process that has set nothing yet
        current_orient = OrientationType{};
    }
};

// Wavelength limits set beforehand must survive the four-circle default.
TEST_F(DefaultDiffractometer, FourCircleOnAFreshRecord) {
    current_instrm.lambda_min = 0.3f;
    current_instrm.lambda_max = 0.9f;
    set_default_diffractometer();
    const DiffractometerType& d = current_instrm;
    EXPECT_TRUE(current_instrm_set);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(d.name, "4C-Diff");
    EXPECT_EQ(d.info, "Default 4-cercles diffractrometer");
    EXPECT_EQ(d.geom.view(), "4C-Diff High-Ch");
    EXPECT_EQ(d.igeom, 2);
    EXPECT_EQ(d.lambda_min, 0.3f);  // not the four-circle's business
    EXPECT_EQ(d.lambda_max, 0.9f);
    EXPECT_EQ(d.wave, 0.0f);        // only the orientation gets a wavelength
    // The wavelength and the UB matrix go to the orientation record; the setting matrix becomes
    // the identity.
    EXPECT_EQ(current_orient.wave, 0.71f);
    EXPECT_TRUE(current_orient.is_set);
    EXPECT_FLOAT_EQ(current_orient.ub[0][2], -0.1588914f);
    EXPECT_FLOAT_EQ(current_orient.ub[2][0], -0.1005396f);
    EXPECT_EQ(current_orient.setting, mat3_identity());
    EXPECT_EQ(d.horiz_pxel, 32);
    EXPECT_EQ(d.vert_pxel, 32);
    EXPECT_EQ(d.cathode_gap, 2.0f);
    EXPECT_EQ(d.anode_gap, 2.0f);
    EXPECT_EQ(d.dist_det, 488.0f);
    EXPECT_EQ(d.det_type, "Flat_rect");
    EXPECT_EQ(d.ipsd, 2);
    EXPECT_EQ(d.blfr, "z-up");
    EXPECT_EQ(d.angl_units, "deg");
    // The efficiency table matches the 32 x 32 pixel count and is all ones; det_shifts holds one
    // zero per column.
    ASSERT_EQ(d.det_alphas.extents(), (std::array<std::size_t, 2>{32, 32}));
    EXPECT_TRUE(all_equal(d.det_alphas, 1.0f));
    ASSERT_EQ(d.det_shifts.size(), 32u);
    EXPECT_EQ(d.det_shifts(31), 0.0f);
    EXPECT_FALSE(d.is_det_alphas);  // the flags are not the routine's
    EXPECT_FALSE(d.is_det_shifts);
    EXPECT_EQ(d.num_ang, 4);
    const char* names[] = {"2Theta", "Omega", "Chi", "Phi"};
    const std::array<float, 2> limits[] = {{2, 130}, {1, 49}, {77, 202}, {-180, 180}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.ang_names[i], names[i]);
        EXPECT_EQ(d.ang_limits[i], limits[i]);
    }
}

// The Laue default brings its own 0.7 to 5.5 limits unless a pair is passed, as the second call
// does. Its detector table is 1980 x 2560.
TEST_F(DefaultDiffractometer, LaueWithAndWithoutLimits) {
    set_default_diffractometer(true);
    const DiffractometerType& d = current_instrm;
    EXPECT_EQ(d.name, "LaueDiff");
    EXPECT_EQ(d.geom, "Laue");
    EXPECT_EQ(d.igeom, 3);
    EXPECT_EQ(d.lambda_min, 0.7f);
    EXPECT_EQ(d.lambda_max, 5.5f);
    EXPECT_EQ(current_orient.wave, 2.0f);
    EXPECT_EQ(d.ang_names[0], "gamm");
    EXPECT_EQ(d.ang_limits[0], (std::array<float, 2>{2, 175}));
    EXPECT_EQ(d.cathode_gap, 0.0f);
    ASSERT_EQ(d.det_alphas.extents(), (std::array<std::size_t, 2>{1980, 2560}));
    EXPECT_EQ(d.det_alphas(1979, 2559), 1.0f);
    EXPECT_EQ(d.det_shifts.size(), 2560u);

    set_default_diffractometer(true, std::array<float, 2>{1.0f, 3.0f});
    EXPECT_EQ(d.lambda_min, 1.0f);
    EXPECT_EQ(d.lambda_max, 3.0f);

    // Back to the four-circle: the large table is replaced by a small one.
    set_default_diffractometer();
    EXPECT_EQ(d.det_alphas.size(), 32u * 32u);
}

// The file sets six angles, one displacement, offsets, velocities, a detector offset, a setting, a
// wavelength and gn_centre. After the default, the angle count drops to 4 and the displacement
// count to 0, angle names and limits past the fourth come out blank and zero, det_off becomes zero
// and e1 and e2 become the unit axes. Angle offsets and velocities, the wavelength and gn_centre
// keep their values from the file.
TEST_F(DefaultDiffractometer, KeepsWhatItDoesNotNameAfterARead) {
    test::TempDir dir;
    const std::string path = dir.write("six.txt",
                                       "WAVE 1.2\nGN_CENTRE 10 2\nDET_OFF 1 2 3\nSETTING 0 1 0 1 0 0 0 0 1\n"
                                       "NUM_ANG 6\nANG_LIMITS\n"
                                       "a 1 2 0.1 1.1\nb 1 2 0.2 1.2\nc 1 2 0.3 1.3\nd 1 2 0.4 1.4\n"
                                       "e 1 2 0.5 1.5\nf 5 6 0.6 1.6\n"
                                       "NUM_DISP 1\nDISP_LIMITS\nx -5 5 0.5\n");
    read_current_instrm(path);
    ASSERT_EQ(error_state.code, 0);
    set_default_diffractometer();
    const DiffractometerType& d = current_instrm;
    EXPECT_EQ(d.num_ang, 4);
    EXPECT_EQ(d.num_disp, 0);
    EXPECT_TRUE(d.ang_names[5].blank());
    EXPECT_EQ(d.ang_limits[5], (std::array<float, 2>{0, 0}));
    EXPECT_EQ(d.ang_offsets[5], 0.6f);
    EXPECT_EQ(d.ang_velocity[5], 1.6f);
    EXPECT_EQ(d.ang_offsets[1], 0.2f);
    EXPECT_TRUE(d.disp_names[0].blank());
    EXPECT_EQ(d.disp_offsets[0], 0.0f);
    EXPECT_EQ(d.det_off, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(d.e1, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(d.e2, (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(d.wave, 1.2f);
    EXPECT_EQ(d.gn_centre, (std::array<float, 2>{10, 2}));
}

}  // namespace
}  // namespace kolt
