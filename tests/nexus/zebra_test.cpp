// ZEBRA layout, and the monitor read, per-frame angle read and moved test
// that the DMC and WOMBAT readers share with it.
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

// Frames stored (nframes, nx, nz) holding f*100 + x*10 + z.
void zebra_counts(H5Fixture& h, int nframes, int nx, int nz) {
    // The reader transposes these frame-first values into counts(z, x, f), as the header test
    // checks.
    test::indexed_counts(h, "/entry1/ZEBRA/area_detector2/data", nframes, nx, nz);
}

NexusType read_zebra(const std::function<void(H5Fixture&)>& fill) {
    // fill adds datasets to a file that has the ZEBRA group. The helper then reads it back and
    // returns the record.
    return test::write_and_read("/entry1/ZEBRA", fill);
}

TEST(ZebraReader, ReadsHeaderCountsMonitorAndAngles) {
    const NexusType s = read_zebra([](H5Fixture& h) {
        h.scalar("/entry1/ZEBRA/monochromator/wavelength", 1.383f);
        // Texts are fixed-length strings of 80 characters.
        h.text("/entry1/user/name", "A. User", 80);
        h.text("/entry1/end_time", "2023-05-01 10:00:00", 80);
        h.text("/entry1/zebra_mode", "nb", 80);
        h.scalar("/entry1/sample/h", 1.f);
        // k is stored as a one-element array while h and l are scalars. Both forms are read as one
        // value.
        h.floats("/entry1/sample/k", {-2.f});
        h.scalar("/entry1/sample/l", 3.f);
        h.floats("/entry1/sample/UB", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3});
        zebra_counts(h, 3, 4, 2);
        h.ints("/entry1/beam_monitor/data", {100, 200, 300});
        // A single phi value applies to every frame.
        h.floats("/entry1/sample/phi", {12.5f});
        // rotation_angle gives omega per frame, polar_angle gives gamma, and tilt_angle gives nu,
        // as the loop below checks.
        h.floats("/entry1/sample/rotation_angle", {10.f, 11.f, 12.f});
        h.floats("/entry1/ZEBRA/area_detector2/polar_angle", {40.f});
        h.floats("/entry1/ZEBRA/area_detector2/tilt_angle", {2.f, 2.f, 2.f});
    });
    EXPECT_FALSE(nexus_error);
    EXPECT_EQ(s.source, "psi-zebra");
    EXPECT_EQ(s.instrument_name, "zebra");
    EXPECT_FLOAT_EQ(s.wavelength, 1.383f);
    EXPECT_EQ(s.user, "A. User");
    EXPECT_EQ(s.end_time, "2023-05-01 10:00:00");
    EXPECT_EQ(s.geometry, "NB");
    EXPECT_EQ(s.hkl, (Vec3f{1.f, -2.f, 3.f}));
    EXPECT_TRUE(s.is_ub);
    EXPECT_EQ(s.ub[0], (std::array<float, 3>{1, 2, 3}));  // stored row by row
    EXPECT_EQ(s.ub[2], (std::array<float, 3>{7, 8, 9}));

    ASSERT_EQ(s.nframes, 3);
    ASSERT_EQ(s.nx, 4);
    ASSERT_EQ(s.nz, 2);
    EXPECT_EQ(s.npixels, 8);
    for (int f = 0; f < 3; ++f)
        for (int x = 0; x < 4; ++x)
            for (int z = 0; z < 2; ++z) ASSERT_EQ(s.counts(z, x, f), f * 100 + x * 10 + z);

    ASSERT_TRUE(s.is_monitor);
    EXPECT_EQ(s.monitor(2), 300.f);

    // Chi is absent, so its flag is false and its slot holds zero.
    EXPECT_TRUE(s.is_phi && s.is_omega && s.is_gamma && s.is_nu);
    EXPECT_FALSE(s.is_chi);  // no chi dataset
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(s.angles(slot_phi, f), 12.5f);
        EXPECT_EQ(s.angles(slot_chi, f), 0.f);
        EXPECT_EQ(s.angles(slot_omega, f), 10.f + f);
        EXPECT_EQ(s.angles(slot_gamma, f), 40.f);
        EXPECT_EQ(s.angles(slot_nu, f), 2.f);
        EXPECT_EQ(s.angles(slot_psi, f), 0.f);
        EXPECT_EQ(s.angles(slot_canne, f), 0.f);
        EXPECT_EQ(s.angles(slot_2theta, f), 0.f);
    }
    // Omega moves from 10 to 12 in steps of 1 and is the only moving angle, so it names the scan
    // and nmoving is 1.
    EXPECT_EQ(s.scan_type, "omega");
    EXPECT_EQ(s.nmoving, 1);
    EXPECT_EQ(s.manip, 2);
    EXPECT_FLOAT_EQ(s.scan_step, 1.f);
}

TEST(ZebraReader, GeometryFromTheModeText) {
    struct Case {
        const char* mode;  // nullptr: no mode dataset
        const char* geometry;
    };
    const Case cases[] = {
        {"nb", "NB"}, {"bi", "4C"}, {" bi", "4C"}, {"nb   ", "NB"}, {"NB", "??"},
        {"BI", "??"}, {"", "??"},   {"kappa", "??"}, {nullptr, "4C"},
    };
    for (const Case& c : cases) {
        const NexusType s = read_zebra([&](H5Fixture& h) {
            if (c.mode) h.text("/entry1/zebra_mode", c.mode, 80);
            zebra_counts(h, 1, 1, 1);
        });
        EXPECT_EQ(s.geometry, c.geometry) << "mode '" << (c.mode ? c.mode : "(none)") << "'";
        EXPECT_FALSE(nexus_error);
    }
}

// The per-frame angle read decides by the number of values in the dataset.
TEST(ZebraReader, PerFrameAngleReadByNumberOfValues) {
    struct Case {
        const char* what;
        std::vector<float> values;
        std::vector<hsize_t> dims;
        bool read;
    };
    // One value in any shape, or a scalar, fills every frame. Exactly four values in any shape
    // give one per frame. Any other count is rejected.
    const std::vector<Case> cases = {
        {"one value", {7.f}, {1}, true},
        {"one value (1, 1)", {7.f}, {1, 1}, true},
        {"scalar", {7.f}, {}, true},
        {"per frame", {1.f, 2.f, 3.f, 4.f}, {4}, true},
        {"per frame (N, 1)", {1.f, 2.f, 3.f, 4.f}, {4, 1}, true},
        {"per frame (1, N)", {1.f, 2.f, 3.f, 4.f}, {1, 4}, true},
        {"too short", {1.f, 2.f, 3.f}, {3}, false},
        {"too long", {1.f, 2.f, 3.f, 4.f, 5.f}, {5}, false},
        {"too long (N+1, 1)", {1.f, 2.f, 3.f, 4.f, 5.f}, {5, 1}, false},
    };
    for (const Case& c : cases) {
        const NexusType s = read_zebra([&](H5Fixture& h) {
            zebra_counts(h, 4, 1, 1);
            if (c.dims.empty())
                h.scalar("/entry1/sample/chi", c.values[0]);
            else
                h.floats("/entry1/sample/chi", c.values, c.dims);
        });
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s.nframes, 4);
        EXPECT_EQ(s.is_chi, c.read);
        for (int f = 0; f < 4; ++f) {
            // A rejected dataset leaves zeros, a single value repeats, and per-frame values match
            // by frame.
            const float expect = !c.read ? 0.f : c.values.size() == 1 ? c.values[0] : c.values[f];
            EXPECT_EQ(s.angles(slot_chi, f), expect);
        }
        // Only the per-frame case moves, from 1 to 4. A repeated single value never does.
        EXPECT_EQ(s.nmoving, c.read && c.values.size() == 4 ? 1 : 0);
    }
}

TEST(ZebraReader, MovedOnlyAboveOneHundredthOfADegree) {
    struct Case {
        float first, last;
        int nmoving;
    };
    // 10 to 10.005 differs by 0.005, which is not moved. A change of 0.02 is moved in either
    // direction.
    for (const Case& c : {Case{10.f, 10.005f, 0}, Case{10.f, 10.02f, 1}, Case{10.02f, 10.f, 1}}) {
        const NexusType s = read_zebra([&](H5Fixture& h) {
            zebra_counts(h, 3, 1, 1);
            h.floats("/entry1/sample/phi", {c.first, 55.f, c.last});  // only first and last count
        });
        EXPECT_EQ(s.nmoving, c.nmoving) << c.first << " -> " << c.last;
        // Without a moving angle the scan type falls back to "unknown".
        EXPECT_EQ(s.scan_type, c.nmoving ? "phi" : "unknown");
    }
    // A scan of one frame never moves.
    const NexusType one = read_zebra([](H5Fixture& h) {
        zebra_counts(h, 1, 2, 2);
        h.floats("/entry1/sample/phi", {10.f});
    });
    EXPECT_TRUE(one.is_phi);
    EXPECT_EQ(one.nmoving, 0);
}

TEST(ZebraReader, MonitorNeedsOneValuePerFrame) {
    const NexusType missing = read_zebra([](H5Fixture& h) { zebra_counts(h, 3, 1, 1); });
    EXPECT_FALSE(missing.is_monitor);
    // A missing monitor leaves the array unallocated, not merely unflagged.
    EXPECT_FALSE(missing.monitor.allocated());

    const NexusType short_monitor = read_zebra([](H5Fixture& h) {
        zebra_counts(h, 3, 1, 1);
        h.ints("/entry1/beam_monitor/data", {1, 2});
    });
    // Two values for three frames drop the monitor entirely and raise no error.
    EXPECT_FALSE(short_monitor.is_monitor);
    EXPECT_FALSE(short_monitor.monitor.allocated());
    EXPECT_FALSE(nexus_error);
}

TEST(ZebraReader, OddHeaderDatasetsAreSkipped) {
    const NexusType s = read_zebra([](H5Fixture& h) {
        h.floats("/entry1/ZEBRA/monochromator/wavelength", {1.f, 2.f});  // not one value
        h.floats("/entry1/sample/UB", {1, 2, 3, 4, 5, 6, 7, 8});         // not nine values
        h.text("/entry1/user/name", std::string(80, 'u'), 80);           // no NUL: empty text
        h.text("/entry1/end_time", std::string(120, 't'), 120);          // longer than the buffer
        zebra_counts(h, 1, 1, 1);
    });
    EXPECT_FALSE(nexus_error);
    // Each rejected dataset leaves its field at its default instead of failing the read.
    EXPECT_EQ(s.wavelength, 0.f);
    EXPECT_FALSE(s.is_ub);
    EXPECT_EQ(s.ub[0][0], 0.f);
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.end_time, "");
}

TEST(ZebraReader, MissingCountsKeepTheHeader) {
    const NexusType s = read_zebra([](H5Fixture& h) {
        h.scalar("/entry1/ZEBRA/monochromator/wavelength", 1.2f);
        h.floats("/entry1/sample/UB", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3});
        h.floats("/entry1/sample/phi", {1.f});
    });
    // Without counts the read fails, but the header fields already read are kept.
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_psi_zebra: data not found in nexus.");
    EXPECT_EQ(s.instrument_name, "zebra");
    EXPECT_FLOAT_EQ(s.wavelength, 1.2f);
    EXPECT_TRUE(s.is_ub);
    // The angles are never allocated and no scan type is derived, so the read stops before the
    // angles.
    EXPECT_FALSE(s.angles.allocated());
    EXPECT_FALSE(s.is_phi);
    EXPECT_EQ(s.scan_type, "");
    EXPECT_EQ(s.npixels, 0);
}

TEST(ZebraReader, UnreadableCountsAreReported) {
    // Rank 4, and a text dataset that cannot be read as integers.
    const std::vector<std::function<void(H5Fixture&)>> files = {
        [](H5Fixture& h) { h.ints("/entry1/ZEBRA/area_detector2/data", {1, 2}, {1, 1, 1, 2}); },
        [](H5Fixture& h) { h.text("/entry1/ZEBRA/area_detector2/data", "counts", 10); },
    };
    for (const auto& fill : files) {
        const NexusType s = read_zebra(fill);
        EXPECT_TRUE(nexus_error);
        EXPECT_EQ(nexus_error_message, "read_nexus_psi_zebra: error reading counts.");
        // After either failure the read stops before the angles, as with missing counts.
        EXPECT_FALSE(s.angles.allocated());
        EXPECT_EQ(s.scan_type, "");
    }
}

TEST(ZebraReader, ScanWithoutFramesMovesNothing) {
    const NexusType s = read_zebra([](H5Fixture& h) {
        // Zero frames of a 4 by 4 detector still give nx and nz from the dimensions.
        h.ints("/entry1/ZEBRA/area_detector2/data", {}, {0, 4, 4});
        h.ints("/entry1/beam_monitor/data", {}, {0});
        h.floats("/entry1/sample/phi", {10.f});
        h.floats("/entry1/sample/rotation_angle", {}, {0});
    });
    // Empty monitor and rotation datasets match the zero frames and raise no error.
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(s.nframes, 0);
    EXPECT_EQ(s.nx, 4);
    EXPECT_EQ(s.nz, 4);
    EXPECT_EQ(s.nmoving, 0);
    // With no frames nothing can move, so the scan type is "unknown".
    EXPECT_EQ(s.scan_type, "unknown");
}

TEST(ZebraReader, ExampleScanReadsBack) {
    TempDir dir;
    for (const char* geometry : {"NB", "4C"}) {
        test::ExampleScan ex;
        ex.geometry = geometry;
        ex.phi = 30.f;
        ex.chi = 150.f;
        const std::string path = dir.file(std::string("zebra_") + geometry + ".h5");
        ASSERT_TRUE(test::write_example_zebra(path, ex));
        NexusType s;
        read_nexus(path, s);
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        EXPECT_EQ(s.geometry, geometry);
        // phi is read back as present only in the 4C geometry.
        EXPECT_EQ(s.is_phi, ex.geometry == "4C");
        ASSERT_EQ(s.nframes, ex.nframes);
        ASSERT_EQ(s.nz, ex.nz);
        ASSERT_EQ(s.nx, ex.nx);
        for (int f = 0; f < ex.nframes; ++f)
            for (int x = 0; x < ex.nx; ++x)
                for (int z = 0; z < ex.nz; ++z) ASSERT_EQ(s.counts(z, x, f), test::example_count(ex, z, x, f));
        EXPECT_EQ(s.scan_type, "omega");
        // Omega's start and step come back as the example set them, which makes omega the scan
        // type.
        EXPECT_FLOAT_EQ(s.scan_start, ex.omega_start);
        EXPECT_FLOAT_EQ(s.scan_step, ex.omega_step);
        EXPECT_FLOAT_EQ(s.angles(slot_gamma, 0), ex.gamma);
        EXPECT_FLOAT_EQ(s.wavelength, ex.wavelength);
        EXPECT_TRUE(s.is_monitor);
    }
}

}  // namespace
}  // namespace kolt
