// The fields of a dataset's datatype and fill value taken only within what
// HDF5's own API lets a writer build: a float's sign, exponent and mantissa
// within its precision and apart, an exponent no wider than a machine's
// float needs; an integer's precision and offset within its bytes; a
// variable-length string of 1-byte characters; an enumeration of its base
// type's size; a fill value of its type's size, and the references of one
// held in compounds or arrays followed. Each crafted file is refused with
// its reason, in a child under a memory cap; the types and fill values
// writers make are read with their values.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/hdf5/h5_messages.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/nexus/readers.hpp>
#include "support/child_peak.hpp"
#include "support/external_data.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/lookup3.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::le_bytes;
using test::MiB;

using test::bounded;

// Writes "d" of `type` and `dims` with the creation properties `dcpl` (and
// `values` of `memory` type, when given; with `one` only the first element)
// in a file of the earliest format, or the latest.
bool write_dataset(const std::string& path, hid_t type, hsize_t n, hid_t dcpl, hid_t memory, const void* values,
                   bool latest, bool one = false) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t d = H5Dcreate2(f, "d", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    bool ok = f >= 0 && d >= 0;
    if (ok && values != nullptr) {
        const hsize_t start = 0, count = 1;
        const hid_t memspace = one ? H5Screate_simple(1, &count, nullptr) : H5S_ALL;
        if (one) H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &count, nullptr);
        ok = H5Dwrite(d, memory, memspace, one ? space : H5S_ALL, H5P_DEFAULT, values) >= 0;
        if (one) H5Sclose(memspace);
    }
    H5Dclose(d);
    H5Sclose(space);
    ok = H5Fclose(f) >= 0 && ok;
    H5Pclose(fapl);
    return ok;
}

// Where `pattern` is in the file's bytes; it must be there once.
std::size_t locate(const std::string& b, const std::string& pattern) {
    const std::size_t at = b.find(pattern);
    EXPECT_NE(at, std::string::npos) << "pattern not found";
    EXPECT_EQ(b.find(pattern, at + 1), std::string::npos) << "pattern found twice";
    return at == std::string::npos ? 0 : at;
}

// Seals the first chunk of the version-2 header at `d` again after a patch
// (a version-1 header has no checksum): "OHDR", version, flags, optional
// times (16 bytes) and attribute limits (4), the chunk's size (1 to 8 bytes
// by the flags), the messages, the checksum.
void reseal(std::string& b, std::size_t d) {
    if (b.compare(d, 4, "OHDR") != 0) return;
    const unsigned flags = static_cast<unsigned char>(b[d + 5]);
    const std::size_t at = d + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    const std::size_t size_bytes = std::size_t{1} << (flags & 3);
    const std::size_t end = at + size_bytes + test::get_le(b, at, size_bytes);
    test::put_le(b, end, test::lookup3(b.data() + d, end - d), 4);
}

// Datatypes as HDF5 encodes them: class (low 4 bits) and version (high 4),
// 24 bits of class flags, a 4-byte size.
std::string head(unsigned cls, unsigned version, std::uint32_t bits, std::uint32_t size) {
    return le_bytes(cls | (version << 4) | (std::uint64_t{bits} << 8), 4) + le_bytes(size, 4);
}

// A float type as encoded: head, offset, precision, exponent's position and
// size, mantissa's position and size, bias; `order` 1 for big-endian bytes,
// implied normalization.
std::string float_bytes(std::uint32_t size, unsigned sign, unsigned offset, unsigned precision, unsigned epos,
                        unsigned esize, unsigned mpos, unsigned msize, std::uint32_t bias, unsigned order = 0) {
    return head(1, 1, order | 0x20 | (sign << 8), size) + le_bytes(offset, 2) + le_bytes(precision, 2) +
           le_bytes(epos, 1) + le_bytes(esize, 1) + le_bytes(mpos, 1) + le_bytes(msize, 1) + le_bytes(bias, 4);
}

const double kValues[4] = {1.0, 2.5, -3.0, 100.0};

// A float type made by the C API from an IEEE single or double, its fields
// set (sign, exponent position and size, mantissa position and size), its
// bias too when not 0.
hid_t fields(hid_t from, std::size_t sign, std::size_t epos, std::size_t esize, std::size_t mpos, std::size_t msize,
             std::size_t bias = 0) {
    const hid_t t = H5Tcopy(from);
    EXPECT_GE(H5Tset_fields(t, sign, epos, esize, mpos, msize), 0);
    if (bias != 0) {
        EXPECT_GE(H5Tset_ebias(t, bias), 0);
    }
    return t;
}

// Float fields: each file is "d" of 4 values written through the type made,
// its datatype message patched (`find` replaced by `put`, when given). HDF5
// converts a float that is not the native one to an integer through a buffer
// of 2^esize / 8 + 1 bytes for each value (H5T__conv_f_i).
TEST(TypeBounds, FloatFieldsBeyondWhatWritersBuildAreRefused) {
    struct Case {
        const char* what;
        std::function<hid_t()> type;
        std::string find, put;
        const char* why;
    };
    const std::string f32 = float_bytes(4, 31, 0, 32, 23, 8, 0, 23, 127);
    const Case cases[] = {
        // 1 GiB a value: 2 GB and a table of zeros, SIGSEGV under 300 MiB.
        {"an 8-byte float of a 33-bit exponent (H5Tset_fields)",
         [] { return fields(H5T_IEEE_F64LE, 63, 30, 33, 0, 30, (std::size_t{1} << 32) - 1); }, "", "",
         "d has a datatype message whose float has an exponent of 33 bits, wider than a machine's float needs (15)"},
        {"an 8-byte float of a 16-bit exponent (H5Tset_fields)",
         [] { return fields(H5T_IEEE_F64LE, 63, 47, 16, 0, 47, 32767); }, "", "",
         "d has a datatype message whose float has an exponent of 16 bits, wider than a machine's float needs (15)"},
        // 29 bits copied into a buffer of 1 byte.
        {"a 4-byte float of a 2-bit exponent and a 29-bit mantissa (H5Tset_fields)",
         [] { return fields(H5T_IEEE_F32LE, 31, 29, 2, 0, 29, 1); }, "", "",
         "d has a datatype message whose float has a mantissa of 29 bits, more than HDF5 converts beside an "
         "exponent of 2 bits"},
        // SIGABRT "free(): invalid next size" in H5T__conv_f_i.
        {"a 4-byte float of a 1-bit exponent and a 255-bit mantissa", [] { return H5Tcopy(H5T_IEEE_F32LE); }, f32,
         float_bytes(4, 31, 0, 32, 30, 1, 0, 255, 127),
         "d has a datatype message whose float has its sign, exponent or mantissa outside its precision"},
        {"a sign bit within the exponent", [] { return H5Tcopy(H5T_IEEE_F32LE); }, f32,
         float_bytes(4, 25, 0, 32, 23, 8, 0, 23, 127),
         "d has a datatype message whose float's sign, exponent and mantissa overlap"},
        {"an exponent and mantissa that start at one bit", [] { return H5Tcopy(H5T_IEEE_F32LE); }, f32,
         float_bytes(4, 31, 0, 32, 0, 8, 0, 23, 127),
         "d has a datatype message whose float's sign, exponent and mantissa overlap"},
        {"an exponent of no bits", [] { return H5Tcopy(H5T_IEEE_F32LE); }, f32,
         float_bytes(4, 31, 0, 32, 23, 0, 0, 23, 127),
         "d has a datatype message whose float has an exponent or mantissa of no bits"},
        {"a precision of 40 bits in 4 bytes", [] { return H5Tcopy(H5T_IEEE_F32LE); }, f32,
         float_bytes(4, 31, 0, 40, 23, 8, 0, 23, 127),
         "d has a datatype message whose float has 40 bits of precision at bit 0, outside its 4 bytes"},
        {"a precision of 0 bits", [] { return H5Tcopy(H5T_IEEE_F32LE); }, f32,
         float_bytes(4, 31, 0, 0, 23, 8, 0, 23, 127), "d has a datatype message whose float has no bits of precision"},
    };
    test::TempDir dir;
    for (const bool latest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (latest ? ", latest format" : ", earliest format"));
            const std::string path = dir.file("float.h5");
            const hid_t t = c.type();
            ASSERT_TRUE(write_dataset(path, t, 4, H5P_DEFAULT, H5T_NATIVE_DOUBLE, kValues, latest));
            H5Tclose(t);
            if (!c.find.empty()) {
                std::string b = test::bytes_of(path);
                const std::size_t at = locate(b, c.find);
                b.replace(at, c.put.size(), c.put);
                reseal(b, test::object_address(path, "d"));
                ASSERT_TRUE(test::store(path, b));
            }
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          const h5::StorageRefusals refusals;
                          std::int32_t counts[4] = {};
                          const h5::Dataset ds = h5::open_dataset(file.get(), "d");
                          return h5::read_into(ds, counts, 4) ? std::string("read") : refusals.first();
                      }),
                      c.why);
        }
    }
}

// Integer precision and offset: detector counts 2, 3, 4 as 32-bit integers
// whose precision or offset is patched. HDF5 takes the bits they name from
// each value, past it (precision 65,535: counts of 2^31 - 1; offset 32:
// each count taken from the next one's bytes).
TEST(TypeBounds, IntegerPrecisionAndOffsetBeyondTheirBytesAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t offset, precision;
        const char* why;
    };
    const Case cases[] = {
        {"precision 65,535", 0, 65535,
         "d has a datatype message whose integer has 65535 bits of precision at bit 0, outside its 4 bytes"},
        {"precision 33", 0, 33,
         "d has a datatype message whose integer has 33 bits of precision at bit 0, outside its 4 bytes"},
        {"offset 32", 32, 32,
         "d has a datatype message whose integer has 32 bits of precision at bit 32, outside its 4 bytes"},
        {"offset 1 of a full precision", 1, 32,
         "d has a datatype message whose integer has 32 bits of precision at bit 1, outside its 4 bytes"},
        {"precision 0", 0, 0, "d has a datatype message whose integer has no bits of precision"},
        {"offset 20 of 12 bits (H5Tset_offset)", 20, 12, "read 2 3 4"},
    };
    test::TempDir dir;
    const std::int32_t counts[3] = {2, 3, 4};
    for (const bool latest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (latest ? ", latest format" : ", earliest format"));
            const std::string path = dir.file("counts.h5");
            ASSERT_TRUE(write_dataset(path, H5T_STD_I32LE, 3, H5P_DEFAULT, H5T_NATIVE_INT32, counts, latest));
            std::string b = test::bytes_of(path);
            const std::size_t at = locate(b, head(0, 1, 0x08, 4) + le_bytes(0, 2) + le_bytes(32, 2));
            test::put_le(b, at + 8, c.offset, 2);
            test::put_le(b, at + 10, c.precision, 2);
            if (c.offset == 20) {
                // The values as a writer of 12 bits at offset 20 stores them.
                const std::size_t v = locate(b, le_bytes(2, 4) + le_bytes(3, 4) + le_bytes(4, 4));
                for (std::size_t i = 0; i < 3; ++i) test::put_le(b, v + 4 * i, std::uint64_t(counts[i]) << 20, 4);
            }
            reseal(b, test::object_address(path, "d"));
            ASSERT_TRUE(test::store(path, b));
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          const h5::StorageRefusals refusals;
                          std::int32_t v[3] = {};
                          const h5::Dataset ds = h5::open_dataset(file.get(), "d");
                          if (!h5::read_into(ds, v, 3)) return refusals.first();
                          return "read " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
                                 std::to_string(v[2]);
                      }),
                      c.why);
        }
    }
}

// Character sizes of strings: the scanned variables' names (variable-length
// strings) whose character type is patched from 1 byte to 0, 2, 16 bytes or
// 64 MiB. HDF5 sizes each string by its length times the character's size
// (H5T__conv_vlen: 3.2 GB at 64 MiB) where the stored objects hold the
// length in bytes; at 0 it asks for a block of 0 bytes and ends the string
// past it; at 2 and 16 it reads names never written.
TEST(TypeBounds, StringCharactersOfOtherThanOneByteAreRefused) {
    struct Case {
        std::uint32_t size;
        const char* why;
    };
    const Case cases[] = {
        {0, "d has a datatype message whose integer has 8 bits of precision at bit 0, outside its 0 bytes"},
        {2, "d has a datatype message whose variable-length string has characters of 2 bytes, where a writer's are "
            "1-byte integers"},
        {16, "d has a datatype message whose variable-length string has characters of 16 bytes, where a writer's "
             "are 1-byte integers"},
        {64 << 20, "d has a datatype message whose variable-length string has characters of 67108864 bytes, where a "
                   "writer's are 1-byte integers"},
        {1, "read omega chi"},
    };
    test::TempDir dir;
    const char* names[2] = {"omega", "chi"};
    for (const bool latest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (latest ? ", latest format" : ", earliest format"));
            const std::string path = dir.file("names.h5");
            const hid_t t = H5Tcopy(H5T_C_S1);
            H5Tset_size(t, H5T_VARIABLE);
            ASSERT_TRUE(write_dataset(path, t, 2, H5P_DEFAULT, t, names, latest));
            H5Tclose(t);
            std::string b = test::bytes_of(path);
            // The string (class 9, kind 1) of 16 bytes, then its character:
            // an unsigned integer of 1 byte.
            const std::size_t at = locate(b, head(9, 1, 0x01, 16) + head(0, 1, 0, 1));
            test::put_le(b, at + 12, c.size, 4);
            reseal(b, test::object_address(path, "d"));
            ASSERT_TRUE(test::store(path, b));
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          const h5::StorageRefusals refusals;
                          std::vector<std::string> texts;
                          std::string why;
                          const h5::Dataset ds = h5::open_dataset(file.get(), "d");
                          if (!h5::read_vlen_texts(ds, 8, texts, &why)) return refusals.first();
                          return "read " + texts.at(0).substr(0, 5) + " " + texts.at(1).substr(0, 3);
                      }),
                      c.why);
            // Opened past the checks, as a caller of HDF5 may: strings of
            // characters of 0 bytes read as empty, within the blocks HDF5
            // asks for (0 bytes, ended past them; AddressSanitizer shows a
            // read beyond one).
            if (c.size != 0) continue;
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          std::vector<std::string> texts;
                          std::string why;
                          const h5::Dataset ds(H5Dopen2(file.get(), "d", H5P_DEFAULT));
                          if (!h5::read_vlen_texts(ds, 8, texts, &why)) return why;
                          return "read '" + texts.at(0) + "' '" + texts.at(1) + "'";
                      }),
#if H5_VERSION_GE(1, 14, 0)
                      // HDF5 1.14 refuses a type of 0 bytes where it decodes it.
                      "cannot be read");
#else
                      "read '        ' '        '");
#endif
        }
    }
}

// Enumeration size: h5py's enumeration of 3 members over a 32-bit integer
// whose size is patched. HDF5 decodes the values at the base's size, then
// copies each at the enumeration's (SIGSEGV in H5Dopen2 at 2^20 and 2^24).
TEST(TypeBounds, EnumerationsOfAnotherSizeThanTheirBaseAreRefused) {
    struct Case {
        std::uint32_t size;
        const char* why;
    };
    const Case cases[] = {
        {1u << 20, "d has a datatype message whose enumeration of 1048576 bytes has values of 4 bytes (an "
                   "enumeration is the size of its base type)"},
        {1u << 24, "d has a datatype message whose enumeration of 16777216 bytes has values of 4 bytes (an "
                   "enumeration is the size of its base type)"},
        {2, "d has a datatype message whose enumeration of 2 bytes has values of 4 bytes (an enumeration is the size "
            "of its base type)"},
        {4, "read 2 0 1"},
    };
    test::TempDir dir;
    for (const bool latest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (latest ? ", latest format" : ", earliest format"));
            const std::string path = dir.file("enum.h5");
            const hid_t t = H5Tenum_create(H5T_STD_I32LE);
            for (int v = 0; v < 3; ++v) H5Tenum_insert(t, std::string(1, static_cast<char>('A' + v)).c_str(), &v);
            const std::int32_t values[3] = {2, 0, 1};
            ASSERT_TRUE(write_dataset(path, t, 3, H5P_DEFAULT, t, values, latest));
            H5Tclose(t);
            std::string b = test::bytes_of(path);
            // Encoded at version 1, or in the latest format at 3 (4 by HDF5
            // 1.12 and later), its base at version 1 or 3.
            std::string pattern;
            for (const unsigned version : {1u, 3u, 4u})
                for (const unsigned base_version : {1u, 3u}) {
                    const std::string p = head(8, version, 3, 4) + head(0, base_version, 0x08, 4);
                    if (b.find(p) != std::string::npos) pattern = p;
                }
            ASSERT_FALSE(pattern.empty());
            const std::size_t at = locate(b, pattern);
            test::put_le(b, at + 4, c.size, 4);
            reseal(b, test::object_address(path, "d"));
            ASSERT_TRUE(test::store(path, b));
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          const h5::StorageRefusals refusals;
                          const h5::Dataset ds = h5::open_dataset(file.get(), "d");
                          if (!ds) return refusals.first();
                          std::int32_t v[3] = {};
                          if (H5Dread(ds.get(), H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v) < 0)
                              return std::string("not read");
                          return "read " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
                                 std::to_string(v[2]);
                      }),
                      c.why);
        }
    }
}

// Fill value size: 8 values of 32-bit integers in chunks of 4, the second
// never written, the fill value 0x5a5a5a5a; its size patched to 1 or 3
// bytes, or a 64-bit fill value of a 64-bit type patched to 32 bits. HDF5
// fills each element with the type's size from the value: the bytes past it
// are whatever memory held.
TEST(TypeBounds, FillValuesOfAnotherSizeThanTheirTypeAreRefused) {
    struct Case {
        std::uint32_t size;
        const char* why;
    };
    const Case cases[] = {
        {1, "d has a fill value of 1 bytes for a datatype of 4"},
        {3, "d has a fill value of 3 bytes for a datatype of 4"},
        {8, "d has a fill value of 8 bytes for a datatype of 4"},
        {4, "read 1 2 3 4 1515870810 1515870810 1515870810 1515870810"},
    };
    test::TempDir dir;
    for (const bool latest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (latest ? ", latest format" : ", earliest format"));
            const std::string path = dir.file("fill.h5");
            const bool wide = c.size == 8;
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            const hsize_t chunk = 4;
            const std::int32_t fill = 0x5a5a5a5a, values[4] = {1, 2, 3, 4};
            const std::int64_t wide_fill = 0x5a5a5a5a5a5a5a5a;
            H5Pset_chunk(dcpl, 1, &chunk);
            if (wide)
                H5Pset_fill_value(dcpl, H5T_NATIVE_INT64, &wide_fill);
            else
                H5Pset_fill_value(dcpl, H5T_NATIVE_INT32, &fill);
            ASSERT_TRUE(write_dataset(path, wide ? H5T_STD_I64LE : H5T_STD_I32LE, 8, dcpl, -1, nullptr, latest));
            {
                const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
                const hid_t d = H5Dopen2(file, "d", H5P_DEFAULT);
                const hsize_t start = 0;
                const hid_t space = H5Dget_space(d), memory = H5Screate_simple(1, &chunk, nullptr);
                H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &chunk, nullptr);
                EXPECT_GE(H5Dwrite(d, H5T_NATIVE_INT32, memory, space, H5P_DEFAULT, values), 0);
                H5Sclose(memory);
                H5Sclose(space);
                H5Dclose(d);
                H5Fclose(file);
            }
            H5Pclose(dcpl);
            std::string b = test::bytes_of(path);
            if (wide) {
                const std::size_t at = locate(b, head(0, 1, 0x08, 8) + le_bytes(0, 2) + le_bytes(64, 2));
                test::put_le(b, at + 4, 4, 4);
                test::put_le(b, at + 10, 32, 2);
            } else {
                // The new message's size and value: in version 2 after a
                // byte that says a value is defined (the old message, of the
                // earliest format, holds them too), in version 3 alone.
                const std::string value = le_bytes(4, 4) + le_bytes(0x5a5a5a5a, 4);
                const std::size_t at = latest ? locate(b, value) : locate(b, "\x01" + value) + 1;
                test::put_le(b, at, c.size, 4);
            }
            reseal(b, test::object_address(path, "d"));
            ASSERT_TRUE(test::store(path, b));
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          const h5::StorageRefusals refusals;
                          std::int32_t v[8] = {};
                          const h5::Dataset ds = h5::open_dataset(file.get(), "d");
                          if (!h5::read_into(ds, v, 8)) return refusals.first();
                          std::string out = "read";
                          for (const std::int32_t x : v) out.append(" ").append(std::to_string(x));
                          return out;
                      }),
                      c.why);
        }
    }
}

using test::heap_object;

// Values holding variable-length strings: a compound of an integer and a
// string, an array of two strings, a compound of a string, an integer and
// an array of two strings, and a sequence of compounds of an integer and a
// string (strings within a variable-length value).
enum class Holder { compound, array, nested, sequence };

struct Pair {
    int n;
    const char* s;
};
struct Nested {
    const char* a;
    int n;
    const char* b[2];
};

// The memory type of a value of that kind (the file's is the same).
hid_t holder_type(Holder kind) {
    const hid_t str = H5Tcopy(H5T_C_S1);
    H5Tset_size(str, H5T_VARIABLE);
    const hsize_t two = 2;
    hid_t t = -1;
    if (kind == Holder::array) {
        t = H5Tarray_create2(str, 1, &two);
    } else if (kind == Holder::nested) {
        const hid_t strings = H5Tarray_create2(str, 1, &two);
        t = H5Tcreate(H5T_COMPOUND, sizeof(Nested));
        H5Tinsert(t, "a", HOFFSET(Nested, a), str);
        H5Tinsert(t, "n", HOFFSET(Nested, n), H5T_NATIVE_INT);
        H5Tinsert(t, "b", HOFFSET(Nested, b), strings);
        H5Tclose(strings);
    } else {
        t = H5Tcreate(H5T_COMPOUND, sizeof(Pair));
        H5Tinsert(t, "n", HOFFSET(Pair, n), H5T_NATIVE_INT);
        H5Tinsert(t, "s", HOFFSET(Pair, s), str);
        if (kind == Holder::sequence) {
            const hid_t pair = t;
            t = H5Tvlen_create(pair);
            H5Tclose(pair);
        }
    }
    H5Tclose(str);
    return t;
}

const Pair kPair{7, "none yet"};
const char* const kTwo[2] = {"first", "second"};
const Nested kNested{"alpha", 3, {"beta", "gamma"}};
const hvl_t kSequence{1, const_cast<Pair*>(&kPair)};

const void* holder_fill(Holder kind) {
    switch (kind) {
        case Holder::compound:
            return &kPair;
        case Holder::array:
            return kTwo;
        case Holder::nested:
            return &kNested;
        default:
            return &kSequence;
    }
}

// The fill value as HDF5 gives it, in words ("7 none yet").
std::string fill_words(hid_t ds, Holder kind) {
    const h5::Plist create(H5Dget_create_plist(ds));
    const h5::Type t(holder_type(kind));
    union {
        Pair pair;
        const char* two[2];
        Nested nested;
        hvl_t sequence;
    } v{};
    if (!create || H5Pget_fill_value(create.get(), t.get(), &v) < 0) return "no fill value";
    std::string out;
    switch (kind) {
        case Holder::compound:
            out = std::to_string(v.pair.n) + " " + v.pair.s;
            break;
        case Holder::array:
            out = std::string(v.two[0]) + " " + v.two[1];
            break;
        case Holder::nested:
            out = std::string(v.nested.a) + " " + std::to_string(v.nested.n) + " " + v.nested.b[0] + " " +
                  v.nested.b[1];
            break;
        default:
            out = std::to_string(v.sequence.len);
    }
    const h5::Space scalar(H5Screate(H5S_SCALAR));
    H5Dvlen_reclaim(t.get(), scalar.get(), H5P_DEFAULT, &v);
    return out;
}

// Writes "d" of two values of that kind, chunked, only the first written,
// with the fill value of its kind; with `oxr`, at the path the OXR reader
// probes for an optional text, beside a scan it reads. HDF5 keeps a few
// bytes of every variable-length fill value it writes, so the writing is
// done in a child.
bool write_holder(const std::string& path, Holder kind, bool oxr = false, bool latest = false) {
    return bounded([&] {
               const std::string name = oxr ? "entry0/user/namelocalcontact" : "d";
               test::H5Fixture f(path, latest);
               if (oxr) {
                   f.text("entry0/TK7/name", "TK7");
                   f.ints("entry0/data_scan/detector_data/data", {1, 2, 3, 4, 5, 6}, {1, 2, 3});
                   f.group("entry0/user");
               }
               const hid_t t = holder_type(kind);
               const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
               const hsize_t n = 2, one = 1, start = 0;
               H5Pset_chunk(dcpl, 1, &one);
               H5Pset_fill_value(dcpl, t, holder_fill(kind));
               const hid_t space = H5Screate_simple(1, &n, nullptr), memory = H5Screate_simple(1, &one, nullptr);
               const hid_t d = H5Dcreate2(f.id(), name.c_str(), t, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
               H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &one, nullptr);
               const bool ok = d >= 0 && H5Dwrite(d, t, memory, space, H5P_DEFAULT, holder_fill(kind)) >= 0;
               H5Dclose(d);
               H5Sclose(memory);
               H5Sclose(space);
               H5Pclose(dcpl);
               H5Tclose(t);
               f.close();
               return std::string(ok && f.ok() ? "written" : "failed");
           }) == "written";
}

// Fill values of compounds and arrays holding variable-length strings, as
// H5Pset_fill_value stores them: each reference is followed and checked as
// a top-level one is, and the value is read; one whose object is not what
// its reference says is refused, and so is a reference held within another
// variable-length value (not followed).
TEST(TypeBounds, FillValuesHoldingStringsInCompoundsAndArraysAreFollowed) {
    struct Case {
        const char* what;
        Holder kind;
        const char* patched;  // the text whose heap object is made larger than its reference says
        const char* said;
    };
    constexpr const char* unsound = "d has a fill value whose reference does not match a sound global heap";
    const Case cases[] = {
        {"a compound of an integer and a string", Holder::compound, nullptr, "opened with 7 none yet"},
        {"an array of two strings", Holder::array, nullptr, "opened with first second"},
        {"a compound of a string, an integer and an array of two strings", Holder::nested, nullptr,
         "opened with alpha 3 beta gamma"},
        {"a compound whose string's object is larger than its reference says", Holder::compound, "none yet",
         unsound},
        {"an array whose second string's object is larger than its reference says", Holder::array, "second",
         unsound},
        {"a compound whose last string's object is larger than its reference says", Holder::nested, "gamma",
         unsound},
        {"a sequence of compounds holding strings", Holder::sequence, nullptr,
         "d has a fill value whose variable-length parts lie within other values, which its checks do not "
         "follow"},
    };
    test::TempDir dir;
    for (const bool latest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (latest ? ", latest format" : ", earliest format"));
            const std::string path = dir.file("fill.h5");
            ASSERT_TRUE(write_holder(path, c.kind, false, latest));
            if (c.patched != nullptr) {
                // Global heap collections have no checksum.
                std::string b = test::bytes_of(path);
                test::put_le(b, heap_object(b, c.patched) + 8, 24, 8);
                ASSERT_TRUE(test::store(path, b));
            }
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          const h5::StorageRefusals refusals;
                          const h5::Dataset ds = h5::open_dataset(file.get(), "d");
                          return ds ? "opened with " + fill_words(ds.get(), c.kind) : refusals.first();
                      }),
                      c.said);
        }
    }
    // The OXR reader probes the path for an optional text: the scan reads.
    for (const Holder kind : {Holder::compound, Holder::array, Holder::nested}) {
        const std::string path = dir.file("scan.nxs");
        ASSERT_TRUE(write_holder(path, kind, true));
        EXPECT_EQ(bounded([&] {
                      NexusType scan;
                      read_nexus(path, scan);
                      return nexus_error ? nexus_error_message
                                         : "read " + scan.source + " " + std::to_string(scan.counts(2, 1, 0)) +
                                               " contact '" + scan.local_contact + "'";
                  }),
                  "read oxr 6 contact ''");
    }
}

// Many references of a fill value naming one large object, which HDF5
// copies for each when it converts the value: an array of 4,000 strings
// whose fill value's references are patched to name one 64 KiB string of
// the data (256 MB named in a file of some 300 kB) is refused; the file as
// written reads.
TEST(TypeBounds, FillValuesNamingFarMoreThanTheFileAreRefused) {
    test::TempDir dir;
    for (const bool patched : {false, true}) {
        SCOPED_TRACE(patched ? "patched" : "as written");
        const std::string path = dir.file("many.h5");
        constexpr hsize_t kStrings = 4000;
        const std::string large(65536, 'a');
        ASSERT_EQ(bounded([&] {
                      const hid_t str = H5Tcopy(H5T_C_S1);
                      H5Tset_size(str, H5T_VARIABLE);
                      const hid_t t = H5Tarray_create2(str, 1, &kStrings);
                      std::vector<const char*> fill(kStrings, "x"), values(kStrings, "b");
                      values[0] = large.c_str();
                      const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
                      H5Pset_fill_value(dcpl, t, fill.data());
                      const bool ok = write_dataset(path, t, 1, dcpl, t, values.data(), false);
                      H5Pclose(dcpl);
                      H5Tclose(t);
                      H5Tclose(str);
                      return std::string(ok ? "written" : "failed");
                  }),
                  "written");
        std::string b = test::bytes_of(path);
        if (patched) {
            const std::size_t object = heap_object(b, large);
            const std::size_t collection = b.rfind("GCOL", object);
            ASSERT_NE(collection, std::string::npos);
            // The new fill value message: defined, its size, the references.
            const std::size_t at = locate(b, std::string(1, '\x01') + le_bytes(kStrings * 16, 4)) + 5;
            for (std::size_t i = 0; i < kStrings; ++i) {
                test::put_le(b, at + 16 * i, large.size(), 4);
                test::put_le(b, at + 16 * i + 4, collection, 8);
                test::put_le(b, at + 16 * i + 12, test::get_le(b, object, 2), 4);
            }
            ASSERT_TRUE(test::store(path, b));
        }
        const std::string said = bounded([&] {
            h5::ErrorPrintingOff quiet;
            const h5::File file = h5::open_read_only(path);
            const h5::StorageRefusals refusals;
            const h5::Dataset ds = h5::open_dataset(file.get(), "d");
            if (!ds) return refusals.first();
            // The fill value as HDF5 converts it.
            const h5::Plist create(H5Dget_create_plist(ds.get()));
            const h5::Type t(H5Dget_type(ds.get()));
            std::vector<char*> fill(kStrings, nullptr);
            if (!create || H5Pget_fill_value(create.get(), t.get(), fill.data()) < 0) return std::string("no fill");
            std::size_t bytes = 0;
            for (char* f : fill) bytes += f != nullptr ? std::strlen(f) : 0;
            const h5::Space scalar(H5Screate(H5S_SCALAR));
            H5Dvlen_reclaim(t.get(), scalar.get(), H5P_DEFAULT, fill.data());
            return "opened with a fill value of " + std::to_string(bytes) + " bytes";
        });
        EXPECT_EQ(said, patched ? "d has a fill value whose references name 262144000 bytes, far more than the " +
                                      std::to_string(b.size()) + " bytes of its file"
                                : "opened with a fill value of 4000 bytes");
    }
}

// A float type of `size` bytes made as the C API makes reduced ones: fields
// set first, then offset, precision and size, then the bias.
hid_t reduced_float(hid_t from, std::size_t sign, std::size_t epos, std::size_t esize, std::size_t mpos,
                    std::size_t msize, std::size_t offset, std::size_t precision, std::size_t size, std::size_t bias) {
    const hid_t t = H5Tcopy(from);
    EXPECT_GE(H5Tset_fields(t, sign, epos, esize, mpos, msize), 0);
    EXPECT_GE(H5Tset_offset(t, offset), 0);
    EXPECT_GE(H5Tset_precision(t, precision), 0);
    EXPECT_GE(H5Tset_size(t, size), 0);
    EXPECT_GE(H5Tset_ebias(t, bias), 0);
    return t;
}

// The floats and integers writers make, read with their values as floats
// and as integers (through HDF5's conversion of floats to integers,
// H5T__conv_f_i, for those that are not the native one): IEEE half, single
// and double in both byte orders, doubles whose fields the C API sets
// (an 11-bit exponent and a shorter mantissa; a 15-bit exponent as long
// doubles have), the native long double, and the reduced types of the n-bit
// filter's writers (a float of 20 bits at offset 7, integers of 17 bits) and
// an integer of 12 bits at offset 20.
TEST(TypeBounds, TypesWritersBuildAreRead) {
    struct Case {
        const char* what;
        std::function<hid_t()> type;
        bool nbit;
    };
    const auto half = [](H5T_order_t order) {
        const hid_t t = reduced_float(H5T_IEEE_F32LE, 15, 10, 5, 0, 10, 0, 16, 2, 15);
        H5Tset_order(t, order);
        return t;
    };
    const Case cases[] = {
        {"IEEE half, little-endian", [&] { return half(H5T_ORDER_LE); }, false},
        {"IEEE half, big-endian", [&] { return half(H5T_ORDER_BE); }, false},
        {"IEEE single, little-endian", [] { return H5Tcopy(H5T_IEEE_F32LE); }, false},
        {"IEEE single, big-endian", [] { return H5Tcopy(H5T_IEEE_F32BE); }, false},
        {"IEEE double, little-endian", [] { return H5Tcopy(H5T_IEEE_F64LE); }, false},
        {"IEEE double, big-endian", [] { return H5Tcopy(H5T_IEEE_F64BE); }, false},
        {"a double of an 11-bit exponent and a 32-bit mantissa",
         [] { return fields(H5T_IEEE_F64LE, 63, 52, 11, 20, 32); }, false},
        {"a double of a 15-bit exponent", [] { return fields(H5T_IEEE_F64BE, 63, 48, 15, 0, 48, 16383); }, false},
        {"the native long double", [] { return H5Tcopy(H5T_NATIVE_LDOUBLE); }, false},
        {"a float of 20 bits at offset 7 (n-bit)",
         [] { return reduced_float(H5T_IEEE_F32BE, 26, 20, 6, 7, 13, 7, 20, 4, 31); }, true},
        // HDF5 1.14 writes no integer of 4 bytes whose precision and offset
        // leave more than half its bits unused into a header without a
        // checksum (H5T_is_numeric_with_unusual_unused_bits).
        {"an integer of 17 bits (n-bit)",
         [] {
             const hid_t t = H5Tcopy(H5T_STD_I32LE);
             H5Tset_precision(t, 17);
             return t;
         },
         true},
        {"an integer of 12 bits at offset 20",
         [] {
             const hid_t t = H5Tcopy(H5T_STD_I32BE);
             H5Tset_precision(t, 12);
             H5Tset_offset(t, 20);
             return t;
         },
         false},
    };
    test::TempDir dir;
    for (const bool latest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (latest ? ", latest format" : ", earliest format"));
            const std::string path = dir.file("twin.h5");
            const hid_t t = c.type();
            ASSERT_GE(t, 0);
            const bool integer = H5Tget_class(t) == H5T_INTEGER;
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            if (c.nbit) {
                const hsize_t chunk = 4;
                H5Pset_chunk(dcpl, 1, &chunk);
                H5Pset_nbit(dcpl);
            }
            const std::int32_t counts[4] = {2, 3, 4, -5};
            ASSERT_TRUE(integer ? write_dataset(path, t, 4, dcpl, H5T_NATIVE_INT32, counts, latest)
                                : write_dataset(path, t, 4, dcpl, H5T_NATIVE_DOUBLE, kValues, latest));
            H5Pclose(dcpl);
            H5Tclose(t);
            EXPECT_EQ(bounded([&] {
                          h5::ErrorPrintingOff quiet;
                          const h5::File file = h5::open_read_only(path);
                          const h5::StorageRefusals refusals;
                          const h5::Dataset ds = h5::open_dataset(file.get(), "d");
                          float f[4] = {};
                          std::int32_t i[4] = {};
                          if (!h5::read_into(ds, f, 4) || !h5::read_into(ds, i, 4))
                              return "not read: " + refusals.first();
                          std::string out;
                          for (int k = 0; k < 4; ++k) out += std::to_string(f[k]) + "/" + std::to_string(i[k]) + " ";
                          return out;
                      }),
                      integer ? "2.000000/2 3.000000/3 4.000000/4 -5.000000/-5 "
                              : "1.000000/1 2.500000/2 -3.000000/-3 100.000000/100 ");
        }
    }
}

// Sizes of types holding others, decoded from the message's bytes: an
// array is its elements' size (H5Tarray_create2), a compound's members lie
// within it (H5Tinsert), a variable-length type is a sequence or a string
// stored as a reference of 4 + address + 4 bytes (the size HDF5 gives it in
// a file whatever the message says, H5T__vlen_set_loc), an enumeration is
// its base's size. The fill value's references are found through these
// sizes.
TEST(TypeBounds, SizesOfTypesHoldingOthersAreThoseWritersBuild) {
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t addr_len;
        const char* why;
    };
    const std::string i32 = head(0, 1, 0x08, 4) + le_bytes(0, 2) + le_bytes(32, 2);
    const std::string i16 = head(0, 1, 0x08, 2) + le_bytes(0, 2) + le_bytes(16, 2);
    const std::string uchar = head(0, 1, 0, 1) + le_bytes(0, 2) + le_bytes(8, 2);
    const auto array = [&](std::uint32_t size, std::vector<std::uint32_t> dims) {
        std::string t = head(10, 3, 0, size) + le_bytes(dims.size(), 1);
        for (const std::uint32_t d : dims) t += le_bytes(d, 4);
        return t + i32;
    };
    // Version 3: the name, the offset in the fewest bytes that hold the size.
    const auto member = [](const char* name, std::uint64_t offset, std::size_t offset_bytes, const std::string& t) {
        return std::string(name) + '\0' + le_bytes(offset, offset_bytes) + t;
    };
    // Version 1: the name padded to 8 bytes, a 4-byte offset, the rank, 3 +
    // 8 reserved bytes, 4 dimensions.
    const auto v1_member = [](std::uint64_t offset, std::uint32_t rank, std::uint32_t d0, std::uint32_t d1,
                              const std::string& t) {
        return std::string("m\0\0\0\0\0\0\0", 8) + le_bytes(offset, 4) + le_bytes(rank, 1) + std::string(11, '\0') +
               le_bytes(d0, 4) + le_bytes(d1, 4) + le_bytes(0, 8) + t;
    };
    const Case cases[] = {
        {"an array of 3 x 2 integers of 24 bytes", array(24, {3, 2}), 8, ""},
        {"an array of 3 x 2 integers of 20 bytes", array(20, {3, 2}), 8,
         "has a datatype message whose array of 20 bytes is not the size of its elements"},
        {"an array of 2^32 - 1 x 2^32 - 1 x 2 integers", array(8, {0xffffffffu, 0xffffffffu, 2}), 8,
         "has a datatype message whose array of 8 bytes is not the size of its elements"},
        {"a compound of two integers", head(6, 3, 2, 8) + member("a", 0, 1, i32) + member("b", 4, 1, i32), 8, ""},
        {"a compound whose second member runs past it", head(6, 3, 2, 8) + member("a", 0, 1, i32) +
                                                             member("b", 6, 1, i32),
         8, "has a datatype message whose compound of 8 bytes has a member past its end"},
        {"a version-1 compound of a 3 x 4 member of integers", head(6, 1, 1, 48) + v1_member(0, 2, 3, 4, i32), 8, ""},
        {"a version-1 compound too small for its 3 x 4 member", head(6, 1, 1, 40) + v1_member(0, 2, 3, 4, i32), 8,
         "has a datatype message whose compound of 40 bytes has a member past its end"},
        {"a sequence of 16 bytes", head(9, 1, 0, 16) + i32, 8, ""},
        {"a sequence of 8 bytes", head(9, 1, 0, 8) + i32, 8,
         "has a datatype message whose variable-length type declares 8 bytes where its stored reference takes 16"},
        {"a sequence of 12 bytes in a file of 4-byte addresses", head(9, 1, 0, 12) + i32, 4, ""},
        {"a sequence of 16 bytes in a file of 4-byte addresses", head(9, 1, 0, 16) + i32, 4,
         "has a datatype message whose variable-length type declares 16 bytes where its stored reference takes 12"},
        {"a variable-length type of kind 2", head(9, 1, 2, 16) + uchar, 8,
         "has a datatype message of a variable-length type of kind 2, neither a sequence nor a string"},
        {"a string of 1-byte opaque characters", head(9, 1, 1, 16) + head(5, 1, 0, 1), 8,
         "has a datatype message whose variable-length string has characters that are not integers, where a "
         "writer's are 1-byte integers"},
        {"an enumeration of 4 bytes over a 2-byte integer", head(8, 3, 1, 4) + i16 + "A" + '\0' + le_bytes(7, 2), 8,
         "has a datatype message whose enumeration of 4 bytes has values of 2 bytes (an enumeration is the size of "
         "its base type)"},
        {"a bitfield of no precision", head(4, 1, 0, 1) + le_bytes(0, 2) + le_bytes(0, 2), 8,
         "has a datatype message whose bitfield has no bits of precision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h5::raw::Layout lay;
        lay.addr_len = c.addr_len;
        const std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(h5::raw::message_refusal(lay, 0x03, bytes.data(), bytes.size()), c.why);
    }
}

}  // namespace
}  // namespace kolt
