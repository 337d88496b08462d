// WOMBAT layout: geometry from the Euler omega axis, the omega source of each
// geometry, gamma = azimuthal angle + 60, nu 0, no wavelength.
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
void wombat_counts(H5Fixture& h, int nframes, int nz, int nx) {
    // The reader looks for counts at the dataset name hmm_xy; CountsErrors shows that a dataset
    // named hmm under the same group is reported as missing.
    test::indexed_counts(h, "/entry1/data/hmm_xy", nframes, nz, nx);
}

// Each test builds its file through the fill callback, which writes datasets into the fixture, and
// gets back whatever the reader filled in, including the partly filled results of failed reads.
NexusType read_wombat(const std::function<void(H5Fixture&)>& fill) {
    return test::write_and_read("/entry1/data", fill);
}

TEST(WombatReader, FourCircleScan) {
    const NexusType s = read_wombat([](H5Fixture& h) {
        h.text("/entry1/user/name", "W. User", 80);
        h.text("/entry1/end_time", "2019-09-09 09:09:09", 80);
        wombat_counts(h, 3, 4, 2);
        h.ints("/entry1/monitor/bm1_counts", {5, 6, 7});
        // A one-element phi stands for every frame: each of the three frames reads back 90.
        h.floats("/entry1/sample/euler_phi", {90.f});
        h.floats("/entry1/sample/euler_chi", {45.f, 45.f, 45.f});
        h.floats("/entry1/sample/euler_omega", {1.f, 2.f, 3.f});
        h.floats("/entry1/sample/msom", {7.f, 8.f, 9.f});  // ignored on a four-circle stage
        // A single azimuthal angle gives a constant gamma of 30.5 + 60 = 90.5 on every frame.
        h.floats("/entry1/sample/azimuthal_angle", {30.5f});
    });
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(s.source, "ansto-wombat");
    EXPECT_EQ(s.instrument_name, "wombat");
    EXPECT_EQ(s.geometry, "4C");
    EXPECT_EQ(s.user, "W. User");
    EXPECT_EQ(s.end_time, "2019-09-09 09:09:09");
    // No wavelength dataset is written, so it stays 0.
    EXPECT_EQ(s.wavelength, 0.f);
    ASSERT_EQ(s.nframes, 3);
    ASSERT_EQ(s.nz, 4);
    ASSERT_EQ(s.nx, 2);
    // Counts come back indexed (z, x, f) from storage (f, z, x); for example f=2, z=3, x=1 reads
    // 231.
    for (int f = 0; f < 3; ++f)
        for (int x = 0; x < 2; ++x)
            for (int z = 0; z < 4; ++z) ASSERT_EQ(s.counts(z, x, f), f * 100 + z * 10 + x);
    ASSERT_TRUE(s.is_monitor);
    // The monitor keeps frame order, so frame 1 holds the second bm1_counts value.
    EXPECT_EQ(s.monitor(1), 6.f);
    EXPECT_TRUE(s.is_phi && s.is_chi && s.is_omega && s.is_gamma);
    EXPECT_FALSE(s.is_nu);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(s.angles(slot_phi, f), 90.f);
        EXPECT_EQ(s.angles(slot_chi, f), 45.f);
        EXPECT_EQ(s.angles(slot_omega, f), 1.f + f);
        EXPECT_EQ(s.angles(slot_gamma, f), 90.5f);
        EXPECT_EQ(s.angles(slot_nu, f), 0.f);
    }
    // Chi holds 45 on all three frames and phi is a single value; only omega changes (1, 2, 3), so
    // omega is the scan axis and exactly one axis moves.
    EXPECT_EQ(s.scan_type, "omega");
    EXPECT_EQ(s.nmoving, 1);
}

// Without the Euler datasets the geometry is normal beam, and omega comes from msom when present,
// else from rotate.
TEST(WombatReader, NormalBeamOmegaSource) {
    struct Case {
        const char* what;
        bool msom, rotate;
        bool is_omega;
        float omega0;
    };
    const Case cases[] = {
        {"msom and rotate", true, true, true, 10.f},
        {"rotate alone", false, true, true, 20.f},
        {"neither", false, false, false, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NexusType s = read_wombat([&](H5Fixture& h) {
            wombat_counts(h, 2, 1, 1);
            if (c.msom) h.floats("/entry1/sample/msom", {10.f, 11.f});
            if (c.rotate) h.floats("/entry1/sample/rotate", {20.f, 22.f});
        });
        ASSERT_FALSE(nexus_error);
        EXPECT_EQ(s.geometry, "NB");
        EXPECT_EQ(s.is_omega, c.is_omega);
        EXPECT_EQ(s.angles(slot_omega, 0), c.omega0);
        EXPECT_EQ(s.scan_type, c.is_omega ? "omega" : "unknown");
        // No azimuthal_angle is written in any case, so gamma stays off.
        EXPECT_FALSE(s.is_gamma);
    }
}

TEST(WombatReader, PerFrameAzimuthalAngleMovesGamma) {
    const NexusType s = read_wombat([](H5Fixture& h) {
        wombat_counts(h, 3, 1, 1);
        // Shape {3, 1} gives one angle per frame, so gamma reads 60, 61, 62; since it varies,
        // gamma becomes the scan type.
        h.floats("/entry1/sample/azimuthal_angle", {0.f, 1.f, 2.f}, {3, 1});
    });
    ASSERT_FALSE(nexus_error);
    EXPECT_TRUE(s.is_gamma);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(s.angles(slot_gamma, f), 60.f + f);
    EXPECT_EQ(s.scan_type, "gamma");
}

// Header fields and geometry are read before the counts, so they survive a missing counts dataset,
// while omega and the pixel count do not.
TEST(WombatReader, CountsErrors) {
    const NexusType missing = read_wombat([](H5Fixture& h) {
        h.text("/entry1/user/name", "W. User", 80);
        h.floats("/entry1/sample/euler_omega", {1.f});
        h.ints("/entry1/data/hmm", {1, 2, 3, 4}, {1, 2, 2});
    });
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_ansto_wombat: data not found in nexus.");
    EXPECT_EQ(missing.instrument_name, "wombat");
    EXPECT_EQ(missing.user, "W. User");
    EXPECT_EQ(missing.geometry, "4C");
    EXPECT_FALSE(missing.is_omega);
    EXPECT_EQ(missing.npixels, 0);

    // Text stored at the counts path fails the read with a different message, and the angle array
    // is never allocated.
    const NexusType unreadable =
        read_wombat([](H5Fixture& h) { h.text("/entry1/data/hmm_xy", "not counts", 16); });
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_ansto_wombat: error reading counts.");
    EXPECT_FALSE(unreadable.angles.allocated());
}

// These files go through read_nexus with only a path, so each must be recognised as this
// instrument from its contents.
TEST(WombatReader, ExampleScansReadBack) {
    TempDir dir;
    for (const char* geometry : {"NB", "4C"}) {
        test::ExampleScan ex;
        ex.geometry = geometry;
        ex.phi = 15.f;
        ex.chi = 80.f;
        ex.gamma = 70.f;
        const std::string path = dir.file(std::string("wombat_") + geometry + ".h5");
        ASSERT_TRUE(test::write_example_wombat(path, ex));
        NexusType s;
        read_nexus(path, s);
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        EXPECT_EQ(s.geometry, geometry);
        ASSERT_EQ(s.nframes, ex.nframes);
        ASSERT_EQ(s.nz, ex.nz);
        ASSERT_EQ(s.nx, ex.nx);
        for (int f = 0; f < ex.nframes; ++f)
            for (int x = 0; x < ex.nx; ++x)
                for (int z = 0; z < ex.nz; ++z) ASSERT_EQ(s.counts(z, x, f), test::example_count(ex, z, x, f));
        EXPECT_EQ(s.scan_type, "omega");
        EXPECT_FLOAT_EQ(s.scan_start, ex.omega_start);
        EXPECT_FLOAT_EQ(s.angles(slot_gamma, 0), ex.gamma);
        // Chi only exists on the four-circle example, so is_chi tracks the geometry.
        EXPECT_EQ(s.is_chi, ex.geometry == "4C");
    }
}

}  // namespace
}  // namespace kolt
