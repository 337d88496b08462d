// Messages a dataset keeps elsewhere, followed before HDF5 decodes them: a
// message shared from another object header (a committed datatype) through a
// few headers at most, and one kept in the shared-message heap found there
// by its heap ID, through the table the superblock extension names, then
// checked as a message in the dataset's own header is; a file whose table
// HDF5 cannot read, or whose driver information block runs past its end, is
// refused before HDF5 opens it. The files the usual writers make read with
// their values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include "support/child_peak.hpp"
#include "support/dataset_storage.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/inflated.hpp"
#include "support/lookup3.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::MiB;

// How "d" (4 integers 1..4, fill value -1) is written: the file's format,
// its shared-message indexes (message types, smallest message shared; "e"
// then made before d, of the same messages), a
// committed datatype "t" for d, a cache image kept at close, and the family
// driver (members of 1 MiB).
struct Writer {
    bool latest = true;
    std::vector<std::pair<unsigned, unsigned>> indexes;
    bool committed = false;
    bool cache_image = false;
    bool family = false;
};

void write_file(const std::string& path, const Writer& w) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE), fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (w.latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    if (!w.indexes.empty()) {
        H5Pset_shared_mesg_nindexes(fcpl, static_cast<unsigned>(w.indexes.size()));
        for (unsigned i = 0; i < w.indexes.size(); ++i)
            H5Pset_shared_mesg_index(fcpl, i, w.indexes[i].first, w.indexes[i].second);
    }
    if (w.cache_image) {
        H5AC_cache_image_config_t image = {H5AC__CURR_CACHE_IMAGE_CONFIG_VERSION, true, false,
                                           H5AC__CACHE_IMAGE__ENTRY_AGEOUT__NONE};
        H5Pset_mdc_image_config(fapl, &image);
    }
    if (w.family) H5Pset_fapl_family(fapl, 1 << 20, H5P_DEFAULT);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    ASSERT_GE(file, 0);
    const hsize_t n = 4;
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t type = H5Tcopy(H5T_STD_I32LE);
    if (w.committed) H5Tcommit2(file, "t", type, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const int fill = -1, values[4] = {1, 2, 3, 4};
    H5Pset_fill_value(dcpl, H5T_NATIVE_INT, &fill);
    // A message shared once stays in its header: "e", made first, keeps
    // its own, d's are kept in the heap.
    if (!w.indexes.empty()) H5Dclose(H5Dcreate2(file, "e", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
    const hid_t d = H5Dcreate2(file, "d", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), 0);
    H5Dclose(d);
    H5Pclose(dcpl);
    H5Tclose(type);
    H5Sclose(space);
    H5Fclose(file);
    H5Pclose(fapl);
    H5Pclose(fcpl);
}

// 0 when d of the open file reads as written, fill value included.
int d_as_written(hid_t file) {
    std::string why;
    const h5::Dataset ds = h5::open_dataset(file, "d", &why);
    int v[4] = {}, fill = 0;
    const h5::Plist dcpl(ds ? H5Dget_create_plist(ds.get()) : H5I_INVALID_HID);
    if (!ds || H5Dread(ds.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) < 0 || v[0] != 1 || v[3] != 4 ||
        !dcpl || H5Pget_fill_value(dcpl.get(), H5T_NATIVE_INT, &fill) < 0 || fill != -1) {
        std::fprintf(stderr, "d not read: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

int reads_as_written(const std::string& path) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    if (!file) std::fprintf(stderr, "%s: %s\n", path.c_str(), h5::root_headers_refusal(path).c_str());
    return file ? d_as_written(file.get()) : 1;
}

// 0 when d is not opened, with a reason that starts with `expected` (the
// file's, when the file is not opened).
int refused_with(const std::string& path, const std::string& expected) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::string why = file ? std::string() : h5::root_headers_refusal(path);
    const h5::Dataset ds = file ? h5::open_dataset(file.get(), "d", &why) : h5::Dataset();
    if (!ds && why.rfind(expected, 0) == 0) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ds ? "opened" : why.c_str());
    return 1;
}

using test::object_address;

// The end-of-file address of a version-0 superblock (8-byte addresses) set to
// the file's size; of a version-2 or 3 one, sealed again with its checksum.
void end_at_size(std::string& b) { test::put_le(b, 40, b.size(), 8); }
void end_at_size_latest(std::string& b) {
    test::put_le(b, 28, b.size(), 8);
    test::put_le(b, 44, test::lookup3(b.data(), 44), 4);
}

// The message of `type` in the first chunk of the version-1 header at
// `header`: where its 8-byte message header starts.
std::size_t v1_message(const std::string& b, std::size_t header, unsigned type) {
    std::size_t p = header + 16;
    const std::size_t end = p + test::get_le(b, header + 8, 4);
    while (p < end && test::get_le(b, p, 2) != type) p += 8 + test::get_le(b, p + 2, 2);
    EXPECT_LT(p, end) << "no message of type " << type;
    return p;
}

// The first chunk of the version-2 header at `addr`: where it starts and its
// size; the message of `type` in it (where its message header starts, and
// that header's size); the chunk's checksum made again.
std::pair<std::size_t, std::size_t> first_chunk(const std::string& b, std::size_t addr) {
    const unsigned flags = static_cast<unsigned char>(b[addr + 5]);
    const std::size_t at = 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0), size_bytes = 1u << (flags & 3);
    return {addr + at + size_bytes, test::get_le(b, addr + at, size_bytes)};
}
std::pair<std::size_t, std::size_t> v2_message(const std::string& b, std::size_t addr, unsigned type) {
    const std::size_t header = (b[addr + 5] & 0x04) ? 6 : 4;
    const auto [start, length] = first_chunk(b, addr);
    std::size_t p = start;
    while (p < start + length && static_cast<unsigned char>(b[p]) != type) p += header + test::get_le(b, p + 1, 2);
    EXPECT_LT(p, start + length) << "no message of type " << type;
    return {p, header};
}
void reseal_header(std::string& b, std::size_t addr) {
    const auto [start, length] = first_chunk(b, addr);
    test::put_le(b, start + length, test::lookup3(b.data() + addr, start + length - addr), 4);
}

// n version-1 object headers appended to the file, each of one message of
// `type`: the first n - 1 shared from the next (version 2 encoding: version,
// type 2, the header's address), the last holding `last`. The first's
// address.
std::size_t append_chain(std::string& b, unsigned type, std::size_t n, const std::string& last) {
    const std::size_t first = b.size(), shared_bytes = 16, last_bytes = (last.size() + 7) / 8 * 8;
    for (std::size_t i = 0; i < n; ++i) {
        const bool end = i + 1 == n;
        const std::size_t data = end ? last_bytes : shared_bytes;
        // Version 1, a reserved byte, 1 message, 1 reference, the chunk's size.
        b += std::string("\x01\x00", 2) + test::le_bytes(1, 2) + test::le_bytes(1, 4) + test::le_bytes(8 + data, 4) +
             std::string(4, '\0');
        b += test::le_bytes(type, 2) + test::le_bytes(data, 2) + std::string(1, end ? '\0' : '\x02') + std::string(3, '\0');
        const std::size_t next = b.size() + data;
        std::string m = end ? last : std::string("\x02\x02", 2) + test::le_bytes(next, 8);
        m.resize(data, '\0');
        b += m;
    }
    end_at_size(b);
    return first;
}

// d's message of `type` (version-1 header at `d`) made a shared one, kept in
// the header at `where`.
void share_from(std::string& b, std::size_t d, unsigned type, std::size_t where) {
    const std::size_t p = v1_message(b, d, type);
    ASSERT_GE(test::get_le(b, p + 2, 2), 10u);
    b[p + 4] = static_cast<char>(b[p + 4] | 0x02);
    test::put_le(b, p + 8, 0x0202, 2);
    test::put_le(b, p + 10, where, 8);
}

// A fill value message of version 3 that declares `size` bytes and holds 4.
std::string fill_declaring(std::uint32_t size) {
    return std::string("\x03\x2a", 2) + test::le_bytes(size, 4) + test::le_bytes(0xffffffff, 4);
}

// The shared-message table: where it starts, where index i's heap address
// lies; its checksum made again (n indexes).
std::size_t table_at(const std::string& b) {
    const std::size_t t = b.find("SMTB");
    EXPECT_LT(t, b.size());
    return t;
}
std::size_t index_heap_field(const std::string& b, unsigned i) { return table_at(b) + 4 + 30 * i + 22; }
void reseal_table(std::string& b, unsigned n) {
    const std::size_t t = table_at(b);
    test::put_le(b, t + 4 + 30 * n, test::lookup3(b.data() + t, 4 + 30 * n), 4);
}

// The heap of index i moved to the end of the file as a heap deflating its
// blocks, its root block (1024 bytes) a deflate stream of `n` zero bytes.
void bomb_index_heap(std::string& b, unsigned i, unsigned indexes, std::size_t n) {
    const std::size_t h = test::get_le(b, index_heap_field(b, i), 8);
    ASSERT_EQ(b.compare(h, 4, "FRHP"), 0);
    ASSERT_EQ(test::get_le(b, h + 140, 2), 0u) << "root block not direct";
    const std::size_t moved = test::append_deflate_bomb_heap(b, h, n);
    test::put_le(b, index_heap_field(b, i), moved, 8);
    reseal_table(b, indexes);
    end_at_size_latest(b);
}

// The fill value kept in the shared-message heap's root direct block (1024
// bytes: "FHDB", version, the heap's address, a 5-byte offset, its checksum)
// made to declare `size` bytes; the block sealed again.
void heap_fill_declares(std::string& b, std::uint32_t size) {
    const std::size_t block = b.find("FHDB");
    ASSERT_LT(block, b.size());
    const std::size_t v = b.find(std::string("\x04\x00\x00\x00\xff\xff\xff\xff", 8), block);
    ASSERT_LT(v, block + 1024);
    ASSERT_EQ(b[v - 2], 3) << "a fill value of version 3 expected";
    test::put_le(b, v, size, 4);
    test::put_le(b, block + 18, 0, 4);
    test::put_le(b, block + 18, test::lookup3(b.data() + block, 1024), 4);
}

// d's fill value message (version-2 header), kept in the shared-message
// heap: its 8-byte heap ID (after the shared message's version and type)
// given `id` at `at`.
void heap_id_bytes(std::string& b, std::size_t d, std::size_t at, const std::string& id) {
    const auto [p, header] = v2_message(b, d, 0x05);
    ASSERT_TRUE(b[p + 3] & 0x02) << "fill value not shared";
    ASSERT_EQ(b.compare(p + header, 2, "\x03\x01"), 0) << "not kept in the heap";
    b.replace(p + header + 2 + at, id.size(), id);
    reseal_header(b, d);
}

// The superblock extension's messages (its second chunk, HDF5 writes them
// there: the shared-message table's, then the cache image's) given in the
// other order; the chunk sealed again.
void image_message_first(std::string& b) {
    const std::size_t c = b.find("OCHK");
    ASSERT_LT(c, b.size());
    const std::size_t first = c + 4, first_size = 4 + test::get_le(b, first + 1, 2);
    const std::size_t second = first + first_size, second_size = 4 + test::get_le(b, second + 1, 2);
    ASSERT_EQ(b[first], 0x0f);
    ASSERT_EQ(b[second], 0x18);
    b.replace(first, first_size + second_size, b.substr(second, second_size) + b.substr(first, first_size));
    const std::size_t end = second + second_size;
    test::put_le(b, end, test::lookup3(b.data() + c, end - c), 4);
}

constexpr const char* kFillWords = "has a fill value message that declares more bytes than it holds";
constexpr const char* kNoTable = "has a message kept in the shared-message heap, but its file names no shared-message table";

// Files the usual writers make read with their values: committed types and
// messages kept in the shared-message heap, one index or several.
TEST(SharedMessages, WritersFilesRead) {
    const unsigned all = H5O_SHMESG_ALL_FLAG, fill = H5O_SHMESG_FILL_FLAG;
    const struct {
        const char* name;
        Writer writer;
    } cases[] = {
        {"a committed datatype, earliest format", {false, {}, true}},
        {"a committed datatype, latest format", {true, {}, true}},
        {"one index for fill values", {true, {{fill, 1}}}},
        {"one index for every message type, of any size", {true, {{all, 0}}}},
        {"one index for every message type, earliest format asked", {false, {{all, 0}}}},
        {"datatypes in one index, fill values and dataspaces in a second",
         {true, {{H5O_SHMESG_DTYPE_FLAG, 0}, {fill | H5O_SHMESG_SDSPACE_FLAG, 0}}}},
        {"a committed datatype and every message type in the heap", {true, {{all, 0}}, true}},
    };
    test::TempDir dir;
    const std::string path = dir.file("written.h5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.writer);
        EXPECT_EQ(test::child_peak_bytes([&] { return reads_as_written(path); }, 300 * MiB) > 0, true);
    }
}

// The family driver writes a driver information block, within the file: not
// refused (HDF5 itself opens the member only through that driver).
TEST(SharedMessages, FamilyDriverBlockIsNotRefused) {
    test::TempDir dir;
    const std::string pattern = dir.file("family%d.h5");
    write_file(pattern, {false, {}, false, false, true});
    const std::string member = dir.file("family0.h5");
    const std::string b = test::bytes_of(member);
    ASSERT_NE(test::get_le(b, 48, 8), ~std::uint64_t{0}) << "no driver block";
    EXPECT_EQ(h5::root_headers_refusal(member), "");
    h5::ErrorPrintingOff quiet;
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_fapl_family(fapl, 1 << 20, H5P_DEFAULT);
    const h5::File file(H5Fopen(pattern.c_str(), H5F_ACC_RDONLY, fapl));
    H5Pclose(fapl);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(d_as_written(file.get()), 0);
}

// A FIFO is refused before HDF5 would wait in open() for a writer.
TEST(SharedMessages, FifoIsRefusedBeforeHdf5OpensIt) {
    test::TempDir dir;
    const std::string fifo = dir.file("fifo.h5");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // (Not opened here: left to HDF5, it would wait for ever.)
    EXPECT_NE(h5::root_headers_refusal(fifo), "");
}

// Crafted files, each refused with its reason in a child under 300 MiB of
// address space, where HDF5 crashes, reads far more than the file holds, or
// erases a refusal.
TEST(SharedMessages, CraftedFilesAreRefused) {
    const unsigned all = H5O_SHMESG_ALL_FLAG, fill = H5O_SHMESG_FILL_FLAG;
    const Writer earliest{false, {}}, committed_latest{true, {}, true}, heap_fill{true, {{fill, 1}}};
    const Writer two_indexes{true, {{H5O_SHMESG_DTYPE_FLAG, 0}, {fill | H5O_SHMESG_SDSPACE_FLAG, 0}}};
    const Writer image{true, {{all, 0}}, false, true};
    struct Case {
        const char* name;
        Writer writer;
        std::function<void(std::string&, const std::string& path)> patch;
        const char* why;
    };
    const std::vector<Case> cases = {
        // HDF5 recurses through every header to the end of its stack.
        {"a datatype shared again through 20,000 headers",
         earliest,
         [](std::string& b, const std::string& path) {
             const std::size_t d = object_address(path, "d");
             const std::size_t p = v1_message(b, d, 0x03);
             const std::string type = b.substr(p + 8, test::get_le(b, p + 2, 2));
             share_from(b, d, 0x03, append_chain(b, 0x03, 20000, type));
         },
         "has a committed datatype or other shared message that is shared again through more than 4 object "
         "headers"},
        // Followed two steps, the message is checked where it ends: HDF5
        // copies 256 MiB from it.
        {"a fill value shared twice, declaring more than its message holds",
         earliest,
         [](std::string& b, const std::string& path) {
             share_from(b, object_address(path, "d"), 0x05, append_chain(b, 0x05, 3, fill_declaring(1u << 28)));
         },
         kFillWords},
        // HDF5 writes version 2 for a committed datatype and decodes
        // version 3 alike.
        {"a version-3 committed datatype message shared from the header it is in",
         committed_latest,
         [](std::string& b, const std::string& path) {
             const std::size_t d = object_address(path, "d"), t = object_address(path, "t");
             const auto [p, header] = v2_message(b, d, 0x03);
             ASSERT_EQ(b.compare(p + header, 2, "\x02\x02"), 0) << "a version-2 committed message expected";
             ASSERT_EQ(test::get_le(b, p + header + 2, 8), t);
             b[p + header] = 3;
             test::put_le(b, p + header + 2, d, 8);
             reseal_header(b, d);
         },
         "has a committed datatype or other shared message whose object headers lead back to one another"},
        // Kept in the shared-message heap, checked as in the header: HDF5
        // copies 256 MiB from it.
        {"a fill value in the shared-message heap declaring more than it holds",
         heap_fill,
         [](std::string& b, const std::string&) { heap_fill_declares(b, 1u << 28); },
         kFillWords},
        // HDF5 reads the table from an undefined address (H5Dopen2,
        // H5SM_get_fheap_addr).
        {"a message in the shared-message heap of a file with no superblock extension",
         heap_fill,
         [](std::string& b, const std::string&) {
             test::put_le(b, 20, ~std::uint64_t{0}, 8);
             end_at_size_latest(b);
         },
         kNoTable},
        {"a message in the shared-message heap of a file whose table message is nulled",
         heap_fill,
         [](std::string& b, const std::string&) {
             const std::size_t ext = test::get_le(b, 20, 8);
             const auto [p, header] = v2_message(b, ext, 0x0f);
             b[p] = 0;
             reseal_header(b, ext);
         },
         kNoTable},
        // HDF5 loads the table from an undefined address in H5Fopen
        // (H5SM_get_info).
        {"a shared-message table at an undefined address",
         heap_fill,
         [](std::string& b, const std::string&) {
             const std::size_t ext = test::get_le(b, 20, 8);
             const auto [p, header] = v2_message(b, ext, 0x0f);
             test::put_le(b, p + header + 1, ~std::uint64_t{0}, 8);
             reseal_header(b, ext);
         },
         "has a shared-message table at an undefined address"},
        // HDF5 opens a heap at an undefined address (H5HF__hdr_protect).
        {"a shared-message index whose heap address is undefined",
         heap_fill,
         [](std::string& b, const std::string&) {
             test::put_le(b, index_heap_field(b, 0), ~std::uint64_t{0}, 8);
             reseal_table(b, 1);
         },
         "has a message kept in the shared-message heap, but the index for its type has no heap"},
        // Each index's heap is walked, not the first alone.
        {"a bomb in the heap of the second shared-message index",
         two_indexes,
         [](std::string& b, const std::string&) { bomb_index_heap(b, 1, 2, 64 << 20); },
         "has a shared-message table whose heap has a filtered block that does not unpack to its 1024 bytes"},
        // Heap IDs HDF5 trusts: a huge object is found through an index its
        // checks do not walk; a tiny one is copied from past the 8-byte ID;
        // a managed one sizes HDF5's buffer before it is checked.
        {"a message kept in the shared-message heap as a huge object",
         heap_fill,
         [](std::string& b, const std::string& path) { heap_id_bytes(b, object_address(path, "d"), 0, "\x10"); },
         "has a message kept in the shared-message heap as a huge object, which its checks do not follow"},
        {"a tiny object in the shared-message heap longer than its ID",
         heap_fill,
         [](std::string& b, const std::string& path) { heap_id_bytes(b, object_address(path, "d"), 0, "\x2f"); },
         "has a message kept in the shared-message heap as a tiny object longer than its heap ID"},
        {"a heap ID beyond the shared-message heap",
         heap_fill,
         [](std::string& b, const std::string& path) {
             heap_id_bytes(b, object_address(path, "d"), 1, std::string(5, '\xff'));
         },
         "has a message kept in the shared-message heap under a heap ID outside its heap"},
        // What HDF5 decodes past the message, or refuses: refused with why.
        {"a shared message shorter than its heap ID",
         heap_fill,
         [](std::string& b, const std::string& path) {
             const std::size_t d = object_address(path, "d");
             const auto [p, header] = v2_message(b, d, 0x05);
             ASSERT_EQ(test::get_le(b, p + 1, 2), 10u);
             // 4 bytes of message, then a null message over the other 6.
             test::put_le(b, p + 1, 4, 2);
             const std::size_t null = p + header + 4;
             b.replace(null, header, std::string(header, '\0'));
             test::put_le(b, null + 1, 6 - header, 2);
             reseal_header(b, d);
         },
         "has a shared message shorter than its fields"},
        {"a shared message of version 4",
         heap_fill,
         [](std::string& b, const std::string& path) {
             const std::size_t d = object_address(path, "d");
             const auto [p, header] = v2_message(b, d, 0x05);
             b[p + header] = 4;
             reseal_header(b, d);
         },
         "has a shared message of a version HDF5 does not read"},
        {"a committed datatype whose header is not one",
         committed_latest,
         [](std::string& b, const std::string& path) { b[object_address(path, "t")] = 'X'; },
         "has a committed datatype or other shared message whose object header its checks cannot read"},
        {"a dataset header that is not one",
         earliest,
         [](std::string& b, const std::string& path) { b[object_address(path, "d")] = 7; },
         "has an object header that its checks cannot read"},
        {"a shared-message table without its signature",
         heap_fill,
         [](std::string& b, const std::string&) { b[table_at(b) + 3] = 'X'; },
         "has a shared-message table without its signature"},
        {"a shared-message heap of 9-byte heap IDs",
         heap_fill,
         [](std::string& b, const std::string&) {
             const std::size_t h = test::get_le(b, index_heap_field(b, 0), 8);
             ASSERT_EQ(b.compare(h, 4, "FRHP"), 0);
             test::put_le(b, h + 5, 9, 2);
             test::put_le(b, h + 142, test::lookup3(b.data() + h, 142), 4);
         },
         "has a message kept in the shared-message heap of a heap whose IDs take 9 bytes where HDF5 writes 8"},
        {"a shared-message heap whose direct block is not one",
         heap_fill,
         [](std::string& b, const std::string&) { b[b.find("FHDB") + 3] = 'X'; },
         "has a message kept in the shared-message heap, but its heap's blocks do not lead to it as HDF5 finds "
         "them"},
        {"a driver information block past the end of the file",
         earliest,
         [](std::string& b, const std::string&) { test::put_le(b, 48, b.size() + 4096, 8); },
         "has a driver information block past the end of the file"},
        {"a root group header that is not one",
         earliest,
         [](std::string& b, const std::string&) {
             ASSERT_EQ(b[8], 0);
             b[test::get_le(b, 64, 8)] = 7;
         },
         "has a root group or superblock extension header that its checks cannot read"},
        {"a superblock cut short before its root group",
         earliest,
         [](std::string& b, const std::string&) { b.resize(40); },
         "has a superblock cut short by the end of the file"},
        {"a superblock cut short before its sizes",
         earliest,
         [](std::string& b, const std::string&) { b.resize(12); },
         "has a superblock cut short by the end of the file"},
        // HDF5 erased nothing: the cache image, then another message.
        {"a message after the cache-image message in the superblock extension",
         image,
         [](std::string& b, const std::string&) { image_message_first(b); },
         "keeps its metadata in a cache image, which its checks do not read"},
        // HDF5 reads 2 GiB from a 2 KB file.
        {"a driver information block declaring 2 GiB",
         earliest,
         [](std::string& b, const std::string&) {
             ASSERT_EQ(b[8], 0);
             test::put_le(b, 48, b.size(), 8);
             b += std::string(4, '\0') + test::le_bytes(1u << 31, 4) + "NCSAsafe";
             end_at_size(b);
         },
         "has a driver information block that declares more bytes than the file holds"},
    };
    test::TempDir dir;
    const std::string path = dir.file("crafted.h5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.writer);
        std::string b = test::bytes_of(path);
        c.patch(b, path);
        ASSERT_TRUE(test::store(path, b));
        EXPECT_GT(test::child_peak_bytes([&] { return refused_with(path, c.why); }, 300 * MiB), 0);
    }
}

}  // namespace
}  // namespace kolt
