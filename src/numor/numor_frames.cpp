/*
 * Copies one detector frame of a single-crystal numor (a column of `counts`) into a 2-D image, or
 * turns one pixel of a frame into a diffraction vector. get_counts takes its storage rule from the
 * instrument name, and for tk2 and tk7 also from the header year. It checks the frame and the
 * image size, then converts each count to the image's element type. numor_frame_to_image maps
 * pixels by one of several index orderings and can scale them by the det_alphas table of
 * current_instrm. z1_from_numor_pixel reads the frame's scanned angles, current_orient and
 * detector_geometry, and never writes them; every failure goes through report_flag_error.
 */
#include <kolt/numor/numor_frames.hpp>

#include <cmath>
#include <limits>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/instrument/detector_models.hpp>
#include <kolt/instrument/geometry.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>

namespace kolt {

namespace {

// Chooses how counts become integers: ByYear truncates toward zero, Reshape rounds to the nearest
// integer.
enum class Rule { ByYear, Reshape };

// Count to integer toward zero, kept inside the int range (NaN gives 0).
std::int32_t truncated(float v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(static_cast<double>(v));
    // The clamp keeps the cast from overflowing: 3.9 gives 3, -3.9 gives -3, and 3e10 gives the
    // int32 maximum.
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

// The pointer is only a tag that picks the overload by image type, and null is always passed; a
// float image ignores the rule.
std::int32_t to_image(float v, Rule r, std::int32_t*) { return r == Rule::ByYear ? truncated(v) : fmt::nint(v); }
float to_image(float v, Rule, float*) { return v; }

// The two-digit year of the header (an I2 field, blanks counting as nothing);
// false when it is not a number.
bool header_year(const FText<32>& header, int& year) {
    int v = 0;
    bool neg = false;
    // Indices 21 and 22 are the header's characters 22-23. A sign is accepted only in the first of
    // them: " 7" gives 7, "-5" gives -5, and two blanks give 0 with success.
    for (std::size_t i = 21; i <= 22; ++i) {
        const char c = header[i];
        if (c == ' ') continue;
        if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
        else if (i == 21 && (c == '-' || c == '+')) neg = c == '-';
        else return false;
    }
    year = neg ? -v : v;
    return true;
}

bool frame_held(std::int32_t frame, const SxtalNumorType& n) {
    // Extent 1 of counts is the number of frames, so a negative or too-large frame fails here.
    return frame >= 0 && static_cast<std::size_t>(frame) < n.counts.extent(1);
}

template <class T>
void get_counts_impl(std::int32_t frame, const SxtalNumorType& numor, std::string_view instrument,
                     FArray<T, 2>& image) {
    // Clearing first means every early return leaves the image zero.
    image.fill(T{});
    const std::string inst = lower_case(trim(instrument));
    Rule rule;
    bool by_column = true;
    if (inst == "tk2" || inst == "tk7") {
        rule = Rule::ByYear;
        int year = 0;
        if (!header_year(numor.header, year)) {
            report_flag_error("Error in Get_Counts: the year in the numor header cannot be read!");
            return;
        }
        // Year 85 reads column by column; year 5, or 0 from a blank field, reads row by row.
        by_column = year >= 71 && year <= 98;
    } else if (inst == "tk1_vb") {
        report_flag_error("Can't read TK1 Vertical Banana Detector data!");
        return;
    } else if (inst == "tk1_hb" || inst == "tk1" || inst == "tkb" || inst == "tk9" || inst == "1") {
        rule = Rule::Reshape;
    } else {
        report_flag_error("Error in Get_Counts: Unknown machine!");
        return;
    }
    if (!frame_held(frame, numor)) {
        report_flag_error("Error in Get_Counts: frame out of range!");
        return;
    }
    const std::size_t m = image.extent(0), n = image.extent(1);
    // Both layouts read only indices below m*n, so this bound is enough; a smaller image takes
    // just the first m*n counts.
    if (image.size() > numor.counts.extent(0)) {
        report_flag_error("Error in Get_Counts: image larger than the frame!");
        return;
    }
    const float* c = numor.counts.column(static_cast<std::size_t>(frame));
    T* out = image.data();
    // Writes column-major. In the row-by-row case with m=2 and n=3, image(1,0) takes c[0+1*3] =
    // c[3].
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t a = 0; a < m; ++a)
            out[a + b * m] = to_image(c[by_column ? a + b * m : b + a * n], rule, static_cast<T*>(nullptr));
}

}  // namespace

void get_counts(std::int32_t frame, const SxtalNumorType& numor, std::string_view instrument,
                FArray<std::int32_t, 2>& image) {
    get_counts_impl(frame, numor, instrument, image);
}

void get_counts(std::int32_t frame, const SxtalNumorType& numor, std::string_view instrument,
                FArray<float, 2>& image) {
    get_counts_impl(frame, numor, instrument, image);
}

void numor_frame_to_image(std::int32_t frame, std::int32_t ordering, const SxtalNumorType& numor,
                          FArray<float, 2>& image, bool efficiency) {
    const DiffractometerType& ci = current_instrm;
    // A non-positive pixel count becomes 0, so nothing is copied.
    const std::size_t h = ci.horiz_pxel > 0 ? std::size_t(ci.horiz_pxel) : 0;
    const std::size_t v = ci.vert_pxel > 0 ? std::size_t(ci.vert_pxel) : 0;
    auto fail = [&](const char* what) {
        image.fill(0.0f);
        report_flag_error(std::string("Error in Numor_Frame_To_Image: ") + what);
    };
    if (!frame_held(frame, numor)) return fail("frame out of range!");
    if (h * v > numor.counts.extent(0)) return fail("detector larger than the frame!");
    if (image.extent(0) < h || image.extent(1) < v) return fail("image smaller than the detector!");
    if (efficiency && (ci.det_alphas.extent(0) != v || ci.det_alphas.extent(1) != h))
        return fail("efficiency table not of the detector's size!");

    const float* c = numor.counts.column(static_cast<std::size_t>(frame));
    // For an unknown ordering the loop never runs, but the efficiency step still scales whatever
    // the image held.
    const bool known = ordering >= 1 && ordering <= 4;
    for (std::size_t z = 0; known && z < v; ++z)
        for (std::size_t x = 0; x < h; ++x) {
            std::size_t k;
            switch (ordering) {
                // With H=3 and V=2, pixel (0,0) takes c[0+2*2] = c[4]; the largest index is H*V-1.
                case 3: k = z + (h - 1 - x) * v; break;
                // With H=3 and V=2, pixel (0,0) takes c[2+1*3] = c[5], the last pixel of the
                // frame.
                case 4: k = (h - 1 - x) + (v - 1 - z) * h; break;
                default: k = x + z * h; break;
            }
            image(x, z) = c[k];
        }
    if (efficiency)
        for (std::size_t z = 0; z < v; ++z)
            for (std::size_t x = 0; x < h; ++x) image(x, z) *= ci.det_alphas(z, x);
}

Vec3f z1_from_numor_pixel(std::int32_t px, std::int32_t pz, std::int32_t frame, const SxtalNumorType& numor) {
    auto fail = [](const char* what) {
        report_flag_error(std::string("Error in Z1_From_Numor_Pixel: ") + what);
        return Vec3f{0.0f, 0.0f, 0.0f};
    };
    float phi = numor.angles[0], chi = numor.angles[1], omega = numor.angles[2], gamma0 = numor.angles[3];
    const std::string_view scan = numor.scan_type.trimmed();
    // Rows the scan needs in frame_params: a q-scan reads rows 3-6, so 7 rows; omega and phi read
    // row 3, so 4. Any other scan keeps the numor's own angles.
    const std::size_t rows = scan == "q-scan" ? 7 : (scan == "omega" || scan == "phi") ? 4 : 0;
    if (rows > 0) {
        if (frame < 0 || static_cast<std::size_t>(frame) >= numor.frame_params.extent(1) ||
            numor.frame_params.extent(0) < rows)
            return fail("frame out of range!");
        const auto f = static_cast<std::size_t>(frame);
        if (scan == "omega") omega = numor.frame_params(3, f);
        else if (scan == "phi") phi = numor.frame_params(3, f);
        else {
            gamma0 = numor.frame_params(3, f);
            omega = numor.frame_params(4, f);
            chi = numor.frame_params(5, f);
            phi = numor.frame_params(6, f);
        }
    }
    const float lambda = current_orient.wave;
    // Only an exact zero is refused before the wavelength is passed on.
    if (lambda == 0.0f) return fail("zero wavelength of the current orientation!");
    const DetectorGeometryType& g = detector_geometry;
    if (g.ipsd < 1 || g.ipsd > 3 || g.dist_det == 0.0f || g.horiz_pxel <= 0 || g.vert_pxel <= 0)
        return fail("detector geometry not set!");
    float x = static_cast<float>(px), z = static_cast<float>(pz);
    float gamma = 0.0f, nu = 0.0f, xd = 0.0f, zd = 0.0f;
    // gamma0 is the detector angle here; only gamma and nu go on to z1_from_gamma_nu.
    pixel_angles_local(1, gamma0, gamma, nu, xd, zd, x, z);
    return z1_from_gamma_nu(lambda, chi, phi, gamma, omega, nu);
}

}  // namespace kolt
