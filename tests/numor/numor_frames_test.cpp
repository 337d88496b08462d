/*
 * Checks three readers of single-crystal numor frames against small hand-built numors. get_counts
 * copies one frame into an image whose layout and integer conversion depend on the instrument name
 * and on the year in the numor header. numor_frame_to_image places a frame on the detector
 * described by current_instrm, using an ordering code and an optional efficiency table.
 * z1_from_numor_pixel turns a pixel of a frame into a scattering vector from the scan type, the
 * per-frame angle table, detector_geometry and current_orient. Errors go to the global
 * error_state, so checks clear it first, and the fixtures save and restore the globals they
 * change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/detector_models.hpp>
#include <kolt/instrument/geometry.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>
#include <kolt/numor/numor_frames.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt {
namespace {

// Two frames of six pixels: frame k holds 10 k + 1 .. 10 k + 6.
SxtalNumorType six_pixel_numor(const char* year = "98") {
    SxtalNumorType n;
    // Six pixels and two frames; counts is indexed (pixel, frame), so frame 1 holds 11 .. 16.
    init_sxtal_numor(n, 4, 6, 2);
    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t p = 0; p < 6; ++p) n.counts(p, k) = static_cast<float>(10 * k + p + 1);
    // Characters 22 and 23 (1-based) of the header hold the year.
    std::string h = "user      16-DEC-      12:00";
    // Zero-based indices 21 and 22 are the last two blanks before the time, so the year sits right
    // before "12:00"; a year of two blanks leaves the header unchanged.
    h[21] = year[0];
    h[22] = year[1];
    n.header = h;
    return n;
}

template <class T>
std::vector<T> values(const FArray<T, 2>& a) {
    // Flattens an image in storage order, first index fastest, which is the order the expected
    // vectors below are written in.
    return std::vector<T>(a.data(), a.data() + a.size());
}

TEST(GetCounts, YearRuleOfTk2AndTk7) {
    struct Case {
        const char* year;
        const char* instrument;
        std::vector<float> expected;  // the 2 x 3 image, first index fastest
    };
    // Frame 1 read pixel after pixel down the first index: image(0,0) = 11, image(1,0) = 12,
    // image(0,1) = 13.
    const std::vector<float> by_column = {11, 12, 13, 14, 15, 16};
    // Row by row, image(0,1) takes pixel 2 (value 12) and image(1,0) takes pixel 4 (value 14),
    // giving storage order 11, 14, 12, 15, 13, 16.
    const std::vector<float> by_row = {11, 14, 12, 15, 13, 16};  // first row 11, 12, 13
    // Years 71 and 98 give column order while 99, 05 and 70 give row order, so the cases straddle
    // both ends; names match regardless of case or trailing blanks, and a blank year takes row
    // order with no error.
    const Case cases[] = {{"98", "TK2", by_column}, {"71", "tk7", by_column}, {"99", "tk2", by_row},
                          {"05", "TK7 ", by_row},   {"70", "tk2", by_row},    {"  ", "tk2", by_row}};
    for (const Case& c : cases) {
        const SxtalNumorType n = six_pixel_numor(c.year);
        FArray<float, 2> image({2, 3});
        clear_error();
        // Frame indices are zero-based, so 1 is the second frame.
        get_counts(1, n, c.instrument, image);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_EQ(values(image), c.expected) << c.year << " " << c.instrument;
    }
}

// The other accepted names ignore the year and reshape the frame as stored, rounding to integers
// with halves away from zero, while tk2 in row order truncates toward zero.
TEST(GetCounts, ReshapeRuleAndIntegerConversions) {
    SxtalNumorType n = six_pixel_numor("99");
    n.counts(0, 0) = 2.5f;
    n.counts(1, 0) = -2.5f;
    n.counts(2, 0) = 7.9f;
    // With the year 99 these still fill column by column: 2.5 becomes 3, -2.5 becomes -3 and 7.9
    // becomes 8.
    for (const char* inst : {"tk1", "TK9", "tk9   ", "tkb", "tk1_hb", "1"}) {
        FArray<std::int32_t, 2> image({3, 2});
        get_counts(0, n, inst, image);
        EXPECT_EQ(values(image), (std::vector<std::int32_t>{3, -3, 8, 4, 5, 6})) << inst;
    }
    // An image smaller than the frame takes only its first pixels; with a single row, row order
    // reads pixels 0, 1 and 2.
    FArray<std::int32_t, 2> image({1, 3});
    get_counts(0, n, "tk2", image);  // year 99: row by row, truncated
    EXPECT_EQ(values(image), (std::vector<std::int32_t>{2, -2, 7}));
    // A float image receives the counts unconverted.
    FArray<float, 2> real({3, 2});
    get_counts(0, n, "tk9", real);
    EXPECT_EQ(values(real), (std::vector<float>{2.5f, -2.5f, 7.9f, 4, 5, 6}));
}

// Each failure sets error_state.code to 1 with its flag and message and leaves every element of
// the image zero.
TEST(GetCounts, FailuresLeaveAZeroImage) {
    const SxtalNumorType n = six_pixel_numor();
    const SxtalNumorType bad_year = six_pixel_numor("9x");
    struct Case {
        const SxtalNumorType* numor;
        std::int32_t frame;
        const char* instrument;
        std::size_t m, n;
        const char* message;
    };
    // The unreadable year is tried only with tk2, whose layout depends on it; the 7 x 1 image
    // needs seven pixels from a six-pixel frame.
    const Case cases[] = {
        {&n, 0, "zz9", 2, 3, "Error in Get_Counts: Unknown machine!"},
        {&n, 0, "TK1_VB", 2, 3, "Can't read TK1 Vertical Banana Detector data!"},
        {&n, 2, "tk9", 2, 3, "Error in Get_Counts: frame out of range!"},
        {&n, -1, "tk2", 2, 3, "Error in Get_Counts: frame out of range!"},
        {&n, 1, "tk9", 7, 1, "Error in Get_Counts: image larger than the frame!"},
        {&bad_year, 0, "tk2", 2, 3, "Error in Get_Counts: the year in the numor header cannot be read!"},
    };
    for (const Case& c : cases) {
        FArray<std::int32_t, 2> image({c.m, c.n});
        // Prefilling with 99 shows that the zeros are written by get_counts itself.
        image.fill(99);
        clear_error();
        get_counts(c.frame, *c.numor, c.instrument, image);
        EXPECT_EQ(error_state.code, 1) << c.message;
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.message, c.message);
        EXPECT_EQ(values(image), std::vector<std::int32_t>(c.m * c.n, 0)) << c.message;
    }
}

// A 2 x 3 detector (H 2, V 3) with an efficiency table det_alphas(z, x) = 1 + x + 10 z, so row z
// holds 10 z + 1 and 10 z + 2.
class FrameToImage : public ::testing::Test {
protected:
    void SetUp() override {
        // current_instrm is global; TearDown copies it back so later tests see the unchanged
        // instrument.
        saved = current_instrm;
        clear_error();
        current_instrm.horiz_pxel = 2;  // H
        current_instrm.vert_pxel = 3;   // V
        current_instrm.det_alphas.resize({3, 2});
        for (std::size_t z = 0; z < 3; ++z)
            for (std::size_t x = 0; x < 2; ++x) current_instrm.det_alphas(z, x) = static_cast<float>(1 + x + 10 * z);
    }
    // Runs frame 0 (values 1 .. 6) through the given ordering into an image prefilled with -1,
    // which marks any element left unwritten.
    FArray<float, 2> image(std::int32_t ordering, bool eff = false) {
        FArray<float, 2> im({2, 3});
        im.fill(-1.0f);
        numor_frame_to_image(0, ordering, numor, im, eff);
        return im;
    }
    void TearDown() override { current_instrm = saved; }
    SxtalNumorType numor = six_pixel_numor();
    DiffractometerType saved;
};

// Ordering codes 1 and 2 copy the frame as stored, 4 reverses it, and 0 writes nothing yet raises
// no error.
TEST_F(FrameToImage, Orderings) {
    const std::vector<float> plain = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(values(image(1)), plain);
    EXPECT_EQ(values(image(2)), plain);
    const FArray<float, 2> o3 = image(3);
    EXPECT_EQ(o3(0, 0), 4.0f);  // vertical index fastest, horizontal axis reversed
    EXPECT_EQ(o3(1, 0), 1.0f);
    EXPECT_EQ(o3(1, 2), 3.0f);
    EXPECT_EQ(values(image(4)), (std::vector<float>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(values(image(0)), std::vector<float>(6, -1.0f));  // nothing written
    // The efficiency step multiplies image(x, z) by det_alphas(z, x) even when the ordering wrote
    // nothing: ordering 5 leaves the -1 fill, so the result is the negated table read row by row.
    EXPECT_EQ(values(image(5, true)), (std::vector<float>{-1, -2, -11, -12, -21, -22}));
    // With ordering 1: 3 x 11 = 33, 4 x 12 = 48, 5 x 21 = 105 and 6 x 22 = 132.
    EXPECT_EQ(values(image(1, true)), (std::vector<float>{1, 4, 33, 48, 105, 132}));
    EXPECT_EQ(error_state.code, 0);
}

// An image that cannot hold the detector, a frame outside 0 .. 1, or an efficiency table of the
// wrong shape each set the error and zero the image.
TEST_F(FrameToImage, FailuresZeroTheImage) {
    FArray<float, 2> small({2, 2});
    small.fill(-1.0f);
    numor_frame_to_image(0, 1, numor, small);
    EXPECT_EQ(error_state.message, "Error in Numor_Frame_To_Image: image smaller than the detector!");
    EXPECT_EQ(values(small), std::vector<float>(4, 0.0f));

    struct Case {
        std::int32_t frame;
        bool efficiency;
        const char* message;
    };
    const Case cases[] = {{2, false, "frame out of range!"}, {-1, false, "frame out of range!"},
                          {0, true, "efficiency table not of the detector's size!"}};
    // The transposed 2 x 3 table breaks only the efficiency case, since the frame cases do not ask
    // for efficiency.
    current_instrm.det_alphas.resize({2, 3});
    for (const Case& c : cases) {
        clear_error();
        FArray<float, 2> im({2, 3});
        im.fill(-1.0f);
        numor_frame_to_image(c.frame, 1, numor, im, c.efficiency);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(error_state.message, std::string("Error in Numor_Frame_To_Image: ") + c.message);
        EXPECT_EQ(values(im), std::vector<float>(6, 0.0f));
    }
    current_instrm.vert_pxel = 4;  // 8 pixels, the frame has 6
    // The image matches the new 2 x 4 detector, so only the frame size can fail.
    FArray<float, 2> im({2, 4});
    numor_frame_to_image(0, 1, numor, im);
    EXPECT_EQ(error_state.message, "Error in Numor_Frame_To_Image: detector larger than the frame!");
}

// A flat 3 x 3 detector, an identity UB with 1.5 as the first argument of set_orientation_ub, and
// a frame 1 whose per-frame rows 3 .. 6 are filled.
class NumorPixel : public ::testing::Test {
protected:
    void SetUp() override {
        saved_geometry = detector_geometry;
        saved_orient = current_orient;
        clear_error();
        set_detector_geometry(100.0f, 1.0f, 1.0f, 3, 3, 2);  // flat, centre pixel (1, 1)
        set_orientation_ub(1.5f, mat3_identity());
        init_sxtal_numor(numor, 4, 9, 2);
        numor.angles = {10.0f, 20.0f, 15.0f, 30.0f, 0.0f};  // phi, chi, omega, gamma, psi
        for (std::size_t r = 3; r < 7; ++r) numor.frame_params(r, 1) = static_cast<float>(5 * r);  // 15 .. 30
    }
    void expect_reflection(const Vec3f& z1, float two_theta, float omega, float chi, float phi) {
        // Compares with the vector for the given four-circle angles at the same 1.5, component by
        // component to within 1e-6.
        const Vec3f ref = z1_from_four_circle(1.5f, two_theta, omega, chi, phi);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(z1[i], ref[i], 1e-6f) << i;
    }
    void TearDown() override {
        detector_geometry = saved_geometry;
        current_orient = saved_orient;
    }
    SxtalNumorType numor;
    DetectorGeometryType saved_geometry;
    OrientationType saved_orient;
};

// z1_from_numor_pixel takes the pixel's two indices and then the frame.
TEST_F(NumorPixel, ScannedAnglesComeFromTheFrame) {
    // The centre pixel of the detector lies at the detector angle.
    numor.scan_type = "2theta";
    // A 2theta scan expects 2θ 30, ω 15, χ 20 and φ 10, the same as the omega scan gives while row
    // 3 still holds 15.
    expect_reflection(z1_from_numor_pixel(1, 1, 1, numor), 30, 15, 20, 10);
    numor.scan_type = "omega";
    expect_reflection(z1_from_numor_pixel(1, 1, 1, numor), 30, 15, 20, 10);  // row 3 holds 15
    numor.frame_params(3, 1) = 12.0f;
    expect_reflection(z1_from_numor_pixel(1, 1, 1, numor), 30, 12, 20, 10);
    numor.scan_type = "phi";
    // A phi scan takes φ from row 3 (now 12) and keeps ω at the numor's 15.
    expect_reflection(z1_from_numor_pixel(1, 1, 1, numor), 30, 15, 20, 12);
    numor.scan_type = "q-scan";
    // A q-scan reads rows 3 .. 6 as 2θ, ω, χ and φ: 12, 20, 25 and 30.
    expect_reflection(z1_from_numor_pixel(1, 1, 1, numor), 12, 20, 25, 30);
    EXPECT_EQ(error_state.code, 0);

    // A pixel off the centre, through the detector model.
    numor.scan_type = "omega";
    // Pixel (0, 2) lies off the centre: pixel_angles_local gives its gamma and nu for a detector
    // at 30, and the reference combines them with chi 20, phi 10 and omega 12 from row 3.
    float gamma = 0, nu = 0, xd, zd, px = 0, pz = 2;
    pixel_angles_local(1, 30.0f, gamma, nu, xd, zd, px, pz);
    const Vec3f z1 = z1_from_numor_pixel(0, 2, 1, numor);
    const Vec3f ref = z1_from_gamma_nu(1.5f, 20.0f, 10.0f, gamma, 12.0f, nu);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(z1[i], ref[i]);
    // A positive nu shows the pixel really is off the centre row, so the comparison exercises nu.
    EXPECT_GT(nu, 0.0f);
}

// Each unusable input gives the zero vector and an error: a frame past the last, a q-scan numor
// too small for its rows, a zero first argument to set_orientation_ub and a default detector
// geometry.
TEST_F(NumorPixel, UnusableInputsGiveAZeroVector) {
    const Vec3f zero{0, 0, 0};
    numor.scan_type = "omega";
    EXPECT_EQ(z1_from_numor_pixel(1, 1, 2, numor), zero);
    EXPECT_EQ(error_state.message, "Error in Z1_From_Numor_Pixel: frame out of range!");
    SxtalNumorType one_angle;
    init_sxtal_numor(one_angle, 1, 9, 2);  // 4 rows: no room for a q-scan
    one_angle.scan_type = "q-scan";
    clear_error();
    // Only the code is checked here, not the message.
    EXPECT_EQ(z1_from_numor_pixel(1, 1, 0, one_angle), zero);
    EXPECT_EQ(error_state.code, 1);

    set_orientation_ub(0.0f, mat3_identity());
    clear_error();
    EXPECT_EQ(z1_from_numor_pixel(1, 1, 0, numor), zero);
    EXPECT_EQ(error_state.message, "Error in Z1_From_Numor_Pixel: zero wavelength of the current orientation!");

    set_orientation_ub(1.5f, mat3_identity());
    // A default-constructed geometry counts as not set.
    detector_geometry = DetectorGeometryType{};
    clear_error();
    EXPECT_EQ(z1_from_numor_pixel(1, 1, 0, numor), zero);
    EXPECT_EQ(error_state.message, "Error in Z1_From_Numor_Pixel: detector geometry not set!");
}

}  // namespace
}  // namespace kolt
