// The messages HDF5 decodes when it opens a dataset, decoded first within
// their own bytes: datatypes whose names, tags, values, dimensions or nested
// types run past the message, or that nest or number beyond what writers
// make; external file lists that use more slots than they allocate; filter
// names and client data past the pipeline message; fill values, dataspaces
// and layouts cut short. The types, lists and fill values writers make are
// read as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/hdf5/h5_messages.hpp>
#include "support/child_peak.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/lookup3.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::le_bytes;
using test::MiB;

// Datatypes as HDF5 encodes them: class (low 4 bits) and version (high 4),
// 24 bits of class flags, a 4-byte size, the class's properties.
std::string head(unsigned cls, unsigned version, std::uint32_t bits, std::uint32_t size) {
    return le_bytes(cls | (version << 4) | (std::uint64_t{bits} << 8), 4) + le_bytes(size, 4);
}
// A signed little-endian integer: bit offset 0, precision 8 * size.
std::string integer(std::uint32_t size = 4) { return head(0, 1, 0x08, size) + le_bytes(0, 2) + le_bytes(8 * size, 2); }
std::string fixed_text(std::uint32_t size) { return head(3, 1, 0, size); }
// The prefix of an array of one element, rank 1, around the type after it:
// version 3, or version 2 (3 reserved bytes, a permutation index).
std::string array_prefix(unsigned version = 3, std::uint32_t dim = 1) {
    return version >= 3 ? head(10, 3, 0, 4) + le_bytes(1, 1) + le_bytes(dim, 4)
                        : head(10, 2, 0, 4) + le_bytes(1, 1) + std::string(3, '\0') + le_bytes(dim, 4) +
                              le_bytes(0, 4);
}
std::string vlen_prefix() { return head(9, 1, 0, 16); }
std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}
// A version-3 compound of n members "m" of `member_size` bytes each, in turn.
std::string compound(std::size_t n, const std::string& member, std::uint32_t member_size) {
    const std::uint32_t size = static_cast<std::uint32_t>(n) * member_size;
    std::size_t offset_bytes = 1;
    while (size >> (8 * offset_bytes) != 0) ++offset_bytes;
    std::string t = head(6, 3, static_cast<std::uint32_t>(n), size);
    for (std::size_t i = 0; i < n; ++i) t += std::string("m\0", 2) + le_bytes(i * member_size, offset_bytes) + member;
    return t;
}

constexpr unsigned kDataspace = 0x01, kDatatype = 0x03, kOldFill = 0x04, kFill = 0x05, kExternalFiles = 0x07,
                   kLayout = 0x08, kPipeline = 0x0b;

const std::string past_words = "run past it";

// Each message decoded from a copy of exactly its bytes (so that a read past
// them shows under the sanitizers), with 8-byte addresses and lengths.
TEST(MessageDecode, EachMessageIsDecodedWithinItsBytes) {
    struct Case {
        const char* what;
        unsigned type;
        std::string bytes;
        std::string why;  // "": passes; past_words: "has a ... message whose fields run past it"
    };
    const std::string enum_type = head(8, 3, 1, 4) + integer() + std::string("A\0", 2) + le_bytes(7, 4);
    const std::string deflate_v2 = "\x02\x01" + le_bytes(1, 2) + le_bytes(0, 2) + le_bytes(1, 2) + le_bytes(6, 4);
    const Case cases[] = {
        // Datatypes.
        {"an integer", kDatatype, integer(), ""},
        {"an enumeration of one member", kDatatype, enum_type, ""},
        {"20 nested arrays", kDatatype, repeated(array_prefix(), 20) + integer(), ""},
        {"200 variable-length levels around a compound of 1,000 members", kDatatype,
         repeated(vlen_prefix(), 200) + compound(1000, integer(), 4), ""},
        {"types nested 1,024 levels deep", kDatatype, repeated(array_prefix(2), 1023) + integer(), ""},
        {"types nested 1,025 levels deep", kDatatype, repeated(array_prefix(2), 1024) + integer(),
         "has a datatype message that nests types more than 1024 levels deep"},
        {"a compound of 16,384 types", kDatatype, compound(16383, fixed_text(1), 1), ""},
        {"a compound of 17,001 types", kDatatype, compound(17000, fixed_text(1), 1),
         "has a datatype message of more than 16384 types"},
        {"1,000 variable-length levels around a compound of 4,200 members", kDatatype,
         repeated(vlen_prefix(), 1000) + compound(4200, fixed_text(1), 1),
         "has a datatype message that nests many member types many levels deep"},
        {"an enumeration over an integer of 64 MiB", kDatatype,
         head(8, 3, 1, 4) + head(0, 1, 0x08, 64 << 20) + le_bytes(0, 2) + le_bytes(32, 2) + std::string("A\0", 2) +
             le_bytes(7, 4),
         past_words},
        {"an enumeration name without its end", kDatatype, head(8, 3, 1, 4) + integer() + "ABC", past_words},
        {"a compound member's name without its end", kDatatype, head(6, 3, 1, 4) + "member", past_words},
        {"a version-1 compound member cut in its dimensions", kDatatype,
         head(6, 1, 1, 4) + std::string("m\0\0\0\0\0\0\0", 8) + le_bytes(0, 4) + std::string(20, '\0'), past_words},
        {"a version-2 member name padded past the message", kDatatype, head(6, 2, 1, 4) + std::string("m\0", 2),
         past_words},
        {"an opaque tag past the message", kDatatype, head(5, 1, 8, 4) + "tag", past_words},
        {"an array's dimensions past the message", kDatatype, head(10, 3, 0, 4) + le_bytes(2, 1) + le_bytes(1, 4),
         past_words},
        {"a float's fields past the message", kDatatype, head(1, 1, 0x20, 4) + le_bytes(0, 6), past_words},
        {"a type cut in its size", kDatatype, integer().substr(0, 6), past_words},
        // Dataspaces.
        {"a version-1 dataspace of rank 2", kDataspace, std::string("\x01\x02\0\0\0\0\0\0", 8) + le_bytes(3, 8) +
                                                            le_bytes(4, 8),
         ""},
        // A maximum is unlimited (all ones) or no less than its dimension.
        {"a version-2 dataspace of a dimension beyond its maximum", kDataspace,
         std::string("\x02\x02\x01\x01", 4) + le_bytes(3, 8) + le_bytes(12, 8) + le_bytes(3, 8) + le_bytes(6, 8),
         "has a dataspace of a dimension beyond its maximum, which no writer makes"},
        {"a version-2 dataspace of an unlimited and an equal maximum", kDataspace,
         std::string("\x02\x02\x01\x01", 4) + le_bytes(3, 8) + le_bytes(12, 8) + le_bytes(~0ull, 8) + le_bytes(12, 8),
         ""},
        {"a version-1 dataspace short of a dimension", kDataspace,
         std::string("\x01\x02\0\0\0\0\0\0", 8) + le_bytes(3, 8), past_words},
        {"a version-2 dataspace short of its maximum dimensions", kDataspace,
         std::string("\x02\x01\x01\x01", 4) + le_bytes(3, 8), past_words},
        {"a dataspace cut to 2 bytes", kDataspace, std::string("\x02\0", 2), past_words},
        // Fill values.
        {"a version-3 fill value", kFill, "\x03\x20" + le_bytes(4, 4) + le_bytes(7, 4), ""},
        {"a version-3 fill value cut to 2 bytes", kFill, "\x03\x20", past_words},
        {"a version-3 fill value declaring 2^28 bytes", kFill, "\x03\x20" + le_bytes(1 << 28, 4) + le_bytes(7, 4),
         "has a fill value message that declares more bytes than it holds"},
        {"a version-2 fill value", kFill, std::string("\x02\x02\x02\x01", 4) + le_bytes(4, 4) + le_bytes(7, 4), ""},
        {"a version-2 fill value of none", kFill, std::string("\x02\x02\x02\x00", 4), ""},
        {"a version-2 fill value cut to 3 bytes", kFill, "\x02\x02\x02", past_words},
        {"a version-2 fill value short of its size", kFill, std::string("\x02\x02\x02\x01", 4) + le_bytes(4, 2),
         past_words},
        {"a version-2 fill value declaring more than it holds", kFill,
         std::string("\x02\x02\x02\x01", 4) + le_bytes(8, 4) + le_bytes(7, 4),
         "has a fill value message that declares more bytes than it holds"},
        {"an old fill value", kOldFill, le_bytes(4, 4) + le_bytes(7, 4), ""},
        {"an old fill value cut to 3 bytes", kOldFill, le_bytes(4, 3), past_words},
        {"an old fill value declaring more than it holds", kOldFill, le_bytes(4, 4) + le_bytes(7, 2),
         "has a fill value message that declares more bytes than it holds"},
        // External file lists: version, 3 reserved bytes, slots allocated and
        // used, the heap's address, 3 lengths a slot used.
        {"an external file list of 2 slots used of 16", kExternalFiles,
         "\x01" + std::string(3, '\0') + le_bytes(16, 2) + le_bytes(2, 2) + le_bytes(64, 8) + std::string(48, '\0'),
         ""},
        {"an external file list of 64 slots used of 1", kExternalFiles,
         "\x01" + std::string(3, '\0') + le_bytes(1, 2) + le_bytes(64, 2) + le_bytes(64, 8) +
             std::string(64 * 24, '\0'),
         "has an external file list message that declares more files in use than it allocates"},
        {"an external file list short of a slot it uses", kExternalFiles,
         "\x01" + std::string(3, '\0') + le_bytes(16, 2) + le_bytes(2, 2) + le_bytes(64, 8) + std::string(24, '\0'),
         past_words},
        // Layouts.
        {"a contiguous layout", kLayout, "\x03\x01" + le_bytes(800, 8) + le_bytes(16, 8), ""},
        {"a contiguous layout short of its size", kLayout, "\x03\x01" + le_bytes(800, 8) + le_bytes(16, 4),
         past_words},
        {"a compact layout declaring more than it holds", kLayout,
         std::string("\x03\0", 2) + le_bytes(100, 2) + std::string(10, 'x'),
         past_words},
        {"a chunked layout of a fixed array index", kLayout,
         std::string("\x04\x02\x00\x03\x04", 5) + le_bytes(2, 4) + le_bytes(3, 4) + le_bytes(4, 4) + "\x03\x0a" +
             le_bytes(800, 8),
         ""},
        {"a chunked layout short of its index's address", kLayout,
         std::string("\x04\x02\x00\x03\x04", 5) + le_bytes(2, 4) + le_bytes(3, 4) + le_bytes(4, 4) + "\x03\x0a" +
             le_bytes(800, 4),
         past_words},
        {"a filtered single chunk short of its size and mask", kLayout,
         std::string("\x04\x02\x02\x02\x04", 5) + le_bytes(2, 4) + le_bytes(4, 4) + "\x01" + le_bytes(800, 8),
         past_words},
        // A chunk's dimensions, the element's size last.
        {"a version-3 chunked layout of rank 1", kLayout,
         std::string("\x03\x02\x01", 3) + le_bytes(800, 8) + le_bytes(4, 4),
         "has a chunked layout message of rank 1, which no writer makes"},
        {"a version-4 chunked layout of rank 0", kLayout, std::string("\x04\x02\x00\x00\x04\x01", 6),
         "has a chunked layout message of rank 0, which no writer makes"},
        {"a version-1 chunked layout", kLayout,
         std::string("\x01\x02\x02", 3) + std::string(5, '\0') + le_bytes(800, 8) + le_bytes(2, 4) + le_bytes(4, 4),
         ""},
        {"a version-1 chunked layout of a chunk dimension of 0", kLayout,
         std::string("\x01\x02\x02", 3) + std::string(5, '\0') + le_bytes(800, 8) + le_bytes(0, 4) + le_bytes(4, 4),
         "has a layout message of a chunk dimension of 0, which no writer makes"},
        {"a version-2 chunked layout of an element size of 0", kLayout,
         std::string("\x02\x02\x02", 3) + std::string(5, '\0') + le_bytes(800, 8) + le_bytes(2, 4) + le_bytes(0, 4),
         "has a layout message of a chunk dimension of 0, which no writer makes"},
        {"a version-1 contiguous layout of a dimension of 0", kLayout,
         std::string("\x01\x02\x01", 3) + std::string(5, '\0') + le_bytes(800, 8) + le_bytes(0, 4) + le_bytes(4, 4),
         ""},
        {"a version-3 chunked layout of a chunk dimension of 0", kLayout,
         std::string("\x03\x02\x02", 3) + le_bytes(800, 8) + le_bytes(0, 4) + le_bytes(4, 4),
         "has a layout message of a chunk dimension of 0, which no writer makes"},
        {"a version-4 chunked layout of a chunk dimension of 0", kLayout,
         std::string("\x04\x02\x00\x03\x04", 5) + le_bytes(2, 4) + le_bytes(0, 4) + le_bytes(4, 4) + "\x03\x0a" +
             le_bytes(800, 8),
         "has a layout message of a chunk dimension of 0, which no writer makes"},
        {"a version-1 chunked layout short of its element size", kLayout,
         std::string("\x01\x02\x02", 3) + std::string(5, '\0') + le_bytes(800, 8) + le_bytes(2, 4), past_words},
        {"a version-1 layout of class 3", kLayout,
         std::string("\x01\x01\x03", 3) + std::string(5, '\0') + le_bytes(2, 4),
         "has a layout message of a class that version 1 does not have"},
        // Filter pipelines.
        {"deflate (version 2)", kPipeline, deflate_v2, ""},
        {"deflate named (version 1)", kPipeline,
         std::string("\x01\x01", 2) + std::string(6, '\0') + le_bytes(1, 2) + le_bytes(8, 2) + le_bytes(0, 2) +
             le_bytes(1, 2) + std::string("deflate\0", 8) + le_bytes(6, 4) + le_bytes(0, 4),
         ""},
        {"a filter name without its end", kPipeline,
         "\x02\x01" + le_bytes(300, 2) + le_bytes(8, 2) + le_bytes(0, 2) + le_bytes(0, 2) + "filtered",
         "has a filter pipeline message whose filter names run past it"},
        {"a filter name longer than the message", kPipeline,
         "\x02\x01" + le_bytes(300, 2) + le_bytes(64, 2) + le_bytes(0, 2) + le_bytes(0, 2) + std::string("name\0", 5),
         "has a filter pipeline message whose filter names run past it"},
        {"client data past the message", kPipeline, "\x02\x01" + le_bytes(1, 2) + le_bytes(0, 2) + le_bytes(3, 2) +
                                                        le_bytes(6, 4) + le_bytes(6, 4),
         past_words},
        {"a version-1 filter short of its padding", kPipeline,
         std::string("\x01\x01", 2) + std::string(6, '\0') + le_bytes(1, 2) + le_bytes(0, 2) + le_bytes(0, 2) +
             le_bytes(1, 2) + le_bytes(6, 4),
         past_words},
    };
    const h5::raw::Layout lay;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
        const std::string why = h5::raw::message_refusal(lay, c.type, bytes.data(), bytes.size());
        if (c.why == past_words) {
            EXPECT_EQ(why.rfind("has a", 0), 0u) << why;
            EXPECT_NE(why.find(" message whose fields run past it"), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, c.why);
        }
    }
}

using test::object_address;

// A message of a version-1 object header: type, flags and data (a multiple
// of 8 bytes).
struct Message {
    unsigned type;
    unsigned flags;
    std::string data;
};

// The messages of the first chunk of the version-1 header at `addr`: a
// 16-byte prefix (version, reserved, message count, reference count, chunk
// size, padding), then messages of 8-byte headers (type 2 bytes, size 2,
// flags 1, 3 reserved).
std::vector<Message> header_messages(const std::string& b, std::size_t addr) {
    std::vector<Message> out;
    std::size_t p = addr + 16;
    const std::size_t end = p + test::get_le(b, addr + 8, 4);
    while (p + 8 <= end) {
        const std::size_t size = test::get_le(b, p + 2, 2);
        out.push_back({static_cast<unsigned>(test::get_le(b, p, 2)), static_cast<unsigned char>(b[p + 4]),
                       b.substr(p + 8, size)});
        p += 8 + size;
    }
    return out;
}

// Appends a version-1 object header of `messages` to the file (8-aligned)
// and makes the symbol-table entries that named the header at `old` name it
// (symbol nodes: "SNOD", version, reserved, the count (2 bytes), then 40-byte
// entries whose second 8 bytes are the header's address); the superblock's
// end of file (version 0) follows.
void replace_header(std::string& b, std::size_t old, const std::vector<Message>& messages) {
    b.resize((b.size() + 7) / 8 * 8, '\0');
    const std::size_t at = b.size();
    std::string chunk;
    for (const Message& m : messages)
        chunk += le_bytes(m.type, 2) + le_bytes(m.data.size(), 2) + le_bytes(m.flags, 1) + std::string(3, '\0') +
                 m.data;
    b += "\x01" + std::string(1, '\0') + le_bytes(messages.size(), 2) + le_bytes(1, 4) + le_bytes(chunk.size(), 4) +
         std::string(4, '\0') + chunk;
    std::size_t named = 0;
    for (std::size_t s = b.find("SNOD"); s < at; s = b.find("SNOD", s + 4))
        for (std::size_t e = 0; e < test::get_le(b, s + 6, 2); ++e)
            if (test::get_le(b, s + 8 + 40 * e + 8, 8) == old) {
                test::put_le(b, s + 8 + 40 * e + 8, at, 8);
                ++named;
            }
    ASSERT_EQ(named, 1u);
    ASSERT_EQ(b[8], 0) << "superblock version 0 expected";
    test::put_le(b, 40, b.size(), 8);
}

// The messages of "d" with its datatype message given as `type` bytes,
// placed last: its first `declared` bytes as the message, the rest in null
// messages after it, HDF5 decoding the datatype on through their 8-byte
// headers (which overwrite the type's bytes where they fall).
std::vector<Message> with_type(std::vector<Message> messages, const std::string& type, std::size_t declared) {
    std::vector<Message> out;
    for (Message& m : messages)
        if (m.type != kDatatype) out.push_back(std::move(m));
    out.push_back({kDatatype, 1, type.substr(0, declared)});
    for (std::size_t at = declared + 8; at < type.size(); at += declared + 8) {
        std::string rest = type.substr(at, declared);
        rest.resize((rest.size() + 7) / 8 * 8, '\0');
        out.push_back({0, 0, rest});
    }
    return out;
}

// Writes "d" of `type` and `dims` with the creation properties `dcpl` (and
// `values` of `memory` type, when given) in a file of the earliest format,
// or the latest.
void write_dataset(const std::string& path, hid_t type, std::vector<hsize_t> dims, hid_t dcpl = H5P_DEFAULT,
                   hid_t memory = -1, const void* values = nullptr, bool latest = false) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    ASSERT_GE(f, 0);
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t d = H5Dcreate2(f, "d", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ASSERT_GE(d, 0);
    if (values != nullptr) {
        ASSERT_GE(H5Dwrite(d, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), 0);
    }
    H5Dclose(d);
    H5Sclose(space);
    H5Fclose(f);
    H5Pclose(fapl);
}

// An enumeration of one member over a 32-bit integer.
hid_t one_member_enum() {
    const hid_t t = H5Tenum_create(H5T_STD_I32LE);
    const int a = 7;
    H5Tenum_insert(t, "A", &a);
    return t;
}

// 0 when "d" of the file at `path` is refused with a reason that starts
// with `expected`.
int refused_with(const std::string& path, const std::string& expected) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::string why;
    const h5::Dataset ds = h5::open_dataset(file.get(), "d", &why);
    if (!ds && why.rfind(expected, 0) == 0) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ds ? "opened" : why.c_str());
    return 1;
}

// "d" of 64 integers in 64 segments of `raw`, its external file list (in a
// version-1 header: flags 4 bytes into the 8-byte message header) made to
// declare `allocated` slots allocated of the 64 it uses, and with `shared`
// the shared flag.
void external_list_of(const std::string& path, std::string& b, const std::string& raw, bool shared,
                      unsigned allocated) {
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    for (int i = 0; i < 64; ++i) H5Pset_external(dcpl, raw.c_str(), 4 * i, 4);
    write_dataset(path, H5T_STD_I32LE, {64}, dcpl);
    H5Pclose(dcpl);
    b = test::bytes_of(path);
    std::string list(1, '\x01');
    list += std::string(3, '\0') + le_bytes(64, 2) + le_bytes(64, 2);
    const std::size_t at = b.find(list);
    ASSERT_LT(at, b.size());
    test::put_le(b, at + 4, allocated, 2);
    if (shared) b[at - 4] = 0x02;
}

// Files made by writing a dataset with the HDF5 C API and patching its
// messages as HDF5 would decode them past their bytes or beyond a bound:
// refused before HDF5 opens the dataset, within a memory cap.
TEST(MessageDecode, CraftedMessagesAreRefusedBeforeTheDatasetIsOpened) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path, std::string& b)> make;
        const char* why;
    };
    test::TempDir dir;
    const Case cases[] = {
        // HDF5 allocates the one slot and fills 64: "double free or
        // corruption"; the same when the message says it is shared, which
        // HDF5 does not heed for an external file list.
        {"an external file list of 64 files used of 1 allocated",
         [&](const std::string& path, std::string& b) { external_list_of(path, b, dir.file("e.raw"), false, 1); },
         "has an external file list message that declares more files in use than it allocates"},
        {"an external file list of 64 files used of 1 allocated, flagged as shared",
         [&](const std::string& path, std::string& b) { external_list_of(path, b, dir.file("e.raw"), true, 1); },
         "has an external file list message that declares more files in use than it allocates"},
        // One slot short: HDF5 fills the 64th past the 63 it allocated.
        {"an external file list of 64 files used of 63 allocated",
         [&](const std::string& path, std::string& b) { external_list_of(path, b, dir.file("e.raw"), false, 63); },
         "has an external file list message that declares more files in use than it allocates"},
        // HDF5 copies 64 MiB of values from the message: SIGSEGV in memcpy.
        {"an enumeration of one member over an integer of 64 MiB, rewritten in place",
         [](const std::string& path, std::string& b) {
             const hid_t t = one_member_enum();
             write_dataset(path, t, {4});
             H5Tclose(t);
             b = test::bytes_of(path);
             const std::string base = head(0, 1, 0x08, 4);
             const std::size_t at = b.find(head(8, 1, 1, 4) + base);
             ASSERT_LT(at, b.size());
             test::put_le(b, at + 12, 64 << 20, 4);
         },
         "has a datatype message whose fields run past it"},
        // HDF5 recurses once a level until the stack ends.
        {"21,000 nested arrays decoded past the message, through null messages",
         [](const std::string& path, std::string& b) {
             write_dataset(path, H5T_STD_I32LE, {4});
             b = test::bytes_of(path);
             const std::size_t d = object_address(path, "d");
             // Version-2 arrays of 20 bytes: the null headers fall on a
             // level's dimension and permutation index (65,512 bytes = 3,275
             // levels and 12 bytes).
             const std::string type = repeated(array_prefix(2), 21000) + integer();
             replace_header(b, d, with_type(header_messages(b, d), type, 65512));
         },
         "has a datatype message that nests types more than 1024 levels deep"},
        // HDF5 reads the storage's size on into the next message's header.
        {"a contiguous layout message cut to 16 bytes",
         [](const std::string& path, std::string& b) {
             const int values[4] = {1, 2, 3, 4};
             write_dataset(path, H5T_STD_I32LE, {4}, H5P_DEFAULT, H5T_NATIVE_INT, values);
             b = test::bytes_of(path);
             const std::size_t d = object_address(path, "d");
             std::vector<Message> messages;
             for (Message& m : header_messages(b, d)) {
                 if (m.type == kLayout) {
                     ASSERT_EQ(m.data.substr(0, 2), "\x03\x01") << "a contiguous layout of version 3 expected";
                     m.data.resize(16);
                     messages.push_back(std::move(m));
                     messages.push_back({0, 0, ""});
                 } else {
                     messages.push_back(std::move(m));
                 }
             }
             replace_header(b, d, messages);
         },
         "has a layout message whose fields run past it"},
        // HDF5 reads the size from the bytes after the message.
        {"a fill value message cut to 2 bytes",
         [](const std::string& path, std::string& b) {
             const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
             const int fill = -1;
             H5Pset_fill_value(dcpl, H5T_NATIVE_INT, &fill);
             write_dataset(path, H5T_STD_I32LE, {4}, dcpl, -1, nullptr, true);
             H5Pclose(dcpl);
             b = test::bytes_of(path);
             // The version-2 header's first chunk: "OHDR", version, flags,
             // optional times (16 bytes) and attribute limits (4), the chunk's
             // size (1 to 8 bytes by the flags), messages of 4-byte headers
             // (type, size 2, flags; 2 more bytes by flag 0x04), a checksum.
             const std::size_t d = object_address(path, "d");
             ASSERT_EQ(b.compare(d, 4, "OHDR"), 0);
             const unsigned flags = static_cast<unsigned char>(b[d + 5]);
             ASSERT_FALSE(flags & 0x04);
             const std::size_t at = d + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
             const std::size_t size_bytes = std::size_t{1} << (flags & 3), start = at + size_bytes;
             const std::size_t end = start + test::get_le(b, at, size_bytes);
             std::size_t p = start;
             while (p < end && b[p] != kFill) p += 4 + test::get_le(b, p + 1, 2);
             ASSERT_LT(p, end);
             ASSERT_EQ(test::get_le(b, p + 1, 2), 10u) << "version 3, flags, size, 4-byte value expected";
             // 2 bytes of message, a null message of 4 over the rest.
             test::put_le(b, p + 1, 2, 2);
             b[p + 6] = 0;
             test::put_le(b, p + 7, 4, 2);
             b[p + 9] = 0;
             test::put_le(b, end, test::lookup3(b.data() + d, end - d), 4);
         },
         "has a fill value message whose fields run past it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("crafted.h5");
        std::string b;
        c.make(path, b);
        ASSERT_TRUE(test::store(path, b));
        EXPECT_GT(test::child_peak_bytes([&] { return refused_with(path, c.why); }, 300 * MiB), 0);
    }
}

// Why "d" of `path` is refused, or "read" when it opens and `read` (given
// the open dataset) says its values are those written.
std::string read_back(const std::string& path, const std::function<bool(hid_t)>& read) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::string why;
    const h5::Dataset ds = h5::open_dataset(file.get(), "d", &why);
    if (!ds) return why.empty() ? "not opened" : why;
    return read(ds.get()) ? "read" : "other values";
}

// What the HDF5 C API and h5py write: enumerations, nested arrays, a
// compound of 1,000 members inside 200 variable-length levels, 64 external
// segments, strings with fill values.
TEST(MessageDecode, TypesListsAndFillValuesOfWritersAreRead) {
    test::TempDir dir;
    const std::string path = dir.file("twin.h5");
    // 200 variable-length levels around a compound of 1,000 integers (which
    // HDF5 takes some seconds to build).
    h5::Type levels(H5Tcreate(H5T_COMPOUND, 4000));
    for (int i = 0; i < 1000; ++i) H5Tinsert(levels.get(), ("m" + std::to_string(i)).c_str(), 4 * i, H5T_STD_I32LE);
    for (int i = 0; i < 200; ++i) levels = h5::Type(H5Tvlen_create(levels.get()));
    for (const bool latest : {false, true}) {
        SCOPED_TRACE(latest ? "latest format" : "earliest format");
        {
            const hid_t t = H5Tenum_create(H5T_STD_I16LE);
            for (short v = 0; v < 3; ++v) H5Tenum_insert(t, std::string(1, static_cast<char>('A' + v)).c_str(), &v);
            const short values[4] = {2, 0, 1, 2};
            write_dataset(path, t, {4}, H5P_DEFAULT, t, values, latest);
            EXPECT_EQ(read_back(path,
                                [t](hid_t d) {
                                    short v[4] = {};
                                    return H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0 && v[0] == 2 &&
                                           v[1] == 0 && v[3] == 2;
                                }),
                      "read");
            H5Tclose(t);
        }
        {
            hid_t t = H5Tcopy(H5T_STD_I32LE);
            const hsize_t one = 1;
            for (int i = 0; i < 20; ++i) {
                const hid_t a = H5Tarray_create2(t, 1, &one);
                H5Tclose(t);
                t = a;
            }
            const int values[2] = {5, 6};
            write_dataset(path, t, {2}, H5P_DEFAULT, t, values, latest);
            EXPECT_EQ(read_back(path,
                                [t](hid_t d) {
                                    int v[2] = {};
                                    return H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0 && v[0] == 5 &&
                                           v[1] == 6;
                                }),
                      "read");
            H5Tclose(t);
        }
        write_dataset(path, levels.get(), {1}, H5P_DEFAULT, -1, nullptr, latest);
        EXPECT_EQ(read_back(path,
                            [&](hid_t d) { return H5Tequal(h5::Type(H5Dget_type(d)).get(), levels.get()) > 0; }),
                  "read");
        {
            std::vector<int> values(64);
            for (int i = 0; i < 64; ++i) values[i] = i * 3 - 5;
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            const std::string raw = dir.file("segments.raw");
            for (int i = 0; i < 64; ++i) H5Pset_external(dcpl, raw.c_str(), 8 * i, 4);
            write_dataset(path, H5T_STD_I32LE, {64}, dcpl, H5T_NATIVE_INT, values.data(), latest);
            H5Pclose(dcpl);
            EXPECT_EQ(read_back(path,
                                [&](hid_t d) {
                                    std::vector<int> v(64);
                                    return H5Dread(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) >= 0 &&
                                           v == values;
                                }),
                      "read");
        }
        for (const bool vlen : {false, true}) {
            SCOPED_TRACE(vlen ? "variable-length strings" : "fixed-length strings");
            const hid_t t = H5Tcopy(H5T_C_S1);
            H5Tset_size(t, vlen ? H5T_VARIABLE : 8);
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            const char* fill_text = "none";
            const char fixed_fill[8] = "none";
            H5Pset_fill_value(dcpl, t, vlen ? static_cast<const void*>(&fill_text) : fixed_fill);
            const char* texts[3] = {"alpha", "beta", "gamma"};
            const char fixed[3][8] = {"alpha", "beta", "gamma"};
            write_dataset(path, t, {3}, dcpl, t, vlen ? static_cast<const void*>(texts) : fixed, latest);
            H5Pclose(dcpl);
            EXPECT_EQ(read_back(path,
                                [&](hid_t d) {
                                    if (!vlen) {
                                        char v[3][8] = {};
                                        return H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0 &&
                                               std::string(v[2]) == "gamma";
                                    }
                                    char* v[3] = {};
                                    const bool ok = H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0 &&
                                                    v[2] != nullptr && std::string(v[2]) == "gamma";
                                    for (char* s : v) H5free_memory(s);
                                    return ok;
                                }),
                      "read");
            H5Tclose(t);
        }
    }
    if (!test::h5py_available()) return;
    // h5py's enumeration (over a 1-byte integer) and its string with a fill value.
    const std::string script = "import h5py, numpy\nwith h5py.File('" + path +
                               "', 'w') as f:\n"
                               "    t = h5py.enum_dtype({'RED': 0, 'GREEN': 1, 'BLUE': 42}, basetype='i1')\n"
                               "    f.create_dataset('d', data=numpy.array([42, 0, 1], dtype='i1'), dtype=t)\n"
                               "    f.create_dataset('s', data=[b'ab', b'cd'], dtype='S4', fillvalue=b'zz')\n";
    ASSERT_TRUE(test::store(dir.file("write.py"), script));
    ASSERT_TRUE(test::runs("/usr/bin/python3 " + dir.file("write.py")));
    EXPECT_EQ(read_back(path,
                        [](hid_t d) {
                            signed char v[3] = {};
                            const h5::Type t(H5Dget_type(d));
                            return H5Dread(d, t.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0 && v[0] == 42 &&
                                   v[2] == 1;
                        }),
              "read");
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::string why;
    EXPECT_TRUE(h5::open_dataset(file.get(), "s", &why)) << why;
}

// "d" of 8 integers in chunks of 4 (earliest format: a version-1 header),
// its layout message rewritten as version 1 or 2 (rank, class 2, 5
// reserved bytes, the B-tree's address, the chunk's dimensions of 4 bytes:
// `chunk`, then the element's 4), as HDF5 1.6 wrote it.
void old_chunked_layout(const std::string& path, unsigned version, std::uint32_t chunk) {
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t dim = 4;
    H5Pset_chunk(dcpl, 1, &dim);
    const int values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    write_dataset(path, H5T_STD_I32LE, {8}, dcpl, H5T_NATIVE_INT, values);
    H5Pclose(dcpl);
    std::string b = test::bytes_of(path);
    const std::size_t d = object_address(path, "d");
    std::vector<Message> messages = header_messages(b, d);
    std::size_t rewritten = 0;
    for (Message& m : messages)
        if (m.type == kLayout) {
            // Version 3: class 2, rank, the B-tree's address, dimensions.
            ASSERT_EQ(m.data.substr(0, 3), "\x03\x02\x02") << "a chunked layout of version 3 expected";
            m.data = le_bytes(version, 1) + "\x02\x02" + std::string(5, '\0') + m.data.substr(3, 8) +
                     le_bytes(chunk, 4) + le_bytes(4, 4);
            ++rewritten;
        }
    ASSERT_EQ(rewritten, 1u);
    replace_header(b, d, messages);
    ASSERT_TRUE(test::store(path, b));
}

// A chunk dimension of 0 in a layout message of version 1 or 2, which HDF5
// divides by as it opens the dataset (H5D__chunk_set_info: SIGFPE), is
// refused first; the same layouts of chunks of 4 are read.
TEST(MessageDecode, OldChunkedLayoutsOfADimensionOf0AreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("layout.h5");
    for (const unsigned version : {1u, 2u}) {
        SCOPED_TRACE("layout version " + std::to_string(version));
        old_chunked_layout(path, version, 0);
        EXPECT_GT(test::child_peak_bytes(
                      [&] {
                          return refused_with(path, "has a layout message of a chunk dimension of 0, which no writer makes");
                      },
                      300 * MiB),
                  0);
        old_chunked_layout(path, version, 4);
        EXPECT_EQ(read_back(path,
                            [](hid_t d) {
                                int v[8] = {};
                                return H5Dread(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0 && v[0] == 1 &&
                                       v[7] == 8;
                            }),
                  "read");
    }
}

}  // namespace
}  // namespace kolt
