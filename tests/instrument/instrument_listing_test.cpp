/*
 * Tests reading an instrument file into the globals current_instrm and current_orient, and
 * print_current_instrm in its keyword form (true) and its report form (false). The fixture writes
 * files to a temporary directory, reads them, and captures a listing as text. Round-trip tests
 * write the keyword form, reset both globals, read it back and compare field by field; golden
 * tests pin exact lines. Because the instrument and orientation are globals, each test's reads and
 * edits carry into the listings that follow within that test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// getline drops the final newline, so text ending in "\n" gives no trailing empty element; a blank
// line inside gives "".
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

bool has_line(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}
// rfind(p, 0) can only match at position 0, so this is a starts-with test.
bool has_prefix(const std::vector<std::string>& lines, const std::string& p) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; });
}
// Returns lines.size() when nothing matches, so an absent line sorts after any found one.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& p) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(p, 0) == 0) return i;
    return lines.size();
}

class InstrumentListing : public ::testing::Test {
protected:
    // Both are globals that outlive a test, so each test starts from a cleared error and an unset
    // orientation.
    void SetUp() override {
        clear_error();
        current_orient = OrientationType{};
    }
    void read(const std::string& content) {
        read_current_instrm(dir.write("inst.txt", content));
        // An ASSERT inside a void helper returns only from the helper; the calling test goes on.
        ASSERT_EQ(error_state.code, 0) << error_state.message.str();
    }
    std::string listing(bool keyword) {
        const std::string path = dir.file("listing.txt");
        // The file is closed before it is read so all written text is flushed.
        std::FILE* f = std::fopen(path.c_str(), "w");
        print_current_instrm(f, keyword);
        std::fclose(f);
        return test::read_file(path);
    }
    // Writes the keyword form, forgets everything, and reads it back.
    void write_and_read_back() {
        // Resetting both globals before reading means the compared values can only come from the
        // written text.
        const std::string text = listing(true);
        current_instrm = DiffractometerType{};
        current_orient = OrientationType{};
        read_current_instrm(dir.write("back.txt", text));
        ASSERT_EQ(error_state.code, 0) << error_state.message.str() << "\n" << text;
    }
    test::TempDir dir;
};

template <std::size_t R>
void expect_same_table(const FArray<float, R>& a, const FArray<float, R>& b, const char* what) {
    ASSERT_EQ(a.extents(), b.extents()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a.data()[i], b.data()[i]) << what << " " << i;
}

void expect_same_instrument(const DiffractometerType& a, const DiffractometerType& b) {
    EXPECT_EQ(a.info, b.info);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.geom, b.geom);
    EXPECT_EQ(a.igeom, b.igeom);
    EXPECT_EQ(a.blfr, b.blfr);
    EXPECT_EQ(a.dist_units, b.dist_units);
    EXPECT_EQ(a.rot_order, b.rot_order);
    EXPECT_EQ(a.angl_units, b.angl_units);
    EXPECT_EQ(a.det_type, b.det_type);
    EXPECT_EQ(a.ipsd, b.ipsd);
    EXPECT_EQ(a.data_ordering, b.data_ordering);
    EXPECT_EQ(a.dist_det, b.dist_det);
    EXPECT_EQ(a.wave, b.wave);
    EXPECT_EQ(a.lambda_min, b.lambda_min);
    EXPECT_EQ(a.lambda_max, b.lambda_max);
    EXPECT_EQ(a.vert_size, b.vert_size);
    EXPECT_EQ(a.horiz_size, b.horiz_size);
    EXPECT_EQ(a.anode_gap, b.anode_gap);
    EXPECT_EQ(a.cathode_gap, b.cathode_gap);
    EXPECT_EQ(a.vert_pxel, b.vert_pxel);
    EXPECT_EQ(a.horiz_pxel, b.horiz_pxel);
    EXPECT_EQ(a.is_tilted, b.is_tilted);
    EXPECT_EQ(a.gn_centre, b.gn_centre);
    EXPECT_EQ(a.tilt_angles, b.tilt_angles);
    EXPECT_EQ(a.e1, b.e1);
    EXPECT_EQ(a.e2, b.e2);
    EXPECT_EQ(a.e3, b.e3);
    EXPECT_EQ(a.is_limited, b.is_limited);
    EXPECT_EQ(a.gam_pos_limits, b.gam_pos_limits);
    EXPECT_EQ(a.gam_neg_limits, b.gam_neg_limits);
    EXPECT_EQ(a.nu_limits, b.nu_limits);
    EXPECT_EQ(a.resol, b.resol);
    EXPECT_EQ(a.x_limits, b.x_limits);
    EXPECT_EQ(a.z_limits, b.z_limits);
    EXPECT_EQ(a.num_ang, b.num_ang);
    for (int i = 0; i < kMaxAngMotors; ++i) {
        EXPECT_EQ(a.ang_names[i], b.ang_names[i]) << i;
        EXPECT_EQ(a.ang_limits[i], b.ang_limits[i]) << i;
        EXPECT_EQ(a.ang_offsets[i], b.ang_offsets[i]) << i;
        EXPECT_EQ(a.ang_velocity[i], b.ang_velocity[i]) << i;
    }
    EXPECT_EQ(a.num_disp, b.num_disp);
    for (int i = 0; i < kMaxDispMotors; ++i) {
        EXPECT_EQ(a.disp_names[i], b.disp_names[i]) << i;
        EXPECT_EQ(a.disp_limits[i], b.disp_limits[i]) << i;
        EXPECT_EQ(a.disp_offsets[i], b.disp_offsets[i]) << i;
    }
    EXPECT_EQ(a.det_off, b.det_off);
    EXPECT_EQ(a.is_range_time, b.is_range_time);
    // Each table is compared only when its flag says it is present.
    if (a.is_range_time) expect_same_table(a.range_time, b.range_time, "range_time");
    EXPECT_EQ(a.is_det_alphas, b.is_det_alphas);
    if (a.is_det_alphas) expect_same_table(a.det_alphas, b.det_alphas, "det_alphas");
    EXPECT_EQ(a.is_det_sigma_alphas, b.is_det_sigma_alphas);
    if (a.is_det_sigma_alphas) expect_same_table(a.det_sigma_alphas, b.det_sigma_alphas, "sigma");
    EXPECT_EQ(a.is_det_shifts, b.is_det_shifts);
    if (a.is_det_shifts) expect_same_table(a.det_shifts, b.det_shifts, "det_shifts");
    EXPECT_EQ(a.is_resol_surface, b.is_resol_surface);
    if (a.is_resol_surface) {
        EXPECT_EQ(a.resol_surface_nrows, b.resol_surface_nrows);
        EXPECT_EQ(a.resol_surface_ncols, b.resol_surface_ncols);
        expect_same_table(a.resol_surface, b.resol_surface, "resol_surface");
    }
}

// Detector tables are 3 rows by 4 columns and DET_SHIFTS has 4 values, matching the pixel counts
// from DIM_XZ; one motor name is quoted because it contains a blank.
const char* const kFull =
    "INFO  Round trip instrument\n"
    "NAME  TK2-like\n"
    "GEOM 2 Eulerian_4C\n"
    "BLFR z-down\n"
    "ROT_ORDER zyx\n"
    "DIST_UNITS cm\n"
    "ANGL_UNITS rad\n"
    "DATA_ORDERING Bottom_Left_Top_Right\n"
    "DET_TYPE Cylinder ipsd 3\n"
    "DIST_DET 488.25\n"
    "WAVE 1.54\n"
    "DIM_XZ 64.0 32.0 4 3\n"
    "GAPS_CA_AN 16.0 10.6667\n"
    "GN_CENTRE -145.5 2.25\n"
    "TILT_ANGLES 0.5 0 -0.25\n"
    "RESOL 0.75\n"
    "GAM+_LIMITS 5 150\n"
    "GAM-_LIMITS -150 -5\n"
    "NU_LIMITS -20 20\n"
    "X_LIMITS 0 64\n"
    "Z_LIMITS 0 32\n"
    "SETTING 0 1 0 -1 0 0 0 0 1\n"
    "UBMAT\n"
    " 0.1 0.02 -0.03\n"
    " -0.01 0.12 0.04\n"
    " 0.05 -0.06 0.13\n"
    "NUM_ANG 3\n"
    "ANG_LIMITS\n"
    " 2Theta -10 130 0.5 2\n"
    " Omega -180 180 -0.25 1.5\n"
    " 'Phi axis' -360 360 0 10\n"
    "RANGE_TIME\n"
    " 2Theta 2\n 10 1.5\n 20 2.5\n"
    " Omega 1\n 5 1\n"
    " Phi 0\n"
    "NUM_DISP 2\n"
    "DISP_LIMITS\n"
    " x -5 5 0.5\n"
    " y -2.5 2.5 -0.125\n"
    "RESOLUTION_SURFACE 2 3\n"
    " 1 2 3\n 4 5 6.5\n"
    "DET_OFF 0.1 -0.2 0.3\n"
    "DET_ALPHAS\n"
    " 1.0 1.1 1.2 1.3\n 0.9 0.8 0.7 0.6\n 1 1 1 1001.5\n"
    "DET_SIGMA_ALPHAS\n"
    " 0.01 0.02 0.03 0.04\n 0.05 0.06 0.07 0.08\n 0.1 0.1 0.1 0.1\n"
    "DET_SHIFTS\n"
    " shifts\n"
    " 0.5 -0.5 0.25 -0.25\n";

TEST_F(InstrumentListing, KeywordFormReadsBackToTheSameInstrument) {
    read(kFull);
    ASSERT_TRUE(current_orient.is_set);
    const DiffractometerType before = current_instrm;
    const OrientationType orient = current_orient;
    write_and_read_back();
    expect_same_instrument(before, current_instrm);
    // The orientation: the setting is applied once, as in the original.
    ASSERT_TRUE(current_orient.is_set);
    EXPECT_EQ(current_orient.wave, orient.wave);
    EXPECT_EQ(current_orient.setting, orient.setting);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(current_orient.ub[i][j], orient.ub[i][j], 1e-8f) << i << j;
}

TEST_F(InstrumentListing, KeywordFormWithoutOrientationKeepsTheInstrumentWavelength) {
    // Also: a setting matrix, wavelength limits of a four-circle instrument and
    // some limits short of all four kinds (not limited).
    read("WAVE 1.25\nWAVE_LIMITS 1.0 1.5\nDET_TYPE Flat_rect\nSETTING 0 1 0 -1 0 0 0 0 1\n"
         "GAM+_LIMITS 5 150\nNU_LIMITS -20 20\nNUM_ANG 2\nANG_LIMITS\n'' 1 2 0 1\nb 1 2 0 1\n");
    ASSERT_FALSE(current_instrm.is_limited);
    DiffractometerType before = current_instrm;
    std::vector<std::string> lines = split(listing(true));
    EXPECT_TRUE(has_line(lines, "WAVE         1.25000"));
    EXPECT_TRUE(has_line(lines, "WAVE_LIMITS    1.000   1.500"));
    EXPECT_TRUE(has_line(lines, "DET_TYPE Flat_rect"));
    EXPECT_TRUE(has_line(lines, "GAM+_LIMITS  5.00000 150.00000"));
    EXPECT_TRUE(has_line(lines, "NU_LIMITS    -20.00000 20.00000"));
    // Limits left at their defaults are not written.
    EXPECT_FALSE(has_prefix(lines, "GAM-_LIMITS"));
    EXPECT_FALSE(has_prefix(lines, "X_LIMITS"));
    EXPECT_FALSE(has_prefix(lines, "UBMAT"));
    write_and_read_back();
    expect_same_instrument(before, current_instrm);
    EXPECT_FALSE(current_orient.is_set);

    // All four kinds away from their defaults without being limited (no
    // reading gives that): the z limits are left out, the instrument stays
    // not limited.
    current_instrm.x_limits = {1, 2};
    current_instrm.z_limits = {3, 4};
    lines = split(listing(true));
    EXPECT_TRUE(has_line(lines, "X_LIMITS     1.00000 2.00000"));
    EXPECT_FALSE(has_prefix(lines, "Z_LIMITS"));
    write_and_read_back();
    EXPECT_FALSE(current_instrm.is_limited);
    // The written x limits are read back even though the instrument stays not limited.
    EXPECT_EQ(current_instrm.x_limits, (std::array<float, 2>{1, 2}));
}

TEST_F(InstrumentListing, KeywordFormGoldenLines) {
    read("GEOM 2 Eulerian_4C\nDIM_XZ 256.0 64.0 512 128\nGAPS_CA_AN 0.5 1.5\n"
         "GAM+_LIMITS 0 140\nGAM-_LIMITS 0 0\nNU_LIMITS -15 15\nX_LIMITS 0 40\nZ_LIMITS 0 40\n"
         "DET_OFF 0.1 -0.2 0.3\nUBMAT\n1 0 0\n0 2 0\n0 0 3\n");
    // Keywords not given in the file are listed with their defaults, e.g. z-up, xyz, mm, deg, WAVE
    // 0.5 and RESOL 0.5, and DIM_XZ is written as DIM_XZP.
    const std::vector<std::string> lines = split(listing(true));
    const std::vector<std::string> expected = {
        "INFO Current_Instrument" + std::string(62, ' '),
        "NAME             ",
        "GEOM   2  Eulerian_4C    ",
        "BLFR z-up  ",
        "ROT_ORDER xyz",
        "DIST_UNITS mm  ",
        "ANGL_UNITS deg ",
        "DATA_ORDERING unknown" + std::string(23, ' '),
        "DIST_DET    0.000",
        "DIM_XZP      256.000  64.000  512  128",
        "GAPS_CA_AN    0.5000  1.5000",
        "WAVE         0.50000",
        "GN_CENTRE    0.00000 0.00000",
        "TILT_ANGLES  0.00000 0.00000 0.00000",
        "RESOL        0.50000",
        // Fields widened to keep a blank before values that fill them.
        "GAM+_LIMITS  0.00000 140.00000",
        "GAM-_LIMITS  0.00000 0.00000",
        "NU_LIMITS    -15.00000 15.00000",
        "X_LIMITS     0.00000 40.00000",
        "Z_LIMITS     0.00000 40.00000",
        "UBMAT",
        "   1.000000000   0.000000000   0.000000000",
        "   0.000000000   2.000000000   0.000000000",
        "   0.000000000   0.000000000   3.000000000",
        "SETTING     1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0",
        "NUM_ANG     0",
        "NUM_DISP    0",
        "",
        " => No resolution surface has been provided",
        "DET_OFF     0.1000   -0.2000    0.3000",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(InstrumentListing, LaueAndLargeDetectorsWriteNoTables) {
    read("GEOM 3 Laue\nWAVE_LIMITS 0.8 5.2\nDIM_XZ 4 4 4 4\nUBMAT\n1 0 0\n0 1 0\n0 0 1\nDET_ALPHAS\n"
         "1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n");
    std::vector<std::string> lines = split(listing(true));
    // In the Laue keyword form WAVE is written before WAVE_LIMITS.
    EXPECT_LT(index_of(lines, "WAVE  "), index_of(lines, "WAVE_LIMITS  "));
    EXPECT_TRUE(has_line(lines, "WAVE_LIMITS    0.800   5.200"));
    EXPECT_FALSE(has_prefix(lines, "UBMAT"));
    EXPECT_FALSE(has_prefix(lines, "DET_ALPHAS"));
    const DiffractometerType before = current_instrm;
    write_and_read_back();
    EXPECT_EQ(current_instrm.lambda_min, before.lambda_min);
    EXPECT_EQ(current_instrm.lambda_max, before.lambda_max);

    read("GEOM 3 Laue\nWAVE_LIMITS 0.8 5.2\nUBMAT\n1 0 0\n0 1 0\n0 0 1\n");
    lines = split(listing(false));
    EXPECT_TRUE(has_line(lines, "  LAMBDA_MIN:    0.800 Angstroms"));
    EXPECT_TRUE(has_line(lines, "  LAMBDA_MAX:    5.200 Angstroms"));
    EXPECT_FALSE(has_prefix(lines, "  WAVELENGTH:"));

    // "laue" in lower case is not a Laue instrument.
    read("GEOM 3 laue\nWAVE_LIMITS 0.8 5.2\nUBMAT\n1 0 0\n0 1 0\n0 0 1\n");
    EXPECT_FALSE(has_prefix(split(listing(true)), "WAVE_LIMITS"));
    EXPECT_TRUE(has_line(split(listing(false)), "  WAVELENGTH:  3.0000 angstroms"));

    // 512 x 512 with all three tables: all written; 513 columns: none.
    DiffractometerType& d = current_instrm;
    // At 512 x 512 all three tables are written; with 513 columns none is written.
    for (int h : {512, 513}) {
        d.vert_pxel = 512;
        d.horiz_pxel = h;
        d.det_alphas.resize({512, std::size_t(h)});
        d.det_sigma_alphas.resize({512, std::size_t(h)});
        d.det_shifts.resize({std::size_t(h)});
        d.is_det_alphas = d.is_det_sigma_alphas = d.is_det_shifts = true;
        lines = split(listing(true));
        EXPECT_EQ(has_line(lines, "DET_ALPHAS"), h == 512);
        EXPECT_EQ(has_line(lines, "DET_SIGMA_ALPHAS"), h == 512);
        EXPECT_EQ(has_line(lines, "DET_SHIFTS"), h == 512);
    }
    // A table whose extents are not the pixel counts is not written.
    d.det_alphas.resize({32, 32});
    d.horiz_pxel = 512;
    EXPECT_FALSE(has_line(split(listing(true)), "DET_ALPHAS"));
}

TEST_F(InstrumentListing, MotorsAndRangeTime) {
    // No motors: no ANG_LIMITS heading (a reading would refuse it).
    read("WAVE 1\n");
    EXPECT_FALSE(has_prefix(split(listing(true)), "ANG_LIMITS"));
    EXPECT_FALSE(has_prefix(split(listing(false)), "  NUMBER_ANG:"));

    // Pairs up to the last with a range above 1.0e-4; a motor with none has 0.
    read("NUM_ANG 2\nANG_LIMITS\na 0 1 0 1\nb 0 1 0 1\nRANGE_TIME\na 3\n1 2\n0.00005 3\n4 5\nb 1\n0.0001 9\n"
         "NUM_DISP 1\nDISP_LIMITS\nx -5 5 0.5\n");
    std::vector<std::string> lines = split(listing(true));
    const std::size_t i = index_of(lines, "RANGE_TIME");
    ASSERT_LT(i + 6, lines.size());
    EXPECT_EQ(lines[i + 1], "a              3");
    EXPECT_EQ(lines[i + 2], "    1.0000    2.0000");
    // The range 0.00005 prints as 0.0000 at four decimals.
    EXPECT_EQ(lines[i + 3], "    0.0000    3.0000");
    EXPECT_EQ(lines[i + 5], "b              0");
    EXPECT_EQ(lines[i + 6], "DISP_LIMITS");

    lines = split(listing(false));
    EXPECT_TRUE(has_line(lines, "  NUMBER_DISP:     1"));
    EXPECT_TRUE(has_line(lines, "         x              -5.000    5.000    0.500"));
    EXPECT_TRUE(has_line(lines, "RANGE_TIME:"));
    EXPECT_TRUE(has_line(lines, "            b              0"));
}

TEST_F(InstrumentListing, ReportFormGoldenLines) {
    read(kFull);
    const std::vector<std::string> lines = split(listing(false));
    // The rule is one blank followed by 75 dashes.
    const std::string rule = " " + std::string(75, '-');
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[1], " ---   INFORMATION ABOUT THE CURRENT INSTRUMENT AND ORIENTATION MATRIX   ---");
    EXPECT_EQ(lines[2], rule);
    EXPECT_EQ(lines[3], " ");
    for (const std::string& l : {
             // The quoted motor name 'Phi axis' appears without its quotes, and the e2 line shows
             // (-1, 0, 0), the second triple of SETTING.
             std::string("        NAME: TK2-like    "),
             std::string("  DIST_SDETR:  488.250 cm  "),
             std::string("  HORIZ_PXEL:     4"),
             std::string("   GN_CENTRE:  -145.500    2.250"),
             std::string("  NUMBER_ANG:     3"),
             std::string("         Phi axis     -360.000  360.000    0.000   10.000"),
             std::string("  DET_OFFSET:     0.10   -0.20    0.30"),
             std::string("   e2_COMPNT:   -1.000   0.000   0.000"),
             std::string("       ORIENTATION MATRIX  UB                       INVERSE OF UB-MATRIX"),
             std::string("  WAVELENGTH:  1.5400 angstroms"),
             std::string("RESOLUTION SURFACE OF THE INSTRUMENT: TK2-like"),
             std::string("                4.0000    5.0000    6.5000"),
         })
        EXPECT_TRUE(has_line(lines, l)) << l;
    // The report form lists no DET_ALPHAS table.
    EXPECT_FALSE(has_prefix(lines, "DET_ALPHAS"));
}

TEST_F(InstrumentListing, StandardOutputByDefault) {
    read("NAME stdout-test\n");
    ::testing::internal::CaptureStdout();
    // With no argument the listing goes to standard output; it is flushed before capture ends so
    // buffered text is included.
    print_current_instrm();
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("        NAME: stdout-test"), std::string::npos);
}

}  // namespace
}  // namespace kolt
