/*
 * Tests the diffractometer geometry helpers: the rotation matrices, the change of a scattering
 * vector between the laboratory frame (z4) and the frames z3, z2 and z1, the four-circle closed
 * form against its matrix form, and pixel_angles_instrument, which turns a detector pixel into
 * local coordinates and gamma/nu angles (direction 0) or the reverse (direction 1). The frame
 * tests check each route against the others, so a sign change in one matrix shows up as a
 * mismatch. The pixel tests build a small flat or cylindrical detector with flat_detector and call
 * through to_angles. They also read the global error_state, so each test that checks it clears it
 * first.
 */
#include <kolt/instrument/geometry.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {
namespace {

// Checks each component within an absolute tolerance; a tolerance of 0 demands exact equality, as
// used where every frame should equal the laboratory frame.
void expect_vec(const Vec3f& v, float x, float y, float z, float tol = 1e-5f) {
    EXPECT_NEAR(v[0], x, tol);
    EXPECT_NEAR(v[1], y, tol);
    EXPECT_NEAR(v[2], z, tol);
}

// Pins down the sign conventions: at 90 degrees the phi matrix sends +x to -y and +y to +x, the
// chi matrix sends +x to -z and +z to +x, and the x rotation sends +y to +z and +z to -y.
TEST(RotationMatrices, CarryUnitVectorsAsDefined) {
    expect_vec(mat3_mul(phi_rotation_matrix(90.f), Vec3f{1, 0, 0}), 0, -1, 0);
    expect_vec(mat3_mul(phi_rotation_matrix(90.f), Vec3f{0, 1, 0}), 1, 0, 0);
    expect_vec(mat3_mul(chi_rotation_matrix(90.f), Vec3f{1, 0, 0}), 0, 0, -1);
    expect_vec(mat3_mul(chi_rotation_matrix(90.f), Vec3f{0, 0, 1}), 1, 0, 0);
    expect_vec(mat3_mul(x_rotation_matrix(90.f), Vec3f{0, 1, 0}), 0, 0, 1);
    expect_vec(mat3_mul(x_rotation_matrix(90.f), Vec3f{0, 0, 1}), 0, -1, 0);
}

TEST(Frames, LaboratoryVectorOfDetectorAngles) {
    struct Case { float lambda, gamma, nu, x, y, z; };
    // The expected vectors fit (scattered unit direction - (0, 1, 0)) / lambda, e.g. lambda 2, nu
    // 90 gives ((0, 0, 1) - (0, 1, 0)) / 2 = (0, -0.5, 0.5).
    const Case cases[] = {
        {1.5f, 0, 0, 0, 0, 0},         // direct beam
        {1.0f, 90, 0, 1, -1, 0},
        {2.0f, 0, 90, 0, -0.5f, 0.5f},
        {1.0f, -90, 0, -1, -1, 0},     // gamma counts from +y towards +x
        {0.5f, 180, 0, 0, -4, 0},      // back-scattering: |z4| = 2 / lambda
    };
    for (const auto& c : cases) {
        // Failure output is labelled with the case's gamma.
        SCOPED_TRACE(c.gamma);
        expect_vec(z4_from_gamma_nu(c.lambda, c.gamma, c.nu), c.x, c.y, c.z);
    }
}

TEST(Frames, HandComputedCrystalVector) {
    // z4 = (1, -1, 0); Omega(90)^T gives (1, 1, 0); Chi(90)^T gives (0, 1, 1);
    // Phi(90)^T gives (-1, 0, 1).
    Vec3f z3, z1;
    // Arguments are lambda, gamma, omega, nu, so this is lambda 1, gamma 90, omega 90, nu 0, which
    // gives z4 = (1, -1, 0) before omega is undone.
    z3_from_gamma_nu(z3, 1.0f, 90.f, 90.f, 0.f);
    expect_vec(z3, 1, 1, 0);
    // Arguments are lambda, chi, phi, gamma, omega, nu: all four angles at 90 and nu 0.
    z1_from_gamma_nu(z1, 1.0f, 90.f, 90.f, 90.f, 90.f, 0.f);
    expect_vec(z1, -1, 0, 1);

    // With all diffractometer angles 0 every frame is the laboratory frame.
    const Vec3f z4 = z4_from_gamma_nu(1.3f, 33.f, -12.f);
    // With chi, phi and omega at 0 each rotation is the identity, so the result must match z4 bit
    // for bit (tolerance 0).
    z1_from_gamma_nu(z1, 1.3f, 0.f, 0.f, 33.f, 0.f, -12.f);
    expect_vec(z1, z4[0], z4[1], z4[2], 0.f);
}

TEST(Frames, AgreeWithTheRotationMatricesAndInvert) {
    const float omega = 17.f, chi = -48.f, phi = 123.f, gamma = 41.f, nu = 9.f, lambda = 0.8f;
    const Vec3f z4 = z4_from_gamma_nu(lambda, gamma, nu);
    // Omega uses the same matrix form as phi; the crystal-to-laboratory matrix is Omega * Chi *
    // Phi, so its transpose (the inverse of a rotation) takes z4 to z1.
    const Mat3f to_lab = mat3_mul(phi_rotation_matrix(omega), mat3_mul(chi_rotation_matrix(chi), phi_rotation_matrix(phi)));
    const Vec3f expected = mat3_mul(mat3_transpose(to_lab), z4);
    Vec3f z1;
    z1_from_gamma_nu(z1, lambda, chi, phi, gamma, omega, nu);
    expect_vec(z1, expected[0], expected[1], expected[2]);
    // The direct form, the z4 route and the z3 route must all land on the same z1.
    expect_vec(z1_from_z4(z4, omega, chi, phi), expected[0], expected[1], expected[2]);
    expect_vec(z1_from_z3(z3_from_gamma_nu(lambda, gamma, omega, nu), chi, phi), z1[0], z1[1], z1[2]);

    // Back to the laboratory, one frame at a time and all at once.
    expect_vec(z4_from_z1(z1, omega, chi, phi), z4[0], z4[1], z4[2]);
    // z2 undoes only the phi rotation of z1, so z1_from_z2 with the same phi must restore z1.
    const Vec3f z2 = z2_from_z1(z1, phi);
    expect_vec(z1_from_z2(z2, phi), z1[0], z1[1], z1[2]);
    const Vec3f z3 = z3_from_z1(z1, chi, phi);
    // z3 is the chi rotation applied to z2; the chi matrix leaves y alone, so z2's y component is
    // expected unchanged.
    expect_vec(z3, mat3_mul(chi_rotation_matrix(chi), z2)[0], z2[1], mat3_mul(chi_rotation_matrix(chi), z2)[2]);
    expect_vec(z3_from_gamma_nu(lambda, gamma, omega, nu), z3[0], z3[1], z3[2]);
}

TEST(Frames, FourCircleClosedFormMatchesFrameChanges) {
    const float inputs[][5] = {{1.2f, 40.f, 20.f, 0.f, 0.f}, {0.9f, 73.f, 11.f, 64.f, -150.f},
                               {2.4f, 120.f, 80.f, -30.f, 45.f}};
    for (const auto& in : inputs) {
        // The first input is the wavelength; the closed form and the matrix product must agree for
        // each row.
        const Vec3f a = z1_from_four_circle(in[0], in[1], in[2], in[3], in[4]);
        const Vec3f b = z1_from_four_circle_matrix(in[0], in[1], in[2], in[3], in[4]);
        expect_vec(a, b[0], b[1], b[2]);
    }
    // Bisecting position: the vector lies along x with modulus 2 sin(theta) / lambda.
    const float q = 2.f * std::sin(20.f * 0.017453292f) / 1.2f;
    expect_vec(z1_from_four_circle(1.2f, 40.f, 20.f, 0.f, 0.f), q, 0, 0);
}

// A flat detector (ipsd 2) 100 units away, 101 x 41 pixels with unit pitch, so the centre pixel is
// ((101 - 1) / 2, (41 - 1) / 2) = (50, 20).
DiffractometerType flat_detector() {
    DiffractometerType d;
    d.ipsd = 2;
    d.dist_det = 100.f;
    d.horiz_pxel = 101;
    d.vert_pxel = 41;
    d.cathode_gap = 1.f;
    d.anode_gap = 1.f;
    return d;
}

struct PixelResult { float xd, zd, gamma, nu; };

// Runs the pixel-to-angle direction (0), with g0/n0 as the centre angles, origin 3 (no axis
// reversal, per the origin test) and nbin as the horizontal factor.
PixelResult to_angles(const DiffractometerType& d, float px, float pz, float g0 = 0.f, float n0 = 0.f,
                      int origin = 3, int nbin = 1, bool shifts = false) {
    PixelResult r{};
    pixel_angles_instrument(d, nbin, 0, g0, n0, px, pz, r.xd, r.zd, r.gamma, r.nu, shifts, origin);
    return r;
}

TEST(PixelAngles, FlatDetectorWorkedFigures) {
    clear_error();
    const auto d = flat_detector();
    float px = 100.f, pz = 40.f;  // centre at (50, 20)
    // px 100 is 50 pitches right of centre and pz 40 is 20 up; gamma = atan(50 / 100) = 26.565
    // degrees, nu = atan(20 / sqrt(100^2 + 50^2)) = atan(0.178885) = 10.142 degrees.
    const auto r = to_angles(d, px, pz);
    EXPECT_FLOAT_EQ(r.xd, 50.f);
    EXPECT_FLOAT_EQ(r.zd, 20.f);
    EXPECT_NEAR(r.gamma, 26.565051f, 2e-5f);
    EXPECT_NEAR(r.nu, 10.142106f, 2e-5f);
    EXPECT_EQ(error_state.code, 0);

    // The centre pixel gives the centre angles whatever the origin code.
    for (int origin : {0, 1, 2, 3}) {
        const auto c = to_angles(d, 50.f, 20.f, 12.f, -3.f, origin);
        EXPECT_FLOAT_EQ(c.xd, 0.f);
        EXPECT_FLOAT_EQ(c.zd, 0.f);
        EXPECT_FLOAT_EQ(c.gamma, 12.f);
        EXPECT_FLOAT_EQ(c.nu, -3.f);
    }
}

TEST(PixelAngles, OriginCodesReverseTheAxes) {
    const auto d = flat_detector();
    // rx and rz mirror the pixel across the centre on 0..100 and 0..40.
    const float px = 7.f, pz = 3.f, rx = 100.f - 7.f, rz = 40.f - 3.f;
    struct Case { int origin; float ex, ez; };
    // Origin 0 reverses z only, 1 reverses both, 2 reverses x only and 3 neither; 7 and -1 act
    // like 3.
    const Case cases[] = {{0, px, rz}, {1, rx, rz}, {2, rx, pz}, {3, px, pz}, {7, px, pz}, {-1, px, pz}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        const auto a = to_angles(d, px, pz, 5.f, 1.f, c.origin);
        const auto e = to_angles(d, c.ex, c.ez, 5.f, 1.f, 3);
        EXPECT_FLOAT_EQ(a.gamma, e.gamma);
        EXPECT_FLOAT_EQ(a.nu, e.nu);
        // And back: the angles give the pixel in the same origin convention.
        float bx = -1.f, bz = -1.f, xd, zd, g = a.gamma, n = a.nu;
        pixel_angles_instrument(d, 1, 1, 5.f, 1.f, bx, bz, xd, zd, g, n, false, c.origin);
        EXPECT_NEAR(bx, px, 1e-3f);
        EXPECT_NEAR(bz, pz, 1e-3f);
    }
}

// A factor of 2 doubles 10 columns to 20 and halves the pitch to 2 / 2 = 1: the centre is then (20
// - 1) / 2 = 9.5, and one column further gives xd 1.
TEST(PixelAngles, HorizontalFactorScalesCountAndPitch) {
    DiffractometerType d = flat_detector();
    d.horiz_pxel = 10;
    d.cathode_gap = 2.f;
    EXPECT_FLOAT_EQ(to_angles(d, 9.5f, 20.f, 0, 0, 3, 2).xd, 0.f);
    EXPECT_FLOAT_EQ(to_angles(d, 10.5f, 20.f, 0, 0, 3, 2).xd, 1.f);
}

TEST(PixelAngles, FlatRoundTripWithOffsets) {
    DiffractometerType d = flat_detector();
    // Offsets are given in x, y, z order, as in the cylindrical offset example below.
    d.det_off = {3.f, -7.f, 2.5f};
    const float px0 = 83.25f, pz0 = 4.5f;
    const auto a = to_angles(d, px0, pz0, 30.f, -4.f);
    float px = 0, pz = 0, xd, zd, g = a.gamma, n = a.nu;
    // Direction 1 from the forward result must recover the pixel and the local coordinates.
    pixel_angles_instrument(d, 1, 1, 30.f, -4.f, px, pz, xd, zd, g, n);
    EXPECT_NEAR(px, px0, 1e-3f);
    EXPECT_NEAR(pz, pz0, 1e-3f);
    EXPECT_NEAR(xd, a.xd, 1e-3f);
    EXPECT_NEAR(zd, a.zd, 1e-3f);
    EXPECT_EQ(g, a.gamma);  // inputs of that direction are left alone
}

TEST(PixelAngles, CylindricalDetectorBothWays) {
    DiffractometerType d = flat_detector();
    d.ipsd = 3;
    // xd is arc length: 50 pitches of pi / 2 = 78.54, which over radius 100 is pi / 4 rad = 45
    // degrees, plus the centre gamma 10 gives 55.
    d.cathode_gap = static_cast<float>(M_PI / 2.0);  // px 100 is 50 pitches = 100 pi / 4 from the centre
    const auto a = to_angles(d, 100.f, 20.f, 10.f, 0.f);
    EXPECT_NEAR(a.xd, 78.539816f, 1e-4f);
    EXPECT_NEAR(a.gamma, 55.f, 1e-4f);
    EXPECT_NEAR(a.nu, 0.f, 1e-6f);
    float px = 0, pz = 0, xd, zd, g = 55.f, n = 0.f;
    pixel_angles_instrument(d, 1, 1, 10.f, 0.f, px, pz, xd, zd, g, n);
    EXPECT_NEAR(px, 100.f, 1e-3f);
    EXPECT_NEAR(pz, 20.f, 1e-4f);
}

TEST(PixelAngles, CylindricalDetectorAwayFromFortyFiveDegrees) {
    // Radius 100 and a pitch of 100 pi / 180: one degree of arc per column, the
    // centre column at 90. Offsets (10, 20, 5). Column 120 lies 30 degrees round
    // the cylinder at (50, 86.6025); with the offsets the point is (60, 106.6025),
    // gamma = atan(60 / 106.6025) + 10. Column 150 (60 degrees): (96.6025, 70).
    // Row 35 lies 15 above the centre row: nu = atan((15 + 5) / horizontal
    // distance) - 2.
    DiffractometerType d = flat_detector();
    d.ipsd = 3;
    d.horiz_pxel = 181;
    d.cathode_gap = static_cast<float>(M_PI * 100.0 / 180.0);
    d.det_off = {10.f, 20.f, 5.f};
    struct Case { float px, gamma, nu; };
    // For column 150: atan(96.6025 / 70) + 10 = 54.07 + 10 = 64.07 degrees.
    const Case cases[] = {{120.f, 39.372479f, 7.2854242f}, {150.f, 64.072213f, 7.5169744f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.px);
        const auto a = to_angles(d, c.px, 35.f, 10.f, -2.f);
        EXPECT_NEAR(a.gamma, c.gamma, 2e-4f);
        EXPECT_NEAR(a.nu, c.nu, 2e-4f);
    }
}

TEST(PixelAngles, ShiftOfTheNearestColumnClampedToTheTable) {
    DiffractometerType shifted = flat_detector();
    shifted.ipsd = 3;
    // Shift table of 101 entries, 0.1 per column, flagged present.
    shifted.det_shifts.resize({101});
    for (std::size_t j = 0; j < 101; ++j) shifted.det_shifts(j) = 0.1f * static_cast<float>(j);
    shifted.is_det_shifts = true;
    // A shift s moves the point like a horizontal offset of -s.
    struct Case { float px; float s; };
    // Each px maps to the shift of its nearest column, clamped to the table: 2.6 and 2.5 both take
    // column 3 (0.3), -4 takes column 0 (0) and 250 takes column 100 (10).
    const Case cases[] = {{2.6f, 0.3f}, {2.5f, 0.3f}, {-4.f, 0.f}, {250.f, 10.f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.px);
        DiffractometerType offset = flat_detector();
        offset.ipsd = 3;
        offset.det_off[0] = -c.s;
        const auto a = to_angles(shifted, c.px, 5.f, 0, 0, 3, 1, true);
        const auto e = to_angles(offset, c.px, 5.f);
        EXPECT_FLOAT_EQ(a.gamma, e.gamma);
    }
    // Without the switch, or without a table, no shift is applied.
    DiffractometerType bare = shifted;
    // Empties the table while is_det_shifts stays true.
    bare.det_shifts.release();
    const float unshifted = to_angles(bare, 60.f, 5.f).gamma;
    EXPECT_FLOAT_EQ(to_angles(shifted, 60.f, 5.f).gamma, unshifted);
    EXPECT_FLOAT_EQ(to_angles(bare, 60.f, 5.f, 0, 0, 3, 1, true).gamma, unshifted);
    // Column 60 has a shift of 6, so the switch must change gamma.
    EXPECT_NE(to_angles(shifted, 60.f, 5.f, 0, 0, 3, 1, true).gamma, unshifted);
    shifted.is_det_shifts = false;  // a table whose flag is down does not count
    EXPECT_FLOAT_EQ(to_angles(shifted, 60.f, 5.f, 0, 0, 3, 1, true).gamma, unshifted);
}

TEST(PixelAngles, UnknownDetectorIsReportedAndWritesNoAngles) {
    DiffractometerType d = flat_detector();
    // ipsd 0 and 1 both count as unknown detector types.
    for (int type : {0, 1}) {
        d.ipsd = type;
        clear_error();
        float px = 3.f, pz = 4.f, xd = 0, zd = 0, g = 99.f, n = 98.f;
        pixel_angles_instrument(d, 1, 0, 0.f, 0.f, px, pz, xd, zd, g, n);
        EXPECT_EQ(error_state.code, -1);
        EXPECT_FALSE(error_state.flag);
        EXPECT_EQ(error_state.message.trimmed(), "Unknown detector");
        EXPECT_EQ(g, 99.f);
        EXPECT_EQ(n, 98.f);
        EXPECT_FLOAT_EQ(xd, -47.f);  // local coordinates are written before the type is looked at
        // In direction 1 an unknown type leaves the pixel outputs as they were.
        pixel_angles_instrument(d, 1, 1, 0.f, 0.f, px, pz, xd, zd, g, n);
        EXPECT_EQ(px, 3.f);
        EXPECT_EQ(pz, 4.f);
    }
    // A later good call clears any standing report, whatever its form.
    float px = 3.f, pz = 4.f, xd, zd, g, n;
    pixel_angles_instrument(flat_detector(), 1, 0, 0.f, 0.f, px, pz, xd, zd, g, n);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(error_state.message.blank());
    // A flag-style report is raised here, so the good call must also lower the flag.
    report_flag_error("Error in file: x");
    pixel_angles_instrument(flat_detector(), 1, 0, 0.f, 0.f, px, pz, xd, zd, g, n);
    EXPECT_FALSE(error_state.flag);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(error_state.message.blank());
}

TEST(PixelAngles, ParameterFormMatchesTheRecordForm) {
    DiffractometerType d = flat_detector();
    d.det_off = {1.f, 2.f, 3.f};
    float g, n;
    // The record's detector values passed as separate arguments: centre angles 20 and 1, ipsd 2,
    // 101 x 41 pixels, both gaps 1, distance 100, offsets 1, 2, 3 and origin 2.
    pixel_to_angles_params(12.f, 30.f, 20.f, 1.f, 2, 101, 41, 1.f, 1.f, 100.f, 1.f, 2.f, 3.f, g, n, 2);
    const auto e = to_angles(d, 12.f, 30.f, 20.f, 1.f, 2);
    EXPECT_FLOAT_EQ(g, e.gamma);
    EXPECT_FLOAT_EQ(n, e.nu);
}

}  // namespace
}  // namespace kolt
