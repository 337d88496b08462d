// Writing scans to NeXus files: round trips through read_nexus, the layout,
// whole-or-nothing replacement of a target and the deflate-filter check.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "instrument/instrument.hpp"
#include "nexus/h5.hpp"
#include "nexus/write_nexus.hpp"
#include "support/h5_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::H5Fixture;
using test::TempDir;

NexusType read_back(const std::string& path, ReadNexusOptions options = {}) {
    NexusType n;
    read_nexus(path, n, options);
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    return n;
}

// An OXR file with scanned variables: omega moves, the rest is fixed.
bool write_example_oxr(const std::string& path, const test::ExampleScan& s) {
    H5Fixture h(path);
    h.text("entry0/instrument/name", "TK7", 20);
    h.scalar("entry0/wavelength", s.wavelength);
    h.text("entry0/instrument/Detector/data_ordering", "top left row major", 30);
    std::vector<std::int32_t> counts;
    for (int f = 0; f < s.nframes; ++f)
        for (int x = 0; x < s.nx; ++x)
            for (int z = 0; z < s.nz; ++z) counts.push_back(test::example_count(s, z, x, f));
    h.ints("entry0/data_scan/detector_data/data", counts,
           {hsize_t(s.nframes), hsize_t(s.nx), hsize_t(s.nz)});
    h.vlen_texts("entry0/data_scan/scanned_variables/variables_names/name",
                 {"omega", "Monitor1", "AcquisitionSpy", "phi"});
    std::vector<float> table;
    for (int f = 0; f < s.nframes; ++f) table.push_back(s.omega_start + float(f) * s.omega_step);
    for (int f = 0; f < s.nframes; ++f) table.push_back(float(s.monitor + f));
    for (int f = 0; f < s.nframes; ++f) table.push_back(1.5f + float(f));
    for (int f = 0; f < s.nframes; ++f) table.push_back(s.phi);
    h.floats("entry0/data_scan/scanned_variables/data", table, {4, hsize_t(s.nframes)});
    h.scalar("entry0/instrument/chi/value", s.chi);
    h.scalar("entry0/instrument/gamma/value", s.gamma);
    h.scalar("entry0/instrument/nu/value", s.nu);
    return h.ok();
}

// Every value the OXR layout holds: sizes, counts, wavelength, the
// instrument, the angles of phi, chi, omega and gamma in every frame, nu of
// the first frame, the monitor and the derived scan type.
void expect_same_scan(const NexusType& a, const NexusType& b) {
    EXPECT_EQ(b.source, "oxr");
    EXPECT_EQ(b.instrument_name, a.instrument_name);
    EXPECT_EQ(b.wavelength, a.wavelength);
    ASSERT_EQ(b.nz, a.nz);
    ASSERT_EQ(b.nx, a.nx);
    ASSERT_EQ(b.nframes, a.nframes);
    EXPECT_EQ(b.npixels, a.npixels);
    ASSERT_EQ(b.counts.size(), a.counts.size());
    EXPECT_TRUE(std::equal(a.counts.data(), a.counts.data() + a.counts.size(), b.counts.data()));
    ASSERT_EQ(b.angles.extent(1), std::size_t(a.nframes));
    for (int slot : {slot_phi, slot_chi, slot_omega, slot_gamma})
        for (int f = 0; f < a.nframes; ++f) EXPECT_EQ(b.angles(slot, f), a.angles(slot, f)) << slot << " " << f;
    for (int f = 0; f < a.nframes; ++f) EXPECT_EQ(b.angles(slot_nu, f), a.angles(slot_nu, 0));
    ASSERT_EQ(b.monitor.size(), std::size_t(a.nframes));
    for (int f = 0; f < a.nframes; ++f) EXPECT_EQ(b.monitor(f), a.monitor(f));
    EXPECT_TRUE(b.is_monitor && b.is_timef && b.is_omega && b.is_phi && b.is_chi && b.is_gamma);
    EXPECT_EQ(b.scan_type, a.scan_type);
    EXPECT_EQ(b.manip, a.manip);
    EXPECT_EQ(b.nmoving, a.nmoving);
    EXPECT_EQ(b.scan_start, a.scan_start);
    EXPECT_EQ(b.scan_width, a.scan_width);
    EXPECT_EQ(b.scan_step, a.scan_step);
}

TEST(WriteNexus, RoundTripOfEverySourceWithFewAndManyFrames) {
    using Writer = std::function<bool(const std::string&, const test::ExampleScan&)>;
    const std::vector<std::pair<const char*, Writer>> sources = {
        {"zebra", test::write_example_zebra},
        {"dmc", test::write_example_dmc},
        {"wombat", test::write_example_wombat},
        {"oxr", write_example_oxr},
    };
    for (const auto& [label, write_source] : sources) {
        // Fewer than six frames (a scanned-variables chunk longer than the
        // table would be refused), six, and more.
        for (int nframes : {1, 3, 6, 11}) {
            SCOPED_TRACE(std::string(label) + " with " + std::to_string(nframes) + " frames");
            TempDir dir;
            test::ExampleScan s;
            s.nframes = nframes;
            s.geometry = "4C";
            s.phi = 7.5f;
            s.chi = 30.f;
            ASSERT_TRUE(write_source(dir.file("source.h5"), s));
            const NexusType original = read_back(dir.file("source.h5"));
            ASSERT_GT(original.nframes, 0);

            write_nexus(dir.file("copy.nxs"), original, {.scan_variables = true});
            ASSERT_FALSE(nexus_error) << nexus_error_message;
            const NexusType copy = read_back(dir.file("copy.nxs"));
            expect_same_scan(original, copy);
            // A source without frame times gets zeros.
            for (int f = 0; f < nframes; ++f)
                EXPECT_EQ(copy.timef(f), original.is_timef ? original.timef(f) : 0.f);
        }
    }
}

TEST(WriteNexus, WithoutScanVariablesTheFixedDetectorAnglesAndCgapReadBack) {
    TempDir dir;
    NexusType s;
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
    write_nexus(dir.file("fixed.nxs"), s);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType r = read_back(dir.file("fixed.nxs"));
    EXPECT_TRUE(r.is_virtual);
    EXPECT_EQ(r.virtual_cgap, 1.25f);
    EXPECT_EQ(r.wavelength, 2.4f);
    EXPECT_EQ(r.data_ordering, "bottomleftrowmajor");
    EXPECT_EQ(r.scan_type, "");
    ASSERT_EQ(r.angles.extent(1), 4u);
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(r.angles(slot_gamma, f), 40.f);
        EXPECT_EQ(r.angles(slot_nu, f), -3.f);
    }
    EXPECT_TRUE(std::equal(s.counts.data(), s.counts.data() + s.counts.size(), r.counts.data()));
    h5::ErrorPrintingOff quiet;
    EXPECT_FALSE(h5::dataset_exists(h5::open_read_only(dir.file("fixed.nxs")).get(),
                                    "entry0/data_scan/scanned_variables/data"));
}

TEST(WriteNexus, FourDimensionalCountsGoToData1UnderTheTk9OrTk0Group) {
    for (const char* name : {"tk9", "tk0"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        NexusType s;
        const std::array<std::int32_t, 4> dims{3, 2, 4, 2};  // nz, nx, nframes, ndim4
        initialise_nexus(s, dims);
        s.instrument_name = name;
        for (int f = 0; f < 4; ++f) s.angles(slot_omega, f) = 10.f + 0.5f * f;
        for (std::size_t i = 0; i < s.counts4d.size(); ++i) s.counts4d.data()[i] = std::int32_t(i * 7 % 101);
        write_nexus(dir.file("4d.nxs"), s, {.scan_variables = true, .raw = true});  // raw: 3-D counts only
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        const NexusType r = read_back(dir.file("4d.nxs"));
        EXPECT_EQ(r.instrument_name, name);
        ASSERT_TRUE(r.is_counts4d);
        EXPECT_EQ(r.ndim4, 2);
        EXPECT_EQ(r.nframes, 4);
        ASSERT_EQ(r.counts4d.extents(), s.counts4d.extents());
        EXPECT_TRUE(std::equal(s.counts4d.data(), s.counts4d.data() + s.counts4d.size(), r.counts4d.data()));
        EXPECT_EQ(r.scan_type, "omega");
        EXPECT_EQ(r.scan_step, 0.5f);
    }
}

// Chunk dimensions of a dataset (empty when unchunked).
std::vector<hsize_t> chunk_of(const h5::Dataset& ds) {
    h5::Plist dcpl(H5Dget_create_plist(ds.get()));
    if (H5Pget_layout(dcpl.get()) != H5D_CHUNKED) return {};
    std::vector<hsize_t> c(8);
    c.resize(std::size_t(H5Pget_chunk(dcpl.get(), 8, c.data())));
    return c;
}

TEST(WriteNexus, LayoutByInstrumentAndOptions) {
    struct Case {
        const char* name;
        WriteNexusOptions options;
        const char* counts;
        const char* detector;
        bool mode;
    };
    const Case cases[] = {
        {"TK1", {.scan_variables = true}, "data", "Det1", true},
        {"tk1", {.scan_variables = true, .raw = true}, "data_raw", "Det1", true},
        {"zebra", {.scan_variables = true, .raw = true}, "raw_data", "Detector", false},
        {"tk7", {}, "data", "Detector", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        NexusType s;
        const std::array<std::int32_t, 3> dims{5, 4, 3};
        initialise_nexus(s, dims);
        s.instrument_name = c.name;
        s.data_ordering = "topleftrowmajor";
        write_nexus(dir.file("l.nxs"), s, c.options);
        ASSERT_FALSE(nexus_error) << nexus_error_message;

        h5::ErrorPrintingOff quiet;
        h5::File f = h5::open_read_only(dir.file("l.nxs"));
        const std::string g = "entry0/instrument/";
        h5::Dataset counts = h5::open_dataset(f.get(), std::string("entry0/data_scan/detector_data/") + c.counts);
        ASSERT_TRUE(counts);
        EXPECT_EQ(*h5::extent(counts), (std::vector<hsize_t>{3, 4, 5}));
        EXPECT_EQ(chunk_of(counts), (std::vector<hsize_t>{1, 4, 5}));
        EXPECT_TRUE(h5::dataset_exists(f.get(), g + c.detector + "/data_ordering"));
        EXPECT_EQ(h5::dataset_exists(f.get(), g + c.detector + "/virtual_cgap"), !c.options.scan_variables);
        std::int32_t mode = 0;
        EXPECT_EQ(h5::read_scalar(h5::open_dataset(f.get(), g + "SingleCrystalSettings/mode"), mode), c.mode);
        std::string label;
        EXPECT_EQ(h5::read_text(h5::open_dataset(f.get(), g + "SingleCrystalSettings/mode_label"), 20, label),
                  c.mode);
        if (c.mode) {
            EXPECT_EQ(mode, 1);
            EXPECT_EQ(label, "FOURCIRCLE_MODE");
        }
        EXPECT_TRUE(h5::group_exists(f.get(), "entry0/data_scan/scanned_variables/variables_names"));
        if (c.options.scan_variables) {
            h5::Dataset table = h5::open_dataset(f.get(), "entry0/data_scan/scanned_variables/data");
            EXPECT_EQ(*h5::extent(table), (std::vector<hsize_t>{6, 3}));
            EXPECT_EQ(chunk_of(table), (std::vector<hsize_t>{1, 3}));
            std::vector<std::string> names;
            h5::read_vlen_texts(h5::open_dataset(f.get(), "entry0/data_scan/scanned_variables/variables_names/name"),
                                14, names);
            EXPECT_EQ(names, (std::vector<std::string>{"omega         ", "gamma         ", "chi           ",
                                                       "phi           ", "Monitor1      ", "AcquisitionSpy"}));
        }
        // Raw counts read back through the raw option.
        if (c.options.raw) {
            EXPECT_EQ(read_back(dir.file("l.nxs"), {.raw = true, .phi_as_omega = {}}).nframes, 3);
        }
    }
}

TEST(WriteNexus, WhatTheRecordLacksIsWrittenAsZeros) {
    TempDir dir;
    NexusType s;
    const std::array<std::int32_t, 3> dims{2, 2, 3};
    initialise_nexus(s, dims);
    s.angles.release();
    s.timef.release();
    s.monitor.resize({1});  // one normalising monitor for three frames
    s.monitor(0) = 500.f;
    s.counts.resize({3, 1, 2});  // another shape than the sizes: the overlap is written
    for (std::size_t i = 0; i < s.counts.size(); ++i) s.counts.data()[i] = std::int32_t(i + 1);
    s.data_ordering = "unknown";
    const DiffractometerType saved = current_instrm;
    current_instrm.name = "";
    write_nexus(dir.file("z.nxs"), s, {.scan_variables = true});
    current_instrm = saved;
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    const NexusType r = read_back(dir.file("z.nxs"));
    EXPECT_EQ(r.instrument_name, "");  // stored as a single NUL
    EXPECT_EQ(r.data_ordering, "unknown");
    ASSERT_EQ(r.nframes, 3);
    EXPECT_EQ(r.monitor(0), 500.f);
    EXPECT_EQ(r.monitor(1), 0.f);
    EXPECT_EQ(r.monitor(2), 0.f);
    for (int f = 0; f < 3; ++f)
        for (int slot = 0; slot < n_angle_slots; ++slot) EXPECT_EQ(r.angles(slot, f), 0.f);
    const std::vector<std::int32_t> expected{1, 2, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0};  // (z, x, frame)
    EXPECT_EQ(std::vector<std::int32_t>(r.counts.data(), r.counts.data() + r.counts.size()), expected);
}

TEST(WriteNexus, ScansWithAnEmptyDimensionAreWritten) {
    TempDir dir;
    NexusType s;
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
        nexus_writer_seams().fail_step = step;
        write_nexus(target, scan, {.scan_variables = true});
        nexus_writer_seams().fail_step = 0;
        if (!nexus_error) break;
        EXPECT_EQ(nexus_error_message.rfind("write_nexus: error writing ", 0), 0u) << nexus_error_message;
        EXPECT_TRUE(test::read_file(target) == "the previous content") << "step " << step;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "step " << step;
        ASSERT_LT(step, 200);
    }
    EXPECT_GT(step, 30);
    expect_same_scan(scan, read_back(target));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A write that fails for real (the file-size limit is reached while HDF5
// flushes) is reported, leaves no file and no HDF5 identifier open, and the
// process still ends normally. Run in a child process, which the limit and
// the ignored SIGXFSZ must not outlive.
TEST(WriteNexus, RealWriteFailureClosesEveryIdentifier) {
    TempDir dir;
    NexusType s;
    const std::array<std::int32_t, 3> dims{128, 128, 8};
    initialise_nexus(s, dims);
    s.instrument_name = "tk7";
    std::uint32_t x = 12345;  // counts that deflate cannot shrink much
    for (std::size_t i = 0; i < s.counts.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        s.counts.data()[i] = std::int32_t(x >> 8);
    }
    for (const bool scan_variables : {false, true}) {
        SCOPED_TRACE(scan_variables);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit small{64 * 1024, 64 * 1024};
            if (setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(10);
            write_nexus(dir.file("big.nxs"), s, {.scan_variables = scan_variables});
            int status = 0;
            if (!nexus_error) status |= 1;
            if (nexus_error_message.rfind("write_nexus: error writing ", 0) != 0) status |= 2;
            if (!std::filesystem::is_empty(dir.path())) status |= 4;
            if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != 0) status |= 8;
            std::exit(status);  // the normal end, with HDF5's own shutdown
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(WriteNexus, RefusesTheScansOwnFileAndUnwritablePlaces) {
    TempDir dir;
    ASSERT_TRUE(test::write_example_zebra(dir.file("zebra.h5")));
    const std::string before = test::read_file(dir.file("zebra.h5"));
    const NexusType scan = read_back(dir.file("zebra.h5"));
    for (const std::string& target : {dir.file("zebra.h5"), (dir.path() / "." / "zebra.h5").string()}) {
        write_nexus(target, scan);
        EXPECT_TRUE(nexus_error);
        EXPECT_EQ(nexus_error_message, "write_nexus: refusing to overwrite the scan's own file " + target);
    }
    EXPECT_EQ(test::read_file(dir.file("zebra.h5")), before);

    write_nexus(dir.file("missing/dir/out.nxs"), scan);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "write_nexus: error writing the file of " + dir.file("missing/dir/out.nxs"));
}

TEST(WriteNexus, DeflateFilterCheckedThroughTheSeam) {
    struct Case {
        NexusWriterSeams::DeflateInfo (*probe)();
        const char* message;
    };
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
        nexus_writer_seams().deflate_probe = c.probe;
        write_nexus(dir.file("a.nxs"), s);
        EXPECT_EQ(nexus_error_message, std::string("write_nexus: ") + c.message);
        write_nexus_simple(dir.file("b.nxs"), 1.f, 2.f, s.counts, s);
        EXPECT_EQ(nexus_error_message, std::string("write_nexus_simple: ") + c.message);
        EXPECT_TRUE(nexus_error);
        nexus_writer_seams().deflate_probe = nullptr;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The real filter of this build.
    write_nexus(dir.file("a.nxs"), s);
    EXPECT_FALSE(nexus_error) << nexus_error_message;
}

TEST(WriteNexusSimple, WritesTheFirstFrameWithTheCurrentInstrument) {
    TempDir dir;
    const DiffractometerType saved = current_instrm;
    current_instrm.name = "TK1";
    current_instrm.data_ordering = "Top-Left, Row Major";
    NexusType s;
    s.instrument_name = "ignored";
    s.wavelength = 1.1f;
    s.virtual_cgap = 0.5f;
    FArray<std::int32_t, 3> counts({4, 3, 2});
    for (std::size_t i = 0; i < counts.size(); ++i) counts.data()[i] = std::int32_t(i);
    write_nexus_simple(dir.file("s.nxs"), 35.f, -2.f, counts, s);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    {
        h5::File f = h5::open_read_only(dir.file("s.nxs"));
        h5::Dataset data = h5::open_dataset(f.get(), "entry0/data_scan/detector_data/data");
        EXPECT_EQ(*h5::extent(data), (std::vector<hsize_t>{1, 3, 4}));
        EXPECT_EQ(chunk_of(data), (std::vector<hsize_t>{1, 3, 4}));
        EXPECT_TRUE(h5::dataset_exists(f.get(), "entry0/instrument/Det1/virtual_cgap"));
    }
    const NexusType r = read_back(dir.file("s.nxs"));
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
