// Every refusal says what it refuses and why: a group probe of the source
// detection that meets a damaged group on its way names the group, rather
// than leave the scan of no known source (or without its instrument) as if
// the group were absent; a name truly absent stays absent. A dataset of
// variable-length strings whose fill value names an unsound global heap
// object is refused before HDF5 converts the fill value (which it does when
// asked for the creation properties, and would loop or overrun there).
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/nexus/readers.hpp>
#include "support/child_peak.hpp"
#include "support/external_data.hpp"
#include "support/file_patch.hpp"
#include "support/h5_fixture.hpp"
#include "support/lookup3.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::MiB;

using test::bounded;

// What read_nexus says of the file ("read" when it reads it).
std::string read_message(const std::string& path) {
    return bounded([&] {
        NexusType scan;
        read_nexus(path, scan);
        return nexus_error ? nexus_error_message : std::string("read ") + scan.source;
    });
}

using test::object_address;

// Where the symbol-table message (type 0x11: the B-tree's address, the local
// heap's) of the group whose version-1 header is at `header` has its data,
// in the header's first chunk.
std::size_t symbol_table(const std::string& b, std::size_t header) {
    std::size_t p = header + 16;
    const std::size_t end = p + test::get_le(b, header + 8, 4);
    while (p < end && test::get_le(b, p, 2) != 0x11) p += 8 + test::get_le(b, p + 2, 2);
    EXPECT_LT(p, end) << "no symbol table message";
    return p + 8;
}

// The group's local heap given a free list whose first block names itself
// as the next (HDF5 allocates a node a step for ever while it loads it).
void looping_free_list(std::string& b, const std::string& path, const char* group) {
    const std::size_t heap = test::get_le(b, symbol_table(b, object_address(path, group)) + 8, 8);
    ASSERT_EQ(b.compare(heap, 4, "HEAP"), 0);
    const std::size_t head = test::get_le(b, heap + 16, 8), data = test::get_le(b, heap + 24, 8);
    ASSERT_NE(head, 1u) << "no free block";
    test::put_le(b, data + head, head, 8);
}

// The group's symbol node (the leaf of its B-tree of one level) given
// another signature: HDF5 refuses the node when it looks a name up there.
void damaged_symbol_node(std::string& b, const std::string& path, const char* group) {
    const std::size_t tree = test::get_le(b, symbol_table(b, object_address(path, group)), 8);
    ASSERT_EQ(b.compare(tree, 4, "TREE"), 0);
    ASSERT_EQ(b[tree + 5], 0) << "a tree of one level expected";
    const std::size_t node = test::get_le(b, tree + 8 + 16 + 8, 8);
    ASSERT_EQ(b.compare(node, 4, "SNOD"), 0);
    b[node] = 'X';
}

// The header of the file's only dense name index (version-2 B-tree of type
// 5) given nodes of 1 GiB, sealed again with its checksum.
void gib_name_index(std::string& b) {
    std::size_t found = 0;
    for (std::size_t at = 0; at + 38 <= b.size(); ++at)
        if (b.compare(at, 4, "BTHD") == 0 && b[at + 5] == 5) {
            test::put_le(b, at + 6, 1u << 30, 4);
            test::put_le(b, at + 34, test::lookup3(b.data() + at, 34), 4);
            ++found;
        }
    ASSERT_EQ(found, 1u);
}

// The dense root group's header (version 2, at the version-3 superblock's
// root address: its link info message first, a null message after) given a
// second link info message in the null message's place, a copy of its own;
// its own, which HDF5 looks names up through, made to name a copy of the
// name index's header with nodes of 1 GiB at the end of the file. The
// header, the index's copy and the superblock sealed again.
void two_link_infos(std::string& b) {
    const std::size_t root = test::get_le(b, 36, 8);
    ASSERT_EQ(b.compare(root, 4, "OHDR"), 0);
    const unsigned flags = static_cast<unsigned char>(b[root + 5]);
    ASSERT_FALSE(flags & 0x04);
    const std::size_t field = root + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    const std::size_t size_bytes = std::size_t{1} << (flags & 3), start = field + size_bytes;
    const std::size_t end = start + test::get_le(b, field, size_bytes);
    // Link info: version, flags (0: no creation order), the heap's address,
    // the name index's.
    ASSERT_EQ(b[start], 0x02) << "the link info message first";
    ASSERT_EQ(b[start + 5], 0) << "link info flags";
    const std::size_t info = test::get_le(b, start + 1, 2);
    std::size_t null = start;
    while (null < end && b[null] != 0) null += 4 + test::get_le(b, null + 1, 2);
    ASSERT_LT(null, end) << "no null message";
    const std::size_t room = test::get_le(b, null + 1, 2);
    ASSERT_GE(room, info + 4);
    b.replace(null, 4 + info, b.substr(start, 4 + info));
    const std::size_t rest = null + 4 + info;
    b.replace(rest, 4, std::string(4, '\0'));
    test::put_le(b, rest + 1, room - info - 4, 2);
    const std::size_t index = test::get_le(b, start + 4 + 10, 8);
    ASSERT_EQ(b.compare(index, 4, "BTHD"), 0);
    std::string copy = b.substr(index, 38);
    test::put_le(copy, 6, 1u << 30, 4);
    test::put_le(copy, 34, test::lookup3(copy.data(), 34), 4);
    test::put_le(b, start + 4 + 10, b.size(), 8);
    test::put_le(b, end, test::lookup3(b.data() + root, end - root), 4);
    b += copy;
    test::put_le(b, 28, b.size(), 8);
    test::put_le(b, 44, test::lookup3(b.data(), 44), 4);
}

// An OXR scan in the latest format whose root group keeps its links densely
// (entry0 and a dozen others).
bool write_dense_root_oxr(const std::string& path) {
    test::H5Fixture h(path, true);
    for (int i = 0; i < 12; ++i) h.group("/other" + std::to_string(i));
    h.text("entry0/instrument/name", "TK7", 20);
    return h.ok();
}

// A crafted file on the way of the source detection (or of the instrument
// name after it) is refused in words that name the group or dataset and
// say why, within bounds; the file as written is detected and read.
TEST(RefusalReasons, ProbesOfTheSourceNameWhatTheyMeet) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
        std::function<void(std::string&, const std::string&)> patch;
        const char* said;     // the whole line, or its start when `starts`
        bool starts = false;  // the words HDF5's own failure leads to may change
    };
    const auto zebra = [](const std::string& p) { return test::write_example_zebra(p); };
    const auto oxr = [](const std::string& p) { return test::write_example_oxr(p, test::ExampleScan{}); };
    const std::vector<Case> cases = {
        {"a zebra scan as written", zebra, nullptr, "read psi-zebra"},
        {"an oxr scan as written", oxr, nullptr, "read oxr"},
        // HDF5 loads the heap while it looks for ZEBRA: endless.
        {"a local heap on the way whose free list loops", zebra,
         [](std::string& b, const std::string& p) { looping_free_list(b, p, "entry1"); },
         "read_nexus: group entry1 is an object whose local heap has a free list that loops or leaves its data."},
        // HDF5 refuses the node, and the probe is no absence.
        {"a group whose symbol node HDF5 refuses", zebra,
         [](std::string& b, const std::string& p) { damaged_symbol_node(b, p, "entry1"); },
         "read_nexus: group entry1/ZEBRA ", true},
        {"the instrument's group whose symbol node HDF5 refuses", oxr,
         [](std::string& b, const std::string& p) { damaged_symbol_node(b, p, "entry0/instrument"); },
         "read_nexus: dataset entry0/instrument/name ", true},
        // HDF5 allocates and clears a page of 1 GiB.
        {"a dense root group whose name index has nodes of 1 GiB", write_dense_root_oxr,
         [](std::string& b, const std::string&) { gib_name_index(b); },
         "read_nexus: group entry0 is reached through a group whose name index is not one HDF5 writes."},
        // HDF5 looks names up through the first link info message alone.
        {"a dense root group whose first of two link info messages names an index of 1 GiB nodes",
         write_dense_root_oxr, [](std::string& b, const std::string&) { two_link_infos(b); },
         "read_nexus: group entry0 is reached through a group whose name index is not one HDF5 writes."},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("scan.h5");
        ASSERT_TRUE(c.write(path));
        if (c.patch) {
            std::string b = test::bytes_of(path);
            c.patch(b, path);
            ASSERT_TRUE(test::store(path, b));
        }
        const std::string said = read_message(path);
        if (c.starts)
            EXPECT_EQ(said.substr(0, std::string(c.said).size()), c.said) << said;
        else
            EXPECT_EQ(said, c.said);
    }
}

// Names truly absent stay absent: no group, a soft link that dangles, an
// external link to no file, a dataset where a group is looked for or on
// the way to it.
TEST(RefusalReasons, AbsentGroupsAreNoRefusal) {
    struct Case {
        const char* name;
        std::function<void(hid_t)> write;
        const char* source;
    };
    const auto group = [](hid_t f, const char* path) {
        const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(lcpl, 1);
        H5Gclose(H5Gcreate2(f, path, lcpl, H5P_DEFAULT, H5P_DEFAULT));
        H5Pclose(lcpl);
    };
    const auto dataset = [](hid_t f, const char* path) {
        const hid_t space = H5Screate(H5S_SCALAR);
        H5Dclose(H5Dcreate2(f, path, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        H5Sclose(space);
    };
    const std::vector<Case> cases = {
        {"no group of any layout", [&](hid_t f) { group(f, "other"); }, "unknown"},
        {"a dangling soft link", [](hid_t f) { H5Lcreate_soft("/nowhere", f, "entry0", H5P_DEFAULT, H5P_DEFAULT); },
         "unknown"},
        {"an external link to no file",
         [](hid_t f) { H5Lcreate_external("missing.h5", "/g", f, "entry0", H5P_DEFAULT, H5P_DEFAULT); }, "unknown"},
        {"datasets where groups are looked for",
         [&](hid_t f) {
             dataset(f, "entry");
             group(f, "entry1");
             dataset(f, "entry1/ZEBRA");
         },
         "unknown"},
        {"a group after datasets", [&](hid_t f) {
             dataset(f, "entry");
             group(f, "entry1/data");
         },
         "ansto-wombat"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("probe.h5");
        const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        c.write(f);
        H5Fclose(f);
        const h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(path);
        ASSERT_TRUE(file);
        std::string refused;
        EXPECT_EQ(get_nexus_source(file.get(), &refused), c.source);
        EXPECT_EQ(refused, "");
    }
}

// How "s" holds its values: variable-length strings, a compound of an
// integer and such a string, or sequences of integers.
enum class Kind { strings, compound, sequences };

// A dataset "s" of two values of that kind; with `fill`, given that fill
// value (the text, or for sequences its length in integers 5, 6, ...). In
// the earliest file format (old and new fill value messages), or the latest
// (the new message alone).
bool write_strings(const std::string& path, const char* fill, Kind kind = Kind::strings, bool latest = false) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    H5Pclose(fapl);
    const hid_t str = H5Tcopy(H5T_C_S1);
    H5Tset_size(str, H5T_VARIABLE);
    struct Member {
        int n;
        const char* s;
    };
    hid_t type = str;
    if (kind == Kind::compound) {
        type = H5Tcreate(H5T_COMPOUND, sizeof(Member));
        H5Tinsert(type, "n", HOFFSET(Member, n), H5T_NATIVE_INT);
        H5Tinsert(type, "s", HOFFSET(Member, s), str);
    } else if (kind == Kind::sequences) {
        type = H5Tvlen_create(H5T_NATIVE_INT);
    }
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const Member fill_member{7, fill};
    int numbers[4] = {5, 6, 7, 8};
    const hvl_t fill_sequence{fill != nullptr ? std::string(fill).size() % 4 : 0, numbers};
    const void* fill_value = kind == Kind::compound    ? static_cast<const void*>(&fill_member)
                             : kind == Kind::sequences ? static_cast<const void*>(&fill_sequence)
                                                       : static_cast<const void*>(&fill);
    if (fill != nullptr) H5Pset_fill_value(dcpl, type, fill_value);
    const hsize_t n = 2;
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t ds = H5Dcreate2(f, "s", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    const char* texts[2] = {"alpha", "beta"};
    const Member members[2] = {{1, "alpha"}, {2, "beta"}};
    const hvl_t sequences[2] = {{1, numbers}, {4, numbers}};
    const void* values = kind == Kind::compound    ? static_cast<const void*>(members)
                         : kind == Kind::sequences ? static_cast<const void*>(sequences)
                                                   : static_cast<const void*>(texts);
    const bool ok = ds >= 0 && H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
    H5Dclose(ds);
    H5Sclose(space);
    H5Pclose(dcpl);
    if (kind != Kind::strings) H5Tclose(type);
    H5Tclose(str);
    return H5Fclose(f) >= 0 && ok;
}

// write_strings in a child: HDF5 keeps a few bytes of every variable-length
// fill value it writes, which the leak check at exit would take for ours.
bool written(const std::string& path, const char* fill, Kind kind = Kind::strings, bool latest = false) {
    return bounded([&] { return std::string(write_strings(path, fill, kind, latest) ? "written" : "failed"); }) ==
           "written";
}

using test::heap_object;

// Where each stored reference to the object holding `text` starts in the
// fill value messages of the earliest format (old: a 4-byte size, the
// value; new, version 2: version, allocation and fill times, 1 for a value
// defined, a 4-byte size, the value): the length field after the size of 16.
std::vector<std::size_t> fill_references(const std::string& b, const std::string& text) {
    std::vector<std::size_t> out;
    const std::string reference = test::le_bytes(16, 4) + test::le_bytes(text.size(), 4);
    for (std::size_t at = b.find(reference); at != std::string::npos; at = b.find(reference, at + 1))
        out.push_back(at + 4);
    EXPECT_FALSE(out.empty()) << "no fill value of " << text;
    return out;
}

// What opening "s" gives: "opened" and its fill value when it opens, else
// the refusal noted. With `in_memory`, the file is opened through HDF5's
// in-memory driver.
std::string opened(const std::string& path, bool in_memory = false) {
    return bounded([&] {
        const h5::ErrorPrintingOff quiet;
        const h5::Plist fapl(H5Pcreate(H5P_FILE_ACCESS));
        if (in_memory) H5Pset_fapl_core(fapl.get(), 4096, 0);
        const h5::File file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.get()));
        const h5::StorageRefusals refusals;
        const h5::Dataset ds = h5::open_dataset(file.get(), "s");
        if (!ds) return refusals.first();
        std::string out = "opened";
        const h5::Plist create(H5Dget_create_plist(ds.get()));
        const h5::Type type(H5Dget_type(ds.get()));
        char* fill = nullptr;
        if (H5Tget_class(type.get()) == H5T_STRING && create &&
            H5Pget_fill_value(create.get(), type.get(), &fill) >= 0 && fill != nullptr) {
            out += std::string(" with ") + fill;
            H5free_memory(fill);
        }
        return out;
    });
}

// A fill value HDF5 converts through the global heap when asked for the
// creation properties: refused when its object would make HDF5 loop or copy
// past its buffer (or is nested where it is not followed); the fill values
// writers give are read.
TEST(RefusalReasons, VariableLengthFillValuesAreCheckedBeforeTheyAreConverted) {
    struct Case {
        const char* name;
        const char* fill;
        Kind kind;
        std::function<void(std::string&)> patch;
        const char* said;
        bool latest = false;
    };
    const std::string long_fill(8000, 'f');
    constexpr const char* unsound = "s has a fill value whose reference does not match a sound global heap";
    const std::vector<Case> cases = {
        {"a string fill value", "none yet", Kind::strings, nullptr, "opened with none yet"},
        {"no fill value", nullptr, Kind::strings, nullptr, "opened"},
        {"no fill value in a compound", nullptr, Kind::compound, nullptr, "opened"},
        // Its object holds 3 integers of 4 bytes.
        {"a fill value of a sequence", "abc", Kind::sequences, nullptr, "opened"},
        {"an empty fill value", "", Kind::strings, nullptr, "opened with "},
        // HDF5 parses the collection for ever.
        {"a fill value whose object is of index 0 and size 0", "none yet", Kind::strings,
         [](std::string& b) {
             const std::size_t o = heap_object(b, "none yet");
             test::put_le(b, o, 0, 2);
             test::put_le(b, o + 8, 0, 8);
         },
         unsound},
        // HDF5 copies the object's 24 bytes into the 8 the reference asks for.
        {"a fill value whose object is larger than its reference says", "none yet", Kind::strings,
         [](std::string& b) { test::put_le(b, heap_object(b, "none yet") + 8, 24, 8); }, unsound},
        // Followed within a compound as at the top.
        {"a fill value in a compound", "none yet", Kind::compound, nullptr, "opened"},
        {"a fill value in a compound whose object is larger than its reference says", "none yet", Kind::compound,
         [](std::string& b) { test::put_le(b, heap_object(b, "none yet") + 8, 24, 8); }, unsound},
        // HDF5 converts 12 bytes as a whole reference: SIGSEGV.
        {"a fill value of 12 of its reference's 16 bytes", "none yet", Kind::strings,
         [](std::string& b) {
             for (const std::size_t r : fill_references(b, "none yet"))
                 if (b[r - 5] == 1) test::put_le(b, r - 4, 12, 4);  // the new message's size
         },
         "s has a fill value of 12 bytes for a datatype of 16"},
        // The collection is sound; HDF5 sizes its buffer by the reference
        // (2 bytes) and copies the object's 8,000 into it: SIGABRT.
        {"a fill value whose reference counts 1 character of an 8,000-byte object", long_fill.c_str(), Kind::strings,
         [&](std::string& b) {
             for (const std::size_t r : fill_references(b, long_fill)) test::put_le(b, r, 1, 4);
         },
         unsound},
        // The new message alone, of version 3: HDF5 parses the collection
        // for ever.
        {"a fill value whose object is of index 0 and size 0, latest format", "none yet", Kind::strings,
         [](std::string& b) {
             const std::size_t o = heap_object(b, "none yet");
             test::put_le(b, o, 0, 2);
             test::put_le(b, o + 8, 0, 8);
         },
         unsound, true},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("strings.h5");
        ASSERT_TRUE(written(path, c.fill, c.kind, c.latest));
        if (c.patch) {
            std::string b = test::bytes_of(path);
            c.patch(b);
            ASSERT_TRUE(test::store(path, b));
        }
        EXPECT_EQ(opened(path), c.said);
    }
}

// The paths HDF5 keeps for converting a compound's members stay sound
// while the fill value is had: compounds of strings read before a fill
// value of one is refused (under the sanitizers, a path freed and used again
// would show).
TEST(RefusalReasons, CompoundsReadBeforeAFillValueIsChecked) {
    test::TempDir dir;
    const std::string read = dir.file("read.h5"), filled = dir.file("filled.h5");
    ASSERT_TRUE(written(read, nullptr, Kind::compound));
    ASSERT_TRUE(written(filled, "none yet", Kind::compound));
    std::string b = test::bytes_of(filled);
    test::put_le(b, heap_object(b, "none yet") + 8, 24, 8);
    ASSERT_TRUE(test::store(filled, b));
    const std::string said = bounded([&] {
        const h5::ErrorPrintingOff quiet;
        std::string out;
        for (int round = 0; round < 2; ++round) {
            const h5::File first = h5::open_read_only(read);
            const h5::Dataset ds = h5::open_dataset(first.get(), "s");
            const h5::Type type(H5Dget_type(ds.get()));
            struct Member {
                int n;
                char* s;
            } members[2] = {};
            if (!ds || H5Dread(ds.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, members) < 0) return out + "not read";
            out += std::to_string(members[0].n) + members[1].s + " ";
            const h5::Space space(H5Dget_space(ds.get()));
            H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, members);
            const h5::File second = h5::open_read_only(filled);
            const h5::StorageRefusals refusals;
            const h5::Dataset refused = h5::open_dataset(second.get(), "s");
            out += refused ? std::string("opened ") : refusals.first() + " ";
        }
        return out;
    });
    const std::string once = "1beta s has a fill value whose reference does not match a sound global heap ";
    EXPECT_EQ(said, once + once);
}

// Through another driver the file's bytes are not read, and the references
// HDF5 would follow in the values are refused.
TEST(RefusalReasons, ReferencesInFilesOfAnotherDriverAreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("strings.h5");
    constexpr const char* words =
        " has variable-length values in a file not opened through the default driver, whose bytes its checks do "
        "not read";
    ASSERT_TRUE(written(path, nullptr));
    EXPECT_EQ(opened(path, true), "opened");
    const std::string read = bounded([&] {
        const h5::ErrorPrintingOff quiet;
        const h5::Plist fapl(H5Pcreate(H5P_FILE_ACCESS));
        H5Pset_fapl_core(fapl.get(), 4096, 0);
        const h5::File file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.get()));
        std::vector<std::string> texts;
        std::string why;
        return h5::read_vlen_texts(h5::open_dataset(file.get(), "s"), 8, texts, &why) ? std::string("read") : why;
    });
    EXPECT_EQ(read, std::string(words).substr(1));
}

}  // namespace
}  // namespace kolt
