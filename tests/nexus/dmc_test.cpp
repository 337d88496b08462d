// DMC layout: transposed frames, negated omega, monitor under "entry1" and
// gamma from the detector position or, without one, the wavelength dataset.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/nexus_type.hpp>
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::H5Fixture;
using test::TempDir;

// Frames stored (nframes, nz, nx) holding f*100 + z*10 + x.
void dmc_counts(H5Fixture& h, int nframes, int nz, int nx) {
    test::indexed_counts(h, "/entry/DMC/detector/data", nframes, nz, nx);
}

// Every test builds its file through this helper and reads it back through write_and_read with
// "/entry/DMC" as the group. The record is returned, while the outcome is left in the module
// globals nexus_error and nexus_error_message, which each test checks right after the call.
NexusType read_dmc(const std::function<void(H5Fixture&)>& fill) {
    return test::write_and_read("/entry/DMC", fill);
}

TEST(DmcReader, ReadsTransposedFramesNegatedOmegaAndMonitorUnderEntry1) {
    const NexusType s = read_dmc([](H5Fixture& h) {
        h.scalar("/entry/DMC/monochromator/wavelength", 2.46f);
        h.text("/entry/user/name", "D. User", 80);
        h.text("/entry/end_time", "2021-03-04 05:06:07", 80);
        // The case has 3 frames of 4 by 5 pixels, so the reader must report nz 4, nx 5 and npixels
        // 20 (4*5).
        dmc_counts(h, 3, 4, 5);
        h.ints("/entry1/monitor1/data", {7, 8, 9});
        h.floats("/entry/sample/rotation_angle", {10.f, 20.f, 30.f});
        h.floats("/entry/DMC/detector/detector_position", {-20.f});
    });
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(s.source, "psi-dmc");
    EXPECT_EQ(s.instrument_name, "dmc");
    EXPECT_EQ(s.geometry, "NB");
    EXPECT_FLOAT_EQ(s.wavelength, 2.46f);
    EXPECT_EQ(s.user, "D. User");
    EXPECT_EQ(s.end_time, "2021-03-04 05:06:07");
    ASSERT_EQ(s.nframes, 3);
    ASSERT_EQ(s.nz, 4);
    ASSERT_EQ(s.nx, 5);
    EXPECT_EQ(s.npixels, 20);
    // The file stores (frame, z, x), but the record is indexed (z, x, frame). For example,
    // counts(2, 3, 1) must be 1*100 + 2*10 + 3 = 123.
    for (int f = 0; f < 3; ++f)
        for (int x = 0; x < 5; ++x)
            for (int z = 0; z < 4; ++z) ASSERT_EQ(s.counts(z, x, f), f * 100 + z * 10 + x);
    ASSERT_TRUE(s.is_monitor);
    // The monitor is read from "/entry1/monitor1/data" and compared as floats, so the stored
    // integer 7 must read back as 7.f.
    EXPECT_EQ(s.monitor(0), 7.f);
    EXPECT_EQ(s.monitor(2), 9.f);
    EXPECT_TRUE(s.is_omega);
    EXPECT_TRUE(s.is_gamma);
    EXPECT_TRUE(s.is_nu);
    EXPECT_FALSE(s.is_phi || s.is_chi || s.is_ub);
    for (int f = 0; f < 3; ++f) {
        // Omega is the rotation angle negated, so frame 0 gives -10 and frame 2 gives -30.
        EXPECT_EQ(s.angles(slot_omega, f), -10.f * (f + 1));
        // Gamma is the detector position plus 65.9474. A single position fills every frame with
        // the same value: -20 + 65.9474 = 45.9474.
        EXPECT_FLOAT_EQ(s.angles(slot_gamma, f), -20.f + 65.9474f);
        EXPECT_EQ(s.angles(slot_nu, f), 0.f);
    }
    // Omega moves by -10 a frame, so the scan is typed "omega" with a start of -10 and a width of
    // -20, the span from the first frame (-10) to the last (-30).
    EXPECT_EQ(s.scan_type, "omega");
    EXPECT_FLOAT_EQ(s.scan_start, -10.f);
    EXPECT_FLOAT_EQ(s.scan_width, -20.f);
}

TEST(DmcReader, GammaFromDetectorPositionOrWavelength) {
    struct Case {
        const char* what;
        std::vector<float> position;  // empty: no detector_position
        bool wavelength;
        bool is_gamma;
        std::vector<float> gamma;
        // nmoving is 1 only when detector_position holds one value per frame; a single value
        // leaves gamma fixed and nmoving at 0.
        int nmoving;
    };
    // With no position, gamma falls back to the wavelength plus the offset (2.5 + 65.9474). A
    // position of 3 values for 2 frames is neither one value nor one per frame, so gamma is not
    // set and stays 0 even though a wavelength exists.
    const std::vector<Case> cases = {
        {"one position", {10.f}, true, true, {10.f + 65.9474f, 10.f + 65.9474f}, 0},
        {"per-frame position", {10.f, 12.f}, true, true, {10.f + 65.9474f, 12.f + 65.9474f}, 1},
        {"wavelength fallback", {}, true, true, {2.5f + 65.9474f, 2.5f + 65.9474f}, 0},
        {"neither", {}, false, false, {0.f, 0.f}, 0},
        {"position of the wrong length", {1.f, 2.f, 3.f}, true, false, {0.f, 0.f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NexusType s = read_dmc([&](H5Fixture& h) {
            // Two frames of one pixel each, so a 2-value position matches nframes exactly.
            dmc_counts(h, 2, 1, 1);
            if (c.wavelength) h.scalar("/entry/DMC/monochromator/wavelength", 2.5f);
            if (!c.position.empty()) h.floats("/entry/DMC/detector/detector_position", c.position);
        });
        ASSERT_FALSE(nexus_error);
        EXPECT_EQ(s.is_gamma, c.is_gamma);
        EXPECT_FLOAT_EQ(s.angles(slot_gamma, 0), c.gamma[0]);
        EXPECT_FLOAT_EQ(s.angles(slot_gamma, 1), c.gamma[1]);
        EXPECT_EQ(s.nmoving, c.nmoving);
        EXPECT_TRUE(s.is_nu);  // nu 0 and present in every case
    }
}

TEST(DmcReader, SingleRotationAngleAndMonitorUnderEntry) {
    const NexusType s = read_dmc([](H5Fixture& h) {
        dmc_counts(h, 3, 2, 2);
        h.floats("/entry/sample/rotation_angle", {45.f});
        h.ints("/entry/monitor1/data", {1, 2, 3});  // the layout keeps it under "entry1"
    });
    ASSERT_FALSE(nexus_error);
    EXPECT_TRUE(s.is_omega);
    // The single rotation angle is repeated for every frame, negated. No axis moves, so the scan
    // type stays "unknown".
    for (int f = 0; f < 3; ++f) EXPECT_EQ(s.angles(slot_omega, f), -45.f);
    EXPECT_EQ(s.nmoving, 0);
    EXPECT_EQ(s.scan_type, "unknown");
    // A monitor under "/entry" is not looked for, so the monitor array is not even allocated.
    EXPECT_FALSE(s.is_monitor);
    EXPECT_FALSE(s.monitor.allocated());
}

TEST(DmcReader, CountsErrors) {
    const NexusType missing = read_dmc([](H5Fixture& h) { h.scalar("/entry/DMC/monochromator/wavelength", 4.2f); });
    EXPECT_TRUE(nexus_error);
    // The header read before the counts survives the failure (wavelength 4.2 is kept), but nu is
    // not set and angles is never allocated.
    EXPECT_EQ(nexus_error_message, "read_nexus_psi_dmc: data not found in nexus.");
    EXPECT_EQ(missing.instrument_name, "dmc");
    EXPECT_EQ(missing.geometry, "NB");
    EXPECT_FLOAT_EQ(missing.wavelength, 4.2f);
    EXPECT_FALSE(missing.is_nu);
    EXPECT_FALSE(missing.angles.allocated());

    const NexusType rank4 =
        read_dmc([](H5Fixture& h) { h.ints("/entry/DMC/detector/data", {1, 2, 3, 4}, {1, 2, 1, 2}); });
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_psi_dmc: error reading counts.");
    EXPECT_FALSE(rank4.is_nu);
}

TEST(DmcReader, ExampleScanReadsBack) {
    TempDir dir;
    test::ExampleScan ex;
    ex.nz = 4;
    ex.nx = 7;
    const std::string path = dir.file("dmc_example.h5");
    ASSERT_TRUE(test::write_example_dmc(path, ex));
    NexusType s;
    read_nexus(path, s);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    ASSERT_EQ(s.nz, 4);
    ASSERT_EQ(s.nx, 7);
    ASSERT_EQ(s.nframes, ex.nframes);
    for (int f = 0; f < ex.nframes; ++f)
        for (int x = 0; x < ex.nx; ++x)
            for (int z = 0; z < ex.nz; ++z) ASSERT_EQ(s.counts(z, x, f), test::example_count(ex, z, x, f));
    EXPECT_EQ(s.scan_type, "omega");
    EXPECT_FLOAT_EQ(s.scan_start, ex.omega_start);
    EXPECT_FLOAT_EQ(s.scan_step, ex.omega_step);
    // Gamma is checked within 1e-4, looser than the float equality used for the wavelength.
    EXPECT_NEAR(s.angles(slot_gamma, 0), ex.gamma, 1e-4);
    EXPECT_FLOAT_EQ(s.wavelength, ex.wavelength);
}

}  // namespace
}  // namespace kolt
