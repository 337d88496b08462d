// Reads bounded by what a file stores: chunks never written, filters that
// unpack beyond their chunk, references that share one heap object, and
// HDF5's bookkeeping per chunk; legitimate layouts and filters read as
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/child_peak.hpp"
#include "support/dataset_storage.hpp"
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

constexpr long long MiB = 1 << 20;

using test::deflated;
using test::szip_available;

struct Filters {
    int deflates = 0;  // deflate stages
    bool shuffle = false, fletcher32 = false, nbit = false, scaleoffset = false, szip = false;
};

// A one-dimensional dataset "d" of 32-bit integers in chunks of `chunk`,
// through the filters (shuffle, nbit or scaleoffset first, then deflates,
// szip, fletcher32). With `raw` the first chunk is stored as those bytes,
// past the filters; otherwise the values 0, 1, 2, ... are written.
void write_ints(const std::string& path, hsize_t n, hsize_t chunk, const Filters& f, const std::string* raw = nullptr) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &chunk);
    if (f.shuffle) H5Pset_shuffle(dcpl);
    if (f.nbit) H5Pset_nbit(dcpl);
    if (f.scaleoffset) H5Pset_scaleoffset(dcpl, H5Z_SO_INT, H5Z_SO_INT_MINBITS_DEFAULT);
    for (int i = 0; i < f.deflates; ++i) H5Pset_deflate(dcpl, 6);
    if (f.szip) H5Pset_szip(dcpl, H5_SZIP_NN_OPTION_MASK, 8);
    if (f.fletcher32) H5Pset_fletcher32(dcpl);
    const hid_t ds = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(ds, 0);
    if (raw != nullptr) {
        const hsize_t origin = 0;
        EXPECT_GE(H5Dwrite_chunk(ds, H5P_DEFAULT, 0, &origin, raw->size(), raw->data()), 0);
    } else {
        std::vector<std::int32_t> v(n);
        std::iota(v.begin(), v.end(), 0);
        EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0);
    }
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(file);
}

// The values of "d" through read_into, and why it was refused (empty when read).
std::string read_ints(const std::string& path, std::vector<std::int32_t>& values) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "d");
    if (!ds) return "no dataset";
    if (std::string why = h5::storage_refusal(ds); !why.empty()) return why;
    values.assign(h5::element_count(ds).value_or(0), -1);
    std::string why;
    if (!h5::read_whole(ds, H5T_NATIVE_INT32, values.data(), H5P_DEFAULT, &why)) return why;
    return {};
}

TEST(ReadBounds, FilteredDataReadAsWritten) {
    test::TempDir dir;
    std::vector<std::pair<const char*, Filters>> cases = {
        {"deflate", {1}},
        {"deflate twice", {2}},
        {"shuffle, deflate", {1, true}},
        {"shuffle, deflate, Fletcher-32", {1, true, true}},
        {"n-bit", {0, false, false, true}},
        {"scale-offset, deflate", {1, false, false, false, true}},
    };
    if (szip_available()) {
        cases.push_back({"szip", {0, false, false, false, false, true}});
        cases.push_back({"shuffle, szip, Fletcher-32", {0, true, true, false, false, true}});
    }
    for (const auto& [name, filters] : cases) {
        for (const hsize_t n : {hsize_t{1000}, hsize_t{70000}}) {  // 70000: more chunks than one read takes
            SCOPED_TRACE(testing::Message() << name << ", " << n << " values");
            const std::string path = dir.file("f.h5");
            write_ints(path, n, 100, filters);
            std::vector<std::int32_t> v;
            ASSERT_EQ(read_ints(path, v), "");
            std::vector<std::int32_t> expected(n);
            std::iota(expected.begin(), expected.end(), 0);
            EXPECT_EQ(v, expected);
        }
    }
}

TEST(ReadBounds, ChunksThatUnpackBeyondTheirSizeAreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("f.h5");
    const std::string beyond = "has a chunk that unpacks beyond its 400 bytes";
    struct Case {
        const char* name;
        Filters filters;
        std::string raw;
        std::string why;
    };
    std::string szip_header(4, '\0');
    szip_header[3] = 0x40;  // claims 1 GiB
    szip_header += std::string(60, '\x55');
    const std::vector<Case> cases = {
        {"deflate, 1 MiB of zeros", {1}, deflated("", MiB), beyond},
        {"deflate, a stream longer than any of the chunk", {1}, deflated("", 64 * MiB),
         "has a chunk of 65238 bytes, more than deflate data of its 400 bytes take"},
        {"deflate twice, 64 MiB", {2}, deflated(deflated("", 64 * MiB)), beyond},
        {"deflate, a little more than the chunk", {1}, deflated(std::string(400 + 400 / 256 + 1025, 'a')), beyond},
        {"deflate, a stream cut short", {1}, deflated(std::string(400, 'a')).substr(0, 10),
         "has a chunk whose deflate stream is damaged or cut short"},
        {"szip claiming 1 GiB", {0, false, false, false, false, true}, szip_header, beyond},
        // Legitimately packed: the chunk itself, or less (an edge chunk).
        {"deflate, the chunk", {1}, deflated(std::string(400, '\0')), ""},
        {"deflate twice, the chunk", {2}, deflated(deflated(std::string(400, '\0'))), ""},
    };
    for (const Case& c : cases) {
        if (c.filters.szip && H5Zfilter_avail(H5Z_FILTER_SZIP) <= 0) continue;
        SCOPED_TRACE(c.name);
        write_ints(path, 100, 100, c.filters, &c.raw);
        std::vector<std::int32_t> v;
        EXPECT_EQ(read_ints(path, v), c.why);
        if (c.why.empty()) {
            EXPECT_EQ(v, std::vector<std::int32_t>(100, 0));
        }
    }
}

// A filter the reader cannot bound, and n-bit parameters beyond the chunk.
TEST(ReadBounds, FiltersWhoseOutputCannotBeBoundedAreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("f.h5");
    {
        // Filter 40000, registered only while the file is written.
        static H5Z_class2_t copy{H5Z_CLASS_T_VERS, 40000, 1, 1, "copy", nullptr, nullptr,
                                 [](unsigned, std::size_t, const unsigned[], std::size_t nbytes, std::size_t*,
                                    void**) { return nbytes; }};
        ASSERT_GE(H5Zregister(&copy), 0);
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t n = 10, chunk = 5;
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, &chunk);
        H5Pset_filter(dcpl, 40000, H5Z_FLAG_MANDATORY, 0, nullptr);
        const hid_t ds = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        std::vector<std::int32_t> v(10, 7);
        EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0);
        H5Dclose(ds);
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Fclose(file);
        ASSERT_GE(H5Zunregister(40000), 0);
    }
    std::vector<std::int32_t> v;
    EXPECT_EQ(read_ints(path, v), "is stored through filter 40000 (copy), whose output cannot be bounded");

    // n-bit whose parameters claim 2^20 packed values in a chunk of 100 (the
    // writer marked the full-precision values as passed through: that mark
    // is taken away too).
    write_ints(path, 100, 100, Filters{0, false, false, true});
    std::string b = test::read_file(path);
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i + 12 <= b.size(); i += 4) {
        // The parameters: 8 (count), 1, 100 (values), 1, 4 (value size): found as stored.
        const unsigned want[] = {8, 1, 100, 1, 4};
        if (std::memcmp(b.data() + i, want, sizeof want) == 0) {
            at = i;
            break;
        }
    }
    ASSERT_NE(at, std::string::npos);
    const unsigned packed = 0, many = 1u << 20;
    std::memcpy(&b[at + 4], &packed, 4);
    std::memcpy(&b[at + 8], &many, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
    EXPECT_EQ(read_ints(path, v), "is stored through filter 5 (nbit) with parameters beyond its chunks");
}

TEST(ReadBounds, ChunksNeverWrittenAreTakenOnlyAFewBeyondTheStoredOnes) {
    test::TempDir dir;
    const std::string path = dir.file("f.h5");
    struct Case {
        hsize_t n, chunk;
        std::vector<hsize_t> written;  // chunks stored (by index)
        // "{never}": the chunks never written at least, of a file that
        // holds an index entry of 8 bytes at most for each of its bytes.
        std::string why;
    };
    const auto first = [](hsize_t n) {
        std::vector<hsize_t> k(n);
        std::iota(k.begin(), k.end(), hsize_t{0});
        return k;
    };
    const std::vector<Case> cases = {
        {100, 1, {0, 1, 2, 3}, "declares 100 chunks, of which the file holds 4"},
        {72, 1, {0, 1, 2, 3}, ""},                                           // 68 never written: 64 beyond
        {73, 1, {0, 1, 2, 3}, "declares 73 chunks, of which the file holds 4"},
        {65536, 65536, {}, ""},                                              // one chunk of 256 KiB never written
        {1 << 20, 1 << 20, {}, "declares 1 chunk, of which the file holds 0"},  // 4 MiB never written
        {hsize_t{1} << 40, 1, {0},
         "declares 1099511627776 chunks, more than its file can hold, at least {never} of them never written"},
        // Refused before any lookup: more than twice the index entries of
        // the file and 64, which the chunks written alone cannot reach.
        {8192, 1, first(100),
         "declares 8192 chunks, more than its file can hold, at least {never} of them never written"},
        // Within what the file could hold, but looking up every chunk of
        // the grid through the 2 levels of its index (8 leaves) would take
        // more steps than its nodes and chunks allow: not so the chunks
        // written alone, and the chunks never written are named.
        {8192, 1, first(680), "declares 8192 chunks, of which the file holds 680"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " values in chunks of " << c.chunk);
        {
            const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
            const hid_t space = H5Screate_simple(1, &c.n, nullptr);
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            H5Pset_chunk(dcpl, 1, &c.chunk);
            const hid_t ds = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
            for (const hsize_t k : c.written) {
                const hsize_t origin = k * c.chunk;
                const std::vector<std::int32_t> values(c.chunk, static_cast<std::int32_t>(k + 1));
                EXPECT_GE(H5Dwrite_chunk(ds, H5P_DEFAULT, 0, &origin, values.size() * 4, values.data()), 0);
            }
            H5Dclose(ds);
            H5Pclose(dcpl);
            H5Sclose(space);
            H5Fclose(file);
        }
        std::string why = c.why;
        if (const std::size_t at = why.find("{never}"); at != std::string::npos) {
            hsize_t file_bytes = 0;
            const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
            EXPECT_GE(H5Fget_filesize(file, &file_bytes), 0);
            H5Fclose(file);
            why.replace(at, 7, std::to_string(c.n / c.chunk - file_bytes / 8));
        }
        std::vector<std::int32_t> v;
        ASSERT_EQ(read_ints(path, v), why);
        if (!why.empty()) continue;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const hsize_t k = i / c.chunk;
            const bool stored = std::find(c.written.begin(), c.written.end(), k) != c.written.end();
            ASSERT_EQ(v[i], stored ? static_cast<std::int32_t>(k + 1) : 0) << i;
        }
    }
}

// Reads of many chunks are made in pieces: every rank, extents that leave
// edge chunks, in the order HDF5 itself gives.
TEST(ReadBounds, ReadsInPiecesGiveTheWholeDataset) {
    test::TempDir dir;
    const std::string path = dir.file("f.h5");
    struct Case {
        std::vector<hsize_t> dims, chunk;
    };
    const std::vector<Case> cases = {
        {{1000}, {3}},
        {{37, 29}, {2, 3}},
        {{3, 300}, {1, 1}},
        {{300, 2}, {1, 1}},
        {{5, 7, 11, 13}, {2, 1, 3, 2}},
        {{2, 600, 3}, {1, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims.size() << " dimensions, first " << c.dims[0]);
        std::size_t n = 1;
        for (const hsize_t d : c.dims) n *= d;
        std::vector<std::int32_t> values(n);
        std::iota(values.begin(), values.end(), 1);
        {
            test::H5Fixture h(path);
            h.chunked_ints("d", {.dims = c.dims, .chunk = c.chunk, .values = values});
            h.close();
            ASSERT_TRUE(h.ok());
        }
        std::vector<std::int32_t> v;
        ASSERT_EQ(read_ints(path, v), "");
        EXPECT_EQ(v, values);
    }
}

// Names in chunks of one: the read costs what the file stores, not what its
// extent declares, nor HDF5's bookkeeping of every chunk at once.
void write_names(const std::string& path, hsize_t declared, hsize_t written) {
    std::vector<hsize_t> at(written);
    std::iota(at.begin(), at.end(), hsize_t{0});
    ASSERT_TRUE(test::write_names_in_chunks(path, declared, 1, at, std::vector<const char*>(written, "omega")));
}

int names_read(const std::string& path, bool expect_read) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::vector<std::string> names;
    std::string why;
    const bool read = h5::read_vlen_texts(h5::open_dataset(file.get(), "names"), 20, names, &why);
    return read == expect_read ? 0 : 1;
}

TEST(ReadBounds, NamesCostWhatTheFileStores) {
    test::TempDir dir;
    const std::string small = dir.file("small.h5"), large = dir.file("large.h5");
    // Declared far beyond the 4 names written: refused at once, whatever the extent.
    write_names(small, 10000, 4);
    write_names(large, 10000000, 4);
    const long long a = test::child_peak_bytes([&] { return names_read(small, false); });
    const long long b = test::child_peak_bytes([&] { return names_read(large, false); });
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LT(b - a, 8 * MiB);
    // Every chunk written: the read grows with the names, not with HDF5's
    // 4 KB of bookkeeping a chunk (400 MB for the larger file in one read;
    // the bound leaves room for the sanitizers' own bookkeeping).
    write_names(small, 10000, 10000);
    write_names(large, 100000, 100000);
    const long long c = test::child_peak_bytes([&] { return names_read(small, true); });
    const long long d = test::child_peak_bytes([&] { return names_read(large, true); });
    ASSERT_GT(c, 0);
    ASSERT_GT(d, 0);
    EXPECT_LT(d - c, 128 * MiB) << d - c;
}

TEST(ReadBounds, UnpackingCostsTheChunkNotTheStream) {
    test::TempDir dir;
    const std::string small = dir.file("small.h5"), large = dir.file("large.h5");
    const std::string a_raw = deflated(deflated("", MiB)), b_raw = deflated(deflated("", 64 * MiB));
    write_ints(small, 100, 100, Filters{2}, &a_raw);
    write_ints(large, 100, 100, Filters{2}, &b_raw);
    const auto refused = [](const std::string& path) {
        std::vector<std::int32_t> v;
        return read_ints(path, v).empty() ? 1 : 0;
    };
    const long long a = test::child_peak_bytes([&] { return refused(small); });
    const long long b = test::child_peak_bytes([&] { return refused(large); });
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LT(b - a, 8 * MiB);
}

// References that all name one object of 1 MiB: each is sound, together
// they name far more text than the file holds.
TEST(ReadBounds, ReferencesSharingOneObjectAreRefusedAtOnce) {
    test::TempDir dir;
    const auto write_shared = [&](const std::string& path, hsize_t n, bool share) {
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const std::string big(MiB, 'a');
        std::vector<const char*> names(n, "x");
        names[0] = big.c_str();
        EXPECT_GE(H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, names.data()), 0);
        const haddr_t offset = H5Dget_offset(ds);
        H5Dclose(ds);
        H5Sclose(space);
        H5Tclose(type);
        H5Fclose(file);
        if (!share) return;
        // Each stored reference (length, address, index: 16 bytes) becomes the first one.
        std::string b = test::read_file(path);
        for (hsize_t k = 1; k < n; ++k) b.replace(offset + 16 * k, 16, b, offset, 16);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(b.data(), static_cast<std::streamsize>(b.size()));
    };
    const std::string sound = dir.file("sound.h5"), small = dir.file("small.h5"), large = dir.file("large.h5");
    write_shared(sound, 3, false);
    EXPECT_EQ(names_read(sound, true), 0);
    write_shared(small, 40, true);
    write_shared(large, 4000, true);
    {
        h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(small);
        std::vector<std::string> names;
        std::string why;
        EXPECT_FALSE(h5::read_vlen_texts(h5::open_dataset(file.get(), "names"), 20, names, &why));
        EXPECT_EQ(why.rfind("has references that name 41943040 bytes of text, far more than the ", 0), 0u) << why;
    }
    const long long a = test::child_peak_bytes([&] { return names_read(small, false); });
    const long long b = test::child_peak_bytes([&] { return names_read(large, false); });
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LT(b - a, 8 * MiB);
}

// An OXR scan whose scanned names are declared n in chunks of one, the
// four real ones written, and whose table declares n rows in chunks never
// written: refused at once, whatever n.
TEST(ReadBounds, ScannedVariablesDeclaredBeyondTheFileRefuseTheScanAtOnce) {
    test::TempDir dir;
    const auto write = [&](const std::string& path, hsize_t n) {
        ASSERT_TRUE(test::write_example_oxr(path, test::ExampleScan{}));
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        const std::string names = "entry0/data_scan/scanned_variables/variables_names/name";
        const std::string table = "entry0/data_scan/scanned_variables/data";
        H5Ldelete(file, names.c_str(), H5P_DEFAULT);
        H5Ldelete(file, table.c_str(), H5P_DEFAULT);
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        const hsize_t one = 1, four = 4, start = 0, rows[2] = {n, 5}, row_chunk[2] = {1, 5};
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, &one);
        const hid_t ds = H5Dcreate2(file, names.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        const char* written[] = {"omega", "Monitor1", "AcquisitionTime", "phi"};
        const hid_t mem = H5Screate_simple(1, &four, nullptr);
        H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &four, nullptr);
        EXPECT_GE(H5Dwrite(ds, type, mem, space, H5P_DEFAULT, written), 0);
        const hid_t table_space = H5Screate_simple(2, rows, nullptr);
        const hid_t table_dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(table_dcpl, 2, row_chunk);
        const hid_t t = H5Dcreate2(file, table.c_str(), H5T_IEEE_F32LE, table_space, H5P_DEFAULT, table_dcpl,
                                   H5P_DEFAULT);
        EXPECT_GE(t, 0);
        for (const hid_t id : {ds, t}) H5Dclose(id);
        for (const hid_t id : {dcpl, table_dcpl}) H5Pclose(id);
        for (const hid_t id : {mem, space, table_space}) H5Sclose(id);
        H5Tclose(type);
        H5Fclose(file);
    };
    const std::string small = dir.file("small.nxs"), large = dir.file("large.nxs");
    write(small, 100000);
    write(large, 10000000);
    NexusType scan;
    read_nexus(large, scan);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message.rfind("read_nexus: dataset entry0/data_scan/scanned_variables/data declares "
                                        "10000000 chunks, more than its file can hold, at least ",
                                        0),
              0u)
        << nexus_error_message;
    const auto refused = [](const std::string& path) {
        NexusType s;
        read_nexus(path, s);
        return nexus_error ? 0 : 1;
    };
    const long long a = test::child_peak_bytes([&] { return refused(small); });
    const long long b = test::child_peak_bytes([&] { return refused(large); });
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LT(b - a, 8 * MiB);
}

}  // namespace
}  // namespace kolt
