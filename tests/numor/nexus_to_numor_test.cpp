// A NeXus scan as a powder numor: the instrument rules of the 2theta axis,
// per-frame rows and means, counts flattening, scans without frames or
// pixels, and the chain write -> read -> convert.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <kolt/nexus/write_nexus.hpp>
#include <kolt/numor/nexus_to_numor.hpp>
#include "support/child_peak.hpp"
#include "support/external_data.hpp"
#include "support/h5_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// A scan of nz x nx pixels and nframes frames with every array present
// (zeros) and the given instrument.
NexusType scan_of(const char* instrument, std::int32_t nz, std::int32_t nx, std::int32_t nframes) {
    NexusType s;
    const std::array<std::int32_t, 3> dims{nz, nx, nframes};
    initialise_nexus(s, dims);
    s.npixels = nz * nx;
    s.instrument_name = instrument;
    return s;
}

TEST(NexusToPowderNumor, ScanStartStepAndWidthByInstrument) {
    struct Case {
        const char* instrument;
        std::int32_t nz, nx, nframes;
        float start, step, width;
    };
    // The scan's own start 3 and step 0.5; 2theta of the first frame 10.
    const Case cases[] = {
        {"tk5", 128, 10, 2, 10.f, 0.1f, 10.f + 1279 * 0.1f},
        {"tk0", 160, 10, 1, 3.f, 0.1f, 3.f + 1599 * 0.1f},
        {"TK5", 128, 10, 1, 3.f, 0.5f, 3.f + 1279 * 0.5f},  // names compare exactly
        {"zebra", 2, 3, 2, 3.f, 0.5f, 3.f + 5 * 0.5f},
        {"tk5", 128, 10, 0, 3.f, 0.1f, 3.f + 1279 * 0.1f},  // no frame to take the start from
        {"tk5", 0, 10, 2, 10.f, 0.5f, 10.f - 0.5f},          // no pixels: the step is kept
        {"tk0", 4, 0, 2, 3.f, 0.5f, 3.f - 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instrument) + " " + std::to_string(c.nz * c.nx) + " cells, " +
                     std::to_string(c.nframes) + " frames");
        NexusType s = scan_of(c.instrument, c.nz, c.nx, c.nframes);
        s.scan_start = 3.f;
        s.scan_step = 0.5f;
        for (int f = 0; f < c.nframes; ++f) s.angles(slot_2theta, f) = 10.f + f;
        PowderNumorType n;
        nexus_to_powder_numor(n, s);
        EXPECT_EQ(n.npixels, c.nz * c.nx);
        EXPECT_EQ(n.nframes, c.nframes);
        EXPECT_FLOAT_EQ(n.scan_start, c.start);
        EXPECT_FLOAT_EQ(n.scan_step, c.step);
        EXPECT_FLOAT_EQ(n.scan_width, c.width);
    }
}

TEST(NexusToPowderNumor, PerFrameRowsTimeMonitorAndMeanAngles) {
    struct Case {
        const char* label;
        bool monitor, omega, canne, tth, gamma;
        std::int32_t nframes;
        std::size_t monitor_length;
        float mean_monitor, omega_angle, gamma_angle;
    };
    // Monitor 100, 200, 300...; omega 10 + f, canne 40 + f, gamma 20 + 2f, 2theta 60 + 3f.
    const Case cases[] = {
        {"all flags", true, true, true, true, true, 3, 3, 200.f, 11.f, 63.f},
        {"canne without omega, gamma without 2theta", true, false, true, false, true, 3, 3, 200.f, 41.f, 22.f},
        {"no monitor", false, true, false, false, false, 3, 3, 0.f, 11.f, 0.f},
        {"one monitor value for three frames", true, false, false, false, false, 3, 1, 100.f / 3, 0.f, 0.f},
        {"one frame", true, true, false, true, false, 1, 1, 100.f, 10.f, 60.f},
        {"no frames", true, true, true, true, true, 0, 0, 0.f, 0.f, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NexusType s = scan_of("zebra", 2, 2, c.nframes);
        s.is_monitor = c.monitor;
        s.is_omega = c.omega;
        s.is_canne = c.canne;
        s.is_tth = c.tth;
        s.is_gamma = c.gamma;
        s.is_timef = true;
        s.monitor.resize({c.monitor_length});
        for (std::size_t f = 0; f < c.monitor_length; ++f) s.monitor(f) = 100.f * (f + 1);
        for (int f = 0; f < c.nframes; ++f) {
            s.timef(f) = 1.5f;
            s.angles(slot_omega, f) = 10.f + f;
            s.angles(slot_canne, f) = 40.f + f;
            s.angles(slot_gamma, f) = 20.f + 2 * f;
            s.angles(slot_2theta, f) = 60.f + 3 * f;
        }
        PowderNumorType n;
        nexus_to_powder_numor(n, s);
        EXPECT_FLOAT_EQ(n.monitor, c.mean_monitor);
        EXPECT_FLOAT_EQ(n.time, 1.5f * c.nframes);
        EXPECT_EQ(n.angles[2], c.omega_angle);
        EXPECT_EQ(n.angles[3], c.gamma_angle);
        EXPECT_EQ(n.angles[0], 0.f);  // no phi flag
        if (c.nframes > 0) {
            ASSERT_EQ(n.frame_params.extent(0), 4u);
            for (int f = 0; f < c.nframes; ++f) {
                EXPECT_EQ(n.frame_params(0, f), 1.5f);
                const float m = c.monitor && std::size_t(f) < c.monitor_length ? 100.f * (f + 1) : 0.f;
                EXPECT_EQ(n.frame_params(1, f), m);
            }
        } else {
            EXPECT_FALSE(n.frame_params.allocated());
            EXPECT_FALSE(n.counts.allocated());
        }
    }
}

TEST(NexusToPowderNumor, TextsCodesAndMovingAngleRows) {
    NexusType s = scan_of("  tk0-extra-long-name", 1, 2, 3);
    s.experiment_id = "an experiment identifier longer than thirty-two";
    s.user = "User  ";
    s.local_contact = "Contact";
    s.end_time = "2024-01-01 12:00:00 and more";
    s.geometry = "NB";
    s.manip = 2;
    s.numor = 4711;
    s.scan_type = "2theta";
    s.nmoving = 1;
    for (int f = 0; f < 3; ++f) s.angles(slot_2theta, f) = 5.f * f;
    PowderNumorType n;
    nexus_to_powder_numor(n, s);
    EXPECT_EQ(n.title.view(), "an experiment identifier longer ");
    EXPECT_EQ(n.header.view(), "UserContact2024-01-01 12:00:00 a");
    EXPECT_EQ(n.instrument.view(), "tk0-extra-lo");
    EXPECT_EQ(n.calc_angle_type, 1);
    EXPECT_EQ(n.principal_angle, 2);
    EXPECT_EQ(n.numor, 4711);
    EXPECT_EQ(n.nangles, 1);
    ASSERT_EQ(n.frame_params.extent(0), 4u);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(n.frame_params(3, f), 5.f * f);

    // Two moving axes: omega (or canne) and gamma in rows 3 and 4.
    for (const char* type : {"omega", "canne", "chi"}) {
        SCOPED_TRACE(type);
        s.scan_type = type;
        s.nmoving = 2;
        s.geometry = "4C";
        for (int f = 0; f < 3; ++f) {
            s.angles(slot_omega, f) = 10.f + f;
            s.angles(slot_canne, f) = 30.f + f;
            s.angles(slot_gamma, f) = 20.f + 2 * f;
        }
        nexus_to_powder_numor(n, s);
        EXPECT_EQ(n.calc_angle_type, 0);
        ASSERT_EQ(n.frame_params.extent(0), 5u);
        const bool chi = std::string(type) == "chi";
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(n.frame_params(3, f), chi ? 0.f : (type == std::string("omega") ? 10.f : 30.f) + f);
            EXPECT_EQ(n.frame_params(4, f), chi ? 0.f : 20.f + 2 * f);
        }
    }
}

TEST(NexusToPowderNumor, CountsFlattenedZFastestAndFirstSliceOfFourDimensions) {
    NexusType s = scan_of("zebra", 2, 3, 2);
    for (int f = 0; f < 2; ++f)
        for (int x = 0; x < 3; ++x)
            for (int z = 0; z < 2; ++z) s.counts(z, x, f) = 100 * f + 10 * x + z;
    PowderNumorType n;
    nexus_to_powder_numor(n, s);
    ASSERT_EQ(n.counts.extent(0), 6u);
    EXPECT_EQ(n.counts(1, 1), 101.f);  // count (2, 1, frame 2) is pixel 2
    EXPECT_EQ(n.counts(2, 1), 110.f);  // count (1, 2, frame 2) is pixel 3

    NexusType four;
    const std::array<std::int32_t, 4> dims{2, 3, 2, 2};
    initialise_nexus(four, dims);
    four.npixels = 6;
    for (std::size_t i = 0; i < four.counts4d.size(); ++i) four.counts4d.data()[i] = std::int32_t(i);
    nexus_to_powder_numor(n, four);
    ASSERT_EQ(n.counts.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(n.counts.data()[i], float(i));  // the slice d4 = 0

    // Counts smaller than the sizes: the missing pixels stay 0.
    s.counts.resize({1, 3, 1});
    s.counts.fill(7);
    nexus_to_powder_numor(n, s);
    EXPECT_EQ(std::vector<float>(n.counts.data(), n.counts.data() + 12),
              (std::vector<float>{7, 0, 7, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
}

// A TK0 scan of three frames of 4 x 400 pixels, omega scanned, as write_nexus
// writes it.
void write_tk0(const std::string& path) {
    NexusType s = scan_of("tk0", 4, 400, 3);
    s.data_ordering = "bottomrightcolmajor";
    s.wavelength = 1.9f;
    s.is_omega = s.is_monitor = s.is_timef = true;
    for (int f = 0; f < 3; ++f) {
        s.angles(slot_omega, f) = 10.f + 0.5f * f;
        s.monitor(f) = 1000.f + f;
        s.timef(f) = 60.f;
        for (int x = 0; x < 400; ++x)
            for (int z = 0; z < 4; ++z) s.counts(z, x, f) = f + x + z;
    }
    write_nexus(path, s, {.scan_variables = true});
    ASSERT_FALSE(nexus_error) << nexus_error_message;
}

TEST(NexusToPowderNumor, WrittenReadAndConverted) {
    test::TempDir dir;
    write_tk0(dir.file("tk0.nxs"));
    NexusType r;
    read_nexus(dir.file("tk0.nxs"), r);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    PowderNumorType n;
    nexus_to_powder_numor(n, r);
    EXPECT_EQ(n.instrument.view(), "tk0         ");
    EXPECT_EQ(n.scan_type.view(), "omega   ");
    EXPECT_EQ(n.npixels, 1600);
    EXPECT_EQ(n.nframes, 3);
    EXPECT_EQ(n.wave, 1.9f);
    EXPECT_FLOAT_EQ(n.scan_step, 0.1f);
    EXPECT_FLOAT_EQ(n.scan_start, 10.f);
    EXPECT_FLOAT_EQ(n.time, 180.f);
    EXPECT_FLOAT_EQ(n.monitor, 1001.f);
    EXPECT_FLOAT_EQ(n.angles[2], 10.5f);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(n.frame_params(3, f), 10.f + 0.5f * f);
        EXPECT_EQ(n.counts(4 * 399 + 3, f), float(f + 399 + 3));
    }
}

// A scan of frames without pixels whose only per-frame values are zeros in
// compressed chunks vouches for no more frames than its stored bytes hold
// values: read and converted, it costs as much at 10^4 declared frames as at
// 10^7, and is refused at once with the count the file backs.
TEST(NexusToPowderNumor, FramesWithoutPixelsCostWhatTheFileStores) {
    test::TempDir dir;
    const hsize_t frames[2] = {10000, 10000000};
    std::string path[2];
    std::size_t stored[2] = {};
    // Both files first, so that both children start from the same memory.
    for (int k = 0; k < 2; ++k) {
        path[k] = dir.file("w" + std::to_string(k) + ".hdf");
        stored[k] = test::write_pixelless_wombat(path[k], frames[k]);
        ASSERT_GT(stored[k], 0u);
    }
    long long peak[2] = {};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << frames[k] << " frames");
        peak[k] = test::child_peak_bytes(
            [&] {
                NexusType scan;
                read_nexus(path[k], scan);
                PowderNumorType numor;
                nexus_to_powder_numor(numor, scan);
                return 0;
            },
            std::size_t{1} << 30);
        ASSERT_GT(peak[k], 0);
        NexusType scan;
        read_nexus(path[k], scan);
        EXPECT_TRUE(nexus_error);
        EXPECT_EQ(nexus_error_message, "read_nexus_ansto_wombat: error reading counts: " + std::to_string(frames[k]) +
                                           " frames without values, per-frame data for at most " +
                                           std::to_string(stored[k] / 4) + ".");
    }
    EXPECT_LT(std::llabs(peak[1] - peak[0]), 4LL << 20) << peak[0] << " and " << peak[1] << " bytes";
}

// The numor made from the scan in `path`, as text; the read's message when
// the scan is refused.
std::string numor_of(const std::string& path) {
    NexusType r;
    read_nexus(path, r);
    if (nexus_error) return nexus_error_message;
    PowderNumorType n;
    nexus_to_powder_numor(n, r);
    std::ostringstream o;
    o.precision(9);
    o << n.instrument.view() << '|' << n.scan_type.view() << '|' << n.header.view() << ' ' << n.npixels << ' '
      << n.nframes << ' ' << n.wave << ' ' << n.scan_start << ' ' << n.scan_step << ' ' << n.time << ' ' << n.monitor;
    for (const float a : n.angles) o << ' ' << a;
    for (const auto* a : {&n.frame_params, &n.counts})
        for (std::size_t i = 0; i < a->size(); ++i) o << ' ' << a->data()[i];
    return o.str();
}

// Values kept in external files convert as those kept in the scan file when
// the external file is a regular file that holds them; a FIFO is refused by
// the read without waiting, and nothing is converted.
TEST(NexusToPowderNumor, ExternalDataConvertOnlyFromRegularFiles) {
    test::TempDir dir;
    const std::string scan = dir.file("tk0.nxs"), raw = dir.file("values.raw");
    write_tk0(scan);
    const std::string kept_in_file = numor_of(scan);
    ASSERT_FALSE(nexus_error) << kept_in_file;
    const struct {
        const char* dataset;
        std::string refusal;
    } rows[] = {
        {"entry0/data_scan/detector_data/data",
         "read_nexus_oxr: error reading counts: the dataset is kept in external file " + raw + ", which is a FIFO."},
        {"entry0/data_scan/scanned_variables/data", "read_nexus: dataset entry0/data_scan/scanned_variables/data "
                                                    "is kept in external file " + raw + ", which is a FIFO."},
    };
    for (const auto& row : rows) {
        for (const auto target : {test::ExternalTarget::regular, test::ExternalTarget::fifo}) {
            SCOPED_TRACE(std::string(row.dataset) + " in a " + test::target_name(target));
            write_tk0(scan);
            const long long bytes = test::keep_externally(scan, row.dataset, raw);
            ASSERT_GT(bytes, 0);
            ASSERT_TRUE(test::make_target(raw, target, bytes));
            const auto got = test::within_deadline([&] { return numor_of(scan); });
            ASSERT_TRUE(got) << "the read did not end";
            EXPECT_EQ(*got, target == test::ExternalTarget::regular ? kept_in_file : row.refusal);
        }
    }
}

}  // namespace
}  // namespace kolt
