// The reading frame: record reset, module error state, file codes, source
// detection and the dataset-reading helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/nexus/readers.hpp>
#include "support/h5_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::H5Fixture;
using test::TempDir;

// With three sizes, initialise_nexus takes them as nz, nx and nframes. It allocates the per-frame
// arrays, angles as 8 slots by frame, and counts as (nz, nx, nframes). It also resets header
// fields such as user, wavelength and is_ub, and sets the geometry back to "4C".
TEST(InitialiseNexus, ThreeSizesAllocateZeroedArrays) {
    NexusType n;
    n.user = "someone";
    n.geometry = "NB";
    n.wavelength = 1.5f;
    n.is_ub = true;
    const std::vector<std::int32_t> dims{100, 200, 5};
    initialise_nexus(n, dims);
    EXPECT_EQ(n.nz, 100);
    EXPECT_EQ(n.nx, 200);
    EXPECT_EQ(n.nframes, 5);
    EXPECT_EQ(n.ndim4, 0);
    EXPECT_FALSE(n.is_counts4d);
    EXPECT_FALSE(n.is_ub);
    EXPECT_EQ(n.wavelength, 0.f);
    EXPECT_EQ(n.monitor.size(), 5u);
    EXPECT_EQ(n.timef.size(), 5u);
    EXPECT_EQ(n.total_counts.size(), 5u);
    EXPECT_EQ(n.angles.extent(0), 8u);
    EXPECT_EQ(n.angles.extent(1), 5u);
    EXPECT_EQ(n.counts.extents(), (std::array<std::size_t, 3>{100, 200, 5}));
    EXPECT_EQ(n.geometry, "4C");
    EXPECT_TRUE(n.user.empty());
}

// A fourth size makes the record 4-D: counts4d gets all four extents and ndim4 takes the last one.
// A counts array left from an earlier call keeps its 3-D shape (2, 3, 1) but is zeroed.
TEST(InitialiseNexus, FourSizesZeroAnEarlierCountsArrayInItsShape) {
    NexusType n;
    initialise_nexus(n, std::vector<std::int32_t>{2, 3, 1});
    n.counts.fill(7);
    initialise_nexus(n, std::vector<std::int32_t>{4, 4, 2, 3});
    EXPECT_TRUE(n.is_counts4d);
    EXPECT_EQ(n.ndim4, 3);
    EXPECT_EQ(n.counts4d.extents(), (std::array<std::size_t, 4>{4, 4, 2, 3}));
    EXPECT_EQ(n.counts.extents(), (std::array<std::size_t, 3>{2, 3, 1}));
    for (std::size_t i = 0; i < n.counts.size(); ++i) EXPECT_EQ(n.counts.data()[i], 0);
}

// Called with no sizes, the sizes, actual_step, nmoving, npixels and the 3-D counts survive. The
// per-frame arrays, angles and counts4d are freed, and is_counts4d is cleared.
TEST(InitialiseNexus, WithoutSizesKeepsSizesAndCounts) {
    NexusType n;
    initialise_nexus(n, std::vector<std::int32_t>{2, 3, 4, 5});
    initialise_nexus(n, std::vector<std::int32_t>{2, 3, 4});
    n.counts(1, 2, 3) = 9;
    n.actual_step = 3;
    n.nmoving = 1;
    n.npixels = 6;
    n.is_counts4d = true;
    initialise_nexus(n);
    EXPECT_EQ(n.nz, 2);
    EXPECT_EQ(n.nframes, 4);
    EXPECT_EQ(n.actual_step, 3);
    EXPECT_EQ(n.nmoving, 1);
    EXPECT_EQ(n.npixels, 6);
    EXPECT_EQ(n.counts(1, 2, 3), 9);
    EXPECT_FALSE(n.monitor.allocated());
    EXPECT_FALSE(n.angles.allocated());
    EXPECT_FALSE(n.counts4d.allocated());
    EXPECT_FALSE(n.is_counts4d);
}

// A negative size is stored as given in nz, but the extent it produces is 0; the other extents are
// unaffected.
TEST(InitialiseNexus, NegativeSizeGivesEmptyExtentAndKeepsField) {
    NexusType n;
    initialise_nexus(n, std::vector<std::int32_t>{-3, 4, 2});
    EXPECT_EQ(n.nz, -3);
    EXPECT_EQ(n.counts.extent(0), 0u);
    EXPECT_EQ(n.counts.extent(1), 4u);
    EXPECT_EQ(n.angles.extent(1), 2u);
}

// b takes a's wavelength, ub, instrument_name and is_tth. Its user "old" ends empty, as a's is,
// and is_actual_step is not carried over. b keeps its own sizes (nz 3) and arrays (5 monitors).
TEST(CopyNexusHeader, CopiesHeaderButNotSizesOrArrays) {
    NexusType a, b;
    initialise_nexus(a, std::vector<std::int32_t>{1, 1, 2});
    initialise_nexus(b, std::vector<std::int32_t>{3, 3, 5});
    a.wavelength = 1.2f;
    a.ub[2][1] = 4.f;
    a.instrument_name = "tk7";
    a.is_tth = true;
    a.is_actual_step = true;
    b.user = "old";
    copy_nexus_header(a, b);
    EXPECT_EQ(b.wavelength, 1.2f);
    EXPECT_EQ(b.ub[2][1], 4.f);
    EXPECT_EQ(b.instrument_name, "tk7");
    EXPECT_TRUE(b.user.empty());
    EXPECT_TRUE(b.is_tth);
    EXPECT_FALSE(b.is_actual_step);
    EXPECT_EQ(b.nz, 3);
    EXPECT_EQ(b.monitor.size(), 5u);
}

// The message shows the name with its trailing blanks trimmed. The record is reset (nz 0, counts
// freed, geometry "4C"), and filename and filcod stay empty because the file is not found.
TEST(ReadNexus, MissingFileReportsTrimmedNameAndResetsRecord) {
    NexusType n;
    n.wavelength = 2.f;
    n.instrument_name = "x";
    initialise_nexus(n, std::vector<std::int32_t>{2, 2, 2});
    read_nexus("/no/such/dir/scan.nxs   ", n);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus: file /no/such/dir/scan.nxs not found");
    EXPECT_EQ(n.wavelength, 0.f);
    EXPECT_EQ(n.nz, 0);
    EXPECT_FALSE(n.counts.allocated());
    EXPECT_TRUE(n.filename.empty());
    EXPECT_TRUE(n.filcod.empty());
    EXPECT_EQ(n.geometry, "4C");
}

// A file that exists but is not HDF5 fails after its names are set. filename keeps the untrimmed
// name with its trailing spaces, filcod is the stem "notes", and the message shows the trimmed
// path.
TEST(ReadNexus, NonHdf5FileKeepsNameAndCode) {
    TempDir dir;
    const std::string path = dir.write("notes.txt", "this is not HDF5\n");
    NexusType n;
    read_nexus(path + "  ", n);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus: error opening nexus file: " + path);
    EXPECT_EQ(n.filename, path + "  ");
    EXPECT_EQ(n.filcod, "notes");
}

TEST(ReadNexus, FileCodeTable) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("data"));
    struct Case {
        const char* name;
        const char* code;
    };
    // Backslashes are ordinary characters in Linux file names, so these
    // names exist as written and the separator rule is seen whole.
    const Case cases[] = {
        {R"(C:\data\scan_001.nxs)", "scan_001"},
        {R"(C:\data\scan)", "scan"},
        {R"(C:\data\.hidden)", ""},
        {"run.1.nxs", "run"},
        {"data/scan_001.nxs", "scan_001"},
    };
    // filcod is the text after the last "/" or backslash, up to the first dot. So "run.1.nxs"
    // gives "run", and a name starting with a dot gives an empty code. The files hold "x", not
    // HDF5, so each read fails only after the code is set.
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, "x");
        NexusType n;
        read_nexus(path, n);
        EXPECT_EQ(n.filcod, c.code) << c.name;
        EXPECT_EQ(n.filename, path);
    }
}

TEST(ReadNexus, SourceDetectionTable) {
    struct Case {
        std::vector<std::string> groups;
        const char* source;
    };
    // The order of the probes decides each case: entry0 wins over entry/DMC (oxr), entry/DMC over
    // entry1/ZEBRA, and entry1/ZEBRA over entry1/data. Groups at the wrong depth, such as a
    // top-level ZEBRA, are not matched.
    const Case cases[] = {
        {{"entry0", "entry/DMC"}, "oxr"},
        {{"entry/DMC", "entry1/ZEBRA"}, "psi-dmc"},
        {{"entry1/ZEBRA", "entry1/data"}, "psi-zebra"},
        {{"entry1/data"}, "ansto-wombat"},
        {{"entry1/other"}, "unknown"},
        {{"entry", "ZEBRA"}, "unknown"},
        {{}, "unknown"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The same path is rewritten for every case, and the inner scope ends the fixture before
        // the file is read.
        const std::string path = dir.file("source.nxs");
        {
            H5Fixture f(path);
            for (const auto& g : c.groups) f.group(g);
            ASSERT_TRUE(f.ok());
        }
        NexusType n;
        read_nexus(path, n);
        EXPECT_EQ(n.source, c.source);
        if (std::string(c.source) == "unknown") {
            EXPECT_TRUE(nexus_error);
            EXPECT_EQ(nexus_error_message, "read_nexus: unknown source");
            // An unknown source sets the error and leaves npixels at 0.
            EXPECT_EQ(n.npixels, 0);
        }
        // The group probe itself, on an open file.
        h5::ErrorPrintingOff quiet;
        h5::File file = h5::open_read_only(path);
        ASSERT_TRUE(file);
        // Probed directly, get_nexus_source must agree with what read_nexus stored.
        EXPECT_EQ(get_nexus_source(file.get()), c.source);
    }
}

TEST(ReadNexus, SourceOptionSkipsDetection) {
    TempDir dir;
    const std::string path = dir.file("scan.nxs");
    {
        H5Fixture f(path);
        f.group("entry0");
    }
    NexusType n;
    ReadNexusOptions options;
    // With options.source set, detection is skipped: source stays empty and the read ends with the
    // same "unknown source" message.
    options.source = true;
    read_nexus(path, n, options);
    EXPECT_EQ(n.source, "");
    EXPECT_EQ(nexus_error_message, "read_nexus: unknown source");
}

TEST(ReadNexus, SuccessClearsFlagButKeepsLastMessage) {
    TempDir dir;
    const std::string path = dir.file("scan.nxs");
    {
        H5Fixture f(path);
        f.text("entry0/instrument/name", "tk7");
        f.ints("entry0/data_scan/detector_data/data", std::vector<std::int32_t>(2 * 3 * 4, 1), {2, 3, 4});
    }
    NexusType n;
    read_nexus(dir.file("absent.nxs"), n);
    ASSERT_TRUE(nexus_error);
    const std::string message = nexus_error_message;
    // A success clears nexus_error but leaves the earlier nexus_error_message in place, so the
    // flag, not the message, tells whether the last read worked.
    read_nexus(path, n);
    EXPECT_FALSE(nexus_error);
    EXPECT_EQ(nexus_error_message, message);
    // The 2x3x4 dataset under entry0 gives npixels 12 (3*4).
    EXPECT_EQ(n.npixels, 12);
}

}  // namespace
}  // namespace kolt
