// The heaps of a group's links read from the file's bytes before HDF5 loads
// them: a dense group's fractal heap (its filter information decoded within
// the whole header, as HDF5 decodes it; its blocks, indirect rows and huge
// objects unpacked to exactly their sizes, each of a size a link takes; its
// table and huge-object index as HDF5 makes them) and an old-style group's
// local heap (its free list, its data within the file, the names and
// soft-link values read from it ended within its data). Groups the C API
// writes, with deflated, checksummed heaps and huge link names (some
// megabytes of them in heaps of tens of kilobytes), are read; crafted ones
// are refused with the reason, at a cost that does not grow with what they
// claim.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include "support/child_peak.hpp"
#include "support/dataset_storage.hpp"
#include "support/file_patch.hpp"
#include "support/inflated.hpp"
#include "support/lookup3.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::get_le;
using test::kHeldBack;
using test::le_bytes;
using test::MiB;
using test::put_le;

// How group "g" is written: in the latest format (dense links in a fractal
// heap of deflated blocks) or the earliest (a symbol table and local heap),
// holding dataset "d" and `links` soft links to it, `huge` more whose names
// of `huge_bytes` (4,200 bytes) make huge objects of the heap, and
// Fletcher-32 on the heap's blocks (1: before deflate, 2: after); with
// `deflate` false, a heap of no filters; with `creation_order`, the links'
// creation order tracked and indexed (as h5py's track_order).
struct Group {
    bool latest = true;
    int links = 12;
    int huge = 0;
    int fletcher = 0;
    bool deflate = true;
    std::size_t huge_bytes = 4200;
    bool creation_order = false;
};

// The i-th huge name: its number repeated ("7.7.7.7...").
std::string huge_name(int i, std::size_t bytes) {
    const std::string unit = std::to_string(i) + ".";
    std::string name;
    while (name.size() < bytes) name += unit;
    name.resize(bytes);
    return name;
}

void write_group(const std::string& path, const Group& w) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS), gcpl = H5Pcreate(H5P_GROUP_CREATE);
    if (w.latest) {
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        if (w.fletcher == 1) H5Pset_fletcher32(gcpl);
        if (w.deflate) H5Pset_deflate(gcpl, 6);
        if (w.fletcher == 2) H5Pset_fletcher32(gcpl);
        if (w.creation_order) H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    }
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    ASSERT_GE(file, 0);
    const hid_t g = H5Gcreate2(file, "g", H5P_DEFAULT, gcpl, H5P_DEFAULT);
    const hsize_t n = 4;
    const int values[4] = {1, 2, 3, 4};
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t d = H5Dcreate2(g, "d", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(d);
    H5Sclose(space);
    for (int i = 0; i < w.links; ++i) {
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'l');
        H5Lcreate_soft("d", g, name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
    }
    for (int i = 0; i < w.huge; ++i) H5Lcreate_soft("d", g, huge_name(i, w.huge_bytes).c_str(), H5P_DEFAULT, H5P_DEFAULT);
    H5Gclose(g);
    H5Fclose(file);
    H5Pclose(gcpl);
    H5Pclose(fapl);
}

// 0 when d and every link of g open as d written.
int reads_as_written(const std::string& path, const Group& w) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::vector<std::string> paths = {"g/d"};
    for (int i = 0; i < w.links; ++i) paths.push_back("g/l" + std::to_string(i));
    for (int i = 0; i < w.huge; ++i) paths.push_back("g/" + huge_name(i, w.huge_bytes));
    for (const std::string& p : paths) {
        std::string why;
        const h5::Dataset ds = file ? h5::open_dataset(file.get(), p, &why) : h5::Dataset();
        int v[4] = {};
        if (!ds || H5Dread(ds.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) < 0 || v[3] != 4) {
            std::fprintf(stderr, "%s: %.40s not read: %s\n", path.c_str(), p.c_str(), why.c_str());
            return 1;
        }
    }
    return 0;
}

// 0 when g/d is not opened, with a reason that starts with `expected` (the
// file's, when the file is not opened).
int refused_with(const std::string& path, const std::string& expected) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::string why = file ? std::string() : h5::root_headers_refusal(path);
    const h5::Dataset ds = file ? h5::open_dataset(file.get(), "g/d", &why) : h5::Dataset();
    if (!ds && why.rfind(expected, 0) == 0) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ds ? "opened" : why.c_str());
    return 1;
}

// The end of the file in a version-3 superblock made the file's size,
// sealed again with its checksum.
void end_at_size(std::string& b) {
    put_le(b, 28, b.size(), 8);
    put_le(b, 44, test::lookup3(b.data(), 44), 4);
}

// g's link heap, the file's only fractal heap (8-byte addresses and
// lengths): 142 bytes, then, filtered, the root direct block's stored size
// (at 142) and filter mask (150) and the filter information (154), then the
// checksum. In the first 142: the heap ID length at 5, the filter
// information's length at 7, the huge-object index at 22, the table's width
// at 110, its largest direct block at 120, the root block at 132 and its
// rows at 140.
std::size_t link_heap(const std::string& b) {
    const std::size_t h = b.find("FRHP");
    EXPECT_LT(h, b.size()) << "no link heap";
    EXPECT_EQ(b.find("FRHP", h + 1), std::string::npos);
    return h;
}

void seal_heap(std::string& b) {
    const std::size_t h = link_heap(b), filters = get_le(b, h + 7, 2);
    const std::size_t end = h + 142 + (filters > 0 ? 12 + filters : 0);
    put_le(b, end, test::lookup3(b.data() + h, end - h), 4);
}

void heap_field(std::string& b, std::size_t at, std::uint64_t value, std::size_t n) {
    put_le(b, link_heap(b) + at, value, n);
    seal_heap(b);
}

// g's root direct block (512 bytes) stored as a deflate stream of `n` zero
// bytes at the end of the file.
void bomb_root(std::string& b, std::size_t n) {
    const std::size_t h = link_heap(b);
    ASSERT_EQ(get_le(b, h + 140, 2), 0u) << "root block not direct";
    const std::string stream = test::deflated("", n);
    put_le(b, h + 132, b.size(), 8);
    put_le(b, h + 142, stream.size(), 8);
    b += stream;
    seal_heap(b);
    end_at_size(b);
}

void link_heap_at(std::string& b, std::uint64_t heap);

// g's link heap header moved to the end of the file with filter information
// of deflate (level 6) then shuffle whose declared length leaves out the
// shuffle's one value: the header's checksum takes its place. HDF5 decodes
// the value from the checksum's bytes and shuffles elements of that many
// bytes, which leaves a block as it is.
void pipeline_into_checksum(std::string& b) {
    const std::size_t h = link_heap(b), moved = b.size();
    link_heap_at(b, moved);
    std::string heap = b.substr(h, 154) + "\x02\x02";
    heap += le_bytes(1, 2) + le_bytes(0, 2) + le_bytes(1, 2) + le_bytes(6, 4);  // deflate
    heap += le_bytes(2, 2) + le_bytes(0, 2) + le_bytes(1, 2);                   // shuffle
    put_le(heap, 7, heap.size() - 154, 2);
    heap += le_bytes(test::lookup3(heap.data(), heap.size()), 4);
    b += heap;
    end_at_size(b);
}

// The huge-object index of g's heap (a version-2 B-tree header, 8-byte
// addresses and lengths: node size at 6, record size at 10, depth at 12, the
// root at 16, its records at 24, the tree's at 26, a checksum at 34) and its
// root leaf's records (from 6, each the object's address, stored length,
// filter mask, unpacked size and ID: 36 bytes), sealed again.
std::size_t huge_index(const std::string& b) {
    const std::size_t tree = get_le(b, link_heap(b) + 22, 8);
    EXPECT_EQ(b.compare(tree, 4, "BTHD"), 0);
    return tree;
}

void seal_huge_index(std::string& b) {
    const std::size_t tree = huge_index(b);
    put_le(b, tree + 34, test::lookup3(b.data() + tree, 34), 4);
}

void huge_index_field(std::string& b, std::size_t at, std::uint64_t value, std::size_t n) {
    put_le(b, huge_index(b) + at, value, n);
    seal_huge_index(b);
}

std::size_t huge_record(const std::string& b, std::size_t k) {
    const std::size_t leaf = get_le(b, huge_index(b) + 16, 8);
    EXPECT_EQ(b.compare(leaf, 4, "BTLF"), 0);
    return leaf + 6 + 36 * k;
}

void seal_huge_leaf(std::string& b) {
    const std::size_t tree = huge_index(b), leaf = get_le(b, tree + 16, 8);
    const std::size_t end = leaf + 6 + 36 * get_le(b, tree + 24, 2);
    put_le(b, end, test::lookup3(b.data() + leaf, end - leaf), 4);
}

// The k-th huge object stored as a deflate stream of `n` zero bytes at the
// end of the file, its record declaring `size` bytes unpacked (0: as
// written).
void bomb_huge(std::string& b, std::size_t n, std::size_t size = 0, std::size_t k = 0) {
    const std::size_t r = huge_record(b, k);
    const std::string stream = test::deflated("", n);
    put_le(b, r, b.size(), 8);
    put_le(b, r + 8, stream.size(), 8);
    if (size != 0) put_le(b, r + 20, size, 8);
    b += stream;
    seal_huge_leaf(b);
    end_at_size(b);
}

// The huge-object index given a root of depth 1 at the end of the file: an
// internal node holding the second record, whose two children are the old
// leaf (the second at `second_at` instead, when given), declaring `first`
// and `second` records (the first record alone when 1), padded to the
// node's 512 bytes.
void internal_root(std::string& b, unsigned first, unsigned second, std::size_t second_at = 0) {
    const std::size_t tree = huge_index(b), leaf = get_le(b, tree + 16, 8);
    std::string node = "BTIN";
    node += '\0';
    node += '\2';
    node += b.substr(huge_record(b, 1), 36);
    node += le_bytes(leaf, 8) + le_bytes(first, 1) + le_bytes(second_at != 0 ? second_at : leaf, 8) +
            le_bytes(second, 1);
    node += le_bytes(test::lookup3(node.data(), node.size()), 4);
    node.resize(512, '\0');
    put_le(b, tree + 12, 1, 2);
    put_le(b, tree + 16, b.size(), 8);
    put_le(b, tree + 24, 1, 2);
    put_le(b, tree + 26, 1 + first + second, 8);
    seal_huge_index(b);
    b += node;
    end_at_size(b);
}

// A bomb of `n` bytes as the first huge object (bomb_huge), under a root of
// depth 1 (internal_root) whose first child is the old leaf, and whose second
// is a node HDF5 refuses (512 bytes without a leaf's signature).
void bomb_before_refused_leaf(std::string& b, std::size_t n) {
    bomb_huge(b, n);
    const std::size_t refused = b.size();
    std::string node = "XTLF";
    node.resize(512, '\0');
    b += node;
    end_at_size(b);
    internal_root(b, 2, 1, refused);
}

// g's link heap header moved to the end of the file with filter information
// (version 1) of deflate whose 8-byte name, the information's last bytes,
// holds no NUL, nor does the header's checksum after it: HDF5 reads the name
// on past the header.
void unended_filter_name(std::string& b) {
    const std::size_t h = link_heap(b), moved = b.size();
    link_heap_at(b, moved);
    for (char last = 'a'; last <= 'z'; ++last) {
        std::string heap = b.substr(h, 154) + std::string("\x01\x01", 2) + std::string(6, '\0');
        heap += le_bytes(1, 2) + le_bytes(8, 2) + le_bytes(0, 2) + le_bytes(0, 2) + "deflate" + last;
        put_le(heap, 7, heap.size() - 154, 2);
        const std::string sum = le_bytes(test::lookup3(heap.data(), heap.size()), 4);
        if (sum.find('\0') != std::string::npos) continue;
        b += heap + sum;
        end_at_size(b);
        return;
    }
    ADD_FAILURE() << "every checksum holds a NUL";
}

// The huge-object index's root leaf copied to the end of the file, its
// records and checksum within the file but not the rest of its 512 bytes.
void leaf_at_end(std::string& b) {
    const std::size_t tree = huge_index(b), leaf = get_le(b, tree + 16, 8);
    const std::size_t used = 6 + 36 * get_le(b, tree + 24, 2) + 4;
    const std::string copy = b.substr(leaf, used);
    huge_index_field(b, 16, b.size(), 8);
    b += copy;
    end_at_size(b);
}

// The link info message of g's version-2 header (the one place the file
// names its link heap) made to name `heap`, the header sealed again.
void link_heap_at(std::string& b, std::uint64_t heap) {
    const std::string old = le_bytes(link_heap(b), 8);
    const std::size_t at = b.find(old);
    ASSERT_LT(at, b.size());
    ASSERT_EQ(b.find(old, at + 1), std::string::npos);
    const std::size_t header = b.rfind("OHDR", at);
    ASSERT_LT(header, b.size());
    const unsigned flags = static_cast<unsigned char>(b[header + 5]);
    const std::size_t field = header + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    const std::size_t size_bytes = std::size_t{1} << (flags & 3);
    const std::size_t end = field + size_bytes + get_le(b, field, size_bytes);
    ASSERT_LT(at, end);
    put_le(b, at, heap, 8);
    put_le(b, end, test::lookup3(b.data() + header, end - header), 4);
}

// g's root made an indirect block of 9 rows (the direct rows of blocks of
// 512 bytes to 64 KiB) at the end of the file, every entry empty but the
// first of the last row: a deflate stream of `n` zero bytes.
void bomb_last_direct_row(std::string& b, std::size_t n) {
    const std::size_t h = link_heap(b);
    ASSERT_EQ(get_le(b, h + 110, 2), 4u);  // width
    std::string block = "FHIB";
    block += '\0';
    block += le_bytes(h, 8) + le_bytes(0, 4);
    const std::size_t at = b.size(), stream_at = at + block.size() + 9 * 4 * 20 + 4;
    const std::string stream = test::deflated("", n);
    for (int row = 0; row < 9; ++row)
        for (int col = 0; col < 4; ++col)
            block += row == 8 && col == 0 ? le_bytes(stream_at, 8) + le_bytes(stream.size(), 8) + le_bytes(0, 4)
                                          : std::string(8, '\xff') + le_bytes(0, 8) + le_bytes(0, 4);
    block += le_bytes(test::lookup3(block.data(), block.size()), 4);
    b += block + stream;
    put_le(b, h + 132, at, 8);
    put_le(b, h + 140, 9, 2);
    seal_heap(b);
    end_at_size(b);
}

// The symbol-table message of the version-1 header at `header`: where its
// data (the B-tree's address, the local heap's) start.
std::size_t symbol_table_in(const std::string& b, std::size_t header) {
    std::size_t p = header + 16;
    const std::size_t end = p + get_le(b, header + 8, 4);
    while (p < end && get_le(b, p, 2) != 0x11) p += 8 + get_le(b, p + 2, 2);
    EXPECT_LT(p, end) << "no symbol table message";
    return p + 8;
}

// The root group's (version-0 superblock: its header's address at 64).
std::size_t root_symbol_table(const std::string& b) { return symbol_table_in(b, get_le(b, 64, 8)); }

// A group's B-tree of one leaf node ("TREE", type, level 0, entries used,
// two siblings, then key 0, child 0 (a symbol node), key 1, ...: 8-byte
// offsets and addresses), its only symbol node ("SNOD", version,
// reserved, count, then 40-byte entries: the name's offset, the header's
// address, the cache type (4), 4 reserved, 16 of scratch: a soft link's
// value's offset first) and its local heap.
struct SymbolTable {
    std::size_t tree, node, heap;
    std::size_t entry(std::size_t i) const { return node + 8 + 40 * i; }
};

SymbolTable symbol_table(const std::string& b, std::size_t message) {
    const SymbolTable t{get_le(b, message, 8), get_le(b, get_le(b, message, 8) + 32, 8), get_le(b, message + 8, 8)};
    EXPECT_EQ(b.compare(t.tree, 4, "TREE"), 0);
    EXPECT_EQ(b[t.tree + 5], 0) << "a B-tree of one level expected";
    EXPECT_EQ(get_le(b, t.tree + 6, 2), 1u) << "one symbol node expected";
    EXPECT_EQ(b.compare(t.node, 4, "SNOD"), 0);
    EXPECT_EQ(b.compare(t.heap, 4, "HEAP"), 0);
    return t;
}

// Group g's, from the root's entry for it.
SymbolTable g_symbol_table(const std::string& b) {
    const SymbolTable root = symbol_table(b, root_symbol_table(b));
    return symbol_table(b, symbol_table_in(b, get_le(b, root.entry(0) + 8, 8)));
}

// The heap's free list emptied and the last byte of its data (of `size`
// bytes) made a letter: a name from there on ends beyond the data. Returns
// the last byte's offset.
std::size_t letter_at_heap_end(std::string& b, std::size_t heap) {
    const std::size_t size = get_le(b, heap + 8, 8);
    put_le(b, heap + 16, 1, 8);
    b[get_le(b, heap + 24, 8) + size - 1] = 'g';
    return size - 1;
}

// The root group's local heap ("HEAP", version, 3 reserved, the data's size,
// the first free block's offset, the data's address).
std::size_t root_local_heap(const std::string& b) {
    const std::size_t heap = get_le(b, root_symbol_table(b) + 8, 8);
    EXPECT_EQ(b.compare(heap, 4, "HEAP"), 0);
    return heap;
}

// The root heap's first free block (of 32 bytes at least) made to name a
// second inside it, 16 bytes on, as the next and last.
void nested_free_block(std::string& b) {
    const std::size_t heap = root_local_heap(b), head = get_le(b, heap + 16, 8), data = get_le(b, heap + 24, 8);
    ASSERT_NE(head, 1u) << "no free block";
    ASSERT_GE(get_le(b, data + head + 8, 8), 32u);
    put_le(b, data + head, head + 16, 8);
    put_le(b, data + head + 16, 1, 8);
    put_le(b, data + head + 24, 16, 8);
}

// The root group's local heap moved beyond the end of the file, in its
// header's message and in the superblock's copy of it.
void root_heap_beyond(std::string& b) {
    const std::size_t message = root_symbol_table(b), beyond = b.size() + 4096;
    ASSERT_EQ(get_le(b, 88, 8), get_le(b, message + 8, 8));
    put_le(b, message + 8, beyond, 8);
    put_le(b, 88, beyond, 8);
}

constexpr const char* through = "is reached through a group whose link heap";

// Crafted link heaps, at two sizes each where HDF5's cost grows with the
// size: refused with the reason, within a memory limit, at a cost that does
// not grow with what the file claims.
TEST(LinkHeaps, CraftedHeapsAreRefused) {
    struct Case {
        const char* name;
        Group group;
        std::function<void(std::string&, int size)> patch;
        std::string why;
    };
    const Group huge{true, 12, 2}, earliest{false}, huge_unfiltered{true, 12, 2, 0, false};
    const Group earliest_one_node{false, 5};  // d and 5 soft links: one symbol node
    const auto mib = [](int s) -> std::size_t { return s == 1 ? 1u << 20 : 64u << 20; };
    const std::vector<Case> cases = {
        // HDF5 decodes the filter information within the whole header, not
        // its declared length, and inflates the whole stream.
        {"filter information that runs into the header's checksum, over a block that unpacks to more than its size",
         {},
         [&](std::string& b, int s) {
             bomb_root(b, mib(s));
             pipeline_into_checksum(b);
         },
         std::string(through) + " has a filtered block that does not unpack to its 512 bytes"},
        {"filter information that runs past the header",
         {},
         [](std::string& b, int) { heap_field(b, 7, 4, 2); },
         std::string(through) + "'s filter information runs past its header"},
        {"a filter name not ended within the header",
         {},
         [](std::string& b, int) { unended_filter_name(b); },
         std::string(through) + "'s filter information runs past its header"},
        {"a block that unpacks short of its size",
         {},
         [](std::string& b, int) { bomb_root(b, 100); },
         std::string(through) + " has a filtered block that does not unpack to its 512 bytes"},
        {"a block whose filter mask skips the deflate it went through",
         {},
         [](std::string& b, int) { heap_field(b, 150, 1, 4); },
         std::string(through) + " has a filtered block that does not unpack to its 512 bytes"},
        {"a bomb in the last direct row of an indirect block of 9 rows",
         {},
         [&](std::string& b, int s) { bomb_last_direct_row(b, mib(s)); },
         std::string(through) + " has a filtered block that does not unpack to its 65536 bytes"},
        // HDF5 finds an object in a block by the offset the block records.
        {"a root direct block that records another offset in the heap than 0",
         huge_unfiltered,
         [](std::string& b, int) {
             const std::size_t h = link_heap(b);
             ASSERT_EQ(get_le(b, h + 140, 2), 0u) << "root block not direct";
             put_le(b, get_le(b, h + 132, 8) + 13, 512, 4);
         },
         std::string(through) + " has a block whose offset in the heap is not its place in the heap"},
        // HDF5 writes direct blocks of 64 KiB at most.
        {"filtered blocks of 128 KiB",
         {},
         [](std::string& b, int) { heap_field(b, 120, 128 * 1024, 8); },
         std::string(through) + " has filtered blocks of up to 131072 bytes where HDF5 writes 65536"},
        // HDF5 counts the rows of the heap's blocks from its table as it
        // stands.
        {"a table of a width not a power of two",
         {},
         [](std::string& b, int) { heap_field(b, 110, 3, 2); },
         std::string(through) + " has a table of block sizes HDF5 does not make"},
        {"a table whose first row of indirect blocks lies beyond its largest direct block",
         {},
         [](std::string& b, int) { heap_field(b, 110, 1024, 2); },
         std::string(through) + " has a table of block sizes HDF5 does not make"},
        {"a root indirect block of more rows than the table holds",
         {},
         [](std::string& b, int) { heap_field(b, 140, 23, 2); },
         std::string(through) + " has an indirect block of more rows than its table holds"},
        {"a root indirect block beyond the end of the file",
         {},
         [](std::string& b, int) {
             heap_field(b, 140, 1, 2);
             heap_field(b, 132, b.size() + 4096, 8);
         },
         std::string(through) + " has a block beyond the end of the file"},
        {"a link heap beyond the end of the file",
         {},
         [](std::string& b, int) { link_heap_at(b, b.size() + 4096); },
         std::string(through) + " lies beyond the end of the file"},
        {"a root block beyond the end of the file",
         {},
         [](std::string& b, int) { heap_field(b, 132, b.size() + 4096, 8); },
         std::string(through) + " has a block beyond the end of the file"},
        // HDF5 unpacks a huge object through the pipeline for as long as the
        // stream gives more, whatever its record declares.
        {"a huge object that unpacks to more than its record declares",
         huge,
         [&](std::string& b, int s) { bomb_huge(b, mib(s)); },
         std::string(through) + " has a huge object that does not unpack to its 4208 bytes"},
        // HDF5 keeps an object in the heap's blocks unless it is larger than
        // the heap's largest managed object, and a huge object of a link
        // heap is one link.
        {"a huge object whose record declares all it unpacks to, more than a link",
         huge,
         [](std::string& b, int s) {
             const std::size_t n = s == 1 ? (16u << 20) + 1 : 64u << 20;
             bomb_huge(b, n, n);
         },
         std::string(through) + " has a huge object larger than a link of 16777216 bytes: "},
        {"5 huge objects of 16 MiB, each declaring all it unpacks to",
         {true, 12, 5},
         [](std::string& b, int) {
             for (std::size_t k = 0; k < 5; ++k) bomb_huge(b, 16u << 20, 16u << 20, k);
         },
         std::string(through) + " has huge objects that unpack to more than 67108864 bytes together"},
        {"a huge object whose record declares all it unpacks to, a size the heap keeps in its blocks",
         huge,
         [](std::string& b, int) { bomb_huge(b, 100, 100); },
         std::string(through) + " has a huge object no larger than the objects it keeps in its blocks ("},
        {"huge objects that share their bytes",
         huge,
         [](std::string& b, int) {
             b.replace(huge_record(b, 1), 16, b.substr(huge_record(b, 0), 16));
             seal_huge_leaf(b);
         },
         std::string(through) + " has huge objects that share bytes of the file"},
        {"a huge object beyond the end of the file",
         huge,
         [](std::string& b, int) {
             put_le(b, huge_record(b, 0) + 8, std::uint64_t{1} << 40, 8);
             seal_huge_leaf(b);
         },
         std::string(through) + " has a huge object beyond the end of the file"},
        // HDF5 locates a huge object of a filtered heap from its ID only
        // when the ID is long enough to hold its place.
        {"huge objects whose IDs hold their places",
         huge,
         [](std::string& b, int) { heap_field(b, 5, 29, 2); },
         std::string(through) + " keeps the places of its huge objects in their IDs"},
        // The index's nodes as HDF5 writes them for a filtered heap: of 512
        // bytes, records of 36 bytes (with the filter mask and unpacked
        // size), nodes of no more records than they hold.
        {"a huge-object index of 256-byte nodes",
         huge,
         [](std::string& b, int) { huge_index_field(b, 6, 256, 4); },
         std::string(through) + "'s huge-object index has nodes of 256 bytes where HDF5 writes 512"},
        {"a huge-object index of 25-byte records",
         huge,
         [](std::string& b, int) { huge_index_field(b, 10, 25, 2); },
         std::string(through) + "'s huge-object index has records of 25 bytes where HDF5 writes 36"},
        {"a huge-object index of 37-byte records",
         huge,
         [](std::string& b, int) { huge_index_field(b, 10, 37, 2); },
         std::string(through) + "'s huge-object index has records of 37 bytes where HDF5 writes 36"},
        {"an unfiltered heap's huge-object index of 25-byte records",
         huge_unfiltered,
         [](std::string& b, int) { huge_index_field(b, 10, 25, 2); },
         std::string(through) + "'s huge-object index has records of 25 bytes where HDF5 writes 24"},
        {"a filtered heap's huge-object index of records without the filter fields",
         huge,
         [](std::string& b, int) { huge_index_field(b, 10, 24, 2); },
         std::string(through) + "'s huge-object index has records of 24 bytes where HDF5 writes 36"},
        {"a huge-object index whose root of depth 1 holds one record more than a node",
         huge,
         [](std::string& b, int) {
             huge_index_field(b, 12, 1, 2);
             huge_index_field(b, 24, 11, 2);
             huge_index_field(b, 26, 11, 8);
         },
         std::string(through) + "'s huge-object index has a root that declares 11 records, more than its nodes hold (10)"},
        {"a huge-object index whose leaf declares one record more than a node",
         huge,
         [](std::string& b, int) { internal_root(b, 14, 1); },
         std::string(through) + "'s huge-object index has a node that declares 14 records, more than it holds (13)"},
        // A node HDF5 refuses ends nothing but the way through it: a
        // lookup through the first child unpacks the bomb.
        {"a bomb in the first leaf of a huge-object index whose second leaf is of another kind",
         huge,
         [&](std::string& b, int s) { bomb_before_refused_leaf(b, mib(s)); },
         std::string(through) + "'s huge-object index has a node that is not one of its own"},
        {"a huge-object index whose nodes share bytes",
         huge,
         [](std::string& b, int) { internal_root(b, 1, 1); },
         std::string(through) + "'s huge-object index has nodes that share bytes of the file"},
        {"a huge-object index whose root lies beyond the end of the file",
         huge,
         [](std::string& b, int) { huge_index_field(b, 16, b.size() + 4096, 8); },
         std::string(through) + "'s huge-object index has a node beyond the end of the file"},
        {"a huge-object index whose root leaf runs past the end of the file",
         huge,
         [](std::string& b, int) { leaf_at_end(b); },
         std::string(through) + "'s huge-object index has a node beyond the end of the file"},
        // An old-style group's local heap: its free blocks must be distinct
        // (HDF5 follows the list a node a step), its bytes within the file.
        {"a local heap whose second free block lies inside the first",
         earliest,
         [](std::string& b, int) { nested_free_block(b); },
         "has a root group whose local heap has a free list that loops or leaves its data"},
        {"a local heap whose data lie beyond the end of the file",
         earliest,
         [](std::string& b, int) { put_le(b, root_local_heap(b) + 24, b.size() + 4096, 8); },
         "has a root group whose local heap has data beyond the end of the file"},
        {"a local heap beyond the end of the file",
         earliest,
         [](std::string& b, int) { root_heap_beyond(b); },
         "has a root group whose local heap lies beyond the end of the file"},
        // HDF5 loads a heap whose data follow its header with it, adding the
        // data's size to the header's: 2^64 - 1 or - 2 wrap, and it copies
        // a negative size (H5HL__cache_prefix_deserialize), whatever the
        // free list.
        {"a local heap whose data follow its header and declare 2^64 - 1 or - 2 bytes, its free list empty",
         earliest,
         [](std::string& b, int s) {
             const std::size_t heap = root_local_heap(b);
             ASSERT_EQ(get_le(b, heap + 24, 8), heap + 32) << "data after the header expected";
             put_le(b, heap + 8, ~std::uint64_t{0} - (s - 1), 8);
             put_le(b, heap + 16, 1, 8);
         },
         "has a root group whose local heap has data beyond the end of the file"},
        // HDF5 reads a name from its offset in the heap's data up to its
        // NUL (strcmp, strdup), wherever that lies.
        {"a link name at the heap data's last byte, not ended there",
         earliest,
         [](std::string& b, int) {
             const SymbolTable t = symbol_table(b, root_symbol_table(b));
             put_le(b, t.entry(0), letter_at_heap_end(b, t.heap), 8);
         },
         "has a root group whose local heap has a name not ended within its data (at offset "},
        {"a link name at 2^40 in its heap",
         earliest,
         [](std::string& b, int) { put_le(b, symbol_table(b, root_symbol_table(b)).entry(0), std::uint64_t{1} << 40, 8); },
         "has a root group whose local heap has a name that starts beyond its data (at offset 1099511627776 of "},
        {"a B-tree key's name not ended within its heap's data",
         earliest_one_node,
         [](std::string& b, int) {
             const SymbolTable t = g_symbol_table(b);
             put_le(b, t.tree + 40, letter_at_heap_end(b, t.heap), 8);
         },
         std::string(through).replace(std::string(through).find("link heap"), 9, "local heap") +
             " has a name not ended within its data (at offset "},
        {"a soft link's value not ended within its heap's data",
         earliest_one_node,
         [](std::string& b, int) {
             const SymbolTable t = g_symbol_table(b);
             std::size_t i = 0;
             while (i < get_le(b, t.node + 6, 2) && get_le(b, t.entry(i) + 16, 4) != 2) ++i;
             ASSERT_LT(i, get_le(b, t.node + 6, 2)) << "no soft link cached";
             put_le(b, t.entry(i) + 24, letter_at_heap_end(b, t.heap), 4);
         },
         std::string(through).replace(std::string(through).find("link heap"), 9, "local heap") +
             " has a soft link's value not ended within its data (at offset "},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string paths[2];
        for (int i = 0; i < 2; ++i) {
            paths[i] = dir.file("crafted" + std::to_string(i) + ".h5");
            write_group(paths[i], c.group);
            std::string b = test::bytes_of(paths[i]);
            c.patch(b, i + 1);
            ASSERT_TRUE(test::store(paths[i], b));
        }
        H5garbage_collect();
        malloc_trim(0);
        long long peak[2] = {};
        for (int i = 0; i < 2; ++i) {
            peak[i] = test::child_peak_bytes([&] { return refused_with(paths[i], c.why); }, 300 * MiB);
            ASSERT_GT(peak[i], 0) << "size " << i + 1;
        }
        EXPECT_LT(peak[1] - peak[0], 8 * MiB + kHeldBack);
    }
}

// Groups the C API writes are read, through every link: deflated heaps of a
// direct or an indirect root block, checksummed before or after deflate
// (the checksum's 4 bytes then inflated with the block), huge link names,
// a shared-message heap of 4-byte lengths.
TEST(LinkHeaps, WritersHeapsAreRead) {
    const struct {
        const char* name;
        Group group;
    } cases[] = {
        {"deflated blocks, a direct root block", {true, 12}},
        {"deflated blocks, an indirect root block", {true, 300}},
        {"Fletcher-32 then deflate", {true, 300, 0, 1}},
        {"deflate then Fletcher-32", {true, 300, 0, 2}},
        {"huge link names", {true, 12, 2}},
        {"huge link names, no filters", {true, 12, 2, 0, false}},
        {"huge link names, Fletcher-32 then deflate", {true, 300, 3, 1}},
        // Names compress far better than 2:1: some 1.5 and 2.1 MB of huge
        // objects in deflated heaps of 30-50 KB.
        {"300 huge link names of 5,000 bytes, creation order indexed", {true, 40, 300, 0, true, 5000, true}},
        {"30 huge link names of 70,000 bytes", {true, 12, 30, 0, true, 70000}},
        {"30 huge link names of 70,000 bytes, creation order indexed", {true, 12, 30, 0, true, 70000, true}},
        {"a symbol table and local heap", {false, 40}},
    };
    test::TempDir dir;
    const std::string path = dir.file("links.h5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_group(path, c.group);
        EXPECT_EQ(reads_as_written(path, c.group), 0);
    }
    // The shared-message heap HDF5 makes of 40 bits whatever the file's
    // lengths: here of 4 bytes.
    {
        const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
        H5Pset_sizes(fcpl, 4, 4);
        H5Pset_shared_mesg_nindexes(fcpl, 1);
        H5Pset_shared_mesg_index(fcpl, 0, H5O_SHMESG_ALL_FLAG, 8);
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
        const hid_t g = H5Gcreate2(file, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t n = 4;
        const int values[4] = {1, 2, 3, 4};
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t d = H5Dcreate2(g, "d", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(d);
        H5Sclose(space);
        H5Gclose(g);
        H5Fclose(file);
        H5Pclose(fcpl);
        EXPECT_EQ(reads_as_written(path, {true, 0}), 0) << "shared messages, 4-byte lengths";
    }
    // A root block stored as it unpacks, its filter mask skipping deflate:
    // HDF5 takes its bytes as they are.
    write_group(path, {});
    std::string b = test::bytes_of(path);
    const std::size_t h = link_heap(b);
    const std::string block = test::inflated(b.substr(get_le(b, h + 132, 8), get_le(b, h + 142, 8)));
    ASSERT_EQ(block.size(), 512u);
    put_le(b, h + 132, b.size(), 8);
    put_le(b, h + 142, block.size(), 8);
    put_le(b, h + 150, 1, 4);
    b += block;
    seal_heap(b);
    end_at_size(b);
    ASSERT_TRUE(test::store(path, b));
    EXPECT_EQ(reads_as_written(path, {}), 0);
}

}  // namespace
}  // namespace kolt
