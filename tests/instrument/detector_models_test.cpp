/*
 * Tests the conversion between detector pixels and scattering angles for flat and curved
 * position-sensitive detectors, and for a time-of-flight detector. set_detector_geometry fills the
 * global detector_geometry that pixel_angles_local and pixel_angles_vertical_curve read, and some
 * tests then change its offsets directly. The first argument of the conversion calls picks the
 * direction: 0 turns a pixel into gamma, nu and the detector coordinates xd and zd, and -1 turns
 * angles back into a pixel. A failed conversion sets error_state.code to -1 with flag false and
 * zeroes its outputs, and a successful one brings the code back to 0. tof_detector_geometry is a
 * separate global, set in a fixture and reset in its TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/detector_models.hpp>
#include <kolt/instrument/geometry.hpp>
#include <kolt/instrument/instrument.hpp>

namespace kolt {
namespace {

// Used to turn arc lengths on a curved detector into degrees.
constexpr float kPi = 3.14159265f;

// R = 100, 101 x 101 pixels of pitch 1, zero offsets.
void set_square(int type) { set_detector_geometry(100.0f, 1.0f, 1.0f, 101, 101, type); }

struct Angles {
    float gamma = 0, nu = 0, xd = 0, zd = 0;
};
// Direction 0: the pixel (px, pz) goes in, and gamma0 is the gamma of the detector centre.
Angles to_angles(float gamma0, float px, float pz) {
    Angles a;
    pixel_angles_local(0, gamma0, a.gamma, a.nu, a.xd, a.zd, px, pz);
    return a;
}

// With six arguments, all six fields come from them and the detector offsets become zero. With the
// type left out, every field, the offsets included, is taken from current_instrm.
TEST(DetectorGeometry, SixArgumentsOrTheCurrentInstrument) {
    current_instrm.det_off = {1, 2, 3};
    current_instrm.dist_det = 488;
    current_instrm.cathode_gap = 0.5f;
    current_instrm.anode_gap = 0.25f;
    current_instrm.horiz_pxel = 640;
    current_instrm.vert_pxel = 256;
    current_instrm.ipsd = 3;
    set_detector_geometry(100.0f, 1.0f, 2.0f, 10, 20, 1);
    const DetectorGeometryType& g = detector_geometry;
    EXPECT_EQ(g.dist_det, 100.0f);
    EXPECT_EQ(g.cathode_gap, 1.0f);
    EXPECT_EQ(g.anode_gap, 2.0f);
    EXPECT_EQ(g.horiz_pxel, 10);
    EXPECT_EQ(g.vert_pxel, 20);
    EXPECT_EQ(g.ipsd, 1);
    EXPECT_EQ(g.det_off_x, 0.0f);
    EXPECT_EQ(g.det_off_z, 0.0f);
    set_detector_geometry(100.0f, 1.0f, 2.0f, 10, 20);  // one missing: all from the instrument
    EXPECT_EQ(g.dist_det, 488.0f);
    EXPECT_EQ(g.cathode_gap, 0.5f);
    EXPECT_EQ(g.anode_gap, 0.25f);
    EXPECT_EQ(g.horiz_pxel, 640);
    EXPECT_EQ(g.vert_pxel, 256);
    EXPECT_EQ(g.ipsd, 3);
    // The offsets are det_off in x, y, z order.
    EXPECT_EQ(g.det_off_x, 1.0f);
    EXPECT_EQ(g.det_off_y, 2.0f);
    EXPECT_EQ(g.det_off_z, 3.0f);
}

// 101 pixels of pitch 1 put the centre at 50. On the flat detector, px = 0 is 50 from the centre,
// so xd = 50 and gamma = atan(50/100) = 26.565 degrees. For pz = 100, zd is +50 on the flat
// detector and -50 on both curved ones.
TEST(PixelAnglesLocal, KnownPixelsOfEachShape) {
    set_square(2);
    Angles a = to_angles(0.0f, 0.0f, 50.0f);
    EXPECT_FLOAT_EQ(a.xd, 50.0f);  // xd grows as px falls
    EXPECT_NEAR(a.gamma, 26.565051f, 1e-4f);
    EXPECT_NEAR(a.nu, 0.0f, 1e-6f);
    for (int type : {1, 2, 3}) {
        set_square(type);
        a = to_angles(0.0f, 50.0f, 100.0f);
        EXPECT_FLOAT_EQ(a.zd, type == 2 ? 50.0f : -50.0f) << type;
    }
    // Horizontally curved: an arc of R pi / 4 is 45 degrees.
    set_square(3);
    // px lies R pi/4 = 78.54 from the centre. That is 45 degrees, added to gamma0 = 10 to give 55.
    const float px = 50.0f - 100.0f * kPi / 4.0f;
    a = to_angles(10.0f, px, 50.0f);
    EXPECT_NEAR(a.gamma, 55.0f, 1e-4f);
    // Vertically curved: an arc of R pi / 4 downwards is 45 degrees up... in z.
    set_square(1);
    a = to_angles(0.0f, 50.0f, 50.0f - 100.0f * kPi / 4.0f);
    EXPECT_NEAR(a.nu, 45.0f, 1e-4f);
    EXPECT_NEAR(a.gamma, 0.0f, 1e-5f);
}

// Pixel to angles and back should return the same pixel within 2e-3 and the same xd and zd, both
// without and with offsets. The horizontally curved case gets only a vertical offset.
TEST(PixelAnglesLocal, PixelToAnglesAndBack) {
    struct Case {
        int type;
        float ox, oy, oz;
    };
    const Case cases[] = {{1, 0, 0, 0}, {1, 2.0f, -3.0f, 1.5f}, {2, 0, 0, 0}, {2, 2.0f, -3.0f, 1.5f},
                          {3, 0, 0, 1.5f}};
    const float pixels[][2] = {{10.3f, 20.7f}, {90.0f, 5.0f}, {50.0f, 50.0f}, {1.0f, 99.0f}};
    for (const Case& c : cases) {
        set_square(c.type);
        detector_geometry.det_off_x = c.ox;
        detector_geometry.det_off_y = c.oy;
        detector_geometry.det_off_z = c.oz;
        for (const auto& p : pixels) {
            Angles a = to_angles(30.0f, p[0], p[1]);
            EXPECT_EQ(error_state.code, 0);
            float px = -1, pz = -1, xd = 0, zd = 0;
            pixel_angles_local(-1, 30.0f, a.gamma, a.nu, xd, zd, px, pz);
            EXPECT_EQ(error_state.code, 0);
            EXPECT_NEAR(px, p[0], 2e-3f) << c.type << " " << p[0] << "," << p[1];
            EXPECT_NEAR(pz, p[1], 2e-3f) << c.type << " " << p[0] << "," << p[1];
            EXPECT_NEAR(xd, a.xd, 2e-3f);
            EXPECT_NEAR(zd, a.zd, 2e-3f);
        }
    }
}

// The centre direction (gamma = gamma0 = 7, nu = 0) maps to pixel (50, 50) on each type. Pixels -3
// and 104 lie outside 0..100, so converting their angles back is refused.
TEST(PixelAnglesLocal, BorderAndOutsidePixelsAreRefused) {
    for (int type : {1, 2, 3}) {
        set_square(type);
        float gamma = 7.0f, nu = 0.0f, xd, zd, px, pz;
        pixel_angles_local(-1, 7.0f, gamma, nu, xd, zd, px, pz);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_FLOAT_EQ(px, 50.0f);
        EXPECT_FLOAT_EQ(pz, 50.0f);
        // Pixels beyond the first and the last one.
        for (float edge : {-3.0f, 104.0f}) {
            Angles a = to_angles(7.0f, edge, 50.0f);
            pixel_angles_local(-1, 7.0f, a.gamma, a.nu, xd, zd, px, pz);
            EXPECT_EQ(error_state.code, -1) << type << " " << edge;
            EXPECT_FALSE(error_state.flag);
        }
        // A detector one pixel wide has its centre on the border: outside.
        set_detector_geometry(100.0f, 1.0f, 1.0f, 1, 101, type);
        gamma = 7.0f;
        pixel_angles_local(-1, 7.0f, gamma, nu, xd, zd, px, pz);
        EXPECT_EQ(px, 0.0f);
        EXPECT_EQ(error_state.code, -1);
        set_detector_geometry(100.0f, 1.0f, 1.0f, 3, 3, type);
        pixel_angles_local(-1, 7.0f, gamma, nu, xd, zd, px, pz);
        EXPECT_EQ(px, 1.0f);
        EXPECT_EQ(error_state.code, 0);
    }
}

TEST(PixelAnglesLocal, UncomputableCasesGiveCodeMinusOneAndZeros) {
    // Unknown detector types, both directions.
    for (int type : {0, 4}) {
        set_square(type);
        float gamma = 9, nu = 9, xd = 9, zd = 9, px = 9, pz = 9;
        pixel_angles_local(0, 5.0f, gamma, nu, xd, zd, px, pz);
        EXPECT_EQ(error_state.code, -1);
        EXPECT_FALSE(error_state.flag);
        EXPECT_EQ(error_state.message, "Unknown detector");
        EXPECT_EQ(gamma, 0.0f);
        EXPECT_EQ(nu, 0.0f);
        EXPECT_EQ(xd, 0.0f);
        gamma = 9, nu = 9;
        pixel_angles_local(-1, 5.0f, gamma, nu, xd, zd, px, pz);
        EXPECT_EQ(error_state.code, -1);
        EXPECT_EQ(px, 0.0f);
        EXPECT_EQ(pz, 0.0f);
        EXPECT_EQ(zd, 0.0f);
    }
    // A curved detector that was never given a radius.
    set_detector_geometry(0.0f, 1.0f, 1.0f, 101, 101, 3);
    Angles a = to_angles(5.0f, 3.0f, 3.0f);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(a.gamma, 0.0f);
    // Vertically curved, the detector centre 150 above a sample 100 away: no
    // beam reaches it, the arcsine argument is beyond 1.
    set_square(1);
    detector_geometry.det_off_z = 150.0f;
    float gamma = 0, nu = 10, xd = 9, zd = 9, px = 9, pz = 9;
    pixel_angles_local(-1, 0.0f, gamma, nu, xd, zd, px, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(px, 0.0f);
    EXPECT_EQ(pz, 0.0f);
    EXPECT_EQ(zd, 0.0f);
    px = pz = 9;
    // Called directly, the vertical-curve routine refuses the same case and zeroes its pixel.
    pixel_angles_vertical_curve(-1, gamma, nu, px, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(px, 0.0f);
    EXPECT_EQ(pz, 0.0f);
    // A valid call clears the code again.
    set_square(2);
    a = to_angles(5.0f, 3.0f, 3.0f);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(error_state.message.blank());
}

// The column of X = 0 is the centre column 50. The row sits R times nu in radians below the
// centre: 50 - 100 * 0.20944 = 29.06.
TEST(PixelAnglesVerticalCurve, BothDirections) {
    set_square(2);  // the type is not looked at
    float gamma = 123.0f, nu = 12.0f, px = -1, pz = -1;
    pixel_angles_vertical_curve(-1, gamma, nu, px, pz);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_FLOAT_EQ(px, 50.0f);
    EXPECT_NEAR(pz, 50.0f - 100.0f * 12.0f * kPi / 180.0f, 1e-4f);
    // Back: the column of X = 0 at that pz has the centre's gamma and nu 12.
    float g = 20.0f, n = 0.0f;
    pixel_angles_vertical_curve(0, g, n, px, pz);
    EXPECT_NEAR(g, 20.0f, 1e-5f);
    EXPECT_NEAR(n, 12.0f, 1e-4f);
    // A horizontal offset that puts the column of X = 0 off the detector.
    detector_geometry.det_off_x = -60.0f;
    pixel_angles_vertical_curve(-1, gamma, nu, px, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_FLOAT_EQ(px, -10.0f);
}

// On a 3 x 3 flat detector the centre pixel (1, 1) looks along 2theta, so its vector must equal
// the four-circle one, whose first component is 2 sin(20 deg) / 1.5 = 0.456.
TEST(Z1FromPixelAngles, CentrePixelIsTheFourCircleReflection) {
    set_detector_geometry(100.0f, 1.0f, 1.0f, 3, 3, 2);
    const float two_theta = 40.0f, lambda = 1.5f;
    const Vec3f z1 = z1_from_pixel_angles(1, 1, lambda, two_theta, 20.0f, 0.0f, 0.0f);
    const Vec3f ref = z1_from_four_circle(lambda, two_theta, 20.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(z1[i], ref[i], 1e-6f);
    EXPECT_NEAR(z1[0], 2.0f * std::sin(20.0f * kPi / 180.0f) / lambda, 1e-6f);
}

// Pixel coordinates here are centred on zero, with half-widths h and v; a pixel also carries a
// time of flight t.
class PixelAnglesTof : public ::testing::Test {
protected:
    void SetUp() override {
        TofDetectorGeometryType& g = tof_detector_geometry;
        g = TofDetectorGeometryType{};
        g.primary_path = 1500.0f;
        g.dist_det = 200.0f;
        g.horiz_size = 100.0f;
        g.vert_size = 50.0f;
        g.det_off_x = 1.0f;
        g.det_off_y = 2.0f;
        g.det_off_z = -1.0f;
        g.time_offset = 10.0f;
        g.tof_factor = 3.956f;
        g.horiz_pxel = 5;  // h = 2
        g.vert_pxel = 9;   // v = 4
    }
    // Resetting the global keeps these values out of other tests.
    void TearDown() override { tof_detector_geometry = TofDetectorGeometryType{}; }
};

// Each pixel and time goes to wavelength and angles and back: the pixel must return within 1e-4
// and the time within 0.05.
TEST_F(PixelAnglesTof, PixelToAnglesAndBack) {
    const float pixels[][3] = {{1.5f, -3.0f, 2000.0f}, {-1.9f, 3.9f, 800.0f}, {0.0f, 0.0f, 1000.0f}};
    for (const auto& p : pixels) {
        float px = p[0], pz = p[1], t = p[2], lambda = 0, nu = 0, gamma = 0, xd = 0, zd = 0;
        pixel_angles_tof(0, 15.0f, lambda, nu, gamma, xd, zd, px, t, pz);
        ASSERT_EQ(error_state.code, 0);
        EXPECT_GT(lambda, 0.0f);
        float bx = 99, bz = 99, bt = 99;
        pixel_angles_tof(-1, 15.0f, lambda, nu, gamma, xd, zd, bx, bt, bz);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_NEAR(bx, p[0], 1e-4f);
        EXPECT_NEAR(bz, p[1], 1e-4f);
        EXPECT_NEAR(bt, p[2], 0.05f);
    }
}

// px = 2 equals h and is accepted; -2.5 is refused and gamma keeps its earlier 77.
TEST_F(PixelAnglesTof, Limits) {
    float lambda = 1, nu = 0, gamma = 0, xd = 0, zd = 0, t = 0;
    // |px| = h is on the detector, h + 0.5 is not (nothing is written then).
    float px = 2.0f, pz = 0.0f;
    pixel_angles_tof(0, 0.0f, lambda, nu, gamma, xd, zd, px, t, pz);
    EXPECT_EQ(error_state.code, 0);
    px = -2.5f;
    gamma = 77.0f;
    pixel_angles_tof(0, 0.0f, lambda, nu, gamma, xd, zd, px, t, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(gamma, 77.0f);
    // 90 degrees from the centre is refused, 89.9 is converted (and then lands
    // off the detector, which leaves t as it was).
    gamma = 100.0f, t = 5.0f, px = 99;
    pixel_angles_tof(-1, 10.0f, lambda, nu, gamma, xd, zd, px, t, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(px, 99.0f);
    gamma = 99.9f;
    pixel_angles_tof(-1, 10.0f, lambda, nu, gamma, xd, zd, px, t, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_NE(px, 99.0f);
    EXPECT_EQ(t, 5.0f);
}

// A default record, with every distance and size zero, gives code -1 and zeroed outputs in both
// directions, and pz must not come out as NaN.
TEST_F(PixelAnglesTof, AnUnsetRecordGivesZeros) {
    tof_detector_geometry = TofDetectorGeometryType{};
    float lambda = 1, nu = 1, gamma = 1, xd = 1, zd = 1, px = 0, t = 100, pz = 0;
    pixel_angles_tof(0, 0.0f, lambda, nu, gamma, xd, zd, px, t, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(lambda, 0.0f);
    EXPECT_EQ(gamma, 0.0f);
    EXPECT_EQ(xd, 0.0f);
    gamma = 3.0f;
    pixel_angles_tof(-1, 0.0f, lambda, nu, gamma, xd, zd, px, t, pz);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(px, 0.0f);
    EXPECT_EQ(t, 0.0f);
    EXPECT_FALSE(std::isnan(pz));
}

}  // namespace
}  // namespace kolt
