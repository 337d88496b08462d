// The exits of the read checks that leave a file to HDF5, each driven by a
// crafted file: where a check stops because HDF5 refuses what follows at
// that very point (a signature, version, count or class it does not know, a
// structure past the end of the file, a name it does not find, more links
// than it follows), the read of the dataset in a child, under 300 MiB and a
// deadline, ends in HDF5's own refusal, reported as a dataset that cannot
// be opened or read: never a signal, a wait, or values other than those
// written. One table per check; files are written with the HDF5 C API and
// patched. Where the claim did not hold (a header prefix the end of the
// file cuts, which HDF5 decodes past the image it reads; a datatype of
// version 4, which HDF5 reads from 1.12 on; a null variable-length
// reference that counts elements, which HDF5 reads as none), the row shows
// the check's own refusal, or the read. So do the rows of a heap, index,
// node or block of another signature or version at an address the walk
// follows: HDF5 refuses them where the comment says, but may first find
// another structure at that address in its cache, so the walk refuses them
// itself. The same exits on the way to a ZEBRA scan's counts end in the
// reader's line.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/nexus/readers.hpp>
#include "support/case_name.hpp"
#include "support/child_peak.hpp"
#include "support/external_data.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/lookup3.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::get_le;
using test::le_bytes;
using test::MiB;
using test::put_le;

// What reading g/d gave in the child: "read" (its four values as written),
// "other values", "not opened by HDF5" / "not read by HDF5" (HDF5 refused,
// the checks said nothing), "refused: <why>" (the words the library gives),
// "file not opened by HDF5", "crashed or waited".
std::string outcome(const std::string& path, const std::string& object = "g/d") {
    return test::within_deadline([&]() -> std::string {
               if (test::kHeldBack == 0) {
                   const rlimit limit{300 * MiB, 300 * MiB};
                   ::setrlimit(RLIMIT_AS, &limit);
               }
               h5::ErrorPrintingOff quiet;
               const h5::File file = h5::open_read_only(path);
               if (!file) {
                   const std::string why = h5::root_headers_refusal(path);
                   return why.empty() ? "file not opened by HDF5" : "file refused: " + why;
               }
               std::string why;
               const h5::Dataset ds = h5::open_dataset(file.get(), object, &why);
               if (!ds) return why.empty() ? "not opened by HDF5" : "refused: " + why;
               int v[4] = {};
               if (H5Dread(ds.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) < 0) return "not read by HDF5";
               return v[0] == 1 && v[1] == 2 && v[2] == 3 && v[3] == 4 ? "read" : "other values";
           })
        .value_or("crashed or waited");
}

// HDF5 refuses to open the dataset (H5Dopen2): the library reports it as
// damaged. HDF5 refuses a lookup the path's walk asks of it (H5Lget_info):
// the walk reports a link it cannot follow. A name HDF5 does not find is a
// dataset not there.
const std::string not_opened = "not opened by HDF5";
const std::string damaged = std::string("refused: ") + h5::cannot_be_opened;
const std::string unfollowed = "refused: is reached through a link that its checks cannot follow";

// How g (holding dataset d of the integers 1 to 4) is written: the earliest
// format (a symbol table and local heap) or the latest (links in the
// header, dense in a fractal heap beyond 8), with `links` soft links to d,
// `huge` more of 4,200-byte names (huge objects of the heap), the heap's
// blocks deflated; d of the type `type` makes (32-bit integers when none),
// in chunks of 2 values through `chunk_filters` deflate stages (-1:
// contiguous), or in an external file beside the file.
struct Group {
    bool latest = false;
    int links = 0;
    int huge = 0;
    bool deflate = false;
    std::function<hid_t()> type = nullptr;
    int chunk_filters = -1;
    bool external = false;
    bool unlimited = false;  // d of an unlimited maximum extent
};

void write_group(const std::string& path, const Group& w) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS), gcpl = H5Pcreate(H5P_GROUP_CREATE);
    if (w.latest) {
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        if (w.deflate) {
            H5Pset_fletcher32(gcpl);
            H5Pset_deflate(gcpl, 6);
        }
    }
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    ASSERT_GE(file, 0);
    const hid_t g = H5Gcreate2(file, "g", H5P_DEFAULT, gcpl, H5P_DEFAULT);
    const hsize_t n = 4;
    const int values[4] = {1, 2, 3, 4};
    const hsize_t unlimited = H5S_UNLIMITED;
    const hid_t space = H5Screate_simple(1, &n, w.unlimited ? &unlimited : nullptr);
    const hid_t type = w.type ? w.type() : H5Tcopy(H5T_STD_I32LE);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t chunk = 2;
    if (w.chunk_filters >= 0) H5Pset_chunk(dcpl, 1, &chunk);
    for (int i = 0; i < w.chunk_filters; ++i) H5Pset_deflate(dcpl, 6);
    if (w.external) H5Pset_external(dcpl, (path + ".raw").c_str(), 0, 16);
    const hid_t d = H5Dcreate2(g, "d", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ASSERT_GE(d, 0);
    H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(d);
    H5Pclose(dcpl);
    H5Tclose(type);
    H5Sclose(space);
    for (int i = 0; i < w.links; ++i) {
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'l');
        H5Lcreate_soft("d", g, name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
    }
    for (int i = 0; i < w.huge; ++i)
        H5Lcreate_soft("d", g, std::string(4200, static_cast<char>('a' + i)).c_str(), H5P_DEFAULT, H5P_DEFAULT);
    H5Gclose(g);
    H5Fclose(file);
    H5Pclose(gcpl);
    H5Pclose(fapl);
}

// A message of an object header's first chunk: where its data start, their
// size, and where its flags are.
struct Found {
    std::size_t at = 0, size = 0, flags = 0;
};

// The first message of `type` in the first chunk of the object header at
// `header`: version 1 (a 16-byte prefix, then messages of 8-byte headers:
// type 2 bytes, size 2, flags 1, 3 reserved) or 2 ("OHDR", version, flags,
// optional times (16 bytes) and attribute limits (4), the chunk's size (1 to
// 8 bytes by the flags), messages of 4-byte headers: type, size 2, flags).
Found message(const std::string& b, std::size_t header, unsigned type) {
    Found f;
    if (b.compare(header, 4, "OHDR") == 0) {
        const unsigned flags = static_cast<unsigned char>(b[header + 5]);
        EXPECT_FALSE(flags & 0x04) << "no creation order expected";
        const std::size_t field = header + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
        const std::size_t size_bytes = std::size_t{1} << (flags & 3);
        std::size_t p = field + size_bytes;
        const std::size_t end = p + get_le(b, field, size_bytes);
        while (p + 4 <= end && static_cast<unsigned char>(b[p]) != type) p += 4 + get_le(b, p + 1, 2);
        EXPECT_LT(p + 4, end) << "no message of type " << type;
        return {p + 4, get_le(b, p + 1, 2), p + 3};
    }
    EXPECT_EQ(b[header], 1) << "a version-1 object header expected";
    std::size_t p = header + 16;
    const std::size_t end = p + get_le(b, header + 8, 4);
    while (p + 8 <= end && get_le(b, p, 2) != type) p += 8 + get_le(b, p + 2, 2);
    EXPECT_LT(p + 8, end) << "no message of type " << type;
    return {p + 8, get_le(b, p + 2, 2), p + 4};
}

// The end of the file a version-0 or 3 superblock records made the file's
// size (sealed again in version 3).
void end_at_size(std::string& b) {
    if (b[8] == 0) {
        put_le(b, 40, b.size(), 8);
    } else {
        put_le(b, 28, b.size(), 8);
        put_le(b, 44, test::lookup3(b.data(), 44), 4);
    }
}

constexpr unsigned kDataspace = 0x01, kDatatype = 0x03, kFill = 0x05, kExternalFiles = 0x07, kLayout = 0x08,
                   kPipeline = 0x0b, kLinkInfo = 0x02, kSymbolTable = 0x11;

// A row: the file written and patched (`b` holds its bytes once written),
// the object read, and what the read gives (under HDF5 1.14, when that
// differs).
struct Row {
    const char* what;
    std::function<void(const std::string& path, std::string& b)> make;
    std::string expected;
    std::optional<std::string> expected_from_1_12 = std::nullopt;
    std::string object = "g/d";
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

class Exits : public ::testing::TestWithParam<Row> {};

TEST_P(Exits, TheCraftedFileEndsInHdf5sRefusal) {
    const Row& r = GetParam();
    test::TempDir dir;
    const std::string path = dir.file("crafted.h5");
    std::string b;
    r.make(path, b);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::store(path, b));
#if H5_VERSION_GE(1, 12, 0)
    const std::string expected = r.expected_from_1_12.value_or(r.expected);
#else
    const std::string expected = r.expected;
#endif
    EXPECT_EQ(outcome(path, r.object), expected);
}

// Written as Group says, then patched by `patch` (given the path too).
std::function<void(const std::string&, std::string&)> written(
    Group w, std::function<void(const std::string& path, std::string& b)> patch) {
    return [w, patch](const std::string& path, std::string& b) {
        write_group(path, w);
        b = test::bytes_of(path);
        patch(path, b);
    };
}

// --- The superblock, read before HDF5 opens the file (root_headers_refusal).

// A version-0 superblock: versions at 8 to 12, address and length sizes at
// 13 and 14, the driver block's address at 48.
const Row superblock_rows[] = {
    // H5FD_locate_signature finds none.
    {"no signature within the file",
     [](const std::string&, std::string& b) { b = std::string(4096, 'x'); }, "file not opened by HDF5"},
    // H5F__superblock_prefix_decode: "bad superblock version number".
    {"superblock of version 4", written({}, [](const std::string&, std::string& b) { b[8] = 4; }),
     "file not opened by HDF5"},
    // H5F__superblock_prefix_decode: "bad byte number in an address".
    {"addresses of 3 bytes", written({}, [](const std::string&, std::string& b) { b[13] = 3; }),
     "file not opened by HDF5"},
    // H5F__drvrinfo_prefix_decode: "bad driver information block version
    // number", before it takes the block's size.
    {"driver block of version 1", written({}, [](const std::string&, std::string& b) {
         ASSERT_EQ(b[8], 0);
         put_le(b, 48, b.size(), 8);
         b += std::string("\x01\0\0\0", 4) + le_bytes(0x7fffffff, 4) + "NCSAfami";
         end_at_size(b);
     }),
     "file not opened by HDF5"},
};
INSTANTIATE_TEST_SUITE_P(Superblock, Exits, ::testing::ValuesIn(superblock_rows), test::NamedByWhat());

// --- The object headers of the groups on the path (walk_header): a header
// the walk cannot read is looked up by HDF5, which refuses it when it loads
// it.

// g's header address in the root's symbol node (earliest format), made
// `addr`.
void g_header_at(const std::string& path, std::string& b, std::uint64_t addr) {
    const std::string old = le_bytes(test::object_address(path, "g"), 8);
    const std::size_t snod = b.find("SNOD");
    ASSERT_LT(snod, b.size());
    const std::size_t at = b.find(old, snod);
    ASSERT_LT(at, b.size());
    put_le(b, at, addr, 8);
}

const Row header_rows[] = {
    // H5O__prefix_deserialize: "bad object header version number".
    {"version-1 group header of version 2",
     written({}, [](const std::string& path, std::string& b) { b[test::object_address(path, "g")] = 2; }),
     damaged},
    {"version-2 group header of version 3", written({.latest = true}, [](const std::string& path, std::string& b) {
         const std::size_t g = test::object_address(path, "g");
         ASSERT_EQ(b.compare(g, 4, "OHDR"), 0);
         b[g + 4] = 3;
     }),
     damaged},
    // H5C__verify_len_eoa: "address of object past end of allocation".
    {"group header past the end of the file",
     written({}, [](const std::string& path, std::string& b) { g_header_at(path, b, b.size() + 4096); }),
     damaged},
    // HDF5 trims the image to the end of allocation, then decodes the
    // whole prefix from it (H5O__prefix_deserialize): refused instead.
    {"group header whose prefix the end of the file cuts", written({}, [](const std::string& path, std::string& b) {
         const std::size_t g = test::object_address(path, "g");
         b += b.substr(g, 8);
         g_header_at(path, b, b.size() - 8);
         end_at_size(b);
     }),
     "refused: is reached through an object header whose prefix runs past the end of the file"},
    // H5O__chunk_deserialize: "corrupt object header".
    {"group header message running past its chunk", written({}, [](const std::string& path, std::string& b) {
         const std::size_t g = test::object_address(path, "g");
         put_le(b, g + 16 + 2, get_le(b, g + 8, 4) + 8, 2);
     }),
     damaged},
    // H5O__chunk_deserialize: "wrong object header chunk signature", after
    // the chunk's checksum (sealed again here).
    {"continuation chunk of another signature", [](const std::string& path, std::string& b) {
         // g's header, given an attribute of 600 bytes once written, takes a
         // continuation chunk.
         write_group(path, {.latest = true});
         const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
         ASSERT_GE(f, 0);
         const hid_t g = H5Gopen2(f, "g", H5P_DEFAULT), t = H5Tcopy(H5T_C_S1), s = H5Screate(H5S_SCALAR);
         H5Tset_size(t, 600);
         const std::string text(600, 'a');
         const hid_t a = H5Acreate2(g, "a", t, s, H5P_DEFAULT, H5P_DEFAULT);
         H5Awrite(a, t, text.data());
         H5Aclose(a);
         H5Sclose(s);
         H5Tclose(t);
         H5Gclose(g);
         H5Fclose(f);
         b = test::bytes_of(path);
         const Found cont = message(b, test::object_address(path, "g"), 0x10);
         const std::size_t chk = get_le(b, cont.at, 8), len = get_le(b, cont.at + 8, 8);
         ASSERT_EQ(b.compare(chk, 4, "OCHK"), 0);
         b[chk + 3] = 'X';
         put_le(b, chk + len - 4, test::lookup3(b.data() + chk, len - 4), 4);
     },
     unfollowed},
    // H5G__traverse_real finds d no group, and H5G__stab_lookup no symbol
    // table in its header: "component not found".
    {"path through a dataset", written({}, [](const std::string&, std::string&) {}), not_opened, std::nullopt,
     "g/d/d"},
};
INSTANTIATE_TEST_SUITE_P(GroupHeader, Exits, ::testing::ValuesIn(header_rows), test::NamedByWhat());

// --- Links (walk_path): a name HDF5 does not find, more than 16 soft links,
// an external link to no file.

void soft_chain(const std::string& path, int links) {
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    for (int i = 0; i < links; ++i)
        H5Lcreate_soft(i + 1 == links ? "/g/d" : ("/g/c" + std::to_string(i + 1)).c_str(), f,
                       ("g/c" + std::to_string(i)).c_str(), H5P_DEFAULT, H5P_DEFAULT);
    H5Fclose(f);
}

const Row link_rows[] = {
    // H5G__traverse_real: "component not found".
    {"name absent from its group", written({}, [](const std::string&, std::string&) {}), not_opened, std::nullopt,
     "g/none"},
    // 16 soft links are followed.
    {"chain of 16 soft links", [](const std::string& path, std::string& b) {
         write_group(path, {});
         soft_chain(path, 16);
         b = test::bytes_of(path);
     },
     "read", std::nullopt, "g/c0"},
    // H5G__traverse_special: "too many links".
    {"chain of 17 soft links", [](const std::string& path, std::string& b) {
         write_group(path, {});
         soft_chain(path, 17);
         b = test::bytes_of(path);
     },
     damaged, std::nullopt, "g/c0"},
    // H5L__extern_traverse: H5F_prefix_open_file opens none of the names.
    {"external link to no file", [](const std::string& path, std::string& b) {
         write_group(path, {});
         const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
         ASSERT_GE(f, 0);
         H5Lcreate_external("no-such-file.h5", "/g/d", f, "g/e", H5P_DEFAULT, H5P_DEFAULT);
         H5Fclose(f);
         b = test::bytes_of(path);
     },
     not_opened, std::nullopt, "g/e"},
};
INSTANTIATE_TEST_SUITE_P(Links, Exits, ::testing::ValuesIn(link_rows), test::NamedByWhat());

// --- A local heap (local_heap_refusal): "HEAP", version 0, 3 reserved
// bytes, the data's size and the first free block's offset (8 bytes each),
// the data's address; a free block starts with the next one's offset (1:
// none) and its own size.

// g's local heap (earliest format).
std::size_t g_local_heap(const std::string& path, const std::string& b) {
    const Found stab = message(b, test::object_address(path, "g"), kSymbolTable);
    const std::size_t heap = get_le(b, stab.at + 8, 8);
    EXPECT_EQ(b.compare(heap, 4, "HEAP"), 0);
    return heap;
}

// g's local heap with a free list of one block, to which `patch` is given
// the heap, its data and the block's offset.
std::function<void(const std::string&, std::string&)> free_list(
    std::function<void(std::string& b, std::size_t heap, std::size_t data, std::size_t block)> patch) {
    return written({}, [patch](const std::string& path, std::string& b) {
        const std::size_t heap = g_local_heap(path, b);
        const std::size_t head = get_le(b, heap + 16, 8), data = get_le(b, heap + 24, 8);
        ASSERT_NE(head, 1u) << "no free block";
        ASSERT_EQ(get_le(b, data + head, 8), 1u) << "one free block expected";
        patch(b, heap, data, head);
    });
}

const Row local_heap_rows[] = {
    // H5HL__hdr_deserialize: "bad local heap signature", "wrong version
    // number in local heap".
    {"group heap of another signature", written({}, [](const std::string& path, std::string& b) {
         b[g_local_heap(path, b) + 3] = 'X';
     }),
     "refused: is reached through a group whose local heap is not a local heap HDF5 reads"},
    {"group heap of version 1", written({}, [](const std::string& path, std::string& b) {
         b[g_local_heap(path, b) + 4] = 1;
     }),
     "refused: is reached through a group whose local heap is not a local heap HDF5 reads"},
    // H5HL__hdr_deserialize: "bad heap free list", before the data are read.
    {"free list starting beyond the data", free_list([](std::string& b, std::size_t heap, std::size_t, std::size_t) {
         put_le(b, heap + 16, get_le(b, heap + 8, 8) + 64, 8);
     }),
     unfollowed},
    // H5HL__fl_deserialize: "free block size is zero?", "bad heap free
    // list" (a block past the data, then a second block beyond them).
    {"free block naming no next block",
     free_list([](std::string& b, std::size_t, std::size_t data, std::size_t block) { put_le(b, data + block, 0, 8); }),
     unfollowed},
    {"free block ending beyond the data", free_list([](std::string& b, std::size_t heap, std::size_t data,
                                                       std::size_t block) {
         put_le(b, data + block + 8, get_le(b, heap + 8, 8), 8);
     }),
     unfollowed},
    {"second free block beyond the data", free_list([](std::string& b, std::size_t heap, std::size_t data,
                                                        std::size_t block) {
         put_le(b, data + block, get_le(b, heap + 8, 8) + 64, 8);
     }),
     unfollowed},
};
INSTANTIATE_TEST_SUITE_P(LocalHeap, Exits, ::testing::ValuesIn(local_heap_rows), test::NamedByWhat());

// --- The fractal heap of g's links (fractal_heap_refusal), 8-byte
// addresses and lengths: 142 bytes, then, filtered, the root direct block's
// stored size and filter mask and the filter information (from 154), then
// the checksum. In the first 142: the heap ID length at 5, the filter
// information's length at 7, the huge-object index at 22, the table's width
// at 110, its starting and largest direct block sizes at 112 and 120, the
// heap's bits at 128, the root block at 132 and its rows at 140.

std::size_t link_heap(const std::string& b) {
    const std::size_t h = b.find("FRHP");
    EXPECT_LT(h, b.size()) << "no link heap";
    return h;
}

void seal_heap(std::string& b) {
    const std::size_t h = link_heap(b), filters = get_le(b, h + 7, 2);
    const std::size_t end = h + 142 + (filters > 0 ? 12 + filters : 0);
    put_le(b, end, test::lookup3(b.data() + h, end - h), 4);
}

// The huge-object index of g's heap (a version-2 B-tree header: the root at
// 16, its records at 24, a checksum at 34) sealed again; its root leaf's
// records of 36 bytes (filtered) from 6, then their checksum.
std::size_t huge_index(const std::string& b) {
    const std::size_t tree = get_le(b, link_heap(b) + 22, 8);
    EXPECT_EQ(b.compare(tree, 4, "BTHD"), 0);
    return tree;
}

void seal_btree2_header(std::string& b, std::size_t tree) { put_le(b, tree + 34, test::lookup3(b.data() + tree, 34), 4); }

// The first huge link: HDF5 opens the huge-object index to find it.
const std::string huge_link = "g/" + std::string(4200, 'a');

const Group dense{.latest = true, .links = 12};
const Group deflated{.latest = true, .links = 12, .deflate = true};
const Group huge{.latest = true, .links = 12, .huge = 2};
const Group deflated_huge{.latest = true, .links = 12, .huge = 2, .deflate = true};

const Row fractal_heap_rows[] = {
    // H5HF__hdr_prefix_decode: "wrong fractal heap header signature",
    // "incorrect fractal heap header version".
    {"link heap of another signature", written(dense, [](const std::string&, std::string& b) {
         b[link_heap(b) + 3] = 'X';
     }),
     "refused: is reached through a group whose link heap is not a fractal heap HDF5 reads"},
    {"link heap of version 1", written(dense, [](const std::string&, std::string& b) {
         const std::size_t h = link_heap(b);
         b[h + 4] = 1;
         seal_heap(b);
     }),
     "refused: is reached through a group whose link heap is not a fractal heap HDF5 reads"},
    // H5O__pline_decode, from H5HF__cache_hdr_deserialize: "bad version
    // number for filter pipeline message", "filter pipeline message has too
    // many filters".
    {"link heap filter information of version 3", written(deflated_huge, [](const std::string&, std::string& b) {
         b[link_heap(b) + 154] = 3;
         seal_heap(b);
     }),
     unfollowed},
    {"link heap filter information of 33 filters", written(deflated_huge, [](const std::string&, std::string& b) {
         b[link_heap(b) + 155] = 33;
         seal_heap(b);
     }),
     unfollowed},
    // H5B2__cache_hdr_deserialize: "wrong B-tree header signature", for the
    // unfiltered heap's index and the filtered one's.
    {"huge-object index of another signature", written(huge, [](const std::string&, std::string& b) {
         const std::size_t tree = huge_index(b);
         b[tree + 3] = 'X';
         seal_btree2_header(b, tree);
     }),
     "refused: is reached through a group whose link heap's huge-object index is not a version-"
     "2 B-tree header HDF5 reads", std::nullopt, huge_link},
    {"filtered heap's huge-object index of another signature",
     written(deflated_huge, [](const std::string&, std::string& b) {
         const std::size_t tree = huge_index(b);
         b[tree + 3] = 'X';
         seal_btree2_header(b, tree);
     }),
     "refused: is reached through a group whose link heap's huge-object index is not a version-"
     "2 B-tree header HDF5 reads", std::nullopt, huge_link},
    // H5FD_read: "addr overflow" (the header is read at its fixed size).
    {"huge-object index the end of the file cuts", written(huge, [](const std::string&, std::string& b) {
         const std::size_t tree = huge_index(b), h = link_heap(b);
         b += b.substr(tree, 20);
         put_le(b, h + 22, b.size() - 20, 8);
         seal_heap(b);
         end_at_size(b);
     }),
     "refused: is reached through a group whose link heap's huge-object index is not a version-"
     "2 B-tree header HDF5 reads", std::nullopt, huge_link},
    // H5B2__cache_leaf_deserialize: "wrong B-tree leaf node signature".
    {"filtered heap's huge-object leaf of another signature",
     written(deflated_huge, [](const std::string&, std::string& b) {
         const std::size_t tree = huge_index(b), leaf = get_le(b, tree + 16, 8);
         ASSERT_EQ(b.compare(leaf, 4, "BTLF"), 0);
         b[leaf + 3] = 'X';
         const std::size_t end = leaf + 6 + 36 * get_le(b, tree + 24, 2);
         put_le(b, end, test::lookup3(b.data() + leaf, end - leaf), 4);
     }),
     "refused: is reached through a group whose link heap's huge-object index has a node that i"
     "s not one of its own", std::nullopt, huge_link},
    // H5B2__cache_int_deserialize: "wrong B-tree internal node signature",
    // before the children it names (here the old leaf, twice).
    {"filtered heap's huge-object internal node of another signature",
     written(deflated_huge, [](const std::string&, std::string& b) {
         const std::size_t tree = huge_index(b), leaf = get_le(b, tree + 16, 8);
         std::string node = "BTIX";
         node += '\0';
         node += '\2';
         node += b.substr(leaf + 6 + 36, 36) + le_bytes(leaf, 8) + le_bytes(1, 1) + le_bytes(leaf, 8) + le_bytes(1, 1);
         node += le_bytes(test::lookup3(node.data(), node.size()), 4);
         node.resize(512, '\0');
         put_le(b, tree + 12, 1, 2);
         put_le(b, tree + 16, b.size(), 8);
         put_le(b, tree + 24, 1, 2);
         put_le(b, tree + 26, 3, 8);
         seal_btree2_header(b, tree);
         b += node;
         end_at_size(b);
     }),
     "refused: is reached through a group whose link heap's huge-object index has a node that i"
     "s not one of its own", std::nullopt, huge_link},
    // H5HF__cache_iblock_deserialize: "wrong fractal heap indirect block
    // signature".
    {"filtered heap's root indirect block of another signature",
     written({.latest = true, .links = 200, .deflate = true}, [](const std::string&, std::string& b) {
         const std::size_t h = link_heap(b);
         const std::size_t rows = get_le(b, h + 140, 2), width = get_le(b, h + 110, 2);
         ASSERT_GT(rows, 0u) << "root block not indirect";
         const std::size_t iblock = get_le(b, h + 132, 8);
         ASSERT_EQ(b.compare(iblock, 4, "FHIB"), 0);
         // All rows direct here (blocks of 512 bytes to 64 KiB): an address,
         // a stored size and a filter mask each; the offset in
         // heap-bits / 8 bytes.
         const std::size_t offset_bytes = (get_le(b, h + 128, 2) + 7) / 8;
         const std::size_t size = 5 + 8 + offset_bytes + rows * width * 20;
         b[iblock + 3] = 'X';
         put_le(b, iblock + size, test::lookup3(b.data() + iblock, size), 4);
     }),
     "refused: is reached through a group whose link heap has a block that is not one of its own"},
};
INSTANTIATE_TEST_SUITE_P(FractalHeap, Exits, ::testing::ValuesIn(fractal_heap_rows), test::NamedByWhat());

// --- The name index of a dense group (check_name_index): H5B2__cache_hdr_deserialize
// refuses another signature or version.
std::size_t name_index(const std::string& path, const std::string& b) {
    const Found linfo = message(b, test::object_address(path, "g"), kLinkInfo);
    const std::size_t flags = static_cast<unsigned char>(b[linfo.at + 1]);
    const std::size_t tree = get_le(b, linfo.at + 2 + ((flags & 1) ? 8 : 0) + 8, 8);
    EXPECT_EQ(b.compare(tree, 4, "BTHD"), 0);
    return tree;
}

const Row name_index_rows[] = {
    {"name index of another signature", written(dense, [](const std::string& path, std::string& b) {
         const std::size_t tree = name_index(path, b);
         b[tree + 3] = 'X';
         seal_btree2_header(b, tree);
     }),
     "refused: is reached through a group whose name index is not one HDF5 writes"},
    {"name index of version 1", written(dense, [](const std::string& path, std::string& b) {
         const std::size_t tree = name_index(path, b);
         b[tree + 4] = 1;
         seal_btree2_header(b, tree);
     }),
     "refused: is reached through a group whose name index is not one HDF5 writes"},
};
INSTANTIATE_TEST_SUITE_P(NameIndex, Exits, ::testing::ValuesIn(name_index_rows), test::NamedByWhat());

// --- The messages of d that HDF5 decodes when it opens it (message_refusal),
// in d's version-1 header (earliest format).

// d written as `w` says, the message of `type` given to `patch`.
std::function<void(const std::string&, std::string&)> d_message(
    Group w, unsigned type, std::function<void(std::string& b, const Found& m)> patch) {
    return written(w, [type, patch](const std::string& path, std::string& b) {
        patch(b, message(b, test::object_address(path, "g/d"), type));
    });
}

// d's datatype: class (low 4 bits) and version (high 4) in its first byte.
std::function<void(const std::string&, std::string&)> datatype(std::function<hid_t()> type,
                                                              std::function<void(std::string& b, std::size_t at)> patch) {
    Group w;
    w.type = std::move(type);
    return d_message(w, kDatatype, [patch](std::string& b, const Found& m) { patch(b, m.at); });
}

hid_t array_of_int() {
    const hsize_t one = 4;
    return H5Tarray_create2(H5T_STD_I32LE, 1, &one);
}

hid_t one_member_enum() {
    const hid_t t = H5Tenum_create(H5T_STD_I32LE);
    const int a = 1;
    H5Tenum_insert(t, "A", &a);
    return t;
}

hid_t compound_of_int() {
    const hid_t t = H5Tcreate(H5T_COMPOUND, 4);
    H5Tinsert(t, "m", 0, H5T_STD_I32LE);
    return t;
}

hid_t integer() { return H5Tcopy(H5T_STD_I32LE); }
hid_t single() { return H5Tcopy(H5T_IEEE_F32LE); }

const Group chunked{.chunk_filters = 0};
const Group deflated_chunks{.chunk_filters = 1};
const Group latest_chunked{.latest = true, .chunk_filters = 0};

const Row message_rows[] = {
    // H5O_dtype_decode_helper: "bad version number for datatype message"
    // (version 4 is read from HDF5 1.12 on, as version 3 but for
    // references), "unknown datatype class found", "too many dimensions for
    // array datatype", "invalid number of members: 0", "invalid number of
    // dimensions for array" (a version-1 member), "bad byte order for
    // datatype message", "unknown floating-point normalization".
    {"datatype of version 0", datatype(integer, [](std::string& b, std::size_t at) { b[at] = 0x00; }),
     damaged},
    {"datatype of version 4", datatype(integer, [](std::string& b, std::size_t at) { b[at] = 0x40; }),
     damaged, "read"},
    // Decoded by the checks where HDF5 reads version 4: HDF5 would copy the
    // values of a 64 MiB integer from the message.
    {"enumeration over an integer of 64 MiB, of version 4", datatype(one_member_enum, [](std::string& b,
                                                                                        std::size_t at) {
         ASSERT_EQ(b[at], 0x18);
         b[at] = 0x48;
         put_le(b, at + 12, 64 << 20, 4);
     }),
     damaged, "refused: has a datatype message whose fields run past it"},
    {"datatype of class 11", datatype(integer, [](std::string& b, std::size_t at) { b[at] = 0x1b; }),
     damaged},
    {"array of rank 33", datatype(array_of_int, [](std::string& b, std::size_t at) { b[at + 8] = 33; }),
     damaged},
    {"compound of no members", datatype(compound_of_int, [](std::string& b, std::size_t at) {
         put_le(b, at + 1, 0, 2);
     }),
     damaged},
    {"version-1 compound member of rank 5", datatype(compound_of_int, [](std::string& b, std::size_t at) {
         ASSERT_EQ(b[at] & 0xf0, 0x10);
         b[at + 8 + 8 + 4] = 5;  // after the name "m" padded to 8 and the offset
     }),
     damaged},
    {"float of VAX order without big-endian bytes", datatype(single, [](std::string& b, std::size_t at) {
         ASSERT_EQ(b[at] & 0x01, 0x01);
         b[at] = 0x31;
         b[at + 1] = static_cast<char>((b[at + 1] | 0x40) & ~0x01);
     }),
     damaged},
    {"float of a fourth normalization", datatype(single, [](std::string& b, std::size_t at) {
         b[at + 1] = static_cast<char>(b[at + 1] | 0x30);
     }),
     damaged},
    // H5O__sdspace_decode: "wrong version number in dataspace message",
    // "simple dataspace dimensionality is too large", "invalid rank for
    // scalar or NULL dataspace".
    {"dataspace of version 3", d_message({}, kDataspace, [](std::string& b, const Found& m) { b[m.at] = 3; }),
     damaged},
    {"dataspace of rank 33", d_message({}, kDataspace, [](std::string& b, const Found& m) { b[m.at + 1] = 33; }),
     damaged},
    {"scalar dataspace of rank 1", d_message({}, kDataspace, [](std::string& b, const Found& m) {
         // Version 2 (rank, flags, class 0), the dimension after.
         b.replace(m.at, 12, std::string("\x02\x01\x00\x00", 4) + le_bytes(4, 8));
     }),
     damaged},
    // H5O_fill_new_decode: "bad version number for fill value message",
    // "unknown flags for fill value message".
    {"fill value of version 4", d_message({}, kFill, [](std::string& b, const Found& m) { b[m.at] = 4; }),
     damaged},
    {"fill value of unknown flags", d_message({}, kFill, [](std::string& b, const Found& m) {
         b[m.at] = 3;
         b[m.at + 1] = 0x40;
     }),
     damaged},
    // A version-2 value of negative size: HDF5 reads no value, and takes -1
    // as a value not defined; any other size is "an invalid combination of
    // fill-value info" (H5P_is_fill_value_defined) where it asks, which it
    // does not when the values are all written: refused.
    {"fill value of negative size -1", d_message({}, kFill, [](std::string& b, const Found& m) {
         ASSERT_EQ(b[m.at], 2);
         b[m.at + 3] = 1;
         put_le(b, m.at + 4, 0xffffffffu, 4);
     }),
     "read"},
    {"fill value of negative size -5", d_message({}, kFill, [](std::string& b, const Found& m) {
         ASSERT_EQ(b[m.at], 2);
         b[m.at + 3] = 1;
         put_le(b, m.at + 4, 0xfffffffbu, 4);
     }),
     "refused: has a fill value message of a negative size"},
    // H5O__layout_decode: "bad version number for layout message",
    // "dimensionality is out of range", "dimensionality is too large", "bad
    // flag value for message", "encoded chunk dimension size is too large",
    // "unknown chunk index type", "invalid layout version with virtual
    // layout", "Invalid layout class".
    {"layout of version 5", d_message({}, kLayout, [](std::string& b, const Found& m) { b[m.at] = 5; }),
     damaged},
    {"version-2 layout of rank 0", d_message({}, kLayout, [](std::string& b, const Found& m) {
         b[m.at] = 2;
         b[m.at + 1] = 0;
     }),
     damaged},
    {"version-2 layout of rank 34", d_message({}, kLayout, [](std::string& b, const Found& m) {
         b[m.at] = 2;
         b[m.at + 1] = 34;
     }),
     damaged},
    {"version-3 layout of class 4", d_message({}, kLayout, [](std::string& b, const Found& m) { b[m.at + 1] = 4; }),
     damaged},
    // Refused before, as virtual data (object_refusal).
    {"version-3 layout of class 3", d_message({}, kLayout, [](std::string& b, const Found& m) { b[m.at + 1] = 3; }),
     std::string("refused: ") + h5::virtual_dataset_words},
    {"version-3 chunked layout of rank 34",
     d_message(chunked, kLayout, [](std::string& b, const Found& m) {
         ASSERT_EQ(b[m.at + 1], 2);
         b[m.at + 2] = 34;
     }),
     damaged},
    {"version-4 chunked layout of unknown flags", d_message(latest_chunked, kLayout, [](std::string& b,
                                                                                          const Found& m) {
         ASSERT_EQ(b.substr(m.at, 2), std::string("\x04\x02", 2));
         b[m.at + 2] = 0x04;
     }),
     damaged},
    {"version-4 chunked layout of rank 34", d_message(latest_chunked, kLayout, [](std::string& b, const Found& m) {
         b[m.at + 3] = 34;
     }),
     damaged},
    {"version-4 chunked layout of 0-byte dimensions",
     d_message(latest_chunked, kLayout, [](std::string& b, const Found& m) { b[m.at + 4] = 0; }), damaged},
    {"version-4 chunked layout of index type 6", d_message(latest_chunked, kLayout, [](std::string& b,
                                                                                        const Found& m) {
         const std::size_t rank = static_cast<unsigned char>(b[m.at + 3]), dim_bytes = static_cast<unsigned char>(b[m.at + 4]);
         b[m.at + 5 + rank * dim_bytes] = 6;
     }),
     damaged},
    // H5O_efl_decode: "bad version number for external file list message".
    {"external file list of version 2", d_message({.external = true}, kExternalFiles, [](std::string& b,
                                                                                           const Found& m) {
         b[m.at] = 2;
     }),
     damaged},
    // H5O__pline_decode: "bad version number for filter pipeline message",
    // "filter pipeline message has too many filters", "filter name length
    // is not a multiple of eight".
    {"filter pipeline of version 3", d_message(deflated_chunks, kPipeline, [](std::string& b, const Found& m) {
         b[m.at] = 3;
     }),
     damaged},
    {"filter pipeline of 33 filters", d_message(deflated_chunks, kPipeline, [](std::string& b, const Found& m) {
         b[m.at + 1] = 33;
     }),
     damaged},
    {"filter name of 7 bytes in version 1", d_message(deflated_chunks, kPipeline, [](std::string& b,
                                                                                          const Found& m) {
         ASSERT_EQ(b[m.at], 1);
         put_le(b, m.at + 10, 7, 2);
     }),
     damaged},
    // H5O_msg_read_oh, from H5O_shared_read: "message type not found" (the
    // message kept in a committed datatype's header, nulled there).
    {"committed datatype header without its datatype", [](const std::string& path, std::string& b) {
         const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
         ASSERT_GE(f, 0);
         const hid_t t = H5Tcopy(H5T_STD_I32LE);
         H5Tcommit2(f, "t", t, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
         const hid_t g = H5Gcreate2(f, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
         const hsize_t n = 4;
         const int values[4] = {1, 2, 3, 4};
         const hid_t space = H5Screate_simple(1, &n, nullptr);
         const hid_t d = H5Dcreate2(g, "d", t, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
         H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
         H5Dclose(d);
         H5Sclose(space);
         H5Gclose(g);
         H5Tclose(t);
         H5Fclose(f);
         b = test::bytes_of(path);
         ASSERT_EQ(b[message(b, test::object_address(path, "g/d"), kDatatype).flags] & 0x02, 0x02);
         const Found kept = message(b, test::object_address(path, "t"), kDatatype);
         put_le(b, kept.at - 8, 0, 2);
     },
     damaged},
};
INSTANTIATE_TEST_SUITE_P(Messages, Exits, ::testing::ValuesIn(message_rows), test::NamedByWhat());

// --- The blocks below a fixed or extensible array's header (checked by
// array_index_refusal), which HDF5 loads at the first chunk's lookup and
// refuses there when their signature (or their checksum) is not what it
// writes, before it decodes an entry (H5FA__cache_dblock_verify_chksum,
// H5FA__cache_dblock_deserialize, H5EA__cache_iblock_verify_chksum,
// H5EA__cache_iblock_deserialize).
const Row array_index_rows[] = {
    {"fixed array data block of another signature",
     written({.latest = true, .chunk_filters = 0}, [](const std::string&, std::string& b) {
         const std::size_t block = b.find("FADB");
         ASSERT_LT(block, b.size());
         b[block + 3] = 'X';
     }),
     "not read by HDF5"},
    {"extensible array index block of another signature",
     written({.latest = true, .chunk_filters = 0, .unlimited = true}, [](const std::string&, std::string& b) {
         const std::size_t block = b.find("EAIB");
         ASSERT_LT(block, b.size());
         b[block + 3] = 'X';
     }),
     "not read by HDF5"},
};
INSTANTIATE_TEST_SUITE_P(ArrayIndex, Exits, ::testing::ValuesIn(array_index_rows), test::NamedByWhat());

// --- The heap of d's external file names (local_heap_refusal from the
// object's own header): H5O_efl_decode protects it, and
// H5HL__hdr_deserialize refuses another signature.
const Row external_heap_rows[] = {
    {"external file list's heap of another signature",
     d_message({.external = true}, kExternalFiles, [](std::string& b, const Found& m) {
         const std::size_t heap = get_le(b, m.at + 8, 8);
         ASSERT_EQ(b.compare(heap, 4, "HEAP"), 0);
         b[heap + 3] = 'X';
     }),
     "refused: is an object whose external file list's heap is not a local heap HDF5 reads"},
};
INSTANTIATE_TEST_SUITE_P(ExternalHeap, Exits, ::testing::ValuesIn(external_heap_rows), test::NamedByWhat());

// --- The scan's reader: the same exits met on the way to a ZEBRA scan's
// counts end in a line that names what HDF5 refused.
struct ScanRow {
    const char* what;
    std::function<void(const std::string& path, std::string& b)> patch;
    std::string said;  // the reader's line
};

void PrintTo(const ScanRow& r, std::ostream* os) { *os << r.what; }

class ScanExits : public ::testing::TestWithParam<ScanRow> {};

const char* const counts = "entry1/ZEBRA/area_detector2/data";
const char* const detector = "entry1/ZEBRA/area_detector2";
const std::string damaged_counts = std::string("read_nexus_psi_zebra: error reading counts: the dataset ") +
                                   h5::cannot_be_opened + ".";

TEST_P(ScanExits, TheReaderSaysWhatHdf5Refused) {
    const ScanRow& r = GetParam();
    test::TempDir dir;
    const std::string path = dir.file("scan.h5");
    ASSERT_TRUE(test::write_example_zebra(path));
    std::string b = test::bytes_of(path);
    r.patch(path, b);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::store(path, b));
    const std::string said = test::within_deadline([&] {
                                 if (test::kHeldBack == 0) {
                                     const rlimit limit{300 * MiB, 300 * MiB};
                                     ::setrlimit(RLIMIT_AS, &limit);
                                 }
                                 NexusType scan;
                                 read_nexus(path, scan);
                                 return nexus_error ? nexus_error_message : std::string("read ") + scan.source;
                             }).value_or("crashed or waited");
    EXPECT_EQ(said, r.said);
}

const ScanRow scan_rows[] = {
    {"the scan as written", [](const std::string&, std::string&) {}, "read psi-zebra"},
    {"counts of a datatype of class 11", [](const std::string& path, std::string& b) {
         b[message(b, test::object_address(path, counts), kDatatype).at] = 0x1b;
     },
     damaged_counts},
    {"counts of a layout of version 5", [](const std::string& path, std::string& b) {
         b[message(b, test::object_address(path, counts), kLayout).at] = 5;
     },
     damaged_counts},
    {"detector group header of version 2", [](const std::string& path, std::string& b) {
         b[test::object_address(path, detector)] = 2;
     },
     damaged_counts},
    {"detector group heap of another signature", [](const std::string& path, std::string& b) {
         const Found stab = message(b, test::object_address(path, detector), kSymbolTable);
         const std::size_t heap = get_le(b, stab.at + 8, 8);
         ASSERT_EQ(b.compare(heap, 4, "HEAP"), 0);
         b[heap + 3] = 'X';
     },
     "read_nexus_psi_zebra: error reading counts: the dataset is reached through a group whose "
     "local heap is not a local heap HDF5 reads."},
};
INSTANTIATE_TEST_SUITE_P(Zebra, ScanExits, ::testing::ValuesIn(scan_rows), test::NamedByWhat());

// --- Null variable-length references (vlen_references_sound, and the fill
// value's, vlen_reference_refusal): HDF5 takes a reference of address 0 as
// null and reads nothing for it, giving an empty value whatever count it
// declares (H5T_vlen_disk_isnull); writers store a null one with a count of
// 0, so one that counts elements is refused, and a writer's reads as empty.

// g/d of the texts "ab", none (a null pointer), "cd", "ef", its fill value
// none too; the stored null reference (or with `fill`, the fill value's)
// given a count of `count`. What reading its texts gives.
std::string null_reference(std::uint32_t count, bool fill) {
    test::TempDir dir;
    const std::string path = dir.file("null.h5");
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t g = H5Gcreate2(f, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t t = H5Tcopy(H5T_C_S1), dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Tset_size(t, H5T_VARIABLE);
    const char* none = nullptr;
    H5Pset_fill_value(dcpl, t, &none);
    const hsize_t n = 4;
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t d = H5Dcreate2(g, "d", t, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    const char* texts[4] = {"ab", nullptr, "cd", "ef"};
    H5Dwrite(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, texts);
    const haddr_t data = H5Dget_offset(d);
    for (const hid_t h : {d, space, dcpl, t, g, f}) H5Idec_ref(h);
    std::string b = test::bytes_of(path);
    // A stored reference: the count (4 bytes), the collection's address and
    // the object's index.
    if (fill) {
        const Found m = message(b, test::object_address(path, "g/d"), kFill);
        EXPECT_EQ(get_le(b, m.at + 4, 4), 16u) << "a fill value of one stored reference expected";
        put_le(b, m.at + 8, count, 4);
    } else {
        EXPECT_EQ(get_le(b, data + 16 + 4, 8), 0u) << "a null reference expected";
        put_le(b, data + 16, count, 4);
    }
    EXPECT_TRUE(test::store(path, b));
    return test::within_deadline([&]() -> std::string {
               if (test::kHeldBack == 0) {
                   const rlimit limit{300 * MiB, 300 * MiB};
                   ::setrlimit(RLIMIT_AS, &limit);
               }
               h5::ErrorPrintingOff quiet;
               const h5::File file = h5::open_read_only(path);
               std::string why;
               const h5::Dataset ds = h5::open_dataset(file.get(), "g/d", &why);
               if (!ds) return "refused: " + why;
               std::vector<std::string> v;
               if (!h5::read_vlen_texts(ds, 4, v, &why)) return "refused: " + why;
               return v.size() == 4 ? v[0] + "|" + v[1] + "|" + v[2] + "|" + v[3] : "other values";
           })
        .value_or("crashed or waited");
}

TEST(NullReferences, AreReadAsEmptyUnlessTheyCountElements) {
    EXPECT_EQ(null_reference(0, false), "ab  |    |cd  |ef  ");
    EXPECT_EQ(null_reference(5, false), "refused: has null references that count elements, which HDF5 reads as none");
    EXPECT_EQ(null_reference(5, true),
              "refused: has a fill value whose null reference counts elements, which HDF5 reads as none");
}

}  // namespace
}  // namespace kolt
