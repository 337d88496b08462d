// Filtered chunks whose stages give other sizes than the chunk: each stage
// must give exactly what the next one takes, an n-bit or scale-offset stage
// must be given all that its decoder reads, whatever the stages around them.
// Each file is a chunk as an honest writer stores it, then cut, lengthened or
// re-declared; it is read in a child process under a memory limit, and must
// be refused with the reason (or read as written), never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include "support/child_peak.hpp"
#include "support/dataset_storage.hpp"
#include "support/file_patch.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

constexpr unsigned long long kLimit = 1ull << 30;

using test::deflated;
using test::szip_available;

// The filters of a dataset "d" of 32-bit integers (`precision` bits of them
// significant), in the order a writer applies them.
enum class Stage { deflate, shuffle, fletcher32, nbit, scaleoffset, szip };

struct Layout {
    std::vector<Stage> stages;
    int precision = 32;
    hsize_t values = 100;  // one chunk of them
    bool has(Stage s) const { return std::find(stages.begin(), stages.end(), s) != stages.end(); }
};

void add_stages(hid_t dcpl, const Layout& l) {
    for (const Stage s : l.stages) switch (s) {
            case Stage::deflate:
                H5Pset_deflate(dcpl, 6);
                break;
            case Stage::shuffle:
                H5Pset_shuffle(dcpl);
                break;
            case Stage::fletcher32:
                H5Pset_fletcher32(dcpl);
                break;
            case Stage::nbit:
                H5Pset_nbit(dcpl);
                break;
            case Stage::scaleoffset:
                H5Pset_scaleoffset(dcpl, H5Z_SO_INT, H5Z_SO_INT_MINBITS_DEFAULT);
                break;
            case Stage::szip:
                H5Pset_szip(dcpl, H5_SZIP_NN_OPTION_MASK, 8);
                break;
        }
}

// Writes "d" in `l`: the values 0, 1, 2, ... through the filters, or, when
// `raw` is given, its one chunk as those bytes with the filter mask given.
bool write(const std::string& path, const Layout& l, const std::string* raw = nullptr, std::uint32_t mask = 0) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate_simple(1, &l.values, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const hid_t type = H5Tcopy(H5T_STD_I32LE);
    H5Tset_precision(type, static_cast<std::size_t>(l.precision));
    H5Pset_chunk(dcpl, 1, &l.values);
    add_stages(dcpl, l);
    const hid_t ds = H5Dcreate2(file, "d", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    bool ok = ds >= 0;
    if (ok && raw != nullptr) {
        const hsize_t origin = 0;
        ok = H5Dwrite_chunk(ds, H5P_DEFAULT, mask, &origin, raw->size(), raw->data()) >= 0;
    } else if (ok) {
        std::vector<std::int32_t> v(l.values);
        std::iota(v.begin(), v.end(), 0);
        ok = H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) >= 0;
    }
    if (ds >= 0) H5Dclose(ds);
    H5Tclose(type);
    H5Pclose(dcpl);
    H5Sclose(space);
    return H5Fclose(file) >= 0 && ok;
}

// The stored bytes of the chunk an honest writer makes in `l`.
std::string honest_chunk(const std::string& path, const Layout& l) {
    if (!write(path, l)) return {};
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t ds = H5Dopen2(file, "d", H5P_DEFAULT);
    const hsize_t origin = 0;
    hsize_t size = 0;
    std::string bytes;
    std::uint32_t mask = 0;
    if (H5Dget_chunk_storage_size(ds, &origin, &size) >= 0) {
        bytes.resize(size);
        if (H5Dread_chunk(ds, H5P_DEFAULT, &origin, &mask, bytes.data()) < 0) bytes.clear();
    }
    H5Dclose(ds);
    H5Fclose(file);
    return bytes;
}

// Bytes stored as the shuffle filter stores them, 4-byte elements.
std::string shuffled(const std::string& b) {
    const std::size_t n = b.size() / 4;
    std::string out = b;
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t e = 0; e < n; ++e) out[k * n + e] = b[e * 4 + k];
    return out;
}

std::string le32(std::uint32_t v) { return test::le_bytes(v, 4); }

// The values 0, 1, ..., 99 of "d", as 32-bit integers.
std::string plain_values() {
    std::string s;
    for (std::uint32_t i = 0; i < 100; ++i) s += le32(i);
    return s;
}

// Why "d" is refused (storage, then the read), or "" when it is read as the
// values 0, 1, 2, ...; "read, other values" when it is read otherwise.
std::string outcome(const std::string& path) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "d");
    if (!ds) return "no dataset";
    if (std::string why = h5::storage_refusal(ds); !why.empty()) return why;
    std::vector<std::int32_t> v(h5::element_count(ds).value_or(0), -1);
    std::string why;
    if (!h5::read_whole(ds, H5T_NATIVE_INT32, v.data(), H5P_DEFAULT, &why)) return why;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != static_cast<std::int32_t>(i)) return "read, other values";
    return {};
}

// Puts `value` as szip's parameter k (0 options, 1 pixels per block, 2 bits
// per pixel, 3 pixels per scanline) into the file's filter pipeline message,
// where the filter's id, name length, flags, parameter count and name (padded
// to 8 bytes) come before its parameters. false when the file has no such
// message, or more than one.
std::function<bool(std::string&)> szip_parameter(std::size_t k, std::uint32_t value) {
    return [k, value](std::string& file) {
        static const std::string head("\x04\0\x08\0\x01\0\x04\0szip\0\0\0\0", 16);
        const std::size_t at = file.find(head);
        if (at == std::string::npos || file.find(head, at + 1) != std::string::npos) return false;
        test::put_le(file, at + head.size() + 4 * k, value, 4);
        return true;
    };
}

struct Case {
    const char* name;  // what the case tries
    Layout layout;
    // The stored chunk, from the honest one.
    std::function<std::string(const std::string& honest)> chunk;
    std::string why;  // the start of the refusal; empty: read as written
    std::uint32_t mask = 0;
    // A change made to the bytes of the file once it is written.
    std::function<bool(std::string& file)> patch = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& cases() {
    const Layout deflate{{Stage::deflate}};
    const Layout deflate_then_shuffle{{Stage::deflate, Stage::shuffle}};
    const Layout nbit{{Stage::nbit}, 20};
    const Layout nbit_deflate{{Stage::nbit, Stage::deflate}, 20};
    // n-bit packs the shuffled bytes 4 at a time as values of 31 bits: the
    // values' bytes, below 128, lose nothing, other bytes would
    const Layout shuffle_nbit_deflate{{Stage::shuffle, Stage::nbit, Stage::deflate}, 31};
    const Layout nbit_odd{{Stage::nbit}, 20, 101};
    // n-bit passes 32 significant bits through
    const Layout shuffle_through_deflate{{Stage::shuffle, Stage::nbit, Stage::deflate}};
    const Layout soff{{Stage::scaleoffset}};
    const Layout soff_deflate{{Stage::scaleoffset, Stage::deflate}};
    const Layout szip{{Stage::szip}};
    const Layout szip_longest_scanline{{Stage::szip}, 32, 1024};  // 128 blocks of 8 pixels
    const Layout szip_then_shuffle{{Stage::szip, Stage::shuffle}};
    const Layout fletcher{{Stage::fletcher32}};
    const Layout big{{Stage::deflate}, 32, 5000000};  // chunks of 20 MB
    const auto keep = [](const std::string& h) { return h; };
    const auto cut = [](std::size_t n) { return [n](const std::string& h) { return h.substr(0, n); }; };
    const auto part = [](std::size_t d) { return [d](const std::string& h) { return h.substr(0, h.size() / d); }; };
    // The values deflated after shuffling, and as many bytes after the stream
    // as make n.
    const auto deflated_in = [](std::size_t n) {
        return [n](const std::string&) {
            std::string stream = deflated(shuffled(plain_values()));
            return stream + std::string(n > stream.size() ? n - stream.size() : 0, '\0');
        };
    };
    const std::string holds = "has a chunk that unpacks to ";
    const std::string szip_with = "is stored through filter 4 (szip) with ";
    static const std::vector<Case> all = {
        // deflate: the stream gives exactly the chunk
        {"DeflateHonest", deflate, keep, ""},
        {"DeflateStreamOf4Bytes", deflate, [](const std::string&) { return deflated("abcd"); },
         holds + "4 bytes where its chunks hold 400"},
        {"DeflateStreamOneByteShort", deflate, [](const std::string&) { return deflated(std::string(399, '\0')); },
         holds + "399 bytes where its chunks hold 400"},
        {"DeflateStreamOneByteLong", deflate, [](const std::string&) { return deflated(std::string(401, '\0')); },
         "has a chunk that unpacks beyond its 400 bytes"},
        {"DeflateStreamOf4BytesInChunksOf20MB", big, [](const std::string&) { return deflated("abcd"); },
         holds + "4 bytes where its chunks hold 20000000"},
        // a shuffle stage after deflate is undone before the stream is looked at
        {"DeflateThenShuffleHonest", deflate_then_shuffle, keep, ""},
        {"DeflateThenShuffleStreamOf4Bytes", deflate_then_shuffle,
         [](const std::string&) { return shuffled(deflated("abcd")); }, holds + "4 bytes where its chunks hold 400"},
        {"DeflateThenShuffleStreamOneByteLong", deflate_then_shuffle,
         [](const std::string&) { return shuffled(deflated(std::string(401, '\0'))); },
         "has a chunk that unpacks beyond its 400 bytes"},
        // stages a chunk's filter mask skips: the stored chunk is the chunk
        {"DeflateSkippedChunkOf8Bytes", deflate, [](const std::string&) { return std::string(8, '\0'); },
         holds + "8 bytes where its chunks hold 400", 1},
        {"DeflateSkippedChunkOf408Bytes", deflate,
         [](const std::string&) { return plain_values() + std::string(8, '\0'); },
         holds + "408 bytes where its chunks hold 400", 1},
        {"DeflateSkippedChunkOf400Bytes", deflate, [](const std::string&) { return plain_values(); }, "", 1},
        // Fletcher-32 takes its 4 bytes from what it is given
        {"FletcherChunkOf2Bytes", fletcher, cut(2), holds + "2 bytes where its chunks hold 404"},
        // n-bit (20 of 32 bits): 250 bytes of packed bits and one more
        {"NbitHonest", nbit, keep, ""},
        {"NbitCutToOneSixteenth", nbit, part(16), "has an n-bit chunk of 15 bytes, fewer than the 250 its values need"},
        {"NbitCutTo8Bytes", nbit, cut(8), "has an n-bit chunk of 8 bytes, fewer than the 250 its values need"},
        {"NbitOneByteShort", nbit, cut(249), "has an n-bit chunk of 249 bytes, fewer than the 250 its values need"},
        {"NbitLonger", nbit, [](const std::string& h) { return h + std::string(8, '\0'); },
         "has an n-bit chunk of 259 bytes, more than the 251 its values take"},
        // 101 values of 20 bits: 252.5 bytes
        {"NbitOddBitsHonest", nbit_odd, keep, ""},
        {"NbitOddBitsOneByteShort", nbit_odd, cut(252),
         "has an n-bit chunk of 252 bytes, fewer than the 253 its values need"},
        // no chunk shows which bits n-bit dropped of bytes other than the values
        {"ShuffleNbitDeflateHonest", shuffle_nbit_deflate, keep,
         "is stored through a filter pipeline that HDF5 reads back as other values than were written"},
        {"NbitDeflatedCutTo8Bytes", nbit_deflate, [](const std::string&) { return deflated(std::string(8, '\0')); },
         "has an n-bit chunk of 8 bytes, fewer than the 250 its values need"},
        // scale-offset: a header of 21 bytes, then 7 bits a value (88 bytes)
        {"ScaleOffsetHonest", soff, keep, ""},
        {"ScaleOffsetCutToOneSixteenth", soff, part(16),
         "has a scale-offset chunk of 6 bytes, fewer than the 21 its values need"},
        {"ScaleOffsetCutTo8Bytes", soff, cut(8),
         "has a scale-offset chunk of 8 bytes, fewer than the 21 its values need"},
        {"ScaleOffsetPackedBitsCut", soff, cut(31),
         "has a scale-offset chunk of 31 bytes, fewer than the 109 its values need"},
        {"ScaleOffsetHeaderClaiming64Bits", soff, [](const std::string& h) { return le32(64) + h.substr(4); },
         "has a scale-offset chunk whose values take more bits than their type holds"},
        {"ScaleOffsetHeaderClaiming32BitsPacked", soff, [](const std::string& h) { return le32(32) + h.substr(4); },
         "has a scale-offset chunk of 109 bytes, fewer than the 421 its values need"},
        {"ScaleOffsetDeflatedCutTo8Bytes", soff_deflate,
         [](const std::string& h) { return deflated(h.substr(0, 8)); },
         "has a scale-offset chunk of 8 bytes, fewer than the 21 its values need"},
        // a stage passing the type through gives HDF5's whole buffer, which
        // deflate starts at the stored size and doubles until its data fit:
        // the shuffle after it must see as many elements as the data hold
        {"PassThroughAfterDeflateBufferOf400Bytes", shuffle_through_deflate, deflated_in(200), ""},
        {"PassThroughAfterDeflateBufferOf402Bytes", shuffle_through_deflate, deflated_in(201), ""},
        {"PassThroughAfterDeflateBufferOf408Bytes", shuffle_through_deflate, deflated_in(204),
         "is stored through a filter pipeline that HDF5 does not read back as written"},
        // szip: the size its data begin with is the chunk's, and its data give it
        {"SzipHonest", szip, keep, ""},
        {"SzipHeaderOf8Bytes", szip, [](const std::string& h) { return le32(8) + h.substr(4); },
         holds + "8 bytes where its chunks hold 400"},
        {"SzipHeaderOneByteLong", szip, [](const std::string& h) { return le32(401) + h.substr(4); },
         "has a chunk that unpacks beyond its 400 bytes"},
        {"SzipDataCutToOneSixteenth", szip, part(16), "has a chunk"},
        {"SzipThenShuffleHonest", szip_then_shuffle, keep, ""},
        {"SzipThenShuffleHeaderOf8Bytes", szip_then_shuffle,
         [](const std::string& h) {
             // The stored bytes unshuffled, given a short header, shuffled again.
             std::string plain(h.size(), '\0');
             const std::size_t n = h.size() / 4;
             for (std::size_t k = 0; k < 4; ++k)
                 for (std::size_t e = 0; e < n; ++e) plain[e * 4 + k] = h[k * n + e];
             return shuffled(le32(8) + plain.substr(4));
         },
         holds + "8 bytes where its chunks hold 400"},
        // szip parameters: the longest scanline HDF5 writes is read; those no
        // writer stores are refused before libaec is given them (it divides
        // by them, allocates and walks by them)
        {"SzipScanlineOf128BlocksHonest", szip_longest_scanline, keep, ""},
        {"SzipPixelsPerBlock0", szip, keep, szip_with + "0 pixels per block", 0, szip_parameter(1, 0)},
        {"SzipPixelsPerBlock3", szip, keep, szip_with + "3 pixels per block", 0, szip_parameter(1, 3)},
        {"SzipPixelsPerBlock9", szip, keep, szip_with + "9 pixels per block", 0, szip_parameter(1, 9)},
        {"SzipPixelsPerBlock33", szip, keep, szip_with + "33 pixels per block", 0, szip_parameter(1, 33)},
        {"SzipBitsPerPixel0", szip, keep, szip_with + "0 bits per pixel", 0, szip_parameter(2, 0)},
        {"SzipBitsPerPixel25", szip, keep, szip_with + "25 bits per pixel", 0, szip_parameter(2, 25)},
        {"SzipBitsPerPixel48", szip, keep, szip_with + "48 bits per pixel", 0, szip_parameter(2, 48)},
        {"SzipBitsPerPixel65", szip, keep, szip_with + "65 bits per pixel", 0, szip_parameter(2, 65)},
        {"SzipPixelsPerScanline0", szip, keep, szip_with + "0 pixels per scanline", 0, szip_parameter(3, 0)},
        // 129 blocks of 8 pixels
        {"SzipPixelsPerScanline1032", szip, keep, szip_with + "1032 pixels per scanline", 0,
         szip_parameter(3, 1032)},
        {"SzipPixelsPerScanline2147483647", szip, keep, szip_with + "2147483647 pixels per scanline", 0,
         szip_parameter(3, 2147483647)},
    };
    return all;
}

class FilterSizes : public testing::TestWithParam<Case> {};

TEST_P(FilterSizes, ReadExactlyOrRefusedWithTheReason) {
    const Case& c = GetParam();
    if (c.layout.has(Stage::szip) && !szip_available()) GTEST_SKIP() << "HDF5 has no szip encoder here";
    test::TempDir dir;
    const std::string path = dir.file("f.h5");
    const std::string honest = c.layout.values <= 4096 ? honest_chunk(dir.file("honest.h5"), c.layout) : "";
    ASSERT_TRUE(c.layout.values > 4096 || !honest.empty());
    const std::string raw = c.chunk(honest);
    ASSERT_TRUE(write(path, c.layout, &raw, c.mask));
    if (c.patch) {
        std::string file = test::bytes_of(path);
        ASSERT_TRUE(c.patch(file)) << "the file is not as the patch expects";
        test::store(path, file);
    }
    const std::string report = dir.file("outcome.txt");
    const auto got = test::text_from_child([&] { return outcome(path); }, report, kLimit);
    ASSERT_TRUE(got) << "the read crashed or ran out of memory";
    if (c.why.empty())
        EXPECT_EQ(*got, "");
    else
        EXPECT_EQ(got->rfind(c.why, 0), 0u) << *got;
}

// A writer may store the chunks that reach past the extents unfiltered,
// whole: such a dataset reads as written.
TEST(FilterSizes, EdgeChunksStoredUnfilteredReadAsWritten) {
    test::TempDir dir;
    const std::string path = dir.file("edges.h5");
    {
        const hsize_t dims[2] = {7, 10}, chunk[2] = {4, 4};
        h5::File f(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        h5::Space sp(H5Screate_simple(2, dims, nullptr));
        h5::Plist dcpl(H5Pcreate(H5P_DATASET_CREATE));
        ASSERT_TRUE(f && sp && dcpl);
        ASSERT_GE(H5Pset_chunk(dcpl.get(), 2, chunk), 0);
        ASSERT_GE(H5Pset_deflate(dcpl.get(), 6), 0);
        ASSERT_GE(H5Pset_chunk_opts(dcpl.get(), H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS), 0);
        h5::Dataset d(H5Dcreate2(f.get(), "d", H5T_STD_I32LE, sp.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
        std::vector<std::int32_t> v(70);
        std::iota(v.begin(), v.end(), 0);
        ASSERT_TRUE(d);
        ASSERT_GE(H5Dwrite(d.get(), H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0);
    }
    EXPECT_EQ(outcome(path), "");
}

INSTANTIATE_TEST_SUITE_P(Crafted, FilterSizes, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolt
