// Addresses the checks follow to the structures HDF5 loads on the way to a
// dataset: an address of all ones (the undefined address) or of another
// structure is refused with the reason wherever HDF5 would load something
// there, and accepted only where HDF5 skips it on the way (an empty heap's
// root block, the index of a heap without huge objects, the heap and name
// index of a group of compact links, an index of chunks never written).
// HDF5 loads a structure at the undefined address from a buffer it never
// filled in a file opened to read, and may find another structure's entry
// in its cache at another structure's address.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/lookup3.hpp"
#include "support/tmpdir.hpp"
#include <kolt/nexus/hdf5/h5_read.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLT_UNDEFINED_ADDRESSES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KOLT_UNDEFINED_ADDRESSES_ASAN 1
#endif

namespace kolt {
namespace {

using test::get_le;
using test::le_bytes;
using test::put_le;

constexpr std::uint64_t kUndefined = ~std::uint64_t{0};

// How the file is written: in the earliest format (groups of symbol tables
// and local heaps; "ext", a dataset of an external file) or the latest
// (groups of link info messages). Group "g" holds dataset "d" (1, 2, 3, 4)
// and `links` soft links to it, `huge` more of 4,200-byte names (huge
// objects of its link heap, when dense), its link heap deflated by
// `deflate`; group "c" holds a hard link "d" to the same dataset in a
// compact group (latest format). With `shared`, d's messages are kept in
// the shared-message heap (the file's only fractal heap, in the earliest
// format).
struct Writer {
    bool latest = true;
    int links = 12;
    int huge = 0;
    bool deflate = false;
    bool shared = false;  // messages kept in the shared-message heap
};

std::string huge_name(int i) { return std::string(4200, static_cast<char>('a' + i)); }

// "l0", "l1", ... (built without a GCC 12 -Wrestrict false positive at -O3).
std::string link_name(int i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'l');
    return name;
}

void write_file(const std::string& path, const Writer& w) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS), gcpl = H5Pcreate(H5P_GROUP_CREATE);
    if (w.latest) {
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        if (w.deflate) H5Pset_deflate(gcpl, 6);
    }
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    if (w.shared) {
        H5Pset_shared_mesg_nindexes(fcpl, 1);
        H5Pset_shared_mesg_index(fcpl, 0, H5O_SHMESG_ALL_FLAG, 8);
    }
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    H5Pclose(fcpl);
    ASSERT_GE(file, 0);
    const hid_t g = H5Gcreate2(file, "g", H5P_DEFAULT, gcpl, H5P_DEFAULT);
    const hsize_t n = 4;
    const int values[4] = {1, 2, 3, 4};
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    // A message shared once stays in its header: d's are kept in the heap.
    if (w.shared) H5Dclose(H5Dcreate2(file, "first", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    const hid_t d = H5Dcreate2(g, "d", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(d);
    for (int i = 0; i < w.links; ++i) H5Lcreate_soft("d", g, link_name(i).c_str(), H5P_DEFAULT, H5P_DEFAULT);
    for (int i = 0; i < w.huge; ++i) H5Lcreate_soft("d", g, huge_name(i).c_str(), H5P_DEFAULT, H5P_DEFAULT);
    if (w.latest) {
        const hid_t c = H5Gcreate2(file, "c", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Lcreate_hard(g, "d", c, "d", H5P_DEFAULT, H5P_DEFAULT);
        H5Gclose(c);
    } else {
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_external(dcpl, "ext.bin", 0, 16);
        const hid_t e = H5Dcreate2(file, "ext", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        H5Dclose(e);
        H5Pclose(dcpl);
    }
    H5Sclose(space);
    H5Gclose(g);
    H5Fclose(file);
    H5Pclose(gcpl);
    H5Pclose(fapl);
}

// What reading `dataset` gives, in a child under 300 MiB (not under the
// sanitizers, which reserve more) that closes HDF5 before it ends (a fault
// HDF5's error path leaves shows at the close): "read" (1, 2, 3, 4), "fill"
// (zeros), "other values", the refusal, or how the child ended.
std::string outcome(const std::string& path, const std::string& dataset) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
#ifndef KOLT_UNDEFINED_ADDRESSES_ASAN
        const rlimit lim{300ull << 20, 300ull << 20};
        ::setrlimit(RLIMIT_AS, &lim);
#endif
        ::alarm(60);
        std::string got;
        {
            const h5::ErrorPrintingOff quiet;
            const h5::File file = h5::open_read_only(path);
            if (!file) {
                got = h5::root_headers_refusal(path);
            } else {
                std::string why;
                const h5::Dataset ds = h5::open_dataset(file.get(), dataset, &why);
                int v[4] = {};
                if (ds && H5Dread(ds.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0)
                    got = v[0] == 1 && v[3] == 4 ? "read" : v[0] == 0 && v[3] == 0 ? "fill" : "other values";
                else
                    got = why.empty() ? "not read" : why;
            }
        }
        H5close();
        if (::write(fds[1], got.data(), got.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + " after \"" + got + "\"";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(WEXITSTATUS(status));
    return got;
}

// The data of the first message of `type` in the first chunk of the object
// header at `h` (version 1 or 2).
std::size_t message_at(const std::string& b, std::size_t h, unsigned type) {
    if (b.compare(h, 4, "OHDR") == 0) {
        const unsigned flags = static_cast<unsigned char>(b[h + 5]);
        const std::size_t field = h + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
        const std::size_t size_bytes = std::size_t{1} << (flags & 3);
        std::size_t p = field + size_bytes;
        const std::size_t end = p + get_le(b, field, size_bytes);
        const std::size_t header = (flags & 0x04) ? 6 : 4;
        while (p + header <= end && static_cast<unsigned char>(b[p]) != type) p += header + get_le(b, p + 1, 2);
        EXPECT_LT(p + header, end) << "no message of type " << type;
        return p + header;
    }
    std::size_t p = h + 16;
    const std::size_t end = p + get_le(b, h + 8, 4);
    while (p < end && get_le(b, p, 2) != type) p += 8 + get_le(b, p + 2, 2);
    EXPECT_LT(p, end) << "no message of type " << type;
    return p + 8;
}

// A version 2 header's first chunk sealed again with its checksum.
void seal_header(std::string& b, std::size_t h) {
    if (b.compare(h, 4, "OHDR") != 0) return;
    const unsigned flags = static_cast<unsigned char>(b[h + 5]);
    const std::size_t field = h + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    const std::size_t size_bytes = std::size_t{1} << (flags & 3);
    const std::size_t end = field + size_bytes + get_le(b, field, size_bytes);
    put_le(b, end, test::lookup3(b.data() + h, end - h), 4);
}

// g's symbol table message (earliest format: the B-tree's address, the
// local heap's) and the copy its parent's entry keeps (the superblock's, for
// the root group) made to name `heap`.
void local_heap_at(std::string& b, std::size_t m, std::uint64_t heap) {
    const std::string old = b.substr(m, 16);
    for (std::size_t at = b.find(old); at < b.size(); at = b.find(old, at + 16)) put_le(b, at + 8, heap, 8);
}

// The file's only fractal heap (8-byte addresses and lengths; see
// link_heaps_test.cpp): the huge-object index at 22, managed space at 46,
// the root block at 132, sealed after 142 bytes (and the filter
// information, filtered).
std::size_t link_heap(const std::string& b) {
    const std::size_t h = b.find("FRHP");
    EXPECT_LT(h, b.size()) << "no link heap";
    return h;
}

void heap_field(std::string& b, std::size_t at, std::uint64_t value) {
    const std::size_t h = link_heap(b);
    put_le(b, h + at, value, 8);
    const std::size_t filters = get_le(b, h + 7, 2);
    const std::size_t end = h + 142 + (filters > 0 ? 12 + filters : 0);
    put_le(b, end, test::lookup3(b.data() + h, end - h), 4);
}

// The huge-object index's header (the root at 16, sealed after 34 bytes).
void huge_index_field(std::string& b, std::size_t at, std::uint64_t value) {
    const std::size_t tree = get_le(b, link_heap(b) + 22, 8);
    ASSERT_EQ(b.compare(tree, 4, "BTHD"), 0);
    put_le(b, tree + at, value, 8);
    put_le(b, tree + 34, test::lookup3(b.data() + tree, 34), 4);
}

// g's link info message (latest format): version, flags, the heap's address
// (after 8 bytes of creation index by flag 1), the name index's.
std::size_t link_info_heap(const std::string& b, std::size_t g) {
    const std::size_t m = message_at(b, g, 0x02);
    return m + 2 + ((b[m + 1] & 0x01) ? 8 : 0);
}

constexpr const char* through = "is reached through a group whose ";

// Files a writer made with one address set to the undefined one or to
// another structure's (checksums sealed again): each refused with the reason,
// in a child under 300 MiB that closes HDF5 before it ends. Without the
// checks, those at the undefined address end in SIGSEGV inside HDF5.
TEST(UndefinedAddresses, CraftedAddressesAreRefused) {
    struct Case {
        const char* name;
        Writer writer;
        // The file's bytes, g's header, c's (latest format) or ext's, g/d's.
        std::function<void(std::string&, std::size_t g, std::size_t other, std::size_t d)> patch;
        std::string dataset, why;
    };
    const Writer earliest{false, 40}, dense{}, filtered{true, 12, 0, true}, huge{true, 12, 2},
        huge_filtered{true, 12, 2, true};
    const std::string link_heap_words = std::string(through) + "link heap ";
    // HDF5 opens the huge-object index for a link stored there alone.
    const std::string huge_link = "g/" + huge_name(0);
    // g's symbol node entry naming d made to name `to`.
    const auto entry_of_d = [](std::string& b, std::size_t d, std::uint64_t to) {
        std::size_t found = 0;
        for (std::size_t at = b.find("SNOD"); at < b.size(); at = b.find("SNOD", at + 4))
            for (std::size_t e = 0; e < get_le(b, at + 6, 2); ++e)
                if (get_le(b, at + 8 + 40 * e + 8, 8) == d) {
                    put_le(b, at + 8 + 40 * e + 8, to, 8);
                    ++found;
                }
        ASSERT_EQ(found, 1u);
    };
    const auto tree_child = [](std::string& b, std::size_t g, std::uint64_t to) {
        const std::size_t tree = get_le(b, message_at(b, g, 0x11), 8);
        ASSERT_EQ(b.compare(tree, 4, "TREE"), 0);
        ASSERT_EQ(b[tree + 5], 0) << "a leaf expected";
        put_le(b, tree + 32, to, 8);
    };
    const std::vector<Case> cases = {
        // Local heaps: a group's, the root group's, an external file list's.
        {"a group's local heap at the undefined address", earliest,
         [](std::string& b, std::size_t g, std::size_t, std::size_t) {
             local_heap_at(b, message_at(b, g, 0x11), kUndefined);
         },
         "g/d", std::string(through) + "local heap lies at an undefined address"},
        {"a group's local heap at its B-tree's address", earliest,
         [](std::string& b, std::size_t g, std::size_t, std::size_t) {
             const std::size_t m = message_at(b, g, 0x11);
             local_heap_at(b, m, get_le(b, m, 8));
         },
         "g/d", std::string(through) + "local heap is not a local heap HDF5 reads"},
        {"the root group's local heap at the undefined address", earliest,
         [](std::string& b, std::size_t, std::size_t, std::size_t) {
             local_heap_at(b, message_at(b, get_le(b, 64, 8), 0x11), kUndefined);
         },
         "g/d", "has a root group whose local heap lies at an undefined address"},
        // The root group's header.
        {"the root group's header at the undefined address (version-0 superblock)", earliest,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { put_le(b, 64, kUndefined, 8); }, "g/d",
         "has a root group at an undefined address"},
        {"the root group's header at the undefined address (version-2 superblock)", dense,
         [](std::string& b, std::size_t, std::size_t, std::size_t) {
             put_le(b, 36, kUndefined, 8);
             put_le(b, 44, test::lookup3(b.data(), 44), 4);
         },
         "g/d", "has a root group at an undefined address"},
        {"an external file list's heap at the undefined address", earliest,
         [](std::string& b, std::size_t, std::size_t ext, std::size_t) {
             put_le(b, message_at(b, ext, 0x07) + 8, kUndefined, 8);
         },
         "ext",
         "is an object whose external file list's heap lies at an undefined "
         "address"},
        {"an external file list's heap at address 0", earliest,
         [](std::string& b, std::size_t, std::size_t ext, std::size_t) {
             put_le(b, message_at(b, ext, 0x07) + 8, 0, 8);
         },
         "ext",
         "is an object whose external file list's heap is not a local heap HDF5 "
         "reads"},
        // The symbol nodes a level-0 node of a group's B-tree names.
        {"a symbol node at the undefined address", earliest,
         [&](std::string& b, std::size_t g, std::size_t, std::size_t) { tree_child(b, g, kUndefined); }, "g/d",
         std::string(through) + "index has a node past the end of the file"},
        {"a symbol node at the group's local heap's address", earliest,
         [&](std::string& b, std::size_t g, std::size_t, std::size_t) {
             tree_child(b, g, get_le(b, message_at(b, g, 0x11) + 8, 8));
         },
         "g/d", std::string(through) + "index leads to a symbol node that is not one"},
        {"a symbol node at address 0", earliest,
         [&](std::string& b, std::size_t g, std::size_t, std::size_t) { tree_child(b, g, 0); }, "g/d",
         std::string(through) + "index leads to a symbol node that is not one"},
        {"a symbol node of more entries than the leaf K allows", earliest,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { put_le(b, b.find("SNOD") + 6, 9, 2); }, "g/d",
         std::string(through) + "symbol node holds more entries than the file's leaf K allows"},
        // A hard link: HDF5 loads the header it names.
        {"a hard link to the undefined address", earliest,
         [&](std::string& b, std::size_t, std::size_t, std::size_t d) { entry_of_d(b, d, kUndefined); }, "g/d",
         "is reached through a link that its checks cannot follow"},
        {"a hard link to its group's local heap", earliest,
         [&](std::string& b, std::size_t g, std::size_t, std::size_t d) {
             entry_of_d(b, d, get_le(b, message_at(b, g, 0x11) + 8, 8));
         },
         "g/d", "has an object header that its checks cannot read"},
        // A group's link info: its name index, the heap of a compact group.
        {"a dense group's name index at the undefined address", dense,
         [](std::string& b, std::size_t g, std::size_t, std::size_t) {
             put_le(b, link_info_heap(b, g) + 8, kUndefined, 8);
             seal_header(b, g);
         },
         "g/d", std::string(through) + "link info names a link heap but no name index"},
        {"a dense group's name index at its heap's address", dense,
         [](std::string& b, std::size_t g, std::size_t, std::size_t) {
             put_le(b, link_info_heap(b, g) + 8, link_heap(b), 8);
             seal_header(b, g);
         },
         "g/d", std::string(through) + "name index is not one HDF5 writes"},
        {"a compact group's link info naming a link heap", dense,
         [](std::string& b, std::size_t g, std::size_t c, std::size_t) {
             put_le(b, link_info_heap(b, c), get_le(b, link_info_heap(b, g), 8), 8);
             seal_header(b, c);
         },
         "c/d", std::string(through) + "link info names a link heap but no name index"},
        {"a compact group's link info naming address 0 as its heap", dense,
         [](std::string& b, std::size_t, std::size_t c, std::size_t) {
             put_le(b, link_info_heap(b, c), 0, 8);
             seal_header(b, c);
         },
         "c/d", link_heap_words + "is not a fractal heap HDF5 reads"},
        // A link heap's root block.
        {"an unfiltered link heap's root block at the undefined address", dense,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 132, kUndefined); }, "g/d",
         link_heap_words + "declares"},
        {"a filtered link heap's root block at the undefined address", filtered,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 132, kUndefined); }, "g/d",
         link_heap_words + "declares"},
        {"an unfiltered link heap's root block at the heap's address", dense,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 132, link_heap(b)); }, "g/d",
         link_heap_words + "has a block that is not one of its own"},
        {"an unfiltered link heap's root block at g's header", dense,
         [](std::string& b, std::size_t g, std::size_t, std::size_t) { heap_field(b, 132, g); }, "g/d",
         link_heap_words + "has a block that is not one of its own"},
        // The shared-message heap (of a file whose groups have no link heap).
        {"a shared-message heap's root block at the undefined address",
         {false, 3, 0, false, true},
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 132, kUndefined); },
         "g/d",
         "has a shared-message table whose heap declares"},
        {"a shared-message heap's root block at the heap's address",
         {false, 3, 0, false, true},
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 132, link_heap(b)); },
         "g/d",
         "has a shared-message table whose heap has a block that is not one of its own"},
        // A link heap's huge-object index.
        {"a huge-object index at the undefined address", huge,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 22, kUndefined); }, huge_link,
         link_heap_words.substr(0, link_heap_words.size() - 1) + "'s huge-object index lies at an undefined address"},
        {"a filtered heap's huge-object index at the undefined address", huge_filtered,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 22, kUndefined); }, huge_link,
         link_heap_words.substr(0, link_heap_words.size() - 1) + "'s huge-object index lies at an undefined address"},
        {"a huge-object index at address 0", huge,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 22, 0); }, huge_link,
         "huge-object index is not a version-2 B-tree header HDF5 reads"},
        {"a huge-object index at the heap's address", huge,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 22, link_heap(b)); }, huge_link,
         "huge-object index is not a version-2 B-tree header HDF5 reads"},
        {"a huge-object index within the heap's header", huge,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { heap_field(b, 22, link_heap(b) + 8); }, huge_link,
         "huge-object index is not a version-2 B-tree header HDF5 reads"},
        {"a huge-object index whose root is its own header", huge,
         [](std::string& b, std::size_t, std::size_t, std::size_t) {
             huge_index_field(b, 16, get_le(b, link_heap(b) + 22, 8));
         },
         huge_link, "huge-object index has a node that is not one of its own"},
        {"a filtered heap's huge-object index whose root is the heap", huge_filtered,
         [](std::string& b, std::size_t, std::size_t, std::size_t) { huge_index_field(b, 16, link_heap(b)); },
         huge_link, "huge-object index has a node that is not one of its own"},
        {"an unfiltered heap's huge object at the undefined address", huge,
         [](std::string& b, std::size_t, std::size_t, std::size_t) {
             const std::size_t tree = get_le(b, link_heap(b) + 22, 8), leaf = get_le(b, tree + 16, 8);
             ASSERT_EQ(b.compare(leaf, 4, "BTLF"), 0);
             put_le(b, leaf + 6, kUndefined, 8);
             const std::size_t end = leaf + 6 + 24 * get_le(b, tree + 24, 2);
             put_le(b, end, test::lookup3(b.data() + leaf, end - leaf), 4);
         },
         huge_link, link_heap_words + "has a huge object beyond the end of the file"},
    };
    test::TempDir dir;
    const std::string path = dir.file("crafted.h5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.writer);
        const std::size_t g = test::object_address(path, "g");
        const std::size_t other = test::object_address(path, c.writer.latest ? "c" : "ext");
        const std::size_t d = test::object_address(path, "g/d");
        std::string b = test::bytes_of(path);
        c.patch(b, g, other, d);
        ASSERT_TRUE(test::store(path, b));
        const std::string got = outcome(path, c.dataset);
        EXPECT_NE(got.find(c.why), std::string::npos) << got;
    }
}

// A chunk index's blocks below its header (a fixed array's data block, an
// extensible array's index block) HDF5 loads at the address the header
// gives only when it is defined (H5FA_get, H5EA__lookup_elmt: undefined, no
// chunk was written, and the fill value is read), and refuses one of
// another signature, or of another type in its cache, before it decodes
// anything of it (H5FA__cache_dblock_deserialize,
// H5EA__cache_iblock_deserialize, H5C_protect): left to HDF5.
TEST(UndefinedAddresses, ChunkIndexBlocksElsewhereAreLeftToHdf5) {
    test::TempDir dir;
    const std::string path = dir.file("chunks.h5");
    for (const bool unlimited : {false, true}) {
        SCOPED_TRACE(unlimited ? "extensible array" : "fixed array");
        const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        const hsize_t chunk = 2, n = 4, most = unlimited ? H5S_UNLIMITED : 4;
        H5Pset_chunk(dcpl, 1, &chunk);
        const int values[4] = {1, 2, 3, 4};
        const hid_t space = H5Screate_simple(1, &n, &most);
        const hid_t d = H5Dcreate2(file, "d", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(d);
        H5Sclose(space);
        H5Pclose(dcpl);
        H5Fclose(file);
        H5Pclose(fapl);
        ASSERT_EQ(outcome(path, "d"), "read");
        const std::string b = test::bytes_of(path);
        // The header: 12 bytes and six lengths before the index block's
        // address (extensible), 8 bytes and a length before the data
        // block's (fixed), then the checksum.
        const std::size_t h = b.find(unlimited ? "EAHD" : "FAHD"), field = h + (unlimited ? 60 : 16);
        ASSERT_LT(h, b.size());
        for (const std::uint64_t to : {std::uint64_t{h}, std::uint64_t{0}, kUndefined}) {
            std::string c = b;
            put_le(c, field, to, 8);
            put_le(c, field + 8, test::lookup3(c.data() + h, field + 8 - h), 4);
            ASSERT_TRUE(test::store(path, c));
            EXPECT_EQ(outcome(path, "d"), to == kUndefined ? "fill" : "not read") << "block at " << to;
        }
    }
}

// Files whose writers leave addresses undefined that HDF5 skips on the way:
// written with the C API, read with their values (or the fill value, for
// datasets never written).
void write_with(const std::string& path, const std::function<void(hid_t file, hid_t fapl)>& body, bool latest = true) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    ASSERT_GE(file, 0);
    body(file, fapl);
    H5Fclose(file);
    H5Pclose(fapl);
}

// Dataset "name" of (1, 2, 3, 4) in `loc`, written unless `empty`, of the
// creation properties `dcpl`.
void ints(hid_t loc, const std::string& name, hid_t dcpl = H5P_DEFAULT, bool empty = false, bool unlimited = false) {
    const hsize_t n = 4, most = unlimited ? H5S_UNLIMITED : 4;
    const int values[4] = {1, 2, 3, 4};
    const hid_t space = H5Screate_simple(1, &n, &most);
    const hid_t d = H5Dcreate2(loc, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (!empty) H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(d);
    H5Sclose(space);
}

// A group "g" of the creation properties `gcpl` holding `body`'s links.
void group(hid_t file, hid_t gcpl, const std::function<void(hid_t g)>& body) {
    const hid_t g = H5Gcreate2(file, "g", H5P_DEFAULT, gcpl, H5P_DEFAULT);
    body(g);
    H5Gclose(g);
}

TEST(UndefinedAddresses, WritersUndefinedAddressesAreRead) {
    struct Twin {
        const char* name;
        std::function<void(const std::string&)> write;
        std::vector<std::pair<std::string, std::string>> reads;  // dataset, outcome
    };
    const auto gcpl_of = [](unsigned max_compact, unsigned min_dense, unsigned order, bool deflate) {
        const hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
        H5Pset_link_phase_change(gcpl, max_compact, min_dense);
        if (order != 0) H5Pset_link_creation_order(gcpl, order);
        if (deflate) H5Pset_deflate(gcpl, 6);
        return gcpl;
    };
    const auto in_group = [&](unsigned max_compact, unsigned min_dense, unsigned order, bool deflate, int links,
                              int huge, const std::string& dataset) {
        return [=](const std::string& path) {
            write_with(path, [&](hid_t file, hid_t) {
                const hid_t gcpl = gcpl_of(max_compact, min_dense, order, deflate);
                group(file, gcpl, [&](hid_t g) {
                    ints(g, dataset);
                    for (int i = 0; i < links; ++i)
                        H5Lcreate_soft(dataset.c_str(), g, link_name(i).c_str(), H5P_DEFAULT, H5P_DEFAULT);
                    for (int i = 0; i < huge; ++i)
                        H5Lcreate_soft(dataset.c_str(), g, huge_name(i).c_str(), H5P_DEFAULT, H5P_DEFAULT);
                });
                H5Pclose(gcpl);
            });
        };
    };
    const std::string huge_d = "g/" + huge_name(3);
    const std::vector<Twin> twins = {
        {"a dense group, unfiltered", in_group(8, 6, 0, false, 12, 0, "d"), {{"g/d", "read"}, {"g/l5", "read"}}},
        {"a compact group (no link heap, no name index)", in_group(8, 6, 0, false, 2, 0, "d"), {{"g/l1", "read"}}},
        // Links of huge names alone: the heap holds no managed object and has
        // no root block.
        {"a dense group of huge objects alone",
         in_group(0, 0, 0, false, 0, 2, huge_name(3)),
         {{huge_d, "read"}, {"g/" + huge_name(1), "read"}}},
        {"a deflated dense group of huge objects alone",
         in_group(0, 0, 0, true, 0, 2, huge_name(3)),
         {{huge_d, "read"}}},
        // Without huge objects, the heap has no index of them.
        {"a dense group of no huge objects, deflated", in_group(0, 0, 0, true, 3, 0, "d"), {{"g/l2", "read"}}},
        // Creation order tracked without an index: no third address;
        // indexed: the creation-order index (which a lookup by name skips).
        {"a compact group tracking creation order",
         in_group(8, 6, H5P_CRT_ORDER_TRACKED, false, 2, 0, "d"),
         {{"g/l1", "read"}}},
        {"a dense group tracking creation order",
         in_group(8, 6, H5P_CRT_ORDER_TRACKED, false, 12, 0, "d"),
         {{"g/l11", "read"}}},
        {"a compact group indexing creation order",
         in_group(8, 6, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED, false, 2, 0, "d"),
         {{"g/l1", "read"}}},
        {"a dense group indexing creation order",
         in_group(8, 6, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED, true, 12, 1, "d"),
         {{"g/l11", "read"}}},
        // Links deleted from a dense group: the last huge one deletes the
        // heap's index of them, the last managed one its root block.
        {"huge links deleted from a dense group",
         [&](const std::string& path) {
             in_group(0, 0, 0, false, 3, 2, "d")(path);
             const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
             for (int i = 0; i < 2; ++i) H5Ldelete(file, ("g/" + huge_name(i)).c_str(), H5P_DEFAULT);
             H5Fclose(file);
         },
         {{"g/l2", "read"}}},
        {"managed links deleted from a dense group",
         [&](const std::string& path) {
             in_group(0, 0, 0, true, 3, 2, huge_name(3))(path);
             const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
             for (int i = 0; i < 3; ++i) H5Ldelete(file, ("g/l" + std::to_string(i)).c_str(), H5P_DEFAULT);
             H5Fclose(file);
         },
         {{huge_d, "read"}, {"g/" + huge_name(0), "read"}}},
        // Datasets never written: their storage's address, or their chunk
        // index's, undefined.
        {"datasets never written, earliest format",
         [&](const std::string& path) {
             write_with(
                 path,
                 [&](hid_t file, hid_t) {
                     ints(file, "contiguous", H5P_DEFAULT, true);
                     const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
                     const hsize_t chunk = 2;
                     H5Pset_chunk(dcpl, 1, &chunk);
                     ints(file, "chunked", dcpl, true);
                     H5Pclose(dcpl);
                 },
                 false);
         },
         {{"contiguous", "fill"}, {"chunked", "fill"}}},
        {"datasets never written, latest format",
         [&](const std::string& path) {
             write_with(path, [&](hid_t file, hid_t) {
                 ints(file, "contiguous", H5P_DEFAULT, true);
                 const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
                 hsize_t chunk = 2;
                 H5Pset_chunk(dcpl, 1, &chunk);
                 ints(file, "fixed_array", dcpl, true);
                 ints(file, "extensible_array", dcpl, true, true);
                 chunk = 4;
                 H5Pset_chunk(dcpl, 1, &chunk);
                 ints(file, "single_chunk", dcpl, true);
                 H5Pclose(dcpl);
             });
         },
         {{"contiguous", "fill"}, {"fixed_array", "fill"}, {"extensible_array", "fill"}, {"single_chunk", "fill"}}},
        // A group's B-tree of several symbol nodes.
        {"an earliest-format group of 200 links",
         [&](const std::string& path) {
             write_with(
                 path,
                 [&](hid_t file, hid_t) {
                     group(file, H5P_DEFAULT, [](hid_t g) {
                         ints(g, "d");
                         for (int i = 0; i < 200; ++i)
                             H5Lcreate_soft("d", g, link_name(i).c_str(), H5P_DEFAULT, H5P_DEFAULT);
                     });
                 },
                 false);
         },
         {{"g/d", "read"}, {"g/l0", "read"}, {"g/l199", "read"}, {"g/l77", "read"}}},
    };
    test::TempDir dir;
    const std::string path = dir.file("twin.h5");
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.name);
        t.write(path);
        for (const auto& [dataset, expected] : t.reads) {
            const std::string got = outcome(path, dataset);
            EXPECT_EQ(got, expected) << dataset.substr(0, 40);
        }
    }
}

}  // namespace
}  // namespace kolt
