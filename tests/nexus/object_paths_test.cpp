// The way to a dataset read from the file's bytes before HDF5 walks it:
// object headers whose chunks share bytes, group indexes whose nodes share
// bytes at the size HDF5 reads them, and dense name indexes of sizes HDF5
// does not write are refused before the path is opened, and so are heaps
// HDF5 would load without a bound (local heap free lists that loop, filtered
// link or shared-message heap blocks that unpack to more than their size,
// huge-object indexes of headers HDF5 does not write) and files kept in a
// cache image; the paths of files the usual writers make are opened as
// before.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/child_peak.hpp"
#include "support/dataset_storage.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/inflated.hpp"
#include "support/lookup3.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::kHeldBack;
using test::MiB;

// How a file is written: its format, group K values (0: HDF5's), address
// and length sizes, user block, the links of group g (dense storage beyond
// 8 in the latest format) and attributes added to g/d after its creation
// (which go to a continuation chunk), and the K of chunk indexes (0: HDF5's;
// others take a superblock of version 1).
struct Writer {
    bool latest = false;
    unsigned group_k = 0, leaf_k = 0;
    std::size_t sizes = 8;
    hsize_t userblock = 0;
    int links = 1;
    int attributes = 0;
    unsigned istore_k = 0;
    bool filtered_links = false;   // g's links (dense) in a heap of deflated blocks
    bool shared_messages = false;  // messages shared through the shared-message table
    bool cache_image = false;      // the metadata cache kept in an image at close
    bool committed = false;  // d of a committed datatype "/t"
    bool fill = false;       // d given a fill value
    bool virtual_d = false;  // d virtual, mapped from "/a/b/g/s" of the same file
    bool self_link = false;  // an external link "/x" to "/a/b/g" of the file itself
};

// "/a/b/g" holding "d" (4 integers) and d1 ... d<links - 1>, with a soft link
// "/to_g" to "/a/b/g" and one "rel" in g to "d".
void write_paths(const std::string& path, const Writer& w) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE), fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (w.group_k != 0) H5Pset_sym_k(fcpl, w.group_k, w.leaf_k);
    if (w.istore_k != 0) H5Pset_istore_k(fcpl, w.istore_k);
    H5Pset_sizes(fcpl, w.sizes, w.sizes);
    if (w.userblock != 0) H5Pset_userblock(fcpl, w.userblock);
    if (w.latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    if (w.shared_messages) {
        H5Pset_shared_mesg_nindexes(fcpl, 1);
        H5Pset_shared_mesg_index(fcpl, 0, H5O_SHMESG_ALL_FLAG, 8);
    }
    if (w.cache_image) {
        H5AC_cache_image_config_t image = {H5AC__CURR_CACHE_IMAGE_CONFIG_VERSION, true, false,
                                           H5AC__CACHE_IMAGE__ENTRY_AGEOUT__NONE};
        H5Pset_mdc_image_config(fapl, &image);
    }
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    ASSERT_GE(file, 0);
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    const hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
    if (w.filtered_links) H5Pset_deflate(gcpl, 6);
    const hid_t g = H5Gcreate2(file, "a/b/g", lcpl, gcpl, H5P_DEFAULT);
    H5Pclose(gcpl);
    const hsize_t n = 4;
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const int values[4] = {1, 2, 3, 4};
    const hid_t type = H5Tcopy(H5T_STD_I32LE);
    if (w.committed) {
        // An attribute added and deleted: its message left empty in the
        // type's header.
        H5Tcommit2(file, "t", type, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t scalar = H5Screate(H5S_SCALAR);
        H5Aclose(H5Acreate2(type, "note", H5T_STD_I32LE, scalar, H5P_DEFAULT, H5P_DEFAULT));
        H5Adelete(type, "note");
        H5Sclose(scalar);
    }
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const int fill = -1;
    if (w.fill) H5Pset_fill_value(dcpl, H5T_NATIVE_INT, &fill);
    if (w.virtual_d) {
        const hid_t s = H5Dcreate2(g, "s", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(s, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(s);
        H5Pset_virtual(dcpl, space, ".", "/a/b/g/s", space);
    }
    for (int i = 0; i < w.links; ++i) {
        std::string name = i == 0 ? std::string() : std::to_string(i);
        name.insert(0, 1, 'd');
        const hid_t d = H5Dcreate2(g, name.c_str(), type, space, H5P_DEFAULT, i == 0 ? dcpl : H5P_DEFAULT,
                                   H5P_DEFAULT);
        if (!w.virtual_d || i > 0) H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        for (int a = 0; i == 0 && a < w.attributes; ++a) {
            const hid_t at = H5Acreate2(d, ("attribute" + std::to_string(a)).c_str(), H5T_STD_I32LE, space,
                                        H5P_DEFAULT, H5P_DEFAULT);
            H5Awrite(at, H5T_NATIVE_INT, values);
            H5Aclose(at);
        }
        H5Dclose(d);
    }
    H5Lcreate_soft("/a/b/g", file, "to_g", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_soft("d", g, "rel", H5P_DEFAULT, H5P_DEFAULT);
    if (w.self_link)
        H5Lcreate_external(path.substr(path.rfind('/') + 1).c_str(), "/a/b/g", file, "x", H5P_DEFAULT, H5P_DEFAULT);
    H5Pclose(dcpl);
    H5Tclose(type);
    H5Sclose(space);
    H5Gclose(g);
    H5Pclose(lcpl);
    H5Fclose(file);
    H5Pclose(fapl);
    H5Pclose(fcpl);
}

// 0 when every path to d opens as the dataset written.
int opens_as_written(const std::string& path) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::vector<std::string> paths = {"a/b/g/d", "/to_g/d", "a/b/g/rel", "to_g/rel"};
    if (H5Lexists(file.get(), "x", H5P_DEFAULT) > 0) paths.insert(paths.end(), {"x/d", "x/rel"});
    for (const std::string& p : paths) {
        std::string why;
        const h5::Dataset ds = h5::open_dataset(file.get(), p, &why);
        int v[4] = {};
        if (!ds || H5Dread(ds.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) < 0 || v[3] != 4) {
            std::fprintf(stderr, "%s: %s not read: %s\n", path.c_str(), p.c_str(), why.c_str());
            return 1;
        }
    }
    return 0;
}

TEST(ObjectPaths, PathsOfWritersAreOpened) {
    struct Case {
        const char* name;
        Writer writer;
    };
    const std::vector<Case> cases = {
        {"earliest format", {}},
        {"symbol tables of K 1, several levels deep", {false, 1, 1, 8, 0, 300}},
        {"symbol tables of a large K", {false, 32767, 16, 8, 0, 40}},
        {"4-byte addresses and lengths, user block", {false, 0, 0, 4, 1024, 40}},
        {"attributes in a continuation chunk", {false, 0, 0, 8, 0, 3, 40}},
        {"chunk indexes of another K (superblock 1)", {false, 0, 0, 8, 0, 4, 0, 64}},
        {"latest format, compact links", {true, 0, 0, 8, 0, 4}},
        {"latest format, dense links", {true, 0, 0, 8, 0, 300, 40}},
        {"latest format, 4-byte addresses, dense links", {true, 0, 0, 4, 0, 30}},
        {"latest format, dense links in deflated heap blocks", {true, 0, 0, 8, 0, 300, 0, 0, true}},
        {"latest format, dense links in deflated heap blocks, few", {true, 0, 0, 8, 0, 12, 0, 0, true}},
        {"shared messages", {false, 0, 0, 8, 0, 40, 3, 0, false, true}},
        {"latest format, shared messages, deflated dense links", {true, 0, 0, 8, 0, 300, 3, 0, true, true}},
        {"a committed datatype", {false, 0, 0, 8, 0, 1, 0, 0, false, false, false, true}},
        {"latest format, a committed datatype and a fill value", {true, 0, 0, 8, 0, 1, 0, 0, false, false, false, true, true}},
        {"a fill value", {false, 0, 0, 8, 0, 1, 0, 0, false, false, false, false, true}},
        {"an external link to the file itself", {false, 0, 0, 8, 0, 1, 0, 0, false, false, false, false, false, false, true}},
        {"latest format, an external link to the file itself", {true, 0, 0, 8, 0, 12, 0, 0, false, false, false, false, false, false, true}},
    };
    test::TempDir dir;
    const std::string path = dir.file("paths.h5"), repacked = dir.file("repacked.h5");
    const bool repack = test::runs("command -v h5repack");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_paths(path, c.writer);
        EXPECT_EQ(opens_as_written(path), 0);
        // h5repack 1.10 writes files of 4-byte lengths that HDF5 cannot
        // read again.
        if (!repack || c.writer.sizes != 8) continue;
        for (const char* options : {"", "-L", "-f GZIP=6"}) {
            ASSERT_TRUE(test::runs(std::string("h5repack ") + options + " " + path + " " + repacked)) << options;
            EXPECT_EQ(opens_as_written(repacked), 0) << "h5repack " << options;
        }
    }
    if (!test::h5py_available()) return;
    // h5py's ways of writing the file, root and superblock alike; named
    // types, fill values and external links (to another file, whose d is
    // the one read through them, and to the file itself).
    const std::string values = "numpy.array([1, 2, 3, 4], dtype='<i4')";
    const std::string other = dir.file("other.h5");
    const std::string write_other = "with h5py.File('" + other + "', 'w', libver='latest') as o:\n"
                                    "    o['a/b/g/d'] = " + values + "\n    o['a/b/g/rel'] = h5py.SoftLink('d')\n";
    const struct {
        const char* options;
        std::string d;  // how d is made
        std::string more;
    } ways[] = {
        {"", "f['a/b/g/d'] = " + values, ""},
        {"libver='latest'", "f['a/b/g/d'] = " + values, ""},
        {"userblock_size=4096", "f['a/b/g/d'] = " + values, ""},
        {"track_order=True", "f['a/b/g/d'] = " + values, ""},
        {"libver='latest', track_order=True, userblock_size=512", "f['a/b/g/d'] = " + values, ""},
        {"", "f['t'] = numpy.dtype('<i4')\n    f.create_dataset('a/b/g/d', data=" + values + ", dtype=f['t'])", ""},
        {"libver='latest'",
         "f['t'] = numpy.dtype('<i4')\n    f.create_dataset('a/b/g/d', data=" + values + ", dtype=f['t'], fillvalue=-1)",
         ""},
        {"libver='latest'", "f.create_dataset('a/b/g/d', data=" + values + ", fillvalue=-1, chunks=(2,))", ""},
        {"", "f['a/b/g/d'] = " + values, "    f['x'] = h5py.ExternalLink('paths.h5', '/a/b/g')\n"},
        {"libver='latest'", "f['a/b/g/d'] = " + values,
         "    f['x'] = h5py.ExternalLink('" + other + "', '/a/b/g')\n" + write_other},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(std::string(way.options) + ": " + way.d + way.more);
        const std::string script = std::string("import h5py, numpy\n") + "with h5py.File('" + path + "', 'w', " +
                                   way.options + ") as f:\n    " + way.d + "\n" +
                                   "    f['to_g'] = h5py.SoftLink('/a/b/g')\n"
                                   "    f['a/b/g/rel'] = h5py.SoftLink('d')\n" + way.more;
        ASSERT_TRUE(test::store(dir.file("write.py"), script));
        ASSERT_TRUE(test::runs("/usr/bin/python3 " + dir.file("write.py")));
        EXPECT_EQ(opens_as_written(path), 0);
    }
}

using test::object_address;

// Sets the end-of-file address of a version-0 or 1 superblock to the file's
// size.
void end_at_size(std::string& b) { test::put_le(b, b[8] == 1 ? 44 : 40, b.size(), 8); }

// The first null message of 16 bytes or more in d's version-1 header becomes
// a continuation to a chunk of n continuations, each to a region of n x 8
// bytes of empty messages, at 8-byte steps (lengths 8n, 8n - 8, ...): HDF5
// keeps every chunk and an entry of 48 bytes for each message in it, some
// 7 x 4 n² bytes for a file of 32 n.
void overlapping_chunks(std::string& b, std::size_t header, std::size_t n) {
    std::size_t p = header + 16;
    const std::size_t end = p + test::get_le(b, header + 8, 4);
    while (p < end && !(test::get_le(b, p, 2) == 0 && test::get_le(b, p + 2, 2) >= 16))
        p += 8 + test::get_le(b, p + 2, 2);
    ASSERT_LT(p, end) << "no null message to replace";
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

// Where the first chunk of the version-2 object header at `addr` starts and
// its size (the field after the signature, version, flags and the optional
// times and attribute limits, of 1, 2, 4 or 8 bytes by the flags).
std::pair<std::size_t, std::size_t> first_chunk(const std::string& b, std::size_t addr) {
    const unsigned flags = static_cast<unsigned char>(b[addr + 5]);
    const std::size_t at = 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0), size_bytes = 1u << (flags & 3);
    return {addr + at + size_bytes, test::get_le(b, addr + at, size_bytes)};
}

// Sets the end-of-file address of a version-2 or 3 superblock (at `base`,
// after any user block) to the file's size, sealed again with its checksum.
void end_at_size_latest(std::string& b, std::size_t base = 0) {
    test::put_le(b, base + 28, b.size(), 8);  // the end of the file, user block included
    test::put_le(b, base + 44, test::lookup3(b.data() + base, 44), 4);
}

// The object header whose address the superblock holds at `field` (version
// 0, 8-byte addresses: the root group's at 64, version 1: at 68; versions 2 and 3: the root
// group's at 36, the extension's at 20; versions 0 and 1 at the start of the
// file),
// moved to the end of the file with its messages and continuations to chunks
// that share bytes. Version 1 header: one more null message, for
// overlapping_chunks. Version 2: n continuations to chunks 16 bytes apart,
// each an "OCHK" chunk of one null message running over the starts of the
// chunks after it, and its checksum: HDF5 keeps every chunk, some 16 n² bytes
// for a file of some 56 n.
void moved_header(std::string& b, std::size_t field, std::size_t n) {
    // Addresses count from the superblock, after any user block.
    const std::size_t base = b.find("\x89HDF\r\n\x1a\n");
    ASSERT_LT(base, b.size());
    field += base;
    const std::size_t addr = base + test::get_le(b, field, 8);
    ASSERT_LT(addr, b.size()) << "no header at " << field;
    if (b[addr] == 1) {
        ASSERT_EQ(base, 0u);
        const std::size_t len = test::get_le(b, addr + 8, 4);
        std::string h = b.substr(addr, 16 + len) + test::le_bytes(0, 2) + test::le_bytes(16, 2) + std::string(20, '\0');
        test::put_le(h, 2, test::get_le(h, 2, 2) + 1, 2);
        test::put_le(h, 8, len + 24, 4);
        b.resize((b.size() + 7) / 8 * 8, '\0');
        test::put_le(b, field, b.size(), 8);
        b += h;
        overlapping_chunks(b, test::get_le(b, field, 8), n);
        return;
    }
    ASSERT_EQ(b.compare(addr, 4, "OHDR"), 0);
    const unsigned flags = static_cast<unsigned char>(b[addr + 5]);
    const auto [start, length] = first_chunk(b, addr);
    const std::size_t at = start - addr - (std::size_t{1} << (flags & 3));
    const std::string messages = b.substr(start, length);
    const std::size_t message_header = (flags & 0x04) ? 6 : 4;
    // Each chunk's checksum falls at 12 to 15 bytes past a multiple of 16,
    // clear of the "OCHK" and message header of every chunk it runs over.
    const std::size_t data = 16 * n + 8 - message_header, chunk = 4 + message_header + data + 4;
    const std::size_t first = messages.size() + n * (message_header + 16);
    const std::size_t header = b.size() - base, chunks = header + at + 4 + first + 4;
    std::string h = b.substr(addr, at) + test::le_bytes(first, 4) + messages;
    h[5] = static_cast<char>((flags & ~3u) | 2u);  // a 4-byte size of the first chunk
    for (std::size_t k = 0; k < n; ++k)
        h += test::le_bytes(0x10, 1) + test::le_bytes(16, 2) + std::string(message_header - 3, '\0') +
             test::le_bytes(chunks + 16 * k, 8) + test::le_bytes(chunk, 8);
    h += test::le_bytes(test::lookup3(h.data(), h.size()), 4);
    std::string c(16 * (n - 1) + chunk, '\0');
    for (std::size_t k = 0; k < n; ++k) {
        c.replace(16 * k, 4, "OCHK");
        test::put_le(c, 16 * k + 5, data, 2);
    }
    // A chunk's checksum covers those of the chunks before it alone.
    for (std::size_t k = 0; k < n; ++k)
        test::put_le(c, 16 * k + chunk - 4, test::lookup3(c.data() + 16 * k, chunk - 4), 4);
    b += h + c;
    test::put_le(b, field, header, 8);
    end_at_size_latest(b, base);
}

// g's symbol-table B-tree replaced by a chain of m one-entry nodes 48 bytes
// apart, in a file whose superblock gives groups K 65535: HDF5 reads each
// node at some 2 MB and holds the whole chain while it looks "d" up. The last
// node names g's symbol node or, with `cycle`, the first node again.
void group_chain(std::string& b, std::size_t g_header, std::size_t m, bool cycle) {
    // g's symbol-table message (type 0x11: the tree's address, the heap's)
    // in the first chunk of its version-1 header.
    std::size_t p = g_header + 16;
    const std::size_t end = p + test::get_le(b, g_header + 8, 4);
    while (p < end && test::get_le(b, p, 2) != 0x11) p += 8 + test::get_le(b, p + 2, 2);
    ASSERT_LT(p, end) << "no symbol table message";
    const std::size_t tree = test::get_le(b, p + 8, 8);
    const std::string key0 = b.substr(tree + 24, 8), node = b.substr(tree + 32, 8), key1 = b.substr(tree + 40, 8);
    const std::string old = b.substr(p + 8, 16);
    const std::size_t chain = b.size();
    // The message and the copy of it kept in the entry that names g.
    for (std::size_t at = 0; at + 16 <= chain; ++at)
        if (b.compare(at, 16, old) == 0) test::put_le(b, at, chain, 8);
    test::put_le(b, 18, 65535, 2);
    for (std::size_t i = 0; i < m; ++i) {
        const bool last = i + 1 == m;
        b += "TREE";
        b += '\0';
        b += static_cast<char>(last && !cycle ? 0 : 1);
        b += test::le_bytes(1, 2) + std::string(16, '\xff') + key0;
        b += last ? (cycle ? test::le_bytes(chain, 8) : node) : test::le_bytes(chain + 48 * (i + 1), 8);
        b += key1;
    }
    b += std::string(24 + 2 * 65535 * 8 + (2 * 65535 + 1) * 8, '\0');
    end_at_size(b);
}

// The header of g's name index (dense links) given other node and record
// sizes, sealed again with its checksum.
void name_index_sizes(std::string& b, std::uint32_t node, unsigned record) {
    std::size_t found = 0;
    for (std::size_t at = 0; at + 38 <= b.size(); ++at)
        if (b.compare(at, 4, "BTHD") == 0 && b[at + 5] == 5) {
            test::put_le(b, at + 6, node, 4);
            test::put_le(b, at + 10, record, 2);
            test::put_le(b, at + 34, test::lookup3(b.data() + at, 34), 4);
            ++found;
        }
    ASSERT_EQ(found, 1u);
}

// Where the symbol-table message (type 0x11: the B-tree's address, the
// local heap's) of the group whose version-1 header is at `header` has its
// data, in the header's first chunk.
std::size_t symbol_table_message(const std::string& b, std::size_t header) {
    std::size_t p = header + 16;
    const std::size_t end = p + test::get_le(b, header + 8, 4);
    while (p < end && test::get_le(b, p, 2) != 0x11) p += 8 + test::get_le(b, p + 2, 2);
    EXPECT_LT(p, end) << "no symbol table message";
    return p + 8;
}

std::size_t symbol_tree(const std::string& b, std::size_t header) {
    return test::get_le(b, symbol_table_message(b, header), 8);
}

// g's symbol-table B-tree given a new root of level 1 (at the K of 16 HDF5
// writes) whose second child is the old root, which holds d, and whose first
// a chain of m level-1 nodes 48 bytes apart, each a node's full size of
// 544 bytes; the last, of level 0, names g's symbol node. A walk that took
// the old root's children for nodes would stop there, short of the chain.
void chain_beside_leaf(std::string& b, std::size_t g_header, std::size_t m) {
    const std::size_t tree = symbol_tree(b, g_header), node_bytes = 8 + 16 + 32 * 8 + 33 * 8;
    ASSERT_EQ(test::get_le(b, 16, 2), 4u);  // leaf K
    ASSERT_EQ(test::get_le(b, 18, 2), 16u);  // group K
    const std::string key0 = b.substr(tree + 24, 8), symbol_node = b.substr(tree + 32, 8),
                      key1 = b.substr(tree + 40, 8);
    const std::string old = b.substr(symbol_table_message(b, g_header), 16);
    // Clear of the bytes a node's size from any symbol node of the file.
    b += std::string(node_bytes, '\0');
    const std::size_t root = b.size(), chain = root + node_bytes;
    // The message and the copy of it kept in the entry that names g.
    for (std::size_t at = 0; at + 16 <= root; ++at)
        if (b.compare(at, 16, old) == 0) test::put_le(b, at, root, 8);
    std::string r = "TREE";
    r += '\0';
    r += '\1';
    r += test::le_bytes(2, 2) + std::string(16, '\xff') + key0 + test::le_bytes(chain, 8) + key0 +
         test::le_bytes(tree, 8) + key1;
    r.resize(node_bytes, '\0');
    b += r;
    for (std::size_t i = 0; i < m; ++i) {
        const bool last = i + 1 == m;
        b += "TREE";
        b += '\0';
        b += static_cast<char>(last ? 0 : 1);
        b += test::le_bytes(1, 2) + std::string(16, '\xff') + key0;
        b += last ? symbol_node : test::le_bytes(chain + 48 * (i + 1), 8);
        b += key1;
    }
    b += std::string(node_bytes, '\0');
    end_at_size(b);
}

// The checksum of the first chunk of the version-2 object header at `addr`
// made again.
void reseal_header(std::string& b, std::size_t addr) {
    const auto [start, length] = first_chunk(b, addr);
    const std::size_t end = start + length;
    test::put_le(b, end, test::lookup3(b.data() + addr, end - addr), 4);
}

// The fill value message (version 3) of the version-2 header at `addr`
// made to declare `size` bytes of value.
void fill_declares(std::string& b, std::size_t addr, std::uint32_t size) {
    ASSERT_EQ(b.compare(addr, 4, "OHDR"), 0);
    const unsigned flags = static_cast<unsigned char>(b[addr + 5]);
    const auto [start, length] = first_chunk(b, addr);
    std::size_t p = start;
    const std::size_t end = start + length, message_header = (flags & 0x04) ? 6 : 4;
    while (p < end && b[p] != 0x05) p += message_header + test::get_le(b, p + 1, 2);
    ASSERT_LT(p, end) << "no fill value message";
    ASSERT_EQ(b[p + message_header], 3);
    ASSERT_TRUE(b[p + message_header + 1] & 0x20) << "no fill value";
    test::put_le(b, p + message_header + 2, size, 4);
    reseal_header(b, addr);
}

// The local heap of the group whose version-1 header is at `header` (its
// symbol-table message: the tree's address, the heap's) given a free list
// whose first block names itself as the next: HDF5 allocates a node a step
// for ever while it loads the heap. With `at_end`, the list starts 8 bytes
// before the end of the data, where HDF5 reads its fields beyond them.
void looping_free_list(std::string& b, std::size_t header, bool at_end = false) {
    const std::size_t heap = test::get_le(b, symbol_table_message(b, header) + 8, 8);
    ASSERT_EQ(b.compare(heap, 4, "HEAP"), 0);
    const std::size_t head = test::get_le(b, heap + 16, 8), data = test::get_le(b, heap + 24, 8);
    ASSERT_NE(head, 1u) << "no free block";
    if (at_end)
        test::put_le(b, heap + 16, test::get_le(b, heap + 8, 8) - 8, 8);
    else
        test::put_le(b, data + head, head, 8);
}

// The fractal heap of g's links (the file's only one): where its header
// starts and its size, checksum included (8-byte addresses and lengths: 142
// bytes, then, filtered, the root block's stored size and filter mask and
// the pipeline).
std::size_t link_heap(const std::string& b, std::size_t* size) {
    const std::size_t h = b.find("FRHP");
    const std::size_t filters = h < b.size() ? test::get_le(b, h + 7, 2) : 0;
    *size = 142 + (filters > 0 ? 12 + filters : 0) + 4;
    return h;
}

void seal_link_heap(std::string& b) {
    std::size_t size = 0;
    const std::size_t h = link_heap(b, &size);
    test::put_le(b, h + size - 4, test::lookup3(b.data() + h, size - 4), 4);
}

// g's filtered link heap whose header no longer says its direct blocks are
// checksummed.
void unchecked_blocks(std::string& b) {
    std::size_t size = 0;
    const std::size_t h = link_heap(b, &size);
    ASSERT_LT(h, b.size());
    ASSERT_NE(test::get_le(b, h + 7, 2), 0u) << "heap not filtered";
    b[h + 9] = static_cast<char>(b[h + 9] & ~2);
    seal_link_heap(b);
}

// g's filtered link heap whose root direct block (512 bytes) becomes a
// deflate stream of `n` zero bytes at the end of the file.
void bomb_block(std::string& b, std::size_t n) {
    std::size_t size = 0;
    const std::size_t h = link_heap(b, &size);
    ASSERT_LT(h, b.size());
    ASSERT_EQ(test::get_le(b, h + 140, 2), 0u) << "root block not direct";
    const std::string stream = test::deflated("", n);
    test::put_le(b, h + 132, b.size(), 8);
    test::put_le(b, h + 142, stream.size(), 8);
    b += stream;
    seal_link_heap(b);
    end_at_size_latest(b);
}

// g's filtered link heap with its largest direct block size or its filter's
// ID (a pipeline of version 2 after the root block's size and mask) changed.
void link_heap_field(std::string& b, std::size_t at, std::uint64_t value, std::size_t n) {
    std::size_t size = 0;
    const std::size_t h = link_heap(b, &size);
    ASSERT_LT(h, b.size());
    ASSERT_NE(test::get_le(b, h + 7, 2), 0u) << "heap not filtered";
    test::put_le(b, h + at, value, n);
    seal_link_heap(b);
}

// g's filtered link heap through a filter of ID `filter` in place of
// deflate, its root direct block (512 bytes) stored as 512 bytes at the end
// of the file: of the size it unpacks to, were the filter to pass it on.
void block_through(std::string& b, unsigned filter) {
    std::size_t size = 0;
    const std::size_t h = link_heap(b, &size);
    ASSERT_LT(h, b.size());
    ASSERT_EQ(test::get_le(b, h + 140, 2), 0u) << "root block not direct";
    test::put_le(b, h + 142 + 12 + 2, filter, 2);
    test::put_le(b, h + 132, b.size(), 8);
    test::put_le(b, h + 142, 512, 8);
    b += std::string(512, '\0');
    seal_link_heap(b);
    end_at_size_latest(b);
}

// g's filtered link heap of an indirect root block (8-byte addresses and
// lengths, offsets of 4 bytes) whose second direct block entry names the
// first's block, stored size and filter mask: two blocks in one place.
void repeated_block(std::string& b) {
    const std::size_t ib = b.find("FHIB");
    ASSERT_LT(ib, b.size()) << "root block not indirect";
    const std::size_t entries = 5 + 8 + 4, entry = 8 + 8 + 4;
    b.replace(ib + entries + entry, entry, b.substr(ib + entries, entry));
}

// The shared-message table's heap (the file's only fractal heap, 8-byte
// addresses and lengths, its root a direct block of 1024 bytes) moved to the
// end of the file as a heap deflating its blocks, its root block a deflate
// stream of `n` zero bytes; the table names it, sealed again.
void bomb_shared_heap(std::string& b, std::size_t n) {
    const std::size_t h = b.find("FRHP"), table = b.find("SMTB");
    ASSERT_LT(h, b.size());
    ASSERT_LT(table, b.size());
    ASSERT_EQ(test::get_le(b, h + 140, 2), 0u) << "root block not direct";
    const std::size_t moved = test::append_deflate_bomb_heap(b, h, n);
    test::put_le(b, table + 4 + 14 + 8, moved, 8);
    test::put_le(b, table + 4 + 30, test::lookup3(b.data() + table, 4 + 30), 4);
    end_at_size_latest(b);
}

// g's link heap given an index of huge objects at the end of the file: a
// version-2 B-tree header of that type, node and record sizes, depth, root
// records and records, sealed with its checksum.
void huge_index(std::string& b, unsigned type, std::uint32_t node, unsigned record, unsigned depth,
                unsigned root_records, std::uint64_t records) {
    std::size_t size = 0;
    const std::size_t h = link_heap(b, &size);
    ASSERT_LT(h, b.size());
    std::string t = "BTHD";
    t += '\0';
    t += static_cast<char>(type);
    t += test::le_bytes(node, 4) + test::le_bytes(record, 2) + test::le_bytes(depth, 2) + "\x64\x28" +
         std::string(8, '\xff') + test::le_bytes(root_records, 2) + test::le_bytes(records, 8);
    t += test::le_bytes(test::lookup3(t.data(), t.size()), 4);
    test::put_le(b, h + 22, b.size(), 8);
    b += t;
    seal_link_heap(b);
    end_at_size_latest(b);
}

// 0 when the dataset at `dataset` is not opened, with a reason that starts
// with `expected` (the file's, when the file is not opened).
int refused_with(const std::string& path, const std::string& expected, const char* dataset = "a/b/g/d") {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::string why = file ? std::string() : h5::root_headers_refusal(path);
    const h5::Dataset ds = file ? h5::open_dataset(file.get(), dataset, &why) : h5::Dataset();
    if (!ds && why.rfind(expected, 0) == 0) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ds ? "opened" : why.c_str());
    return 1;
}

constexpr const char* shared_root_words =
    "has a root group or superblock extension header whose chunks share bytes of the file";

// Crafted paths, at two sizes each where HDF5's cost grows with the size:
// refused with the reason, within a memory limit, at a cost that does not
// grow with what the file claims.
TEST(ObjectPaths, CraftedPathsAreRefusedBeforeTheyAreOpened) {
    struct Case {
        const char* name;
        Writer writer;
        std::function<void(std::string&, const std::string& path, int size)> patch;
        const char* why;  // "": not opened, for a reason HDF5 gives
        const char* dataset = "a/b/g/d";
    };
    Writer committed, fill, virtual_d, self_link;
    committed.committed = true;
    fill.latest = fill.fill = true;
    virtual_d.virtual_d = true;
    self_link.self_link = true;
    const std::vector<Case> cases = {
        // 16 KiB of empty messages: HDF5 takes some 230 MB at 2,048
        // continuations, 2 MB at 256.
        {"continuation chunks that share bytes",
         {},
         [](std::string& b, const std::string& path, int s) {
             overlapping_chunks(b, object_address(path, "a/b/g/d"), s == 1 ? 256 : 2048);
         },
         "is reached through an object header whose chunks share bytes of the file"},
        // Loaded inside H5Fopen, before any path is looked at. HDF5 takes
        // some 120 MB at 2,048 continuations, 2 MB at 256.
        {"a root group header whose continuation chunks share bytes (superblock 0)",
         {},
         [](std::string& b, const std::string&, int s) { moved_header(b, 64, s == 1 ? 256 : 2048); },
         shared_root_words},
        {"a root group header whose continuation chunks share bytes (superblock 1)",
         {false, 0, 0, 8, 0, 1, 0, 64},
         [](std::string& b, const std::string&, int s) { moved_header(b, 68, s == 1 ? 256 : 2048); },
         shared_root_words},
        {"a root group header whose continuation chunks share bytes (superblock 3)",
         {true},
         [](std::string& b, const std::string&, int s) { moved_header(b, 36, s == 1 ? 256 : 2048); },
         shared_root_words},
        {"a root group header whose continuation chunks share bytes (superblock 3 after a user block)",
         {true, 0, 0, 8, 2048},
         [](std::string& b, const std::string&, int s) { moved_header(b, 36, s == 1 ? 256 : 2048); },
         shared_root_words},
        // Groups of another K than HDF5's are given it in the extension.
        {"a superblock extension header whose continuation chunks share bytes",
         {true, 32, 8},
         [](std::string& b, const std::string&, int s) { moved_header(b, 20, s == 1 ? 256 : 2048); },
         shared_root_words},
        // 10 and 100 nodes of 2 MB held at once: some 25 and 220 MB.
        {"a chain of group index nodes read at the full size of a large K",
         {},
         [](std::string& b, const std::string& path, int s) {
             group_chain(b, object_address(path, "a/b/g"), s == 1 ? 10 : 100, false);
         },
         "is reached through a group whose index nodes share bytes of the file"},
        // HDF5 descends the node into itself until the stack ends.
        {"a group index node that names itself",
         {},
         [](std::string& b, const std::string& path, int) { group_chain(b, object_address(path, "a/b/g"), 1, true); },
         "is reached through a group whose index nodes share bytes of the file"},
        // HDF5 allocates a node a step of the free list, for ever, while it
        // loads the heap: the root's inside H5Fopen.
        {"a root group local heap whose free list loops",
         {},
         [](std::string& b, const std::string&, int) { looping_free_list(b, test::get_le(b, 64, 8)); },
         "has a root group whose local heap has a free list that loops or leaves its data"},
        {"a local heap on the path whose free list loops",
         {},
         [](std::string& b, const std::string& path, int) { looping_free_list(b, object_address(path, "a/b/g")); },
         "is reached through a group whose local heap has a free list that loops or leaves its data"},
        {"a local heap on the path whose free list starts at the end of its data",
         {},
         [](std::string& b, const std::string& path, int) {
             looping_free_list(b, object_address(path, "a/b/g"), true);
         },
         "is reached through a group whose local heap has a free list that loops or leaves its data"},
        // HDF5 inflates the whole stream for each lookup: 1 and 64 MB here.
        {"a filtered link heap block that unpacks to more than its size",
         {true, 0, 0, 8, 0, 12, 0, 0, true},
         [](std::string& b, const std::string&, int s) { bomb_block(b, s == 1 ? 1 << 20 : 64 << 20); },
         "is reached through a group whose link heap has a filtered block that does not unpack to its 512 bytes"},
        // HDF5 writes direct blocks of at most 64 KiB, which bounds what a
        // filtered one unpacks to.
        {"a filtered link heap of larger blocks than HDF5 writes",
         {true, 0, 0, 8, 0, 12, 0, 0, true},
         [](std::string& b, const std::string&, int) { link_heap_field(b, 120, 1 << 20, 8); },
         "is reached through a group whose link heap has filtered blocks of up to 1048576 bytes where HDF5 writes "
         "65536"},
        {"a filtered link heap through a filter the walk does not unpack",
         {true, 0, 0, 8, 0, 12, 0, 0, true},
         [](std::string& b, const std::string&, int) { link_heap_field(b, 142 + 12 + 2, H5Z_FILTER_SCALEOFFSET, 2); },
         "is reached through a group whose link heap has a filtered block that does not unpack to its 512 bytes"},
        // The shared-message heap alike, read when a message kept there is
        // decoded: refused before the file is opened.
        {"a shared-message heap block that unpacks to more than its size",
         {false, 0, 0, 8, 0, 1, 0, 0, false, true},
         [](std::string& b, const std::string&, int s) { bomb_shared_heap(b, s == 1 ? 1 << 20 : 64 << 20); },
         "has a shared-message table whose heap has a filtered block that does not unpack to its 1024 bytes"},
        // HDF5 copies the unpacked block into a buffer it never allocated.
        {"a filtered link heap block of its size through a filter the walk does not unpack",
         {true, 0, 0, 8, 0, 12, 0, 0, true},
         [](std::string& b, const std::string&, int) { block_through(b, H5Z_FILTER_SCALEOFFSET); },
         "is reached through a group whose link heap has a filtered block that does not unpack to its 512 bytes"},
        // Blocks read as one apiece: two in one place would be unpacked
        // twice (and an indirect block naming itself for ever).
        {"a filtered link heap whose blocks share bytes",
         {true, 0, 0, 8, 0, 300, 0, 0, true},
         [](std::string& b, const std::string&, int) { repeated_block(b); },
         "is reached through a group whose link heap has blocks that share bytes of the file"},
        {"a filtered link heap whose blocks are not checksummed",
         {true, 0, 0, 8, 0, 12, 0, 0, true},
         [](std::string& b, const std::string&, int) { unchecked_blocks(b); },
         "is reached through a group whose link heap filters its blocks but does not checksum them"},
        // HDF5 opens the index of huge objects as its header declares it.
        {"a huge-object index of 1 GiB nodes",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { huge_index(b, 1, 1u << 30, 24, 0, 0, 0); },
         "is reached through a group whose link heap's huge-object index has nodes of 1073741824 bytes"},
        {"a huge-object index of another tree type",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { huge_index(b, 2, 512, 24, 0, 0, 0); },
         "is reached through a group whose link heap's huge-object index is a tree of type 2 where HDF5 writes type 1"},
        {"a huge-object index of other records",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { huge_index(b, 1, 512, 1, 0, 0, 0); },
         "is reached through a group whose link heap's huge-object index has records of 1 bytes"},
        {"a huge-object index that declares more records than its file holds",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { huge_index(b, 1, 512, 24, 0, 0, std::uint64_t{1} << 40); },
         "is reached through a group whose link heap's huge-object index declares 1099511627776 records"},
        {"a huge-object index deeper than its records",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { huge_index(b, 1, 512, 24, 3, 0, 2); },
         "is reached through a group whose link heap's huge-object index is 4 levels deep"},
        {"a huge-object index whose root holds more than a node",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { huge_index(b, 1, 512, 24, 0, 21, 21); },
         "is reached through a group whose link heap's huge-object index has a root that declares 21 records"},
        // The shared-message heap (the file's only fractal heap), read when
        // a message kept there is decoded, is walked before the file is
        // opened.
        {"a shared-message heap whose huge-object index has 1 GiB nodes",
         {false, 0, 0, 8, 0, 1, 0, 0, false, true},
         [](std::string& b, const std::string&, int) { huge_index(b, 1, 1u << 30, 24, 0, 0, 0); },
         "has a shared-message table whose heap's huge-object index has nodes of 1073741824 bytes"},
        // HDF5 takes the metadata of the image in place of the file's, with
        // no check, at the first lookup: refused as HDF5 writes it.
        {"metadata kept in a cache image",
         {true, 0, 0, 8, 0, 12, 0, 0, false, false, true},
         [](std::string&, const std::string&, int) {},
         "keeps its metadata in a cache image, which its checks do not read"},
        // HDF5 allocates and clears a page of 1 GiB and writes a table of
        // 1.5 GB when it loads the header (and, short of memory, frees
        // twice on its way out).
        {"a name index of 1 GiB nodes",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { name_index_sizes(b, 1u << 30, 11); },
         "is reached through a group whose name index is not one HDF5 writes"},
        // HDF5 divides the node size by the record size.
        {"a name index of empty records",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { name_index_sizes(b, 512, 0); },
         "is reached through a group whose name index is not one HDF5 writes"},
        // Sizes HDF5 never gives the index (it fixes both): with 12-byte
        // records it finds no d; 256-byte nodes it reads here, where one
        // leaf holds every record.
        {"a name index of 256-byte nodes",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { name_index_sizes(b, 256, 11); },
         "is reached through a group whose name index is not one HDF5 writes"},
        {"a name index of 12-byte records",
         {true, 0, 0, 8, 0, 12},
         [](std::string& b, const std::string&, int) { name_index_sizes(b, 512, 12); },
         "is reached through a group whose name index is not one HDF5 writes"},
        // Its children are not read past its end.
        {"a level-1 group index node declaring more entries than 2K",
         {},
         [](std::string& b, const std::string& path, int) {
             const std::size_t tree = symbol_tree(b, object_address(path, "a/b/g"));
             b[tree + 5] = 1;
             test::put_le(b, tree + 6, 65535, 2);
         },
         "is reached through a group whose index has a node of more entries than the file's group K allows"},
        {"a level-1 group index node whose first child is a chain of nodes",
         {},
         [](std::string& b, const std::string& path, int s) {
             chain_beside_leaf(b, object_address(path, "a/b/g"), s == 1 ? 10 : 100);
         },
         "is reached through a group whose index nodes share bytes of the file"},
        // HDF5 loads the named type's header as it opens d: some 230 MB at
        // 2,048 continuations, 2 MB at 256.
        {"a committed datatype whose header's continuation chunks share bytes",
         committed,
         [](std::string& b, const std::string& path, int s) {
             overlapping_chunks(b, object_address(path, "t"), s == 1 ? 256 : 2048);
         },
         "has a committed datatype or other shared message whose object header's chunks share bytes of the file"},
        // HDF5 follows the message back to the header it is in until the
        // stack ends.
        {"a datatype message shared from the header it is in",
         committed,
         [](std::string& b, const std::string& path, int) {
             const std::size_t d = object_address(path, "a/b/g/d"), t = object_address(path, "t");
             std::size_t p = d + 16;
             while (test::get_le(b, p, 2) != 0x03) p += 8 + test::get_le(b, p + 2, 2);
             ASSERT_EQ(test::get_le(b, p + 8 + 2, 8), t) << "a version 2 shared message expected";
             test::put_le(b, p + 8 + 2, d, 8);
         },
         "has a committed datatype or other shared message whose object headers lead back to one another"},
        // HDF5 copies 256 MiB from the message (and past the file's bytes).
        {"a fill value of version 3 declaring more than its message holds",
         fill,
         [](std::string& b, const std::string& path, int s) {
             fill_declares(b, object_address(path, "a/b/g/d"), s == 1 ? 5 : 1u << 28);
         },
         "has a fill value message that declares more bytes than it holds"},
        // Refused before HDF5 decodes the mapping from the global heap,
        // which it would otherwise refuse itself as damaged.
        {"a virtual dataset whose mapping's heap is damaged",
         virtual_d,
         [](std::string& b, const std::string&, int) {
             const std::size_t at = b.find("GCOL");
             ASSERT_LT(at, b.size());
             ASSERT_EQ(b.find("GCOL", at + 1), std::string::npos);
             b[at + 3] = 'X';
         },
         "is a virtual dataset, whose values lie in other files"},
        // HDF5 descends the node into itself until the stack ends, reached
        // through an external link just as through hard ones.
        {"an external link to the file itself, to a group index node that names itself",
         self_link,
         [](std::string& b, const std::string& path, int) { group_chain(b, object_address(path, "a/b/g"), 1, true); },
         "is reached through a group whose index nodes share bytes of the file", "x/d"},
        // HDF5 follows 16 links and gives up.
        {"external links that lead back to themselves",
         self_link,
         [](std::string& b, const std::string& path, int) {
             const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
             H5Ldelete(f, "x", H5P_DEFAULT);
             H5Lcreate_external(path.substr(path.rfind('/') + 1).c_str(), "/x", f, "x", H5P_DEFAULT, H5P_DEFAULT);
             H5Fclose(f);
             b = test::bytes_of(path);
         },
         "", "x/d"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sizes[2] = {1, 2};
        std::string paths[2];
        for (int i = 0; i < 2; ++i) {
            paths[i] = dir.file("crafted" + std::to_string(i) + ".h5");
            write_paths(paths[i], c.writer);
            std::string b = test::bytes_of(paths[i]);
            c.patch(b, paths[i], sizes[i]);
            ASSERT_TRUE(test::store(paths[i], b));
        }
        H5garbage_collect();
        malloc_trim(0);
        long long peak[2] = {};
        for (int i = 0; i < 2; ++i) {
            peak[i] = test::child_peak_bytes([&] { return refused_with(paths[i], c.why, c.dataset); }, 1024 * MiB);
            ASSERT_GT(peak[i], 0) << "size " << sizes[i];
        }
        EXPECT_LT(peak[1] - peak[0], 8 * MiB + kHeldBack);
    }
}

// The program names why a file refused before HDF5 opens it is not read.
TEST(ObjectPaths, ReadNexusSaysWhyTheFileIsNotOpened) {
    test::TempDir dir;
    const std::string path = dir.file("root.nxs");
    write_paths(path, {});
    std::string b = test::bytes_of(path);
    moved_header(b, 64, 16);
    ASSERT_TRUE(test::store(path, b));
    NexusType scan;
    read_nexus(path, scan);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message,
              "read_nexus: error opening nexus file: " + path + ": it " + shared_root_words);
    // A file as HDF5 writes it with a cache image.
    write_paths(path, {true, 0, 0, 8, 0, 1, 0, 0, false, false, true});
    read_nexus(path, scan);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus: error opening nexus file: " + path +
                                       ": it keeps its metadata in a cache image, which its checks do not read");
}

// The program names the dataset refused on its way and why, whether the
// reader needs it (the counts) or may go without it (the wavelength).
TEST(ObjectPaths, ReadNexusSaysWhyADatasetIsNotOpened) {
    test::TempDir dir;
    const std::string path = dir.file("z.nxs");
    for (const std::string dataset : {"entry1/ZEBRA/monochromator/wavelength", "entry1/ZEBRA/area_detector2/data"}) {
        SCOPED_TRACE(dataset);
        ASSERT_TRUE(test::write_example_zebra(path));
        std::string b = test::bytes_of(path);
        ASSERT_EQ(b[8], 0) << "superblock version 0 expected";
        overlapping_chunks(b, object_address(path, dataset.c_str()), 16);
        ASSERT_TRUE(test::store(path, b));
        NexusType scan;
        read_nexus(path, scan);
        EXPECT_TRUE(nexus_error);
        // The counts' reader names them in its own words.
        const std::string named = dataset.find("wavelength") != std::string::npos
                                      ? "read_nexus: dataset " + dataset
                                      : "read_nexus_psi_zebra: error reading counts: the dataset";
        EXPECT_EQ(nexus_error_message, named + " is reached through an object header whose chunks share bytes of the file.");
    }
}

// A group probe makes the same checks as the opening of a dataset: a group
// reached through one whose index node names itself (HDF5 descends it until
// the stack ends) is not there.
TEST(ObjectPaths, GroupProbeIsRefusedBehindANodeChain) {
    test::TempDir dir;
    const std::string path = dir.file("g.h5");
    write_paths(path, {});
    std::string b = test::bytes_of(path);
    group_chain(b, object_address(path, "a/b"), 1, true);
    ASSERT_TRUE(test::store(path, b));
    const auto probed = test::text_from_child(
        [&] {
            h5::ErrorPrintingOff quiet;
            const h5::File file = h5::open_read_only(path);
            return std::string(h5::group_exists(file.get(), "a") ? "a" : "") +
                   (h5::group_exists(file.get(), "a/b/g") ? " a/b/g" : "");
        },
        dir.file("report"), 300 * MiB);
    EXPECT_EQ(probed, std::optional<std::string>("a"));
}

}  // namespace
}  // namespace kolt
