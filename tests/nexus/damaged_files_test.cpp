// Scan files that are present but damaged: angle datasets that cannot be
// used, counts that are not numbers, and declared sizes or value sizes that
// the file does not back or the machine cannot take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::H5Fixture;

const std::string kOxrCounts = "entry0/data_scan/detector_data/data";
const std::string kZebraCounts = "/entry1/ZEBRA/area_detector2/data";

TEST(UnusableAngles, PresentButUnusableDatasetsAreNamed) {
    struct Case {
        const char* what;
        std::string group;
        std::function<void(H5Fixture&)> fill;
        std::string unusable;
    };
    const auto zebra = [](int nframes) {
        return [nframes](H5Fixture& h) { test::indexed_counts(h, kZebraCounts, nframes, 1, 1); };
    };
    const auto oxr = [](H5Fixture& h) {
        h.text("entry0/TK7/name", "TK7");
        test::indexed_counts(h, kOxrCounts, 3, 1, 1);
    };
    const std::vector<Case> cases = {
        {"ZEBRA omega one value short", "/entry1/ZEBRA",
         [&](H5Fixture& h) {
             zebra(6)(h);
             h.floats("/entry1/sample/rotation_angle", {1, 2, 3, 4, 5});
         },
         "entry1/sample/rotation_angle holds 5 values for 6 frames"},
        {"ZEBRA gamma stored as text", "/entry1/ZEBRA",
         [&](H5Fixture& h) {
             zebra(2)(h);
             h.text("/entry1/ZEBRA/area_detector2/polar_angle", "45.0");
         },
         "entry1/ZEBRA/area_detector2/polar_angle cannot be read as reals"},
        {"the first of two is named", "/entry1/ZEBRA",
         [&](H5Fixture& h) {
             zebra(2)(h);
             h.floats("/entry1/sample/chi", {1, 2, 3});
             h.floats("/entry1/sample/rotation_angle", {1, 2, 3});
         },
         "entry1/sample/chi holds 3 values for 2 frames"},
        {"absent datasets keep the defaults", "/entry1/ZEBRA", zebra(2), ""},
        {"a scan without frames needs no angles", "/entry1/ZEBRA",
         [&](H5Fixture& h) {
             zebra(0)(h);
             h.floats("/entry1/sample/rotation_angle", {1, 2});
         },
         ""},
        {"DMC detector position of the wrong length", "/entry/DMC",
         [](H5Fixture& h) {
             test::indexed_counts(h, "/entry/DMC/detector/data", 2, 1, 1);
             h.floats("/entry/DMC/detector/detector_position", {1, 2, 3});
         },
         "entry/DMC/detector/detector_position holds 3 values for 2 frames"},
        {"DMC gamma from a wavelength that is text", "/entry/DMC",
         [](H5Fixture& h) {
             test::indexed_counts(h, "/entry/DMC/detector/data", 2, 1, 1);
             h.text("/entry/DMC/monochromator/wavelength", "2.5");
         },
         "entry/DMC/monochromator/wavelength cannot be read as one real"},
        {"WOMBAT omega of the wrong length", "/entry1/data",
         [](H5Fixture& h) {
             test::indexed_counts(h, "/entry1/data/hmm_xy", 2, 1, 1);
             h.floats("/entry1/sample/rotate", {1, 2, 3});
         },
         "entry1/sample/rotate holds 3 values for 2 frames"},
        {"OXR fixed phi that is text", "/entry0",
         [&](H5Fixture& h) {
             oxr(h);
             h.vlen_texts("entry0/data_scan/scanned_variables/variables_names/name", {"omega"});
             h.floats("entry0/data_scan/scanned_variables/data", {1, 2, 3}, {1, 3});
             h.text("entry0/TK7/phi/value", "x");
         },
         "entry0/TK7/phi/value cannot be read as one real"},
        {"OXR scanned table of the wrong length", "/entry0",
         [&](H5Fixture& h) {
             oxr(h);
             h.vlen_texts("entry0/data_scan/scanned_variables/variables_names/name", {"omega"});
             h.floats("entry0/data_scan/scanned_variables/data", {1, 2, 3, 4}, {1, 4});
         },
         "entry0/data_scan/scanned_variables/data cannot be read as names with one row of 3 reals each"},
        // The names dataset at fault is named with what is wrong with it.
        {"OXR names of fixed-length text", "/entry0",
         [&](H5Fixture& h) {
             oxr(h);
             h.text("entry0/data_scan/scanned_variables/variables_names/name", "omega", 0, true);
             h.floats("entry0/data_scan/scanned_variables/data", {1, 2, 3}, {1, 3});
         },
         "entry0/data_scan/scanned_variables/variables_names/name is not variable-length text"},
        {"OXR unscanned nu that is text", "/entry0",
         [&](H5Fixture& h) {
             oxr(h);
             h.scalar("entry0/TK7/Detector/virtual_cgap", 1.f);
             h.scalar("entry0/TK7/gamma/value", 30.f);
             h.text("entry0/TK7/nu/value", "4");
         },
         "entry0/TK7/nu/value cannot be read as one real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NexusType s = test::write_and_read(c.group, c.fill);
        EXPECT_FALSE(nexus_error) << nexus_error_message;
        EXPECT_EQ(s.unusable_angle, c.unusable);
    }
    // A new read starts without one.
    NexusType s = test::write_and_read("/entry1/ZEBRA", cases[0].fill);
    EXPECT_FALSE(s.unusable_angle.empty());
    initialise_nexus(s);
    EXPECT_TRUE(s.unusable_angle.empty());
}

TEST(DamagedCounts, OxrCountsThatAreNotNumbersAreReported) {
    const NexusType s = test::write_and_read("/entry0", [](H5Fixture& h) {
        h.text("entry0/TK7/name", "TK7");
        h.text(kOxrCounts, "counts", 10);
    });
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_oxr: error reading counts.");
    EXPECT_FALSE(s.angles.allocated());
}

TEST(DamagedCounts, OxrFrameOfMorePixelsThanACountHolds) {
    // 65536 x 65536 pixels in one frame: nothing written, so the file is small.
    const NexusType s = test::write_and_read("/entry0", [](H5Fixture& h) {
        h.text("entry0/TK7/name", "TK7");
        h.group("entry0/data_scan/detector_data");
        const hsize_t dims[3] = {1, 65536, 65536}, chunk[3] = {1, 1, 1};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(plist, 3, chunk);
        const hid_t ds = H5Dcreate2(h.id(), kOxrCounts.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, plist,
                                    H5P_DEFAULT);
        EXPECT_GE(ds, 0);
        H5Dclose(ds);
        H5Pclose(plist);
        H5Sclose(space);
    });
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_oxr: error reading counts.");
    EXPECT_FALSE(s.counts.allocated());
    EXPECT_EQ(s.npixels, 0);
}

// Replaces every occurrence of `from` in the file by `to` (same length);
// returns the number of replacements.
int patch_file(const std::string& path, const std::string& from, const std::string& to) {
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int n = 0;
    for (std::size_t i = 0; i + from.size() <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], from.data(), from.size()) == 0) {
            std::memcpy(&bytes[i], to.data(), to.size());
            ++n;
        }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return n;
}

std::string le64(std::uint64_t v) { return test::le_bytes(v, 8); }

// Counts of (3, 5, 7) in a ZEBRA and an OXR file, then damaged in place.
enum class Damage { frames_inflated, value_size_inflated, layout_unknown };

struct DamagedFile {
    test::TempDir dir;
    std::string path = dir.file("damaged.h5");
};

void write_damaged(const DamagedFile& f, bool oxr, Damage damage) {
    {
        H5Fixture h(f.path);
        if (oxr) h.text("entry0/TK7/name", "TK7");
        test::indexed_counts(h, oxr ? kOxrCounts : kZebraCounts, 3, 5, 7);
        ASSERT_TRUE(h.ok());
    }
    if (damage == Damage::frames_inflated) {
        // The extents (and maximum extents) of the dataspace: 3 frames become 2^28.
        const std::string dims = le64(3) + le64(5) + le64(7);
        ASSERT_GT(patch_file(f.path, dims, le64(std::uint64_t{1} << 28) + le64(5) + le64(7)), 0);
    } else if (damage == Damage::layout_unknown) {
        // The layout message (version 3, contiguous, address, 420 bytes)
        // comes to be of a version that no HDF5 reads.
        std::string b = test::bytes_of(f.path);
        std::size_t at = 0, found = 0;
        for (std::size_t i = 0; i + 18 <= b.size(); ++i)
            if (b.compare(i, 2, std::string("\x03\x01", 2)) == 0 && b.compare(i + 10, 8, le64(420)) == 0) {
                at = i;
                ++found;
            }
        ASSERT_EQ(found, 1u);
        b[at] = '\x09';
        test::store(f.path, b);
    } else {
        // The datatype of a 32-bit little-endian signed integer, with a stored
        // size of 1 GiB per value instead of 4 bytes.
        const std::string type("\x10\x08\x00\x00\x04\x00\x00\x00", 8);
        ASSERT_EQ(patch_file(f.path, type, std::string("\x10\x08\x00\x00\x00\x00\x00\x40", 8)), 1);
    }
}

TEST(DamagedCounts, SizesTheFileDoesNotBackAreRefusedBeforeAnythingIsAllocated) {
    for (const bool oxr : {false, true}) {
        for (const Damage damage : {Damage::frames_inflated, Damage::value_size_inflated, Damage::layout_unknown}) {
            SCOPED_TRACE(testing::Message() << (oxr ? "OXR " : "ZEBRA ") << static_cast<int>(damage));
            DamagedFile f;
            write_damaged(f, oxr, damage);
            {
                // The file opens. Some HDF5 versions refuse the dataset when
                // it is opened; where it opens, the damage shows only in what
                // it declares, and the helpers refuse it.
                h5::ErrorPrintingOff quiet;
                const h5::File file = h5::open_read_only(f.path);
                ASSERT_TRUE(file);
                if (const h5::Dataset ds = h5::open_dataset(file.get(), oxr ? kOxrCounts : kZebraCounts)) {
                    // Either way the file holds fewer bytes than declared; a
                    // value of 1 GiB is no number the readers take.
                    EXPECT_EQ(h5::numeric_type(ds), damage != Damage::value_size_inflated);
                    EXPECT_FALSE(h5::stored_in_full(ds));
                    std::vector<std::int32_t> small(105);
                    EXPECT_FALSE(h5::read_into(ds, small.data(), small.size()));
                }
            }
            NexusType s;
            read_nexus(f.path, s);
            EXPECT_TRUE(nexus_error);
            // Counts of 2^28 frames or of values of 1 GiB say what the file
            // lacks; a dataset HDF5 does not open (a layout no HDF5 reads, on
            // any version) is damaged.
            const std::string counts =
                oxr ? "read_nexus_oxr: error reading counts" : "read_nexus_psi_zebra: error reading counts";
            const std::string why = damage == Damage::frames_inflated
                                        ? ": the dataset declares 37580963840 bytes, of which the file holds 420"
                                        : ": the dataset declares 112742891520 bytes, of which the file holds 420";
            const std::string damaged = counts + ": the dataset " + h5::cannot_be_opened + ".";
            if (damage == Damage::layout_unknown)
                EXPECT_EQ(nexus_error_message, damaged);
            else
                EXPECT_TRUE(nexus_error_message == counts + why + "." || nexus_error_message == damaged)
                    << nexus_error_message;
            EXPECT_FALSE(s.counts.allocated());
            EXPECT_EQ(s.nframes, 0);
        }
    }
}

// A value size that no number has, in a dataset the reader may do without:
// the scan is refused all the same, naming the dataset, whether HDF5 opens
// it (its storage is refused: the file holds 4 bytes) or not.
TEST(DamagedValues, AValueSizeNoNumberHasRefusesTheScan) {
    DamagedFile f;
    {
        H5Fixture h(f.path);
        test::indexed_counts(h, kZebraCounts, 3, 5, 7);
        h.scalar("/entry1/ZEBRA/monochromator/wavelength", 1.5f);
        ASSERT_TRUE(h.ok());
    }
    // The datatype of a 32-bit little-endian real, with a stored size of
    // 1 GiB per value instead of 4 bytes.
    ASSERT_EQ(patch_file(f.path, std::string("\x11\x20\x1f\x00\x04\x00\x00\x00", 8),
                         std::string("\x11\x20\x1f\x00\x00\x00\x00\x40", 8)),
              1);
    NexusType s;
    read_nexus(f.path, s);
    EXPECT_TRUE(nexus_error);
    const std::string dataset = "read_nexus: dataset entry1/ZEBRA/monochromator/wavelength ";
    EXPECT_TRUE(nexus_error_message == dataset + "declares 1073741824 bytes, of which the file holds 4." ||
                nexus_error_message == dataset + h5::cannot_be_opened + ".")
        << nexus_error_message;
}

// The counts dataset and the monitor (a per-frame dataset) of each source.
struct Source {
    const char* name;
    std::string group, counts, monitor, reader;
    std::function<void(H5Fixture&)> header;
};

const std::vector<Source>& sources() {
    static const std::vector<Source> all = {
        {"OXR", "/entry0", kOxrCounts, "", "read_nexus_oxr", [](H5Fixture& h) { h.text("entry0/TK7/name", "TK7"); }},
        {"ZEBRA", "/entry1/ZEBRA", kZebraCounts, "/entry1/beam_monitor/data", "read_nexus_psi_zebra", {}},
        {"DMC", "/entry/DMC", "/entry/DMC/detector/data", "/entry1/monitor1/data", "read_nexus_psi_dmc", {}},
        {"WOMBAT", "/entry1/data", "/entry1/data/hmm_xy", "/entry1/monitor/bm1_counts", "read_nexus_ansto_wombat",
         {}},
    };
    return all;
}

// Per-frame values of n frames: the monitor, or for OXR a scanned omega.
void per_frame_values(H5Fixture& h, const Source& src, int n) {
    if (src.monitor.empty()) {
        h.vlen_texts("entry0/data_scan/scanned_variables/variables_names/name", {"omega"});
        h.floats("entry0/data_scan/scanned_variables/data", std::vector<float>(static_cast<std::size_t>(n), 1.f),
                 {1, static_cast<hsize_t>(n)});
    } else {
        h.ints(src.monitor, std::vector<std::int32_t>(static_cast<std::size_t>(n), 100));
    }
}

// The same per-frame dataset as chunks compressed by deflate: the values
// given, or n zeros in chunks of 2^16 values; returns the bytes stored.
std::size_t compressed_per_frame_values(H5Fixture& h, const Source& src, const std::vector<std::int32_t>& values,
                                        hsize_t zeros = 0) {
    std::string path = src.monitor;
    std::vector<hsize_t> dims = {zeros == 0 ? values.size() : zeros}, chunk = {std::min<hsize_t>(dims[0], 65536)};
    if (src.monitor.empty()) {
        h.vlen_texts("entry0/data_scan/scanned_variables/variables_names/name", {"omega"});
        path = "entry0/data_scan/scanned_variables/data";
        dims.insert(dims.begin(), 1);
        chunk.insert(chunk.begin(), 1);
    }
    if (zeros != 0) return h.deflated_zeros(path, dims, chunk);
    h.chunked_ints(path, {.dims = dims, .chunk = chunk, .values = values, .deflate = true});
    return 0;
}

// Declared counts that the file does not hold, or that no machine's memory
// takes: each source refuses them with a line that says why, before anything
// is allocated.
TEST(DamagedCounts, CountsTheFileDoesNotHoldOrTheMachineCannotTakeAreRefused) {
    constexpr hsize_t many_frames = 0x7fffffff;
    struct Case {
        const char* what;
        std::function<void(H5Fixture&, const Source&)> counts;
        std::string reason;
        bool reason_starts = false;  // the reason's start only (it counts what each file holds)
    };
    std::vector<std::vector<hsize_t>> all_chunks;
    for (hsize_t f = 0; f < 4096; f += 4) all_chunks.push_back({f, 0, 0});
    // 10^6 zeros compressed: 16 chunks of a few hundred bytes, which could
    // hold this many values uncompressed.
    const std::size_t stored_zeros = 16 * test::deflated_zero_chunk({65536}).size() / 4;
    ASSERT_GT(stored_zeros, 1u);
    const std::vector<Case> cases = {
        {"chunked, no chunk ever written",
         [](H5Fixture& h, const Source& src) {
             h.chunked_ints(src.counts, {.dims = {4, 16000, 16000}, .chunk = {1, 100, 100}, .deflate = true});
         },
         "declares 102400 chunks, more than its file can hold, at least ", true},
        {"chunked, the first of three frames written",
         [](H5Fixture& h, const Source& src) {
             h.chunked_ints(src.counts, {.dims = {3, 4, 5},
                                         .chunk = {1, 4, 5},
                                         .raw_chunks = {{0, 0, 0}},
                                         .raw_bytes = std::string(80, '\0')});
         },
         "only 1 of its 3 chunks are in the file"},
        {"frames without pixels beyond the per-frame values",
         [](H5Fixture& h, const Source& src) {
             h.ints(src.counts, {}, {many_frames, 0, 4});
             per_frame_values(h, src, 3);
         },
         "2147483647 frames without values, per-frame data for at most 3"},
        {"frames without pixels and per-frame values never written",
         [](H5Fixture& h, const Source& src) {
             h.ints(src.counts, {}, {many_frames, 5, 0});
             const std::string path =
                 src.monitor.empty() ? "entry0/data_scan/scanned_variables/data" : src.monitor;
             h.chunked_ints(path, {.dims = {many_frames}, .chunk = {1024}});
         },
         "2147483647 frames without values, per-frame data for at most 1"},
        {"frames without pixels beyond the stored bytes of compressed per-frame values",
         [](H5Fixture& h, const Source& src) {
             h.ints(src.counts, {}, {1000000, 0, 4});
             compressed_per_frame_values(h, src, {}, 1000000);
         },
         "1000000 frames without values, per-frame data for at most " + std::to_string(stored_zeros)},
        {"compressed chunks all in the file, more than any memory",
         [&](H5Fixture& h, const Source& src) {
             h.chunked_ints(src.counts,
                            {.dims = {4096, 16000, 16000}, .chunk = {4, 16000, 16000}, .deflate = true,
                             .raw_chunks = all_chunks});
         },
         "4096 x 16000 x 16000 values are more than the memory of this machine"},
    };
    for (const auto& src : sources()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << src.name << ": " << c.what);
            const NexusType s = test::write_and_read(src.group, [&](H5Fixture& h) {
                if (src.header) src.header(h);
                c.counts(h, src);
            });
            EXPECT_TRUE(nexus_error);
            const std::string expected = src.reader + ": error reading counts: " + c.reason;
            if (c.reason_starts)
                EXPECT_EQ(nexus_error_message.rfind(expected, 0), 0u) << nexus_error_message;
            else
                EXPECT_EQ(nexus_error_message, expected + ".");
            EXPECT_FALSE(s.counts.allocated());
            EXPECT_FALSE(s.angles.allocated());
            EXPECT_EQ(s.nframes, 0);
            EXPECT_EQ(s.npixels, 0);
        }
    }
}

// Frames without pixels are taken as far as the per-frame values go, plain
// or compressed into no fewer bytes than they hold.
TEST(DamagedCounts, FramesWithoutPixelsAreTakenUpToThePerFrameValues) {
    for (const auto& src : sources()) {
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << src.name << (compressed ? ", compressed" : ""));
            const NexusType s = test::write_and_read(src.group, [&](H5Fixture& h) {
                if (src.header) src.header(h);
                h.ints(src.counts, {}, {3, 0, 4});
                if (compressed)
                    compressed_per_frame_values(h, src, {9176, -30411, 1887});
                else
                    per_frame_values(h, src, 3);
            });
            EXPECT_FALSE(nexus_error) << nexus_error_message;
            EXPECT_EQ(s.nframes, 3);
            EXPECT_EQ(s.npixels, 0);
            EXPECT_EQ(s.angles.extent(1), 3u);
        }
    }
}

// Compressed counts whose chunks are all in the file read as the same values
// stored plainly.
TEST(DamagedCounts, CompressedCountsWithEveryChunkReadLikePlainOnes) {
    std::vector<std::int32_t> values;
    for (int i = 0; i < 3 * 4 * 5; ++i) values.push_back(i * 7 - 11);
    for (const auto& src : sources()) {
        SCOPED_TRACE(src.name);
        const auto read = [&](bool compressed) {
            return test::write_and_read(src.group, [&](H5Fixture& h) {
                if (src.header) src.header(h);
                if (compressed)
                    h.chunked_ints(src.counts, {.dims = {3, 4, 5}, .chunk = {2, 3, 5}, .values = values,
                                                .deflate = true});
                else
                    h.ints(src.counts, values, {3, 4, 5});
            });
        };
        const NexusType plain = read(false);
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        const NexusType compressed = read(true);
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        ASSERT_EQ(compressed.counts.size(), values.size());
        EXPECT_TRUE(std::equal(plain.counts.data(), plain.counts.data() + values.size(), compressed.counts.data()));
        EXPECT_EQ(compressed.nframes, 3);
    }
}

TEST(DamagedCounts, StringsLongerThanAnyTextAreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("texts.h5");
    {
        H5Fixture h(path);
        h.text("long", std::string(h5::max_text_bytes + 1, 'a'));
        h.text("longest_read", std::string(h5::max_text_bytes, 'b'));
    }
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::string text = "kept";
    EXPECT_FALSE(h5::read_text(h5::open_dataset(file.get(), "long"), 80, text));
    EXPECT_EQ(text, "kept");
    std::string buffer;
    EXPECT_TRUE(h5::read_text_buffer(h5::open_dataset(file.get(), "longest_read"), 80, buffer));
    EXPECT_EQ(buffer, std::string(80, 'b'));
}

}  // namespace
}  // namespace kolt
