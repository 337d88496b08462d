// Variable-length names whose global heap is damaged: refused before HDF5
// follows the references (it would loop for ever or copy past its buffers),
// while sound names read in every layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/file_patch.hpp"
#include "support/child_peak.hpp"
#include "support/dataset_storage.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

enum class Layout { contiguous, chunked, chunked_deflate, compact };

const std::vector<std::string> kNames = {"omega", "", "Monitor1", "AcquisitionSpy", "chi"};

// Stored sizes of addresses and lengths in a file (0: the library's own).
struct Sizes {
    std::size_t offsets = 0, lengths = 0;
};

// Writes kNames as variable-length strings in the given layout (chunks of 2
// names, so that the last chunk reaches past the end), after a user block of
// `userblock` bytes.
void write_names(const std::string& path, Layout layout, hsize_t userblock = 0, Sizes sizes = {}) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    if (userblock > 0) H5Pset_userblock(fcpl, userblock);
    if (sizes.offsets > 0) {
        EXPECT_GE(H5Pset_sizes(fcpl, sizes.offsets, sizes.lengths), 0);
    }
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    const hsize_t n = kNames.size(), chunk = 2;
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    if (layout == Layout::compact) H5Pset_layout(dcpl, H5D_COMPACT);
    if (layout == Layout::chunked || layout == Layout::chunked_deflate) H5Pset_chunk(dcpl, 1, &chunk);
    if (layout == Layout::chunked_deflate) H5Pset_deflate(dcpl, 6);
    const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<const char*> ptrs;
    for (const auto& s : kNames) ptrs.push_back(s.c_str());
    EXPECT_GE(H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()), 0);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Tclose(type);
    H5Fclose(file);
    H5Pclose(fcpl);
}

std::vector<std::string> padded(std::size_t n) {
    std::vector<std::string> out;
    for (const auto& s : kNames) out.push_back((s + std::string(n, ' ')).substr(0, n));
    return out;
}

// Offsets in a file of one global heap collection (8-byte lengths).
struct Heap {
    std::size_t start = 0;       // "GCOL"
    std::size_t free_space = 0;  // header of the free-space object
    std::size_t object(const std::string& b, const std::string& text) const {
        return b.find(text, start) - 16;  // header of the object holding text
    }
};

Heap find_heap(const std::string& b) {
    Heap h;
    h.start = b.find("GCOL");
    EXPECT_NE(h.start, std::string::npos);
    std::size_t pos = h.start + 16;
    while (test::get_le(b, pos, 2) != 0) pos += 16 + (test::get_le(b, pos + 8, 8) + 7) / 8 * 8;
    h.free_space = pos;
    return h;
}

// Reads the names through the default driver, or the in-memory one
// (whose files the heap check leaves to HDF5).
bool read_names(const std::string& path, std::vector<std::string>& names, bool in_memory = false) {
    h5::ErrorPrintingOff quiet;
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (in_memory) H5Pset_fapl_core(fapl, 4096, 0);
    const h5::File file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl));
    H5Pclose(fapl);
    EXPECT_TRUE(file);
    return h5::read_vlen_texts(h5::open_dataset(file.get(), "names"), 12, names);
}

// Also in files whose addresses and lengths are stored in fewer bytes: the
// header of a heap object takes 16 bytes whatever the size of a length.
TEST(VlenHeap, SoundNamesReadInEveryLayoutAndStoredSize) {
    test::TempDir dir;
    for (const Layout layout : {Layout::contiguous, Layout::chunked, Layout::chunked_deflate, Layout::compact})
        for (const hsize_t userblock : {hsize_t{0}, hsize_t{512}})
            for (const Sizes sizes : {Sizes{}, Sizes{8, 4}, Sizes{4, 4}, Sizes{2, 2}, Sizes{8, 2}, Sizes{4, 8}}) {
                SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(layout) << ", user block "
                                                << userblock << ", sizes " << sizes.offsets << "," << sizes.lengths);
                const std::string path = dir.file("names.h5");
                write_names(path, layout, userblock, sizes);
                std::vector<std::string> names;
                ASSERT_TRUE(read_names(path, names));
                EXPECT_EQ(names, padded(12));
            }
}

TEST(VlenHeap, DamagedHeapIsRefusedBeforeTheRead) {
    struct Case {
        const char* what;
        std::function<void(std::string&, const Heap&)> damage;
    };
    const std::vector<Case> cases = {
        // The walk of the collection lands on zeros, an empty free space that
        // HDF5 would step over for ever.
        {"free space shrunk",
         [](std::string& b, const Heap& h) { test::put_le(b, h.free_space + 8, test::get_le(b, h.free_space + 8, 8) & 0xff, 8); }},
        {"free space of size 0", [](std::string& b, const Heap& h) { test::put_le(b, h.free_space + 8, 0, 8); }},
        {"free space beyond the collection",
         [](std::string& b, const Heap& h) { test::put_le(b, h.free_space + 8, 1u << 20, 8); }},
        // HDF5 copies the object whole into a buffer of the element's length.
        {"object longer than its string", [](std::string& b, const Heap& h) { test::put_le(b, h.object(b, "omega") + 8, 64, 8); }},
        {"object beyond the collection",
         [](std::string& b, const Heap& h) { test::put_le(b, h.object(b, "omega") + 8, 1u << 20, 8); }},
        {"object index missing", [](std::string& b, const Heap& h) { test::put_le(b, h.object(b, "omega"), 99, 2); }},
        {"signature damaged", [](std::string& b, const Heap& h) { b[h.start] = 'X'; }},
        {"collection size beyond the file", [](std::string& b, const Heap& h) { test::put_le(b, h.start + 8, 1u << 30, 8); }},
        {"reference beyond the file",
         [](std::string& b, const Heap& h) {
             // The stored element of "omega": length 5, collection address, index.
             std::string elem(16, '\0');
             test::put_le(elem, 0, 5, 4);
             test::put_le(elem, 4, h.start - (b.find("\x89HDF") ), 8);
             const std::size_t at = b.find(elem.substr(0, 12));
             ASSERT_NE(at, std::string::npos);
             test::put_le(b, at + 4, std::uint64_t{1} << 40, 8);
         }},
    };
    test::TempDir dir;
    for (const Layout layout : {Layout::contiguous, Layout::chunked, Layout::chunked_deflate, Layout::compact})
        for (const hsize_t userblock : {hsize_t{0}, hsize_t{512}})
            for (const Case& c : cases) {
                // Compressed, the stored references cannot be found to be damaged.
                if (layout == Layout::chunked_deflate && std::string(c.what) == "reference beyond the file") continue;
                SCOPED_TRACE(testing::Message() << c.what << ", layout " << static_cast<int>(layout) << ", user block "
                                                << userblock);
                const std::string path = dir.file("damaged.h5");
                write_names(path, layout, userblock);
                std::string b = test::bytes_of(path);
                c.damage(b, find_heap(b));
                test::store(path, b);
                std::vector<std::string> names = {"kept"};
                EXPECT_FALSE(read_names(path, names));
                EXPECT_EQ(names, std::vector<std::string>{"kept"});
            }
}

// Files opened through another driver are not checked beforehand: HDF5
// fails on the third name after making the strings of the first two, which
// must not be left behind (the sanitizer build reports them as leaks
// otherwise). Through the default driver the read is refused beforehand.
TEST(VlenHeap, ReadFailingHalfWayLeavesNoStrings) {
    test::TempDir dir;
    const std::string path = dir.file("compact.h5");
    write_names(path, Layout::compact);
    std::string b = test::bytes_of(path);
    const Heap h = find_heap(b);
    std::string elem(12, '\0');
    test::put_le(elem, 0, kNames[2].size(), 4);
    test::put_le(elem, 4, h.start, 8);
    const std::size_t at = b.find(elem);
    ASSERT_NE(at, std::string::npos);
    test::put_le(b, at + 4, std::uint64_t{1} << 40, 8);
    test::store(path, b);
    for (const bool in_memory : {true, false}) {
        std::vector<std::string> names = {"kept"};
        EXPECT_FALSE(read_names(path, names, in_memory));
        EXPECT_EQ(names, std::vector<std::string>{"kept"});
    }
}

// Names declared in chunks that were never written read as empty names, as
// HDF5 gives them (also among written ones, where the check of the stored
// chunks must pass over the missing ones); in numbers no machine holds they
// are refused before anything is sized from the declaration (a pointer for
// each of 2^40 names was asked for before, and the allocation failure left
// the reader by an exception).
// The name written at element i: "n<i>".
std::string written_name(hsize_t i) {
    std::string name = "n";
    name += std::to_string(i);
    return name;
}

TEST(VlenHeap, NamesInChunksNeverWrittenReadEmptyUnlessBeyondMemory) {
    test::TempDir dir;
    struct Case {
        hsize_t declared;
        hsize_t chunk;
        std::vector<hsize_t> written;  // elements written, each with the name "n<index>"
        bool readable;
    };
    const std::vector<Case> cases = {
        {1000, 1000, {}, true},
        {6, 1, {0, 1, 2, 3, 5}, true},     // every chunk looked up in the grid
        {60, 1, {3, 50}, true},            // a few more never written than stored
        {400, 1, {3, 250}, false},         // far more never written than stored
        {6, 4, {0, 1, 2, 3}, true},        // the last chunk, past the end, never written
        {hsize_t{1} << 40, 1000, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.declared << " names in chunks of " << c.chunk);
        const std::string path = dir.file("declared.h5");
        std::vector<std::string> texts;
        std::vector<const char*> ptrs;
        for (const hsize_t i : c.written) texts.push_back(written_name(i));
        for (const auto& t : texts) ptrs.push_back(t.c_str());
        ASSERT_TRUE(test::write_names_in_chunks(path, c.declared, c.chunk, c.written, ptrs));
        std::vector<std::string> names = {"kept"};
        EXPECT_EQ(read_names(path, names), c.readable);
        if (!c.readable) {
            EXPECT_EQ(names, std::vector<std::string>{"kept"});
            continue;
        }
        std::vector<std::string> expected(c.declared, std::string(12, ' '));
        for (const hsize_t i : c.written) expected[i] = (written_name(i) + std::string(12, ' ')).substr(0, 12);
        EXPECT_EQ(names, expected);
    }
}

// Damage in a stored chunk is found among chunks never written and among
// stored ones.
TEST(VlenHeap, DamageInAStoredChunkIsFound) {
    test::TempDir dir;
    struct Case {
        hsize_t declared;
        std::vector<hsize_t> written;  // "omega" first, then "chi"
    };
    for (const Case& c : {Case{60, {1, 4}}, Case{6, {1, 4, 0, 2, 5}}}) {
        SCOPED_TRACE(c.declared);
        const std::string path = dir.file("chunks.h5");
        ASSERT_TRUE(test::write_names_in_chunks(path, c.declared, 1, c.written, {"omega", "chi", "phi", "nu", "psi"}));
        std::string b = test::bytes_of(path);
        const Heap h = find_heap(b);
        test::put_le(b, h.free_space + 8, 0, 8);
        test::store(path, b);
        std::vector<std::string> names = {"kept"};
        EXPECT_FALSE(read_names(path, names));
        EXPECT_EQ(names, std::vector<std::string>{"kept"});
    }
}

// Names that HDF5 itself cannot read (it cannot give a variable-length fill
// value for chunks never written) are said to be unreadable, not damaged.
TEST(VlenHeap, NamesThatHdf5CannotReadAreCalledUnreadable) {
    test::TempDir dir;
    const std::string path = dir.file("fill.h5");
    {
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        const hsize_t n = 6, one = 1, start = 0;
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, &one);
        const char* fill = "none";
        EXPECT_GE(H5Pset_fill_value(dcpl, type, &fill), 0);
        const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        const char* written[] = {"omega"};
        const hid_t mem = H5Screate_simple(1, &one, nullptr);
        H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &one, nullptr);
        EXPECT_GE(H5Dwrite(ds, type, mem, space, H5P_DEFAULT, written), 0);
        for (const hid_t id : {mem, space}) H5Sclose(id);
        H5Dclose(ds);
        H5Pclose(dcpl);
        H5Tclose(type);
        H5Fclose(file);
    }
    h5::ErrorPrintingOff quiet;
    const h5::File file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    std::vector<std::string> names = {"kept"};
    std::string why;
    EXPECT_FALSE(h5::read_vlen_texts(h5::open_dataset(file.get(), "names"), 12, names, &why));
    EXPECT_EQ(why, "cannot be read");
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

// Global heaps laid out by hand: the file's dataset "canvas" (contiguous
// bytes) holds collections as the test lays them out, and the stored
// references of its names ("names", contiguous) are made to name objects in
// them.
struct HeapRef {
    std::size_t at;  // of the collection, in the canvas
    std::uint32_t index;
    std::uint32_t length;
};

// 16 bytes of header: of a collection of `size` bytes, of an object.
std::string collection_header(std::uint64_t size) {
    std::string h("GCOL\x01\0\0\0", 8);
    h.resize(16, '\0');
    test::put_le(h, 8, size, 8);
    return h;
}
std::string object_header(std::uint16_t index, std::uint64_t size) {
    std::string h(16, '\0');
    test::put_le(h, 0, index, 2);
    test::put_le(h, 2, 1, 2);  // reference count
    test::put_le(h, 8, size, 8);
    return h;
}

// A sound collection of `size` bytes holding the texts as objects 1, 2, ...
// and free space after them.
std::string collection(std::uint64_t size, const std::vector<std::string>& texts) {
    std::string c = collection_header(size);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        c += object_header(static_cast<std::uint16_t>(i + 1), texts[i].size()) + texts[i];
        c.resize((c.size() + 7) / 8 * 8, '\0');
    }
    EXPECT_LE(c.size(), size);
    if (size - c.size() >= 16) c += object_header(0, size - c.size());
    c.resize(size, '\0');
    return c;
}

void put_bytes(std::string& canvas, std::size_t at, const std::string& bytes) {
    if (canvas.size() < at + bytes.size()) canvas.resize(at + bytes.size(), '\0');
    canvas.replace(at, bytes.size(), bytes);
}

bool write_crafted(const std::string& path, const std::string& canvas, const std::vector<HeapRef>& refs) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t bytes = canvas.size(), n = refs.size();
    const hid_t canvas_space = H5Screate_simple(1, &bytes, nullptr);
    const hid_t canvas_ds =
        H5Dcreate2(file, "canvas", H5T_STD_U8LE, canvas_space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = H5Dwrite(canvas_ds, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, canvas.data()) >= 0;
    const haddr_t canvas_at = H5Dget_offset(canvas_ds);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const std::vector<const char*> placeholders(refs.size(), "x");
    ok = ok && H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, placeholders.data()) >= 0;
    const haddr_t names_at = H5Dget_offset(ds);
    for (const hid_t id : {canvas_ds, ds}) H5Dclose(id);
    for (const hid_t id : {canvas_space, space}) H5Sclose(id);
    H5Tclose(type);
    H5Fclose(file);
    if (!ok || canvas_at == HADDR_UNDEF || names_at == HADDR_UNDEF) return false;
    std::string b = test::bytes_of(path);
    for (std::size_t k = 0; k < refs.size(); ++k) {
        const std::size_t elem = names_at + 16 * k;
        test::put_le(b, elem, refs[k].length, 4);
        test::put_le(b, elem + 4, canvas_at + refs[k].at, 8);
        test::put_le(b, elem + 12, refs[k].index, 4);
    }
    test::store(path, b);
    return true;
}

// What reading the names gives: the names (cut or padded to 20), one a
// line, or why they are refused.
std::string names_or_refusal(const std::string& path) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    std::vector<std::string> names;
    std::string why;
    if (!h5::read_vlen_texts(h5::open_dataset(file.get(), "names"), 20, names, &why)) return why;
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
}

std::string lines_of(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (t + std::string(20, ' ')).substr(0, 20) + "\n";
    return out;
}

constexpr unsigned long long kGiB = 1ull << 30;

// Runs the read in a child under a memory limit; its peak, or -1 when it
// failed or gave something else than `expected`.
long long peak_reading(const std::string& path, const std::string& expected) {
    return test::child_peak_bytes(
        [&] {
            const std::string got = names_or_refusal(path);
            if (got == expected) return 0;
            std::fprintf(stderr, "got: %.200s\n", got.c_str());
            return 1;
        },
        kGiB);
}

constexpr const char* kOverlap = "has references to global heap collections that overlap";

// m collections nested in one another, each ending where the canvas ends:
// collection j starts in the 16 bytes of object j of collection j - 1 and
// holds objects j + 1 ... m and then n objects of no bytes; reference j names
// object j + 1 of collection j. Each collection is sound by itself; walked
// one by one, they would cost the square of the canvas in time and, for
// their objects, in memory.
std::string nested_canvas(std::size_t m, std::size_t n, std::vector<HeapRef>& refs) {
    const std::size_t size = 32 * m + 16 + 16 * n;
    std::string canvas;
    for (std::size_t j = 0; j <= m; ++j) {
        put_bytes(canvas, 32 * j, collection_header(size - 32 * j));
        if (j < m) put_bytes(canvas, 32 * j + 16, object_header(static_cast<std::uint16_t>(j + 1), 16));
    }
    for (std::size_t k = 0; k < n; ++k)
        put_bytes(canvas, 32 * m + 16 + 16 * k, object_header(static_cast<std::uint16_t>(m + 1 + k), 0));
    refs.clear();
    for (std::size_t j = 0; j < m; ++j) refs.push_back({32 * j, static_cast<std::uint32_t>(j + 1), 16});
    return canvas;
}

// n collections next to one another, collection k holding objects of the
// given indexes in that order: objects of no bytes and last the name "n<k>"
// (5 bytes), which reference k names; each `least` bytes at least. HDF5
// sizes the table of a collection's objects by its size and grows it to the
// indexes it meets.
std::string one_name_collections(std::size_t n, const std::vector<std::uint16_t>& indexes,
                                 std::vector<HeapRef>& refs, std::vector<std::string>* names = nullptr,
                                 std::size_t least = 0) {
    const std::size_t size = std::max(16 * indexes.size() + 24, least);
    std::string canvas;
    refs.clear();
    if (names != nullptr) names->clear();
    for (std::size_t k = 0; k < n; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "n%04zu", k % 10000);
        std::vector<std::string> texts(indexes.size() - 1);
        texts.push_back(name);
        std::string c = collection(size, texts);
        for (std::size_t i = 0; i < indexes.size(); ++i) test::put_le(c, 16 + 16 * i, indexes[i], 2);
        put_bytes(canvas, size * k, c);
        refs.push_back({size * k, indexes.back(), 5});
        if (names != nullptr) names->push_back(name);
    }
    return canvas;
}

// The collections that references name share no byte: each is walked once.
// Collections next to one another and many references to one collection
// read; collections that overlap, one nested in another or reaching into the
// next, are refused whichever is named first.
TEST(VlenHeap, CollectionsThatOverlapAreRefused) {
    struct Case {
        const char* what;
        std::string canvas;
        std::vector<HeapRef> refs;
        std::string expected;
        std::uintmax_t file_bytes = 0;  // the file grown to that size (a hole), when not 0
    };
    std::vector<Case> cases;
    {
        Case c{"collections next to one another", collection(4096, {"alpha", "beta"}), {}, ""};
        put_bytes(c.canvas, 4096, collection(4096, {"gamma", "delta"}));
        c.refs = {{0, 1, 5}, {4096, 2, 5}, {0, 2, 4}, {4096, 1, 5}};
        c.expected = lines_of({"alpha", "delta", "beta", "gamma"});
        cases.push_back(c);
    }
    {
        std::vector<std::string> texts;
        for (int i = 0; i < 3000; ++i) texts.push_back("name" + std::to_string(i));
        Case c{"3000 references to one collection", collection(128 * 1024, texts), {}, ""};
        for (std::uint32_t i = 0; i < 3000; ++i)
            c.refs.push_back({0, i + 1, static_cast<std::uint32_t>(texts[i].size())});
        c.refs.push_back({0, 7, 5});  // a name twice
        texts.push_back(texts[6]);
        c.expected = lines_of(texts);
        cases.push_back(c);
    }
    // A: 8192 bytes, "alpha" and then an object to its end; B, "beta", starts
    // at 4096 in that object and reaches 4096 bytes beyond A.
    std::string reaching = collection_header(8192) + object_header(1, 5) + "alpha";
    reaching.resize(40, '\0');
    reaching += object_header(2, 8192 - 56);
    put_bytes(reaching, 4096, collection(8192, {"beta"}));
    cases.push_back({"a collection starting in one named before", reaching, {{0, 1, 5}, {4096, 1, 4}}, kOverlap});
    cases.push_back({"a collection reaching into one named before", reaching, {{4096, 1, 4}, {0, 1, 5}}, kOverlap});
    // The same, without the overlap: read.
    std::string apart = reaching.substr(0, 4096);
    test::put_le(apart, 8, 4096, 8);
    test::put_le(apart, 40 + 8, 4096 - 56, 8);
    put_bytes(apart, 4096, collection(8192, {"beta"}));
    cases.push_back({"the same collections apart", apart, {{0, 1, 5}, {4096, 1, 4}}, lines_of({"alpha", "beta"})});
    {
        std::vector<std::string> names;
        // Of 4096 bytes each, the smallest collection HDF5 1.14 reads.
        Case c{"2000 collections of one name each, object 1", "", {}, ""};
        c.canvas = one_name_collections(2000, {1}, c.refs, &names, 4096);
        c.expected = lines_of(names);
        cases.push_back(c);
    }
    {
        Case c{"100 nested collections", "", {}, kOverlap};
        c.canvas = nested_canvas(100, 100, c.refs);
        cases.push_back(c);
    }
    {
        // Tables of 1.5 MiB each (object 65535 in 4096 bytes), 270 MiB in
        // all: beyond the ceiling of tables read whatever the file's size,
        // but within twice a file of 140 MB (most of it a hole) and 16 MiB.
        std::vector<std::string> names;
        Case c{"180 collections whose tables pass 256 MiB, in a file of 140 MB", "", {}, ""};
        c.canvas = one_name_collections(180, {65535}, c.refs, &names, 4096);
        c.expected = lines_of(names);
        c.file_bytes = 140'000'000;
        cases.push_back(c);
    }
    test::TempDir dir;
    const std::string path = dir.file("crafted.h5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_crafted(path, c.canvas, c.refs));
        if (c.file_bytes != 0) std::filesystem::resize_file(path, c.file_bytes);
        EXPECT_GT(peak_reading(path, c.expected), 0);
    }
}

// Crafted collections at two sizes, refused at the same cost:
// - nested collections, refused at the second reference, where walking each
//   of them costs the square of the canvas (1.5 GB for the larger one);
// - one name in each collection of 40 bytes, as object 65535: HDF5 would
//   grow the table of each from 3 entries to 65536 (1.5 MiB; 300 MiB for the
//   smaller file, past the ceiling of tables read whatever the file's size,
//   and 3 GB for the larger one, all of which HDF5 would allocate), refused
//   before HDF5 parses any;
// - the same after an object of index 40000: the table of 4 entries grows
//   to 40001 and then to twice that (80002 entries, not the 65536 that the
//   highest index asks for).
TEST(VlenHeap, CraftedCollectionsCostNoMoreAsTheyGrow) {
    struct Case {
        const char* what;
        std::size_t small, large;
        std::function<std::string(std::size_t, std::vector<HeapRef>&)> canvas;
        // The refusal, for n names in a file of that many bytes.
        std::function<std::string(std::size_t n, std::uintmax_t file_bytes)> refusal;
    };
    // HDF5's tables of n collections, each of `entries` entries of 24 bytes.
    const auto tables = [](std::uint64_t entries) {
        return [entries](std::size_t n, std::uintmax_t file_bytes) {
            return "has global heap collections whose object tables HDF5 would size at " +
                   std::to_string(n * entries * 24) + " bytes, more than 268435456 and far more than the " +
                   std::to_string(file_bytes) + " bytes of its file";
        };
    };
    const std::vector<Case> cases = {
        {"nested collections", 400, 4000,
         [](std::size_t n, std::vector<HeapRef>& refs) { return nested_canvas(n, n, refs); },
         [](std::size_t, std::uintmax_t) { return std::string(kOverlap); }},
        {"objects of index 65535", 200, 2000,
         [](std::size_t n, std::vector<HeapRef>& refs) { return one_name_collections(n, {65535}, refs); },
         tables(65536)},
        {"objects of index 40000 and 65535", 200, 2000,
         [](std::size_t n, std::vector<HeapRef>& refs) { return one_name_collections(n, {40000, 65535}, refs); },
         tables(80002)},
    };
    test::TempDir dir;
    const std::string small = dir.file("small.h5"), large = dir.file("large.h5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<HeapRef> refs;
        ASSERT_TRUE(write_crafted(small, c.canvas(c.small, refs), refs));
        ASSERT_TRUE(write_crafted(large, c.canvas(c.large, refs), refs));
        const long long a = peak_reading(small, c.refusal(c.small, std::filesystem::file_size(small)));
        const long long b = peak_reading(large, c.refusal(c.large, std::filesystem::file_size(large)));
        EXPECT_GT(a, 0);
        EXPECT_GT(b, 0);
        if (a > 0 && b > 0) {
            EXPECT_LT(b - a, 8ll << 20);
        }
    }
}

// String lists as h5py writes them, in several collections: a list given
// whole (contiguous) and a list grown by resizing (deflated chunks), read
// as written.
TEST(VlenHeap, StringListsWrittenByH5pyRead) {
    test::TempDir dir;
    std::ofstream(dir.file("write.py")) << R"(import h5py
names = ["name%05d" % i + "x" * (i % 37) for i in range(20000)]
with h5py.File("whole.h5", "w") as f:
    f.create_dataset("names", data=names, dtype=h5py.string_dtype())
with h5py.File("grown.h5", "w") as f:
    d = f.create_dataset("names", shape=(0,), maxshape=(None,), chunks=(100,), dtype=h5py.string_dtype(),
                         compression="gzip")
    for start in range(0, len(names), 3000):
        part = names[start:start + 3000]
        d.resize((start + len(part),))
        d[start:] = part
)";
    const test::RunResult made = test::run_program("/usr/bin/python3", dir.path(), "write.py");
    if (made.status != 0 && made.out.find("No module named") != std::string::npos) GTEST_SKIP() << made.out;
    ASSERT_EQ(made.status, 0) << made.out;
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "name%05d", i);
        names.push_back(name + std::string(static_cast<std::size_t>(i % 37), 'x'));
    }
    const std::string expected = lines_of(names);
    for (const char* file : {"whole.h5", "grown.h5"}) {
        SCOPED_TRACE(file);
        EXPECT_GT(peak_reading(dir.file(file), expected), 0);
    }
}

}  // namespace
}  // namespace kolt
