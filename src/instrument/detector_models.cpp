/*
 * Holds two process-wide detector records and converts between pixel positions and scattering
 * angles on them. set_detector_geometry fills detector_geometry, which pixel_angles_local and
 * pixel_angles_vertical_curve read; pixel_angles_tof reads tof_detector_geometry. Each conversion
 * runs one way or the other by the sign of dir. Both ways pass through a point (x, y, z) with y
 * towards the detector centre: gamma is atan2d(x, y) and nu is the elevation.
 */
#include <kolt/instrument/detector_models.hpp>

#include <cmath>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/error_clear.hpp>
#include <kolt/instrument/geometry.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/rotations.hpp>

namespace kolt {

DetectorGeometryType detector_geometry;
TofDetectorGeometryType tof_detector_geometry;

namespace {

// pi/180 in double, used where an angle difference times a length gives an arc length.
constexpr double kDegToRadD = 0.017453292519943295;

// Sets only the code; the flag and message keep whatever clear_error_if_set left.
void fail_code() { error_state.code = -1; }

// An arcsine argument that gives a real angle.
bool asin_ok(float a) { return std::isfinite(a) && std::fabs(a) <= 1.0f; }

}  // namespace

void set_detector_geometry(std::optional<float> dist_det, std::optional<float> horiz_pitch,
                           std::optional<float> vert_pitch, std::optional<std::int32_t> horiz_count,
                           std::optional<std::int32_t> vert_count, std::optional<std::int32_t> type) {
    DetectorGeometryType& g = detector_geometry;
    // One absent argument is enough to copy everything from current_instrm, so explicit values are
    // never mixed with instrument ones.
    if (dist_det && horiz_pitch && vert_pitch && horiz_count && vert_count && type) {
        g.det_off_x = g.det_off_y = g.det_off_z = 0.0f;
        g.dist_det = *dist_det;
        g.cathode_gap = *horiz_pitch;
        g.anode_gap = *vert_pitch;
        g.horiz_pxel = *horiz_count;
        g.vert_pxel = *vert_count;
        g.ipsd = *type;
        return;
    }
    const DiffractometerType& c = current_instrm;
    g.det_off_x = c.det_off[0];
    g.det_off_y = c.det_off[1];
    g.det_off_z = c.det_off[2];
    g.dist_det = c.dist_det;
    g.cathode_gap = c.cathode_gap;
    g.anode_gap = c.anode_gap;
    g.horiz_pxel = c.horiz_pxel;
    g.vert_pxel = c.vert_pxel;
    g.ipsd = c.ipsd;
}

void pixel_angles_local(int dir, float gamma0, float& gamma, float& nu, float& xd, float& zd, float& px,
                        float& pz) {
    // Clearing first means that a code of -1 seen after the call comes from this call.
    clear_error_if_set();
    const DetectorGeometryType& g = detector_geometry;
    const float r = g.dist_det, ph = g.cathode_gap, pv = g.anode_gap;
    const float ox = g.det_off_x, oy = g.det_off_y, oz = g.det_off_z;
    // Centre of the pixel grid; 32 columns give cx = 15.5.
    const float cx = static_cast<float>(g.horiz_pxel - 1) * 0.5f;
    const float cz = static_cast<float>(g.vert_pxel - 1) * 0.5f;
    const int type = g.ipsd;

    if (type < 1 || type > 3) {
        report_code_error("Unknown detector", -1);
        if (dir >= 0) gamma = nu = 0.0f;
        else px = pz = 0.0f;
        xd = zd = 0.0f;
        return;
    }

    if (dir >= 0) {
        float x, y, z;
        // The flat detector uses r only as a distance, so only the curved types stop when r is 0.
        if (type != 2 && r == 0.0f) {  // a curved detector needs its radius
            fail_code();
            gamma = nu = xd = zd = 0.0f;
            return;
        }
        // Vertical arc: zd is an arc length, so a = zd/r; with r = 488 and zd = 48.8, a = 0.1 rad.
        if (type == 1) {
            xd = (cx - px) * ph;
            zd = (cz - pz) * pv;
            const float a = zd / r;
            x = ox + xd;
            y = oy + r * std::cos(a);
            z = oz + r * std::sin(a);
        } else if (type == 2) {
            xd = (cx - px) * ph;
            zd = (pz - cz) * pv;
            x = xd + ox;
            y = r + oy;
            z = zd + oz;
        } else {
            xd = (cx - px) * ph;
            zd = (cz - pz) * pv;
            const float a = xd / r;
            x = ox + r * std::sin(a);
            y = oy + r * std::cos(a);
            z = zd + oz;
        }
        gamma = atan2d(x, y) + gamma0;
        nu = atan2d(z, std::sqrt(x * x + y * y));
        return;
    }

    const float dg = gamma - gamma0;
    const float t1 = tand(dg), t2 = tand(nu);
    float lx, lz, x, z;
    if (type == 1) {
        // The beam satisfies x = t1·y and z = k·y. Meeting the arc y = oy + r cos a, z = oz + r
        // sin a gives a = atan k + asin(arg), so lz = r·a is the arc length, and the arc's y gives
        // lx.
        const float k = t2 * std::sqrt(1.0f + t1 * t1);
        const float arg = (k * oy - oz) / (r * std::sqrt(1.0f + k * k));
        if (!asin_ok(arg)) {
            fail_code();
            xd = zd = px = pz = 0.0f;
            return;
        }
        lz = r * (std::atan(k) + std::asin(arg));
        lx = t1 * (r * std::cos(lz / r) + oy) - ox;
        x = cx - lx / ph;
        z = cz - lz / pv;
    } else if (type == 2) {
        // c/cosd(dg) is the horizontal distance to the point, so lz is tan(nu) times it, less oz.
        const float c = r + oy;
        lx = c * t1 - ox;
        lz = t2 * c / cosd(dg) - oz;
        x = cx - lx / ph;
        z = cz + lz / pv;
    } else {
        const float c = r + oy;
        const float dgc = dg * c;
        // Horizontal arc length dg·c, converted to radians in double; dg = 10 and c = 488 give
        // about 85.2 before ox is subtracted.
        lx = static_cast<float>(static_cast<double>(dgc) * kDegToRadD - static_cast<double>(ox));
        lz = t2 * c - oz;
        x = cx - lx / ph;
        z = cz - lz / pv;
    }
    xd = lx;
    zd = lz;
    px = x;
    pz = z;
    const float nh1 = static_cast<float>(g.horiz_pxel - 1), nv1 = static_cast<float>(g.vert_pxel - 1);
    // The bounds exclude the edge centres 0 and n-1, and a NaN fails the test because every
    // comparison with it is false.
    if (!(0.0f < x && x < nh1 && 0.0f < z && z < nv1)) fail_code();
}

void pixel_angles_vertical_curve(int dir, float& gamma, float& nu, float& px, float& pz) {
    clear_error_if_set();
    const DetectorGeometryType& g = detector_geometry;
    const float r = g.dist_det, ph = g.cathode_gap, pv = g.anode_gap;
    const float ox = g.det_off_x, oy = g.det_off_y, oz = g.det_off_z;
    const float cx = static_cast<float>(g.horiz_pxel - 1) * 0.5f;
    const float cz = static_cast<float>(g.vert_pxel - 1) * 0.5f;

    if (dir >= 0) {
        if (r == 0.0f) {
            fail_code();
            gamma = nu = 0.0f;
            return;
        }
        const float xd = (cx - px) * ph;
        const float zd = (cz - pz) * pv;
        const float a = zd / r;
        const float x = ox + xd;
        const float y = oy + r * std::cos(a);
        const float z = oz + r * std::sin(a);
        // On entry gamma holds the centre's gamma, and it is replaced by the result.
        gamma = atan2d(x, y) + gamma;
        nu = atan2d(z, std::sqrt(x * x + y * y));
        return;
    }

    // The column where x = ox + (cx − px)·ph is 0.
    const float x = cx + ox / ph;
    px = x;
    if (!(0.0f < x && x < static_cast<float>(g.horiz_pxel - 1))) {
        fail_code();
        return;
    }
    // On the arc at x = 0, elevation nu requires r sin(a − nu) = oy sin nu − oz cos nu. arg is
    // minus the right side over r, so dz = r(asin(arg) − nu) equals −r·a, which pv turns into
    // pixels.
    const float arg = (oz * cosd(nu) - oy * sind(nu)) / r;
    if (!asin_ok(arg)) {
        fail_code();
        px = pz = 0.0f;
        return;
    }
    const double nu_r = static_cast<double>(nu) * kDegToRadD;
    const double dz = static_cast<double>(r) * (static_cast<double>(std::asin(arg)) - nu_r);
    const float z = static_cast<float>(static_cast<double>(cz) + dz / static_cast<double>(pv));
    pz = z;
    if (!(0.0f < z && z < static_cast<float>(g.vert_pxel - 1))) fail_code();
}

Vec3f z1_from_pixel_angles(int px, int pz, float lambda, float gamma0, float omega, float chi, float phi) {
    float x = static_cast<float>(px), z = static_cast<float>(pz);
    float gamma = 0.0f, nu = 0.0f, xd = 0.0f, zd = 0.0f;
    // dir 1 is the pixel-to-angle direction; x and z are copies, and gamma comes back with gamma0
    // included.
    pixel_angles_local(1, gamma0, gamma, nu, xd, zd, x, z);
    return z1_from_gamma_nu(lambda, chi, phi, gamma, omega, nu);
}

void pixel_angles_tof(int dir, float gamma0, float& lambda, float& nu, float& gamma, float& xd, float& zd,
                      float& px, float& t, float& pz) {
    clear_error_if_set();
    const TofDetectorGeometryType& g = tof_detector_geometry;
    const float w = g.horiz_size, hgt = g.vert_size;
    const float nh = static_cast<float>(g.horiz_pxel), nv = static_cast<float>(g.vert_pxel);
    // Integer halves: 33 columns give h = 16.
    const float h = static_cast<float>(g.horiz_pxel / 2), v = static_cast<float>(g.vert_pxel / 2);
    const float ox = g.det_off_x, oy = g.det_off_y, oz = g.det_off_z;
    const float r = g.dist_det, l0 = g.primary_path, t0 = g.time_offset, k = g.tof_factor;
    const bool sized = w != 0.0f && hgt != 0.0f && g.horiz_pxel != 0 && g.vert_pxel != 0;

    if (dir >= 0) {
        if (!sized) {
            fail_code();
            gamma = nu = xd = zd = lambda = 0.0f;
            return;
        }
        // NaN is tested separately because fabs(NaN) > h is false.
        if (std::fabs(px) > h || std::fabs(pz) > v || std::isnan(px) || std::isnan(pz)) {
            fail_code();
            return;
        }
        xd = px * w / nh;
        zd = pz * hgt / nv;
        const float x = xd + ox, y = r + oy, z = zd + oz;
        const float rho = std::sqrt(x * x + y * y);
        const float l = std::sqrt(rho * rho + z * z);
        gamma = atan2d(x, y) + gamma0;
        nu = atan2d(z, rho);
        // From (t + t0) K = (L + L0) lambda; for example, t + t0 = 1000, K = 4 and L + L0 = 2000
        // give lambda = 2.
        lambda = (t0 + t) * k / (l + l0);
        return;
    }

    if (!sized || k == 0.0f) {
        fail_code();
        xd = zd = px = pz = t = 0.0f;
        return;
    }
    const float dg = gamma - gamma0;
    // tand diverges at 90 degrees, and the negated test also rejects NaN.
    if (!(std::fabs(dg) < 90.0f)) {
        fail_code();
        return;
    }
    const float c = r + oy;
    const float t1 = tand(dg), t2 = tand(nu);
    const float s = std::sqrt(1.0f + t1 * t1);
    xd = c * t1 - ox;
    // c·s is the horizontal distance c/|cos dg|, so zd is that distance times tan(nu), less oz.
    zd = c * t2 * s - oz;
    px = nh * xd / w;
    pz = nv * zd / hgt;
    if (!(std::fabs(px) <= h && std::fabs(pz) <= v)) {
        fail_code();
        return;
    }
    const float a = c * t1, b = c * t2 * s;
    // Flight path from the sample to the hit point, whose x and z are a and b.
    const float l = std::sqrt(c * c + a * a + b * b);
    t = (l + l0) * lambda / k - t0;
}

}  // namespace kolt
