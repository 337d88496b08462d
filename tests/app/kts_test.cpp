#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <kolt/app/kts.hpp>
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/strings.hpp>
#include "support/editor_forms.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

struct KtsRead {
    InputType input;
    std::int32_t code = 0;
    std::string message;
};

KtsRead read_text(const std::string& text) {
    test::TempDir dir;
    const std::string path = dir.write("run.kts", text);
    KtsRead r;
    clear_error();
    read_kts(path, r.input);
    r.code = error_state.code;
    r.message = std::string(error_state.message.trimmed());
    return r;
}

const char* const kUbLines = "ubmat\n 0.2 0 0\n 0 0.25 0\n 0 0 0.5\n";

TEST(ReadKts, ReadsAllThreeKeywordsInAnyOrderAndCase) {
    const KtsRead r = read_text(std::string("  UBMAT\n0.2, 0, 0\n0 0.25 0 7\n0,0,0.5\n") +
                                "! a comment\n\n   Instrument_File   my instr.txt  \n"
                                "ScAnS 2 scans follow\n   first.nxs\n\nINSTRUMENT_FILEignored\n");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.input.nscans, 2);
    ASSERT_EQ(r.input.scans.size(), 2u);
    EXPECT_EQ(r.input.scans[0], "first.nxs");
    EXPECT_TRUE(r.input.scans[1].empty());  // a blank scan line gives a blank entry
    // The name keeps what follows the keyword's space, inner blanks included;
    // a keyword run into its value is no keyword.
    EXPECT_EQ(r.input.instrument_file, "  my instr.txt");
    EXPECT_FLOAT_EQ(r.input.ubmat[0][0], 0.2f);
    EXPECT_FLOAT_EQ(r.input.ubmat[1][1], 0.25f);
    EXPECT_FLOAT_EQ(r.input.ubmat[2][2], 0.5f);
    EXPECT_FLOAT_EQ(r.input.ubinv[0][0], 5.0f);
    EXPECT_FLOAT_EQ(r.input.ubinv[1][1], 4.0f);
    EXPECT_FLOAT_EQ(r.input.ubinv[2][2], 2.0f);
    EXPECT_EQ(r.input.ubinv[0][1], 0.0f);
}

TEST(ReadKts, LaterLinesReplaceEarlierOnes) {
    const KtsRead r = read_text(std::string("instrument_file a.instr\nscans 2\nx1\nx2\n") + kUbLines +
                                "instrument_file b.instr\nscans 1\ny1\nubmat\n1 0 0\n0 1 0\n0 0 1\n");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.input.instrument_file, "b.instr");
    EXPECT_EQ(r.input.nscans, 1);
    ASSERT_EQ(r.input.scans.size(), 1u);
    EXPECT_EQ(r.input.scans[0], "y1");
    EXPECT_FLOAT_EQ(r.input.ubinv[0][0], 1.0f);
}

TEST(ReadKts, ScanCountTakesFollowingLinesWhateverTheyHold) {
    // The keyword line taken as a scan name still acts as a keyword.
    const KtsRead r = read_text("scans 2\ns1.nxs\ninstrument_file i.instr\n");
    ASSERT_EQ(r.code, 0) << r.message;
    ASSERT_EQ(r.input.scans.size(), 2u);
    EXPECT_EQ(r.input.scans[1], "instrument_file i.instr");
    EXPECT_EQ(r.input.instrument_file, "i.instr");
}

TEST(ReadKts, WithoutUbMatrixBothMatricesStayZero) {
    const KtsRead r = read_text("instrument_file i\nscans 1\ns\n");
    ASSERT_EQ(r.code, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(r.input.ubmat[i][j], 0.0f);
            EXPECT_EQ(r.input.ubinv[i][j], 0.0f);
        }
}

TEST(ReadKts, NegativeCountIsAcceptedWithoutNames) {
    const KtsRead r = read_text("instrument_file i\nscans -3\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.input.nscans, -3);
    EXPECT_TRUE(r.input.scans.empty());
}

TEST(ReadKts, CarriageReturnsAreRemoved) {
    const KtsRead r = read_text("instrument_file i.instr\r\nscans 1\r\ns.nxs\r\nubmat\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.input.instrument_file, "i.instr");
    EXPECT_EQ(r.input.scans[0], "s.nxs");
}

TEST(ReadKts, LongLinesAndNamesAreKeptWhole) {
    const std::string instr = "/" + std::string(200, 'i') + "/" + std::string(200, 'j') + "/my instr.txt";
    const std::string scan = std::string(150, 's') + "/" + std::string(150, 't') + "/z0.hdf";
    const KtsRead r = read_text("  instrument_file " + instr + "  \nscans 1\n   " + scan + "  \n");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.input.instrument_file, instr);
    ASSERT_EQ(r.input.scans.size(), 1u);
    EXPECT_EQ(r.input.scans[0], scan);
}

// A KTS file as editors write it (byte-order mark, tabs where blanks separate
// or end words, CR LF) reads as the plain file.
TEST(ReadKts, FilesFromEditorsReadAsThePlainFile) {
    const std::string plain = "instrument_file i.instr\nscans 2\ns1.nxs\ndir/s2.nxs\nubmat\n0.2 0 0\n0 0.25 0\n0 0 0.5\n";
    for (const test::EditorForm& form : test::editor_forms()) {
        SCOPED_TRACE(form.label);
        const KtsRead r = read_text(test::in_editor_form(plain, form));
        ASSERT_EQ(r.code, 0) << r.message;
        EXPECT_EQ(trim_both(r.input.instrument_file), "i.instr");
        EXPECT_EQ(r.input.scans, (std::vector<std::string>{"s1.nxs", "dir/s2.nxs"}));
        EXPECT_FLOAT_EQ(r.input.ubinv[1][1], 4.0f);
    }
}

// det(UB) is 1 / cell volume: a large cell has a small determinant, yet its
// matrix is no more singular than that of a small cell.
TEST(ReadKts, UbMatricesOfLargeCellsAreInverted) {
    const double c = std::cos(0.5), s = std::sin(0.5), ct = std::cos(0.3), st = std::sin(0.3);
    // Rotation about z by 0.5 rad times rotation about x by 0.3 rad.
    const double rot[3][3] = {{c, -s * ct, s * st}, {s, c * ct, -c * st}, {0, st, ct}};
    for (double scale : {0.2, 0.02, 0.005}) {
        std::string text = "instrument_file i\nscans 1\ns\nubmat\n";
        for (const auto& row : rot) {
            char line[100];
            std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", scale * row[0], scale * row[1], scale * row[2]);
            text += line;
        }
        const KtsRead r = read_text(text);
        ASSERT_EQ(r.code, 0) << scale << ": " << r.message;
        // The inverse of scale * R is R transposed / scale.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(r.input.ubinv[i][j] * scale, rot[j][i], 1e-6) << scale << " " << i << "," << j;
    }
}

TEST(ReadKts, SuccessLeavesTheErrorRecordAsItWas) {
    test::TempDir dir;
    const std::string path = dir.write("ok.kts", "instrument_file i\nscans 1\ns\n");
    clear_error();
    report_code_error("earlier report", 1);
    InputType input;
    read_kts(path, input);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.trimmed(), "earlier report");
}

TEST(ReadKts, Failures) {
    const std::string no_scans = "No scans found in kts file";
    const std::string no_instr = "Instrument file not found in kts file";
    const std::string bad = "Error reading kts file";
    const std::string singular = "MATINV3_R@MATHS: Determinant is zero, singular matrix!";
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"", no_scans},
        {"instrument_file i\n", no_scans},
        {"instrument_file i\nscans 0\n", no_scans},
        {"scans 1\ns\n", no_instr},
        {"instrument_file\nscans 1\ns\n", no_instr},
        {"instrument_file    \nscans 1\ns\n", no_instr},
        {"instrument_file i\nscans 1\n", bad},     // the name line is missing
        {"scans 0\n", no_scans},  // scans checked before the instrument
        {"instrument_file i\nscans\ns\n", bad},
        {"instrument_file i\nscans many\ns\n", bad},
        {"instrument_file i\nscans 3\na\nb\n", bad},  // names run past the end
        {"instrument_file i\nscans 2000000000\na\n", bad},
        {"instrument_file i\nscans 1\ns\nubmat\n1 0 0\n0 1 0\n", bad},
        {"instrument_file i\nscans 1\ns\nubmat\n1 0 0\n0 1\n0 0 1\n", bad},
        {"instrument_file i\nscans 1\ns\nubmat\n1 0 0\n0 x 0\n0 0 1\n", bad},
        {"instrument_file i\nscans 1\ns\nubmat\n1 0 0\n2 0 0\n0 0 1\n", singular},
        // Rank 2 at the scale of a large cell (row 3 = row 1 + row 2).
        {"instrument_file i\nscans 1\ns\nubmat\n0.01 0.02 0.003\n-0.004 0.015 0.02\n0.006 0.035 0.023\n", singular},
        // A later good matrix does not remove the report of the singular one.
        {"instrument_file i\nscans 1\ns\nubmat\n1 0 0\n2 0 0\n0 0 1\nubmat\n1 0 0\n0 1 0\n0 0 1\n", singular},
        // A later message of the reader replaces it.
        {"ubmat\n1 0 0\n2 0 0\n0 0 1\nscans 1\ns\n", no_instr},
    };
    for (const auto& c : cases) {
        const KtsRead r = read_text(c.text);
        EXPECT_EQ(r.code, 1) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
}

// After a failure the record holds the names of the last "scans" line whose
// names were all there, with the count of the line that failed; a file that
// is nothing but "scans" lines, each naming the ones after it, keeps the
// list of the last line that fits.
TEST(ReadKts, FailureKeepsTheListOfTheLastCompleteScansLine) {
    const struct {
        std::string text;
        std::int32_t nscans;
        std::vector<std::string> names;
    } cases[] = {
        {"scans 2\na\nb\nscans 5\nc\n", 5, {"a", "b"}},
        {"scans 1\na\nscans 2\nb\nc\nscans x\n", 2, {"b", "c"}},
        {"scans 1\na\nscans 2\nb\nc\nubmat\n1 0 0\n", 2, {"b", "c"}},
        {"scans 0\nscans 9\n", 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const KtsRead r = read_text(c.text);
        EXPECT_EQ(r.message, "Error reading kts file");
        EXPECT_EQ(r.input.nscans, c.nscans);
        EXPECT_EQ(r.input.scans, c.names);
    }
    std::string text = "instrument_file i\n";
    for (int k = 0; k < 2000; ++k) text += "scans 1000\n";
    const KtsRead r = read_text(text);
    EXPECT_EQ(r.message, "Error reading kts file");  // line 1002 announces more names than follow
    EXPECT_EQ(r.input.nscans, 1000);
    EXPECT_EQ(r.input.scans, std::vector<std::string>(1000, "scans 1000"));
}

TEST(ReadKts, MissingFileReportsNoScans) {
    clear_error();
    InputType input;
    input.nscans = 4;
    read_kts("/nonexistent/dir/run.kts", input);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.trimmed(), "No scans found in kts file");
    EXPECT_EQ(input.nscans, 0);
}

}  // namespace
}  // namespace kolt
