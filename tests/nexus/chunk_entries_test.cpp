// The entries of a version-1 B-tree chunk index (the index of files written
// without the latest format, h5py's default) taken as the file stores them:
// crafted indexes are refused with the reason before HDF5 reads through them,
// never a crash, a loop or a read beyond a chunk; the files of the usual
// writers read as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include "support/file_patch.hpp"
#include "support/case_name.hpp"
#include "support/child_peak.hpp"
#include "support/chunk_nodes.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

constexpr unsigned long long MiB = 1024 * 1024;

// How the file of a one-dimensional dataset "d" of 32-bit integers k (k = 0,
// 1, ...) is written, with HDF5's default chunk index for its format (a
// version-1 B-tree, unless the latest format is asked for).
struct Format {
    std::size_t addr_len = 8;   // bytes of a file address
    hsize_t userblock = 0;      // bytes before the superblock
    bool v18 = false;           // version-2 object headers (still a version-1 B-tree)
    unsigned istore_k = 0;      // the B-tree's K (0: HDF5's 32)
};

struct Written {
    hsize_t n = 10000, chunk = 1000;
    bool deflate = false;
    Format format{};
};

bool write_ints(const std::string& path, const Written& w) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE), fapl = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_sizes(fcpl, w.format.addr_len, 8);
    if (w.format.userblock != 0) H5Pset_userblock(fcpl, w.format.userblock);
    if (w.format.istore_k != 0) H5Pset_istore_k(fcpl, w.format.istore_k);
    if (w.format.v18) H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    const hid_t space = H5Screate_simple(1, &w.n, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &w.chunk);
    if (w.deflate) H5Pset_deflate(dcpl, 6);
    const hid_t ds = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<std::int32_t> values(w.n);
    std::iota(values.begin(), values.end(), 0);
    const bool ok = ds >= 0 && H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    const bool closed = H5Fclose(file) >= 0;
    H5Pclose(fapl);
    H5Pclose(fcpl);
    return ok && closed;
}

// The version-1 B-tree chunk index of "d", in the bytes of its file written
// in the format given.
struct Tree {
    std::uint64_t base = 0;  // file offset of address 0
    std::vector<test::ChunkNode> nodes;

    Tree(const std::string& b, const Format& f) : base(f.userblock), nodes(test::chunk_nodes(b, f.addr_len)) {}
    const test::ChunkNode& root() const {
        const test::ChunkNode* r = &nodes.front();
        for (const test::ChunkNode& n : nodes)
            if (n.level > r->level) r = &n;
        return *r;
    }
    const test::ChunkNode& at_level(unsigned level) const {
        for (const test::ChunkNode& n : nodes)
            if (n.level == level) return n;
        return nodes.front();
    }
    // Makes child i of node n the node or bytes at file offset `offset`.
    void name(std::string& b, const test::ChunkNode& n, unsigned i, std::uint64_t offset) const {
        test::put_le(b, n.child_at(i), offset - base, n.addr_len);
    }
    std::uint64_t child(const std::string& b, const test::ChunkNode& n, unsigned i) const {
        return base + test::get_le(b, n.child_at(i), n.addr_len);
    }
};

// Reads "d" in full as read_into does (storage check, then read_whole); 0
// when it is refused with a reason that starts with `expected`, or, for an
// empty `expected`, when it reads the values it was written with.
int read_or_refuse(const std::string& path, const std::string& expected) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "d");
    std::string why = h5::storage_refusal(ds);
    if (why.empty()) {
        std::vector<std::int32_t> v(h5::element_count(ds).value_or(0));
        if (h5::read_whole(ds, H5T_NATIVE_INT32, v.data(), H5P_DEFAULT, &why)) {
            why = "read";
            for (std::size_t k = 0; k < v.size(); ++k)
                if (v[k] != static_cast<std::int32_t>(k)) why = "read other values";
            if (expected.empty() && why == "read") return 0;
        }
    }
    if (!expected.empty() && why.rfind(expected, 0) == 0) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return 1;
}

struct Crafted {
    std::string what;
    Written written;
    std::function<void(std::string&, const Tree&)> patch;
    std::string why;  // what the refusal starts with
};

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.what; }

const Written kOneLeaf{};                                      // 10 chunks of 4000 bytes
const Written kThreeLevels{5000, 1, false, {}};                // 5,000 chunks of 4 bytes
const Written kGzip{10000, 1000, true, {}};
const Format kV2Headers{8, 0, true, 0}, kUserBlock{8, 1024, false, 0}, kShortAddresses{4, 0, false, 4};

const std::vector<Crafted>& crafted() {
    const auto size_of_second = [](std::uint64_t size) {
        return [size](std::string& b, const Tree& t) { test::put_le(b, t.root().key_at(1), size, 4); };
    };
    const auto leaf_shift = [](std::uint64_t by) {
        return [by](std::string& b, const Tree& t) {
            t.name(b, t.root(), 1, t.child(b, t.root(), 0) + by);
        };
    };
    static const std::vector<Crafted> all = {
        // HDF5 reads the entry's 40 bytes and copies a chunk of 4000 out of them.
        {"unfiltered entry smaller than its chunk", kOneLeaf, size_of_second(40),
         "has an unfiltered chunk of 40 bytes where its chunks hold 4000"},
        {"unfiltered entry larger than its chunk", kOneLeaf, size_of_second(8000),
         "has an unfiltered chunk of 8000 bytes where its chunks hold 4000"},
        {"unfiltered entry smaller, version-2 headers", {10000, 1000, false, kV2Headers}, size_of_second(40),
         "has an unfiltered chunk of 40 bytes where its chunks hold 4000"},
        {"unfiltered entry smaller, user block", {10000, 1000, false, kUserBlock}, size_of_second(40),
         "has an unfiltered chunk of 40 bytes where its chunks hold 4000"},
        {"unfiltered entry smaller, 4-byte addresses", {10000, 1000, false, kShortAddresses},
         [](std::string& b, const Tree& t) { test::put_le(b, t.at_level(0).key_at(1), 40, 4); },
         "has an unfiltered chunk of 40 bytes where its chunks hold 4000"},
        {"two entries naming the same bytes", kOneLeaf, leaf_shift(0), "has chunks that share bytes of the file"},
        {"two entries sharing some bytes", kOneLeaf, leaf_shift(100), "has chunks that share bytes of the file"},
        {"two gzip entries naming the same bytes", kGzip,
         [](std::string& b, const Tree& t) {
             const auto& n = t.root();
             test::put_le(b, n.key_at(1), test::get_le(b, n.key_at(0), 4), 4);
             t.name(b, n, 1, t.child(b, n, 0));
         },
         "has chunks that share bytes of the file"},
        {"entry sharing bytes with user block entries", {10000, 1000, false, kUserBlock}, leaf_shift(0),
         "has chunks that share bytes of the file"},
        {"an entry beyond the file", kOneLeaf,
         [](std::string& b, const Tree& t) { t.name(b, t.root(), 1, b.size() - 100); },
         "has a chunk of 4000 bytes beyond the end of its file"},
        {"a gzip entry beyond the file", kGzip,
         [](std::string& b, const Tree& t) { test::put_le(b, t.root().key_at(1), 0x7fffffff, 4); },
         "has a chunk of 2147483647 bytes beyond the end of its file"},
        // The root names itself: HDF5's lookup descends for ever.
        {"a node naming itself", kThreeLevels,
         [](std::string& b, const Tree& t) { t.name(b, t.root(), 0, t.root().at); },
         "has a chunk index whose levels do not descend one by one"},
        {"a node naming the root", kThreeLevels,
         [](std::string& b, const Tree& t) { t.name(b, t.at_level(1), 0, t.root().at); },
         "has a chunk index whose levels do not descend one by one"},
        {"a node naming a leaf two levels down", kThreeLevels,
         [](std::string& b, const Tree& t) { t.name(b, t.root(), 0, t.at_level(0).at); },
         "has a chunk index whose levels do not descend one by one"},
        {"two nodes naming the same child", kThreeLevels,
         [](std::string& b, const Tree& t) { t.name(b, t.root(), 1, t.child(b, t.root(), 0)); },
         "has a chunk index whose nodes repeat"},
        {"a node naming more entries than it holds", kOneLeaf,
         [](std::string& b, const Tree& t) { test::put_le(b, t.root().at + 6, 65535, 2); },
         "has a chunk index that cannot be read"},
    };
    return all;
}

class CraftedEntries : public testing::TestWithParam<Crafted> {};

// Each crafted file is refused with its reason in a child process under a
// memory limit: never a crash, a loop or bytes read beyond a chunk.
TEST_P(CraftedEntries, AreRefusedBeforeHdf5ReadsThroughThem) {
    const Crafted& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.file("crafted.h5");
    ASSERT_TRUE(write_ints(path, c.written));
    {
        const h5::File file = h5::open_read_only(path);
        H5D_chunk_index_t index{};
        ASSERT_GE(H5Dget_chunk_index_type(h5::open_dataset(file.get(), "d").get(), &index), 0);
        ASSERT_EQ(index, H5D_CHUNK_IDX_BTREE);
    }
    std::string b = test::bytes_of(path);
    const Tree tree(b, c.written.format);
    ASSERT_FALSE(tree.nodes.empty());
    if (c.written.n == kThreeLevels.n) {
        ASSERT_GE(tree.root().level, 2u);
    }
    // The file as written reads.
    EXPECT_GT(test::child_peak_bytes([&] { return read_or_refuse(path, ""); }, 1024 * MiB), 0);
    c.patch(b, tree);
    test::store(path, b);
    EXPECT_GT(test::child_peak_bytes([&] { return read_or_refuse(path, c.why); }, 1024 * MiB), 0);
    // The count of stored chunks is refused alike.
    const auto refused = [&] {
        h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(path);
        const std::string why = h5::unwritten_chunks_refusal(h5::open_dataset(file.get(), "d"));
        return why.rfind(c.why, 0) == 0 ? 0 : 1;
    };
    EXPECT_GT(test::child_peak_bytes(refused, 1024 * MiB), 0);
}

INSTANTIATE_TEST_SUITE_P(ChunkEntries, CraftedEntries, testing::ValuesIn(crafted()), test::NamedByWhat{});

// Files of HDF5's own formats that read as written: deep trees (K = 2 and
// 20,000 chunks), 4-byte addresses, user blocks, version-2 headers.
TEST(ChunkEntries, HdfFormatsReadAsWritten) {
    const std::vector<std::pair<const char*, Written>> cases = {
        {"20,000 chunks", {20000, 1, false, {}}},
        {"20,000 gzip chunks", {20000, 1, true, {}}},
        {"20,000 chunks, K = 2, 4-byte addresses", {20000, 1, false, {4, 0, false, 2}}},
        {"user block, version-2 headers", {10000, 7, false, {8, 4096, true, 0}}},
        {"gzip, user block, 4-byte addresses", {10000, 300, true, {4, 512, false, 0}}},
    };
    test::TempDir dir;
    for (const auto& [what, written] : cases) {
        SCOPED_TRACE(what);
        const std::string path = dir.file("d.h5");
        ASSERT_TRUE(write_ints(path, written));
        EXPECT_EQ(read_or_refuse(path, ""), 0);
    }
}

struct ByH5py {
    std::string what;
    const char* code;  // writes dataset "d" of np.arange(n) as 32-bit integers to file p
};

void PrintTo(const ByH5py& c, std::ostream* os) { *os << c.what; }

// h5py's usual ways of writing chunked data.
const std::vector<ByH5py>& by_h5py() {
    static const std::vector<ByH5py> all = {
        {"unfiltered 1-D", "f = h5py.File(p, 'w'); f.create_dataset('d', data=a(10000), chunks=(1000,))"},
        {"gzip 1-D", "f = h5py.File(p, 'w'); f.create_dataset('d', data=a(10000), chunks=(999,), compression='gzip')"},
        {"unfiltered 2-D",
         "f = h5py.File(p, 'w'); f.create_dataset('d', data=a(60000).reshape(300, 200), chunks=(16, 16))"},
        {"gzip shuffle 2-D", "f = h5py.File(p, 'w'); f.create_dataset('d', data=a(60000).reshape(300, 200), "
                             "chunks=(7, 9), compression='gzip', shuffle=True)"},
        {"20,000 unfiltered chunks", "f = h5py.File(p, 'w'); f.create_dataset('d', data=a(20000), chunks=(1,))"},
        {"20,000 gzip chunks",
         "f = h5py.File(p, 'w'); f.create_dataset('d', data=a(20000), chunks=(1,), compression='gzip')"},
        {"chunks picked by h5py", "f = h5py.File(p, 'w'); f.create_dataset('d', data=a(100000), chunks=True)"},
        {"earliest format", "f = h5py.File(p, 'w', libver='earliest'); f.create_dataset('d', data=a(10000), "
                            "chunks=(100,))"},
        {"version-2 headers", "f = h5py.File(p, 'w', libver=('v108', 'v108')); f.create_dataset('d', data=a(10000), "
                              "chunks=(100,), compression='gzip')"},
        {"latest format", "f = h5py.File(p, 'w', libver='latest'); f.create_dataset('d', data=a(10000), "
                          "chunks=(100,), maxshape=(None,))"},
        {"user block", "f = h5py.File(p, 'w', userblock_size=512); f.create_dataset('d', data=a(10000), "
                       "chunks=(100,))"},
        {"grown list", "f = h5py.File(p, 'w'); d = f.create_dataset('d', shape=(0,), maxshape=(None,), dtype='<i4', "
                       "compression='gzip'); d.resize((10000,)); d[:] = a(10000)"},
        {"many attributes", "f = h5py.File(p, 'w'); d = f.create_dataset('d', data=a(10000), chunks=(100,))\n"
                            "for i in range(60): d.attrs['attribute%d' % i] = np.arange(20)"},
        {"many attributes, version-2 headers",
         "f = h5py.File(p, 'w', libver=('v108', 'v108')); d = f.create_dataset('d', data=a(10000), chunks=(100,))\n"
         "for i in range(60): d.attrs['attribute%d' % i] = np.arange(20)"},
        // The indexes of the latest format: fixed arrays (of 20,000 entries:
        // in pages), extensible arrays (chunks beyond the index block in
        // data blocks of super blocks, the unlimited dimension first or
        // not), a single chunk, chunks placed at creation; datasets grown and
        // shrunk; files that h5repack wrote again in the latest format (with
        // new filters: a dataset it only copies keeps its index).
        {"fixed array", "f = h5py.File(p, 'w', libver='latest'); f.create_dataset('d', data=a(10000), chunks=(100,))"},
        {"fixed array in pages, gzip", "f = h5py.File(p, 'w', libver='latest'); f.create_dataset('d', data=a(200000), "
                                       "chunks=(10,), compression='gzip')"},
        {"fixed array in pages", "f = h5py.File(p, 'w', libver='latest'); f.create_dataset('d', data=a(20000), "
                                 "chunks=(1,))"},
        {"extensible array of 20,000 gzip chunks", "f = h5py.File(p, 'w', libver='latest'); "
                                                   "f.create_dataset('d', data=a(20000), chunks=(1,), "
                                                   "maxshape=(None,), compression='gzip')"},
        {"extensible array, second dimension unlimited",
         "f = h5py.File(p, 'w', libver='latest'); f.create_dataset('d', data=a(60000).reshape(300, 200), "
         "chunks=(7, 9), maxshape=(300, None))"},
        {"single chunk", "f = h5py.File(p, 'w', libver='latest'); f.create_dataset('d', data=a(10000), "
                         "chunks=(10000,))"},
        {"single chunk, gzip", "f = h5py.File(p, 'w', libver='latest'); f.create_dataset('d', data=a(10000), "
                               "chunks=(10000,), compression='gzip')"},
        {"chunks placed at creation",
         "f = h5py.File(p, 'w', libver='latest'); c = h5py.h5p.create(h5py.h5p.DATASET_CREATE)\n"
         "c.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY); f.create_dataset('d', data=a(10000), chunks=(100,), dcpl=c)"},
        {"extensible array grown and shrunk",
         "f = h5py.File(p, 'w', libver='latest'); d = f.create_dataset('d', data=a(500), chunks=(10,), "
         "maxshape=(None,)); d.resize((30000,)); d[:] = a(30000); d.resize((7000,))"},
        {"extensible array grown and shrunk, gzip",
         "f = h5py.File(p, 'w', libver='latest'); d = f.create_dataset('d', data=a(500), chunks=(10,), "
         "maxshape=(None,), compression='gzip'); d.resize((30000,)); d[:] = a(30000); d.resize((7000,))"},
        {"fixed array grown and shrunk, gzip",
         "f = h5py.File(p, 'w', libver='latest'); d = f.create_dataset('d', data=a(500), chunks=(10,), "
         "maxshape=(30000,), compression='gzip'); d.resize((30000,)); d[:] = a(30000); d.resize((7000,))"},
        {"2-D extensible array grown and shrunk",
         "f = h5py.File(p, 'w', libver='latest'); d = f.create_dataset('d', shape=(10, 20), chunks=(3, 4), "
         "maxshape=(10, None), dtype='<i4'); d.resize((10, 3000)); d[:] = a(30000).reshape(10, 3000)\n"
         "d.resize((10, 700)); d[:] = a(7000).reshape(10, 700)"},
        // (HDF5 does not read back the unlimited extent of a file of 4-byte
        // lengths: an extensible array takes 8-byte ones.)
        {"extensible array, 4-byte addresses, user block",
         "fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS); fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)\n"
         "fapl.set_libver_bounds(h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST); fcpl.set_sizes(4, 8)\n"
         "fcpl.set_userblock(512); f = h5py.File(h5py.h5f.create(p.encode(), fcpl=fcpl, fapl=fapl))\n"
         "f.create_dataset('d', data=a(20000), chunks=(10,), maxshape=(None,), compression='gzip')"},
        {"fixed array in pages, 4-byte addresses and lengths",
         "fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS); fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)\n"
         "fapl.set_libver_bounds(h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST); fcpl.set_sizes(4, 4)\n"
         "f = h5py.File(h5py.h5f.create(p.encode(), fcpl=fcpl, fapl=fapl)); f.create_dataset('d', data=a(20000), "
         "chunks=(3,))"},
        {"repacked in the latest format, gzip",
         "f = h5py.File(p + '.0', 'w'); f.create_dataset('d', data=a(20000), chunks=(10,), maxshape=(None,), "
         "compression='gzip'); f.close()\nsubprocess.run(['h5repack', '-L', '-f', 'd:GZIP=1', p + '.0', p], "
         "check=True)"},
        {"repacked in the latest format, chunks of 7",
         "f = h5py.File(p + '.0', 'w'); f.create_dataset('d', data=a(20000), chunks=(10,)); f.close()\n"
         "subprocess.run(['h5repack', '-L', '-l', 'd:CHUNK=7', '-f', 'd:SHUF', '-f', 'd:GZIP=1', p + '.0', p], "
         "check=True)"},
    };
    return all;
}

class WrittenByH5py : public testing::TestWithParam<ByH5py> {};

TEST_P(WrittenByH5py, ReadsAsWritten) {
    if (!test::h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
    if (std::string(GetParam().code).find("h5repack") != std::string::npos && !test::runs("command -v h5repack"))
        GTEST_SKIP() << "h5repack (hdf5-tools) is not installed";
    test::TempDir dir;
    const std::string path = dir.file("d.h5"), script = dir.file("write.py");
    {
        std::ofstream out(script);
        out << "import subprocess, sys, h5py, numpy as np\np = sys.argv[1]\n"
               "def a(n): return np.arange(n, dtype='<i4')\n"
            << GetParam().code << "\nf.close()\n";
    }
    ASSERT_TRUE(test::runs("/usr/bin/python3 " + script + " " + path));
    EXPECT_EQ(read_or_refuse(path, ""), 0);
}

INSTANTIATE_TEST_SUITE_P(ChunkEntries, WrittenByH5py, testing::ValuesIn(by_h5py()), test::NamedByWhat{});

// Variable-length names in unfiltered chunks, as h5py writes them: each
// entry stores 16 bytes a name, not the 8 of a name in memory.
TEST(ChunkEntries, UnfilteredNamesByH5pyRead) {
    if (!test::h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
    test::TempDir dir;
    const std::string path = dir.file("names.h5");
    ASSERT_TRUE(test::runs("/usr/bin/python3 -c \"import h5py\nwith h5py.File('" + path +
                     "', 'w') as f: f.create_dataset('names', data=['name%d' % i for i in range(2500)], "
                     "dtype=h5py.string_dtype(), chunks=(100,))\""));
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "names");
    EXPECT_EQ(h5::storage_refusal(ds), "");
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(h5::read_vlen_texts(ds, 8, names, &why)) << why;
    ASSERT_EQ(names.size(), 2500u);
    EXPECT_EQ(names[2499], "name2499");
}

}  // namespace
}  // namespace kolt
