// Writing scans to NeXus files: round trips through read_nexus, the layout,
// whole-or-nothing replacement of a target and the deflate-filter check.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <kolt/instrument/instrument.hpp>
#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/write_nexus.hpp>
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/ordinary_user.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::H5Fixture;
using test::TempDir;

// Reads the file into a fresh record with the given options. A set global error flag is recorded
// as a non-fatal failure that shows the message, and the record is returned either way so the
// caller can still compare fields.
NexusType read_back(const std::string& path, ReadNexusOptions options = {}) {
    NexusType n;
    read_nexus(path, n, options);
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    return n;
}

// Every value the OXR layout holds: sizes, counts, wavelength, the
// instrument, the geometry, the presence flags, the angles of phi, chi, omega,
// gamma and 2theta in every frame, nu, the monitor and time, and the derived
// scan type.
void expect_same_scan(const NexusType& a, const NexusType& b) {
    // Whatever reader produced the original, the written copy must read back as the OXR source,
    // because the copy is always in the OXR layout.
    EXPECT_EQ(b.source, "oxr");
    EXPECT_EQ(b.instrument_name, a.instrument_name);
    EXPECT_EQ(b.geometry, a.geometry);
    EXPECT_EQ(b.wavelength, a.wavelength);
    // The sizes are fatal checks because the element comparisons below index b by a's sizes and
    // would run past b's arrays on a mismatch.
    ASSERT_EQ(b.nz, a.nz);
    ASSERT_EQ(b.nx, a.nx);
    ASSERT_EQ(b.nframes, a.nframes);
    EXPECT_EQ(b.npixels, a.npixels);
    ASSERT_EQ(b.counts.size(), a.counts.size());
    // The comparison runs over a's length through b's data, which is sound only because the size
    // assert just above passed.
    EXPECT_TRUE(std::equal(a.counts.data(), a.counts.data() + a.counts.size(), b.counts.data()));
    // Each pair is a label and a pointer to a bool member, so one loop compares every presence
    // flag and names the one that differs.
    const std::pair<const char*, bool NexusType::*> flags[] = {
        {"phi", &NexusType::is_phi},         {"chi", &NexusType::is_chi},     {"omega", &NexusType::is_omega},
        {"gamma", &NexusType::is_gamma},     {"nu", &NexusType::is_nu},       {"2theta", &NexusType::is_tth},
        {"monitor", &NexusType::is_monitor}, {"time", &NexusType::is_timef},  {"canne", &NexusType::is_canne},
    };
    for (const auto& [label, flag] : flags) EXPECT_EQ(b.*flag, a.*flag) << label;
    // The second extent of the angles must equal the frame count before any frame index is used on
    // b.
    ASSERT_EQ(b.angles.extent(1), std::size_t(a.nframes));
    // The psi and canne slots are left out; only these six angles are compared frame by frame.
    for (int slot : {slot_phi, slot_chi, slot_omega, slot_gamma, slot_nu, slot_2theta})
        for (int f = 0; f < a.nframes; ++f) EXPECT_EQ(b.angles(slot, f), a.angles(slot, f)) << slot << " " << f;
    // Monitor and time are compared only when the original holds them. Otherwise their arrays need
    // not be allocated in either record.
    if (a.is_monitor) {
        ASSERT_EQ(b.monitor.size(), std::size_t(a.nframes));
        for (int f = 0; f < a.nframes; ++f) EXPECT_EQ(b.monitor(f), a.monitor(f));
    }
    if (a.is_timef) {
        ASSERT_EQ(b.timef.size(), std::size_t(a.nframes));
        for (int f = 0; f < a.nframes; ++f) EXPECT_EQ(b.timef(f), a.timef(f));
    }
    EXPECT_EQ(b.scan_type, a.scan_type);
    EXPECT_EQ(b.manip, a.manip);
    EXPECT_EQ(b.nmoving, a.nmoving);
    EXPECT_EQ(b.scan_start, a.scan_start);
    EXPECT_EQ(b.scan_width, a.scan_width);
    EXPECT_EQ(b.scan_step, a.scan_step);
    EXPECT_EQ(b.f_coupling, a.f_coupling);
    // An empty unusable_angle means the reader found no stored angle it had to reject.
    EXPECT_EQ(b.unusable_angle, "");
}

// Four writers, two geometries and four frame counts give 32 round trips. Each compares a fresh
// read of the source file with a read of its rewritten copy.
TEST(WriteNexus, RoundTripOfEverySourceGeometryAndFrameCount) {
    using Writer = std::function<bool(const std::string&, const test::ExampleScan&)>;
    // write_example_oxr also takes a third argument, as the helixon test shows, so a lambda calls
    // it with two arguments to fit the two-argument Writer type.
    const std::vector<std::pair<const char*, Writer>> sources = {
        {"zebra", test::write_example_zebra},
        {"dmc", test::write_example_dmc},
        {"wombat", test::write_example_wombat},
        {"oxr", [](const std::string& p, const test::ExampleScan& s) { return test::write_example_oxr(p, s); }},
    };
    for (const auto& [label, write_source] : sources) {
        for (const char* geometry : {"NB", "4C"}) {
            // Fewer than six frames (a scanned-variables chunk longer than
            // the table would be refused), six, and more.
            for (int nframes : {1, 3, 6, 11}) {
                // The trace labels any failure inside this iteration with its source, geometry and
                // frame count.
                SCOPED_TRACE(std::string(label) + " " + geometry + " with " + std::to_string(nframes) + " frames");
                TempDir dir;
                test::ExampleScan s;
                s.nframes = nframes;
                s.geometry = geometry;
                // Nonzero phi, chi and nu tell a value that was carried over from the zero that an
                // absent angle reads back as.
                s.phi = 7.5f;
                s.chi = 30.f;
                s.nu = 2.5f;
                ASSERT_TRUE(write_source(dir.file("source.h5"), s));
                // The reference is what the reader made of the source file, so the test checks
                // that writer and reader agree, not the example's raw values.
                const NexusType original = read_back(dir.file("source.h5"));
                ASSERT_GT(original.nframes, 0);

                // scan_variables writes the scanned-variables table, so the angles travel through
                // it rather than through the fixed detector fields.
                write_nexus(dir.file("copy.nxs"), original, {.scan_variables = true});
                ASSERT_FALSE(nexus_error) << nexus_error_message;
                expect_same_scan(original, read_back(dir.file("copy.nxs")));
            }
        }
    }
}

// A helixon scan without scanned variables has one detector angle, stored as
// 2theta and read into gamma and 2theta; it reads back with its nu in either
// form of the rewritten file.
TEST(WriteNexus, HelixonDetectorAngleReadsBackInBothForms) {
    TempDir dir;
    test::ExampleScan s;
    s.nu = -4.f;
    // With the third argument true, the example reads back as a helixon scan, as the asserts below
    // require.
    ASSERT_TRUE(test::write_example_oxr(dir.file("helixon.h5"), s, true));
    const NexusType original = read_back(dir.file("helixon.h5"));
    ASSERT_EQ(original.instrument_name, "helixon");
    ASSERT_TRUE(original.is_virtual);

    // Default options leave out the scanned-variables table, which gives the fixed form.
    write_nexus(dir.file("fixed.nxs"), original);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType fixed = read_back(dir.file("fixed.nxs"));
    EXPECT_EQ(fixed.instrument_name, "helixon");
    // The 0.75 reaches the copy from the example source through original, not from anything set in
    // this test.
    EXPECT_EQ(fixed.virtual_cgap, 0.75f);
    EXPECT_EQ(fixed.geometry, "NB");
    write_nexus(dir.file("scanned.nxs"), original, {.scan_variables = true});
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType scanned = read_back(dir.file("scanned.nxs"));
    // Only the scanned form marks 2theta present. The fixed form stores the detector angle without
    // that flag.
    EXPECT_TRUE(scanned.is_tth);
    for (const NexusType* copy : {&fixed, &scanned}) {
        ASSERT_EQ(copy->angles.extent(1), std::size_t(s.nframes));
        for (int f = 0; f < s.nframes; ++f) {
            // In both forms 2theta holds the example's gamma, the single detector angle, for every
            // frame.
            EXPECT_EQ(copy->angles(slot_2theta, f), s.gamma);
            EXPECT_EQ(copy->angles(slot_nu, f), -4.f);
        }
    }
    // Only the fixed form is also checked to fill the gamma slot from the same angle.
    for (int f = 0; f < s.nframes; ++f) EXPECT_EQ(fixed.angles(slot_gamma, f), s.gamma);

    // A helixon record that holds no 2theta: its gamma stands for the
    // detector angle, and gamma and nu still read back.
    NexusType made;
    const std::array<std::int32_t, 3> dims{2, 2, 2};
    // initialise_nexus sizes the record from dims in the order nz, nx, nframes. Here that is a 2
    // by 2 detector over two frames.
    initialise_nexus(made, dims);
    made.instrument_name = "helixon";
    // The comma operator sets gamma and nu in one statement for each frame, and 2theta is left at
    // zero.
    for (int f = 0; f < 2; ++f) made.angles(slot_gamma, f) = 40.f, made.angles(slot_nu, f) = 3.f;
    write_nexus(dir.file("made.nxs"), made);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType r = read_back(dir.file("made.nxs"));
    EXPECT_EQ(r.angles(slot_gamma, 1), 40.f);
    EXPECT_EQ(r.angles(slot_nu, 1), 3.f);
}

TEST(WriteNexus, WithoutScanVariablesTheFixedDetectorAnglesAndCgapReadBack) {
    TempDir dir;
    NexusType s;
    // The dims give 3 rows in z, 2 columns in x and 4 frames.
    const std::array<std::int32_t, 3> dims{3, 2, 4};
    initialise_nexus(s, dims);
    s.instrument_name = "tk7";
    s.data_ordering = "bottomleftrowmajor";
    s.virtual_cgap = 1.25f;
    s.wavelength = 2.4f;
    for (int f = 0; f < 4; ++f) {
        s.angles(slot_gamma, f) = 40.f + f;  // only the first frame is written
        s.angles(slot_nu, f) = -3.f;
        for (int x = 0; x < 2; ++x)
            for (int z = 0; z < 3; ++z) s.counts(z, x, f) = 100 * f + 10 * x + z;
    }
    // Default options write no scanned variables, so the detector angles and the cgap go to fixed
    // fields.
    write_nexus(dir.file("fixed.nxs"), s);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType r = read_back(dir.file("fixed.nxs"));
    // is_virtual is never set on s but reads back true, since the fixed form stores a
    // virtual_cgap.
    EXPECT_TRUE(r.is_virtual);
    EXPECT_EQ(r.virtual_cgap, 1.25f);
    EXPECT_EQ(r.wavelength, 2.4f);
    EXPECT_EQ(r.data_ordering, "bottomleftrowmajor");
    // With no table, no scan type is derived and it stays empty. The empty table at the end of the
    // next-but-two test gives "unknown" instead.
    EXPECT_EQ(r.scan_type, "");
    ASSERT_EQ(r.angles.extent(1), 4u);
    for (int f = 0; f < 4; ++f) {
        // Every frame reads back the first frame's 40, since only that one value is stored.
        EXPECT_EQ(r.angles(slot_gamma, f), 40.f);
        EXPECT_EQ(r.angles(slot_nu, f), -3.f);
    }
    EXPECT_TRUE(std::equal(s.counts.data(), s.counts.data() + s.counts.size(), r.counts.data()));
    // The guard turns off HDF5's error printing for this scope, because probing a path that should
    // not exist would otherwise print the library's error stack.
    h5::ErrorPrintingOff quiet;
    EXPECT_FALSE(h5::dataset_exists(h5::open_read_only(dir.file("fixed.nxs")).get(),
                                    "entry0/data_scan/scanned_variables/data"));
}

TEST(WriteNexus, FourDimensionalCountsGoToData1UnderTheTk9OrTk0Group) {
    for (const char* name : {"tk9", "tk0"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        NexusType s;
        // Two values on the fourth axis make counts4d distinct from the 3-D counts that the raw
        // option writes.
        const std::array<std::int32_t, 4> dims{3, 2, 4, 2};  // nz, nx, nframes, ndim4
        initialise_nexus(s, dims);
        s.instrument_name = name;
        s.is_omega = true;
        for (int f = 0; f < 4; ++f) s.angles(slot_omega, f) = 10.f + 0.5f * f;
        // The values step by 7 modulo 101 and so stay in 0 to 100. For example, i = 15 gives 105 %
        // 101 = 4, so a misplaced element is very likely to differ.
        for (std::size_t i = 0; i < s.counts4d.size(); ++i) s.counts4d.data()[i] = std::int32_t(i * 7 % 101);
        write_nexus(dir.file("4d.nxs"), s, {.scan_variables = true, .raw = true});  // raw: 3-D counts only
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        const NexusType r = read_back(dir.file("4d.nxs"));
        EXPECT_EQ(r.instrument_name, name);
        // The 4-D counts read back as such even though raw wrote the 3-D counts, so the tk9 and
        // tk0 names carry the data1 group through.
        ASSERT_TRUE(r.is_counts4d);
        EXPECT_EQ(r.ndim4, 2);
        EXPECT_EQ(r.nframes, 4);
        ASSERT_EQ(r.counts4d.extents(), s.counts4d.extents());
        EXPECT_TRUE(std::equal(s.counts4d.data(), s.counts4d.data() + s.counts4d.size(), r.counts4d.data()));
        EXPECT_EQ(r.scan_type, "omega");
        // The omega values 10, 10.5, 11 and 11.5 give a step of 0.5 and make omega the scan type.
        EXPECT_EQ(r.scan_step, 0.5f);
    }
}

// Chunk dimensions of a dataset (empty when unchunked).
std::vector<hsize_t> chunk_of(const h5::Dataset& ds) {
    // Layout and chunk sizes live on the dataset's creation property list, which the Plist wrapper
    // holds.
    h5::Plist dcpl(H5Dget_create_plist(ds.get()));
    if (H5Pget_layout(dcpl.get()) != H5D_CHUNKED) return {};
    // Eight slots are room enough for any rank written here. H5Pget_chunk returns the rank, and
    // the vector is cut to it, so a 3-D chunk leaves three entries.
    std::vector<hsize_t> c(8);
    c.resize(std::size_t(H5Pget_chunk(dcpl.get(), 8, c.data())));
    return c;
}

TEST(WriteNexus, LayoutByInstrumentAndOptions) {
    // Each case names the dataset the counts go to and the detector group. It also gives the path
    // and expected value of the mode code, and whether a mode_label text is present.
    struct Case {
        const char* name;
        const char* geometry;
        WriteNexusOptions options;
        const char* counts;
        const char* detector;
        const char* mode;  // where the mode code goes
        std::int32_t code;
        bool label;
    };
    const Case cases[] = {
        {"TK1", "4C", {.scan_variables = true}, "data", "Det1", "SingleCrystalSettings/mode", 1, true},
        {"tk1", "NB", {.scan_variables = true, .raw = true}, "data_raw", "Det1", "SingleCrystalSettings/mode", 0,
         false},
        {"zebra", "??", {.scan_variables = true, .raw = true}, "raw_data", "Detector", "mode", -1, false},
        {"tk7", "MT", {}, "data", "Detector", "mode", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        NexusType s;
        // With nz 5, nx 4 and 3 frames, the file stores frames first as {3, 4, 5}, and each chunk
        // holds one whole frame, {1, 4, 5}.
        const std::array<std::int32_t, 3> dims{5, 4, 3};
        initialise_nexus(s, dims);
        s.instrument_name = c.name;
        s.geometry = c.geometry;
        s.data_ordering = "topleftrowmajor";
        // Six presence flags give six rows in the table below, in the writer's own order rather
        // than this order.
        s.is_omega = s.is_gamma = s.is_chi = s.is_phi = s.is_monitor = s.is_timef = true;
        write_nexus(dir.file("l.nxs"), s, c.options);
        ASSERT_FALSE(nexus_error) << nexus_error_message;

        {
            h5::ErrorPrintingOff quiet;
            h5::File f = h5::open_read_only(dir.file("l.nxs"));
            const std::string g = "entry0/instrument/";
            h5::Dataset counts =
                h5::open_dataset(f.get(), std::string("entry0/data_scan/detector_data/") + c.counts);
            ASSERT_TRUE(counts);
            EXPECT_EQ(*h5::extent(counts), (std::vector<hsize_t>{3, 4, 5}));
            EXPECT_EQ(chunk_of(counts), (std::vector<hsize_t>{1, 4, 5}));
            EXPECT_TRUE(h5::dataset_exists(f.get(), g + c.detector + "/data_ordering"));
            // virtual_cgap is written only when the scanned variables are not, which holds for the
            // tk7 case alone here.
            EXPECT_EQ(h5::dataset_exists(f.get(), g + c.detector + "/virtual_cgap"), !c.options.scan_variables);
            // 99 is a sentinel. A read that fails without storing a value cannot pass for any of
            // the expected codes.
            std::int32_t mode = 99;
            EXPECT_TRUE(h5::read_scalar(h5::open_dataset(f.get(), g + c.mode), mode));
            EXPECT_EQ(mode, c.code);
            std::string label;
            // read_text reports whether the dataset could be read, with 20 as the text length. The
            // label exists only in the TK1 4C case.
            EXPECT_EQ(h5::read_text(h5::open_dataset(f.get(), g + "SingleCrystalSettings/mode_label"), 20, label),
                      c.label);
            if (c.label) {
                EXPECT_EQ(label, "FOURCIRCLE_MODE");
            }
            // The variables_names group is written even without scanned variables, as in the tk7
            // case.
            EXPECT_TRUE(h5::group_exists(f.get(), "entry0/data_scan/scanned_variables/variables_names"));
            if (c.options.scan_variables) {
                h5::Dataset table = h5::open_dataset(f.get(), "entry0/data_scan/scanned_variables/data");
                // The table holds one row per variable and one column per frame, 6 by 3, chunked
                // one variable at a time.
                EXPECT_EQ(*h5::extent(table), (std::vector<hsize_t>{6, 3}));
                EXPECT_EQ(chunk_of(table), (std::vector<hsize_t>{1, 3}));
                std::vector<std::string> names;
                h5::read_vlen_texts(
                    h5::open_dataset(f.get(), "entry0/data_scan/scanned_variables/variables_names/name"), 14, names);
                // Each name is padded with spaces to 14 characters. The monitor and the time are
                // stored as Monitor1 and AcquisitionSpy.
                EXPECT_EQ(names, (std::vector<std::string>{"omega         ", "gamma         ", "chi           ",
                                                           "phi           ", "Monitor1      ", "AcquisitionSpy"}));
            }
        }
        // The record's own geometry reads back; raw counts through the raw option.
        EXPECT_EQ(read_back(dir.file("l.nxs"), {.raw = c.options.raw, .phi_as_omega = {}}).geometry, c.geometry);
    }
}

// Values the record does not hold (its presence flag false, or fewer values
// than frames) are left out and read back absent; counts of another shape
// than the sizes are written where they overlap the sizes, zeros elsewhere.
TEST(WriteNexus, WhatTheRecordDoesNotHoldIsLeftOut) {
    TempDir dir;
    NexusType s;
    const std::array<std::int32_t, 3> dims{2, 2, 3};
    initialise_nexus(s, dims);
    // Releasing timef while is_timef stays true leaves a record that claims times but holds none.
    s.timef.release();
    s.is_timef = true;  // but no times
    // One monitor value for three frames is fewer than the frames, so the monitor must be left
    // out.
    s.monitor.resize({1});  // one normalising monitor for three frames
    s.monitor(0) = 500.f;
    s.is_monitor = true;
    s.is_omega = true;
    for (int f = 0; f < 3; ++f) {
        s.angles(slot_omega, f) = 10.f + f;
        s.angles(slot_chi, f) = 45.f;  // is_chi false
        s.angles(slot_nu, f) = 5.f;    // is_nu false
    }
    s.data_ordering = "unknown";
    // The global instrument is saved and its name emptied, so only the record's empty name reaches
    // the file. It is restored before the assert below, so an early return cannot leave the global
    // changed.
    const DiffractometerType saved = current_instrm;
    current_instrm.name = "";
    write_nexus(dir.file("z.nxs"), s, {.scan_variables = true});
    current_instrm = saved;
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    NexusType r = read_back(dir.file("z.nxs"));
    EXPECT_EQ(r.instrument_name, "");  // stored as a single NUL
    EXPECT_EQ(r.data_ordering, "unknown");
    ASSERT_EQ(r.nframes, 3);
    EXPECT_TRUE(r.is_omega);
    // Only omega survives. Monitor and time are dropped for lacking per-frame values, and the
    // other angles for their false flags.
    EXPECT_FALSE(r.is_monitor || r.is_timef || r.is_chi || r.is_nu || r.is_phi || r.is_gamma || r.is_tth);
    EXPECT_EQ(r.unusable_angle, "");
    // Omega is the only stored angle that moves, 10 to 12, so it becomes the scan type.
    EXPECT_EQ(r.scan_type, "omega");
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(r.angles(slot_omega, f), 10.f + f);
        // The 45 and 5 held in the record do not reach the file, so chi and nu read back as zero.
        EXPECT_EQ(r.angles(slot_chi, f), 0.f);
        EXPECT_EQ(r.angles(slot_nu, f), 0.f);
    }

    // A record that holds none of the scanned variables: an empty table,
    // read back as angles of zero without complaint.
    s.is_omega = s.is_monitor = s.is_timef = false;
    write_nexus(dir.file("none.nxs"), s, {.scan_variables = true});
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    r = read_back(dir.file("none.nxs"));
    EXPECT_EQ(r.unusable_angle, "");
    ASSERT_EQ(r.angles.extent(1), 3u);
    EXPECT_EQ(r.angles(slot_omega, 2), 0.f);
    // An empty table yields "unknown", whereas a missing table gives an empty scan type.
    EXPECT_EQ(r.scan_type, "unknown");
}

TEST(WriteNexus, CountsOfAnotherShapeThanTheSizes) {
    struct Case {
        std::array<std::int32_t, 3> sizes;           // nz, nx, nframes
        std::array<std::size_t, 3> extents;          // of the counts array
        std::vector<std::int32_t> counts;            // its values in element order
        std::vector<std::int32_t> expected;          // what reads back, (z, x, frame)
    };
    // The counts run first index fastest. In the first case, extents {1, 2, 1} put 11 at (0, 0)
    // and 22 at (0, 1), and the missing z = 1 reads as 0, giving 11, 0, 22, 0. In the second case,
    // z = 2 of the values 1 to 6 lies outside the sizes, leaving 1, 2, 4, 5. In the third case,
    // only x = 0 of frames 0 and 1 overlaps, and frame 2 is all zeros.
    const Case cases[] = {
        {{2, 2, 1}, {1, 2, 1}, {11, 22}, {11, 0, 22, 0}},
        {{2, 2, 1}, {3, 2, 1}, {1, 2, 3, 4, 5, 6}, {1, 2, 4, 5}},
        {{2, 2, 3}, {3, 1, 2}, {1, 2, 3, 4, 5, 6}, {1, 2, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        TempDir dir;
        NexusType s;
        initialise_nexus(s, c.sizes);
        s.instrument_name = "tk7";
        // resize changes only the counts array. nz, nx and nframes keep the sizes from
        // initialise_nexus, and the writer works from those.
        s.counts.resize(c.extents);
        std::copy(c.counts.begin(), c.counts.end(), s.counts.data());
        write_nexus(dir.file("c.nxs"), s);
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        const NexusType r = read_back(dir.file("c.nxs"));
        EXPECT_EQ(std::vector<std::int32_t>(r.counts.data(), r.counts.data() + r.counts.size()), c.expected);
    }
}

// The reader takes the instrument name from 20 characters ending in a NUL.
TEST(WriteNexus, InstrumentNameTooLongToReadBackIsRefused) {
    TempDir dir;
    // dir.write returns the path of a file already holding the text, which the refused write must
    // leave untouched.
    const std::string target = dir.write("scan.nxs", "the previous content");
    NexusType s;
    const std::array<std::int32_t, 3> dims{2, 2, 1};
    initialise_nexus(s, dims);
    // The name is exactly 20 characters, leaving no room for the reader's closing NUL.
    s.instrument_name = "an-invented-name-20c";
    write_nexus(target, s);
    EXPECT_TRUE(nexus_error);
    // The message names both the offending name and the target.
    EXPECT_EQ(nexus_error_message, "write_nexus: instrument name \"an-invented-name-20c\" longer than 19 "
                                   "characters, not written to " + target);
    EXPECT_EQ(test::read_file(target), "the previous content");
    // Only the target remains in the directory, so the refusal left no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // Nineteen characters fit. The mixed case reads back in lower case, as the next line expects.
    s.instrument_name = "An-Invented-Name-19";
    write_nexus(target, s);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(read_back(target).instrument_name, "an-invented-name-19");
}

TEST(WriteNexus, ScansWithAnEmptyDimensionAreWritten) {
    TempDir dir;
    NexusType s;
    // nz is 4 while nx and the frame count are 0, so the detector and the table are empty yet the
    // file must still be written and read.
    const std::array<std::int32_t, 3> dims{4, 0, 0};
    initialise_nexus(s, dims);
    s.instrument_name = "tk7";
    write_nexus(dir.file("e.nxs"), s, {.scan_variables = true});
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType r = read_back(dir.file("e.nxs"));
    EXPECT_EQ(r.nz, 4);
    EXPECT_EQ(r.nx, 0);
    EXPECT_EQ(r.nframes, 0);
}

TEST(WriteNexus, ExistingTargetIsReplacedOnlyByACompleteFile) {
    TempDir dir;
    const std::string target = dir.write("scan.nxs", "the previous content");
    test::ExampleScan ex;
    ASSERT_TRUE(test::write_example_zebra(dir.file("zebra.h5"), ex));
    const NexusType scan = read_back(dir.file("zebra.h5"));

    // Every HDF5 step in turn fails: the target keeps its content and no
    // temporary file is left; once no step fails the target is replaced.
    int step = 1;
    for (;; ++step) {
        // The seam makes the step-th HDF5 step fail. It is reset right after the call so that the
        // reads below and later tests run without a forced failure.
        nexus_writer_seams().fail_step = step;
        write_nexus(target, scan, {.scan_variables = true});
        nexus_writer_seams().fail_step = 0;
        if (!nexus_error) break;
        EXPECT_EQ(nexus_error_message.rfind("write_nexus: error writing ", 0), 0u) << nexus_error_message;
        EXPECT_TRUE(test::read_file(target) == "the previous content") << "step " << step;
        // Two entries mean the target and the source, with no leftover temporary file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "step " << step;
        // The bound stops the loop if the seam never lets a write through.
        ASSERT_LT(step, 200);
    }
    // More than 30 failing steps show that the seam reaches deep into the write, not just its
    // first calls.
    EXPECT_GT(step, 30);
    expect_same_scan(scan, read_back(target));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(WriteNexus, ATargetNameOfTheLongestLengthIsWritten) {
    TempDir dir;
    ASSERT_TRUE(test::write_example_zebra(dir.file("zebra.h5")));
    const NexusType scan = read_back(dir.file("zebra.h5"));
    // 255 characters is the longest name these tests expect the file system to take. The
    // 256-character case further down fails with ENAMETOOLONG.
    const std::string name(255, 'n');
    write_nexus(dir.file(name), scan, {.scan_variables = true});
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    expect_same_scan(scan, read_back(dir.file(name)));
    // Only the source and the target exist afterwards, so writing to the longest name also cleaned
    // up after itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A write that fails for real (the file-size limit is reached while HDF5
// flushes) is reported, leaves no file and no HDF5 identifier open, and the
// process still ends normally. Run in a child process, which the limit and
// the ignored SIGXFSZ must not outlive.
TEST(WriteNexus, RealWriteFailureClosesEveryIdentifier) {
    TempDir dir;
    NexusType s;
    // 128 × 128 × 8 four-byte counts are 512 KiB raw, far above the 64 KiB limit set in the child.
    const std::array<std::int32_t, 3> dims{128, 128, 8};
    initialise_nexus(s, dims);
    s.instrument_name = "tk7";
    std::uint32_t x = 12345;  // counts that deflate cannot shrink much
    for (std::size_t i = 0; i < s.counts.size(); ++i) {
        // A linear congruential step that wraps modulo 2^32. Shifting right by 8 keeps 24 bits, so
        // every count is non-negative as an int32.
        x = x * 1664525u + 1013904223u;
        s.counts.data()[i] = std::int32_t(x >> 8);
    }
    for (const bool scan_variables : {false, true}) {
        SCOPED_TRACE(scan_variables);
        // Buffered output is flushed before fork so the child cannot write it a second time.
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // With SIGXFSZ ignored, passing the size limit makes the write fail with EFBIG instead
            // of killing the child.
            signal(SIGXFSZ, SIG_IGN);
            // Both the soft and the hard limit are 64 KiB. The child alone lives with them.
            const rlimit small{64 * 1024, 64 * 1024};
            // Exit code 10 marks a limit that could not be set. _Exit skips the exit handlers that
            // the test's own checks depend on.
            if (setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(10);
            write_nexus(dir.file("big.nxs"), s, {.scan_variables = scan_variables});
            // Each failed check sets its own bit: 1 no error, 2 wrong message, 4 a file left
            // behind, 8 HDF5 identifiers still open. A zero status means all passed.
            int status = 0;
            if (!nexus_error) status |= 1;
            if (nexus_error_message.rfind("write_nexus: error writing ", 0) != 0) status |= 2;
            if (!std::filesystem::is_empty(dir.path())) status |= 4;
            if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != 0) status |= 8;
            std::exit(status);  // the normal end, with HDF5's own shutdown
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal, such as SIGXFSZ, fails here with the signal number.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The parent checks again that the failed write left the directory empty.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(WriteNexus, RefusesTheScansOwnFileAndUnwritablePlaces) {
    TempDir dir;
    ASSERT_TRUE(test::write_example_zebra(dir.file("zebra.h5")));
    const std::string before = test::read_file(dir.file("zebra.h5"));
    const NexusType scan = read_back(dir.file("zebra.h5"));
    // The second spelling, with "/./", names the same file, so the refusal must compare files, not
    // strings. The message quotes the target as given.
    for (const std::string& target : {dir.file("zebra.h5"), (dir.path() / "." / "zebra.h5").string()}) {
        write_nexus(target, scan);
        EXPECT_TRUE(nexus_error);
        EXPECT_EQ(nexus_error_message, "write_nexus: refusing to overwrite the scan's own file " + target);
    }
    EXPECT_EQ(test::read_file(dir.file("zebra.h5")), before);

    // The missing parent directory makes the file fail at creation, and the reason comes in the
    // system's words.
    write_nexus(dir.file("missing/dir/out.nxs"), scan);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message,
              "write_nexus: error writing the file of " + dir.file("missing/dir/out.nxs") + ": No such file or directory");
}

// A write that fails on the file itself says why, in the system's words: a
// missing directory, a read-only one (permissions do not bind the superuser:
// as root this runs as an unprivileged user), a name beyond the name-length
// limit, a file-size limit. Nothing is left behind.
TEST(WriteNexus, FailuresOfTheFileGiveTheReason) {
    TempDir dir;
    ASSERT_TRUE(test::write_example_zebra(dir.file("zebra.h5")));
    const NexusType scan = read_back(dir.file("zebra.h5"));
    std::filesystem::create_directory(dir.path() / "ro");
    // 0555 allows reading and entering the directory but not creating files in it.
    ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
    const struct {
        std::string target;
        int error;
        rlim_t size_limit;  // 0: none
    } cases[] = {
        {dir.file("missing/out.nxs"), ENOENT, 0},
        {dir.file("ro/out.nxs"), EACCES, 0},
        {dir.file(std::string(256, 'n')), ENAMETOOLONG, 0},
        {dir.file("big.nxs"), EFBIG, 1024},
    };
    // as_ordinary_user runs the lambda and returns its count of mismatches, or
    // kOrdinaryUserCannotEnter when the directory is out of reach.
    const int failed = test::as_ordinary_user(dir.path(), [&] {
        int n = 0;
        for (const auto& c : cases) {
            rlimit old{};
            // Only the soft limit is lowered, with the hard limit kept. An unprivileged process
            // can then raise it back for the next case and for the rest of the run.
            getrlimit(RLIMIT_FSIZE, &old);
            if (c.size_limit != 0) {
                const rlimit small{c.size_limit, old.rlim_max};
                setrlimit(RLIMIT_FSIZE, &small);
            }
            write_nexus(c.target, scan);
            setrlimit(RLIMIT_FSIZE, &old);
            const std::string expected =
                "write_nexus: error writing the file of " + c.target + ": " + std::strerror(c.error);
            if (!nexus_error || nexus_error_message != expected) {
                // Mismatches are printed and counted rather than asserted, and the count is
                // returned to the test body through the helper.
                std::fprintf(stderr, "got \"%s\"\nnot \"%s\"\n", nexus_error_message.c_str(), expected.c_str());
                ++n;
            }
        }
        return n;
    });
    if (failed == test::kOrdinaryUserCannotEnter) GTEST_SKIP() << "an unprivileged user cannot enter " << dir.path();
    EXPECT_EQ(failed, 0);
    // Two entries are zebra.h5 and ro, so no failing case left a file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "ro"));
}

TEST(WriteNexus, DeflateFilterCheckedThroughTheSeam) {
    struct Case {
        // The probe stands in for the filter query. It returns whether deflate exists and its
        // configuration flags.
        NexusWriterSeams::DeflateInfo (*probe)();
        const char* message;
    };
    // The cases are: no deflate, decode only, and encode and decode plus an extra bit. The last is
    // refused with the same message as decode only.
    const Case cases[] = {
        {[] { return NexusWriterSeams::DeflateInfo{false, 0}; }, "gzip filter not available."},
        {[] { return NexusWriterSeams::DeflateInfo{true, H5Z_FILTER_CONFIG_DECODE_ENABLED}; },
         "gzip filter not available for encoding and decoding."},
        {[] {
             return NexusWriterSeams::DeflateInfo{true, H5Z_FILTER_CONFIG_ENCODE_ENABLED |
                                                            H5Z_FILTER_CONFIG_DECODE_ENABLED | 4u};
         },
         "gzip filter not available for encoding and decoding."},
    };
    TempDir dir;
    NexusType s;
    const std::array<std::int32_t, 3> dims{2, 2, 1};
    initialise_nexus(s, dims);
    for (const Case& c : cases) {
        // Setting the probe makes both writers see the stated filter. It is reset to nullptr at
        // the end of each case so the real filter is queried afterwards.
        nexus_writer_seams().deflate_probe = c.probe;
        write_nexus(dir.file("a.nxs"), s);
        EXPECT_EQ(nexus_error_message, std::string("write_nexus: ") + c.message);
        // write_nexus_simple makes the same check and prefixes its own name to the message.
        write_nexus_simple(dir.file("b.nxs"), 1.f, 2.f, s.counts, s);
        EXPECT_EQ(nexus_error_message, std::string("write_nexus_simple: ") + c.message);
        EXPECT_TRUE(nexus_error);
        nexus_writer_seams().deflate_probe = nullptr;
    }
    // None of the refused writes created a file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The real filter of this build.
    write_nexus(dir.file("a.nxs"), s);
    EXPECT_FALSE(nexus_error) << nexus_error_message;
}

TEST(WriteNexusSimple, WritesTheFirstFrameWithTheCurrentInstrument) {
    TempDir dir;
    const DiffractometerType saved = current_instrm;
    // The current instrument, not the record's "ignored", supplies the name and the data ordering
    // that are written.
    current_instrm.name = "TK1";
    current_instrm.data_ordering = "Top-Left, Row Major";
    NexusType s;
    s.instrument_name = "ignored";
    s.wavelength = 1.1f;
    s.virtual_cgap = 0.5f;
    // nz 4, nx 3 and two frames. The writer takes only the first frame, so the file holds {1, 3,
    // 4}.
    FArray<std::int32_t, 3> counts({4, 3, 2});
    // Each count is its element index, so the first frame is elements 0 to 11 and is compared
    // directly at the end.
    for (std::size_t i = 0; i < counts.size(); ++i) counts.data()[i] = std::int32_t(i);
    write_nexus_simple(dir.file("s.nxs"), 35.f, -2.f, counts, s);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    {
        h5::File f = h5::open_read_only(dir.file("s.nxs"));
        h5::Dataset data = h5::open_dataset(f.get(), "entry0/data_scan/detector_data/data");
        EXPECT_EQ(*h5::extent(data), (std::vector<hsize_t>{1, 3, 4}));
        EXPECT_EQ(chunk_of(data), (std::vector<hsize_t>{1, 3, 4}));
        // The cgap is stored in the fixed form under Det1, the group used for the TK1 name.
        EXPECT_TRUE(h5::dataset_exists(f.get(), "entry0/instrument/Det1/virtual_cgap"));
    }
    const NexusType r = read_back(dir.file("s.nxs"));
    // "TK1" reads back in lower case, and "Top-Left, Row Major" reads back as "topleftrowmajor".
    EXPECT_EQ(r.instrument_name, "tk1");
    EXPECT_EQ(r.data_ordering, "topleftrowmajor");
    EXPECT_EQ(r.wavelength, 1.1f);
    EXPECT_EQ(r.virtual_cgap, 0.5f);
    ASSERT_EQ(r.nframes, 1);
    EXPECT_EQ(r.angles(slot_gamma, 0), 35.f);
    EXPECT_EQ(r.angles(slot_nu, 0), -2.f);
    EXPECT_TRUE(std::equal(counts.data(), counts.data() + 12, r.counts.data()));

    // Counts without a frame give one frame of zeros.
    write_nexus_simple(dir.file("s.nxs"), 0.f, 0.f, FArray<std::int32_t, 3>({4, 3, 0}), s);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType z = read_back(dir.file("s.nxs"));
    ASSERT_EQ(z.counts.size(), 12u);
    EXPECT_EQ(std::count(z.counts.data(), z.counts.data() + 12, 0), 12);
    current_instrm = saved;
}

}  // namespace
}  // namespace kolt
