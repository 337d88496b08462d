// The scan-record listing: golden listings of a reset and a filled record,
// and the first-values part by frame count.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <kolt/nexus/display_nexus.hpp>
#include "support/capture.hpp"

namespace kolt {
namespace {

// Renders the record through display_nexus into a captured stream and splits the output into
// lines, so each test compares whole lines and not one long string.
std::vector<std::string> listing(const NexusType& n) {
    return test::lines_of(test::capture([&](std::FILE* f) { display_nexus(n, f); }));
}

// The heading over the fourteen flags; ResetRecord also checks its length of 136 characters.
const std::string kFlagsHeading =
    "     is_canne  is_chi   is_gamma is_mode is_monitor is_nu  is_omega  is_phi  is_psi   is_timef  is_tth "
    "is_virtual is_ub  is_total_counts";

// Puts eight spaces before each flag letter, which lines each letter up under the heading: "TF"
// becomes 8 spaces, T, 8 spaces, F, and the fourteen letters give 126 characters.
std::string flags(const std::string& tf) {
    std::string s;
    for (char c : tf) s += std::string(8, ' ') + c;
    return s;
}

// Checks the whole listing of a record reset by initialise_nexus: empty texts, zero numbers,
// geometry "4C", every flag false and every per-frame array reported as not allocated.
TEST(DisplayNexus, ResetRecord) {
    NexusType n;
    initialise_nexus(n);
    const std::vector<std::string> expected = {
        "",
        "   --------------------------------- ",
        "   Content of the current NEXUS type ",
        "   --------------------------------- ",
        "",
        "           Numor:      0",
        " Instrument_Name: ",
        "   Local_Contact: ",
        "            User: ",
        "   Experiment_id: ",
        "          Filcod: ",
        "        Filename: ",
        "   Data_Ordering: ",
        "        End_Time: ",
        "        Geometry: 4C",
        "       Scan_Type: ",
        "          Source: ",
        "           Manip:        0",
        "              Nz:        0",
        "              Nx:        0",
        "         Nframes:        0",
        "      Wavelength:  0.00000",
        "      f-coupling:    0.000",
        "       Mag.Field:    0.000",
        "             hkl: ( 0.00 0.00 0.00)",
        "       Reg.Temp.:    0.000",
        "       Set.Temp.:    0.000",
        "     Temperature:    0.000",
        "      Scan_start:    0.000",
        "       Scan_step:    0.000",
        "      Scan_width:    0.000",
        "    Virtual-cgap:    0.000",
        "",
        "        LOGICALS:",
        kFlagsHeading,
        flags("FFFFFFFFFFFFFF"),
        "",
        "  => Monitor not allocated!",
        "  => Timef not allocated!",
        "  => Total_Counts not allocated!",
        "  => Angles not allocated!",
        "  => Counts not allocated!",
        "   ------------------------------------------ ",
        "",
    };
    EXPECT_EQ(listing(n), expected);
    EXPECT_EQ(kFlagsHeading.size(), 136u);
}

TEST(DisplayNexus, FilledRecordShowsOnlyWhatItHolds) {
    NexusType n;
    // Only the fields set below should differ from the reset listing; the rest keep their
    // defaults.
    n.numor = 1234567;  // too wide for I6
    n.instrument_name = "tk7";
    n.user = "A. User";
    n.filename = "dir/scan.nxs";
    n.filcod = "scan";
    n.geometry = "NB";
    n.scan_type = "omega";
    n.source = "oxr";
    n.data_ordering = "topleftrowmajor";
    n.manip = 2;
    n.nz = 2;
    n.nx = 2;
    n.nframes = 3;
    n.wavelength = 1.54f;
    n.mag_field = 12345.678f;  // too wide for F8.3
    n.hkl = {1.f, -2.f, 3.5f};
    n.reg_temp = 1.5f;
    n.temperature = 300.f;
    n.scan_start = 10.f;
    n.scan_step = 0.25f;
    n.scan_width = 0.5f;
    n.is_omega = n.is_monitor = n.is_ub = n.is_total_counts = true;
    n.ub = {{{0.1f, 0.f, 0.f}, {0.f, 0.2f, 0.f}, {0.f, 0.f, -0.3f}}};
    // A monitor of 1 value, total counts of 3 and angles of 2 frames, against nframes of 3, show
    // that each part lists only what its own array holds.
    n.monitor.resize({1});  // one normalising monitor for three frames
    n.monitor(0) = 500.f;
    n.total_counts.resize({3});
    n.total_counts(0) = 10.f;
    n.total_counts(1) = 20.5f;
    n.total_counts(2) = 30.25f;
    n.angles.resize({8, 2});  // fewer frames than nframes
    n.angles(slot_omega, 0) = 10.f;
    n.angles(slot_omega, 1) = 10.25f;
    // Frame 1 holds 1, 5, 3, 2 (maximum 5) and frame 2 holds -1, -7, -3, -2 (maximum -1), so both
    // the sign and the frame split show in the maxima.
    n.counts.resize({2, 2, 2});
    const std::array<std::int32_t, 8> c{1, 5, 3, 2, -1, -7, -3, -2};
    std::copy(c.begin(), c.end(), n.counts.data());

    const std::vector<std::string> lines = listing(n);
    // Skips the blank line, the banner and the blank line after it, so the slice runs from Numor
    // to Virtual-cgap, 27 lines.
    const std::vector<std::string> head(lines.begin() + 5, lines.begin() + 32);
    const std::vector<std::string> expected_head = {
        "           Numor: ******",
        " Instrument_Name: tk7",
        "   Local_Contact: ",
        "            User: A. User",
        "   Experiment_id: ",
        "          Filcod: scan",
        "        Filename: dir/scan.nxs",
        "   Data_Ordering: topleftrowmajor",
        "        End_Time: ",
        "        Geometry: NB",
        "       Scan_Type: omega",
        "          Source: oxr",
        "           Manip:        2",
        "              Nz:        2",
        "              Nx:        2",
        "         Nframes:        3",
        "      Wavelength:  1.54000",
        "      f-coupling:    0.000",
        "       Mag.Field: ********",
        "             hkl: ( 1.00-2.00 3.50)",
        "       Reg.Temp.:    1.500",
        "       Set.Temp.:    0.000",
        "     Temperature:  300.000",
        "      Scan_start:   10.000",
        "       Scan_step:    0.250",
        "      Scan_width:    0.500",
        "    Virtual-cgap:    0.000",
    };
    EXPECT_EQ(head, expected_head);
    const std::string zero = "      0.0000";
    // Starts at the flags line, after the blank line, LOGICALS and the heading that ResetRecord
    // already checks.
    const std::vector<std::string> tail(lines.begin() + 35, lines.end());
    // Flags T in places 5, 7, 13 and 14 match is_monitor, is_omega, is_ub and is_total_counts.
    // Each angle line holds eight 12-character columns with omega in the third, and the third
    // frame, which has no angles, is 96 spaces. Frame 3 has no counts and so no maximum.
    const std::vector<std::string> expected_tail = {
        flags("FFFFTFTFFFFFTT"),
        "",
        "       UB-matrix: ",
        "                0.100000      0.000000      0.000000",
        "                0.000000      0.200000      0.000000",
        "                0.000000      0.000000     -0.300000",
        "  First 5 values of Monitor:",
        "      500.00",
        "  => Timef not allocated!",
        "  First 5 values of Total_Counts:",
        "     10.0000     20.5000     30.2500",
        "  First 5 values List of values of Angles:",
        zero + zero + "     10.0000" + zero + zero + zero + zero + zero,
        zero + zero + "     10.2500" + zero + zero + zero + zero + zero,
        std::string(96, ' '),
        "  Max-values of counts of the first 3 frames",
        "   Frame #    1  MaxVal (counts(:,:)) =    5",
        "   Frame #    2  MaxVal (counts(:,:)) =   -1",
        "   Frame #    3  MaxVal (counts(:,:)) =     ",
        "   ------------------------------------------ ",
        "",
    };
    EXPECT_EQ(tail, expected_tail);
}

// Varies the frame count of a record with frames but no pixels, to check the singular label for
// one value, the cap of 5 and the empty case.
TEST(DisplayNexus, FirstValuesByFrameCount) {
    struct Case {
        int nframes;
        const char* monitor_label;
        std::size_t values;  // monitor values shown
        const char* counts_label;
        std::size_t frame_lines;
    };
    const Case cases[] = {
        {1, "  First value of Monitor:", 1, "  Max-values of counts of the first 1 frames", 1},
        {40, "  First 5 values of Monitor:", 5, "  Max-values of counts of the first 5 frames", 5},
        // An empty per-frame array cannot be told from a released one: no monitor check.
        {0, nullptr, 0, "  Max-values of counts of the first 0 frames", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nframes);
        NexusType n;
        const std::array<std::int32_t, 3> dims{0, 3, c.nframes};  // frames without pixels
        // dims are taken as pixels of 0 and 3 and a frame count of c.nframes, which sets up a
        // monitor of that length for the checks below.
        initialise_nexus(n, dims);
        const std::vector<std::string> lines = listing(n);
        if (c.monitor_label) {
            const auto at = std::find(lines.begin(), lines.end(), c.monitor_label);
            ASSERT_NE(at, lines.end());
            // The line after the label holds one 12-character field per value shown; 40 frames
            // give 5 fields, 60 characters.
            EXPECT_EQ(at[1].size(), 12 * c.values);
        }
        const auto counts = std::find(lines.begin(), lines.end(), c.counts_label);
        ASSERT_NE(counts, lines.end());
        // The label, one line per frame, the closing dashes and the blank line end the listing, so
        // frame_lines + 3 lines remain from the label on.
        EXPECT_EQ(lines.end() - counts, std::ptrdiff_t(c.frame_lines + 3));
        // A frame without pixels reports the smallest integer, too wide for I5.
        if (c.frame_lines > 0) {
            EXPECT_EQ(counts[1], "   Frame #    1  MaxVal (counts(:,:)) =*****");
        }
    }
}

}  // namespace
}  // namespace kolt
