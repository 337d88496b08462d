/*
 * Checks the writer of h, k, l tables against a plain per-pixel computation and against its own
 * single-threaded output. The HklWriter fixture makes a 5 x 3 flat detector the process-wide
 * current_instrm and sets a fixed inverse UB matrix. make_scan fills a scan whose counts and
 * angles tell every line apart, table runs write_hkl_table into a temporary directory and returns
 * the lines, and reference_table rebuilds the expected text from the instrument model's routines.
 * Tests change current_instrm field by field before each call, so the order of those assignments
 * decides which instrument the writer sees. Further tests cover orientation codes, centre angles,
 * overwide fields, refused scans, parallel workers, and what a failed or finished write leaves on
 * disk.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <kolt/app/hkl_writer.hpp>
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/instrument/geometry.hpp>
#include <kolt/instrument/instrument.hpp>
#include "support/instrument_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// Seven right-aligned ten-character column names, 70 characters in all. Every table starts with
// this line, even a table with no rows.
const std::string kHeader =
    "         H         K         L    Counts   Pixel Z   Pixel X     Frame";

// Starts from a small flat detector of 5 x 3 pixels as the current instrument.
class HklWriter : public test::CurrentInstrumentTest {
protected:
    void SetUp() override {
        use_flat_detector(5, 3, 1.2f);
        // Off-diagonal entries mix the vector components, so each of h, k and l depends on several
        // of them.
        input_.ubinv = {{{0.9f, 0.1f, 0.f}, {-0.1f, 1.1f, 0.2f}, {0.f, 0.3f, 1.3f}}};
    }

    // A scan of nz x nx pixels and nf frames with distinct angles per frame
    // and counts 1000 * frame + 10 * x + z (0-based).
    static NexusType make_scan(int nz, int nx, int nf, const std::string& geometry = "4C") {
        // The counts 1000 * frame + 10 * x + z identify a line's position, e.g. frame 1, x 2, z 0
        // gives 1020. All angle slots except slot 4 change with the frame.
        NexusType s;
        const std::int32_t dims[] = {nz, nx, nf};
        initialise_nexus(s, dims);
        s.geometry = geometry;
        s.filcod = "scan";
        for (int f = 0; f < nf; ++f) {
            const float t = static_cast<float>(f);
            const float a[n_angle_slots] = {12.5f + 7 * t, 33.f - 3 * t, 8.f + 0.5f * t, 41.f + t,
                                            0.f,           -6.f + t,      4.5f - t,       55.f - 2 * t};
            for (int k = 0; k < n_angle_slots; ++k) s.angles(k, f) = a[k];
            for (int x = 0; x < nx; ++x)
                for (int z = 0; z < nz; ++z) s.counts(z, x, f) = 1000 * f + 10 * x + z;
        }
        return s;
    }

    // Writes the table into a temporary file; returns its lines.
    std::vector<std::string> table(const NexusType& scan, int code = 2, bool down = false,
                                   std::string* console = nullptr) {
        const std::string path = dir_.file("t.hkl");
        // The console goes to an anonymous temporary file and is read back only when the caller
        // asks for it.
        std::FILE* con = std::tmpfile();
        const HklResult r = write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, scan, code, down, con);
        // EXPECT rather than ASSERT, so the lines of a failed write are still read and returned.
        EXPECT_TRUE(r.ok) << r.reason;
        if (console) {
            std::rewind(con);
            console->clear();
            char buf[256];
            while (std::fgets(buf, sizeof buf, con)) *console += buf;
        }
        std::fclose(con);
        std::vector<std::string> lines;
        std::istringstream in(test::read_file(path));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    InputType input_;
    test::TempDir dir_;
};

// The table computed the plain way: every pixel through the instrument
// model's conversion and diffraction-vector routines, every field through
// the general formatter.
std::string reference_table(const InputType& input, const NexusType& s, int code, bool down) {
    const auto& ci = current_instrm;
    std::string out = kHeader + "\n";
    const std::string name = lower_case(ci.name.trimmed());
    // For instruments named tk7 or helixon, compared lower-cased and trimmed, the frame's gamma
    // centre comes from the 2theta slot instead of the gamma slot.
    const int gslot = (name == "tk7" || name == "helixon") ? slot_2theta : slot_gamma;
    for (int f = 0; f < s.nframes; ++f) {
        float g0 = s.angles(gslot, f), n0 = s.angles(slot_nu, f);
        // An instrument centre angle replaces the frame's only when its magnitude exceeds 0.01.
        // Gamma and nu are checked separately.
        if (std::fabs(ci.gn_centre[0]) > 0.01f) g0 = ci.gn_centre[0];
        if (std::fabs(ci.gn_centre[1]) > 0.01f) n0 = ci.gn_centre[1];
        for (int ih = 0; ih < s.nx; ++ih) {
            for (int iv = 0; iv < s.nz; ++iv) {
                // Reorientation changes only the printed pixel numbers. The angles are still
                // computed from (ih, iv) as stored.
                int pz = iv, px = ih;
                reorient_pixel(code, down, pz, px);
                float fx = static_cast<float>(ih), fz = static_cast<float>(iv), xd, zd, g, n;
                pixel_angles_instrument(ci, 1, 0, g0, n0, fx, fz, xd, zd, g, n, false, 3);
                const float phi = s.angles(slot_phi, f);
                float chi = s.angles(slot_chi, f);
                // Omega comes from the canne slot for canne scans. Either way, angle offset 2 is
                // subtracted from it.
                const float omega = (s.is_canne ? s.angles(slot_canne, f) : s.angles(slot_omega, f)) - ci.ang_offsets[2];
                Vec3f z;
                // Only "4C" subtracts offset 3 from chi and uses chi and phi. Every other geometry
                // goes through z3_from_gamma_nu, which takes neither.
                if (s.geometry == "4C") {
                    chi = chi - ci.ang_offsets[3];
                    z1_from_gamma_nu(z, ci.wave, chi, phi, g, omega, n);
                } else {
                    z3_from_gamma_nu(z, ci.wave, g, omega, n);
                }
                const Vec3f hkl = mat3_mul(input.ubinv, z);
                char line[80];
                char* q = line;
                // h, k, l take ten characters with four decimals each. Counts, pixel Z, pixel X
                // and the 1-based frame take ten characters each, giving 70 plus the newline,
                // within the 80-byte buffer.
                for (float v : hkl) q = fmt::put_f(q, v, 10, 4);
                for (long long v : {static_cast<long long>(s.counts(iv, ih, f)), static_cast<long long>(pz),
                                    static_cast<long long>(px), static_cast<long long>(f + 1)})
                    q = fmt::put_i(q, v, 10);
                *q++ = '\n';
                out.append(line, q);
            }
        }
    }
    return out;
}

TEST(DetectorOrientation, CodesFromDataOrderingAndFrame) {
    // init_current_instrm replaces the process-wide instrument, so a copy is kept and put back at
    // the end.
    const DiffractometerType saved = current_instrm;
    const struct {
        const char* ordering;
        const char* blfr;
        int code;
        bool down;
    } cases[] = {
        {"unknown", "z-up", 2, false},       {"TopLeft", "z-up", 0, false},
        {"left_top row", "z-up", 0, false},  {"top right", "z-up", 1, false},
        {"upper left", "z-up", 3, false},    {"bottom-RIGHT", "Z-DOWN", 2, true},
        {"bottomleftcol", "down", 3, true},  {"TOP", "zdown", 1, true},
    };
    // Going by the cases, top together with left gives code 0, top alone 1, left without top 3,
    // and anything else 2. A frame text containing "down" in any case sets down.
    for (const auto& c : cases) {
        init_current_instrm();
        current_instrm.data_ordering = c.ordering;
        current_instrm.blfr = c.blfr;
        int code = -1;
        // Starting from -1 and from the opposite flag shows that both outputs are overwritten, not
        // merely left at their starting values.
        bool down = !c.down;
        get_detector_orientation(code, down);
        EXPECT_EQ(code, c.code) << c.ordering;
        EXPECT_EQ(down, c.down) << c.blfr;
    }
    init_current_instrm();
    int code = -1;
    bool down = true;
    get_detector_orientation(code, down);  // the defaults
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(down);
    current_instrm = saved;
}

// Net effect of the cases: code 0 flips z, code 1 flips both, code 2 flips x and code 3 flips
// neither, and down flips both once more. For example, code 2 maps x 1 to 5 - 1 - 1 = 3.
TEST_F(HklWriter, ReorientPixelNetEffect) {
    // V = 3, H = 5; pixel (z, x) = (0, 1).
    const struct {
        int code;
        bool down;
        int z, x;
    } cases[] = {
        {0, false, 2, 1}, {0, true, 0, 3}, {1, false, 2, 3}, {1, true, 0, 1},
        {2, false, 0, 3}, {2, true, 2, 1}, {3, false, 0, 1}, {3, true, 2, 3},
    };
    for (const auto& c : cases) {
        int z = 0, x = 1;
        reorient_pixel(c.code, c.down, z, x);
        EXPECT_EQ(z, c.z) << c.code << c.down;
        EXPECT_EQ(x, c.x) << c.code << c.down;
    }
}

TEST_F(HklWriter, TableLayoutAndPixelOrder) {
    // The scan is smaller than the detector: reflections use the instrument's counts.
    NexusType s = make_scan(2, 3, 2);
    // -1000000000 needs eleven characters, so its field is filled with stars. 2147483647 fills the
    // ten characters exactly.
    s.counts(1, 2, 1) = -1000000000;  // too wide for I10
    s.counts(0, 1, 1) = 2147483647;
    std::string console;
    const auto lines = table(s, 2, false, &console);
    ASSERT_EQ(lines.size(), 1u + 2 * 3 * 2);
    EXPECT_EQ(lines[0], kHeader);
    // One console line per frame, with six-character frame numbers.
    EXPECT_EQ(console, "        Processing frame      1 of      2\n        Processing frame      2 of      2\n");
    std::size_t k = 1;
    for (int f = 0; f < 2; ++f)
        for (int x = 0; x < 3; ++x)
            for (int z = 0; z < 2; ++z, ++k) {
                const std::string& l = lines[k];
                ASSERT_EQ(l.size(), 70u) << l;
                char buf[16];
                fmt::put_i(buf, s.counts(z, x, f), 10);
                EXPECT_EQ(l.substr(30, 10), std::string(buf, 10));
                EXPECT_EQ(std::stoi(l.substr(40, 10)), z);          // code 2: z as stored
                EXPECT_EQ(std::stoi(l.substr(50, 10)), 5 - 1 - x);  // H - 1 - x, H = 5
                EXPECT_EQ(std::stoi(l.substr(60, 10)), f + 1);
                // A ten-character field with four decimals puts its point at offset 10 - 4 - 1 =
                // 5.
                for (int c = 0; c < 3; ++c) EXPECT_EQ(l[10 * c + 5], '.') << l;
            }
    EXPECT_EQ(lines[1 + 6 + 2 * 2 + 1].substr(30, 10), "**********");
    EXPECT_EQ(lines[1 + 6 + 1 * 2 + 0].substr(30, 10), "2147483647");
}

TEST_F(HklWriter, CodeOneWithDownFlagCancels) {
    // Code 1 flips both pixel numbers and down flips them back, so the pixels print as stored. The
    // first line is (0, 0) and the last is (2, 1), both in frame 1.
    const auto lines = table(make_scan(3, 2, 1), 1, true);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1].substr(40), "         0         0         1");
    EXPECT_EQ(lines[6].substr(40), "         2         1         1");
}

TEST_F(HklWriter, HoistedLoopMatchesPlainPerPixelConversion) {
    struct Case {
        const char* what;
        std::string geometry;
        int ipsd;
        const char* name;
        float gn_gamma, gn_nu;
        bool canne;
        int code;
        bool down;
    };
    // The cases cover flat (ipsd 2) and cylindrical (ipsd 3) detectors, each geometry, canne
    // omega, the name-chosen 2theta slot, and centre values on both sides of the 0.01 threshold.
    const Case cases[] = {
        {"4C flat", "4C", 2, "TK1", 0.f, 0.f, false, 2, false},
        {"4C cylindrical, canne, centre replaced", "4C", 3, "tk2", 30.f, -0.02f, true, 0, true},
        {"NB cylindrical, centre 0.005 ignored", "NB", 3, "x", 0.005f, 0.005f, false, 1, false},
        {"MT flat, 2theta slot", "MT", 2, "TK7", 0.f, 0.f, false, 3, true},
        {"4C helixon", "4C", 2, "Helixon", 0.f, 1.5f, false, 3, false},
    };
    // A large matrix brings every bit of the single-precision vector into
    // the four decimals shown.
    for (auto& row : input_.ubinv)
        for (float& v : row) v *= 5000.f;
    for (const Case& c : cases) {
        auto& ci = current_instrm;
        ci.ipsd = c.ipsd;
        ci.name = c.name;
        ci.gn_centre = {c.gn_gamma, c.gn_nu};
        // Non-zero offsets and a detector offset make any difference in how they are applied show
        // up in the text.
        ci.ang_offsets[2] = 0.75f;
        ci.ang_offsets[3] = -1.25f;
        ci.det_off = {1.5f, -2.f, 0.5f};
        NexusType s = make_scan(3, 5, 3, c.geometry);
        s.is_canne = c.canne;
        const auto lines = table(s, c.code, c.down);
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        EXPECT_EQ(text, reference_table(input_, s, c.code, c.down)) << c.what;
    }
}

TEST_F(HklWriter, TableUsesTheInstrumentWavelengthAndMatrixGiven) {
    // The process-wide instrument plays no part once the inputs are given.
    const NexusType s = make_scan(3, 5, 2);
    const std::string expected = reference_table(input_, s, 1, false);
    const DiffractometerType instrm = current_instrm;
    const float wave = current_instrm.wave;
    // After this reset only the copied instrument and wavelength passed in can give the expected
    // table. current_instrm is restored before comparing, so later fixture use is unaffected.
    init_current_instrm();  // no detector type, other pixel counts and wavelength
    const std::string path = dir_.file("given.hkl");
    const HklResult r = write_hkl_table(path, instrm, wave, input_.ubinv, s, 1, false, nullptr);
    ASSERT_TRUE(r.ok) << r.reason;
    current_instrm = instrm;
    EXPECT_EQ(test::read_file(path), expected);
}

TEST_F(HklWriter, CentreAnglesComeFromTheRightSlotOrTheInstrument) {
    // h, k, l of one pixel depend only on gamma0 and nu0 here: find them.
    NexusType s = make_scan(3, 5, 1, "NB");
    const auto hkl_of = [&](const char* name, float gg, float gn) {
        current_instrm.name = name;
        current_instrm.gn_centre = {gg, gn};
        // The eighth data line is frame 0, x 2, z 1. Under NB its h, k, l depend on the centre
        // angles chosen.
        return table(s)[8];
    };
    const std::string gamma_slot = hkl_of("tk1", 0.f, 0.f);
    // Moving gamma into the 2theta slot and spoiling the gamma slot with 99 makes the two slot
    // choices give different tables.
    s.angles(slot_2theta, 0) = s.angles(slot_gamma, 0);
    s.angles(slot_gamma, 0) = 99.f;
    EXPECT_EQ(hkl_of("TK7", 0.f, 0.f), gamma_slot);          // 2theta slot for tk7
    EXPECT_NE(hkl_of("tk1", 0.f, 0.f), gamma_slot);           // gamma slot otherwise
    EXPECT_NE(hkl_of("tk1", 0.005f, 0.005f), gamma_slot);     // 0.005 is no centre
    const float g0 = s.angles(slot_2theta, 0), n0 = s.angles(slot_nu, 0);
    // The nu slot is spoiled too, so matching the original line proves both instrument centre
    // angles were used in place of the frame's.
    s.angles(slot_nu, 0) = -40.f;
    EXPECT_EQ(hkl_of("tk1", g0, n0), gamma_slot);             // the instrument's centre wins
}

TEST_F(HklWriter, InstrumentCentreCountsOnlyAboveOneHundredthOfADegree) {
    // A centre angle of the instrument replaces the frame's angle when its
    // magnitude exceeds 0.01: the table is then the one of a frame holding it.
    const NexusType s = make_scan(3, 5, 1, "NB");
    struct Case { float gg, gn; bool gamma_replaced, nu_replaced; };
    const Case cases[] = {
        {0.0101f, 0.f, true, false},  {0.0099f, 0.f, false, false}, {-0.0101f, 0.f, true, false},
        {0.f, 0.0101f, false, true},  {0.f, 0.0099f, false, false}, {0.f, -0.0101f, false, true},
        {-0.0099f, -0.0099f, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gg << " " << c.gn);
        current_instrm.gn_centre = {c.gg, c.gn};
        const auto got = table(s);
        NexusType e = s;
        if (c.gamma_replaced) e.angles(slot_gamma, 0) = c.gg;
        if (c.nu_replaced) e.angles(slot_nu, 0) = c.gn;
        // The expected table is computed with no instrument centre, from a frame that holds the
        // replaced angles itself.
        current_instrm.gn_centre = {0.f, 0.f};
        EXPECT_EQ(got, table(e));
    }
}

TEST_F(HklWriter, NormalBeamIgnoresPhiAndChi) {
    NexusType s = make_scan(3, 5, 2, "NB");
    for (int k : {slot_omega, slot_gamma, slot_nu}) s.angles(k, 1) = s.angles(k, 0);
    const auto lines = table(s);
    for (int p = 0; p < 15; ++p) EXPECT_EQ(lines[1 + p].substr(0, 30), lines[16 + p].substr(0, 30));
}

TEST_F(HklWriter, ZeroMatrixAndOverwideValues) {
    input_.ubinv = {};
    const auto zero = table(make_scan(3, 5, 1));
    ASSERT_EQ(zero.size(), 16u);
    for (std::size_t k = 1; k < zero.size(); ++k) EXPECT_EQ(zero[k].substr(0, 30), "    0.0000    0.0000    0.0000");
    // Scaling by 1e7 overflows the h and l fields into stars, while k and the frame field keep
    // their places.
    input_.ubinv = {{{1.0e7f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.0e7f}}};
    const auto lines = table(make_scan(3, 5, 1));
    for (std::size_t k = 1; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].substr(0, 10), "**********");
        EXPECT_NE(lines[k].substr(10, 10), "**********");
        EXPECT_EQ(lines[k].substr(20, 10), "**********");
        EXPECT_EQ(lines[k].substr(60, 10), "         1");
    }
}

// A scan without frames, or whose frames have no pixels, gives the header
// alone; each frame still has its console line, on every path.
TEST_F(HklWriter, ScanWithoutFramesOrPixelsGivesHeaderOnly) {
    NexusType empty;
    // initialise_nexus without dimensions gives the scan with no frames used in the first case.
    initialise_nexus(empty);
    empty.filcod = "empty";
    const std::string three = "        Processing frame      1 of      3\n        Processing frame      2 of      3\n"
                              "        Processing frame      3 of      3\n";
    const struct {
        const char* what;
        NexusType scan;
        std::string console;
    } cases[] = {
        {"no frames", empty, ""},
        {"frames of no row", make_scan(0, 5, 3), three},
        {"frames of no column", make_scan(4, 0, 3), three},
    };
    const std::string path = dir_.file("t.hkl");
    for (const auto& c : cases) {
        // Each worker setting is tried, and the empty table and the console lines must match on
        // every one.
        for (const int workers : {kHklSingleThread, 0}) {
            SCOPED_TRACE(testing::Message() << c.what << ", workers " << workers);
            std::FILE* con = std::tmpfile();
            const HklResult r =
                write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, c.scan, 2, false, con, workers);
            EXPECT_TRUE(r.ok) << r.reason;
            std::rewind(con);
            std::string console;
            char buf[256];
            while (std::fgets(buf, sizeof buf, con)) console += buf;
            std::fclose(con);
            EXPECT_EQ(test::read_file(path), kHeader + "\n");
            EXPECT_EQ(console, c.console);
        }
    }
}

TEST_F(HklWriter, ScansThatCannotBeConvertedLeaveNoFile) {
    const std::string path = dir_.file("t.hkl");
    // Each refusal must give its exact reason and create no file at the table's path.
    const auto refuse = [&](const NexusType& s, const std::string& reason) {
        const HklResult r = write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, s, 2, false, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, reason);
        EXPECT_FALSE(std::filesystem::exists(path));
    };
    refuse(make_scan(3, 5, 1, "??"), "Geometry \"??\" is neither 4C, NB nor MT. Scan cannot be processed.");
    NexusType s = make_scan(3, 5, 2);
    // Counts cut to one frame while the angles keep two are refused with the counts message.
    s.counts.resize({3, 5, 1});
    refuse(s, "No three-dimensional counts in the scan. Scan cannot be processed.");
    s = make_scan(3, 5, 2);
    s.angles.release();
    refuse(s, "No per-frame angles in the scan. Scan cannot be processed.");
    // ipsd 0 is neither flat (2) nor cylindrical (3). It is set back to 2 so the following calls
    // pass the detector check.
    current_instrm.ipsd = 0;
    refuse(make_scan(3, 5, 1),
           "The instrument's detector is neither flat nor cylindrical. Scan cannot be processed.");
    current_instrm.ipsd = 2;

    // The missing parent directory makes file creation fail, and the system error text appears in
    // the reason.
    const std::string bad = dir_.file("missing/t.hkl");
    const HklResult r = write_hkl_table(bad, current_instrm, current_instrm.wave, input_.ubinv, make_scan(3, 5, 1), 2, false, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "Cannot create file " + bad + ": No such file or directory. Scan cannot be processed.");

    s = make_scan(3, 5, 1);
    s.filcod = "";
    // write_hkl_file names the table after filcod, so an empty file code is refused before
    // anything is written.
    const HklResult e = write_hkl_file(input_, s, 2, false, nullptr);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.reason, "The scan has no file code to name its table. Scan cannot be processed.");
}

// The parallel path against the single-threaded one on tables larger than
// the single path's 1 MiB buffer: large frames cut into parts, small frames
// gathered into blocks, a detector that moves between some frames, and as
// many threads as a block has parts or more. Any block dropped, repeated or
// written out of order changes the bytes (every line holds its frame and
// its own counts).
TEST_F(HklWriter, ParallelTablesEqualTheSingleThreadedTable) {
    struct Case {
        const char* what;
        int nz, nx, nf;
        bool moving;
    };
    const Case cases[] = {
        {"large frames, 6.8 MB", 100, 120, 8, false},
        {"large frames, moving detector", 64, 70, 5, true},
        {"small frames gathered into blocks, 3.2 MB", 3, 5, 3000, true},
        {"one column per frame", 17, 1, 1200, false},
    };
    const std::string single_path = dir_.file("single.hkl");
    const std::string parallel_path = dir_.file("parallel.hkl");
    for (const Case& c : cases) {
        NexusType s = make_scan(c.nz, c.nx, c.nf);
        for (int f = 0; f < c.nf; ++f) {
            // The centre stays for a few frames, then moves (and once moves back).
            const int stay = c.moving ? f / 3 % 4 : 0;
            s.angles(slot_gamma, f) = 41.f + static_cast<float>(stay == 3 ? 0 : stay);
            s.angles(slot_nu, f) = 4.5f;
        }
        std::string console_single, console_parallel;
        const auto run = [&](const std::string& path, int workers, std::string& console) {
            std::FILE* con = std::tmpfile();
            const HklResult r =
                write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, s, 2, false, con, workers);
            EXPECT_TRUE(r.ok) << r.reason;
            std::rewind(con);
            console.clear();
            char buf[256];
            while (std::fgets(buf, sizeof buf, con)) console += buf;
            std::fclose(con);
        };
        run(single_path, kHklSingleThread, console_single);
        const std::string expected = test::read_file(single_path);
        // The single-threaded table must exceed 1 MiB for the comparison to reach the parallel
        // block handling.
        ASSERT_GT(expected.size(), std::size_t{1} << 20) << c.what;
        // The worker counts include more threads than parts, plus 0.
        for (int workers : {1, 2, 3, 8, 64, 0}) {
            run(parallel_path, workers, console_parallel);
            EXPECT_TRUE(test::read_file(parallel_path) == expected) << c.what << ", " << workers << " workers";
            EXPECT_EQ(console_parallel, console_single) << c.what << ", " << workers << " workers";
        }
    }
}

TEST_F(HklWriter, CachedVectorsFollowAMovingDetector) {
    // Frames 0-1 share a centre, 2 moves, 3 comes back to the first centre,
    // 4 moves in nu only: each frame against the plain per-pixel conversion.
    NexusType s = make_scan(40, 60, 5);
    const float gammas[] = {41.f, 41.f, 47.5f, 41.f, 41.f};
    const float nus[] = {4.5f, 4.5f, 4.5f, 4.5f, -3.f};
    for (int f = 0; f < 5; ++f) {
        s.angles(slot_gamma, f) = gammas[f];
        s.angles(slot_nu, f) = nus[f];
    }
    for (auto& row : input_.ubinv)
        for (float& v : row) v *= 5000.f;
    // Code 0 with down flips x only, so the printed pixel numbers also differ from the stored
    // ones.
    const std::string expected = reference_table(input_, s, 0, true);
    for (int workers : {1, 4, kHklSingleThread}) {
        const std::string path = dir_.file("moving.hkl");
        const HklResult r =
            write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, s, 0, true, nullptr, workers);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_TRUE(test::read_file(path) == expected) << workers << " workers";
    }
}

// Names in a directory, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorting makes comparisons independent of the order in which the file system lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

// Threads of this process.
std::size_t thread_count() {
    std::size_t n = 0;
    // Each entry under /proc/self/task is one thread of this process, so this works only on Linux.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST_F(HklWriter, FailedWriteIsReportedAndKeepsTheEarlierTable) {
    // A file size limit makes the writes fail part way, as a full disk would.
    const std::string path = dir_.file("big.hkl");
    const NexusType s = make_scan(40, 50, 12);  // 1.7 MB
    for (int workers : {kHklSingleThread, 3, 0}) {
        dir_.write("big.hkl", "the earlier table\n");
        const std::size_t threads = thread_count();
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // 200000 bytes is well below the 1.7 MB table. SIGXFSZ is ignored so that the oversized
        // write fails with "File too large" instead of ending the process.
        small.rlim_cur = 200000;
        auto* old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const HklResult r =
            write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, s, 2, false, nullptr, workers);
        // The limit and the signal handler are restored before any check, so a failed expectation
        // cannot leave them in place.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, "Error writing file " + path + ": File too large. The partial table was removed; " + path +
                                ", if it existed, was left as it was.");
        EXPECT_EQ(test::read_file(path), "the earlier table\n");
        // Only the earlier file may remain; no temporary or partial table is left beside it.
        EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"big.hkl"});
        EXPECT_EQ(thread_count(), threads) << "no worker left running";
    }
}

// Sanitizers reserve address space far beyond any limit set here.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOLT_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOLT_TEST_SANITIZED 1
#endif

#ifndef KOLT_TEST_SANITIZED
// Address space of this process, from /proc/self/status (0 when unknown).
std::size_t address_space_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}
#endif

// Under an address-space limit a little above what the process uses, many
// workers give the table (the workers share their vectors; what does not
// fit, or threads that cannot start, leave the single-threaded path), with
// the bytes of the single-threaded table.
TEST_F(HklWriter, ManyWorkersUnderAnAddressSpaceLimitGiveTheSameTable) {
#ifdef KOLT_TEST_SANITIZED
    GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
#else
    // A 640 x 256 detector in NB geometry stays in one position for all three frames. The
    // reference table is made once, single-threaded, before any limit is set.
    current_instrm.horiz_pxel = 640;
    current_instrm.vert_pxel = 256;
    const NexusType s = make_scan(256, 640, 3, "NB");  // detector fixed, one position
    const std::string ref_path = dir_.file("single.hkl");
    ASSERT_TRUE(write_hkl_table(ref_path, current_instrm, current_instrm.wave, input_.ubinv, s, 2, false, nullptr,
                                kHklSingleThread).ok);
    const std::string expected = test::read_file(ref_path);
    std::filesystem::remove(ref_path);
    const std::string path = dir_.file("t.hkl");
    struct Case {
        int workers;
        std::size_t headroom_mb;
    };
    for (const Case c : {Case{64, 60}, Case{8, 4}}) {
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
        const std::size_t used = address_space_bytes();
        ASSERT_GT(used, 0u);
        rlimit limited = old;
        // Headroom is counted in millions of bytes above the current address space: 60 MB for 64
        // workers and 4 MB for 8.
        limited.rlim_cur = used + c.headroom_mb * 1000000;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        const HklResult r =
            write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, s, 2, false, nullptr, c.workers);
        // Restored before the ASSERT, so a failure cannot leave the address-space limit in force.
        setrlimit(RLIMIT_AS, &old);
        ASSERT_TRUE(r.ok) << r.reason << " (" << c.workers << " workers)";
        EXPECT_TRUE(test::read_file(path) == expected) << c.workers << " workers";
    }
#endif
}

// A console that looks at the directory each time a progress line comes.
struct Watch {
    std::filesystem::path dir;
    // One entry per console write: the sorted directory names, followed by the current contents of
    // t.hkl.
    std::vector<std::vector<std::string>> seen;
};

TEST_F(HklWriter, TableIsWrittenUnderATemporaryNameAndRenamedWhenComplete) {
    const std::string path = dir_.write("t.hkl", "the earlier table\n");
    Watch watch{dir_.path(), {}};
    cookie_io_functions_t io{};
    // fopencookie is a glibc stream whose write callback runs each time the stream flushes. Every
    // progress line therefore records a snapshot of the directory.
    io.write = [](void* c, const char*, size_t n) -> ssize_t {
        auto* w = static_cast<Watch*>(c);
        w->seen.push_back(listing(w->dir));
        w->seen.back().push_back(test::read_file((w->dir / "t.hkl").string()));
        return static_cast<ssize_t>(n);
    };
    std::FILE* console = fopencookie(&watch, "w", io);
    ASSERT_NE(console, nullptr);
    const NexusType s = make_scan(3, 5, 2);
    const HklResult r = write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, s, 2, false, console);
    std::fclose(console);
    ASSERT_TRUE(r.ok) << r.reason;
    ASSERT_EQ(watch.seen.size(), 2u);  // one flushed line per frame
    // The new table has no name while it is written where the file system
    // allows it, else a temporary one beside the earlier table.
    for (const auto& names : watch.seen) {
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names.front(), "t.hkl");
        // A third name can only be the temporary part file, which sorts after "t.hkl" because that
        // name is its prefix.
        if (names.size() == 3) {
            EXPECT_EQ(names[1].rfind("t.hkl.part-", 0), 0u) << names[1];
        }
        // While frames are written, t.hkl still holds the earlier table, so it is replaced only
        // when the new table is complete.
        EXPECT_EQ(names.back(), "the earlier table\n");
    }
    EXPECT_EQ(test::read_file(path), reference_table(input_, s, 2, false));
    // After the rename no temporary file remains.
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"t.hkl"});
}

TEST_F(HklWriter, ADirectoryOfTheTablesNameIsLeftAlone) {
    const std::string path = dir_.file("d.hkl");
    // A directory at the table's path must fail creation with "Is a directory" and stay untouched.
    std::filesystem::create_directory(path);
    const HklResult r =
        write_hkl_table(path, current_instrm, current_instrm.wave, input_.ubinv, make_scan(3, 5, 1), 2, false, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "Cannot create file " + path + ": Is a directory. Scan cannot be processed.");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"d.hkl"});
}

}  // namespace
}  // namespace kolt
