// The way to a dataset taken as HDF5 takes it: "." and repeated "/" passed
// over in paths, soft-link targets and external links' object names; each
// name looked up through the index HDF5 uses (a group's link info before its
// symbol table); every node of a group's index checked, not only those on
// the way; continuation messages too short for their fields refused; and an
// external link's target found among the names HDF5 tries, in its order,
// also when the scan is opened through a symbolic link into another folder.
// Each crafted file is refused with its reason, in a child whose memory is
// bounded, and each twin reads the values written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/child_peak.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/looped_group.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/lookup3.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::kHeldBack;
using test::MiB;

constexpr const char* repeated_nodes = "is reached through a group whose index nodes share bytes of the file";
constexpr const char* looping_heap =
    "is reached through a group whose local heap has a free list that loops or leaves its data";

// How the scan is written (8-byte addresses, earliest file format unless
// `latest`): group
// "x" holding "e" (4 integers) and, when dense, 12 more links, which HDF5
// keeps in a fractal heap indexed by name (x tracks its links' creation
// order, so that it has link info even in this format); a group "old" of a
// symbol table; a soft link "entry0"; an external link "ext".
struct Scan {
    bool dense = false;
    bool latest = false;  // the latest file format: x of link messages
    std::string soft_target = "/x/e";
    std::string ext_file{};  // none when empty
    std::string ext_object = "/x/e";
    int hard_links = 0;  // more links to e in x
    std::size_t hard_link_name = 0;  // their names padded to this many bytes
    bool deflate_links = false;      // x's links in a deflated heap
};

void write_scan(const std::string& path, const Scan& s) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (s.latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    H5Pclose(fapl);
    ASSERT_GE(file, 0);
    const hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
    if (s.dense) H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED);
    if (s.deflate_links) H5Pset_deflate(gcpl, 6);
    const hid_t x = H5Gcreate2(file, "x", H5P_DEFAULT, gcpl, H5P_DEFAULT);
    H5Gclose(H5Gcreate2(file, "old", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    const hsize_t n = 4;
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const int values[4] = {1, 2, 3, 4};
    for (int i = 0; i < (s.dense ? 13 : 1); ++i) {
        std::string name = i == 0 ? "e" : "f";
        if (i > 0) name += std::to_string(i);
        const hid_t d = H5Dcreate2(x, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(d);
    }
    for (int i = 0; i < s.hard_links; ++i) {
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'h');
        name.resize(std::max(name.size(), s.hard_link_name), 'n');
        H5Lcreate_hard(x, "e", x, name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
    }
    H5Lcreate_soft(s.soft_target.c_str(), file, "entry0", H5P_DEFAULT, H5P_DEFAULT);
    if (!s.ext_file.empty())
        H5Lcreate_external(s.ext_file.c_str(), s.ext_object.c_str(), file, "ext", H5P_DEFAULT, H5P_DEFAULT);
    H5Sclose(space);
    H5Pclose(gcpl);
    H5Gclose(x);
    ASSERT_GE(H5Fclose(file), 0);
}

using test::object_address;

// The end-of-file address of the version-0 superblock set to the file's size.
void end_at_size(std::string& b) {
    ASSERT_EQ(b[8], 0) << "superblock version 0 expected";
    test::put_le(b, 40, b.size(), 8);
}

// Where the data of the first message of `type` lies in the first chunk of
// the version-1 object header at `header`.
std::size_t message_in(const std::string& b, std::size_t header, unsigned type) {
    std::size_t p = header + 16;
    const std::size_t end = p + test::get_le(b, header + 8, 4);
    while (p < end && test::get_le(b, p, 2) != type) p += 8 + test::get_le(b, p + 2, 2);
    EXPECT_LT(p, end) << "no message of type " << type;
    return p + 8;
}

// x's symbol-table B-tree and local heap (its symbol table message).
std::size_t x_tree(const std::string& b, std::size_t x) { return test::get_le(b, message_in(b, x, 0x11), 8); }
std::size_t x_heap(const std::string& b, std::size_t x) { return test::get_le(b, message_in(b, x, 0x11) + 8, 8); }

// Every symbol-node entry naming the header at `from` made to name `to`.
void rename_header(std::string& b, std::size_t from, std::size_t to) {
    for (std::size_t at = b.find("SNOD"); at < b.size(); at = b.find("SNOD", at + 4))
        for (std::size_t e = 0; e < test::get_le(b, at + 6, 2); ++e)
            if (test::get_le(b, at + 8 + 40 * e + 8, 8) == from) test::put_le(b, at + 8 + 40 * e + 8, to, 8);
}

// x's B-tree root (a leaf) made a level-1 node whose child is itself: HDF5
// descends it until the stack ends.
void tree_names_itself(std::string& b, std::size_t x) {
    const std::size_t tree = x_tree(b, x);
    ASSERT_EQ(b.compare(tree, 4, "TREE"), 0);
    b[tree + 5] = 1;
    test::put_le(b, tree + 32, tree, 8);
}

// x's local heap given a free block naming itself as the next: HDF5
// allocates a node a step for ever while it loads the heap.
void heap_loops(std::string& b, std::size_t x) {
    const std::size_t heap = x_heap(b, x);
    ASSERT_EQ(b.compare(heap, 4, "HEAP"), 0);
    const std::size_t head = test::get_le(b, heap + 16, 8), data = test::get_le(b, heap + 24, 8);
    ASSERT_NE(head, 1u) << "no free block";
    test::put_le(b, data + head, head, 8);
}

// The refusal of `dataset` in the file at `path` (the file's, when it is not
// opened; the one noted while it is opened, when it is given no other), or
// "read" when it reads as written, or "not read".
std::string outcome(const std::string& path, const std::string& dataset) {
    const h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    if (!file) return h5::root_headers_refusal(path);
    const h5::StorageRefusals refusals;
    std::string why;
    const h5::Dataset ds = h5::open_dataset(file.get(), dataset, &why);
    int v[4] = {};
    if (ds && H5Dread(ds.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0)
        return v[0] == 1 && v[3] == 4 ? "read" : "other values";
    if (why.empty()) why = refusals.first();
    return why.empty() ? "not read" : why;
}

// Runs `outcome` in a child capped at `cap` (512 MiB unless given): 0 when
// it gives one that contains `expected`. Its peak memory, or -1.
long long peak_of(const std::string& path, const std::string& dataset, const std::string& expected,
                  unsigned long long cap = 512 * MiB) {
    return test::child_peak_bytes(
        [&] {
            const std::string got = outcome(path, dataset);
            if (got.find(expected) != std::string::npos) return 0;
            std::fprintf(stderr, "%s, %s: %s\n", path.c_str(), dataset.c_str(), got.c_str());
            return 1;
        },
        cap);
}

// A crafted file refused with `expected` within what its twin, read, costs.
void expect_refused_beside_twin(const std::string& crafted, const std::string& twin, const std::string& dataset,
                                const std::string& expected, unsigned long long cap = 512 * MiB) {
    const long long read = peak_of(twin, dataset, "read", cap);
    const long long refused = peak_of(crafted, dataset, expected, cap);
    EXPECT_GT(read, 0) << "twin not read";
    ASSERT_GT(refused, 0) << "not refused with: " << expected;
    EXPECT_LT(refused - read, 16 * MiB + kHeldBack);
}

// "." and repeated or trailing "/" in a soft link's target or an external
// link's object name lead where HDF5 goes: into x, whose B-tree root names
// itself (HDF5 descends it until its stack ends) or whose local heap's free
// list loops (HDF5 allocates a node a step until memory ends). Twins: the
// same links to x as written.
TEST(PathWalk, DotsAndSlashesAreFollowedAsHdf5FollowsThem) {
    struct Way {
        const char* what;
        Scan scan;
        const char* dataset;
    };
    const std::vector<Way> ways = {
        {"/./x/e", {false, false, "/./x/e"}, "entry0"},
        {"./x/e", {false, false, "./x/e"}, "entry0"},
        {"x/./e/.", {false, false, "x/./e/."}, "entry0"},
        {"//x//e//", {false, false, "//x//e//"}, "entry0"},
        {"a path of its own", {}, "/./x//./e"},
        {"an external link's object /./x/e", {false, false, "/x/e", "scan.h5", "/./x/e"}, "ext"},
    };
    const struct {
        const char* what;
        void (*patch)(std::string&, std::size_t);
        const char* why;
    } patches[] = {{"a tree root naming itself", tree_names_itself, repeated_nodes},
                   {"a local heap free list naming itself", heap_loops, looping_heap}};
    test::TempDir dir;
    const std::string twin = dir.file("scan.h5"), crafted = dir.file("crafted.h5");
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        Scan scan = way.scan;
        if (!scan.ext_file.empty()) scan.ext_file = "crafted.h5";
        write_scan(twin, way.scan);
        for (const auto& p : patches) {
            SCOPED_TRACE(p.what);
            write_scan(crafted, scan);
            std::string b = test::bytes_of(crafted);
            p.patch(b, object_address(crafted, "x"));
            ASSERT_TRUE(test::store(crafted, b));
            expect_refused_beside_twin(crafted, twin, way.dataset, p.why);
        }
    }
}

// x's header moved to the end of the file: its symbol table message, a
// continuation of `continuation` bytes naming a chunk of 48 bytes (one null
// message), then an empty message of an unknown type, 0x30, whose 8-byte
// header is, after a continuation of 8 bytes, the length HDF5 reads there
// (48). Gives the header's new address.
std::size_t moved_x(std::string& b, std::size_t x, std::size_t continuation) {
    const std::string stab = b.substr(message_in(b, x, 0x11) - 8, 24);
    b.resize((b.size() + 7) / 8 * 8, '\0');
    const std::size_t header = b.size(), chunk0 = 24 + 8 + continuation + 8, chunk1 = header + 16 + chunk0;
    std::string h = test::le_bytes(1, 2) + test::le_bytes(4, 2) + test::le_bytes(1, 4) + test::le_bytes(chunk0, 4) +
                    std::string(4, '\0') + stab;
    h += test::le_bytes(0x10, 2) + test::le_bytes(continuation, 2) + std::string(4, '\0') + test::le_bytes(chunk1, 8);
    if (continuation == 16) h += test::le_bytes(48, 8);
    h += test::le_bytes(0x30, 2) + std::string(6, '\0');
    h += test::le_bytes(0, 2) + test::le_bytes(40, 2) + std::string(44, '\0');
    b += h;
    rename_header(b, x, header);
    end_at_size(b);
    return header;
}

// HDF5 reads a continuation's address and length whatever the message's
// size: a short one hid from the walk a B-tree root naming itself. Twin: the
// same header with a whole continuation.
TEST(PathWalk, AContinuationShorterThanItsFieldsIsRefused) {
    test::TempDir dir;
    const std::string twin = dir.file("twin.h5"), crafted = dir.file("crafted.h5");
    write_scan(twin, {});
    std::string b = test::bytes_of(twin);
    moved_x(b, object_address(twin, "x"), 16);
    ASSERT_TRUE(test::store(twin, b));
    write_scan(crafted, {});
    b = test::bytes_of(crafted);
    tree_names_itself(b, moved_x(b, object_address(crafted, "x"), 8));
    ASSERT_TRUE(test::store(crafted, b));
    expect_refused_beside_twin(
        crafted, twin, "x/e",
        "is reached through an object header whose continuation message is shorter than the address and length it "
        "holds");
}

// The second child of x's new B-tree root (HDF5 writes groups K 16: nodes of
// 544 bytes).
enum class Second { copy, past_end, not_a_node, too_many };

// x's B-tree given a new root of level 1 whose first child is, with `self`,
// a level-1 node naming itself, on the way to "e" (HDF5 descends it until
// the stack ends), else the old root (a leaf holding "e"); and whose second
// child, which HDF5 does not read to find "e" (its keys hold no name after
// "e"), is `second`.
void other_branch(std::string& b, std::size_t x, bool self, Second second) {
    constexpr std::size_t node = 8 + 16 + 33 * 8 + 32 * 8;
    ASSERT_EQ(test::get_le(b, 18, 2), 16u) << "group K 16 expected";
    const std::size_t tree = x_tree(b, x);
    const std::string old = b.substr(message_in(b, x, 0x11), 16), key0 = b.substr(tree + 24, 8),
                      key1 = b.substr(tree + 40, 8);
    const std::size_t first = self ? b.size() : tree, root = b.size() + (self ? node : 0), last = root + node;
    const auto level1 = [&](std::size_t used, const std::string& entries) {
        std::string n = "TREE";
        n += '\0';
        n += '\1';
        n += test::le_bytes(used, 2) + std::string(16, '\xff') + entries;
        n.resize(node, '\0');
        return n;
    };
    if (self) b += level1(1, key0 + test::le_bytes(first, 8) + key1);
    const std::size_t child = second == Second::past_end ? std::size_t{1} << 40 : last;
    b += level1(2, key0 + test::le_bytes(first, 8) + key1 + test::le_bytes(child, 8) + key1);
    if (second != Second::past_end) {
        std::string n = b.substr(tree, node);
        if (second == Second::not_a_node) n[4] = 1;
        if (second == Second::too_many) test::put_le(n, 6, 33, 2);
        b += n;
    }
    // The symbol table message and the copy of it kept in the entry that
    // names x.
    for (std::size_t at = 0; at + 16 <= root; ++at)
        if (b.compare(at, 16, old) == 0) test::put_le(b, at, root, 8);
    end_at_size(b);
}

// H5B_find reads only the nodes on its way to the name: a bad node on
// another branch ended the walk before it reached the node naming itself
// that HDF5 descends until its stack ends. Twin: the old root beside a copy
// of it.
TEST(PathWalk, EveryNodeOfAGroupIndexIsChecked) {
    const struct {
        const char* what;
        Second second;
        const char* why;
    } cases[] = {
        {"a node past the end of the file", Second::past_end,
         "is reached through a group whose index has a node past the end of the file"},
        {"a node of another type", Second::not_a_node,
         "is reached through a group whose index has a node that is not a group index node"},
        {"a node of 2K + 1 entries", Second::too_many,
         "is reached through a group whose index has a node of more entries than the file's group K allows"},
    };
    test::TempDir dir;
    const std::string twin = dir.file("twin.h5"), crafted = dir.file("crafted.h5");
    write_scan(twin, {});
    std::string b = test::bytes_of(twin);
    other_branch(b, object_address(twin, "x"), false, Second::copy);
    ASSERT_TRUE(test::store(twin, b));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_scan(crafted, {});
        b = test::bytes_of(crafted);
        other_branch(b, object_address(crafted, "x"), true, c.second);
        ASSERT_TRUE(test::store(crafted, b));
        expect_refused_beside_twin(crafted, twin, "x/e", c.why);
    }
}

// x (dense links, version-1 header) moved to the end of the file with the
// symbol table message of "old" added: a group of both indexes.
void both_indexes(std::string& b, std::size_t x, std::size_t old) {
    ASSERT_EQ(b[x], 1) << "a version-1 header expected";
    const std::size_t len = test::get_le(b, x + 8, 4);
    std::string h = b.substr(x, 16 + len) + b.substr(message_in(b, old, 0x11) - 8, 24);
    test::put_le(h, 2, test::get_le(h, 2, 2) + 1, 2);
    test::put_le(h, 8, len + 24, 4);
    b.resize((b.size() + 7) / 8 * 8, '\0');
    const std::size_t header = b.size();
    b += h;
    rename_header(b, x, header);
    end_at_size(b);
}

// HDF5 looks names up through link info whenever a group has it, whatever
// its symbol table: a name index of 1 GiB nodes behind it (HDF5 clears a
// page of the node size and more as it opens the index), or of the type of
// another index (whose records HDF5 would take for names), is refused. Twin:
// the group of both indexes as written.
TEST(PathWalk, LinkInfoIsLookedUpBeforeASymbolTable) {
    const struct {
        const char* what;
        std::size_t at, n;  // a field of the index's header
        std::uint64_t value;
    } cases[] = {{"nodes of 1 GiB", 6, 4, std::uint64_t{1} << 30}, {"a tree of type 1", 5, 1, 1}};
    test::TempDir dir;
    const std::string twin = dir.file("twin.h5"), crafted = dir.file("crafted.h5");
    write_scan(twin, {true});
    std::string b = test::bytes_of(twin);
    both_indexes(b, object_address(twin, "x"), object_address(twin, "old"));
    ASSERT_TRUE(test::store(twin, b));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        b = test::bytes_of(twin);
        const std::size_t at = b.find(std::string("BTHD\0\5", 6));
        ASSERT_LT(at, b.size());
        test::put_le(b, at + c.at, c.value, c.n);
        test::put_le(b, at + 34, test::lookup3(b.data() + at, 34), 4);
        ASSERT_TRUE(test::store(crafted, b));
        expect_refused_beside_twin(crafted, twin, "x/e",
                                   "is reached through a group whose name index is not one HDF5 writes");
    }
}

// x's name index: the offset of its header ("BTHD", type 5) and of its root.
struct NameIndex {
    std::size_t header = 0, root = 0, depth = 0, root_records = 0;
};

NameIndex name_index(const std::string& b) {
    NameIndex n;
    n.header = b.find(std::string("BTHD\0\5", 6));
    EXPECT_LT(n.header, b.size()) << "no name index";
    if (n.header >= b.size()) return n;
    n.depth = test::get_le(b, n.header + 12, 2);
    n.root = test::get_le(b, n.header + 16, 8);
    n.root_records = test::get_le(b, n.header + 24, 2);
    return n;
}

// The version-2 B-tree's header sealed again.
void seal_header(std::string& b, const NameIndex& n) {
    test::put_le(b, n.header + 34, test::lookup3(b.data() + n.header, 34), 4);
}

// The root of a name index of depth 1 (internal, 512-byte nodes of 11-byte
// records; a child's count of records takes 1 byte) sealed again.
void seal_root(std::string& b, const NameIndex& n) {
    const std::size_t used = 6 + n.root_records * 11 + (n.root_records + 1) * 9;
    test::put_le(b, n.root + used, test::lookup3(b.data() + n.root, used), 4);
}

// The root leaf of a name index of depth 0 sealed again.
void seal_leaf(std::string& b, const NameIndex& n) {
    const std::size_t used = 6 + n.root_records * 11;
    test::put_le(b, n.root + used, test::lookup3(b.data() + n.root, used), 4);
}

// H5B2_find decodes as many records as a node's parent says it holds, and
// sums its checksum over them, whatever its size: a dense group's name
// index is walked node by node, each within what a node of its depth holds,
// of the kind its depth calls for and sealed as HDF5 seals it. A root of
// 65,535 records in a node of 45 (HDF5: SIGSEGV in H5F_get_checksums under
// H5B2_find), the first child of a two-level index declaring 255 (HDF5
// reads past the node), a leaf where an internal node belongs, a node whose
// checksum is not its bytes'. Each record's heap ID is one HDF5 follows in
// the link heap: every record's ID made a huge object's in a heap of no
// huge-object index (HDF5: SIGSEGV in H5HF__huge_op_real, which opens the
// index at the undefined address), a managed object's offset beyond the
// heap's managed space and at its end (past the root block's rows), IDs of
// a version or type HDF5 does not read, a heap whose IDs are longer than
// the records hold them, a tiny object of 16 bytes in a 7-byte ID. Twins: x
// of 13 links (a root leaf) and of 213 (two levels) as written, and of 3
// more links of 5,000-byte names (huge objects of the heap), unfiltered and
// deflated, which read, the huge names too.
TEST(PathWalk, EveryNodeOfADenseNameIndexIsChecked) {
    test::TempDir dir;
    const std::string one_level = dir.file("one.h5"), two_levels = dir.file("two.h5"),
                      crafted = dir.file("crafted.h5");
    write_scan(one_level, {true});
    write_scan(two_levels, {true, false, "/x/e", "", "/x/e", 200});
    Scan huge{true};
    huge.hard_links = 3;
    huge.hard_link_name = 5000;
    for (const bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "huge names, deflated" : "huge names");
        huge.deflate_links = deflate;
        const std::string path = dir.file(deflate ? "huge_deflated.h5" : "huge.h5");
        write_scan(path, huge);
        for (const std::string name : {"e", "h0", "h2"}) {
            std::string dataset = "x/" + name;
            if (name != "e") dataset.resize(2 + 5000, 'n');
            EXPECT_GT(peak_of(path, dataset, "read", 300 * MiB), 0);
        }
    }
    // The byte of type and version of each record's heap ID in x's root leaf.
    const auto each_id = [](std::string& b, const NameIndex& n, const std::function<void(char&)>& set) {
        for (std::size_t r = 0; r < n.root_records; ++r) set(b[n.root + 6 + r * 11 + 4]);
        seal_leaf(b, n);
    };
    {
        const std::string b = test::bytes_of(two_levels);
        const NameIndex n = name_index(b);
        ASSERT_EQ(n.depth, 1u) << "a two-level name index expected";
        ASSERT_EQ(b.compare(n.root, 4, "BTIN"), 0);
        EXPECT_EQ(name_index(test::bytes_of(one_level)).depth, 0u);
    }
    const struct {
        const char* what;
        const std::string* twin;
        std::function<void(std::string&, const NameIndex&)> patch;
        const char* why;
    } cases[] = {
        {"a root of 65,535 records", &one_level,
         [](std::string& b, const NameIndex& n) {
             test::put_le(b, n.header + 24, 65535, 2);
             seal_header(b, n);
         },
         "is reached through a group whose name index has a node that declares 65535 records, more than it holds "
         "(45)"},
        {"a first child of 255 records", &two_levels,
         [](std::string& b, const NameIndex& n) {
             b[n.root + 6 + n.root_records * 11 + 8] = '\xff';
             seal_root(b, n);
         },
         "is reached through a group whose name index has a node that declares 255 records, more than it holds (45)"},
        {"a leaf for a root of depth 1", &two_levels,
         [](std::string& b, const NameIndex& n) {
             b.replace(n.root, 4, "BTLF");
             seal_root(b, n);
         },
         "is reached through a group whose name index has a node that is not an internal node of the index where "
         "its depth calls for one"},
        {"a child's count changed, the root not sealed again", &two_levels,
         [](std::string& b, const NameIndex& n) { b[n.root + 6 + n.root_records * 11 + 8] -= 1; },
         "is reached through a group whose name index has a node whose checksum is not that of its bytes"},
        {"huge IDs in a heap of no huge objects", &one_level,
         [&](std::string& b, const NameIndex& n) { each_id(b, n, [](char& c) { c |= 0x10; }); },
         "is reached through a group whose name index has a record whose heap ID names a huge object of a heap "
         "that has no huge-object index"},
        {"a managed offset beyond the managed space", &one_level,
         [&](std::string& b, const NameIndex& n) {
             test::put_le(b, n.root + 6 + 4 + 1, 0x7fffffff, 4);
             seal_leaf(b, n);
         },
         "is reached through a group whose name index has a record whose heap ID lies outside its heap"},
        {"a managed offset at the end of the managed space", &two_levels,
         [](std::string& b, const NameIndex& n) {
             const std::size_t heap = b.find("FRHP");
             ASSERT_LT(heap, b.size());
             test::put_le(b, n.root + 6 + 4 + 1, test::get_le(b, heap + 46, 8), 4);
             seal_root(b, n);
         },
         "is reached through a group whose name index has a record whose heap ID lies outside its heap"},
        {"IDs of version 1", &one_level,
         [&](std::string& b, const NameIndex& n) { each_id(b, n, [](char& c) { c |= 0x40; }); },
         "is reached through a group whose name index has a record whose heap ID is of a version HDF5 does not "
         "read"},
        {"IDs of the reserved type", &one_level,
         [&](std::string& b, const NameIndex& n) { each_id(b, n, [](char& c) { c |= 0x30; }); },
         "is reached through a group whose name index has a record whose heap ID is of a type HDF5 does not read"},
        {"a link heap of 8-byte IDs", &one_level,
         [](std::string& b, const NameIndex&) {
             // x's heap, unfiltered: a header of 142 bytes, then its checksum.
             const std::size_t heap = b.find("FRHP");
             ASSERT_LT(heap, b.size());
             ASSERT_EQ(test::get_le(b, heap + 7, 2), 0u);
             test::put_le(b, heap + 5, 8, 2);
             test::put_le(b, heap + 142, test::lookup3(b.data() + heap, 142), 4);
         },
         "is reached through a group whose name index has a record whose heap ID is read as 8 bytes where its "
         "record holds 7"},
        {"tiny IDs of 16 bytes", &one_level,
         [&](std::string& b, const NameIndex& n) { each_id(b, n, [](char& c) { c = 0x2f; }); },
         "is reached through a group whose name index has a record whose heap ID names a tiny object longer than "
         "the ID"},
    };
    for (const std::string* twin : {&one_level, &two_levels}) EXPECT_GT(peak_of(*twin, "x/e", "read", 300 * MiB), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string b = test::bytes_of(*c.twin);
        c.patch(b, name_index(b));
        ASSERT_TRUE(test::store(crafted, b));
        expect_refused_beside_twin(crafted, *c.twin, "x/e", c.why, 300 * MiB);
    }
}

// x (dense links, a version-1 header) moved to the end of the file with
// `copies` copies of its link info message after its own.
void link_info_copies(std::string& b, std::size_t x, std::size_t copies) {
    ASSERT_EQ(b[x], 1) << "a version-1 header expected";
    const std::size_t len = test::get_le(b, x + 8, 4), info = message_in(b, x, 0x02) - 8;
    const std::string message = b.substr(info, 8 + test::get_le(b, info + 2, 2));
    std::string h = b.substr(x, 16 + len);
    for (std::size_t i = 0; i < copies; ++i) h += message;
    test::put_le(h, 2, test::get_le(h, 2, 2) + copies, 2);
    test::put_le(h, 8, len + copies * message.size(), 4);
    b.resize((b.size() + 7) / 8 * 8, '\0');
    const std::size_t header = b.size();
    b += h;
    rename_header(b, x, header);
    end_at_size(b);
}

// A heap named again is walked once a walk, as HDF5 loads it once: x's
// link info message repeated 30,000 times after its own (HDF5 reads the
// first), naming a deflated link heap of 200 names of 1,000 bytes (some
// 200 KB unpacked, each copy unpacked again once cost 6 GB of inflating).
// Reads.
TEST(PathWalk, AHeapNamedAgainIsWalkedOnce) {
    test::TempDir dir;
    const std::string path = dir.file("copies.h5");
    Scan scan{true};
    scan.hard_links = 200;
    scan.hard_link_name = 1000;
    scan.deflate_links = true;
    write_scan(path, scan);
    std::string b = test::bytes_of(path);
    link_info_copies(b, object_address(path, "x"), 30000);
    ASSERT_TRUE(test::store(path, b));
    EXPECT_GT(peak_of(path, "x/e", "read", 300 * MiB), 0);
}

// A group holding a hard link to itself and the scan's top group behind a
// soft link to /g/g/.../g/entry1, 16,000 times through g, as h5py writes
// it: HDF5 loads g once and reads the scan in about a second, and so must
// the walk (it loads each group once and looks each name up from the group
// reached). In a symbol table and in dense links of the latest format, the
// scan reads with its original record.
TEST(PathWalk, ALongPathThroughOneGroupReadsAsWritten) {
    test::TempDir dir;
    const std::string source = dir.file("scan.h5"), looped = dir.file("looped.h5");
    ASSERT_TRUE(test::write_example_zebra(source));
    const auto record_of = [](const std::string& path) {
        NexusType scan;
        read_nexus(path, scan);
        if (nexus_error) return "error: " + nexus_error_message;
        scan.filename = "scan";
        scan.filcod = "scan";
        return test::shown(scan);
    };
    const std::string original = record_of(source);
    for (const auto layout : {test::LoopedLayout::symbol_table, test::LoopedLayout::dense}) {
        SCOPED_TRACE(layout == test::LoopedLayout::dense ? "dense links" : "a symbol table");
        ASSERT_TRUE(test::write_looped_scan(source, "entry1", looped, 16000, layout));
        EXPECT_EQ(record_of(looped), original);
    }
}

// x's first message of `type` 8 bytes shorter, the 8 bytes after it taken
// for the header of an empty message (of a type HDF5 passes over): HDF5
// decodes the fields it expects from the bytes after the message.
void shortened(std::string& b, std::size_t x, unsigned type) {
    const std::size_t data = message_in(b, x, type), size = test::get_le(b, data - 6, 2);
    ASSERT_GE(size, 16u);
    test::put_le(b, data - 6, size - 8, 2);
    test::put_le(b, x + 2, test::get_le(b, x + 2, 2) + 1, 2);
}

// x's version-2 header (latest format) whose first empty message, of 72
// bytes, becomes a continuation to a chunk of 2 bytes at the end of the file
// and an empty message of the rest, sealed again: HDF5 takes the chunk's
// checksum from before the chunk and sums some 2^64 bytes.
void tiny_chunk(std::string& b, std::size_t x) {
    ASSERT_EQ(b.compare(x, 4, "OHDR"), 0);
    const unsigned flags = static_cast<unsigned char>(b[x + 5]);
    ASSERT_EQ(flags & 0x04, 0u) << "no creation order expected";
    const std::size_t at = 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0), size_bytes = 1u << (flags & 3);
    const std::size_t start = x + at + size_bytes, end = start + test::get_le(b, x + at, size_bytes);
    std::size_t p = start;
    while (p < end && !(b[p] == 0 && test::get_le(b, p + 1, 2) == 72)) p += 4 + test::get_le(b, p + 1, 2);
    ASSERT_LT(p, end) << "no empty message of 72 bytes";
    b[p] = 0x10;
    test::put_le(b, p + 1, 16, 2);
    test::put_le(b, p + 4, b.size(), 8);
    test::put_le(b, p + 12, 2, 8);
    b[p + 20] = 0;
    test::put_le(b, p + 21, 72 - 16 - 4, 2);
    test::put_le(b, end, test::lookup3(b.data() + x, end - x), 4);
    b += "OC";
    ASSERT_EQ(b.compare(0, 8, "\x89HDF\r\n\x1a\n"), 0);
    test::put_le(b, 28, b.size(), 8);
    test::put_le(b, 44, test::lookup3(b.data(), 44), 4);
}

// Group headers the walk cannot follow as HDF5 does. Twins: the scans as
// written.
TEST(PathWalk, GroupHeadersTheWalkCannotFollowAreRefused) {
    enum Twin { plain, dense, latest };
    const struct {
        const char* what;
        Twin twin;
        std::function<void(std::string&, std::size_t x)> patch;
        const char* why;
    } cases[] = {
        {"a link info message shorter than its fields", dense, [](std::string& b, std::size_t x) { shortened(b, x, 0x02); },
         "is reached through a group whose link info message is shorter than its fields"},
        {"a symbol table message shorter than its fields", plain,
         [](std::string& b, std::size_t x) { shortened(b, x, 0x11); },
         "is reached through a group whose symbol table message is shorter than its fields"},
        // HDF5 allocates the chunk at its declared size first.
        {"a continuation chunk past the end of the file", plain,
         [](std::string& b, std::size_t x) {
             const std::size_t header = moved_x(b, x, 16);
             test::put_le(b, header + 16 + 24 + 8, std::uint64_t{1} << 40, 8);
         },
         "is reached through an object header whose chunks run past the end of the file"},
        {"a continuation chunk of 2 bytes", latest, tiny_chunk,
         "is reached through an object header whose continuation chunks are too short for their signature and "
         "checksum"},
    };
    test::TempDir dir;
    const std::string twins[3] = {dir.file("plain.h5"), dir.file("dense.h5"), dir.file("latest.h5")};
    const std::string crafted = dir.file("crafted.h5");
    write_scan(twins[plain], {});
    write_scan(twins[dense], {true});
    write_scan(twins[latest], {false, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& twin = twins[c.twin];
        std::string b = test::bytes_of(twin);
        c.patch(b, object_address(twin, "x"));
        ASSERT_TRUE(test::store(crafted, b));
        expect_refused_beside_twin(crafted, twin, "x/e", c.why);
    }
}

// HDF5 copies a superblock extension's driver information at the size its
// message declares, whatever the message holds, as it opens the file
// (H5O_drvinfo_decode; drivers write 1 to 1,024 bytes): a size of 65,535
// or of 1,025, or more than the message holds, refuses the file before
// HDF5 opens it. Twin: the family driver's message as HDF5 writes it
// (NCSAfami, 8 bytes), which passes (HDF5 itself then asks for the family
// driver).
TEST(PathWalk, ADriverInformationMessageIsHeldWithinItsBytes) {
    test::TempDir dir;
    const std::string family = dir.file("family%d.h5"), first = dir.file("family0.h5");
    {
        const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5Pset_fapl_family(fapl, 1 << 20, H5P_DEFAULT);
        const hid_t f = H5Fcreate(family.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
        ASSERT_GE(f, 0);
        H5Fclose(f);
        H5Pclose(fapl);
    }
    const std::string written = test::bytes_of(first);
    EXPECT_EQ(h5::root_headers_refusal(first), "");
    // The message: version 0, the driver's name (8 bytes), the size of its
    // information (2), the information; in the extension's version-2 header
    // ("OHDR", version, flags, the chunk's size in 1 to 8 bytes by the
    // flags, times (16 bytes, by flag 0x20) and attribute limits (4, by
    // 0x10) before it, messages, a checksum).
    const std::size_t name = written.find("NCSAfami");
    ASSERT_LT(name, written.size());
    ASSERT_EQ(test::get_le(written, name + 8, 2), 8u);
    ASSERT_EQ(test::get_le(written, name - 4, 2), 19u) << "a message of 19 bytes expected";
    const std::size_t header = written.rfind("OHDR", name);
    ASSERT_LT(header, name);
    const unsigned flags = static_cast<unsigned char>(written[header + 5]);
    const std::size_t size_at = header + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    const std::size_t size_bytes = std::size_t{1} << (flags & 3);
    const std::size_t end = size_at + size_bytes + test::get_le(written, size_at, size_bytes);
    const std::string crafted = dir.file("crafted.h5");
    for (const std::uint64_t declared : {65535u, 1025u, 9u}) {
        SCOPED_TRACE(declared);
        std::string b = written;
        test::put_le(b, name + 8, declared, 2);
        test::put_le(b, end, test::lookup3(b.data() + header, end - header), 4);
        ASSERT_TRUE(test::store(crafted, b));
        const auto why = test::text_from_child(
            [&] {
                const h5::ErrorPrintingOff quiet;
                const h5::File file = h5::open_read_only(crafted);
                return file ? std::string("opened") : h5::root_headers_refusal(crafted);
            },
            dir.file("report"), 300 * MiB);
        EXPECT_EQ(why, declared == 9 ? "has a driver information message that declares 9 bytes of information in 8"
                                      : "has a driver information message of " + std::to_string(declared) +
                                            " bytes of information, which no driver writes");
    }
}

// HDF5 traverses nothing from a user-defined link whose class it does not
// know, and reads an external link's two names whatever the size of its
// value: a link the walk cannot follow is refused, not left to HDF5.
TEST(PathWalk, LinksTheWalkCannotFollowAreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("links.h5");
    write_scan(path, {false, false, "/x/e", "links.h5", "/x/e"});
    {
        const h5::File file(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
        const H5L_class_t tk = {H5L_LINK_CLASS_T_VERS, static_cast<H5L_type_t>(200), "tk", nullptr, nullptr,
                                nullptr, [](const char*, hid_t, const void*, size_t, hid_t, hid_t) -> hid_t {
                                    return -1;
                                },
                                nullptr, nullptr};
        ASSERT_GE(H5Lregister(&tk), 0);
        EXPECT_GE(H5Lcreate_ud(file.get(), "tk", static_cast<H5L_type_t>(200), nullptr, 0, H5P_DEFAULT, H5P_DEFAULT), 0);
        ASSERT_GE(H5Lunregister(static_cast<H5L_type_t>(200)), 0);
        const char one = 0;
        EXPECT_GE(H5Lcreate_ud(file.get(), "cut", H5L_TYPE_EXTERNAL, &one, 1, H5P_DEFAULT, H5P_DEFAULT), 0);
    }
    EXPECT_GT(peak_of(path, "ext", "read"), 0) << "an external link written whole not read";
    EXPECT_GT(peak_of(path, "tk/e", "is reached through a link that its checks cannot follow"), 0);
    // HDF5 1.14 fails H5Lget_info2 on such a link (it asks the link's
    // class about its value): the walk then knows only that it cannot
    // follow it.
#if H5_VERSION_GE(1, 14, 0)
    EXPECT_GT(peak_of(path, "cut", "is reached through a link that its checks cannot follow"), 0);
#else
    EXPECT_GT(peak_of(path, "cut",
                      "is reached through an external link whose file and object names are not stored whole"),
              0);
#endif
}

// A name missing from a group whose index was walked is missing, not
// refused: the probes that tell a scan's source rely on it. In a symbol
// table, compact and dense links, a group of both indexes, behind ".", and
// through a soft link (to a dataset, where HDF5 finds no group to look in,
// or to a missing name).
TEST(PathWalk, AbsentNamesStayAbsent) {
    test::TempDir dir;
    const std::string plain = dir.file("plain.h5"), dense = dir.file("dense.h5"), both = dir.file("both.h5"),
                      compact = dir.file("compact.h5");
    write_scan(plain, {});
    write_scan(dense, {true});
    write_scan(both, {true});
    std::string b = test::bytes_of(both);
    both_indexes(b, object_address(both, "x"), object_address(both, "old"));
    ASSERT_TRUE(test::store(both, b));
    {
        const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t f = H5Fcreate(compact.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
        H5Gclose(H5Gcreate2(f, "x", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        H5Lcreate_soft("/x/e", f, "entry0", H5P_DEFAULT, H5P_DEFAULT);
        H5Fclose(f);
        H5Pclose(fapl);
    }
    for (const std::string& path : {plain, dense, both, compact})
        for (const char* absent : {"x/absent", "/./x/./absent", "absent/e", "x/absent/e", "entry0/e"}) {
            SCOPED_TRACE(path + ": " + absent);
            const h5::ErrorPrintingOff quiet;
            const h5::File file = h5::open_read_only(path);
            ASSERT_TRUE(file);
            std::string why;
            EXPECT_FALSE(h5::open_dataset(file.get(), absent, &why));
            EXPECT_EQ(why, "");
            EXPECT_FALSE(h5::group_exists(file.get(), absent));
        }
}

// The root group's version-1 header at the end of the file with an empty
// message more, whose 16 bytes become a continuation to a chunk of n
// continuations, each to a region of n x 8 bytes of empty messages at 8-byte
// steps: HDF5 keeps every chunk, some 28 n² bytes, inside H5Fopen.
void root_chunks_overlap(std::string& b, std::size_t n) {
    const std::size_t addr = test::get_le(b, 64, 8), len = test::get_le(b, addr + 8, 4);
    std::string h = b.substr(addr, 16 + len) + test::le_bytes(0, 2) + test::le_bytes(16, 2) + std::string(20, '\0');
    test::put_le(h, 2, test::get_le(h, 2, 2) + 1, 2);
    test::put_le(h, 8, len + 24, 4);
    b.resize((b.size() + 7) / 8 * 8, '\0');
    const std::size_t header = b.size(), p = header + 16 + len;
    test::put_le(b, 64, header, 8);
    b += h;
    const std::size_t chunk = b.size(), region = chunk + 24 * n;
    test::put_le(b, p, 0x10, 2);
    test::put_le(b, p + 8, chunk, 8);
    test::put_le(b, p + 16, 24 * n, 8);
    for (std::size_t k = 0; k < n; ++k)
        b += test::le_bytes(0x10, 2) + test::le_bytes(16, 2) + std::string(4, '\0') + test::le_bytes(region + 8 * k, 8) +
             test::le_bytes(8 * (n - k), 8);
    b += std::string(8 * n, '\0');
    end_at_size(b);
}

// An absolute external link whose file is found only by HDF5's last try:
// the directory of the scan's real name (it is opened through a symbolic
// link from another folder) and the target's last name. The walk checks
// that very file: its path (x's B-tree root naming itself) and, before it
// opens it, its root header (chunks that overlap: HDF5 keeps some 120 MB in
// H5Fopen). Twin: the target as written, read through the link.
TEST(PathWalk, AnAbsoluteExternalTargetIsCheckedWhereHdf5FindsIt) {
    test::TempDir dir;
    const std::filesystem::path real = dir.path() / "real", elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(elsewhere);
    const std::string target = (real / "tk7_target.h5").string(), scan = (elsewhere / "scan.h5").string();
    write_scan((real / "scan.h5").string(), {false, false, "/x/e", "/kolt-absent-folder/tk7_target.h5"});
    std::filesystem::create_symlink(real / "scan.h5", scan);
    write_scan(target, {});
    EXPECT_GT(peak_of(scan, "ext", "read"), 0) << "twin not read";
    const struct {
        const char* what;
        std::function<void(std::string&)> patch;
        std::string why;
    } cases[] = {
        {"the target's group index naming itself",
         [&](std::string& b) { tree_names_itself(b, object_address(target, "x")); }, repeated_nodes},
        {"the target's root header of chunks that overlap", [](std::string& b) { root_chunks_overlap(b, 2048); },
         "is reached through an external link to file " + target +
             ", which has a root group or superblock extension header whose chunks share bytes of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_scan(target, {});
        std::string b = test::bytes_of(target);
        c.patch(b);
        ASSERT_TRUE(test::store(target, b));
        EXPECT_GT(peak_of(scan, "ext", c.why), 0);
    }
}

}  // namespace
}  // namespace kolt
