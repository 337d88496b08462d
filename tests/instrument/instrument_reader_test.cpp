/*
 * Tests of read_current_instrm, which parses an instrument text file into the global record
 * current_instrm and, when the file holds UBMAT, into current_orient. The fixture writes each text
 * into a temporary directory and reads it back. Each test then checks the record fields,
 * error_state, and the current_instrm_set flag. The globals are shared: error_state persists
 * between reads, so loops call clear_error before each one. Two tests run the reader through
 * test::child_peak_bytes and compare the peak memory of a small file with that of a large one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>
#include "support/child_peak.hpp"
#include "support/editor_forms.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// Fixture shared by the reader tests; gtest builds a new one, and so a new temporary directory,
// for each test.
class InstrumentFile : public ::testing::Test {
protected:
    // error_state and current_orient are globals that outlive a test, so both are reset before
    // each test; the instrument record is left to the reading itself, which restores its defaults.
    void SetUp() override {
        clear_error();
        current_orient = OrientationType{};
    }
    // Writes the instrument file and reads it; returns its name.
    std::string read(const std::string& content, const std::string& name = "inst.txt") {
        // dir.write returns the full path of the written file, and that path is what error
        // messages quote.
        const std::string path = dir.write(name, content);
        // The returned path has no blanks, so tests that compare messages against it also check
        // that the reader trimmed the name before opening and quoting it.
        read_current_instrm(path + "   ");  // trailing blanks are not part of the name
        return path;
    }
    // Builds the message a failing keyword leaves; each phrase starts with its own ", " separator.
    std::string error_in(const std::string& path, const std::string& phrase) {
        return "Error in file: " + path + phrase;
    }
    test::TempDir dir;
};

// A const reference to the global record, so every check below sees the values of the latest read.
const DiffractometerType& ci = current_instrm;

// Lines starting with '!' or '#', and lines of blanks only, are skipped; a file of nothing else
// gives the default record.
TEST_F(InstrumentFile, CommentsOnlyGiveTheDefaults) {
    read("! a comment\n\n   # another\n      \n");
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(current_instrm_set);
    EXPECT_FALSE(current_orient.is_set);
    EXPECT_EQ(ci.info, "Current_Instrument");
    EXPECT_TRUE(ci.name.blank());
    EXPECT_EQ(ci.geom, "Eulerian_4C");
    EXPECT_EQ(ci.blfr, "z-up");
    EXPECT_EQ(ci.dist_units, "mm");
    EXPECT_EQ(ci.rot_order, "xyz");
    // angl_units is a fixed-width field, so its view includes the padding blank after "deg".
    EXPECT_EQ(ci.angl_units.view(), "deg ");
    EXPECT_EQ(ci.data_ordering, "unknown");
    EXPECT_EQ(ci.wave, 0.5f);
    EXPECT_EQ(ci.lambda_min, 0.5f);
    EXPECT_EQ(ci.lambda_max, 0.5f);
    EXPECT_EQ(ci.resol, 0.5f);
    EXPECT_EQ(ci.ipsd, 0);
    EXPECT_EQ(ci.num_ang, 0);
    EXPECT_EQ(ci.num_disp, 0);
    for (float v : ci.ang_velocity) EXPECT_EQ(v, 1.0f);
    for (const auto& n : ci.ang_names) EXPECT_TRUE(n.blank());
    EXPECT_EQ(ci.rot_matrix, mat3_identity());
    EXPECT_EQ(ci.e1, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(ci.e2, (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(ci.e3, (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(ci.gam_pos_limits, (std::array<float, 2>{0, 140}));
    EXPECT_EQ(ci.nu_limits, (std::array<float, 2>{-15, 15}));
    EXPECT_EQ(ci.x_limits, (std::array<float, 2>{0, 40}));
    EXPECT_FALSE(ci.is_limited);
    EXPECT_FALSE(ci.is_det_alphas);
}

// One file using nearly every scalar keyword, in mixed case, with CRLF line ends that must not end
// up in stored values.
TEST_F(InstrumentFile, FlatDetectorFileWithWindowsLineEnds) {
    const std::string text =
        "INFO  Test diffractometer, flat detector\r\n"
        "  name abc\r\n"
        "GEOM 2 Eulerian_4C\r\n"
        "blfr z-up\r\n"
        "DET_TYPE Flat_rect ipsd 2\r\n"
        "DIST_DET 488.0\r\n"
        "wave 1.5\r\n"
        "DIM_XZ 256.0 64.0 512 128\r\n"
        "GAPS_CA_AN 0.5 1.5\r\n"
        "GN_CENTRE 45.0 -2.5\r\n"
        "DATA_ORDERING  Bottom_Left_Top_Right\r\n"
        "DET_OFF 0.1 0.2 0.3\r\n"
        "WAVE\t2.0\r\n"            // a tab separates like a blank: this WAVE counts
        "FOO 1 2 3\r\n"           // unknown keyword: ignored
        "NUM_ANG 2\r\n"
        "ANG_LIMITS\r\n"
        "  'two theta'  -5.0 130.0\r\n"
        "   0.25 2.0\r\n"          // one motor may run over two lines
        "omega, -180, 180, -1.5, 3.0, ignored words\r\n"
        "NUM_DISP 2\r\n"
        "DISP_LIMITS\r\n"
        "x -10 10 0.5\r\n"
        "y -20 20 -0.5\r\n"
        "GAM+_LIMITS 1 120\r\n"
        "GAM-_LIMITS -120 -1\r\n"
        "NU_LIMITS -20 20\r\n"
        "X_LIMITS 0 60\r\n"
        "Z_LIMITS 0 50\r\n";
    read(text);
    // ASSERT rather than EXPECT, because after a failed read the field checks below would only
    // repeat the same failure.
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_TRUE(current_instrm_set);
    EXPECT_EQ(ci.info, "Test diffractometer, flat detector");
    // The name is stored in a fixed-width field, blank-padded after "abc".
    EXPECT_EQ(ci.name.view(), "abc         ");
    EXPECT_EQ(ci.igeom, 2);
    EXPECT_EQ(ci.geom, "Eulerian_4C");
    EXPECT_EQ(ci.ipsd, 2);
    // det_type keeps the rest of the line whole, and ipsd is taken from the number after the
    // lower-case word "ipsd".
    EXPECT_EQ(ci.det_type, "Flat_rect ipsd 2");
    EXPECT_EQ(ci.dist_det, 488.0f);
    // The later WAVE line, separated by a tab, overrides the earlier 1.5.
    EXPECT_EQ(ci.wave, 2.0f);
    EXPECT_EQ(ci.horiz_size, 256.0f);
    EXPECT_EQ(ci.vert_size, 64.0f);
    EXPECT_EQ(ci.horiz_pxel, 512);
    EXPECT_EQ(ci.vert_pxel, 128);
    EXPECT_EQ(ci.cathode_gap, 0.5f);
    EXPECT_EQ(ci.anode_gap, 1.5f);
    EXPECT_EQ(ci.gn_centre, (std::array<float, 2>{45.0f, -2.5f}));
    // The keyword is followed by two blanks, yet the stored value starts at 'B': leading blanks
    // are dropped and the field is padded.
    EXPECT_EQ(ci.data_ordering.view().substr(0, 22), "Bottom_Left_Top_Right ");
    EXPECT_EQ(ci.det_off, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(ci.num_ang, 2);
    // A quoted name keeps its inner blank and loses its quotes.
    EXPECT_EQ(ci.ang_names[0], "two theta");
    EXPECT_EQ(ci.ang_limits[0], (std::array<float, 2>{-5.f, 130.f}));
    // The first motor's offset and velocity come from the continuation line "0.25 2.0".
    EXPECT_EQ(ci.ang_offsets[0], 0.25f);
    EXPECT_EQ(ci.ang_velocity[0], 2.0f);
    // Commas separate values like blanks, and the words after the fifth value are ignored.
    EXPECT_EQ(ci.ang_names[1], "omega");
    EXPECT_EQ(ci.ang_offsets[1], -1.5f);
    EXPECT_EQ(ci.ang_velocity[1], 3.0f);
    // Only two motors were listed, so the third velocity keeps its default of 1.
    EXPECT_EQ(ci.ang_velocity[2], 1.0f);
    EXPECT_EQ(ci.disp_names[1], "y");
    EXPECT_EQ(ci.disp_offsets[0], 0.5f);
    EXPECT_EQ(ci.disp_offsets[1], -0.5f);
    EXPECT_EQ(ci.disp_limits[1], (std::array<float, 2>{-20.f, 20.f}));
    EXPECT_EQ(ci.gam_neg_limits, (std::array<float, 2>{-120.f, -1.f}));
    // is_limited needs every limit keyword, Z_LIMITS included; the second read below shows that
    // leaving one out keeps it false.
    EXPECT_TRUE(ci.is_limited);
    // No UBMAT line, so the orientation stays unset.
    EXPECT_FALSE(current_orient.is_set);

    // Without Z_LIMITS the limits do not count as given.
    read("GAM-_LIMITS -120 -1\nNU_LIMITS -20 20\nX_LIMITS 0 60\n");
    // A new read starts from defaults, so the earlier true does not carry over.
    EXPECT_FALSE(ci.is_limited);
}

// Each case rewrites the same inst.txt and reads it; check runs the expectations on the record.
TEST_F(InstrumentFile, KeywordLineForms) {
    // A plain function pointer suffices because the case lambdas capture nothing.
    struct Case { std::string text; void (*check)(); };
    const Case cases[] = {
        {"DET_TYPE Flat_rect\n", [] { EXPECT_EQ(ci.ipsd, 2); }},
        {"DET_TYPE Cylinder  ipsd 3\n", [] { EXPECT_EQ(ci.ipsd, 3); }},
        {"DET_TYPE Cylinder IPSD 3\n", [] { EXPECT_EQ(ci.ipsd, 2); }},  // "ipsd" in lower case only
        {"GEOM Kappa_4C\n", [] {  // no leading integer: igeom kept, text kept whole
             EXPECT_EQ(ci.igeom, 0);
             EXPECT_EQ(ci.geom, "Kappa_4C");
         }},
        {"GEOM 12 Normal_Beam_long\n", [] {  // the text counts within 15 characters
             EXPECT_EQ(ci.igeom, 12);
             EXPECT_EQ(ci.geom, "Normal_Beam_");
         }},
        {"WAVE 1.2\nWAVE_LIMITS 0.8 3.2\n", [] {
             EXPECT_EQ(ci.wave, 1.2f);
             EXPECT_EQ(ci.lambda_min, 0.8f);
             EXPECT_EQ(ci.lambda_max, 3.2f);
         }},
        {"WAV_LIMITS 0.8 3.2\nWAVE 1.2\n", [] {
             EXPECT_EQ(ci.lambda_min, 1.2f);
             EXPECT_EQ(ci.lambda_max, 1.2f);
         }},
        {"TILT_ANGLES 0 0.5 0\nTILT_ANGLES 0 0 0\n", [] {  // a later small tilt does not undo it
             EXPECT_TRUE(ci.is_tilted);
             EXPECT_EQ(ci.tilt_angles[1], 0.0f);
         }},
        {"TILT_ANGLES 0.0001 0 -0.0001\n", [] { EXPECT_FALSE(ci.is_tilted); }},
        {"gamm_nu_centre 30 4\n", [] { EXPECT_EQ(ci.gn_centre, (std::array<float, 2>{30.f, 4.f})); }},
        {"GAPS_DET 0.7 0.9\n", [] {
             EXPECT_EQ(ci.cathode_gap, 0.7f);
             EXPECT_EQ(ci.anode_gap, 0.9f);
         }},
        {"DISP_CENTRE 1 2 3\n", [] { EXPECT_EQ(ci.det_off, (std::array<float, 3>{1, 2, 3})); }},
        {"NUM_ANG 3\nNUM_ANG x\n", [] { EXPECT_EQ(ci.num_ang, 3); }},  // unreadable count: not reported
        {"NUM_ANG -1\nANG_LIMITS\nNAME after\n", [] {  // negative count: nothing read
             EXPECT_EQ(ci.num_ang, -1);
             EXPECT_EQ(ci.name, "after");
         }},
        {std::string(120, 'x') + "\n", [] { EXPECT_EQ(ci.name, ""); }},  // no blank: ignored
        {"NAME" + std::string(111, ' ') + "abcdefgh\n", [] {  // columns after 120 do not count
             EXPECT_EQ(ci.name, "abcde");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Errors are not cleared by a read, so each case clears the state left by the one before.
        clear_error();
        read(c.text);
        EXPECT_EQ(error_state.code, 0) << error_state.message.trimmed();
        c.check();
    }
}

// Each case must stop the reading at its keyword with code 1 and the phrase in the message; the
// error text is the only report.
TEST_F(InstrumentFile, FailingKeywordsReportTheirPhrase) {
    struct Case { std::string text; std::string phrase; };
    const Case cases[] = {
        {"WAVE\n", ", reading the wavelength"},
        {"WAVE 1.x\n", ", reading the wavelength"},
        {"DIST_DET far\n", ", reading the distance sample-detector"},
        {"DET_TYPE flat ipsd x\n", ", reading the type of detector (ipsd)"},
        {"WAVE_LIMITS 1.0\n", ", reading the wavelength limits"},
        {"DIM_XZ 256.0 64.0 512\n", ", reading the dimensions of the detector"},
        {"DIM_XY 256.0 64.0 512.5 128\n", ", reading the dimensions of the detector"},
        {"DIM_XZP 256.0 64.0 -512 128\n", ", reading the dimensions of the detector"},
        {"DIM_XZ 1 1 2000000000 2000000000\n", ", reading the dimensions of the detector"},
        {"GAPS_DET 1\n", ", reading the gaps between anodes and between cathodes"},
        {"GN_CENTRE 1\n", ", reading gamm and Nu of detector centre"},
        {"TILT_ANGLES 1 2\n", ", reading the Tilt Angles"},
        {"RESOL\n", ", reading the resolution d_min value"},
        {"GAM+_LIMITS 1\n", ", reading the gamm(positive) limits"},
        {"GAM-_LIMITS 1\n", ", reading the gamm(negative) limits"},
        {"NU_LIMITS 1\n", ", reading the Nu limits"},
        {"X_LIMITS 1\n", ", reading the X limits"},
        {"Z_LIMITS 1\n", ", reading the Z limits"},
        {"UBMAT\n1 0 0\n0 1 0\n", ", reading the UB-matrix"},
        {"UBMAT\n1 0 0\n0 x 0\n0 0 1\n", ", reading the UB-matrix"},
        {"SETTING 1 0 0 0 1 0 0 0\n", ", reading the setting vectors"},
        {"DET_OFF 1 2\n", ", reading the detector offsets"},
        {"ANG_LIMITS\nomega -1 1 0 1\n", ", Number of angular motors missing!"},
        {"DISP_LIMITS\nx -1 1 0\n", ", Number of displacement motors missing!"},
        {"NUM_ANG 1\nANG_LIMITS\nomega -1 1 zero 1\n", ", reading the angular names, limits, offsets and velocities"},
        {"NUM_ANG 2\nANG_LIMITS\nomega -1 1 0 1\n", ", reading the angular names, limits, offsets and velocities"},
        {"NUM_ANG 16\nANG_LIMITS\n", ", reading the number of angular motors (at most 15)"},
        {"NUM_DISP 11\nDISP_LIMITS\n", ", reading the number of displacement motors (at most 10)"},
        {"NUM_DISP 1\nDISP_LIMITS\nx -1 1\n", ", reading the displacement limits"},
        {"RANGE_TIME\n", ", the number of angular motors is needed before giving range_time values"},
        {"NUM_ANG 1\nRANGE_TIME\nomega many\n", ", reading name of motor and number of pairs range - time"},
        {"NUM_ANG 1\nRANGE_TIME\nomega 11\n", ", reading name of motor and number of pairs range - time"},
        {"NUM_ANG 1\nRANGE_TIME\n  omega  2   \n1 2\n3\n", ", reading pairs range - time for motor: omega  2"},
        {"DET_ALPHAS\n1 2 3\n", ", reading the efficiency of 2D-detector"},
        {"DET_SIGMA_ALPHAS\n1 2 3\n", ", reading the sigma of efficiencies of 2D-detector"},
        {"DIM_XZ 1 1 2 1\nDET_ALPHAS\n1 1\nDET_SHIFTS\nShifts\n0.5\n", ", reading the pixel-shifts of 2D-detector"},
        {"RESOLUTION_SURFACE 2\n", ", reading the dimension of resolution surface of the 2D-detector"},
        {"RESOLUTION_SURFACE 100000 100000\n", ", reading the dimension of resolution surface of the 2D-detector"},
        {"RESOLUTION_SURFACE 2 2\n1 2\n3\n", ", reading the resolution surface of 2D-detector"},
    };
    // Cleared first so the loop can show that no failing read sets the flag.
    current_instrm_set = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clear_error();
        // "NAME before" and "NAME after" around the case show where the reading stopped.
        const std::string path = read("NAME before\n" + c.text + "NAME after\n");
        // Besides the code, the failure must also raise error_state.flag.
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(error_state.message.trimmed(), error_in(path, c.phrase));
        EXPECT_EQ(ci.name, "before");  // the reading stopped at the failing keyword
        EXPECT_FALSE(current_instrm_set);
        // No failing file reaches all the limit keywords, so is_limited stays false.
        EXPECT_FALSE(ci.is_limited);
    }
    // The file ends where a motor line should be.
    const std::string path = read("NUM_ANG 1\nRANGE_TIME\n! only a comment\n\n");
    // Comment and blank lines are skipped while looking for the motor line, and only the file's
    // end raises this phrase.
    EXPECT_EQ(error_state.message.trimmed(), error_in(path, ", reading section of pairs range - time"));

    // A failed read after a complete one leaves the set flag standing.
    read("NAME ok\n");
    read("WAVE\n");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_TRUE(current_instrm_set);
}

// Fields are stored one at a time as they parse, so a failure keeps the earlier ones.
TEST_F(InstrumentFile, FailingKeywordKeepsTheValuesReadBeforeTheFailure) {
    read("DIM_XZ 256.0 64.0 512 x\n");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(ci.horiz_size, 256.0f);
    EXPECT_EQ(ci.vert_size, 64.0f);
    EXPECT_EQ(ci.horiz_pxel, 512);
    // The fourth value "x" fails, so vert_pxel keeps its default of 0.
    EXPECT_EQ(ci.vert_pxel, 0);

    // The file ends inside the second motor: its name and minimum are stored.
    read("NUM_ANG 2\nANG_LIMITS\nomega -1 1 0 1\nphi -90\n");
    EXPECT_EQ(error_state.message.trimmed(),
              error_in(dir.file("inst.txt"), ", reading the angular names, limits, offsets and velocities"));
    EXPECT_EQ(ci.ang_names[1], "phi");
    // Its maximum was never read, so it keeps 0.
    EXPECT_EQ(ci.ang_limits[1], (std::array<float, 2>{-90.f, 0.f}));
    // Its velocity was never read, so it keeps the default of 1.
    EXPECT_EQ(ci.ang_velocity[1], 1.0f);

    read("NUM_DISP 1\nDISP_LIMITS\nx -10 10\n");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(ci.disp_names[0], "x");
    EXPECT_EQ(ci.disp_limits[0], (std::array<float, 2>{-10.f, 10.f}));

    // A table cut short by the end of the file holds what was read.
    read("DIM_XZ 30 20 3 2\nDET_ALPHAS\n1 2 3\n4\n");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_FALSE(ci.is_det_alphas);
    EXPECT_EQ(ci.det_alphas(0, 2), 3.f);
    EXPECT_EQ(ci.det_alphas(1, 0), 4.f);
}

// A table of more values than the rest of its file could hold (a character
// each) is refused with its phrase before it is made; the table it replaces
// is released. A table cut short by fewer values keeps what was read (above).
TEST_F(InstrumentFile, TablesBeyondTheFileAreRefusedBeforeTheyAreMade) {
    struct Case {
        std::string text, phrase;
        const FArray<float, 2>* table;
    };
    // This prefix builds a 1-row, 2-column efficiency table, which the shifts case needs before
    // DET_SHIFTS is accepted.
    const std::string alphas = "DIM_XZ 1 1 2 1\nDET_ALPHAS\n1 1\n";
    // 4096 x 8192 is 2^25 values against a few bytes of file, and 5000 x 5000 is 25 million; the
    // shifts case asks for 30000000 shift values.
    const Case cases[] = {
        {"DIM_XZ 1 1 4096 8192\nDET_ALPHAS\n1 2 3\n", ", reading the efficiency of 2D-detector", &ci.det_alphas},
        {"DIM_XZ 1 1 4096 8192\nDET_SIGMA_ALPHAS\n1 2 3\n", ", reading the sigma of efficiencies of 2D-detector",
         &ci.det_sigma_alphas},
        {"RESOLUTION_SURFACE 5000 5000\n1 2\n3 4\n", ", reading the resolution surface of 2D-detector",
         &ci.resol_surface},
        {alphas + "DIM_XZ 1 1 30000000 1\nDET_SHIFTS\nShifts\n0.5\n", ", reading the pixel-shifts of 2D-detector",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same table, made by an earlier keyword, is replaced by none.
        const std::string path =
            read(alphas + "DET_SIGMA_ALPHAS\n2 2\nRESOLUTION_SURFACE 1 1\n5\n" + c.text + "NAME after\n");
        EXPECT_EQ(error_state.message.trimmed(), error_in(path, c.phrase));
        // The file has no "NAME before", so a blank name shows the reading never got past the
        // refused table.
        EXPECT_TRUE(ci.name.blank());
        if (c.table != nullptr) {
            EXPECT_FALSE(c.table->allocated());
        } else {
            EXPECT_FALSE(ci.det_shifts.allocated());
            EXPECT_FALSE(ci.is_det_shifts);
        }
    }

    // An efficiency file: rows beyond it refused, shift values beyond it
    // leave no shift table and the reading goes on.
    const std::string rows = dir.write("rows.dat", "head\n1 2 3\n");
    // A row count beyond the efficiency file is refused in that file's name, and the table is not
    // made.
    read("DIM_XZ 1 1 4096 8192\nALPHA_FILE " + rows + "\n");
    EXPECT_EQ(error_state.message.trimmed(),
              "Error in file: " + rows + ", reading the efficiency of 2D-detector, efficiencies not applied!");
    EXPECT_FALSE(ci.det_alphas.allocated());
    const std::string shifts = dir.write("shifts.dat", "head\nshift\n0.5\n");
    clear_error();
    // Here the row count is 0, so no rows are needed. The 30000000 values after the "shift" header
    // are beyond the file. The shift table is dropped without an error, and the reading goes on to
    // NAME.
    read("DIM_XZ 1 1 30000000 0\nALPHA_FILE " + shifts + "\nNAME after\n");
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_TRUE(ci.is_det_alphas);
    EXPECT_FALSE(ci.is_det_shifts);
    EXPECT_FALSE(ci.det_shifts.allocated());
    EXPECT_EQ(ci.name, "after");
}

// The tables of a small file declaring 2^25 values cost what the small
// file declaring a thousand costs (a table of 2^25 reals is 128 MiB).
TEST_F(InstrumentFile, TablesCostWhatTheFileStores) {
    // Builds five instrument files for a pixel count n: three inline tables, an efficiency file
    // with rows, and one with zero rows, which leaves only its shift section.
    const auto reads = [&](std::int64_t n) {
        const std::string count = std::to_string(n);
        const std::string eff = dir.write("eff" + count, "head\nshift\n0.5\n");
        const std::string files[] = {
            dir.write("a" + count, "DIM_XZ 1 1 " + count + " 1\nDET_ALPHAS\n1 2\n"),
            dir.write("s" + count, "DIM_XZ 1 1 " + count + " 1\nDET_SIGMA_ALPHAS\n1 2\n"),
            dir.write("r" + count, "RESOLUTION_SURFACE " + count + " 1\n1 2\n"),
            dir.write("e" + count, "DIM_XZ 1 1 " + count + " 1\nALPHA_FILE " + eff + "\n"),
            dir.write("h" + count, "DIM_XZ 1 1 " + count + " 0\nALPHA_FILE " + eff + "\n"),
        };
        // Each file is read inside the child; the lambda returns 0 only when the expected outcome
        // holds.
        return test::child_peak_bytes([&] {
            int refused = 0;
            for (const auto& f : files) {
                clear_error();
                read_current_instrm(f);
                // Every failing read sets code 1, so the sum counts the refusals.
                refused += error_state.code;
            }
            // Every table is refused but for the shift-only efficiency file.
            return refused == 4 && !current_instrm.is_det_shifts ? 0 : 1;
        });
    };
    // 1000 against 2^25 values, where a full 2^25 float table would be 128 MiB.
    const long long small = reads(1000), large = reads(std::int64_t{1} << 25);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // The peaks may differ by less than 8 MiB, far below any one such table.
    EXPECT_LT(large - small, 8ll << 20) << large - small;
}

// Values are converted as they are read: a row of 2^22 values (8 MiB of
// text, a 16 MiB table) is not first held as 2^22 texts.
TEST_F(InstrumentFile, RowValuesAreNotHeldAsTexts) {
    // Builds a single-row table of n values, written as lines of 1024 "1 " pairs, so 2048 bytes
    // each.
    const auto read_row = [&](std::size_t n) {
        std::string text = "DIM_XZ 1 1 " + std::to_string(n) + " 1\nDET_ALPHAS\n";
        const std::string line = [] {
            std::string l;
            for (int k = 0; k < 1024; ++k) l += "1 ";
            // Turns the final separator blank into the line end.
            l.back() = '\n';
            return l;
        }();
        // n is a multiple of 1024 here, so n/1024 lines give exactly n values; for 2^22 that is
        // 4096 lines, or 8 MiB.
        for (std::size_t k = 0; k < n / 1024; ++k) text += line;
        const std::string path = dir.write("row" + std::to_string(n), text);
        return test::child_peak_bytes([&] {
            clear_error();
            read_current_instrm(path);
            // DIM_XZ 1 1 n 1 makes one row of n columns, and the last column proves the whole row
            // was read.
            return error_state.code == 0 && current_instrm.det_alphas(0, n - 1) == 1.0f ? 0 : 1;
        });
    };
    // 2^22 floats make a 16 MiB table.
    const long long small = read_row(1024), large = read_row(std::size_t{1} << 22);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // 48 MiB leaves room for the table and the file text together, but not for each value kept as
    // its own text.
    EXPECT_LT(large - small, 48ll << 20) << large - small;
}

TEST_F(InstrumentFile, MotorCountBeyondTheRecordIsRefusedOnItsOwnLine) {
    // The earlier count stands, so that a listing looping to it stays in the arrays.
    read("NUM_ANG 3\nNUM_DISP 2\nNUM_ANG 16\nNAME after\n");
    // The out-of-range count stops the reading, so NAME is never reached.
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(ci.num_ang, 3);
    EXPECT_TRUE(ci.name.blank());
    read("NUM_DISP 2\nNUM_DISP 11\n");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(ci.num_disp, 2);
}

TEST_F(InstrumentFile, TablesWithNoRowsOrNoColumns) {
    // A negative extent counts as 0; the record keeps the numbers as read. A
    // row of no columns still takes one line.
    struct Case { std::string text; std::size_t rows, cols; std::int32_t nrows, ncols; };
    const Case cases[] = {
        {"RESOLUTION_SURFACE -2 3\n", 0, 3, -2, 3},
        {"RESOLUTION_SURFACE 2 -1\nrow one\nrow two\n", 2, 0, 2, -1},
        {"RESOLUTION_SURFACE 2 0\nrow one\nrow two\n", 2, 0, 2, 0},
        {"RESOLUTION_SURFACE -5 -5\n", 0, 0, -5, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        read(c.text + "NAME after\n");
        ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
        EXPECT_TRUE(ci.is_resol_surface);
        EXPECT_EQ(ci.resol_surface.extents(), (std::array<std::size_t, 2>{c.rows, c.cols}));
        EXPECT_EQ(ci.resol_surface_nrows, c.nrows);
        EXPECT_EQ(ci.resol_surface_ncols, c.ncols);
        EXPECT_EQ(ci.name, "after");
    }
    // DIM_XZ 1 1 0 2 means 0 columns and 2 rows; each row still takes its line.
    read("DIM_XZ 1 1 0 2\nDET_ALPHAS\nrow one\nrow two\nNAME after\n");
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_TRUE(ci.is_det_alphas);
    EXPECT_EQ(ci.det_alphas.extents(), (std::array<std::size_t, 2>{2, 0}));
    EXPECT_EQ(ci.name, "after");
}

// The earlier read must survive a failed open untouched.
TEST_F(InstrumentFile, MissingFileLeavesTheRecordUntouched) {
    read("NAME kept\nWAVE 2.5\n");
    const std::string missing = dir.file("nowhere.txt");
    read_current_instrm(missing);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
    // The open failure adds the system's error text after the path.
    EXPECT_EQ(error_state.message.trimmed(), "Error opening the file: " + missing + ": No such file or directory");
    EXPECT_EQ(ci.name, "kept");
    EXPECT_EQ(ci.wave, 2.5f);
    clear_error();
    // The directory exists but cannot be read as a file, so this too is code 1.
    read_current_instrm(dir.path().string());  // a directory is not an instrument file
    EXPECT_EQ(error_state.code, 1);
}

TEST_F(InstrumentFile, UbMatrixAndSettingGiveTheOrientation) {
    // The second row is split over two lines, which shows UBMAT reads nine numbers regardless of
    // line breaks.
    const std::string ub = "UBMAT\n0.1 0.2 0.0\n0.0 0.1\n 0.3\n0.05 0.0 0.2\n";
    const Mat3f given = {{{0.1f, 0.2f, 0.0f}, {0.0f, 0.1f, 0.3f}, {0.05f, 0.0f, 0.2f}}};
    const Mat3f s = {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};  // columns (0,1,0), (1,0,0), (0,0,1)

    read("WAVE 1.25\n" + ub);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(current_orient.is_set);
    // The orientation takes its wavelength from the instrument's WAVE.
    EXPECT_EQ(current_orient.wave, 1.25f);
    EXPECT_EQ(current_orient.ub, given);
    EXPECT_EQ(current_orient.setting, mat3_identity());
    // ubinv must be the inverse of ub, so their product is the identity within 1e-5.
    const Mat3f check = mat3_mul(current_orient.ub, current_orient.ubinv);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(check[i][j], i == j ? 1.f : 0.f, 1e-5f);

    // The setting applies from either side of UBMAT: ub = S x UB.
    for (const std::string& text : {"SETTING 0 1 0 1 0 0 0 0 1\n" + ub, ub + "SETTING 0 1 0 1 0 0 0 0 1\n"}) {
        read(text);
        EXPECT_EQ(current_orient.setting, s);
        EXPECT_EQ(current_orient.ub, mat3_mul(s, given));
        // SETTING is read column by column; e2 becomes its second column, (1,0,0).
        EXPECT_EQ(ci.e2, (std::array<float, 3>{1, 0, 0}));
    }

    // Wavelength limits hand over their mean; no wavelength at all the default 0.5.
    read("WAVE_LIMITS 0.8 1.6\n" + ub);
    EXPECT_FLOAT_EQ(current_orient.wave, 1.2f);
    // With no wavelength keyword, the default 0.5 is handed over.
    read(ub);
    EXPECT_EQ(current_orient.wave, 0.5f);

    // A file without UBMAT leaves the orientation as it was.
    read("WAVE 3.0\n");
    EXPECT_EQ(current_orient.wave, 0.5f);
    EXPECT_TRUE(current_orient.is_set);
}

// A singular matrix reports an inversion error, yet the rest of the file is read, and both set
// flags are raised.
TEST_F(InstrumentFile, SingularUbMatrixCompletesTheReadWithTheInversionReport) {
    current_instrm_set = false;
    read("NAME sing\nUBMAT\n1 2 3\n2 4 6\n0 0 1\n");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_FALSE(error_state.message.blank());
    EXPECT_TRUE(current_instrm_set);
    EXPECT_TRUE(current_orient.is_set);
    EXPECT_EQ(ci.name, "sing");

    // Rows of 0.02 (a cubic cell of 50 A, det 8e-6) are a large cell, not a
    // singular matrix; a rank-2 matrix of that scale still is.
    clear_error();
    // det = 0.02^3 = 8e-6, a nonsingular matrix whose inverse entries are ±1/0.02 = ±50.
    read("UBMAT\n0 0.02 0\n-0.02 0 0\n0 0 0.02\n");
    EXPECT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_FLOAT_EQ(current_orient.ubinv[1][0], 50.f);
    EXPECT_FLOAT_EQ(current_orient.ubinv[0][1], -50.f);
    // The second row is twice the first, so the matrix has rank 2 and must fail at this scale too.
    read("UBMAT\n0.02 0.04 0.06\n0.04 0.08 0.12\n0 0 0.02\n");
    EXPECT_EQ(error_state.code, 1);
}

TEST_F(InstrumentFile, InlineTablesFollowTheLastDimensionLine) {
    const std::string text =
        "DIM_XZ 30.0 20.0 3 2\n"
        "DET_SHIFTS\n"            // before any efficiency table: ignored
        "DET_ALPHAS\n"
        "1.0 1.1\n 1.2\n"         // a row may run over lines
        "2.0, 2.1, 2.2 rest of line ignored\n"
        "DET_SIGMA_ALPHAS\n"
        "0.1 0.2 0.3\n0.4 0.5 0.6\n"
        "DET_SHIFTS\n"
        "\n"
        "Shifts of the columns\n"
        "0.01 0.02\n0.03\n"
        "RESOLUTION_SURFACE 2 3\n"
        "1 2 3\n4 5 6\n"
        "DIM_XZ 50.0 60.0 5 6\n"  // later counts change the record, not the tables
        "NAME done\n";
    read(text);
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_EQ(ci.name, "done");
    EXPECT_EQ(ci.horiz_pxel, 5);
    EXPECT_EQ(ci.vert_pxel, 6);
    ASSERT_TRUE(ci.is_det_alphas);
    ASSERT_EQ(ci.det_alphas.extents(), (std::array<std::size_t, 2>{2, 3}));
    // (0,2) is 1.2, read from the line after "1.0 1.1".
    EXPECT_EQ(ci.det_alphas(0, 2), 1.2f);
    EXPECT_EQ(ci.det_alphas(1, 0), 2.0f);
    EXPECT_TRUE(ci.is_det_sigma_alphas);
    EXPECT_EQ(ci.det_sigma_alphas(1, 1), 0.5f);
    EXPECT_TRUE(ci.is_det_shifts);
    // Three shift values, one per column of the 3x2 table; the blank line and the header line
    // before them are skipped.
    ASSERT_EQ(ci.det_shifts.size(), 3u);
    EXPECT_EQ(ci.det_shifts(2), 0.03f);
    EXPECT_TRUE(ci.is_resol_surface);
    EXPECT_EQ(ci.resol_surface_nrows, 2);
    EXPECT_EQ(ci.resol_surface_ncols, 3);
    EXPECT_EQ(ci.resol_surface(1, 0), 4.f);
    EXPECT_EQ(ci.resol_surface(0, 2), 3.f);
    // Inline tables leave alpha_file blank.
    EXPECT_TRUE(ci.alpha_file.blank());

    // Without a dimension line the tables are 32 x 32.
    std::string rows;
    for (int i = 0; i < 32; ++i) {
        // Each value encodes its position as i*100+j, so (31,7) must hold 3107.
        for (int j = 0; j < 32; ++j) rows += std::to_string(i * 100 + j) + " ";
        rows += "\n";
    }
    read("DET_ALPHAS\n" + rows + "DIM_XZ 256.0 64.0 512 128\n");
    ASSERT_EQ(error_state.code, 0);
    EXPECT_EQ(ci.det_alphas.extents(), (std::array<std::size_t, 2>{32, 32}));
    EXPECT_EQ(ci.det_alphas(31, 7), 3107.f);
    EXPECT_EQ(ci.vert_pxel, 128);

    // A new reading resets every table flag; the set flag stays.
    init_current_instrm();
    EXPECT_FALSE(ci.is_det_alphas);
    EXPECT_FALSE(ci.is_det_sigma_alphas);
    EXPECT_FALSE(ci.is_det_shifts);
    EXPECT_FALSE(ci.is_resol_surface);
    EXPECT_TRUE(current_instrm_set);
}

// range_time is indexed (0 range / 1 time, pair number, motor); its motor extent is num_ang and
// its pair extent is 10.
TEST_F(InstrumentFile, RangeTimePairsPerMotor) {
    read("NUM_ANG 2\nRANGE_TIME\n"
         "omega 1\n"
         "10.0 2.5\n"
         "! comment between motors\n"
         "\n"
         "   phi   2\n"
         "5.0, 1.0\n"
         "20.0\n 4.0\n"
         "NAME next\n");
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_TRUE(ci.is_range_time);
    ASSERT_EQ(ci.range_time.extents(), (std::array<std::size_t, 3>{2, 10, 2}));
    EXPECT_EQ(ci.range_time(0, 0, 0), 10.0f);
    EXPECT_EQ(ci.range_time(1, 0, 0), 2.5f);
    // The second motor listed (phi) sits at index 1; its second pair spans "20.0" and " 4.0".
    EXPECT_EQ(ci.range_time(0, 1, 1), 20.0f);
    EXPECT_EQ(ci.range_time(1, 1, 1), 4.0f);
    float others = 0;
    // Pair slots that no line filled stay zero.
    for (std::size_t j = 2; j < 10; ++j) others += ci.range_time(0, j, 1) + ci.range_time(1, j, 1);
    EXPECT_EQ(others + ci.range_time(0, 1, 0), 0.0f);
    EXPECT_EQ(ci.name, "next");

    // A negative motor count makes an empty table, but the flag is still raised and the reading
    // goes on.
    read("NUM_ANG -1\nRANGE_TIME\nNAME next\n");
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(ci.is_range_time);
    EXPECT_EQ(ci.range_time.size(), 0u);
    EXPECT_EQ(ci.name, "next");
}

// Fills every motor slot and the ten-pair maximum, to show the upper bounds are inclusive.
TEST_F(InstrumentFile, AsManyMotorsAndPairsAsTheRecordHolds) {
    // 15 angular motors with limits, offsets and velocities, 10 displacement
    // motors, and the last angular motor with 10 range-time pairs.
    std::string text = "NUM_ANG 15\nANG_LIMITS\n";
    for (int i = 0; i < 15; ++i)
        text += "ang" + std::to_string(i) + " " + std::to_string(-i) + " " + std::to_string(100 + i) + " " +
                std::to_string(i) + ".5 " + std::to_string(2 + i) + "\n";
    text += "NUM_DISP 10\nDISP_LIMITS\n";
    for (int i = 0; i < 10; ++i)
        text += "disp" + std::to_string(i) + " " + std::to_string(-10 - i) + " " + std::to_string(10 + i) + " " +
                std::to_string(i) + ".25\n";
    text += "RANGE_TIME\n";
    // Motors 0 to 13 each get the single pair (m, 1).
    for (int m = 0; m < 14; ++m) text += "ang" + std::to_string(m) + " 1\n" + std::to_string(m) + " 1\n";
    text += "ang14 10\n";
    for (int j = 0; j < 10; ++j) text += std::to_string(10 * (j + 1)) + " " + std::to_string(j) + ".5\n";
    text += "NAME after\n";

    read(text);
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_EQ(ci.name, "after");
    EXPECT_EQ(ci.num_ang, 15);
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        const float f = static_cast<float>(i);
        EXPECT_EQ(ci.ang_names[i], "ang" + std::to_string(i));
        EXPECT_EQ(ci.ang_limits[i], (std::array<float, 2>{-f, 100.f + f}));
        EXPECT_EQ(ci.ang_offsets[i], f + 0.5f);
        EXPECT_EQ(ci.ang_velocity[i], 2.f + f);
    }
    EXPECT_EQ(ci.num_disp, 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const float f = static_cast<float>(i);
        EXPECT_EQ(ci.disp_names[i], "disp" + std::to_string(i));
        EXPECT_EQ(ci.disp_limits[i], (std::array<float, 2>{-10.f - f, 10.f + f}));
        EXPECT_EQ(ci.disp_offsets[i], f + 0.25f);
    }
    ASSERT_TRUE(ci.is_range_time);
    ASSERT_EQ(ci.range_time.extents(), (std::array<std::size_t, 3>{2, 10, 15}));
    // Motor 13's only range is 13.
    EXPECT_EQ(ci.range_time(0, 0, 13), 13.f);
    for (std::size_t j = 0; j < 10; ++j) {
        EXPECT_EQ(ci.range_time(0, j, 14), 10.f * static_cast<float>(j + 1));
        EXPECT_EQ(ci.range_time(1, j, 14), static_cast<float>(j) + 0.5f);
    }
}

// An efficiency file for a detector of 2 rows of 3 pixels.
std::string efficiency_rows() { return "Efficiencies\n1 2 3\n4 5\n6\n"; }

// Each tail adds optional sections after the rows. "sigma" and "shift" headers match in any case
// and after leading blanks, and the line after a sigma header is skipped.
TEST_F(InstrumentFile, EfficiencyFileSections) {
    struct Case {
        std::string tail;
        bool sigma, shifts;
    };
    const Case cases[] = {
        {"", false, false},
        {"Shift values\n0.1 0.2 0.3\n", false, true},
        {"  SIGMA of the efficiencies\nanything\n0.1 0.2 0.3\n0.4 0.5 0.6\n", true, false},
        {"sigma\nanything\n0.1 0.2 0.3\n0.4 0.5 0.6\nshift\n0.1 0.2\n0.3\n", true, true},
        {"sigma\nshift\n0.1 0.2 0.3\n0.4 0.5 0.6\nnothing more\n", true, false},  // the line after "sigma" is skipped
        {"Shift values\n0.1 bad 0.3\n", false, false},  // unreadable shifts: no shift table, reading goes on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const std::string eff = dir.write("alphas.dat", efficiency_rows() + c.tail);
        read("DIM_XZ 30 20 3 2\nALPHA_FILE  " + eff + "\nNAME after\n");
        ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
        EXPECT_EQ(ci.name, "after");
        EXPECT_TRUE(ci.is_det_alphas);
        EXPECT_EQ(ci.alpha_file, eff);
        EXPECT_EQ(ci.det_alphas(1, 0), 4.f);
        EXPECT_EQ(ci.det_alphas(1, 2), 6.f);
        EXPECT_EQ(ci.is_det_sigma_alphas, c.sigma);
        if (c.sigma) {
            EXPECT_EQ(ci.det_sigma_alphas(0, 2), 0.3f);
        }
        EXPECT_EQ(ci.is_det_shifts, c.shifts);
        if (c.shifts) {
            EXPECT_EQ(ci.det_shifts(2), 0.3f);
        }
    }
}

TEST_F(InstrumentFile, EfficiencyFileDefaultsTo32By32AndWindowsNames) {
    std::string content = "first line\r\n";
    for (int i = 0; i < 32; ++i) {
        // std::to_string gives i + 0.01*j with six decimals, so (31,31) is 31.31.
        for (int j = 0; j < 32; ++j) content += std::to_string(i + 0.01 * j) + (j == 31 ? "\r\n" : " ");
    }
    std::filesystem::create_directory(dir.path() / "cal");
    // The name uses backslashes and contains a blank; the file is found, and alpha_file keeps the
    // name as written.
    const std::string name = dir.path().string() + "\\cal\\eff 1.dat";  // blanks inside the name kept
    dir.write("cal/eff 1.dat", content);
    read("ALPHA_FILE " + name + "\r\n");
    ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
    EXPECT_EQ(ci.det_alphas.extents(), (std::array<std::size_t, 2>{32, 32}));
    EXPECT_FLOAT_EQ(ci.det_alphas(31, 31), 31.31f);
    EXPECT_FLOAT_EQ(ci.det_alphas(2, 5), 2.05f);
    EXPECT_EQ(ci.alpha_file, name);
}

TEST_F(InstrumentFile, EfficiencyFileFailures) {
    const std::string missing = dir.file("none.dat");
    // A missing efficiency file has its own message, unlike an unreadable one.
    read("ALPHA_FILE " + missing + "\n");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.trimmed(), "Error the alpha file: " + missing + ", does not exist!");
    EXPECT_FALSE(ci.is_det_alphas);

    struct Case { std::string content, phrase; };
    const Case cases[] = {
        {"", ", reading the efficiency of 2D-detector, efficiencies not applied!"},
        {"head\n1 2 3\n4 5\n", ", reading the efficiency of 2D-detector, efficiencies not applied!"},
        {"head\n1 2 3\n4 x 6\n", ", reading the efficiency of 2D-detector, efficiencies not applied!"},
        {efficiency_rows() + "sigma\n",
         ", reading the sigma of efficiency of 2D-detector, sigma-efficiencies not applied!"},
        {efficiency_rows() + "sigma\nskip\n1 2 3\n",
         ", reading the sigma of efficiency of 2D-detector, sigma-efficiencies not applied!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        clear_error();
        const std::string eff = dir.write("bad.dat", c.content);
        // Every failure inside the efficiency file drops the efficiency table and clears
        // alpha_file.
        read("DIM_XZ 30 20 3 2\nALPHA_FILE " + eff + "\n");
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(error_state.code, 1);
        EXPECT_EQ(error_state.message.trimmed(), "Error in file: " + eff + c.phrase);
        EXPECT_FALSE(ci.is_det_alphas);
        EXPECT_TRUE(ci.alpha_file.blank());
    }
}

// Files as editors write them: a byte-order mark at the start, tabs where
// blanks separate or end words (a file name ending with a tab), Windows line
// ends, all read as the plain file is.
TEST_F(InstrumentFile, FilesFromEditorsReadAsThePlainFile) {
    const std::string eff = dir.write("alphas.dat", efficiency_rows());
    const std::string plain = "NAME tabbed\nGEOM 2 Eulerian_4C\nWAVE 1.25\nDIM_XZ 30 20 3 2\nALPHA_FILE " + eff +
                              "\nUBMAT\n0.1 0.2 0.0\n0.0 0.1 0.3\n0.05 0.0 0.2\n";
    // Each editor form rewrites the plain text, and all must give the same record.
    for (const test::EditorForm& form : test::editor_forms()) {
        SCOPED_TRACE(form.label);
        clear_error();
        // The orientation is reset so is_set proves this read set it.
        current_orient = OrientationType{};
        read(test::in_editor_form(plain, form));
        ASSERT_EQ(error_state.code, 0) << error_state.message.trimmed();
        EXPECT_EQ(ci.name, "tabbed");
        EXPECT_EQ(ci.igeom, 2);
        EXPECT_EQ(ci.geom, "Eulerian_4C");
        EXPECT_EQ(ci.wave, 1.25f);
        EXPECT_EQ(ci.horiz_pxel, 3);
        EXPECT_EQ(ci.vert_pxel, 2);
        EXPECT_EQ(ci.alpha_file, eff);
        EXPECT_TRUE(ci.is_det_alphas);
        EXPECT_TRUE(current_orient.is_set);
        EXPECT_EQ(current_orient.ub, (Mat3f{{{0.1f, 0.2f, 0.0f}, {0.0f, 0.1f, 0.3f}, {0.05f, 0.0f, 0.2f}}}));
    }
}

// Calls set_orientation_ub directly; omitting the setting leaves it the identity.
TEST(Orientation, SettingMatrixMultipliesFromTheLeft) {
    const Mat3f ub = {{{1, 2, 0}, {0, 1, 0}, {0, 0, 2}}};
    const Mat3f s = {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
    set_orientation_ub(1.1f, ub, s);
    // The ub is S x UB; the inequality shows the order matters for these matrices.
    EXPECT_EQ(current_orient.ub, mat3_mul(s, ub));
    EXPECT_NE(current_orient.ub, mat3_mul(ub, s));
    EXPECT_EQ(current_orient.setting, s);
    set_orientation_ub(0.9f, ub);
    EXPECT_EQ(current_orient.ub, ub);
    EXPECT_EQ(current_orient.setting, mat3_identity());
    EXPECT_EQ(current_orient.wave, 0.9f);
    // The inverse of the upper triangular ub has -2 at (0,1) and 1/2 at (2,2).
    EXPECT_FLOAT_EQ(current_orient.ubinv[0][1], -2.f);
    EXPECT_FLOAT_EQ(current_orient.ubinv[2][2], 0.5f);
}

}  // namespace
}  // namespace kolt
