// Golden numor listings: powder header and full listings, single-crystal
// header and full listings, and the generic listing of TK0, TK5 and other
// instruments.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <kolt/instrument/instrument.hpp>
#include <kolt/numor/numor_listings.hpp>
#include "support/capture.hpp"

namespace kolt {
namespace {

using Lines = std::vector<std::string>;

template <class Numor>
Lines listing(void (*print)(const Numor&, std::FILE*), const Numor& n) {
    // Runs a print function into a captured stream and splits the output into lines, so tests
    // compare whole listings line by line.
    return test::lines_of(test::capture([&](std::FILE* f) { print(n, f); }));
}

// The rule that frames each listing title: one blank and 75 dashes.
const std::string kRule = " " + std::string(75, '-');

// Integers right-aligned in fields of eight.
std::string i8(std::initializer_list<int> values) {
    std::string s;
    char buf[16];
    // Each value takes exactly eight characters, so i8({5, 5}) is seven blanks, a five, seven
    // blanks and a five.
    for (int v : values) std::snprintf(buf, sizeof buf, "%8d", v), s += buf;
    return s;
}

// Restores the current instrument's angle unit after a test.
struct AngleUnit {
    // Sets angl_units for the object's lifetime and restores the saved unit in the destructor,
    // since current_instrm is global and shared by later tests.
    explicit AngleUnit(const char* unit) : saved(current_instrm.angl_units) { current_instrm.angl_units = unit; }
    ~AngleUnit() { current_instrm.angl_units = saved; }
    FText<4> saved;
};

// The header listing prints text fields without trailing blanks and labels the time TIME(seg),
// where the full listing uses TIME(min).
TEST(NumorListings, PowderHeader) {
    PowderNumorType n;
    n.numor = 42;
    n.instrument = "TK5";
    n.header = "HDR text";
    n.scan_type = "2theta";
    n.scan_start = 1.0e9f;  // fits F14.3 exactly
    n.scan_step = 0.05f;
    n.monitor = 1000.5f;
    n.time = 60.f;
    n.temp_regul = 1.5f;
    n.temp_sample = 300.25f;
    n.mag_field = -2.f;
    // The setpoint is never set and prints as 0.000; numeric fields are fourteen characters with
    // three decimals.
    const Lines expected = {
        kRule,
        " ---  Header Information about the NUMOR:     42 of instrument TK5",
        kRule,
        " ",
        "         HEADER: HDR text",
        "          TITLE: ",
        "      INTRUMENT: TK5",
        "      SCAN_TYPE: 2theta",
        "     SCAN_START: 1000000000.000",
        "     SCAN_STEP :          0.050",
        "      MONITOR:       1000.500",
        "    TIME(seg):         60.000",
        "    Temp-SETPNT:          0.000 Kelvin",
        "    Temp-REGUL.:          1.500 Kelvin",
        "    Temp-SAMPLE:        300.250 Kelvin",
        " Magnetic Field:         -2.000",
        " ",
    };
    EXPECT_EQ(listing(print_powder_numor_header, n), expected);
}

// The full listing adds the angles, scan width, voltmeter, frame counts and the profile of counts.
TEST(NumorListings, PowderFull) {
    PowderNumorType n;
    init_powder_numor(n, 1, 12, 2);
    n.numor = 1234567;  // too wide for I6
    n.principal_angle = 1;
    n.instrument = "TK5";
    n.scan_type = "2theta";
    n.angles = {1.f, 2.f, 3.f, 4.f, 5.f};
    n.scan_start = 1.0e10f;  // too wide for F14.3
    n.scan_step = 0.1f;
    n.scan_width = 137.9f;
    for (int p = 0; p < 12; ++p) {
        n.counts(p, 0) = float(p);
        n.counts(p, 1) = float(100 + p);
    }
    n.counts(0, 0) = 2.5f;  // nearest integer, halves away from zero
    n.counts(1, 0) = -2.5f;
    // 2.49 rounds to 2, so the first line of frame 0 starts 3, -3, 2.
    n.counts(2, 0) = 2.49f;
    const std::string zero = "         0.000";
    // Unset header and title print as 32 blanks, instrument and scan type keep widths of 12 and 8,
    // and twelve pixels per frame print as a line of ten then a line of two, each frame starting a
    // new line.
    const Lines expected = {
        kRule,
        " ---  Information about the NUMOR: ****** of instrument TK5",
        kRule,
        " ",
        "         HEADER: " + std::string(32, ' '),
        "          TITLE: " + std::string(32, ' '),
        "      INTRUMENT: TK5         ",
        "      SCAN_TYPE: 2theta  ",
        "      ANGLE_PHI:          1.000",
        "      ANGLE_CHI:          2.000",
        "    ANGLE_OMEGA:          3.000",
        "    ANGLE_gamm:          4.000",
        "      ANGLE_PSI:          5.000",
        "     SCAN_START: **************",
        "     SCAN_STEP :          0.100",
        "     SCAN_WIDTH:        137.900",
        "      MONITOR: " + zero,
        "    TIME(min): " + zero,
        "    Temp-SETPNT: " + zero + " Kelvin",
        "    Temp-REGUL.: " + zero + " Kelvin",
        "    Temp-SAMPLE: " + zero + " Kelvin",
        "      VOLTMETER: " + zero,
        " Magnetic Field: " + zero,
        " ",
        "  Calc. angl. type:      0",
        "  Principal  angle:      1",
        "  Number of frames:      2",
        "  Number of angles:      1",
        "  Number of pixels:     12",
        " ",
        "  Profile with all counts in detector: ",
        i8({3, -3, 2, 3, 4, 5, 6, 7, 8, 9}),
        i8({10, 11}),
        i8({100, 101, 102, 103, 104, 105, 106, 107, 108, 109}),
        i8({110, 111}),
    };
    EXPECT_EQ(listing(print_powder_numor, n), expected);

    // No counts (a header-only reading) or no frames: nothing after the profile title.
    n.counts.release();
    EXPECT_EQ(listing(print_powder_numor, n).back(), "  Profile with all counts in detector: ");
    // Zero frames: the profile title is again the last line.
    init_powder_numor(n, 1, 20, 0);
    EXPECT_EQ(listing(print_powder_numor, n).back(), "  Profile with all counts in detector: ");
    // Counts smaller than the sizes: blank fields where they lack.
    init_powder_numor(n, 1, 2, 1);
    n.npixels = 3;
    n.counts.fill(5.f);
    // npixels is 3 but only two counts are stored, so the third field is eight blanks.
    EXPECT_EQ(listing(print_powder_numor, n).back(), i8({5, 5}) + std::string(8, ' '));
}

// The orientation block of the single-crystal listings with ub(1, 2) = 0.5.
Lines orientation_block() {
    // Each UB row prints with seven decimals; ub[0][1] appears in the first row, second column.
    return {
        "       ORIENTATION MATRIX  UB",
        " " + std::string(38, '-'),
        " ",
        "     0.0000000   0.5000000   0.0000000",
        "     0.0000000   0.0000000   0.0000000",
        "     0.0000000   0.0000000   0.0000000",
        " ",
    };
}

// Builds a single-crystal numor with scan settings and one UB entry; the caller picks the scan
// type.
SxtalNumorType sxtal(const char* scan_type) {
    SxtalNumorType n;
    n.numor = 7;
    n.instrument = "TK7";
    n.header = "H";
    n.title = "T";
    n.scan_type = scan_type;
    n.hkl_min = {1.f, 0.f, 0.f};
    n.hkl_max = {1.5f, 0.f, -2.f};
    n.delta_hkl = {0.05f, 0.f, -0.2f};
    n.scan_start = 0.1f;
    n.scan_step = 0.01f;
    n.scan_width = 1.f;
    // Matches the 0.5 shown by orientation_block.
    n.ub[0][1] = 0.5f;
    return n;
}

// In the header listing a q-scan labels scan start, step and width in r.l.u., any other type in
// the instrument's angle unit.
TEST(NumorListings, SingleCrystalHeaderScanUnits) {
    AngleUnit unit("deg");
    const std::string zero = "         0.000";
    for (const char* type : {"q-scan", "omega"}) {
        SCOPED_TRACE(type);
        // The angle unit prints after a blank and padded to four characters, so "deg" appears as "
        // deg ".
        const std::string u = std::string(type) == "q-scan" ? " r.l.u." : " deg ";
        Lines expected = {
            kRule,
            " ---  Information about the NUMOR:      7 of instrument TK7",
            kRule,
            " ",
            "         HEADER: H",
            "          TITLE: T",
            "      INTRUMENT: TK7",
            std::string("      SCAN_TYPE: ") + type,
            "      HKL(Min.):    1.000   0.000   0.000",
            "      HKL(Max.):    1.500   0.000  -2.000",
            "     SCAN_START:          0.100" + u,
            "     SCAN_STEP :          0.010" + u,
            "     SCAN_WIDTH:          1.000" + u,
            "    Temp-SETPNT: " + zero + " Kelvin",
            "    Temp-REGUL.: " + zero + " Kelvin",
            "    Temp-SAMPLE: " + zero + " Kelvin",
            "      VOLTMETER: " + zero,
            " Magnetic Field: " + zero,
            " ",
        };
        // The UB block closes the header listing.
        for (const auto& line : orientation_block()) expected.push_back(line);
        EXPECT_EQ(listing(print_sxtal_numor_header, sxtal(type)), expected);
    }
}

// Full single-crystal listing whose per-frame table and counts table cover fewer frames than
// nframes.
TEST(NumorListings, SingleCrystalFull) {
    AngleUnit unit("deg");
    SxtalNumorType n = sxtal("omega");
    n.coupling_fact = 2.f;
    n.angles = {1.f, 2.f, 3.f, 4.f, 5.f};
    n.preset = 5000.f;
    n.calc_angle_type = 1;
    n.principal_angle = 2;
    n.nframes = 3;
    n.nangles = 2;
    n.npixels = 2;
    n.frame_params.resize({5, 2});  // a per-frame table shorter than nframes
    // Per frame, rows 0, 1, 3 and 4 print as twelve-wide two-decimal numbers and row 2 as a
    // rounded eight-wide integer.
    const float fp[2][5] = {{10.f, 1000.f, 2.5f, 12.5f, 25.f}, {20.f, 2000.f, 7.49f, 13.f, 26.f}};
    for (int i = 0; i < 2; ++i)
        for (int r = 0; r < 5; ++r) n.frame_params(r, i) = fp[i][r];
    n.counts.resize({2, 3});
    n.counts(0, 0) = n.counts(1, 0) = 5.0e9f;  // a sum too large for any integer
    n.counts(0, 1) = 1.5f;
    n.counts(1, 1) = 1.f;
    const std::string zero = "         0.000";
    Lines expected = {
        kRule,
        " ---  Information about the NUMOR:      7 of instrument TK7",
        kRule,
        " ",
        "         HEADER: H" + std::string(31, ' '),
        "          TITLE: T",
        "      INTRUMENT: TK7         ",
        "      SCAN_TYPE: omega   ",
        "  COUPLING_FACT:    2.000",
        "      HKL(Min.):    1.000   0.000   0.000",
        "      HKL(Max.):    1.500   0.000  -2.000",
        "      DELTA-hkl:    0.050   0.000  -0.200",
        "      ANGLE_PHI:          1.000 deg ",
        "      ANGLE_CHI:          2.000 deg ",
        "    ANGLE_OMEGA:          3.000 deg ",
        "    ANGLE_gamm:          4.000 deg ",
        "      ANGLE_PSI:          5.000 deg ",
        "     SCAN_START:          0.100 deg ",
        "     SCAN_STEP :          0.010 deg ",
        "     SCAN_WIDTH:          1.000 deg ",
        "         PRESET:       5000.000",
        "    Temp-SETPNT: " + zero + " Kelvin",
        "    Temp-REGUL.: " + zero + " Kelvin",
        "    Temp-SAMPLE: " + zero + " Kelvin",
        "      VOLTMETER: " + zero,
        " Magnetic Field: " + zero,
        " ",
    };
    for (const auto& line : orientation_block()) expected.push_back(line);
    // Frame 1: 2.5 rounds to 3 and 5e9 + 5e9 overflows its eight-character field; frame 2: 7.49
    // gives 7 and 1.5 + 1 = 2.5 rounds to 3.
    for (const std::string line : {"  Calc. angl. type:      1", "  Principal  angle:      2",
                                   "  Number of frames:      3", "  Number of angles:      2",
                                   "  Number of pixels:      2", " ", "  Profile with all counts in detector: ",
                                   "       10.00     1000.00       12.50       25.00       3********",
                                   "       20.00     2000.00       13.00       26.00       7       3"})
        expected.push_back(line);
    // Frame 3 lacks per-frame values, so it prints 4 x 12 + 8 = 56 blanks before its count sum of
    // 0.
    expected.push_back(std::string(56, ' ') + "       0");  // no third column in the per-frame table
    EXPECT_EQ(listing(print_sxtal_numor, n), expected);

    // Without counts the frame lines have five fields.
    n.counts.release();
    const Lines lines = listing(print_sxtal_numor, n);
    // The last three lines are the frame lines, so size minus 3 is frame 1.
    EXPECT_EQ(lines[lines.size() - 3], "       10.00     1000.00       12.50       25.00       3");
    // Frame 3 is now only the 56 blanks.
    EXPECT_EQ(lines.back(), std::string(56, ' '));
}

// Sets count, names and values together; type_identity_t keeps the braced values out of deducing
// V, so V comes from the list itself.
template <class V>
void set_list(BasicNumList<V>& list, std::initializer_list<std::string_view> names,
              std::type_identity_t<std::vector<V>> values) {
    list.n = static_cast<std::int32_t>(values.size());
    list.names.assign(names.begin(), names.end());
    list.values = std::move(values);
}

// Common generic numor: numor 42, experiment exp1, a date with trailing blanks, and a sample block
// whose second entry has a blank name.
GenericNumorType generic(const char* instr) {
    GenericNumorType g;
    g.numor = 42;
    g.instr = instr;
    g.expname = "exp1";
    g.date = "01-Jan-24 10:00:00  ";
    set_list(g.sample_info, {"Name", ""}, {FText<80>("sample A"), FText<80>("orphan value")});
    return g;
}


// The sample entry with a blank name still prints, as ": orphan value", and the date loses its
// trailing blanks.
const Lines kGenericHead = {
    "#### Numor Information ####",
    "Numor: 000042",
    "Instrument: TK0" + std::string(34, ' ') + "Date: 01-Jan-24 10:00:00",
    "Experimental Name: exp1",
    " ",
    "#---- Sample Information ----#",
    "Name: sample A",
    ": orphan value",
    " ",
};

// TK0 prints every section, an empty one as its heading and a blank line, and reals with eight
// significant digits in fixed or exponent form.
TEST(NumorListings, GenericTk0) {
    GenericNumorType g = generic("TK0");
    set_list(g.diff_opt_pars, {"Wavelength", ""}, {1.5f, 3.f});  // a blank name gives no line
    // 1e9 is too wide for the fixed form and prints as 0.10000000E+10.
    set_list(g.diff_motor_pars, {"Angle"}, {1.0e9f});
    set_list(g.det_das_pars, {"Small"}, {0.05f});
    set_list(g.daq_pars, {"Zero"}, {0.f});
    set_list(g.sample_status, {"Temp"}, {300.f});
    // The counts section prints the count n, 1600, under its name, not the 1600 stored values.
    g.counts_info.n = 1600;
    g.counts_info.names.assign(1, FText<40>(" N. of Counts"));
    g.counts_info.values.assign(1600, 3);
    Lines expected = kGenericHead;
    for (const std::string line : {
             "#---- Diffractometer Optics and Reactor Parameters ----#",
             "Wavelength:   1.5000000    ",
             " ",
             "#---- Monochromator Motor Parameters ----#",
             " ",
             "#---- Diffractometer Motor Parameters ----#",
             "Angle:  0.10000000E+10",
             " ",
             "#---- Detector and DAS Parameters ----#",
             "Small:  0.50000001E-01",  // 0.05 in single precision, below 0.1
             " ",
             "#---- Data Acquisition Parameters ----#",
             "Zero:   0.0000000    ",
             " ",
             "#---- Sample Status ----#",
             "Temp:   300.00000    ",
             " ",
             "#---- Counts Information ----#",
             " N. of Counts:     1600",
             " ",
         })
        expected.push_back(line);
    EXPECT_EQ(listing(print_generic_numor, g), expected);
}

// For TK5 the lines after the sample block hold the flags, data acquisition parameters and counts,
// and no heading appears for the empty sections.
TEST(NumorListings, GenericTk5AndOthers) {
    GenericNumorType g = generic("TK5");
    g.numor = 1234567;  // more than six digits
    set_list(g.daq_flags, {"Flag1", ""}, {1, 2});
    set_list(g.daq_pars, {"Par"}, {2.5f});
    set_list(g.counts_info, {"Counts", "Time"}, {7, 600000});  // fewer than three entries
    // Counts entries: 7 prints as 7.000 and 600000 as 10.00, and the missing third entry prints as
    // ": " and fifteen blanks.
    Lines expected = kGenericHead;
    // Numor 1234567 overflows its six-character field.
    expected[1] = "Numor: ******";
    expected[2] = "Instrument: TK5" + std::string(34, ' ') + "Date: 01-Jan-24 10:00:00";
    for (const std::string& line : std::initializer_list<std::string>{
             "#---- Data Acquisition Flags ----#",
             "Flag1:      1",
             " ",
             "#---- Data Acquisition Parameters ----#",
             "Par:       2.500    ",
             " ",
             "#---- Counts Information ----#",
             "Counts:       7.000    ",
             "Time:       10.00    ",
             std::string(": ") + std::string(15, ' '),
             " ",
         })
        expected.push_back(line);
    EXPECT_EQ(listing(print_generic_numor, g), expected);

    // Entry 3 in thousandths; other instrument codes end after the sample block.
    set_list(g.counts_info, {"a", "b", "Monitor"}, {0, 0, 500});
    // expected.size() - 2 is the third counts line, just before the closing blank: 500 shows as
    // 0.5000.
    EXPECT_EQ(listing(print_generic_numor, g)[expected.size() - 2], "Monitor:      0.5000    ");
    // Lower-case tk0 is not taken as TK0, so like TK3 only the common head is printed.
    for (const char* other : {"tk0", "TK3"}) {
        GenericNumorType o = generic(other);
        set_list(o.daq_pars, {"Par"}, {2.5f});
        const Lines lines = listing(print_generic_numor, o);
        ASSERT_EQ(lines.size(), kGenericHead.size()) << other;
        EXPECT_EQ(lines.back(), " ");
    }
}

}  // namespace
}  // namespace kolt
