// The bytes of an open HDF5 file read directly, for checks that must look
// at what the file stores before HDF5 trusts it (global heap collections,
// the version-1 B-tree of a chunk index). Only files opened through the
// default driver are read this way; others are left to HDF5.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include <kolt/nexus/hdf5/h5_checks.hpp>

#if H5_VERSION_GE(1, 12, 0)
#include <H5VLnative.h>
#endif

namespace kolt::h5::raw {

// Little-endian unsigned value of n (at most 8) bytes.
inline std::uint64_t decode(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}

// Reads bytes of the open file through its own descriptor; nothing beyond
// the end of the file is read or allocated for.
class FileBytes {
public:
    FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    bool within(std::uint64_t offset, std::uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
    bool read(std::uint64_t offset, std::uint64_t n, std::vector<unsigned char>& dest) const {
        if (!within(offset, n)) return false;
        dest.resize(static_cast<std::size_t>(n));
        std::size_t done = 0;
        while (done < dest.size()) {
            const ssize_t got = ::pread(fd_, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Whether the bytes [start, end) meet one of `ranges`, byte ranges of the
// file keyed by where they start and sharing no byte with one another, whose
// ends `end_of` gives: only the ranges just before and after start can.
template <class V, class EndOf>
bool meets(const std::map<std::uint64_t, V>& ranges, std::uint64_t start, std::uint64_t end, EndOf end_of) {
    const auto next = ranges.upper_bound(start);
    return (next != ranges.end() && next->first < end) ||
           (next != ranges.begin() && end_of(std::prev(next)->second) > start);
}

// Byte ranges of the file already taken: a new range must share no byte with
// them.
class Taken {
public:
    const std::map<std::uint64_t, std::uint64_t>& ranges() const { return ranges_; }
    bool take(std::uint64_t start, std::uint64_t end) {
        if (end <= start) return true;
        if (meets(ranges_, start, end, [](std::uint64_t e) { return e; })) return false;
        ranges_.emplace(start, end);
        return true;
    }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;
};

// What inflating a stream within a cap gave.
struct Inflated {
    enum class End { whole, beyond, damaged } end = End::damaged;
    std::uint64_t size = 0;  // bytes given (whole streams)
};

// Inflates the zlib stream `in` as HDF5 does (up to the stream's end; bytes
// after it are left), giving at most `cap` bytes: into `out` when it is
// given, else only counted (through a small buffer of its own). `beyond` when
// the stream would give more than `cap`; `damaged` when it is damaged or the
// input ends before the stream does. (h5_pipeline.cpp)
Inflated inflate_capped(const std::vector<unsigned char>& in, std::uint64_t cap, std::vector<unsigned char>* out);

// floor(log2(n)); 0 for n = 0.
inline unsigned log2_floor(std::uint64_t n) { return n == 0 ? 0 : 63 - static_cast<unsigned>(__builtin_clzll(n)); }

// Undoes a shuffle of `type`-byte elements as HDF5 does: the k-th bytes of
// all whole elements of `in` were stored together, the bytes after the last
// whole element as they are. `out` holds at least as many bytes as `in`.
inline void unshuffle_into(const std::vector<unsigned char>& in, std::size_t type, std::vector<unsigned char>& out) {
    const std::size_t count = type == 0 ? 0 : in.size() / type;
    for (std::size_t k = 0; k < type; ++k)
        for (std::size_t e = 0; e < count; ++e) out[e * type + k] = in[k * count + e];
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(type * count), in.end(),
              out.begin() + static_cast<std::ptrdiff_t>(type * count));
}

// What the file's superblock says about addresses and lengths.
struct Layout {
    std::uint64_t base = 0;    // file offset of address 0 (the user block)
    std::size_t addr_len = 8;  // bytes of a stored address
    std::size_t size_len = 8;  // bytes of a stored length
    unsigned leaf_k = 0;       // the group leaf K (symbol nodes hold 2 leaf K entries); 0: not known
};

// The file address of an open object's header (a dataset, or a file: its root group).
inline std::optional<std::uint64_t> object_address(hid_t object) {
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info{};
    haddr_t addr = HADDR_UNDEF;
    if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0 || H5VLnative_token_to_addr(object, info.token, &addr) < 0)
        return std::nullopt;
#else
    H5O_info_t info{};
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return std::nullopt;
    const haddr_t addr = info.addr;
#endif
    if (addr == HADDR_UNDEF) return std::nullopt;
    return addr;
}

// The undefined address of a file whose addresses take `addr_len` bytes.
inline std::uint64_t undefined_address(std::size_t addr_len) {
    return addr_len >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * addr_len)) - 1;
}

// What walk_object_header found.
enum class HeaderWalk {
    done,        // every message visited, or the visitor stopped the walk
    unreadable,  // not a header HDF5 reads: HDF5 refuses it where the walk stopped
    shared,      // chunks that share bytes of the file
    undecoded,   // a header HDF5 goes on reading where the walk cannot follow it: refused
};

// Message type of a continuation: the address and length of another chunk.
inline constexpr unsigned kContinuationMessage = 0x10;

// Walks the object header at `addr` as HDF5 loads it: the first chunk, then
// every chunk a continuation message names, visiting each message (type,
// data, size) within its chunk; `visit` returns false to end the walk.
// HDF5 keeps every chunk of a header with an entry for each message, so no
// chunk may share a byte with another or with the prefix: the images it
// keeps then take no more than the file. Version 1 headers: a 16-byte
// prefix (version 1, a reserved byte, the message count, the reference
// count, the size of the first chunk, 4 reserved bytes), then messages of
// 8-byte headers (type 2 bytes, size 2, flags 1, 3 reserved) aligned to 8;
// their continuation chunks hold messages alone. Version 2: "OHDR", version
// 2, flags, optional times (16 bytes) and attribute limits (4), the first
// chunk's size (1, 2, 4 or 8 bytes by the flags), messages of 4-byte headers
// (type 1, size 2, flags 1; 2 more bytes of creation order by the flags), a
// 4-byte checksum; continuation chunks are "OCHK", messages and a checksum.
// `visit` is also given each message's flags (0x02: the message is shared,
// kept elsewhere). HeaderWalk::undecoded when HDF5 would go on where the
// walk cannot: *why (when given) then says what is wrong, after "an object
// header whose ".
inline HeaderWalk walk_header_messages(
    const FileBytes& file, const Layout& lay, std::uint64_t addr,
    const std::function<bool(unsigned type, unsigned flags, const unsigned char* data, std::uint64_t size)>& visit,
    std::string* why = nullptr) {
    const auto undecoded = [why](const char* words) {
        if (why != nullptr) *why = words;
        return HeaderWalk::undecoded;
    };
    std::vector<unsigned char> b;
    const std::uint64_t base = lay.base;
    // A prefix at or past the end of the file (and so of the file's
    // allocated space, which HDF5 checks against the end of the file when it
    // opens it) H5C__verify_len_eoa refuses; a signature or version HDF5
    // does not know H5O__prefix_deserialize refuses. Neither reads more
    // first. A prefix the end cuts short HDF5 reads into an image trimmed
    // to the end of allocation, decoding the prefix past it: refused.
    const char* cut = "prefix runs past the end of the file";
    if (addr >= file.size() || base + addr >= file.size()) return HeaderWalk::unreadable;
    if (!file.read(base + addr, 16, b)) return undecoded(cut);
    const bool v2 = std::memcmp(b.data(), "OHDR", 4) == 0;
    if (!v2 && b[0] != 1) return HeaderWalk::unreadable;
    std::uint64_t first_start = 0, first_len = 0;
    unsigned flags = 0;
    if (v2) {
        if (b[4] != 2) return HeaderWalk::unreadable;
        flags = b[5];
        const std::uint64_t at = 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
        const std::size_t size_bytes = std::size_t{1} << (flags & 3);
        if (!file.read(base + addr + at, size_bytes, b)) return undecoded(cut);
        first_len = decode(b.data(), size_bytes);
        first_start = addr + at + size_bytes;
    } else {
        first_len = decode(&b[8], 4);
        first_start = addr + 16;
    }
    Taken taken;
    taken.take(addr, first_start);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks{{first_start, first_len}};
    const std::size_t header = v2 ? ((flags & 0x04) ? 6 : 4) : 8;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const auto [start, len] = chunks[k];
        // The first chunk of a version 2 header is followed by its checksum.
        const std::uint64_t held = v2 && k == 0 ? len + 4 : len;
        // HDF5 allocates a chunk at the size declared for it before it
        // finds that the chunk runs past the end of the file.
        if (start > file.size() || !file.within(base + start, held))
            return undecoded("chunks run past the end of the file");
        if (!taken.take(start, start + held)) return HeaderWalk::shared;
        if (!file.read(base + start, len, b)) return undecoded("chunks run past the end of the file");
        std::uint64_t pos = 0;
        if (v2 && k > 0) {
            // HDF5 takes the checksum from the last 4 bytes of a chunk
            // whatever its length (H5F_get_checksums), then refuses a chunk
            // of another signature (H5O__chunk_deserialize) once it holds
            // the chunk's bytes alone.
            if (len < 8) return undecoded("continuation chunks are too short for their signature and checksum");
            if (std::memcmp(b.data(), "OCHK", 4) != 0) return HeaderWalk::unreadable;
            pos = 4;
        }
        // A version 2 continuation chunk ends with its checksum.
        const std::uint64_t end = v2 && k > 0 ? len - 4 : len;
        while (pos + header <= end) {
            const unsigned type = v2 ? b[pos] : static_cast<unsigned>(decode(&b[pos], 2));
            const std::uint64_t size = decode(&b[pos + (v2 ? 1 : 2)], 2);
            const std::uint64_t data = pos + header;
            // H5O__chunk_deserialize refuses a message that runs past its
            // chunk ("corrupt object header").
            if (size > end - data) return HeaderWalk::unreadable;
            const unsigned char* m = b.data() + data;
            const unsigned message_flags = b[pos + (v2 ? 3 : 4)];
            if (type == kContinuationMessage) {
                // H5O__cont_decode reads the address and length whatever
                // the message's size, from the bytes after a short one.
                if (size < lay.addr_len + lay.size_len)
                    return undecoded("continuation message is shorter than the address and length it holds");
                chunks.emplace_back(decode(m, lay.addr_len), decode(m + lay.addr_len, lay.size_len));
            } else if (!visit(type, message_flags, m, size)) {
                return HeaderWalk::done;
            }
            pos = data + size;
            if (!v2) pos = (pos + 7) / 8 * 8;
        }
    }
    return HeaderWalk::done;
}

// walk_header_messages for a visitor that does not look at the flags.
inline HeaderWalk walk_object_header(
    const FileBytes& file, const Layout& lay, std::uint64_t addr,
    const std::function<bool(unsigned type, const unsigned char* data, std::uint64_t size)>& visit,
    std::string* why = nullptr) {
    return walk_header_messages(
        file, lay, addr,
        [&](unsigned type, unsigned, const unsigned char* m, std::uint64_t size) { return visit(type, m, size); },
        why);
}

// The header of a version-2 B-tree as HDF5 opens it (H5B2__cache_hdr_deserialize):
// "BTHD", version 0, type, node size (4 bytes), record size (2), depth (2),
// split and merge percents, the root's address, its record count (2), the
// tree's record count (a length).
struct Btree2Header {
    unsigned type = 0;
    std::uint64_t node = 0, record = 0, depth = 0, root_records = 0, records = 0;
    // A tree of depth d holds 2^d - 1 records at least (each internal node
    // holds one at least, and has two children).
    bool deeper_than_records() const { return depth >= 64 || (std::uint64_t{1} << depth) - 1 > records; }
};

// The version-2 B-tree header at `addr`; nothing when it is not one HDF5
// opens (beyond the file, another signature or version).
inline std::optional<Btree2Header> read_btree2_header(const FileBytes& file, const Layout& lay, std::uint64_t addr) {
    std::vector<unsigned char> b;
    if (addr > file.size() || !file.read(lay.base + addr, 16 + lay.addr_len + 2 + lay.size_len, b)) return std::nullopt;
    if (std::memcmp(b.data(), "BTHD", 4) != 0 || b[4] != 0) return std::nullopt;
    Btree2Header h;
    h.type = b[5];
    h.node = decode(&b[6], 4);
    h.record = decode(&b[10], 2);
    h.depth = decode(&b[12], 2);
    h.root_records = decode(&b[16 + lay.addr_len], 2);
    h.records = decode(&b[16 + lay.addr_len + 2], lay.size_len);
    return h;
}

// The records a node at `depth` of a version-2 B-tree of `node`-byte nodes
// and `record`-byte records holds at most, as H5B2__hdr_init counts them: a
// leaf fills the node after its prefix (signature, version, type, checksum:
// 10 bytes) with records; an internal node also holds one pointer more than
// records (a child's address, its record count and, below the leaves'
// parents, the records beneath it, each in the bytes its largest value
// needs, H5VM_limit_enc_size; HDF5's count of those wraps as 64-bit
// arithmetic does). 0 when a pointer does not fit the node. `depth` is small
// (see Btree2Header::deeper_than_records).
inline std::uint64_t btree2_node_records(std::uint64_t node, std::uint64_t record, std::size_t addr_len,
                                         unsigned depth) {
    constexpr std::uint64_t prefix = 10;
    const auto count_bytes = [](std::uint64_t n) -> std::uint64_t { return log2_floor(n) / 8 + 1; };
    if (node < prefix) return 0;
    const std::uint64_t leaf = (node - prefix) / record;
    const std::uint64_t leaf_count_bytes = count_bytes(leaf);
    std::uint64_t most = leaf, below = leaf, below_bytes = 0;
    for (unsigned d = 1; d <= depth; ++d) {
        const std::uint64_t pointer = addr_len + leaf_count_bytes + below_bytes;
        if (node < prefix + pointer) return 0;
        most = (node - (prefix + pointer)) / (record + pointer);
        below = (most + 1) * below + most;
        below_bytes = count_bytes(below);
    }
    return most;
}

// The file of an open object, read directly.
struct RawFile {
    FileBytes bytes;
    Layout lay;
};

enum class RawAccess {
    read,          // `out` is set
    other_driver,  // not opened through the default driver: left to HDF5
    wide,          // addresses or lengths of more than 8 bytes (HDF5 writes 16): not walked, refused
    failed,        // HDF5 could not tell the file's descriptor or sizes
};

// Why a dataset whose checks must walk its file is refused when raw_file
// gives RawAccess::wide.
inline constexpr const char* wide_file_words =
    "is in a file whose addresses or lengths take more than 8 bytes, which its checks do not read";

// The file of `object` (a dataset), to be read directly while the object
// stays open. HDF5 takes the base address to be where it found the
// superblock, which is also the size of the user block it reports.
inline RawAccess raw_file(hid_t object, std::optional<RawFile>& out) {
    File file(H5Iget_file_id(object));
    Plist fapl(file ? H5Fget_access_plist(file.get()) : H5I_INVALID_HID);
    Plist fcpl(file ? H5Fget_create_plist(file.get()) : H5I_INVALID_HID);
    if (!fapl || !fcpl) return RawAccess::failed;
    if (H5Pget_driver(fapl.get()) != H5FD_SEC2) return RawAccess::other_driver;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file.get(), fapl.get(), &handle) < 0 || handle == nullptr) return RawAccess::failed;
    struct stat st {};
    const int fd = *static_cast<int*>(handle);
    if (::fstat(fd, &st) != 0) return RawAccess::failed;
    Layout lay;
    hsize_t userblock = 0;
    if (H5Pget_sizes(fcpl.get(), &lay.addr_len, &lay.size_len) < 0 || H5Pget_userblock(fcpl.get(), &userblock) < 0)
        return RawAccess::failed;
    unsigned internal_k = 0;
    if (H5Pget_sym_k(fcpl.get(), &internal_k, &lay.leaf_k) < 0) lay.leaf_k = 0;
    if (lay.addr_len < 2 || lay.size_len < 2) return RawAccess::failed;
    if (lay.addr_len > 8 || lay.size_len > 8) return RawAccess::wide;
    lay.base = userblock;
    out.emplace(RawFile{FileBytes(fd, static_cast<std::uint64_t>(st.st_size)), lay});
    return RawAccess::read;
}

}  // namespace kolt::h5::raw
