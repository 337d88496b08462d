// The shared-message table and the messages kept in its heaps, read from
// the file's bytes as HDF5 reads them.
//
// HDF5 decodes the table message of the superblock extension without
// looking at its size or version (H5O__shmesg_decode) and loads the table it
// names while it opens the file (H5SM_get_info), at whatever address the
// message gives. A message kept in the shared-message heap is found through
// the first index whose types include the message's (H5SM_get_fheap_addr),
// then by its heap ID in that index's fractal heap (H5HF_read): a tiny
// object lies in the ID itself, a managed one at an offset of the heap's
// doubling table, found by descending its indirect blocks to the direct
// block holding it. HDF5 trusts the ID's length to size its buffer before
// it checks it, decodes a tiny object of any length from the 8 bytes of the
// ID, and creates an indirect block it finds missing on the way: each of
// those is refused here before HDF5 reads the message, and so is whatever
// the walk cannot locate as HDF5 would.
#include <kolt/nexus/hdf5/h5_shared_messages.hpp>

#include <kolt/nexus/hdf5/h5_messages.hpp>

#include <algorithm>
#include <cstring>

namespace kolt::h5::raw {

namespace {


// HDF5 writes shared-message heaps of 8-byte heap IDs, unfiltered.
constexpr std::uint64_t kHeapIdBytes = 8;

// Heap ID: its first byte holds a version (bits 6-7, 0) and a type (bits 4-5:
// managed, huge, tiny); a tiny object's length less one in the low 4 bits
// (IDs of at most 17 bytes), the object in the bytes after it.
constexpr unsigned kIdVersionMask = 0xc0, kIdTypeMask = 0x30;
constexpr unsigned kManaged = 0x00, kHuge = 0x10, kTiny = 0x20;

const std::string kept = "has a message kept in the shared-message heap";

}  // namespace

std::string decode_shared_table(const FileBytes& file, const Layout& lay, const unsigned char* m,
                                std::uint64_t size, SharedMessageTable& out) {
    out.indexes.clear();
    const std::uint64_t O = lay.addr_len;
    // Version, the table's address, the number of indexes.
    if (size < 2 + O) return "has a shared-message table message shorter than its fields";
    const std::uint64_t table = decode(m + 1, O);
    const unsigned count = m[1 + O];
    // HDF5 reads the limits of the first index of the table, whatever its
    // number of indexes.
    if (count == 0) return "has a shared-message table of no indexes";
    if (table == undefined_address(O)) return "has a shared-message table at an undefined address";
    // The table: "SMTB", then for each index its version (0), type, message
    // types (2), smallest message (4), list and tree limits and message
    // count (2 each), the index's address and its heap's, then a checksum.
    const std::uint64_t entry = 14 + 2 * O;
    std::vector<unsigned char> b;
    if (table > file.size() || !file.read(lay.base + table, 4 + count * entry + 4, b))
        return "has a shared-message table that runs past the end of the file";
    if (std::memcmp(b.data(), "SMTB", 4) != 0) return "has a shared-message table without its signature";
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* e = &b[4 + i * entry];
        if (e[0] != 0) return "has a shared-message index of a version HDF5 does not read";
        out.indexes.push_back({static_cast<unsigned>(decode(e + 2, 2)), decode(e + 14 + O, O)});
    }
    return {};
}

std::string file_shared_table(const FileBytes& file, const Layout& lay, SharedMessageTable& out) {
    out.indexes.clear();
    // Versions 2 and 3 of the superblock alone have an extension: the
    // signature, the version, two sizes, flags, the base address, then the
    // extension's.
    std::vector<unsigned char> b;
    if (!file.read(lay.base, 12 + 2 * lay.addr_len, b)) return "has a superblock cut short by the end of the file";
    if (b[8] < 2) return {};
    const std::uint64_t extension = decode(&b[12 + lay.addr_len], lay.addr_len);
    if (extension == undefined_address(lay.addr_len)) return {};
    std::string why;
    const auto walk = walk_object_header(file, lay, extension, [&](unsigned type, const unsigned char* m,
                                                                   std::uint64_t size) {
        if (type != 0x0f) return true;
        why = decode_shared_table(file, lay, m, size, out);
        return false;  // HDF5 reads the first
    });
    if (walk == HeaderWalk::shared) return "has a superblock extension header whose chunks share bytes of the file";
    if (walk != HeaderWalk::done) return "has a superblock extension header that its checks cannot read";
    return why;
}

std::string shared_heap_message(const FileBytes& file, const Layout& lay, const SharedMessageTable& table,
                                unsigned type, const unsigned char* id, std::vector<unsigned char>& out) {
    if (table.indexes.empty()) return kept + ", but its file names no shared-message table";
    // Both fill value messages are kept in the index of the newer one.
    const unsigned flag = 1u << (type == kOldFillMessage ? kFillMessage : type);
    const auto index = std::find_if(table.indexes.begin(), table.indexes.end(),
                                    [flag](const SharedMessageIndex& x) { return (x.types & flag) != 0; });
    if (index == table.indexes.end()) return kept + ", but no shared-message index keeps its type";
    const std::uint64_t heap = index->heap;
    if (heap == undefined_address(lay.addr_len)) return kept + ", but the index for its type has no heap";

    // The heap's header (see fractal_heap_refusal in h5_heaps.cpp): "FRHP",
    // version 0, heap ID length (2), filters' length (2), flags (bit 1:
    // direct blocks checksummed), the largest managed object (4), ..., the
    // managed space's size (the first statistic), then the doubling table.
    const std::uint64_t L = lay.size_len, O = lay.addr_len;
    std::vector<unsigned char> b;
    if (heap > file.size() || !file.read(lay.base + heap, 22 + 12 * L + 3 * O, b) ||
        std::memcmp(b.data(), "FRHP", 4) != 0 || b[4] != 0)
        return kept + ", but the heap of its index is not one HDF5 reads";
    const std::uint64_t id_len = decode(&b[5], 2), filter_len = decode(&b[7], 2);
    const bool checksummed = (b[9] & 0x02) != 0;
    const std::uint64_t max_managed = decode(&b[10], 4), managed_size = decode(&b[14 + 2 * L + 2 * O], L);
    const std::uint64_t dt = 14 + 10 * L + 2 * O;
    const std::uint64_t width = decode(&b[dt], 2), start = decode(&b[dt + 2], L);
    const std::uint64_t max_direct = decode(&b[dt + 2 + L], L), heap_bits = decode(&b[dt + 2 + 2 * L], 2);
    const std::uint64_t root = decode(&b[dt + 6 + 2 * L], O), root_rows = decode(&b[dt + 6 + 2 * L + O], 2);
    if (id_len != kHeapIdBytes)
        return kept + " of a heap whose IDs take " + std::to_string(id_len) + " bytes where HDF5 writes 8";
    if (filter_len != 0) return kept + " of a heap that filters its blocks, which HDF5 does not write";
    if (width == 0 || start == 0 || max_direct < start || (width & (width - 1)) != 0 || (start & (start - 1)) != 0 ||
        (max_direct & (max_direct - 1)) != 0 || heap_bits == 0 || heap_bits > 64)
        return kept + ", but the heap of its index has a doubling table HDF5 does not read";

    const unsigned v = id[0];
    if ((v & kIdVersionMask) != 0) return kept + " under a heap ID of a version HDF5 does not read";
    if ((v & kIdTypeMask) == kTiny) {
        const std::uint64_t n = (v & 0x0f) + 1;
        if (n > kHeapIdBytes - 1) return kept + " as a tiny object longer than its heap ID";
        out.assign(id + 1, id + 1 + n);
        return {};
    }
    if ((v & kIdTypeMask) == kHuge) return kept + " as a huge object, which its checks do not follow";
    if ((v & kIdTypeMask) != kManaged) return kept + " under a heap ID of a type HDF5 does not read";

    // A managed object: its offset in the heap (as many bytes as the heap's
    // size in bits takes) and its length (as many as the largest direct
    // block's offsets or the largest managed object take, the fewer).
    const std::uint64_t off_bytes = (heap_bits + 7) / 8;
    const std::uint64_t len_bytes =
        std::min<std::uint64_t>((log2_floor(max_direct) + 7) / 8, log2_floor(max_managed) / 8 + 1);
    if (1 + off_bytes + len_bytes > kHeapIdBytes) return kept + " of a heap whose IDs do not fit 8 bytes";
    const std::uint64_t off = decode(id + 1, off_bytes), len = decode(id + 1 + off_bytes, len_bytes);
    if (off == 0 || off > managed_size || len == 0 || len > max_direct || len > max_managed)
        return kept + " under a heap ID outside its heap";

    // Down the doubling table (H5HF__man_dblock_locate, H5HF_dtable_lookup):
    // row 0 holds `width` blocks of the starting size, row r > 0 as many of
    // start << (r - 1); rows up to the largest direct block's hold direct
    // blocks, the rest indirect ones of as many rows as their size takes.
    // Indirect blocks: "FHIB", version 0, the heap's address, the block's
    // offset in the heap, each child's address, a checksum.
    const unsigned start_bits = log2_floor(start), first_row_bits = start_bits + log2_floor(width);
    const std::uint64_t max_direct_rows = log2_floor(max_direct) - start_bits + 2;
    const auto row_block = [&](std::uint64_t row) { return row == 0 ? start : start << (row - 1); };
    const std::string unlocated = kept + ", but its heap's blocks do not lead to it as HDF5 finds them";
    std::uint64_t block = root, block_size = start, rows = root_rows, rel = off;
    for (int depth = 0; rows > 0; ++depth) {
        if (depth > 64 || rows > 64 || block == undefined_address(O)) return unlocated;
        const std::uint64_t bytes = 5 + O + off_bytes + rows * width * O + 4;
        if (block > file.size() || !file.read(lay.base + block, bytes, b) || std::memcmp(b.data(), "FHIB", 4) != 0 ||
            b[4] != 0 || decode(&b[5], O) != heap)
            return unlocated;
        // HDF5 looks the root's row up from the object's offset, a child's
        // from the offset less the child's own.
        if (depth > 0) {
            const std::uint64_t block_off = decode(&b[5 + O], off_bytes);
            if (block_off > off) return unlocated;
            rel = off - block_off;
        }
        std::uint64_t row = 0, col = 0;
        if (rel < start * width) {
            col = rel / start;
        } else {
            const unsigned high = log2_floor(rel);
            if (high < first_row_bits) return unlocated;
            row = high - first_row_bits + 1;
            if (row >= 64) return unlocated;
            col = (rel - (std::uint64_t{1} << high)) / row_block(row);
        }
        if (row >= rows || col >= width) return unlocated;  // past the block's entries
        const std::uint64_t child = decode(&b[5 + O + off_bytes + (row * width + col) * O], O);
        if (child == undefined_address(O)) return unlocated;  // HDF5 would create the block
        block = child;
        if (row < max_direct_rows) {
            block_size = row_block(row);
            rows = 0;
        } else {
            const unsigned bits = log2_floor(row_block(row));
            if (bits < first_row_bits) return unlocated;
            rows = bits - first_row_bits + 1;
        }
    }
    // The direct block: "FHDB", version 0, the heap's address, the block's
    // offset in the heap, a checksum (when the heap's flags say so), then the
    // objects. HDF5 reads it whole.
    const std::uint64_t overhead = 5 + O + off_bytes + (checksummed ? 4 : 0);
    if (block == undefined_address(O) || block > file.size() || !file.within(lay.base + block, block_size) ||
        !file.read(lay.base + block, overhead, b) || std::memcmp(b.data(), "FHDB", 4) != 0 || b[4] != 0 ||
        decode(&b[5], O) != heap)
        return unlocated;
    const std::uint64_t block_off = decode(&b[5 + O], off_bytes);
    if (block_off > off) return unlocated;
    const std::uint64_t at = off - block_off;
    if (at < overhead || at > block_size || len > block_size - at) return unlocated;
    if (!file.read(lay.base + block + at, len, out)) return unlocated;
    return {};
}

}  // namespace kolt::h5::raw
