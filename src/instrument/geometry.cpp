/*
 * Converts vectors between the diffractometer frames z1 to z4, and between detector pixels and
 * scattering angles. The frame chain goes from z4 to z3 with omega, to z2 with chi, and to z1 with
 * phi. It uses the _t apply helpers toward z1 and the plain ones back, each step built on the one
 * before. pixel_angles_instrument works on a DiffractometerType passed in, and
 * pixel_to_angles_params builds a temporary record so it can be called with plain numbers.
 */
#include <kolt/instrument/geometry.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/error_clear.hpp>
#include <kolt/instrument/rotations.hpp>

namespace kolt {

namespace {

constexpr double kDegToRadD = 0.017453292519943295;

}  // namespace

// Rotation about the second axis; an angle of 90 maps (1,0,0) to (0,0,-1).
Mat3f chi_rotation_matrix(float angle) {
    const float c = cosd(angle), s = sind(angle);
    return {{{c, 0.f, s}, {0.f, 1.f, 0.f}, {-s, 0.f, c}}};
}

// Rotation about the third axis; an angle of 90 maps (1,0,0) to (0,-1,0).
Mat3f phi_rotation_matrix(float angle) {
    const float c = cosd(angle), s = sind(angle);
    return {{{c, s, 0.f}, {-s, c, 0.f}, {0.f, 0.f, 1.f}}};
}

// An angle of 90 maps (0,1,0) to (0,0,1).
Mat3f x_rotation_matrix(float angle) {
    const float c = cosd(angle), s = sind(angle);
    return {{{1.f, 0.f, 0.f}, {0.f, c, -s}, {0.f, s, c}}};
}

void z3_from_gamma_nu(Vec3f& z3, float lambda, float gamma, float omega, float nu) {
    const Vec3f z4 = z4_from_gamma_nu(lambda, gamma, nu);
    // omega goes through the phi helper, so it turns about the same axis as phi.
    z3 = phi_apply_t(cosd(omega), sind(omega), z4);
}

void z1_from_gamma_nu(Vec3f& z1, float lambda, float chi, float phi, float gamma, float omega, float nu) {
    Vec3f z3;
    z3_from_gamma_nu(z3, lambda, gamma, omega, nu);
    z1 = z1_from_z3(z3, chi, phi);
}

Vec3f z3_from_gamma_nu(float lambda, float gamma, float omega, float nu) {
    Vec3f z3;
    z3_from_gamma_nu(z3, lambda, gamma, omega, nu);
    return z3;
}

Vec3f z1_from_gamma_nu(float lambda, float chi, float phi, float gamma, float omega, float nu) {
    Vec3f z1;
    z1_from_gamma_nu(z1, lambda, chi, phi, gamma, omega, nu);
    return z1;
}

Vec3f z1_from_z2(const Vec3f& z2, float phi) { return phi_apply_t(cosd(phi), sind(phi), z2); }

Vec3f z1_from_z3(const Vec3f& z3, float chi, float phi) {
    return z1_from_z2(chi_apply_t(cosd(chi), sind(chi), z3), phi);
}

Vec3f z1_from_z4(const Vec3f& z4, float omega, float chi, float phi) {
    return z1_from_z3(phi_apply_t(cosd(omega), sind(omega), z4), chi, phi);
}

Vec3f z2_from_z1(const Vec3f& z1, float phi) { return phi_apply(cosd(phi), sind(phi), z1); }

Vec3f z3_from_z1(const Vec3f& z1, float chi, float phi) {
    return chi_apply(cosd(chi), sind(chi), z2_from_z1(z1, phi));
}

// Undoes z1_from_z4 in reverse order: phi, then chi, then omega.
Vec3f z4_from_z1(const Vec3f& z1, float omega, float chi, float phi) {
    return phi_apply(cosd(omega), sind(omega), z3_from_z1(z1, chi, phi));
}

Vec3f z1_from_four_circle_matrix(float lambda, float two_theta, float omega, float chi, float phi) {
    const float r = 1.0f / lambda;
    // Scattering vector of length 2 sin(theta)/lambda; 2θ = 60 and λ = 1 give (0.866, −0.5, 0), of
    // length 1.
    const Vec3f z4 = {r * sind(two_theta), r * (cosd(two_theta) - 1.0f), 0.0f};
    return z1_from_z4(z4, omega, chi, phi);
}

Vec3f z1_from_four_circle(float lambda, float two_theta, float omega, float chi, float phi) {
    const float theta = two_theta * 0.5f;
    // q = 2 sin(theta)/lambda is the same length as in the matrix form, with d = omega − theta.
    const float q = 2.0f * sind(theta) * (1.0f / lambda);
    const float d = omega - theta;
    const float cc = cosd(chi), sc = sind(chi);
    const float cd = cosd(d), sd = sind(d);
    const float cp = cosd(phi), sp = sind(phi);
    return {q * (cc * cd * cp - sp * sd), q * (cp * sd + cc * cd * sp), q * sc * cd};
}

void pixel_angles_instrument(const DiffractometerType& instrm, int nbin, int dir, float gamma0, float nu0,
                             float& px, float& pz, float& xd, float& zd, float& gamma, float& nu, bool use_shifts,
                             int origin) {
    clear_error_if_set();

    // Binning splits each column: 32 pixels of pitch 2 with nbin 2 become 64 pixels of pitch 1, so
    // the width is the same.
    const int nh = nbin * instrm.horiz_pxel;
    const int nv = instrm.vert_pxel;
    const float ph = instrm.cathode_gap / static_cast<float>(nbin);
    const float pv = instrm.anode_gap;
    const float cx = static_cast<float>(nh - 1) * 0.5f;
    const float cz = static_cast<float>(nv - 1) * 0.5f;
    const float r = instrm.dist_det;
    const float ox = instrm.det_off[0], oy = instrm.det_off[1], oz = instrm.det_off[2];

    // Shift of the horizontal column nearest to the incoming px (0-based,
    // clamped to the table).
    float s = 0.0f;
    if (use_shifts && instrm.is_det_shifts) {
        const std::size_t n = instrm.det_shifts.size();
        if (n > 0) {
            // A non-finite px takes column 0, and clamping to ±1e9 before lround keeps the rounded
            // value within long.
            long k = std::isfinite(px) ? std::lround(std::clamp(px, -1.0e9f, 1.0e9f)) : 0L;
            k = std::clamp(k, 0L, static_cast<long>(n) - 1);
            s = instrm.det_shifts(static_cast<std::size_t>(k));
        }
    }
    // origin 0 reverses z only, 1 reverses both x and z, 2 reverses x only, and any other value
    // reverses neither.
    const bool rev_h = origin == 1 || origin == 2;
    const bool rev_v = origin == 0 || origin == 1;
    const int type = instrm.ipsd;

    // dir 0 is pixel to angles; every other value, positive ones too, goes the inverse way.
    if (dir == 0) {
        float x = rev_h ? static_cast<float>(nh - 1) - px : px;
        float z = rev_v ? static_cast<float>(nv - 1) - pz : pz;
        xd = (x - cx) * ph;
        zd = (z - cz) * pv;
        float bx, by;
        if (type == 2) {
            bx = xd + ox;
            by = r + oy;
        } else if (type == 3) {
            const float a = xd / r;
            // The column shift s is used only by the horizontally curved type; it is subtracted
            // here and added back in the inverse.
            bx = ox - s + r * std::sin(a);
            by = oy + r * std::cos(a);
        } else {
            // Any type other than 2 or 3 reports an error and returns with gamma and nu unwritten;
            // xd and zd have already been written.
            report_code_error("Unknown detector", -1);
            return;
        }
        gamma = atan2d(bx, by) + gamma0;
        nu = atan2d(zd + oz, std::sqrt(bx * bx + by * by)) + nu0;
        return;
    }

    // In the inverse, s was looked up from the value px held on entry.
    const float dg = gamma - gamma0;
    const float dn = nu - nu0;
    const float c = r + oy;
    float lx, lz;
    if (type == 2) {
        lx = tand(dg) * c - ox;
        lz = tand(dn) * c / cosd(dg) - oz;
    } else if (type == 3) {
        const float dgc = dg * c;
        lx = static_cast<float>(static_cast<double>(s) + static_cast<double>(dgc) * kDegToRadD -
                                static_cast<double>(ox));
        lz = tand(dn) * c - oz;
    } else {
        report_code_error("Unknown detector", -1);
        return;
    }
    xd = lx;
    zd = lz;
    float x = lx / ph + cx;
    float z = lz / pv + cz;
    // The reversal comes last here, mirroring the forward direction, where it comes first.
    pz = rev_v ? static_cast<float>(nv - 1) - z : z;
    px = rev_h ? static_cast<float>(nh - 1) - x : x;
}

void pixel_to_angles_params(float px, float pz, float gamma0, float nu0, int ipsd, int horiz_pxel, int vert_pxel,
                            float horiz_pitch, float vert_pitch, float dist, float ox, float oy, float oz,
                            float& gamma, float& nu, int origin, int nbin) {
    // Only the fields that pixel_angles_instrument reads are set. Shifts are off and dir is 0, so
    // px and pz stay unchanged through their copies, and xd and zd are discarded.
    DiffractometerType d;
    d.ipsd = ipsd;
    d.horiz_pxel = horiz_pxel;
    d.vert_pxel = vert_pxel;
    d.cathode_gap = horiz_pitch;
    d.anode_gap = vert_pitch;
    d.dist_det = dist;
    d.det_off = {ox, oy, oz};
    float x = px, z = pz, xd = 0.0f, zd = 0.0f;
    pixel_angles_instrument(d, nbin, 0, gamma0, nu0, x, z, xd, zd, gamma, nu, false, origin);
}

}  // namespace kolt
