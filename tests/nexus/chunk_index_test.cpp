// The chunks of a dataset taken as its file stores them: chunk sizes in the
// stored form of the values, a grid bounded by what the file could hold,
// stored chunks found by their origin and counted once, unfiltered chunks of
// exactly a chunk's size, and the read of many chunks made in pieces.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/file_patch.hpp"
#include "support/child_peak.hpp"
#include "support/chunk_nodes.hpp"
#include "support/dataset_storage.hpp"
#include "support/h5_fixture.hpp"
#include "support/lookup3.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::kHeldBack;
using test::MiB;

// Variable-length names in gzip chunks of 1024, written in the way h5py
// writes a growing list (extent 0, unlimited, then extended and written):
// each chunk stores 16 bytes a name (length, heap address, index), twice
// their in-memory size.
void write_growing_names(const std::string& path, hsize_t n, std::size_t addr_len) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_sizes(fcpl, addr_len, 8);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const hsize_t zero = 0, unlimited = H5S_UNLIMITED, chunk = 1024;
    const hid_t space = H5Screate_simple(1, &zero, &unlimited);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &chunk);
    H5Pset_deflate(dcpl, 4);
    const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(H5Dset_extent(ds, &n), 0);
    std::vector<std::string> texts(n);
    std::vector<const char*> ptrs(n);
    for (hsize_t i = 0; i < n; ++i) {
        texts[i] = "variable_" + std::to_string(i);
        ptrs[i] = texts[i].c_str();
    }
    EXPECT_GE(H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()), 0);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Tclose(type);
    H5Fclose(file);
    H5Pclose(fcpl);
}

TEST(ChunkIndex, CompressedNamesAreBoundByTheirStoredForm) {
    test::TempDir dir;
    const std::string path = dir.file("names.h5");
    for (const std::size_t addr_len : {std::size_t{8}, std::size_t{4}})
        for (const hsize_t n : {hsize_t{130}, hsize_t{1024}, hsize_t{2500}}) {
            SCOPED_TRACE(testing::Message() << n << " names, " << addr_len << "-byte addresses");
            write_growing_names(path, n, addr_len);
            h5::ErrorPrintingOff quiet;
            const h5::File file = h5::open_read_only(path);
            const h5::Dataset ds = h5::open_dataset(file.get(), "names");
            const auto g = h5::chunk_grid(ds);
            ASSERT_TRUE(g);
            EXPECT_EQ(g->bytes, 1024 * (8 + addr_len));
            std::vector<std::string> names;
            std::string why;
            ASSERT_TRUE(h5::read_vlen_texts(ds, 20, names, &why)) << why;
            ASSERT_EQ(names.size(), n);
            EXPECT_EQ(names[n - 1], ("variable_" + std::to_string(n - 1) + std::string(20, ' ')).substr(0, 20));
        }
}

// Compounds and arrays take their variable-length members in the stored
// form too: {32-bit integer, string} is 4 + 16 bytes in the file, an array
// of 3 strings 3 x 16, where HDF5 reports 12 and 24 (their in-memory form).
TEST(ChunkIndex, CompoundsAndArraysOfVariableLengthValuesInTheirStoredForm) {
    test::TempDir dir;
    const std::string path = dir.file("compound.h5");
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, H5T_VARIABLE);
    const hid_t compound = H5Tcreate(H5T_COMPOUND, 12);
    H5Tinsert(compound, "n", 0, H5T_STD_I32LE);
    H5Tinsert(compound, "s", 4, text);
    const hsize_t three = 3, n = 10;
    const hid_t array = H5Tarray_create2(text, 1, &three);
    {
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, &n);
        H5Pset_deflate(dcpl, 6);
        for (const auto& [name, type] : {std::pair{"compound", compound}, std::pair{"array", array}})
            H5Dclose(H5Dcreate2(file, name, type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Fclose(file);
    }
    for (const hid_t t : {text, compound, array}) H5Tclose(t);
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    for (const auto& [name, bytes] : {std::pair{"compound", 20 * n}, std::pair{"array", 48 * n}}) {
        const auto g = h5::chunk_grid(h5::open_dataset(file.get(), name));
        ASSERT_TRUE(g) << name;
        EXPECT_EQ(g->bytes, bytes) << name;
    }
}

// Every chunk index HDF5 writes, with chunks of one byte (the smallest the
// bound on the grid allows for) all written or every other one written:
// read as written, the stored chunks found by their origin.
TEST(ChunkIndex, EveryIndexTypeIsReadWithChunksOfOneByte) {
    enum class Index { btree1, fixed_array, extensible_array, btree2, implicit, single };
    struct Case {
        const char* name;
        Index index;
        H5D_chunk_index_t expected;
    };
    const std::vector<Case> cases = {
        {"version-1 B-tree", Index::btree1, H5D_CHUNK_IDX_BTREE},
        {"fixed array", Index::fixed_array, H5D_CHUNK_IDX_FARRAY},
        {"extensible array", Index::extensible_array, H5D_CHUNK_IDX_EARRAY},
        {"version-2 B-tree", Index::btree2, H5D_CHUNK_IDX_BT2},
        {"no index (chunks placed at creation)", Index::implicit, H5D_CHUNK_IDX_NONE},
        {"single chunk", Index::single, H5D_CHUNK_IDX_SINGLE},
    };
    test::TempDir dir;
    const std::string path = dir.file("index.h5");
    const hsize_t dims[2] = {40, 50};
    for (const Case& c : cases)
        for (const bool deflate : {false, true})
            for (const hsize_t step : {1, 2}) {
                if (deflate && c.index == Index::implicit) continue;  // only without filters
                SCOPED_TRACE(testing::Message() << c.name << (deflate ? ", deflated" : "") << ", every "
                                                << step << " chunk written");
                const hsize_t unlimited[2] = {H5S_UNLIMITED, H5S_UNLIMITED}, growing[2] = {H5S_UNLIMITED, 50},
                              one[2] = {1, 1};
                const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
                if (c.index != Index::btree1) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
                const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
                const hsize_t* max = c.index == Index::btree2           ? unlimited
                                     : c.index == Index::extensible_array ? growing
                                                                          : dims;
                const hid_t space = H5Screate_simple(2, dims, max);
                const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
                H5Pset_chunk(dcpl, 2, c.index == Index::single ? dims : one);
                if (deflate) H5Pset_deflate(dcpl, 6);
                if (c.index == Index::implicit) H5Pset_alloc_time(dcpl, H5D_ALLOC_TIME_EARLY);
                const hid_t ds = H5Dcreate2(file, "d", H5T_STD_I8LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
                ASSERT_GE(ds, 0);
                std::vector<hsize_t> points;
                std::vector<std::int8_t> values, expected(dims[0] * dims[1], 0);
                for (hsize_t k = 0; k < dims[0] * dims[1]; k += step) {
                    points.insert(points.end(), {k / dims[1], k % dims[1]});
                    values.push_back(static_cast<std::int8_t>(k % 100 + 1));
                    expected[k] = values.back();
                }
                const hsize_t written = values.size();
                const hid_t mem = H5Screate_simple(1, &written, nullptr);
                H5Sselect_elements(space, H5S_SELECT_SET, written, points.data());
                EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_INT8, mem, space, H5P_DEFAULT, values.data()), 0);
                for (const hid_t id : {mem, space}) H5Sclose(id);
                H5Dclose(ds);
                H5Pclose(dcpl);
                H5Fclose(file);
                H5Pclose(fapl);

                h5::ErrorPrintingOff quiet;
                const h5::File f = h5::open_read_only(path);
                const h5::Dataset d = h5::open_dataset(f.get(), "d");
                H5D_chunk_index_t index{};
                ASSERT_GE(H5Dget_chunk_index_type(d.get(), &index), 0);
                EXPECT_EQ(index, c.expected);
                const auto g = h5::chunk_grid(d);
                ASSERT_TRUE(g);
                EXPECT_FALSE(g->beyond_file);
                const hsize_t chunks = c.index == Index::single ? 1 : dims[0] * dims[1];
                EXPECT_EQ(g->grid, chunks);
                EXPECT_EQ(g->stored, c.index == Index::implicit || c.index == Index::single ? chunks : written);
                ASSERT_EQ(h5::storage_refusal(d), "");
                std::vector<std::int8_t> read(expected.size(), -1);
                std::string why;
                ASSERT_TRUE(h5::read_whole(d, H5T_NATIVE_INT8, read.data(), H5P_DEFAULT, &why)) << why;
                EXPECT_EQ(read, expected);
            }
}

// A one-dimensional dataset "d" of 32-bit integers in chunks of `chunk`
// values, of which the first `written` chunks are stored (chunk k holding
// k + 1), with a version-1 B-tree as its chunk index (the default file
// format). With `deflate` chunk 0 is stored as a deflated chunk of zeros
// (a few bytes a thousand values), the others as a stream of nothing, for
// an index to be patched. With `noise` the values are written through
// deflate, chunk 0 holding values that do not compress (stored at about its
// full size) and chunk k > 0 holding k + 1 (a few hundred bytes), with a
// fixed array as the chunk index (the latest file format). With `latest`
// the file is of the latest format (a fixed array as the chunk index, or an
// extensible array with `unlimited`).
struct Written {
    hsize_t n = 0, chunk = 1, written = 0;
    bool deflate = false, noise = false;
    unsigned istore_k = 0;  // the file's K for chunk index nodes (0: HDF5's 32)
    bool latest = false, unlimited = false;
};

// Value i of "d" written with `noise`.
std::int32_t noise_value(hsize_t i, hsize_t chunk) {
    if (i >= chunk) return static_cast<std::int32_t>(i / chunk + 1);
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::int32_t>(x ^ (x >> 31));
}

void write_ints(const std::string& path, const Written& w) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (w.noise || w.latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    if (w.istore_k != 0) H5Pset_istore_k(fcpl, w.istore_k);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    H5Pclose(fapl);
    H5Pclose(fcpl);
    const hsize_t max = w.unlimited ? H5S_UNLIMITED : w.n;
    const hid_t space = H5Screate_simple(1, &w.n, &max);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &w.chunk);
    if (w.deflate || w.noise) H5Pset_deflate(dcpl, 6);
    const hid_t ds = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(ds, 0);
    if (w.noise) {
        std::vector<std::int32_t> all(w.n);
        for (hsize_t i = 0; i < w.n; ++i) all[i] = noise_value(i, w.chunk);
        EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data()), 0);
    }
    std::vector<std::int32_t> values(w.chunk);
    const std::string zeros = test::deflated("", w.chunk * 4), nothing = test::deflated("");
    for (hsize_t k = 0; k < (w.noise ? 0 : w.written); ++k) {
        const hsize_t origin = k * w.chunk;
        std::fill(values.begin(), values.end(), static_cast<std::int32_t>(k + 1));
        const std::string raw = !w.deflate ? std::string(reinterpret_cast<const char*>(values.data()), w.chunk * 4)
                                : k == 0   ? zeros
                                           : nothing;
        EXPECT_GE(H5Dwrite_chunk(ds, H5P_DEFAULT, 0, &origin, raw.size(), raw.data()), 0);
    }
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(file);
}

// The nodes of the version-1 B-tree chunk index of "d", in a file of 8-byte
// addresses.
using Node = test::ChunkNode;
using test::chunk_nodes;

// Every node above the leaves names its first child as each of its children:
// a walk of the index meets the nodes of that path again and again.
void share_children(std::string& b) {
    for (const Node& n : chunk_nodes(b))
        if (n.level > 0)
            for (unsigned i = 1; i < n.entries; ++i) test::put_le(b, n.child_at(i), test::get_le(b, n.child_at(0), 8), 8);
}

// Every entry of the index names the stored bytes of chunk 0.
void share_data(std::string& b) {
    std::size_t size_at = 0, addr_at = 0;
    for (const Node& n : chunk_nodes(b))
        if (n.level == 0 && n.entries > 0 && test::get_le(b, n.key_at(0) + 8, 8) == 0) {
            size_at = n.key_at(0);
            addr_at = n.child_at(0);
        }
    ASSERT_NE(addr_at, 0u);
    for (const Node& n : chunk_nodes(b))
        if (n.level == 0)
            for (unsigned i = 0; i < n.entries; ++i) {
                test::put_le(b, n.key_at(i), test::get_le(b, size_at, 4), 4);
                test::put_le(b, n.child_at(i), test::get_le(b, addr_at, 8), 8);
            }
}

// The chunk dimension in the layout message (version 3: class 2, two
// dimensions, the index address, the chunk and the value size) times `by`.
void grow_chunk(std::string& b, hsize_t chunk, std::uint64_t by) {
    const std::vector<Node> nodes = chunk_nodes(b);
    ASSERT_EQ(nodes.size(), 1u);
    const std::string pattern = std::string("\x03\x02\x02", 3) + test::le_bytes(nodes[0].at, 8);
    const std::size_t at = b.find(pattern);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(test::get_le(b, at + 11, 4), chunk);
    test::put_le(b, at + 11, chunk * by, 4);
}

// Where the layout message (version 3: class 2, two dimensions, the index
// address) names the root node of the chunk index.
std::size_t root_field(const std::string& b) {
    std::size_t root = 0;
    unsigned top = 0;
    for (const Node& n : chunk_nodes(b))
        if (n.level >= top) {
            top = n.level;
            root = n.at;
        }
    const std::string pattern = std::string("\x03\x02\x02", 3) + test::le_bytes(root, 8);
    const std::size_t at = b.find(pattern);
    EXPECT_NE(at, std::string::npos);
    return at + 3;
}

// The superblock's end-of-file address made the file's size (versions 0
// and 1, which hold no checksum; version 1 holds K for chunk index nodes).
void end_at_size(std::string& b) {
    const std::size_t eof = b[8] == 0 ? 40 : 44;
    test::put_le(b, eof, b.size(), 8);
}

// A chain of one-child nodes above the root of the chunk index, up to
// level `top`, appended to the file: each names the node below it as its
// only child, with the first and last keys of the root. Each takes
// `node_bytes` of the file (at least its 80 bytes: a writer reserves a node
// at its full size). The layout message then names the top of the chain.
void chain_above_root(std::string& b, unsigned top, std::size_t node_bytes) {
    const std::size_t field = root_field(b);
    std::size_t below = test::get_le(b, field, 8);
    const Node root = [&] {
        for (const Node& n : chunk_nodes(b))
            if (n.at == below) return n;
        return Node{};
    }();
    ASSERT_GT(root.entries, 0u);
    const std::string first = b.substr(root.key_at(0), Node::key), last = b.substr(root.key_at(root.entries), Node::key);
    for (unsigned level = root.level + 1; level <= top; ++level) {
        std::string node("TREE\x01", 5);
        node += static_cast<char>(level);
        node += std::string("\x01\x00", 2) + std::string(16, '\xff') + first + test::le_bytes(below, 8) + last;
        node.resize(std::max(node.size(), node_bytes), '\0');
        below = b.size();
        b += node;
    }
    test::put_le(b, field, below, 8);
    end_at_size(b);
}

// The K of chunk index nodes in a version-1 superblock made `k`.
void superblock_k(std::string& b, unsigned k) {
    ASSERT_EQ(b[8], 1) << "a superblock that holds K (written with a K of its own)";
    test::put_le(b, 24, k, 2);
}

// The bytes of a chunk index node of K 65535 at its full size, for a
// one-dimensional dataset: its header, 131,070 entries of a key (24 bytes)
// and a child address, and the last key.
constexpr std::size_t kFullNodeAtLargestK = 24 + 131070 * 32 + 24;

// The entries of the chunk index given again, each in a leaf of its own
// (its two keys and the chunk's address), under a root that names these
// leaves in order of their chunks, appended to the file: HDF5 reads each
// leaf at its full size for the chunk it holds. The root is reserved at its
// full size with K 65535, as a writer would, and the superblock made to say
// K is 65535.
void one_entry_leaves(std::string& b) {
    const std::size_t field = root_field(b);
    struct Leaf {
        std::uint64_t offset;
        std::string left, child, right;
    };
    std::vector<Leaf> leaves;
    for (const Node& n : chunk_nodes(b))
        if (n.level == 0)
            for (unsigned i = 0; i < n.entries; ++i)
                leaves.push_back({test::get_le(b, n.key_at(i) + 8, 8), b.substr(n.key_at(i), Node::key),
                                  b.substr(n.child_at(i), 8), b.substr(n.key_at(i + 1), Node::key)});
    ASSERT_FALSE(leaves.empty());
    std::sort(leaves.begin(), leaves.end(), [](const Leaf& x, const Leaf& y) { return x.offset < y.offset; });
    std::string root = std::string("TREE\x01\x01", 6) + test::le_bytes(leaves.size(), 2) + std::string(16, '\xff');
    for (const Leaf& l : leaves) {
        root += l.left + test::le_bytes(b.size(), 8);
        b += std::string("TREE\x01\x00\x01\x00", 8) + std::string(16, '\xff') + l.left + l.child + l.right;
    }
    root += leaves.back().right;
    root.resize(kFullNodeAtLargestK, '\0');
    test::put_le(b, field, b.size(), 8);
    b += root;
    superblock_k(b, 65535);
    end_at_size(b);
}

// The root of the chunk index, a leaf, split into a root of level 1 over a
// leaf of one entry for each of its chunks, all of them written in the
// bytes the root leaf was reserved at (K 64: 4,144 bytes), and the
// superblock made to say K is 65535: each node lies a full node of K 65535
// before the end of the file when the root does.
void one_entry_leaves_in_place(std::string& b) {
    const std::vector<Node> nodes = chunk_nodes(b);
    ASSERT_EQ(nodes.size(), 1u);
    const Node& old = nodes[0];
    ASSERT_EQ(old.level, 0u);
    const std::size_t n = old.entries, root_bytes = 24 + n * 32 + 24, leaf_bytes = 80;
    ASSERT_LE(root_bytes + n * leaf_bytes, 24 + 128 * 32 + 24u) << "within the root as reserved";
    std::string root = std::string("TREE\x01\x01", 6) + test::le_bytes(n, 2) + std::string(16, '\xff'), leaves;
    for (unsigned i = 0; i < n; ++i) {
        const std::string left = b.substr(old.key_at(i), Node::key), right = b.substr(old.key_at(i + 1), Node::key);
        root += left + test::le_bytes(old.at + root_bytes + i * leaf_bytes, 8);
        leaves += std::string("TREE\x01\x00\x01\x00", 8) + std::string(16, '\xff') + left +
                  b.substr(old.child_at(i), 8) + right;
    }
    root += b.substr(old.key_at(n), Node::key);
    b.replace(old.at, root.size() + leaves.size(), root + leaves);
    superblock_k(b, 65535);
}

// The first leaf entry of the chunk index names the bytes of the root node
// (a chunk of 4 bytes, as its chunks are).
void entry_on_a_node(std::string& b) {
    const std::size_t field = root_field(b);
    for (const Node& n : chunk_nodes(b))
        if (n.level == 0 && n.entries > 0) {
            test::put_le(b, n.child_at(0), test::get_le(b, field, 8), 8);
            return;
        }
    FAIL() << "no leaf";
}

// The fixed-array chunk index of a one-dimensional filtered dataset, in a
// file of 8-byte addresses and lengths, made to name the stored chunk of its
// first entry (address, stored size, filter mask) in every entry, its data
// block sealed again with its checksum. The header ("FAHD", version, client
// 1 for filtered chunks, entry size, page bits, entries, data block address)
// leads to the data block ("FADB", version, client, header address, the
// entries, the checksum), here of one page.
void share_fixed_array_data(std::string& b) {
    const std::size_t hdr = b.find("FAHD");
    ASSERT_NE(hdr, std::string::npos);
    ASSERT_EQ(b[hdr + 5], 1) << "an index of filtered chunks";
    const std::size_t entry = static_cast<unsigned char>(b[hdr + 6]);
    const std::uint64_t entries = test::get_le(b, hdr + 8, 8), block = test::get_le(b, hdr + 16, 8);
    ASSERT_LE(entries, std::uint64_t{1} << static_cast<unsigned char>(b[hdr + 7])) << "a data block of one page";
    ASSERT_EQ(b.compare(block, 4, "FADB"), 0);
    const std::size_t first = block + 14, end = first + entries * entry;
    ASSERT_LE(end + 4, b.size());
    ASSERT_EQ(test::lookup3(b.data() + block, end - block), test::get_le(b, end, 4)) << "the checksum as HDF5 wrote it";
    for (std::uint64_t i = 1; i < entries; ++i) b.replace(first + i * entry, entry, b, first, entry);
    test::put_le(b, end, test::lookup3(b.data() + block, end - block), 4);
}

// The latest format seals its object headers, and the headers of a fixed or
// extensible array, with a checksum (Jenkins lookup3) that HDF5 checks: a
// patched one is sealed again, so that HDF5 would read it as written.
// The first chunk of a version-2 object header ("OHDR", version, flags,
// optional times and attribute limits, the chunk's size in 1 to 8 bytes by
// the flags, the messages) that holds byte `inside`, sealed again.
void reseal_object_header(std::string& b, std::size_t inside) {
    const std::size_t oh = b.rfind("OHDR", inside);
    ASSERT_NE(oh, std::string::npos);
    const unsigned flags = static_cast<unsigned char>(b[oh + 5]);
    const std::size_t at = oh + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    const std::size_t n = std::size_t{1} << (flags & 3);
    const std::size_t end = at + n + test::get_le(b, at, n);
    ASSERT_GT(end, inside);
    test::put_le(b, end, test::lookup3(b.data() + oh, end - oh), 4);
}

// Where the fixed-array ("FAHD") or extensible-array ("EAHD") header of the
// chunk index of "d" is in a file of 8-byte addresses and lengths, and where
// the layout message (version 4) that names it keeps the array's creation
// parameters (the fixed array's page bits; the extensible array's element
// bits, index block elements, super block minimum, data block minimum and
// page bits), just before the header's address.
struct ArrayIndex {
    std::size_t header = 0, params = 0;
};

ArrayIndex array_index(const std::string& b, const char* magic) {
    ArrayIndex a;
    a.header = b.find(magic);
    EXPECT_NE(a.header, std::string::npos) << magic;
    const bool fixed = std::string(magic) == "FAHD";
    const std::size_t params = fixed ? 1 : 5;
    const std::string named = test::le_bytes(a.header, 8);
    for (std::size_t addr = b.find(named); addr != std::string::npos; addr = b.find(named, addr + 1))
        if (addr > params && b[addr - params - 1] == (fixed ? 3 : 4)) {  // the index type
            a.params = addr - params;
            return a;
        }
    ADD_FAILURE() << "no layout message names the " << magic << " header";
    return a;
}

// Offsets in a fixed-array header: class, element size, page bits, element
// count, data block address; in an extensible-array header: class, element
// size, element bits, index block elements, data block minimum, super block
// minimum, page bits, then super blocks, their bytes, data blocks, their
// bytes, the highest index set + 1, the elements realized.
constexpr std::size_t kClass = 5, kElementSize = 6, kFixedPageBits = 7, kFixedCount = 8, kFixedHeader = 24;
constexpr std::size_t kElementBits = 7, kDataBlockMinimum = 9, kSuperBlockMinimum = 10, kExtensiblePageBits = 11,
                      kHighestSet = 44, kRealized = 52, kExtensibleHeader = 68;

// The array header of the chunk index of "d" (and, through `layout`, the
// parameters of its layout message) patched by `edit` and sealed again.
std::function<void(std::string&)> array_patch(const char* magic,
                                              std::function<void(std::string& b, std::size_t header, std::size_t layout)> edit) {
    return [magic, edit](std::string& b) {
        const ArrayIndex a = array_index(b, magic);
        edit(b, a.header, a.params);
        const std::size_t len = std::string(magic) == "FAHD" ? kFixedHeader : kExtensibleHeader;
        test::put_le(b, a.header + len, test::lookup3(b.data() + a.header, len), 4);
        reseal_object_header(b, a.params);
    };
}

// The maximum extent of "d" (a version-2 dataspace message of one
// dimension and a maximum equal to it: version, rank, flags, type, size,
// maximum) made `max`.
void grow_maximum(std::string& b, std::uint64_t max) {
    const std::string prefix("\x02\x01\x01\x01", 4);
    for (std::size_t at = b.find(prefix); at != std::string::npos; at = b.find(prefix, at + 1))
        if (at + 20 <= b.size() && b.compare(at + 4, 8, b, at + 12, 8) == 0) {
            test::put_le(b, at + 12, max, 8);
            reseal_object_header(b, at);
            return;
        }
    FAIL() << "no dataspace message of one dimension";
}

// The first chunk dimension of the layout message of "d" (version 4, one
// dimension and the value's, of one byte each, before the index type)
// made `dim`.
void layout_chunk(std::string& b, std::size_t params, unsigned dim) {
    const std::size_t type = params - 1;
    ASSERT_EQ(b.compare(type - 7, 5, std::string("\x04\x02\x00\x02\x01", 5)), 0) << "a one-byte chunk dimension";
    b[type - 2] = static_cast<char>(dim);
}

// Reads "d" in full as read_into does (storage check, then read_whole);
// 0 when it is refused with a reason that starts with `expected`.
int refused_with(const std::string& path, const std::string& expected) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "d");
    std::string why = h5::storage_refusal(ds);
    if (why.empty()) {
        try {
            std::vector<std::int32_t> v(h5::element_count(ds).value_or(0));
            if (h5::read_whole(ds, H5T_NATIVE_INT32, v.data(), H5P_DEFAULT, &why)) why = "read";
        } catch (...) {
            why = "out of memory";
        }
    }
    if (why.rfind(expected, 0) == 0) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return 1;
}

// 0 when "d" is read in full as written (every chunk written).
int reads_as_written(const std::string& path, const Written& w) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "d");
    std::string why = h5::storage_refusal(ds);
    std::vector<std::int32_t> v(w.n);
    if (why.empty() && !h5::read_whole(ds, H5T_NATIVE_INT32, v.data(), H5P_DEFAULT, &why)) why += " (read)";
    for (hsize_t i = 0; i < w.n && why.empty(); ++i)
        if (v[i] != (w.noise ? noise_value(i, w.chunk) : static_cast<std::int32_t>(i / w.chunk + 1)))
            why = "value " + std::to_string(i) + " differs";
    if (why.empty()) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return 1;
}

// Crafted chunk indexes, at two sizes each: refused with the reason, within
// a memory limit, at a cost that does not grow with what the index claims.
// A file written with `noise` is read as written before it is patched.
TEST(ChunkIndex, CraftedIndexesAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<Written(int size)> written;
        std::function<void(std::string&)> patch;
        std::function<std::string(int size)> why;
        unsigned long long limit = 1024 * MiB;  // of the child's address space
    };
    // Datasets of the latest format: `chunks` chunks of `chunk` values
    // indexed by a fixed array (the first `written` stored), or all stored
    // and indexed by an extensible array.
    const auto fixed = [](hsize_t chunks, hsize_t chunk, hsize_t written, bool deflate = false) {
        Written w{chunks * chunk, chunk, written, deflate};
        w.latest = true;
        return w;
    };
    const auto extensible = [](hsize_t chunks, hsize_t chunk) {
        Written w{chunks * chunk, chunk, chunks};
        w.latest = w.unlimited = true;
        return w;
    };
    const auto set = [](std::size_t at, std::uint64_t v, std::size_t n = 1) {
        return [=](std::string& b, std::size_t header, std::size_t) { test::put_le(b, header + at, v, n); };
    };
    const unsigned long long small = 300 * MiB;
    const std::vector<Case> cases = {
        // HDF5's walk of the index counts the leaves of the first path many
        // times over: as many as the grid needs (about 6,700 for 4,000).
        {"nodes that name one child as all their children",
         [](int s) { return Written{hsize_t(4064) * s, 1, hsize_t(4000) * s}; }, share_children,
         [](int) { return std::string("has a chunk index whose nodes repeat"); }},
        // 1.6 M chunks in a file of some 200 KB: beyond the index entries it
        // could hold, refused before any lookup.
        {"a grid beyond the file's index entries",
         [](int s) { return Written{hsize_t(1600000) * s, 1, 4000}; }, share_children,
         [](int s) { return "declares " + std::to_string(1600000 * s) + " chunks, more than its file can hold"; }},
        // 5,000 chunks of one value in a file of some 3.5 KB (one chunk
        // written): beyond the index entries of 8-byte addresses it could
        // hold, refused before any lookup.
        {"a grid beyond the index entries of a small file", [](int s) { return Written{hsize_t(5000) * s, 1, 1}; },
         [](std::string&) {},
         [](int s) { return "declares " + std::to_string(5000 * s) + " chunks, more than its file can hold"; }},
        // An entry that names the bytes of an index node, not of a chunk:
        // HDF5 would read the node's bytes as values.
        {"an entry whose bytes lie in an index node", [](int s) { return Written{hsize_t(1000) * s, 1, hsize_t(1000) * s}; },
         entry_on_a_node, [](int) { return std::string("has chunks that share bytes of the file"); }},
        // A chain of one-child nodes up to level 255 above a root of level 1,
        // each reserved at its full size (2,096 bytes with K 32): every
        // lookup, ours and HDF5's read alike, would descend 256 nodes.
        {"a chain of one-child nodes above the root",
         [](int s) { return Written{hsize_t(4000) * s, 1, hsize_t(4000) * s}; },
         [](std::string& b) { chain_above_root(b, 255, 2096); },
         [](int s) {
             return "has a chunk index 256 levels deep, more than its " + std::to_string(4000 * s) + " chunks need";
         }},
        // A chain of 80-byte nodes up to level 11 in a file whose superblock
        // says K is 65535: HDF5 reads each node at 4 MB, beyond the end of
        // the file for the nodes near it, and holds the 12 of a lookup's path
        // at once, with their native keys (some 490 MB in all). Refused
        // within an address space of 300 MiB.
        {"a chain of nodes that HDF5 reads at the full size of a large K",
         [](int s) { return Written{hsize_t(4000) * s, 1, hsize_t(4000) * s, false, false, 64}; },
         [](std::string& b) {
             superblock_k(b, 65535);
             chain_above_root(b, 11, 0);
         },
         [](int) {
             return std::string(
                 "has a chunk index node that HDF5 reads at 4194288 bytes, beyond the end of its file");
         },
         300 * MiB},
        // The chunks of 1,000 values of a file of 8 MB, or of 100 values,
        // each under a leaf of its own below a root of 2,000 or 20,000
        // entries, with K 65535: HDF5 would read a leaf of 4 MB for each
        // chunk (8 GB, or 80 GB) where the file holds 12 MB.
        {"one-entry leaves that HDF5 reads at the full size of a large K",
         [](int s) { return Written{2000000, hsize_t(1000) / s, hsize_t(2000) * s, false, false, 64}; },
         one_entry_leaves,
         [](int s) {
             return "has a chunk index of " + std::to_string(2000 * s + 1) +
                    " nodes that HDF5 reads at 4194288 bytes each, more than the";
         },
         300 * MiB},
        // A chain of 3 nodes above a root leaf, each at the full size of K
        // 65535 in a file of 17 MB: the nodes fit the file, but HDF5 holds
        // the 4 of a lookup's path at 41 MB each with their native keys.
        {"a path that HDF5 holds with its native keys beyond twice the file",
         [](int) { return Written{110 * 10000, 10000, 110, false, false, 64}; },
         [](std::string& b) {
             superblock_k(b, 65535);
             chain_above_root(b, 3, kFullNodeAtLargestK);
         },
         [](int) {
             return std::string("has a chunk index 4 levels deep whose nodes HDF5 holds at 40894160 bytes each");
         },
         300 * MiB},
        // A root over 4 one-entry leaves, all in the first 4 KB of a file
        // of 12.6 MB that says K is 65535: each node lies within the file at
        // its full size of 4 MB, its path of 2 nodes within what a path may
        // hold, but HDF5 reads the 5 nodes at 21 MB, more than the file
        // (not more than twice the file).
        {"nodes that HDF5 reads at the full size of a large K beyond the file together",
         [](int) { return Written{4 * 787500, 787500, 4, false, false, 64}; }, one_entry_leaves_in_place,
         [](int) {
             return std::string("has a chunk index of 5 nodes that HDF5 reads at 4194288 bytes each, more than the");
         },
         300 * MiB},
        // 100 index entries that name one deflated chunk of 4 MiB of zeros.
        {"entries that name the same stored bytes",
         [](int s) { return Written{hsize_t(1 << 20) * 100 * s, 1 << 20, hsize_t(100) * s, true}; }, share_data,
         [](int) { return std::string("has chunks that share bytes of the file"); }},
        // The same in a fixed-array index (whose entries give address,
        // stored size and filter mask, with no key to compare): 40 entries
        // that name one stored chunk of 64 KiB, in a file of some 70 KB, and
        // 400 in some 110 KB. Read, they would repeat the values of that
        // chunk where the file holds others.
        {"fixed-array entries that name the same stored bytes",
         [](int s) {
             return Written{hsize_t(1 << 14) * 40 * s, 1 << 14, hsize_t(40) * s, false, true};
         },
         share_fixed_array_data,
         [](int) { return std::string("has chunks whose stored sizes sum to"); }},
        // One stored chunk of 4 KB whose chunk dimension says 10,000 times
        // that: HDF5 would allocate and zero-fill them, then read beyond the
        // file. Its index entry still gives the stored size.
        {"chunk dimensions beyond the stored chunk",
         [](int) { return Written{1000, 1000, 1}; },
         [](std::string& b) { grow_chunk(b, 1000, 10000); },
         [](int) { return std::string("has an unfiltered chunk of 4000 bytes where its chunks hold 40000000"); }},
        // A fixed array must hold exactly the entries HDF5 writes for the
        // dataset: its class, entry size, page bits and count are what HDF5
        // sizes the data block and decodes it by, and reads entries of.
        // One entry for 4 chunks: HDF5 reads the entries of chunks 2 to 4
        // from beyond its buffer and reads their values from what it finds.
        {"a fixed array of 1 entry for 4 chunks", [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         array_patch("FAHD", set(kFixedCount, 1, 8)),
         [](int s) { return "has a chunk index of 1 entry where its dataset has " + std::to_string(4 * s) + " chunks"; },
         small},
        // Entries of 0 bytes over 2^16 chunks: HDF5 decodes 8-byte addresses
        // from a data block it sized at 0 bytes an entry.
        {"fixed-array entries of 0 bytes", [&](int s) { return fixed(65536 * s, 1, 1); },
         array_patch("FAHD", set(kElementSize, 0)),
         [](int) { return std::string("has a chunk index of 0-byte entries where its chunks take 8"); }, small},
        // One byte more an entry than its chunks take: HDF5 decodes the
        // entries, and checks the data block's checksum, over more bytes than
        // were written.
        {"fixed-array entries of 9 bytes", [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         array_patch("FAHD", set(kElementSize, 9)),
         [](int) { return std::string("has a chunk index of 9-byte entries where its chunks take 8"); }, small},
        // 2^63 + 1 entries in pages of 2^63 (the layout's page bits too): the
        // page count wraps to 0 and HDF5 decodes them all into a buffer
        // whose size wrapped as well.
        {"2^63 + 1 fixed-array entries in pages of 2^63", [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         array_patch("FAHD",
                     [](std::string& b, std::size_t header, std::size_t layout) {
                         test::put_le(b, header + kFixedCount, (std::uint64_t{1} << 63) + 1, 8);
                         b[header + kFixedPageBits] = b[layout] = 63;
                     }),
         [](int s) {
             return "has a chunk index of 9223372036854775809 entries where its dataset has " + std::to_string(4 * s) +
                    " chunks";
         },
         small},
        // Filtered chunks whose chunk dimension grew from 50 to 100 values:
        // a chunk of 400 bytes takes a 3-byte stored size, so HDF5 decodes
        // entries of 15 bytes from a data block the header sized at 14.
        {"fixed-array entries smaller than the chunk's size needs",
         [&](int s) { return fixed(2000 * s, 50, 2000 * s, true); },
         array_patch("FAHD", [](std::string& b, std::size_t, std::size_t layout) { layout_chunk(b, layout, 100); }),
         [](int) { return std::string("has a chunk index of 14-byte entries where its chunks take 15"); }, small},
        {"a fixed array of filtered chunks for unfiltered ones", [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         array_patch("FAHD", set(kClass, 1)),
         [](int) { return std::string("has a chunk index of filtered chunks where its chunks are not filtered"); },
         small},
        // Pages of 2 entries in the header, of 1024 in the layout: HDF5 would
        // read the unpaged data block as pages.
        {"fixed-array page bits other than its layout's", [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         array_patch("FAHD", set(kFixedPageBits, 1)),
         [](int) { return std::string("has a chunk index with page bits 1 where its layout has 10"); }, small},
        // Entries of 3,000 or 30,000 chunks (750 times the chunks written,
        // the maximum extent grown as well) in a data block of pages of
        // 1024, the file then padded to end one byte short of where that
        // data block ends.
        {"a fixed-array data block that ends a byte beyond its file",
         [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         [=](std::string& b) {
             const std::uint64_t entries = 750 * test::get_le(b, b.find("FAHD") + kFixedCount, 8);
             grow_maximum(b, entries * 1000);
             array_patch("FAHD", set(kFixedCount, entries, 8))(b);
             const std::uint64_t block = test::get_le(b, b.find("FAHD") + kFixedCount + 8, 8),
                                 pages = (entries + 1023) / 1024;
             // "FADB", version, class, header address, the bitmap, the
             // checksum, then each page's entries and checksum.
             const std::uint64_t end = block + 14 + (pages + 7) / 8 + 4 + entries * 8 + pages * 4;
             ASSERT_LT(b.size(), end - 1);
             b.resize(end - 1, '\0');
         },
         [](int s) {
             return "has a chunk index whose data block of " + std::string(s == 1 ? "24031" : "240142") +
                    " bytes lies beyond the end of its file";
         },
         small},
        // Pages of 2^64 entries, in the layout and the header alike: HDF5
        // checks the layout's only for 0, and shifts by them.
        {"fixed-array pages of 2^64 entries", [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         array_patch("FAHD",
                     [](std::string& b, std::size_t header, std::size_t layout) {
                         b[header + kFixedPageBits] = b[layout] = 64;
                     }),
         [](int) { return std::string("has a chunk index with page bits 64, which HDF5 does not take"); }, small},
        // A maximum extent of 2^40 values in chunks of 1000, with as many
        // entries in the header: a data block of some 8 TB in a file of a
        // few KB, whose page bitmap HDF5 allocates and reads.
        {"a fixed-array data block beyond its file", [&](int s) { return fixed(4 * s, 1000, 4 * s); },
         [=](std::string& b) {
             grow_maximum(b, std::uint64_t{1} << 40);
             array_patch("FAHD", set(kFixedCount, 1099511628, 8))(b);
         },
         [](int) { return std::string("has a chunk index whose data block of 8800522228 bytes lies beyond"); },
         small},
        // An extensible array must hold the parameters of its layout message,
        // which must be ones HDF5 takes. A data block minimum of 0 in the
        // header, with element bits of 28 that keep the index block of the
        // size written: HDF5 divides by it to find a chunk's super block.
        {"an extensible-array data block minimum of 0", [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD",
                     [](std::string& b, std::size_t header, std::size_t) {
                         b[header + kDataBlockMinimum] = 0;
                         b[header + kElementBits] = 28;
                     }),
         [](int) { return std::string("has a chunk index with data block minimum 0 where its layout has 16"); },
         small},
        // A minimum of 3 in the layout and the header: HDF5 takes its log2
        // as if it were a power of two, and finds other blocks than written.
        {"an extensible-array data block minimum of 3", [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD",
                     [](std::string& b, std::size_t header, std::size_t layout) {
                         b[header + kDataBlockMinimum] = b[layout + 3] = 3;
                     }),
         [](int) { return std::string("has a chunk index with data block minimum 3, which HDF5 does not take"); },
         small},
        {"extensible-array entries of 0 bytes", [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD", set(kElementSize, 0)),
         [](int) { return std::string("has a chunk index of 0-byte entries where its chunks take 8"); }, small},
        // A header's parameters other than its layout's, by which HDF5
        // sizes the index block or pages the data blocks: a super block more
        // (its address in the index block), or pages of 2048 elements where
        // its writers page blocks of more than 1024.
        {"extensible-array element bits other than its layout's", [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD", set(kElementBits, 33)),
         [](int) { return std::string("has a chunk index with element bits 33 where its layout has 32"); }, small},
        {"extensible-array page bits other than its layout's", [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD", set(kExtensiblePageBits, 11)),
         [](int) { return std::string("has a chunk index with page bits 11 where its layout has 10"); }, small},
        // Parameters HDF5 does not make an array of, in the layout and the
        // header alike. A super block minimum of 1: HDF5 would lay the index
        // block out with no data block addresses, where its writers put 6.
        {"an extensible-array super block minimum of 1", [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD",
                     [](std::string& b, std::size_t header, std::size_t layout) {
                         b[header + kSuperBlockMinimum] = b[layout + 2] = 1;
                     }),
         [](int) { return std::string("has a chunk index with super block minimum 1, which HDF5 does not take"); },
         small},
        // Pages of 4 elements, as many as the index block holds but fewer
        // than a data block of the first super block holds (4 x 16; the
        // data blocks before it hang from the index block): HDF5 would page
        // the data blocks.
        {"extensible-array pages smaller than a super block's data blocks",
         [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD",
                     [](std::string& b, std::size_t header, std::size_t layout) {
                         b[header + kExtensiblePageBits] = b[layout + 4] = 2;
                     }),
         [](int) { return std::string("has a chunk index with page bits 2, which HDF5 does not take"); }, small},
        // 3 chunks, with element bits 2, a data block minimum of 1 and pages
        // of 4 elements: each within the others' bounds, but 3 super blocks,
        // fewer than the 4 the index block addresses (HDF5 counts the super
        // blocks it addresses beyond them as 3 - 4, wrapped).
        {"extensible-array element bits fewer than its index block addresses",
         [&](int) { return extensible(3, 10); },
         array_patch("EAHD",
                     [](std::string& b, std::size_t header, std::size_t layout) {
                         b[header + kElementBits] = b[layout] = 2;
                         b[header + kDataBlockMinimum] = b[layout + 3] = 1;
                         b[header + kExtensiblePageBits] = b[layout + 4] = 2;
                     }),
         [](int) { return std::string("has a chunk index with element bits 2, which HDF5 does not take"); }, small},
        // Element bits of 8 (and pages of 2^8), in the layout and the header:
        // 5 super blocks address 500 entries, and HDF5 looks the chunks of
        // the 600 set beyond them up past its table of super blocks.
        {"extensible-array element bits too few for its chunks", [&](int s) { return extensible(600 * s, 10); },
         array_patch("EAHD",
                     [](std::string& b, std::size_t header, std::size_t layout) {
                         b[header + kElementBits] = b[layout] = 8;
                         b[header + kExtensiblePageBits] = b[layout + 4] = 8;
                     }),
         [](int s) { return "has a chunk index that declares " + std::to_string(600 * s) + " entries set"; }, small},
        // 2^30 entries set, with the blocks of 2,000 realized: HDF5 sizes
        // and lists the chunks by a loop over the entries set.
        {"an extensible array whose highest entry set was never realized",
         [&](int s) { return extensible(200 * s, 10); }, array_patch("EAHD", set(kHighestSet, 1 << 30, 8)),
         [](int) { return std::string("has a chunk index that declares 1073741824 entries set"); }, small},
        // The same with 2^40 entries realized, in a file of some KB.
        {"an extensible array that realized more entries than its file holds",
         [&](int s) { return extensible(200 * s, 10); },
         array_patch("EAHD",
                     [](std::string& b, std::size_t header, std::size_t) {
                         test::put_le(b, header + kHighestSet, 1 << 30, 8);
                         test::put_le(b, header + kRealized, std::uint64_t{1} << 40, 8);
                     }),
         [](int) { return std::string("has a chunk index that declares 1073741824 entries set"); }, small},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sizes[2] = {1, 10};
        std::string paths[2];
        for (int i = 0; i < 2; ++i) {
            paths[i] = dir.file("crafted" + std::to_string(i) + ".h5");
            const Written w = c.written(sizes[i]);
            write_ints(paths[i], w);
            if (w.noise) {
                H5garbage_collect();
                malloc_trim(0);
                EXPECT_GT(test::child_peak_bytes([&] { return reads_as_written(paths[i], w); }, 1024 * MiB), 0)
                    << "as written, size " << sizes[i];
            }
            std::string b = test::bytes_of(paths[i]);
            c.patch(b);
            test::store(paths[i], b);
        }
        H5garbage_collect();
        malloc_trim(0);
        long long peak[2] = {};
        for (int i = 0; i < 2; ++i) {
            peak[i] = test::child_peak_bytes([&] { return refused_with(paths[i], c.why(sizes[i])); }, c.limit);
            ASSERT_GT(peak[i], 0) << "size " << sizes[i];
        }
        EXPECT_LT(peak[1] - peak[0], 8 * MiB + kHeldBack);
    }
}

// An OXR scan whose table of scanned variables is written again in the
// latest format, in chunks of one value with its rows unlimited (indexed by
// an extensible array), the array's header then saying data block minimum 0
// (with element bits that keep the index block of the size written): HDF5
// would divide by 0 looking up the table's chunks. read_nexus refuses the
// scan with a line that names the dataset and why, in a child under a
// 300 MiB address space.
TEST(ChunkIndex, ScanOfACraftedExtensibleArrayIsRefusedNamingTheDataset) {
    test::TempDir dir;
    const std::string path = dir.file("scan.nxs");
    test::ExampleScan scan;
    scan.nframes = 40;
    ASSERT_TRUE(test::write_example_oxr(path, scan));
    const char* table = "entry0/data_scan/scanned_variables/data";
    {
        const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, fapl);
        ASSERT_GE(file, 0);
        const hid_t old = H5Dopen2(file, table, H5P_DEFAULT);
        const hid_t old_space = H5Dget_space(old);
        hsize_t dims[2] = {};
        ASSERT_EQ(H5Sget_simple_extent_dims(old_space, dims, nullptr), 2);
        std::vector<float> values(dims[0] * dims[1]);
        ASSERT_GE(H5Dread(old, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
        H5Dclose(old);
        H5Sclose(old_space);
        H5Ldelete(file, table, H5P_DEFAULT);
        const hsize_t max[2] = {H5S_UNLIMITED, dims[1]}, one[2] = {1, 1};
        const hid_t space = H5Screate_simple(2, dims, max);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 2, one);
        const hid_t ds = H5Dcreate2(file, table, H5T_IEEE_F32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        ASSERT_GE(ds, 0);
        EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
        H5Dclose(ds);
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Fclose(file);
        H5Pclose(fapl);
    }
    const auto read = [&] {
        NexusType s;
        read_nexus(path, s);
        if (!nexus_error) return 0;
        std::fprintf(stderr, "%s\n", nexus_error_message.c_str());
        return 1;
    };
    ASSERT_GT(test::child_peak_bytes(read, 300 * MiB), 0) << "the scan as written again is read";
    std::string b = test::bytes_of(path);
    array_patch("EAHD", [](std::string& b, std::size_t header, std::size_t) {
        b[header + kDataBlockMinimum] = 0;
        b[header + kElementBits] = 28;
    })(b);
    ASSERT_TRUE(test::store(path, b));
    const auto refused = [&] {
        NexusType s;
        read_nexus(path, s);
        const std::string expected = "read_nexus: dataset " + std::string(table) +
                                     " has a chunk index with data block minimum 0 where its layout has 16.";
        if (nexus_error && nexus_error_message == expected) return 0;
        std::fprintf(stderr, "%s\n", nexus_error_message.c_str());
        return 1;
    };
    EXPECT_GT(test::child_peak_bytes(refused, 300 * MiB), 0);
}

// "d", 32-bit integers of (rows, 50) values in chunks of one value, both
// dimensions unlimited, in the latest format, deflated or not: its chunks
// indexed by a version-2 B-tree.
void write_btree2(const std::string& path, hsize_t rows, bool deflate = false) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    const hsize_t dims[2] = {rows, 50}, max[2] = {H5S_UNLIMITED, H5S_UNLIMITED}, one[2] = {1, 1};
    const hid_t space = H5Screate_simple(2, dims, max);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 2, one);
    if (deflate) H5Pset_deflate(dcpl, 6);
    const hid_t ds = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<std::int32_t> v(rows * 50, 7);
    EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(file);
    H5Pclose(fapl);
}

// The header of a version-2 B-tree chunk index ("BTHD", version, type,
// node size, record size, depth, split and merge percents, root address,
// records of the root, records of the tree, checksum; 8-byte addresses and
// lengths) made to declare what HDF5 does not write, sealed again with its
// checksum. Each is refused before HDF5 reads the tree, within an address
// space of 300 MiB, at the same cost for 2,000 chunks (a tree of depth 1) as
// for 20,000 (depth 2).
TEST(ChunkIndex, CraftedVersionTwoTreeHeadersAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(std::string& b, std::size_t hdr)> patch;
        std::function<std::string(std::uint64_t records)> why;
        bool deflate = false;  // of a tree of filtered chunks
    };
    const auto put = [](std::size_t at, std::uint64_t v, std::size_t n) {
        return [=](std::string& b, std::size_t hdr) { test::put_le(b, hdr + at, v, n); };
    };
    const std::vector<Case> cases = {
        // 65535 levels with the root naming the header itself: HDF5 would
        // take that many steps for each lookup.
        {"depth 65535",
         [](std::string& b, std::size_t hdr) {
             test::put_le(b, hdr + 12, 65535, 2);
             test::put_le(b, hdr + 16, hdr, 8);
         },
         [](std::uint64_t n) {
             return "has a chunk index 65536 levels deep, more than its " + std::to_string(n) + " chunks need";
         }},
        {"depth 20", put(12, 20, 2),
         [](std::uint64_t n) {
             return "has a chunk index 21 levels deep, more than its " + std::to_string(n) + " chunks need";
         }},
        // A trillion records in a leaf root: none of them stored.
        {"10^12 records at depth 0",
         [](std::string& b, std::size_t hdr) {
             test::put_le(b, hdr + 12, 0, 2);
             test::put_le(b, hdr + 26, 1000000000000, 8);
         },
         [](std::uint64_t) {
             return std::string("has a chunk index that declares 1000000000000 chunks, more than its file can hold");
         }},
        // HDF5 divides the node by the record size.
        {"records of 0 bytes", put(10, 0, 2),
         [](std::uint64_t) {
             return std::string("has a chunk index whose records take 0 bytes where its chunks take 24");
         }},
        // One byte more than its records take: HDF5 decodes each record
        // from where the one before it ends.
        {"records of 25 bytes", put(10, 25, 2),
         [](std::uint64_t) {
             return std::string("has a chunk index whose records take 25 bytes where its chunks take 24");
         }},
        // HDF5 allocates each node it reads at that size.
        {"nodes of 2^32 - 1 bytes", put(6, 0xffffffff, 4),
         [](std::uint64_t) {
             return std::string("has a chunk index whose nodes take 4294967295 bytes where HDF5 writes 2048");
         }},
        // Half the nodes written: HDF5 reads each node in half its bytes.
        {"nodes of 1024 bytes", put(6, 1024, 4),
         [](std::uint64_t) {
             return std::string("has a chunk index whose nodes take 1024 bytes where HDF5 writes 2048");
         }},
        // HDF5 decodes that many records into a node of 2048 bytes.
        {"65535 records in the root", put(24, 65535, 2),
         [](std::uint64_t) {
             return std::string("has a chunk index whose root declares 65535 records, more than its nodes hold");
         }},
        // One record more than a node of the root's depth holds, with its
        // records of 24 bytes and a pointer for each child (its address, its
        // records, and below depth 1 the records beneath it, up to 5,269 in
        // 2 bytes): 61 at depth 1, 57 at depth 2. HDF5 decodes the last
        // record and pointer from beyond the node.
        {"one record more than a root of its depth holds",
         [](std::string& b, std::size_t hdr) {
             const std::uint64_t depth = test::get_le(b, hdr + 12, 2);
             ASSERT_TRUE(depth == 1 || depth == 2) << depth;
             test::put_le(b, hdr + 24, depth == 1 ? 62 : 58, 2);
         },
         [](std::uint64_t n) {
             return std::string("has a chunk index whose root declares ") +
                    (n == 2000 ? "62 records, more than its nodes hold (61)"
                               : "58 records, more than its nodes hold (57)");
         }},
        // HDF5 decodes the records as the header's type says: here as
        // records of filtered chunks, 6 bytes longer than those stored.
        {"the type of a tree of filtered chunks", put(5, 11, 1),
         [](std::uint64_t) {
             return std::string("has a chunk index whose tree is of type 11 where unfiltered chunks take type 10");
         }},
        // And the other way: deflated chunks read as records of unfiltered
        // ones, with no stored size nor filter mask.
        {"the type of a tree of unfiltered chunks", put(5, 10, 1),
         [](std::uint64_t) {
             return std::string("has a chunk index whose tree is of type 10 where filtered chunks take type 11");
         },
         true},
    };
    test::TempDir dir;
    const hsize_t rows[2] = {40, 400};
    std::string written[2][2];  // [deflated][size]
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < 2; ++i) {
            const std::string path = dir.file("btree2_" + std::to_string(d) + std::to_string(i) + ".h5");
            write_btree2(path, rows[i], d == 1);
            written[d][i] = test::bytes_of(path);
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written before either is read: the children start
        // with the memory of this process.
        std::string paths[2];
        for (int i = 0; i < 2; ++i) {
            paths[i] = dir.file("crafted_" + std::to_string(i) + ".h5");
            std::string b = written[c.deflate][i];
            const std::size_t hdr = b.find("BTHD");
            ASSERT_NE(hdr, std::string::npos);
            ASSERT_EQ(test::get_le(b, hdr + 26, 8), rows[i] * 50) << "records of the tree";
            ASSERT_EQ(test::lookup3(b.data() + hdr, 34), test::get_le(b, hdr + 34, 4))
                << "the checksum as HDF5 wrote it";
            c.patch(b, hdr);
            test::put_le(b, hdr + 34, test::lookup3(b.data() + hdr, 34), 4);
            test::store(paths[i], b);
        }
        H5garbage_collect();
        malloc_trim(0);
        long long peak[2] = {};
        for (int i = 0; i < 2; ++i) {
            peak[i] = test::child_peak_bytes([&] { return refused_with(paths[i], c.why(rows[i] * 50)); }, 300 * MiB);
            ASSERT_GT(peak[i], 0) << rows[i] << " rows";
        }
        EXPECT_LT(peak[1] - peak[0], 8 * MiB + kHeldBack);
    }
}

// The nodes of a version-2 B-tree chunk index (8-byte addresses, records
// of 24 bytes, a leaf holding 84): an internal node "BTIN", version, type,
// its records, then a pointer to each child (its address, its record count
// in 1 byte, and above depth 1 the records beneath it in 2), and a
// checksum. HDF5 takes a node's record count from its parent's pointer and
// checksums and decodes that many records, past the node when there are
// more than it holds. Each crafted tree (of depth 1 and 2, the root's
// pointers patched and the root sealed again) is refused before HDF5 reads
// a node.
TEST(ChunkIndex, CraftedVersionTwoTreeNodesAreRefused) {
    struct Case {
        const char* name;
        // Patches the root's first pointer (`ptr`) or the node it names.
        std::function<void(std::string& b, std::size_t root, std::size_t ptr)> patch;
        std::function<std::string(std::uint64_t depth)> why;
    };
    const std::vector<Case> cases = {
        // One record more than a leaf (84) or an internal node of depth 1
        // (61) holds.
        {"a child of one record more than its nodes hold",
         [](std::string& b, std::size_t, std::size_t ptr) {
             const bool leaf = b.compare(test::get_le(b, ptr, 8), 4, "BTLF") == 0;
             test::put_le(b, ptr + 8, leaf ? 85 : 62, 1);
         },
         [](std::uint64_t depth) {
             return std::string("has a chunk index node that declares ") +
                    (depth == 1 ? "85 records, more than its nodes hold (84)"
                                : "62 records, more than its nodes hold (61)");
         }},
        {"a child naming the root",
         [](std::string& b, std::size_t root, std::size_t ptr) { test::put_le(b, ptr, root, 8); },
         [](std::uint64_t) { return std::string("has a chunk index whose nodes repeat"); }},
        {"a child at the end of the file",
         [](std::string& b, std::size_t, std::size_t ptr) { test::put_le(b, ptr, b.size() - 1024, 8); },
         [](std::uint64_t) { return std::string("has a chunk index node of 2048 bytes beyond the end of its file"); }},
        {"a child of another tree's type",
         [](std::string& b, std::size_t, std::size_t ptr) { b[test::get_le(b, ptr, 8) + 5] = 11; },
         [](std::uint64_t) { return std::string("has a chunk index that cannot be read"); }},
    };
    test::TempDir dir;
    for (const hsize_t rows : {hsize_t{40}, hsize_t{400}}) {
        const std::string written = dir.file("btree2.h5");
        write_btree2(written, rows);
        EXPECT_GT(test::child_peak_bytes([&] { return refused_with(written, "read"); }, 1024 * MiB), 0);
        const std::string original = test::bytes_of(written);
        const std::size_t hdr = original.find("BTHD");
        ASSERT_NE(hdr, std::string::npos);
        const std::uint64_t depth = test::get_le(original, hdr + 12, 2), nrec = test::get_le(original, hdr + 24, 2);
        ASSERT_EQ(depth, rows == 40 ? 1u : 2u);
        const std::size_t root = test::get_le(original, hdr + 16, 8);
        ASSERT_EQ(original.compare(root, 4, "BTIN"), 0);
        const std::size_t ptr = root + 6 + nrec * 24, sealed = 6 + nrec * 24 + (nrec + 1) * (depth == 1 ? 9 : 11);
        ASSERT_EQ(test::lookup3(original.data() + root, sealed), test::get_le(original, root + sealed, 4));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth));
            std::string b = original;
            c.patch(b, root, ptr);
            test::put_le(b, root + sealed, test::lookup3(b.data() + root, sealed), 4);
            const std::string path = dir.file("crafted.h5");
            test::store(path, b);
            EXPECT_GT(test::child_peak_bytes([&] { return refused_with(path, c.why(depth)); }, 300 * MiB), 0);
        }
    }
}

// A chunk index is walked from the file's bytes through the default
// driver only: through another (here the in-memory one, loading the same
// file) the dataset is refused, not left to HDF5 unwalked; through the
// default one it is read. A single chunk has no index to walk.
TEST(ChunkIndex, IndexesOfFilesOpenedThroughAnotherDriverAreRefused) {
    test::TempDir dir;
    const auto outcome = [](const std::string& path, bool in_memory) {
        h5::ErrorPrintingOff quiet;
        const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
        if (in_memory) H5Pset_fapl_core(fapl, 4096, 0);
        const h5::File file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl));
        H5Pclose(fapl);
        const h5::Dataset ds = h5::open_dataset(file.get(), "d");
        std::string why = h5::storage_refusal(ds);
        std::vector<std::int32_t> v(h5::element_count(ds).value_or(0));
        if (why.empty() && !h5::read_whole(ds, H5T_NATIVE_INT32, v.data(), H5P_DEFAULT, &why)) why += " (read)";
        return why;
    };
    const std::string refused = "is in a file opened through a driver whose bytes its checks do not read";
    for (const Written& w : {Written{.n = 40, .chunk = 4, .written = 10},
                             Written{.n = 40, .chunk = 4, .written = 10, .latest = true},
                             Written{.n = 40, .chunk = 40, .written = 1, .latest = true}}) {
        const std::string path = dir.file("ints.h5");
        write_ints(path, w);
        const bool single = w.chunk == w.n;
        SCOPED_TRACE(single ? "a single chunk" : w.latest ? "a fixed array" : "a version-1 B-tree");
        EXPECT_EQ(outcome(path, false), "");
        EXPECT_EQ(outcome(path, true), single ? "" : refused);
    }
}

// Indexes as writers make them are read, however deep or wide: with K 1
// HDF5 deepens the tree by a level for nearly every chunk (248 levels for
// 250 chunks, and some 31,000 nodes); with the largest K it takes (32767)
// it reserves a node of 2 MB for 3 chunks; a superblock that says K is 65535
// makes HDF5 read each node at 4 MB (here the root, a leaf at the start of a
// file of 4.4 MB). h5repack writes the K 2 tree again with HDF5's K 32, and
// h5py writes its own.
TEST(ChunkIndex, DeepAndWideIndexesOfWritersAreRead) {
    enum class Tool { none, h5repack, h5py };
    struct Case {
        const char* name;
        Written w;
        unsigned patched_k;  // 0: as written
        Tool tool = Tool::none;
    };
    const Case cases[] = {
        {"K 1, 250 chunks", Written{250, 1, 250, false, false, 1}, 0},
        {"K 2, 3000 chunks", Written{3000, 1, 3000, false, false, 2}, 0},
        {"K 32767, 3 chunks", Written{3, 1, 3, false, false, 32767}, 0},
        {"K 65535 in the superblock", Written{110 * 10000, 10000, 110, false, false, 64}, 65535},
        {"K 2, 3000 chunks through h5repack", Written{3000, 1, 3000, false, false, 2}, 0, Tool::h5repack},
        {"h5py, 3000 deflated chunks", Written{3000, 1, 3000}, 0, Tool::h5py},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = dir.file("written.h5"), path = dir.file("index.h5");
        switch (c.tool) {
            case Tool::none:
                write_ints(path, c.w);
                break;
            case Tool::h5repack:
                if (!test::runs("command -v h5repack")) GTEST_SKIP() << "h5repack (hdf5-tools) is not installed";
                write_ints(written, c.w);
                ASSERT_TRUE(test::runs("h5repack " + written + " " + path));
                break;
            case Tool::h5py:
                if (!test::h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
                ASSERT_TRUE(test::runs("/usr/bin/python3 -c \"import h5py, numpy\nwith h5py.File('" + path +
                                       "', 'w') as f: f.create_dataset('d', data=(numpy.arange(" +
                                       std::to_string(c.w.n) + ") // " + std::to_string(c.w.chunk) +
                                       " + 1).astype('<i4'), chunks=(" + std::to_string(c.w.chunk) +
                                       ",), compression='gzip')\""));
                break;
        }
        if (c.patched_k != 0) {
            std::string b = test::bytes_of(path);
            superblock_k(b, c.patched_k);
            test::store(path, b);
        }
        EXPECT_GT(test::child_peak_bytes([&] { return reads_as_written(path, c.w); }, 1024 * MiB), 0);
    }
}

// "d", the bytes i % 251 of `dims` in chunks of `chunk`, every dimension
// unlimited, in the latest format: its chunks indexed by a version-2
// B-tree, in a file of `addr_len`-byte addresses.
struct Tree2 {
    std::vector<hsize_t> dims, chunk;
    bool deflate = false;
    std::size_t addr_len = 8;
};

void write_tree2(const std::string& path, const Tree2& t) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS), fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    H5Pset_sizes(fcpl, t.addr_len, 8);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    const int rank = static_cast<int>(t.dims.size());
    const std::vector<hsize_t> max(t.dims.size(), H5S_UNLIMITED);
    const hid_t space = H5Screate_simple(rank, t.dims.data(), max.data());
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, rank, t.chunk.data());
    if (t.deflate) H5Pset_deflate(dcpl, 6);
    const hid_t ds = H5Dcreate2(file, "d", H5T_STD_U8LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<std::uint8_t> v(std::accumulate(t.dims.begin(), t.dims.end(), hsize_t{1}, std::multiplies<>()));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(file);
    H5Pclose(fcpl);
    H5Pclose(fapl);
}

// 0 when "d" reads as `count` bytes i % 251.
int reads_bytes_as_written(const std::string& path, std::size_t count) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "d");
    std::string why = h5::storage_refusal(ds);
    std::vector<std::uint8_t> v(count, 0);
    if (why.empty() && !h5::read_whole(ds, H5T_NATIVE_UINT8, v.data(), H5P_DEFAULT, &why)) why += " (read)";
    for (std::size_t i = 0; i < count && why.empty(); ++i)
        if (v[i] != i % 251) why = "value " + std::to_string(i) + " differs";
    if (why.empty()) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return 1;
}

// Version-2 B-tree chunk indexes as writers make them are read: their
// record size follows the address size, the rank and, for filtered chunks,
// the bytes of a chunk's size (2 up to 255 bytes, 3 from 256); a leaf root
// holds as many records as its node does (84 of 24 bytes); a tree of 20,000
// chunks is 2 levels deep. h5py and h5repack (latest format, filtered or
// not) write theirs.
TEST(ChunkIndex, VersionTwoTreesOfWritersAreRead) {
    struct Case {
        const char* name;
        Tree2 t;
        std::uint64_t record, depth, root;  // as the header says (root 0: not compared)
    };
    const Case cases[] = {
        {"a full leaf root", Tree2{{2, 42}, {1, 1}}, 24, 0, 84},
        {"deflated chunks of 255 bytes", Tree2{{6, 510}, {1, 255}, true}, 30, 0, 12},
        {"deflated chunks of 256 bytes", Tree2{{6, 512}, {1, 256}, true}, 31, 0, 12},
        {"4-byte addresses, three dimensions", Tree2{{20, 1000, 2}, {1, 1, 2}, false, 4}, 28, 2, 0},
    };
    test::TempDir dir;
    const std::string path = dir.file("tree.h5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_tree2(path, c.t);
        const std::string b = test::bytes_of(path);
        const std::size_t hdr = b.find("BTHD");
        ASSERT_NE(hdr, std::string::npos);
        EXPECT_EQ(test::get_le(b, hdr + 10, 2), c.record) << "record size";
        EXPECT_EQ(test::get_le(b, hdr + 12, 2), c.depth) << "depth";
        if (c.root != 0) {
            EXPECT_EQ(test::get_le(b, hdr + 16 + c.t.addr_len, 2), c.root) << "records of the root";
        }
        const std::size_t count =
            std::accumulate(c.t.dims.begin(), c.t.dims.end(), hsize_t{1}, std::multiplies<>());
        EXPECT_GT(test::child_peak_bytes([&] { return reads_bytes_as_written(path, count); }, 1024 * MiB), 0);
    }
    if (!test::h5py_available() || !test::runs("command -v h5repack"))
        GTEST_SKIP() << "h5py (python3-h5py) and h5repack (hdf5-tools) are not installed";
    const std::string h5py = dir.file("h5py.h5");
    ASSERT_TRUE(test::runs("/usr/bin/python3 -c \"import h5py, numpy\nwith h5py.File('" + h5py +
                           "', 'w', libver='latest') as f: f.create_dataset('d', data=(numpy.arange(1200) % "
                           "251).astype('u1').reshape(30, 40), maxshape=(None, None), chunks=(1, 1), "
                           "compression='gzip')\""));
    for (const std::string options : {"", "-L -f NONE", "-L -f GZIP=1"}) {
        SCOPED_TRACE(options.empty() ? "h5py" : "h5py through h5repack " + options);
        if (!options.empty()) {
            ASSERT_TRUE(test::runs("h5repack " + options + " " + h5py + " " + path));
        }
        const std::string& read = options.empty() ? h5py : path;
        ASSERT_NE(test::bytes_of(read).find("BTHD"), std::string::npos);
        EXPECT_GT(test::child_peak_bytes([&] { return reads_bytes_as_written(read, 1200); }, 1024 * MiB), 0);
    }
}

// Reads of the same values in one chunk and in many chunks, each in a
// child process: the many chunks cost at most 48 MiB more at their peak.
void expect_read_like_one_chunk(const std::function<int()>& one, const std::function<int()>& many) {
    // The children start with the memory of this process: what writing
    // left free, in HDF5's free lists and the heap, goes back first, or the
    // read would reuse it unseen.
    H5garbage_collect();
    malloc_trim(0);
    const long long a = test::child_peak_bytes(one, 1024 * MiB);
    const long long b = test::child_peak_bytes(many, 1024 * MiB);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LT(b - a, 48 * MiB) << a << " " << b;
}

// HDF5 keeps some 4 KB of bookkeeping for each chunk one read covers, until
// the read ends: 100,000 names in chunks of one would cost 400 MB read at
// once. Read a few hundred chunks at a time, they cost about what the same
// names cost in one chunk.
TEST(ChunkIndex, ManyChunksAreReadInPieces) {
    test::TempDir dir;
    const hsize_t n = 100000;
    std::vector<hsize_t> all(n);
    std::iota(all.begin(), all.end(), hsize_t{0});
    const std::vector<const char*> texts(n, "omega");
    const std::string one = dir.file("one.h5"), many = dir.file("many.h5");
    ASSERT_TRUE(test::write_names_in_chunks(one, n, n, all, texts));
    ASSERT_TRUE(test::write_names_in_chunks(many, n, 1, all, texts));
    const auto read = [](const std::string& path) {
        h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(path);
        std::vector<std::string> names;
        return h5::read_vlen_texts(h5::open_dataset(file.get(), "names"), 8, names) && names.size() == 100000 &&
                       names.back() == "omega   "
                   ? 0
                   : 1;
    };
    expect_read_like_one_chunk([&] { return read(one); }, [&] { return read(many); });
}

// The same for two dimensions: 2,000 x 100 values in chunks of one value
// are read in pieces bounded in both dimensions (a few rows of 100 chunks),
// at about the cost of the same values in one chunk.
TEST(ChunkIndex, ManyChunksOfTwoDimensionsAreReadInPieces) {
    test::TempDir dir;
    std::vector<std::int32_t> values(2000 * 100);
    std::iota(values.begin(), values.end(), 0);
    const std::string one = dir.file("one.h5"), many = dir.file("many.h5");
    const auto write = [&](const std::string& path, const std::vector<hsize_t>& chunk) {
        test::H5Fixture h(path);
        h.chunked_ints("d", {.dims = {2000, 100}, .chunk = chunk, .values = values});
        h.close();
        return h.ok();
    };
    ASSERT_TRUE(write(one, {2000, 100}));
    ASSERT_TRUE(write(many, {1, 1}));
    const auto read = [&](const std::string& path) {
        h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(path);
        const h5::Dataset ds = h5::open_dataset(file.get(), "d");
        std::vector<std::int32_t> v(values.size(), -1);
        return h5::storage_refusal(ds).empty() && h5::read_whole(ds, H5T_NATIVE_INT32, v.data()) && v == values ? 0
                                                                                                                 : 1;
    };
    expect_read_like_one_chunk([&] { return read(one); }, [&] { return read(many); });
}

// HDF5 writes files of 16-byte lengths (and crashes writing 16-byte
// addresses), but decodes no length field of them (it leaves each one as
// it was in memory). It opens no dataset of such a file whose groups are
// symbol tables (their local heap is misread). It opens those of a group of
// links (creation order tracked): dimensions, being lengths, are then
// whatever was in memory, but a scalar string stored in the object header
// declares none; the global heap that its reference names would be misread.
// The walks of the chunk index and of the global heap read 8 bytes at most:
// a dataset that needs them is refused with that reason. Made and read in
// child processes.
// HDF5 writes files of 16-byte lengths, then opens them without decoding a
// length: a dataset's extents come out of whatever its memory held, and the
// root group's heaps are loaded unchecked. Such a file is refused before
// HDF5 opens it, for that reason; a dataset of one opened otherwise is
// refused before HDF5 opens it.
TEST(ChunkIndex, DatasetsOfFilesOfWideLengthsAreRefused) {
    test::TempDir dir;
    const std::string wide =
        "is in a file whose addresses or lengths take more than 8 bytes, which its checks do not read";
    const struct {
        const char* what;
        bool links;  // the root group holds links, not a symbol table
    } cases[] = {{"symbol table", false}, {"links", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string(c.what) + ".h5");
        const auto write = [&] {
            const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
            if (H5Pset_sizes(fcpl, 8, 16) < 0) return 1;
            if (c.links && H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED) < 0) return 1;
            const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
            if (file < 0) return 1;
            const hsize_t n = 10, chunk = 5;
            const hid_t space = H5Screate_simple(1, &n, nullptr);
            const hid_t scalar = H5Screate(H5S_SCALAR);
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            H5Pset_chunk(dcpl, 1, &chunk);
            const hid_t compact = H5Pcreate(H5P_DATASET_CREATE);
            H5Pset_layout(compact, H5D_COMPACT);
            const hid_t text = H5Tcopy(H5T_C_S1);
            H5Tset_size(text, H5T_VARIABLE);
            const std::vector<std::int32_t> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            const std::vector<const char*> names(n, "name");
            const hid_t d = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
            const hid_t t = H5Dcreate2(file, "names", text, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            const hid_t l = H5Dcreate2(file, "label", text, scalar, H5P_DEFAULT, compact, H5P_DEFAULT);
            const bool written = H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0 &&
                                 H5Dwrite(t, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, names.data()) >= 0 &&
                                 H5Dwrite(l, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, names.data()) >= 0;
            for (const hid_t ds : {d, t, l}) H5Dclose(ds);
            H5Tclose(text);
            for (const hid_t p : {dcpl, compact}) H5Pclose(p);
            for (const hid_t sp : {space, scalar}) H5Sclose(sp);
            return H5Fclose(file) >= 0 && written ? 0 : 1;
        };
        ASSERT_GT(test::child_peak_bytes(write, 1024 * MiB), 0) << "HDF5 writes a file of 16-byte lengths";
        const auto read = [&] {
            h5::ErrorPrintingOff quiet;
            if (h5::open_read_only(path).valid() ||
                h5::root_headers_refusal(path) !=
                    "has addresses or lengths of more than 8 bytes, which its checks do not read")
                return 1;
            const h5::File file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
            int wrong = 0;
            for (const char* name : {"d", "names", "label"}) {
                std::string why;
                const h5::Dataset ds = h5::open_dataset(file.get(), name, &why);
                if (ds.valid() || why != wide) {
                    std::fprintf(stderr, "dataset %s: %s\n", name, why.c_str());
                    ++wrong;
                }
            }
            return wrong;
        };
        EXPECT_GT(test::child_peak_bytes(read, 1024 * MiB), 0);
    }
}

}  // namespace
}  // namespace kolt
