// Files that HDF5 opens by name while the readers read: the external files of
// contiguous data and the targets of external links. Each is checked before
// HDF5 opens it: a FIFO, directory or device, or a file that lacks the bytes
// the dataset declares there, refuses the scan without waiting or reading;
// regular files that hold the data read as the data kept in the scan file.
// Every read runs in a child under a deadline, so that a wait fails the test.
#include <gtest/gtest.h>

#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/child_peak.hpp"
#include "support/external_data.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::ExternalTarget;

// Everything a reader puts in the record, as text (values to 9 digits).
std::string summary(const NexusType& s) {
    std::ostringstream o;
    o.precision(9);
    o << (nexus_error ? nexus_error_message : std::string("read")) << '\n'
      << s.source << '|' << s.instrument_name << '|' << s.user << '|' << s.end_time << '|' << s.geometry << '|'
      << s.scan_type << '|' << s.unusable_angle << '|' << s.data_ordering << '\n'
      << "wavelength " << s.wavelength << " frames " << s.nframes << ' ' << s.nz << ' ' << s.nx << " ub " << s.is_ub;
    for (const auto& row : s.ub)
        for (const float v : row) o << ' ' << v;
    const auto put = [&o](const char* label, bool flag, const auto& a) {
        o << '\n' << label << ' ' << flag << ':';
        for (std::size_t i = 0; i < a.size(); ++i) o << ' ' << a.data()[i];
    };
    put("counts", true, s.counts);
    put("monitor", s.is_monitor, s.monitor);
    put("time", s.is_timef, s.timef);
    put("total", s.is_total_counts, s.total_counts);
    put("angles", s.is_omega, s.angles);
    o << "\nflags " << s.is_phi << s.is_chi << s.is_gamma << s.is_nu << s.is_tth << s.is_canne << s.is_psi << '\n';
    return o.str();
}

std::string read_summary(const std::string& path) {
    NexusType s;
    read_nexus(path, s);
    return summary(s);
}

// The example OXR scan with a UB matrix (row by row) added.
bool write_oxr_with_ub(const std::string& path) {
    if (!test::write_example_oxr(path, test::ExampleScan{})) return false;
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hsize_t dims[2] = {3, 3};
    const float ub[9] = {0.1f, 0.f, 0.01f, 0.f, 0.2f, 0.f, -0.01f, 0.f, 0.3f};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t ds = H5Dcreate2(f, "entry0/instrument/SingleCrystalSettings/orientation_matrix", H5T_IEEE_F32LE,
                                space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = f >= 0 && ds >= 0 && H5Dwrite(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, ub) >= 0;
    H5Dclose(ds);
    H5Sclose(space);
    H5Fclose(f);
    return ok;
}

bool write_layout(const std::string& layout, const std::string& path) {
    if (layout == "oxr") return write_oxr_with_ub(path);
    if (layout == "zebra") return test::write_example_zebra(path);
    if (layout == "dmc") return test::write_example_dmc(path);
    return test::write_example_wombat(path);
}

TEST(ExternalFiles, EveryDatasetReadIsCheckedBeforeHdf5OpensItsExternalFile) {
    struct Row {
        const char* layout;
        const char* dataset;
        const char* counts_reader;  // the counts' own message; nullptr: read_nexus names the dataset
    };
    const Row rows[] = {
        {"oxr", "entry0/data_scan/detector_data/data", "read_nexus_oxr"},
        {"oxr", "entry0/data_scan/scanned_variables/data", nullptr},
        {"oxr", "entry0/data_scan/scanned_variables/variables_names/name", nullptr},
        {"oxr", "entry0/wavelength", nullptr},
        {"oxr", "entry0/instrument/name", nullptr},
        {"oxr", "entry0/instrument/SingleCrystalSettings/orientation_matrix", nullptr},
        {"zebra", "entry1/ZEBRA/area_detector2/data", "read_nexus_psi_zebra"},
        {"zebra", "entry1/ZEBRA/monochromator/wavelength", nullptr},
        {"zebra", "entry1/user/name", nullptr},
        {"zebra", "entry1/sample/rotation_angle", nullptr},
        {"dmc", "entry/DMC/detector/data", "read_nexus_psi_dmc"},
        {"dmc", "entry1/monitor1/data", nullptr},
        {"wombat", "entry1/data/hmm_xy", "read_nexus_ansto_wombat"},
        {"wombat", "entry1/sample/azimuthal_angle", nullptr},
    };
    for (const Row& row : rows) {
        test::TempDir dir;
        const std::string scan = dir.file("scan.h5");
        ASSERT_TRUE(write_layout(row.layout, scan));
        const std::string kept_in_file = read_summary(scan);
        ASSERT_EQ(kept_in_file.substr(0, 5), "read\n") << kept_in_file;
        for (const ExternalTarget target : test::kExternalTargets) {
            SCOPED_TRACE(std::string(row.layout) + " " + row.dataset + " in a " + test::target_name(target));
            ASSERT_TRUE(write_layout(row.layout, scan));
            const std::string raw = dir.file("values.raw");
            const long long bytes = test::keep_externally(scan, row.dataset, raw);
            ASSERT_GT(bytes, 0);
            ASSERT_TRUE(test::make_target(raw, target, bytes));
            const auto got = test::within_deadline([&] { return read_summary(scan); });
            ASSERT_TRUE(got) << "the read did not end";
            if (target == ExternalTarget::regular) {
                EXPECT_EQ(*got, kept_in_file);
                continue;
            }
            const std::string where = "is kept in external file " + raw + ", " + test::target_refusal(target, bytes);
            const std::string message =
                row.counts_reader != nullptr
                    ? std::string(row.counts_reader) + ": error reading counts: the dataset " + where + "."
                    : "read_nexus: dataset " + std::string(row.dataset) + " " + where + ".";
            EXPECT_EQ(got->substr(0, got->find('\n')), message);
            if (row.counts_reader != nullptr) {
                EXPECT_NE(got->find("\ncounts 1:\n"), std::string::npos) << *got;  // nothing allocated
            }
        }
    }
}

// A part of an external file that holds values of a dataset: the file's
// name, where the part starts in it and its bytes (H5F_UNLIMITED: to the end).
struct Segment {
    std::string file;
    off_t offset;
    hsize_t size;
};

// Writes the file `path` with a dataset "v" of 32-bit integers holding
// `values`, kept in the segments given, in turn; false when the values
// could not be written.
bool write_external_ints(const std::string& path, const std::vector<std::int32_t>& values,
                         const std::vector<Segment>& segments) {
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t n = values.size();
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    for (const Segment& s : segments) H5Pset_external(dcpl, s.file.c_str(), s.offset, s.size);
    const hid_t ds = H5Dcreate2(f, "v", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    const bool written = H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(f);
    return written;
}

// Why "v" of `path` is refused and, when it is not, whether it reads back
// as `values` ("read") or not ("wrong").
std::string refused_or_read(const std::string& path, const std::vector<std::int32_t>& values) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "v");
    const std::string why = h5::external_refusal(ds);
    if (!why.empty()) return why;
    std::vector<std::int32_t> got(values.size());
    return h5::read_into(ds, got.data(), got.size()) && got == values ? "read" : "wrong";
}

// 16 integers in three external files: 32 bytes from offset 10 of A, 32 from
// the start of B; C (100 bytes) is never reached.
class ExternalSegments : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 16; ++i) values.push_back(i * i - 7);
        ASSERT_TRUE(write_external_ints(path, values, {{a, 10, 32}, {b, 0, 32}, {c, 0, 100}}));
        ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0);
    }
    // Why the dataset is refused and, when it is not, whether it reads back.
    std::string check() const {
        return test::within_deadline([&] { return refused_or_read(path, values); }).value_or("waited");
    }
    test::TempDir dir;
    std::string path = dir.file("segments.h5"), a = dir.file("A.raw"), b = dir.file("B.raw"), c = dir.file("C.raw");
    std::vector<std::int32_t> values;
};

TEST_F(ExternalSegments, EachFileTheDataReachMustHoldItsPartAfterItsOffset) {
    EXPECT_EQ(check(), "read");
    ASSERT_EQ(::truncate(a.c_str(), 41), 0);
    EXPECT_EQ(check(), "is kept in external file " + a + ", which holds 41 of the 42 bytes declared there");
    ASSERT_EQ(::truncate(a.c_str(), 4096), 0);  // more than declared is fine
    ASSERT_EQ(::truncate(b.c_str(), 31), 0);
    EXPECT_EQ(check(), "is kept in external file " + b + ", which holds 31 of the 32 bytes declared there");
    ASSERT_EQ(::unlink(b.c_str()), 0);
    EXPECT_EQ(check(), "is kept in external file " + b + ", which cannot be opened: No such file or directory");
    ASSERT_EQ(::symlink("/dev/null", b.c_str()), 0);
    EXPECT_EQ(check(), "is kept in external file " + b + ", which is a device");
}

TEST_F(ExternalSegments, DataInTheScanFileAreNoneOfTheCheck) {
    test::H5Fixture h(dir.file("plain.h5"));
    h.ints("/v", {1, 2, 3});
    h.close();
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(dir.file("plain.h5"));
    EXPECT_EQ(h5::external_refusal(h5::open_dataset(file.get(), "v")), "");
}

// HDF5 loads the heap of the list's names inside H5Dopen2 and follows its
// free list a node a step: a list whose block names itself never ends. It is
// refused before the dataset is opened; the list as HDF5 writes it reads.
TEST_F(ExternalSegments, AListWhoseNameHeapLoopsIsRefusedBeforeTheDatasetIsOpened) {
    std::string bytes = test::bytes_of(path);
    // The local heap whose data hold A's name: "HEAP", version, 3 reserved
    // bytes, the data's size, the first free block's offset, the data's
    // address. Its block at 8 becomes a free block naming itself.
    std::size_t heap = 0;
    for (std::size_t at = bytes.find("HEAP"); at != std::string::npos; at = bytes.find("HEAP", at + 1)) {
        const std::size_t data = test::get_le(bytes, at + 24, 8), size = test::get_le(bytes, at + 8, 8);
        if (bytes.substr(data, size).find("A.raw") != std::string::npos) heap = at;
    }
    ASSERT_NE(heap, 0u);
    ASSERT_GE(test::get_le(bytes, heap + 8, 8), 24u);
    const std::size_t data = test::get_le(bytes, heap + 24, 8);
    test::put_le(bytes, heap + 16, 8, 8);
    test::put_le(bytes, data + 8, 8, 8);
    test::put_le(bytes, data + 16, 16, 8);
    const std::string looping = dir.file("looping.h5");
    ASSERT_TRUE(test::store(looping, bytes));
    const auto why = test::text_from_child(
        [&] {
            h5::ErrorPrintingOff quiet;
            const h5::File file = h5::open_read_only(looping);
            std::string refusal;
            return h5::open_dataset(file.get(), "v", &refusal) ? std::string("opened") : refusal;
        },
        dir.file("report"), 300 * test::MiB);
    EXPECT_EQ(why, "is an object whose external file list's heap has a free list that loops or leaves its data");
    EXPECT_EQ(check(), "read");
}

// HDF5 loads the heap of the list's names whole, the data with the header
// when they follow it, and takes each slot's name from its offset up to its
// NUL (H5O_efl_decode: strdup), refusing an empty name with the heap still
// held (the program then crashes at its exit). A heap whose data declare
// 2^64 - 1 or - 2 bytes, names at the heap's empty name (offset 0), at its
// size or at 2^40, or not ended within its data are refused before the
// dataset is opened, in a child under a memory limit; the list as HDF5
// writes it reads.
TEST_F(ExternalSegments, AListWhoseNamesLieOutsideTheirHeapIsRefused) {
    const std::string written = test::bytes_of(path);
    // The heap whose data hold A's name: "HEAP", version, 3 reserved bytes,
    // the data's size, the first free block's offset, the data's address.
    std::size_t heap = 0;
    for (std::size_t at = written.find("HEAP"); at != std::string::npos; at = written.find("HEAP", at + 1)) {
        const std::size_t data = test::get_le(written, at + 24, 8), size = test::get_le(written, at + 8, 8);
        if (written.substr(data, size).find("A.raw") != std::string::npos) heap = at;
    }
    ASSERT_NE(heap, 0u);
    const std::size_t data = test::get_le(written, heap + 24, 8), size = test::get_le(written, heap + 8, 8);
    ASSERT_EQ(data, heap + 32) << "data after the header expected";
    // The list (in a version-1 header): version 1, 3 reserved bytes, 3 slots
    // of at least 3 allocated and used, the heap's address, then per slot its
    // name's offset, its offset in the file and its size.
    const std::string list_head = test::le_bytes(3, 2) + test::le_bytes(heap, 8);
    const std::size_t list = written.find(list_head) - 6;
    ASSERT_LT(list, written.size());
    ASSERT_EQ(written[list], 1);
    const std::size_t first_name = list + 16;
    const struct {
        const char* what;
        std::function<void(std::string&)> patch;
        std::string why;
    } cases[] = {
        {"data that follow the header and declare 2^64 - 1 bytes, no free block",
         [&](std::string& b) {
             test::put_le(b, heap + 8, ~std::uint64_t{0}, 8);
             test::put_le(b, heap + 16, 1, 8);
         },
         "has data beyond the end of the file"},
        {"data that follow the header and declare 2^64 - 2 bytes, no free block",
         [&](std::string& b) {
             test::put_le(b, heap + 8, ~std::uint64_t{0} - 1, 8);
             test::put_le(b, heap + 16, 1, 8);
         },
         "has data beyond the end of the file"},
        {"a name at offset 0", [&](std::string& b) { test::put_le(b, first_name, 0, 8); },
         "has an empty file name (at offset 0), which no writer makes"},
        {"a name at the data's size", [&](std::string& b) { test::put_le(b, first_name, size, 8); },
         "has a file name that starts beyond its data (at offset " + std::to_string(size) + " of " +
             std::to_string(size) + " bytes)"},
        {"a name at 2^40", [&](std::string& b) { test::put_le(b, first_name, std::uint64_t{1} << 40, 8); },
         "has a file name that starts beyond its data (at offset 1099511627776 of " + std::to_string(size) +
             " bytes)"},
        {"a name at the data's last byte, not ended there",
         [&](std::string& b) {
             test::put_le(b, heap + 16, 1, 8);
             b[data + size - 1] = 'A';
             test::put_le(b, first_name, size - 1, 8);
         },
         "has a file name not ended within its data (at offset " + std::to_string(size - 1) + ")"},
    };
    const std::string crafted = dir.file("crafted.h5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string b = written;
        c.patch(b);
        ASSERT_TRUE(test::store(crafted, b));
        const auto why = test::text_from_child(
            [&] {
                h5::ErrorPrintingOff quiet;
                const h5::File file = h5::open_read_only(crafted);
                std::string refusal;
                return h5::open_dataset(file.get(), "v", &refusal) ? std::string("opened") : refusal;
            },
            dir.file("report"), 300 * test::MiB);
        EXPECT_EQ(why, "is an object whose external file list's heap " + c.why);
    }
    EXPECT_EQ(check(), "read");
}

// The segments of a dataset hold distinct bytes: in distinct files, or in
// parts of one file that do not overlap (two names of one file, a hard or a
// symbolic link, are one file); only the parts that the data reach count.
// Each case is read or refused in a child under a memory limit.
TEST(ExternalFiles, SegmentsThatShareBytesOfAFileAreRefused) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;  // of A, B, H (a hard link to A) or S (a symbolic link to A)
        const char* overlap_in;         // nullptr: read; else the file named in the refusal
        const char* also_named;         // the file's other name in the refusal, if any
        hsize_t values = 26;            // 104 bytes of 4-byte integers
    };
    const hsize_t rest = H5F_UNLIMITED;
    const std::vector<Case> cases = {
        {"distinct parts of one file", {{"A", 0, 40}, {"A", 100, 40}, {"A", 40, 24}}, nullptr, nullptr},
        {"several files", {{"A", 8, 40}, {"B", 0, 64}}, nullptr, nullptr},
        {"one file under two names, apart", {{"A", 0, 52}, {"H", 52, 52}}, nullptr, nullptr},
        {"an overlap the data do not reach", {{"A", 0, 104}, {"A", 0, 100}}, nullptr, nullptr},
        {"the rest of a file after a later part", {{"A", 100, 40}, {"A", 0, rest}}, nullptr, nullptr},
        {"parts overlapping in one file", {{"A", 0, 64}, {"A", 32, 64}}, "A", nullptr},
        {"one part twice", {{"A", 0, 52}, {"A", 0, 52}}, "A", nullptr},
        {"the rest of a file over an earlier part", {{"A", 0, 40}, {"A", 20, rest}}, "A", nullptr},
        {"one file under a symbolic link", {{"A", 0, 64}, {"S", 60, 64}}, "S", "A"},
        {"one file under a hard link", {{"H", 0, 64}, {"A", 16, 64}}, "A", "H"},
        {"300 parts naming one region", std::vector<Segment>(300, Segment{"A", 0, 65536}), "A", nullptr,
         300 * 65536 / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto raw = [&](const std::string& name) { return dir.file(name + ".raw"); };
        std::ofstream(raw("A")).flush();
        ASSERT_EQ(::link(raw("A").c_str(), raw("H").c_str()), 0);
        ASSERT_EQ(::symlink(raw("A").c_str(), raw("S").c_str()), 0);
        const std::string path = dir.file("segments.h5");
        std::vector<std::int32_t> values(c.values);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(7 * i) - 3;
        std::vector<Segment> segments = c.segments;
        for (Segment& s : segments) s.file = raw(s.file);
        EXPECT_TRUE(write_external_ints(path, values, segments));
        std::string expected = "read";
        if (c.overlap_in != nullptr) expected = "has external segments that overlap in file " + raw(c.overlap_in);
        if (c.also_named != nullptr) expected += ", also named " + raw(c.also_named);
        const long long peak = test::child_peak_bytes(
            [&] {
                const std::string got = refused_or_read(path, values);
                if (got == expected) return 0;
                std::fprintf(stderr, "got: %s\n", got.c_str());
                return 1;
            },
            std::size_t{1} << 30);
        EXPECT_GT(peak, 0);
    }
}

// Relative names are taken as HDF5 takes them when it reads: against the
// prefix of the dataset's access list ("${ORIGIN}" is the HDF5 file's own
// directory), else against the working directory.
TEST(ExternalFiles, RelativeNamesAreResolvedAsHdf5ResolvesThem) {
    test::TempDir dir;
    const std::filesystem::path scans = dir.path() / "scans", work = dir.path() / "work";
    std::filesystem::create_directory(scans);
    std::filesystem::create_directory(work);
    const std::string scan = (scans / "z.h5").string();
    ASSERT_TRUE(test::write_example_zebra(scan));
    ASSERT_GT(test::keep_externally(scan, "entry1/ZEBRA/monochromator/wavelength", "w.raw", scans.string()), 0);
    ASSERT_EQ(::mkfifo((work / "w.raw").c_str(), 0600), 0);
    const auto read_in = [&](const std::filesystem::path& cwd, const char* prefix) {
        return test::within_deadline([&] {
                   if (::chdir(cwd.c_str()) != 0) return std::string("no chdir");
                   h5::ErrorPrintingOff quiet;
                   const h5::File file = h5::open_read_only(scan);
                   const h5::Plist access(H5Pcreate(H5P_DATASET_ACCESS));
                   if (prefix != nullptr) H5Pset_efile_prefix(access.get(), prefix);
                   const h5::Dataset ds(
                       H5Dopen2(file.get(), "entry1/ZEBRA/monochromator/wavelength", access.get()));
                   const std::string why = h5::external_refusal(ds);
                   float w = 0.f;
                   if (!why.empty()) return why;
                   return h5::read_scalar(ds, w) ? std::to_string(w) : std::string("unread");
               })
            .value_or("waited");
    };
    const std::string wavelength = std::to_string(test::ExampleScan{}.wavelength);
    EXPECT_EQ(read_in(work, nullptr), "is kept in external file w.raw, which is a FIFO");
    EXPECT_EQ(read_in(scans, nullptr), wavelength);
    EXPECT_EQ(read_in(work, "${ORIGIN}"), wavelength);
    EXPECT_EQ(read_in(work, scans.c_str()), wavelength);
    EXPECT_EQ(read_in(scans, work.c_str()), "is kept in external file " + (work / "w.raw").string() +
                                                ", which is a FIFO");
}

// Writes the example ZEBRA scan to `scan`, its object at `at` made an
// external link to `object` of the file "t.h5".
void write_zebra_linking(const std::string& scan, const std::string& at, const char* object) {
    ASSERT_TRUE(test::write_example_zebra(scan));
    const hid_t f = H5Fopen(scan.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    EXPECT_GE(H5Ldelete(f, at.c_str(), H5P_DEFAULT), 0);
    EXPECT_GE(H5Lcreate_external("t.h5", object, f, at.c_str(), H5P_DEFAULT, H5P_DEFAULT), 0);
    H5Fclose(f);
}

// External links are followed only to regular files.
TEST(ExternalFiles, ExternalLinksAreFollowedOnlyToRegularFiles) {
    test::TempDir dir;
    const std::string scan = dir.file("z.h5"), target = dir.file("t.h5");
    const auto read = [&] { return test::within_deadline([&] { return read_summary(scan); }).value_or("waited"); };
    const auto first_line = [](const std::string& s) { return s.substr(0, s.find('\n')); };
    const std::string wavelength = "entry1/ZEBRA/monochromator/wavelength";

    // A regular target holding the value gives it.
    {
        test::H5Fixture t(target);
        t.scalar("/w", 2.5f);
    }
    write_zebra_linking(scan, wavelength, "/w");
    const std::string linked = read();
    EXPECT_EQ(first_line(linked), "read");
    EXPECT_NE(linked.find("wavelength 2.5 "), std::string::npos) << linked;

    const struct {
        std::function<bool()> make;
        const char* what;
    } targets[] = {
        {[&] { return ::mkfifo(target.c_str(), 0600) == 0; }, "a FIFO"},
        {[&] { return std::filesystem::create_directory(target); }, "a directory"},
        {[&] { return ::symlink("/dev/zero", target.c_str()) == 0; }, "a device"},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.what);
        std::filesystem::remove(target);
        ASSERT_TRUE(t.make());
        const std::string reached = " is reached through an external link to file " + target + ", which is " +
                                    t.what + ".";
        write_zebra_linking(scan, wavelength, "/w");
        EXPECT_EQ(first_line(read()), "read_nexus: dataset " + wavelength + reached);
        // A group on the way: the counts are not found, because of the link.
        write_zebra_linking(scan, "entry1/ZEBRA/area_detector2", "/g");
        EXPECT_EQ(first_line(read()), "read_nexus: dataset entry1/ZEBRA/area_detector2/data" + reached);
        // The group that tells the layout: refused by the link, not taken
        // for absent.
        write_zebra_linking(scan, "entry1/ZEBRA", "/g");
        EXPECT_EQ(first_line(read()), "read_nexus: group entry1/ZEBRA" + reached);
    }
}

// An external link is judged on the name HDF5 opens for its target: the
// first of the names it tries (here: against HDF5_EXT_PREFIX, against the
// scan's directory, against the working directory) that exists and opens as
// an HDF5 file. Names after it are never tried; a FIFO before it would be
// waited on. A name before it that exists but does not open (a directory, a
// file that is not HDF5 or is damaged) is passed over by HDF5 1.10, which
// goes on to the next name, while HDF5 1.14 gives up the link there: the
// link then reads as HDF5 alone reads it.
TEST(ExternalFiles, ExternalLinksAreJudgedOnTheNameHdf5Opens) {
    enum class Kind { none, hdf5, directory, fifo, not_hdf5, damaged };
    struct Case {
        const char* what;
        Kind prefix, scans, work;  // t.h5 in each directory
        const char* refused_name;  // nullptr: read from scans/t.h5; else the name refused, which is a FIFO
    };
    const Case cases[] = {
        {"a directory after the file", Kind::none, Kind::hdf5, Kind::directory, nullptr},
        {"a FIFO after the file", Kind::none, Kind::hdf5, Kind::fifo, nullptr},
        {"a directory before the file", Kind::directory, Kind::hdf5, Kind::none, nullptr},
        {"a file that is not HDF5 before the file", Kind::not_hdf5, Kind::hdf5, Kind::fifo, nullptr},
        {"a FIFO before the file", Kind::fifo, Kind::hdf5, Kind::none, "prefix/t.h5"},
        {"a damaged HDF5 file before a FIFO", Kind::none, Kind::damaged, Kind::fifo, "t.h5"},
    };
    const std::string wavelength = "entry1/ZEBRA/monochromator/wavelength";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::filesystem::path prefix = dir.path() / "prefix", scans = dir.path() / "scans",
                                    work = dir.path() / "work";
        for (const auto& d : {prefix, scans, work}) std::filesystem::create_directory(d);
        const std::string scan = (scans / "z.h5").string();
        ASSERT_NO_FATAL_FAILURE(write_zebra_linking(scan, wavelength, "/w"));
        const auto make = [](const std::filesystem::path& d, Kind kind) {
            const std::string t = (d / "t.h5").string();
            switch (kind) {
                case Kind::none:
                    return true;
                case Kind::hdf5: {
                    test::H5Fixture h(t);
                    h.scalar("/w", 2.5f);
                    return true;
                }
                case Kind::directory:
                    return std::filesystem::create_directory(t);
                case Kind::fifo:
                    return ::mkfifo(t.c_str(), 0600) == 0;
                case Kind::not_hdf5:
                    return static_cast<bool>(std::ofstream(t) << std::string(4096, 'x'));
                case Kind::damaged:  // the signature and nothing of a superblock
                    return static_cast<bool>(std::ofstream(t, std::ios::binary)
                                             << std::string("\x89HDF\r\n\x1a\n", 8) + std::string(4096, '\xff'));
            }
            return false;
        };
        ASSERT_TRUE(make(prefix, c.prefix));
        ASSERT_TRUE(make(scans, c.scans));
        ASSERT_TRUE(make(work, c.work));
        const auto in_work = [&](const std::function<std::string()>& read) {
            return test::within_deadline([&] {
                if (::chdir(work.c_str()) != 0 || ::setenv("HDF5_EXT_PREFIX", prefix.c_str(), 1) != 0)
                    return std::string();
                return read();
            });
        };
        const auto got = in_work([&] {
            const std::string summary = read_summary(scan);
            return summary.substr(0, summary.find('\n')) +
                   (summary.find("wavelength 2.5 ") != std::string::npos ? " 2.5" : "");
        });
        if (!got) {
            ADD_FAILURE() << "the read did not end";
            continue;
        }
        if (c.refused_name == nullptr) {
            if (c.prefix == Kind::none) {
                EXPECT_EQ(*got, "read 2.5");
                continue;
            }
            // No FIFO is reached here by either version: HDF5 alone may read.
            const auto alone = in_work([&] {
                h5::ErrorPrintingOff quiet;
                const h5::File file = h5::open_read_only(scan);
                const h5::Dataset ds(H5Dopen2(file.get(), wavelength.c_str(), H5P_DEFAULT));
                float w = 0.f;
                return ds && h5::read_scalar(ds, w) && w == 2.5f ? std::string(" 2.5") : std::string();
            });
            ASSERT_TRUE(alone);
            EXPECT_EQ(*got, "read" + *alone);
            continue;
        }
        std::string name = c.refused_name;
        if (name.find('/') != std::string::npos) name = (dir.path() / name).string();
        EXPECT_EQ(*got, "read_nexus: dataset " + wavelength + " is reached through an external link to file " + name +
                            ", which is a FIFO.");
    }
}

// The per-frame dataset `dataset` of reals of the scan made virtual: its
// values are moved to "/v" of the file `source` (named relative to the
// scan's directory, where it is written), of unlimited extent when asked.
void make_virtual(const std::string& scan, const std::string& dataset, const std::string& source, bool unlimited) {
    const std::string source_path = std::filesystem::path(scan).parent_path() / source;
    const hid_t f = H5Fopen(scan.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    hid_t ds = H5Dopen2(f, dataset.c_str(), H5P_DEFAULT);
    const hid_t stored = H5Dget_space(ds);
    hsize_t n = static_cast<hsize_t>(H5Sget_simple_extent_npoints(stored));
    std::vector<float> values(n);
    ASSERT_GE(H5Dread(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Dclose(ds);
    H5Sclose(stored);
    ASSERT_GE(H5Ldelete(f, dataset.c_str(), H5P_DEFAULT), 0);

    const hsize_t most = unlimited ? H5S_UNLIMITED : n, start = 0, one = 1, block = unlimited ? H5S_UNLIMITED : n;
    const hid_t space = H5Screate_simple(1, &n, &most);
    const hid_t chunked = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(chunked, 1, &n);
    const hid_t src = H5Fcreate(source_path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ds = H5Dcreate2(src, "v", H5T_IEEE_F32LE, space, H5P_DEFAULT, unlimited ? chunked : H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Dclose(ds);
    H5Fclose(src);

    H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &one, &block);
    const hid_t virt = H5Pcreate(H5P_DATASET_CREATE);
    EXPECT_GE(H5Pset_virtual(virt, space, source.c_str(), "v", space), 0);
    ds = H5Dcreate2(f, dataset.c_str(), H5T_IEEE_F32LE, space, H5P_DEFAULT, virt, H5P_DEFAULT);
    EXPECT_GE(ds, 0);
    H5Dclose(ds);
    H5Pclose(virt);
    H5Pclose(chunked);
    H5Sclose(space);
    H5Fclose(f);
}

// Virtual data are read from source files that HDF5 opens by name (for data
// of unlimited extent already when their extents are asked for): they are
// refused whatever their sources (a missing source reads as fill values, a
// source dataset is read by HDF5 past the reader's checks), from the layout
// message before HDF5 opens the dataset, so that no source is opened, nor
// waited on when it is a FIFO.
TEST(ExternalFiles, VirtualDataAreRefusedAndTheirSourcesNeverWaitedOn) {
    test::TempDir dir;
    const std::string scan = dir.file("z.h5"), source = dir.file("source.h5");
    const std::string angle = "entry1/sample/rotation_angle";
    ASSERT_TRUE(test::write_example_zebra(scan));
    for (const bool unlimited : {false, true}) {
        SCOPED_TRACE(unlimited ? "unlimited" : "fixed");
        ASSERT_TRUE(test::write_example_zebra(scan));
        make_virtual(scan, angle, "source.h5", unlimited);
        const auto read = [&] { return test::within_deadline([&] { return read_summary(scan); }).value_or("waited"); };
        const std::string mapped = read();
        EXPECT_EQ(mapped.substr(0, mapped.find('\n')),
                  "read_nexus: dataset " + angle + " is a virtual dataset, whose values lie in other files.");
        std::filesystem::remove(source);
        ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
        const std::string got = read();
        EXPECT_EQ(got.substr(0, got.find('\n')),
                  "read_nexus: dataset " + angle + " is a virtual dataset, whose values lie in other files.");
        std::filesystem::remove(source);
    }
}

}  // namespace
}  // namespace kolt
