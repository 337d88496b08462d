// Heaps HDF5 loads on the way to a dataset, read from the file's bytes
// before HDF5 trusts them.
//
// A local heap (a group's names, an external file list's names) keeps a
// list of its free blocks, which HDF5 follows when it loads the heap, a node
// allocated a step, without noticing a list that loops (H5HL__fl_deserialize):
// the free blocks must be distinct and within the heap's data, so that the
// list takes no more steps than the data hold blocks. The data lie within the
// file whatever the list, and each name HDF5 reads from them up to its NUL
// (a group's link names and soft-link values, where its B-tree and symbol
// nodes point; an external file list's file names) ends within them.
//
// A fractal heap (a dense group's links, the shared-message table's
// messages) may filter its direct blocks. HDF5 unpacks a filtered block
// each time it reads it, growing its buffer for as long as the stream gives
// more, so each filtered block must unpack to exactly its size, as a
// writer's does; a filtered heap whose blocks are not checksummed HDF5 cannot
// read at all (it copies the unpacked block into a buffer it never
// allocated: H5HF__cache_dblock_deserialize). Huge objects (larger than the
// heap's largest managed object) are found through a version-2 B-tree whose
// header HDF5 takes as it stands: its node and record sizes must be those
// HDF5 writes for that tree, the root's records fit a node and its depth the
// records the file holds. A filtered heap's huge objects go through the
// same pipeline, so each record of its tree is followed and its object must
// unpack to exactly the size the record declares, one that a link takes,
// the objects together within what the walk unpacks of a heap. The header's
// filters are decoded as HDF5 decodes them, within the whole header, and its
// table of block sizes must be one HDF5 makes.
//
// Every block of a heap, filtered or not, and every node of its huge-object
// index must lie within the file and be one of its own (its signature and
// version, and for a block the heap's address and its place in the heap as
// its offset, by which HDF5 finds objects in it): HDF5 loads each at any
// address it is given, the undefined one too, and may find another
// structure at that address in its cache. A heap's root block or index is
// taken as undefined only while the heap's statistics say it holds no
// managed or huge object, as HDF5's writers leave them.
//
// What these walks cannot follow as HDF5 will is refused with the reason;
// an exit that leaves a heap to HDF5 names the HDF5 function that refuses it
// there, before it reads anything whose size the file declares.
//
// A cache image (in the superblock extension) holds copies of metadata that
// HDF5 takes in place of the file's at the first lookup, with no checksum
// and no bound: the checks read the file, not the image, so such a file is
// refused before HDF5 opens it.
#include <kolt/nexus/hdf5/h5_heaps.hpp>
#include <kolt/nexus/hdf5/h5_shared_messages.hpp>


#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace kolt::h5::raw {

namespace {

// A local heap: "HEAP", version 0, 3 reserved bytes, the data block's size
// and the offset of the first free block (lengths), the data block's address.
// A free block starts with the offset of the next one (1: none) and its own
// size (lengths); HDF5 checks that each starts within the data and ends
// within it, after reading both from its start.
constexpr std::uint64_t kFreeListEnd = 1;

// Filters a fractal heap's blocks may pass through that the walk unpacks.
constexpr unsigned kDeflate = 1, kShuffle = 2, kFletcher32 = 3;

// What HDF5 writes for the fractal heaps it makes (dense links, shared
// messages): direct blocks of at most 64 KiB. A filtered block unpacks to its
// size, which is then at most that.
constexpr std::uint64_t kMaxDirectBlock = 64 * 1024;

// A filtered heap is a group's links (HDF5 filters no other heap): a huge
// object is one link message, its name and a value of at most 64 KiB (a soft
// or external link's value has a 2-byte length). HDF5 bounds no name, but a
// link name of 16 MiB is no writer's: a huge object of a filtered heap
// unpacks to at most that. HDF5 unpacks one when a lookup meets its name's
// hash, where the walk unpacks every one: together they unpack to at most
// 64 MiB (some 0.1 s of inflating), some thousand names of 64 KiB.
constexpr std::uint64_t kMostHugeLink = std::uint64_t{16} << 20;
constexpr std::uint64_t kMostHugeLinks = std::uint64_t{64} << 20;

// The version-2 B-tree of a heap's huge objects: 512-byte nodes, of type 1
// (unfiltered heap) or 2 (filtered), records of the object's address, length
// and ID (and, filtered, its filter mask and unpacked size).
constexpr std::uint64_t kHugeNodeBytes = 512;
constexpr unsigned kHugeTree = 1, kHugeFilteredTree = 2;

// Why HDF5 would trust the version-2 B-tree header at `addr` beyond what its
// file holds: it must be of `type`, `node_bytes` nodes and `record_bytes`
// records, its records within the file, its depth within its records and
// the root's records within a node of its depth. Words follow "whose ".
std::string btree2_header_refusal(const FileBytes& file, const Layout& lay, std::uint64_t addr, unsigned type,
                                  std::uint64_t node_bytes, std::uint64_t record_bytes, const std::string& what) {
    // HDF5 opens the tree at any address it is given (H5B2_open), and
    // reads an undefined one from a buffer it never filled; one of another
    // structure it may find in its cache as something else.
    if (addr == undefined_address(lay.addr_len)) return what + " lies at an undefined address";
    const auto h = read_btree2_header(file, lay, addr);
    if (!h) return what + " is not a version-2 B-tree header HDF5 reads";
    if (h->type != type)
        return what + " is a tree of type " + std::to_string(h->type) + " where HDF5 writes type " +
               std::to_string(type);
    if (h->node != node_bytes)
        return what + " has nodes of " + std::to_string(h->node) + " bytes where HDF5 writes " +
               std::to_string(node_bytes);
    if (h->record != record_bytes)
        return what + " has records of " + std::to_string(h->record) + " bytes where HDF5 writes " +
               std::to_string(record_bytes);
    if (h->records > file.size() / h->record)
        return what + " declares " + std::to_string(h->records) + " records, more than its file can hold";
    if (h->deeper_than_records())
        return what + " is " + std::to_string(h->depth + 1) + " levels deep, more than its " +
               std::to_string(h->records) + " records need";
    const std::uint64_t most = btree2_node_records(h->node, h->record, lay.addr_len, static_cast<unsigned>(h->depth));
    if (h->root_records > most)
        return what + " has a root that declares " + std::to_string(h->root_records) +
               " records, more than its nodes hold (" + std::to_string(most) + ")";
    return {};
}

// One filter of a pipeline as the heap header encodes it (a filter pipeline
// message): its ID and client values.
struct Filter {
    unsigned id = 0;
    std::vector<std::uint32_t> values;
};

// How the heap header's filter information decoded.
enum class PipelineDecode {
    decoded,
    refused,  // HDF5 refuses it (H5O__pline_decode)
    beyond,   // HDF5 would read past the header it loaded
};

// Decodes the heap header's filter information as H5HF__cache_hdr_deserialize
// has H5O__pline_decode do it: bounded not by the information's declared
// length but by the whole header HDF5 loaded, of which `size` bytes follow
// `p` (the information's own length and the checksum), so that a pipeline
// may run into the checksum. A name is read up to its terminating zero, and
// only the client values are bounded at all (by a length past the header's
// end): what would be read past the header is `beyond`. Version 1: version,
// count, 6 reserved bytes, then for each filter its ID, name length, flags
// and value count (2 bytes each), the name (padded to 8) and the values (4
// bytes each, padded to 8). Version 2: version, count, then for each its ID,
// a name length only for IDs of 256 up, flags, value count, the name
// unpadded and the values.
PipelineDecode decode_pipeline(const unsigned char* p, std::uint64_t size, std::vector<Filter>& out) {
    constexpr unsigned kMostFilters = 32;  // H5Z_MAX_NFILTERS
    if (size < 2) return PipelineDecode::beyond;
    if (p[0] != 1 && p[0] != 2) return PipelineDecode::refused;
    const unsigned version = p[0], count = p[1];
    if (count > kMostFilters) return PipelineDecode::refused;
    std::uint64_t at = version == 1 ? 8 : 2;
    for (unsigned i = 0; i < count; ++i) {
        if (at + 2 > size) return PipelineDecode::beyond;
        Filter f;
        f.id = static_cast<unsigned>(decode(p + at, 2));
        at += 2;
        std::uint64_t name = 0;
        if (version == 1 || f.id >= 256) {
            if (at + 2 > size) return PipelineDecode::beyond;
            name = decode(p + at, 2);
            at += 2;
            if (version == 1 && name % 8 != 0) return PipelineDecode::refused;
        }
        if (at + 4 > size) return PipelineDecode::beyond;
        const std::uint64_t values = decode(p + at + 2, 2);
        at += 4;
        if (name > 0) {
            if (at >= size || std::memchr(p + at, 0, static_cast<std::size_t>(size - at)) == nullptr)
                return PipelineDecode::beyond;
            at += name;
        }
        if (values > 0) {
            if (at > size || 4 * values > size - at) return PipelineDecode::beyond;
            for (std::uint64_t v = 0; v < values; ++v)
                f.values.push_back(static_cast<std::uint32_t>(decode(p + at + 4 * v, 4)));
            at += 4 * values;
            if (version == 1 && values % 2 == 1) at += 4;
        }
        out.push_back(std::move(f));
    }
    return PipelineDecode::decoded;
}

// Unpacks a filtered block (`bytes`, stored with `mask` naming the filters
// skipped) as HDF5's pipeline does, each stage giving at most what the block
// and the stages left take: the size it unpacks to, or nullopt when a stage
// gives more, is damaged, or is not one the walk unpacks. Only sizes are
// followed past the last deflate stage (inflated without keeping its
// output: the stages after it, shuffle and Fletcher-32, keep or strip a
// size), so that the walk holds no more than the stored bytes; with `keep`,
// the unpacked block is left in `bytes` (a direct block, of at most 64 KiB).
std::optional<std::uint64_t> unpacked_size(const std::vector<Filter>& filters, unsigned mask, std::uint64_t block,
                                           std::vector<unsigned char>& bytes, bool keep = false) {
    const auto applied = [&](std::size_t k) { return !(k < 32 && (mask >> k) & 1u); };
    std::vector<unsigned char> out;
    std::uint64_t n = bytes.size();
    bool kept = true;  // `bytes` hold the stage's input
    for (std::size_t k = filters.size(); k-- > 0;) {
        if (!applied(k)) continue;
        // What the stages still to come take: a Fletcher-32 stage strips
        // its 4 bytes.
        std::uint64_t cap = block;
        bool deflate_after = false;
        for (std::size_t j = 0; j < k; ++j) {
            if (applied(j) && filters[j].id == kFletcher32) cap += 4;
            if (applied(j) && filters[j].id == kDeflate) deflate_after = true;
        }
        switch (filters[k].id) {
            case kDeflate: {
                const Inflated r = inflate_capped(bytes, cap, deflate_after || keep ? &out : nullptr);
                if (r.end != Inflated::End::whole) return std::nullopt;
                if (deflate_after || keep)
                    bytes.swap(out);
                else
                    kept = false;
                n = r.size;
                break;
            }
            case kFletcher32:
                if (n < 4) return std::nullopt;
                n -= 4;
                if (kept) bytes.resize(static_cast<std::size_t>(n));
                break;
            case kShuffle: {
                const std::uint64_t type = filters[k].values.empty() ? 1 : filters[k].values[0];
                if (!kept || type <= 1 || bytes.size() / type <= 1) break;
                out.resize(bytes.size());
                unshuffle_into(bytes, static_cast<std::size_t>(type), out);
                bytes.swap(out);
                break;
            }
            default:
                return std::nullopt;
        }
        if (n > cap) return std::nullopt;
    }
    return n;
}

// Visits each record of the huge-object index whose header `h` is at `addr`
// (checked by btree2_header_refusal), of nodes of tree `type`, as H5B2_find
// may reach it: internal nodes ("BTIN") and leaves ("BTLF"), version 0, the
// tree's type, the records, then in internal nodes one pointer more than
// records (a child's address, its record count and, below depth 1, the count
// of records beneath it, each in the bytes H5B2__hdr_init gives them), then a
// checksum. HDF5 reads each node whole and decodes its records into room for
// as many as a node of its depth holds (H5B2__cache_leaf_deserialize,
// H5B2__cache_int_deserialize): each must hold no more, lie within the file
// and share no byte with another node or what `taken` holds. Words follow
// "whose ".
std::string huge_records_refusal(const FileBytes& file, const Layout& lay, std::uint64_t addr, const Btree2Header& h,
                                 unsigned type, Taken& taken,
                                 const std::function<std::string(const unsigned char*)>& visit) {
    const std::uint64_t O = lay.addr_len;
    const std::string what = "heap's huge-object index ";
    std::vector<unsigned char> b;
    if (!file.read(lay.base + addr + 16, O, b)) return {};  // read before, with the rest of the header
    const std::uint64_t root = decode(b.data(), O);
    const auto depth = static_cast<unsigned>(h.depth);
    // The records a node of each depth holds at most, and the bytes of the
    // count of records beneath one.
    std::vector<std::uint64_t> most(depth + 1), beneath_bytes(depth + 1, 0);
    std::uint64_t beneath = 0;
    for (unsigned d = 0; d <= depth; ++d) {
        most[d] = btree2_node_records(h.node, h.record, O, d);
        beneath = d == 0 ? most[0] : (most[d] + 1) * beneath + most[d];
        if (d > 0) beneath_bytes[d] = log2_floor(beneath) / 8 + 1;
    }
    const std::uint64_t count_bytes = log2_floor(most[0]) / 8 + 1;
    struct Node {
        std::uint64_t addr, records;
        unsigned depth;
    };
    std::vector<Node> pending;
    if (h.root_records > 0) pending.push_back({root, h.root_records, depth});
    while (!pending.empty()) {
        const Node n = pending.back();
        pending.pop_back();
        if (n.records > most[n.depth])
            return what + "has a node that declares " + std::to_string(n.records) + " records, more than it holds (" +
                   std::to_string(most[n.depth]) + ")";
        if (n.addr > file.size() || !file.within(lay.base + n.addr, h.node))
            return what + "has a node beyond the end of the file";
        if (!taken.take(n.addr, n.addr + h.node)) return what + "has nodes that share bytes of the file";
        const std::uint64_t pointer = n.depth == 0 ? 0 : O + count_bytes + beneath_bytes[n.depth - 1];
        const std::uint64_t used = 6 + n.records * h.record + (n.depth == 0 ? 0 : (n.records + 1) * pointer);
        if (!file.read(lay.base + n.addr, used, b)) return what + "has a node beyond the end of the file";
        // HDF5 takes a node only of its kind (H5B2__cache_leaf_deserialize,
        // H5B2__cache_int_deserialize); a node at another structure's address
        // it may find in its cache as that structure.
        if (std::memcmp(b.data(), n.depth == 0 ? "BTLF" : "BTIN", 4) != 0 || b[4] != 0 || b[5] != type)
            return what + "has a node that is not one of its own";
        for (std::uint64_t r = 0; r < n.records; ++r)
            if (std::string why = visit(&b[6 + r * h.record]); !why.empty()) return why;
        for (std::uint64_t k = 0; n.depth > 0 && k <= n.records; ++k) {
            const unsigned char* c = &b[6 + n.records * h.record + k * pointer];
            pending.push_back({decode(c, O), decode(c + O, count_bytes), n.depth - 1});
        }
    }
    return {};
}

// A fractal heap's header ("FRHP", version 0, heap ID length (2), filters'
// encoded length (2), flags (bit 1: direct blocks checksummed), the largest
// managed object (4), the next huge ID (a length), the huge objects' tree
// (an address), free space (a length) and its manager (an address), 8
// lengths of statistics, then the doubling table: width (2), starting and
// largest direct block sizes (lengths), the heap's size in bits (2), the
// root's starting rows (2), the root block's address and its rows (2);
// filtered heaps then give the filtered root direct block's size (a length),
// its filter mask (4) and the pipeline), then a checksum. With `ids` given,
// what an ID of the heap is checked against is kept there once the heap's
// blocks are walked.
std::string fractal_heap_refusal(const FileBytes& file, const Layout& lay, std::uint64_t addr,
                                 FractalHeapIds* ids = nullptr) {
    if (addr == undefined_address(lay.addr_len)) return {};  // no heap (a group of compact links)
    const std::uint64_t L = lay.size_len, O = lay.addr_len;
    const std::uint64_t fixed = 22 + 12 * L + 3 * O;
    std::vector<unsigned char> b;
    if (addr > file.size() || !file.read(lay.base + addr, fixed, b)) return "heap lies beyond the end of the file";
    // Another signature or version HDF5 refuses (H5HF__hdr_prefix_decode),
    // unless it finds another structure at that address in its cache.
    if (std::memcmp(b.data(), "FRHP", 4) != 0 || b[4] != 0) return "heap is not a fractal heap HDF5 reads";
    const std::uint64_t id_len = decode(&b[5], 2), filter_len = decode(&b[7], 2);
    const unsigned flags = b[9];
    const std::uint64_t largest_managed = decode(&b[10], 4);
    const std::uint64_t huge_tree = decode(&b[14 + L], O);
    const std::uint64_t table = 14 + 10 * L + 2 * O;
    const std::uint64_t width = decode(&b[table], 2);
    const std::uint64_t start = decode(&b[table + 2], L), max_direct = decode(&b[table + 2 + L], L);
    const std::uint64_t heap_bits = decode(&b[table + 2 + 2 * L], 2);
    const std::uint64_t root = decode(&b[table + 6 + 2 * L], O);
    const std::uint64_t root_rows = decode(&b[table + 6 + 2 * L + O], 2);
    // HDF5 makes tables of powers of two, of block sizes it takes as 32-bit
    // values and heaps of at most 64 bits (the shared-message heap of 40
    // bits also in files of 4-byte lengths), whose first row of indirect
    // blocks lies within the heap; it takes any other table as it stands
    // when it reads one (H5HF_dtable_init), and the rows of its blocks
    // counted from such a table wrap.
    const auto power_of_two = [](std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; };
    if (!power_of_two(width) || !power_of_two(start) || !power_of_two(max_direct) || max_direct < start ||
        max_direct > (std::uint64_t{1} << 31) || heap_bits == 0 || heap_bits > 64 ||
        log2_floor(start) + log2_floor(width) > std::min<std::uint64_t>(heap_bits, log2_floor(max_direct) + 1))
        return "heap has a table of block sizes HDF5 does not make";
    const bool filtered = filter_len > 0;

    // The huge objects' index, which HDF5 opens when an ID names a huge
    // object it cannot locate from the ID alone (H5HF_huge_init: a heap ID
    // length of 0 wraps, and the ID is then taken to hold the object's place).
    const std::uint64_t id_room = id_len == 0 ? UINT32_MAX : id_len - 1;
    const bool huge_direct = filtered ? id_room >= O + L + 4 + L : id_room >= O + L;
    const std::uint64_t huge_record = filtered ? O + L + 4 + L + L : O + L + L;
    // HDF5 opens the index at its address whenever an ID names a huge
    // object (H5HF__huge_op_real), and reaches the root block whenever one
    // names a managed object within the managed space (H5HF__man_op_real),
    // defined or not; its writers leave either undefined only while the heap
    // holds none of it (the statistics: managed space, huge objects).
    const std::uint64_t managed_size = decode(&b[14 + 2 * L + 2 * O], L);
    const std::uint64_t huge_objects = decode(&b[14 + 7 * L + 2 * O], L);
    const bool no_huge_index = huge_tree == undefined_address(lay.addr_len) && huge_objects == 0;
    if (!huge_direct && !no_huge_index) {
        if (std::string why = btree2_header_refusal(file, lay, huge_tree, filtered ? kHugeFilteredTree : kHugeTree,
                                                    kHugeNodeBytes, huge_record, "huge-object index");
            !why.empty())
            return "heap's " + why;
    }
    if (root == undefined_address(lay.addr_len) && managed_size != 0)
        return "heap declares " + std::to_string(managed_size) + " bytes of managed objects but no root block";
    std::vector<Filter> filters;
    std::vector<unsigned char> p;
    if (filtered) {
        if (!(flags & 0x02)) return "heap filters its blocks but does not checksum them, which HDF5 cannot read";
        if (max_direct > kMaxDirectBlock)
            return "heap has filtered blocks of up to " + std::to_string(max_direct) + " bytes where HDF5 writes " +
                   std::to_string(kMaxDirectBlock);
        // Unpacked through the pipeline, huge objects whose places the IDs
        // hold are found only through the records of the group's name index.
        if (huge_direct)
            return "heap keeps the places of its huge objects in their IDs, which its checks do not follow";
        if (!file.read(lay.base + addr + fixed, L + 4 + filter_len + 4, p))
            return "heap lies beyond the end of the file";
        switch (decode_pipeline(&p[L + 4], filter_len + 4, filters)) {
            case PipelineDecode::decoded:
                break;
            case PipelineDecode::refused:
                return {};  // HDF5 refuses it (H5O__pline_decode)
            case PipelineDecode::beyond:
                return "heap's filter information runs past its header";
        }
    }

    const unsigned start_bits = log2_floor(start);
    const unsigned first_row_bits = start_bits + log2_floor(width);
    const std::uint64_t max_direct_rows = log2_floor(max_direct) - start_bits + 2;
    const std::uint64_t max_root_rows = heap_bits - first_row_bits + 1;
    const auto row_block = [&](std::uint64_t row) { return row == 0 ? start : start << (row - 1); };
    const std::uint64_t offset_bytes = (heap_bits + 7) / 8;
    // Where row r of a block starts, from the block's own offset in the heap.
    const auto row_offset = [&](std::uint64_t row) { return row == 0 ? 0 : (width * start) << (row - 1); };
    const std::string unpacks = "heap has a filtered block that does not unpack to its ";
    const std::string not_own = "heap has a block that is not one of its own";
    // HDF5 takes a block only of its signature and version that names the
    // heap's header (H5HF__cache_dblock_deserialize,
    // H5HF__cache_iblock_deserialize).
    const auto own = [&](const unsigned char* at, const char* signature) {
        return std::memcmp(at, signature, 4) == 0 && at[4] == 0 && decode(at + 5, O) == addr;
    };

    // HDF5 places an object in a block by the block's offset in the heap as
    // the block records it (H5HF__man_op_real, H5HF__man_dblock_locate),
    // which its writers make the block's place in its parent.
    const std::string misplaced = "heap has a block whose offset in the heap is not its place in the heap";

    // Every block, node and huge object of the heap is read as one apiece.
    Taken taken;
    std::vector<unsigned char> block;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> written;
    // One direct block at offset `pos` in the heap: `stored` bytes at `at`
    // (unfiltered: its size), `size` unpacked. An undefined one (not yet
    // written) HDF5 refuses to read from (H5HF__man_op_real).
    const auto direct = [&](std::uint64_t at, std::uint64_t stored, unsigned mask, std::uint64_t size,
                            std::uint64_t pos) -> std::string {
        if (at == undefined_address(lay.addr_len)) return {};
        // Unfiltered, HDF5 reads the block whole (up to the largest direct
        // block's size); the walk reads its prefix alone.
        if (!filtered) stored = size;
        if (at > file.size() || !file.within(lay.base + at, stored) ||
            !file.read(lay.base + at, filtered ? stored : std::min<std::uint64_t>(stored, 5 + O + offset_bytes),
                       block))
            return "heap has a block beyond the end of the file";
        if (!taken.take(at, at + std::max<std::uint64_t>(stored, 1)))
            return "heap has blocks that share bytes of the file";
        if (filtered && unpacked_size(filters, mask, size, block, true) != size)
            return unpacks + std::to_string(size) + " bytes";
        if (block.size() < 5 + O + offset_bytes || !own(block.data(), "FHDB")) return not_own;
        if (decode(&block[5 + O], offset_bytes) != pos) return misplaced;
        written.emplace_back(pos, size);
        return {};
    };
    // Indirect blocks: "FHIB", version 0, the heap's address, the block's
    // offset in the heap, then for each row and column a child's address
    // (direct rows, filtered: its stored size and filter mask too), then a
    // checksum. A child indirect block in row r has as many rows as its size
    // gives (H5HF_dtable_size_to_rows).
    const std::uint64_t direct_entry = filtered ? O + L + 4 : O;
    const auto blocks = [&]() -> std::string {
        if (root == undefined_address(lay.addr_len)) return {};  // an empty heap
        if (root_rows == 0)
            return filtered ? direct(root, decode(p.data(), L), static_cast<unsigned>(decode(&p[L], 4)), start, 0)
                            : direct(root, start, 0, start, 0);
        struct Pending {
            std::uint64_t addr, rows, pos;
        };
        std::vector<Pending> pending{{root, root_rows, 0}};
        while (!pending.empty()) {
            const Pending ib = pending.back();
            pending.pop_back();
            // HDF5 sizes the rows' tables by the heap's size and indexes
            // them by the block's rows.
            if (ib.rows > max_root_rows) return "heap has an indirect block of more rows than its table holds";
            const std::uint64_t direct_rows = std::min(ib.rows, max_direct_rows);
            const std::uint64_t entries = 5 + O + offset_bytes + direct_rows * width * direct_entry +
                                          (ib.rows - direct_rows) * width * O;
            if (ib.addr > file.size() || !file.read(lay.base + ib.addr, entries, b))
                return "heap has a block beyond the end of the file";
            if (!own(b.data(), "FHIB")) return not_own;
            if (!taken.take(ib.addr, ib.addr + entries)) return "heap has blocks that share bytes of the file";
            if (decode(&b[5 + O], offset_bytes) != ib.pos) return misplaced;
            std::uint64_t at = 5 + O + offset_bytes;
            for (std::uint64_t row = 0; row < ib.rows; ++row)
                for (std::uint64_t col = 0; col < width; ++col) {
                    const std::uint64_t child = decode(&b[at], O);
                    const std::uint64_t pos = ib.pos + row_offset(row) + col * row_block(row);
                    if (row < max_direct_rows) {
                        const std::uint64_t stored = filtered ? decode(&b[at + O], L) : 0;
                        const auto mask = filtered ? static_cast<unsigned>(decode(&b[at + O + L], 4)) : 0u;
                        at += direct_entry;
                        if (std::string why = direct(child, stored, mask, row_block(row), pos); !why.empty())
                            return why;
                    } else {
                        at += O;
                        // HDF5 would create the block (H5HF__man_dblock_locate),
                        // which a file opened to read refuses.
                        if (child == undefined_address(lay.addr_len)) continue;
                        // Below the table's first row of indirect blocks
                        // (see the table's check above).
                        const unsigned bits = log2_floor(row_block(row));
                        pending.push_back({child, bits - first_row_bits + 1, pos});
                    }
                }
        }
        return {};
    };
    if (std::string why = blocks(); !why.empty()) return why;
    if (ids) {
        ids->walked = true;
        ids->id_len = id_len;
        ids->off_bytes = offset_bytes;
        // H5HF__hdr_finish_init_phase1: the fewer bytes of the largest
        // direct block's offsets and of the largest managed object.
        ids->len_bytes = std::min<std::uint64_t>((log2_floor(max_direct) + 7) / 8,
                                                 largest_managed == 0 ? 1 : log2_floor(largest_managed) / 8 + 1);
        ids->managed_size = managed_size;
        ids->max_len = std::min(max_direct, largest_managed);
        ids->overhead = 5 + O + offset_bytes + ((flags & 0x02) ? 4 : 0);
        ids->huge_index = !huge_direct && !no_huge_index;
        ids->huge_direct = huge_direct;
        ids->addr_len = O;
        ids->size_len = L;
        ids->file_size = file.size();
        std::sort(written.begin(), written.end());
        ids->direct = std::move(written);
    }
    if (huge_direct || no_huge_index) return {};

    // Huge objects: HDF5 reads the stored bytes a record names (unfiltered:
    // the object's address, length and ID) and, filtered, unpacks them
    // through the pipeline for as long as the stream gives more
    // (H5HF__huge_op_real), taking the unpacked size from the stream, not the
    // record, one object at a time. Each must unpack to exactly the size its
    // record declares, as a writer's does, a size HDF5's writers give huge
    // objects: more than the heap's largest managed object (H5HF_insert keeps
    // the others in its blocks) and no more than a link (kMostHugeLink). Each
    // is unpacked in turn, capped at that size, so that the walk holds one
    // object at a time, as HDF5 does, and all of them together no more than
    // kMostHugeLinks. Records of the filtered index: the object's address,
    // stored length, filter mask, unpacked size and ID.
    const auto h = read_btree2_header(file, lay, huge_tree);
    if (!h) return {};  // refused above
    std::uint64_t unpacked = 0;
    return huge_records_refusal(file, lay, huge_tree, *h, filtered ? kHugeFilteredTree : kHugeTree, taken,
                                [&](const unsigned char* r) -> std::string {
        const std::uint64_t at = decode(r, O), stored = decode(r + O, L);
        if (!filtered) {
            if (at > file.size() || !file.within(lay.base + at, stored))
                return "heap has a huge object beyond the end of the file";
            if (!taken.take(at, at + std::max<std::uint64_t>(stored, 1)))
                return "heap has huge objects that share bytes of the file";
            return {};
        }
        const auto mask = static_cast<unsigned>(decode(r + O + L, 4));
        const std::uint64_t size = decode(r + O + L + 4, L);
        if (size <= largest_managed)
            return "heap has a huge object no larger than the objects it keeps in its blocks (" +
                   std::to_string(largest_managed) + " bytes): " + std::to_string(size) + " bytes";
        if (size > kMostHugeLink)
            return "heap has a huge object larger than a link of " + std::to_string(kMostHugeLink) +
                   " bytes: " + std::to_string(size) + " bytes";
        if (size > kMostHugeLinks - unpacked)
            return "heap has huge objects that unpack to more than " + std::to_string(kMostHugeLinks) +
                   " bytes together";
        unpacked += size;
        if (at > file.size() || !file.read(lay.base + at, stored, block))
            return "heap has a huge object beyond the end of the file";
        if (!taken.take(at, at + std::max<std::uint64_t>(stored, 1)))
            return "heap has huge objects that share bytes of the file";
        if (unpacked_size(filters, mask, size, block) != size)
            return "heap has a huge object that does not unpack to its " + std::to_string(size) + " bytes";
        return {};
    });
}

std::string local_heap_refusal(const FileBytes& file, const Layout& lay, std::uint64_t addr) {
    // HDF5 loads a heap at an undefined address from a buffer it never
    // filled (H5F__accum_read).
    if (addr == undefined_address(lay.addr_len)) return "lies at an undefined address";
    const std::uint64_t L = lay.size_len;
    std::vector<unsigned char> b;
    if (addr > file.size() || !file.read(lay.base + addr, 8 + 2 * L + lay.addr_len, b))
        return "lies beyond the end of the file";
    // Another signature or version HDF5 refuses (H5HL__hdr_deserialize),
    // unless it finds another structure at that address in its cache.
    if (std::memcmp(b.data(), "HEAP", 4) != 0 || b[4] != 0) return "is not a local heap HDF5 reads";
    const std::uint64_t data_size = decode(&b[8], L), head = decode(&b[8 + L], L);
    const std::uint64_t data = decode(&b[8 + 2 * L], lay.addr_len);
    // HDF5 refuses a list that starts beyond the data before it reads the
    // data (H5HL__hdr_deserialize).
    if (head != kFreeListEnd && head >= data_size) return {};
    // HDF5 reads the data whole, whatever its free list, with the header
    // when it follows it (H5HL__cache_prefix_get_final_load_size adds its
    // size to the header's, which wraps for a size near 2^64).
    if (data_size > 0 && (data > file.size() || !file.within(lay.base + data, data_size)))
        return "has data beyond the end of the file";
    if (head == kFreeListEnd) return {};
    if (!file.read(lay.base + data, data_size, b)) return "has data beyond the end of the file";
    const std::string loops = "has a free list that loops or leaves its data";
    Taken taken;
    for (std::uint64_t at = head; at != kFreeListEnd;) {
        // HDF5 refuses a block that starts beyond the data, one that names
        // no next (0) and one that ends beyond the data, having allocated no
        // more than a node for each block before it (H5HL__fl_deserialize).
        if (at >= data_size) return {};
        if (2 * L > data_size - at) return loops;  // HDF5 reads the block's fields beyond its data
        const std::uint64_t next = decode(&b[at], L), size = decode(&b[at + L], L);
        if (next == 0 || size > data_size - at) return {};
        if (!taken.take(at, at + std::max(size, 2 * L))) return loops;
        at = next;
    }
    return {};
}

// The names HDF5 reads from a local heap's data block: at an offset into
// the block (H5HL_offset_into refuses one at or past its size), up to the
// name's NUL wherever that lies (strdup, strcmp): a name ends within the
// block when a NUL lies at or after its offset, before `end` (one past the
// block's last NUL).
struct HeapNames {
    std::vector<unsigned char> data;
    std::uint64_t end = 0;
    // Why the name at `at` is refused, in words that follow "has " and
    // name it (`what`); empty when it ends within the block.
    std::string refusal(std::uint64_t at, const char* what) const {
        if (at >= data.size())
            return std::string(what) + " that starts beyond its data (at offset " + std::to_string(at) + " of " +
                   std::to_string(data.size()) + " bytes)";
        if (at >= end) return std::string(what) + " not ended within its data (at offset " + std::to_string(at) + ")";
        return {};
    }
};

// The data block of the local heap at `addr`, checked by local_heap_refusal;
// nullopt when HDF5 refuses the heap as it loads it (another signature or
// version, H5HL__hdr_deserialize).
std::optional<HeapNames> heap_names(const FileBytes& file, const Layout& lay, std::uint64_t addr) {
    const std::uint64_t L = lay.size_len;
    std::vector<unsigned char> b;
    if (addr > file.size() || !file.read(lay.base + addr, 8 + 2 * L + lay.addr_len, b)) return std::nullopt;
    if (std::memcmp(b.data(), "HEAP", 4) != 0 || b[4] != 0) return std::nullopt;
    const std::uint64_t data_size = decode(&b[8], L), data = decode(&b[8 + 2 * L], lay.addr_len);
    HeapNames names;
    if (data_size > 0 && (data > file.size() || !file.read(lay.base + data, data_size, names.data)))
        return std::nullopt;
    for (std::uint64_t i = names.data.size(); i > 0; --i)
        if (names.data[i - 1] == 0) {
            names.end = i;
            break;
        }
    return names;
}

// The names of a group's symbol table, read from `names`, that HDF5 may
// read on the way to a link: the keys of each node of the group's B-tree at
// `tree` (H5G__node_cmp3 compares the name sought with a child's left and
// right keys), the names of the entries of each symbol node beneath it
// (H5G__node_found) and the values of their soft links (cache type 2:
// H5G__ent_to_link). Nodes: "TREE", type 0, level, entries used (2 bytes),
// two siblings, then keys (offsets of names, lengths) and children in turn,
// a key last. Symbol nodes: "SNOD", version 1, a reserved byte, entries
// used (2 bytes), then entries of a name's offset, an object header's
// address, a cache type (4 bytes), 4 reserved and 16 bytes of scratch (a
// soft link's value's offset first, 4 bytes). A node HDF5 refuses as it
// loads it, or met again, is not followed (the path walk refuses it);
// words follow "has ".
std::string symbol_names_refusal(const FileBytes& file, const Layout& lay, std::uint64_t tree,
                                 const HeapNames& names) {
    const std::uint64_t L = lay.size_len, O = lay.addr_len, entry = L + O + 24;
    std::vector<std::uint64_t> pending{tree};
    Taken taken;
    std::vector<unsigned char> b;
    while (!pending.empty()) {
        const std::uint64_t addr = pending.back();
        pending.pop_back();
        if (addr > file.size() || !file.read(lay.base + addr, 8, b)) continue;
        if (std::memcmp(b.data(), "SNOD", 4) == 0) {
            const std::uint64_t used = decode(&b[6], 2);
            // More entries than the node holds: the path walk refuses it.
            if (lay.leaf_k != 0 && used > 2 * std::uint64_t{lay.leaf_k}) continue;
            if (b[4] != 1 || !file.read(lay.base + addr, 8 + used * entry, b) || !taken.take(addr, addr + b.size()))
                continue;
            for (std::uint64_t i = 0; i < used; ++i) {
                const unsigned char* e = &b[8 + i * entry];
                if (std::string why = names.refusal(decode(e, L), "a name"); !why.empty()) return why;
                if (decode(e + L + O, 4) == 2)
                    if (std::string why = names.refusal(decode(e + L + O + 8, 4), "a soft link's value"); !why.empty())
                        return why;
            }
            continue;
        }
        if (std::memcmp(b.data(), "TREE", 4) != 0 || b[4] != 0) continue;
        const std::uint64_t used = decode(&b[6], 2);
        const unsigned level = b[5];
        const std::uint64_t keys = 8 + 2 * O;
        if (!file.read(lay.base + addr, keys + used * (L + O) + L, b) || !taken.take(addr, addr + b.size())) continue;
        for (std::uint64_t i = 0; i <= used; ++i)
            if (std::string why = names.refusal(decode(&b[keys + i * (L + O)], L), "a name"); !why.empty())
                return why;
        // Level 0: the children are symbol nodes.
        for (std::uint64_t i = 0; i < used; ++i) {
            const std::uint64_t child = decode(&b[keys + i * (L + O) + L], O);
            if (level > 0 || child != undefined_address(O)) pending.push_back(child);
        }
    }
    return {};
}

}  // namespace

void NamedHeaps::note(const Layout& lay, unsigned type, const unsigned char* m, std::uint64_t size) {
    if (type == kSymbolTableMessage) {
        // The B-tree's address, then the heap's.
        if (size >= 2 * lay.addr_len) {
            local.push_back(decode(m + lay.addr_len, lay.addr_len));
            symbol_trees.push_back(decode(m, lay.addr_len));
        }
    } else if (type == kExternalFilesMessage) {
        // Version, 3 reserved bytes, slots allocated and used (2 bytes
        // each), the heap of the files' names, then for each slot used the
        // offset of its name, its offset in the file and its size (lengths;
        // those past the message are refused with the message).
        if (size >= 8 + lay.addr_len) {
            external.push_back(decode(m + 8, lay.addr_len));
            std::vector<std::uint64_t>& offsets = external_names.emplace_back();
            const std::uint64_t slot = 3 * lay.size_len;
            for (std::uint64_t i = 0, used = decode(m + 6, 2); i < used; ++i) {
                const std::uint64_t at = 8 + lay.addr_len + i * slot;
                if (at + lay.size_len > size) break;
                offsets.push_back(decode(m + at, lay.size_len));
            }
        }
    } else if (type == kLinkInfoMessage && size >= 2) {
        // Version, flags, the largest creation index (8 bytes, by flag
        // 1), then the fractal heap's address.
        const std::uint64_t at = 2 + ((m[1] & 0x01) ? 8 : 0);
        if (size >= at + lay.addr_len) fractal.push_back(decode(m + at, lay.addr_len));
    }
}

std::string heaps_refusal(const FileBytes& file, const Layout& lay, const NamedHeaps& heaps,
                          std::map<std::uint64_t, FractalHeapIds>* fractal) {
    for (std::size_t i = 0; i < heaps.local.size(); ++i) {
        const std::uint64_t h = heaps.local[i];
        if (std::string why = local_heap_refusal(file, lay, h); !why.empty()) return "local heap " + why;
        if (const auto names = heap_names(file, lay, h))
            if (std::string why = symbol_names_refusal(file, lay, heaps.symbol_trees[i], *names); !why.empty())
                return "local heap has " + why;
    }
    for (std::size_t i = 0; i < heaps.external.size(); ++i) {
        const std::uint64_t h = heaps.external[i];
        if (std::string why = local_heap_refusal(file, lay, h); !why.empty())
            return "external file list's heap " + why;
        // HDF5 takes each name whole (strdup), refusing an empty one, which
        // no writer makes (H5Pset_external): the heap starts with an empty
        // name at offset 0 that no slot names. Its refusals there leave the
        // heap held, and the program ends in a crash at its exit.
        const auto names = heap_names(file, lay, h);
        if (!names) continue;
        for (const std::uint64_t at : heaps.external_names[i]) {
            if (std::string why = names->refusal(at, "a file name"); !why.empty())
                return "external file list's heap has " + why;
            if (names->data[at] == 0)
                return "external file list's heap has an empty file name (at offset " + std::to_string(at) +
                       "), which no writer makes";
        }
    }
    for (const std::uint64_t h : heaps.fractal)
        if (std::string why = fractal_heap_refusal(file, lay, h, fractal ? &(*fractal)[h] : nullptr); !why.empty())
            return "link " + why;
    return {};
}

// A heap ID (H5HF_op, H5HF_read): a byte of version (bits 6-7, 0) and type
// (bits 4-5), then as the type says. A managed object's offset in the heap
// and its length, in the bytes the heap's header gives them
// (H5HF__man_op_real checks them against the managed space and the largest
// object, then reads the direct block the table places the offset in,
// following the offset into an indirect block's rows whatever their count
// and into blocks never written); a huge object's address and length when
// the ID holds them, else the key HDF5 looks up in the heap's huge-object
// index, which it opens at the address the header gives, the undefined one
// too (H5HF__huge_op_real); a tiny object's bytes in the ID itself, its
// length less 1 in bits 0-3 (H5HF_tiny_op_real reads them whatever the ID's
// length). HDF5 reads `id_bytes` of the ID whatever the heap's ID length
// says: every field must lie within those.
std::string heap_id_refusal(const FractalHeapIds& heap, const unsigned char* id, std::uint64_t id_bytes) {
    if (!heap.walked) return {};
    if (heap.id_len != id_bytes)
        return "is read as " + std::to_string(heap.id_len) + " bytes where its record holds " +
               std::to_string(id_bytes);
    const unsigned flags = id[0];
    if ((flags & 0xc0) != 0) return "is of a version HDF5 does not read";
    const std::string outside = "lies outside its heap";
    switch (flags & 0x30) {
        case 0x00: {
            if (1 + heap.off_bytes + heap.len_bytes > id_bytes) return "takes more bytes than the ID holds";
            const std::uint64_t off = decode(id + 1, heap.off_bytes);
            const std::uint64_t len = decode(id + 1 + heap.off_bytes, heap.len_bytes);
            if (off == 0 || off > heap.managed_size || len == 0 || len > heap.max_len) return outside;
            // The direct block holding the offset, among those written.
            auto at = std::upper_bound(heap.direct.begin(), heap.direct.end(),
                                       std::make_pair(off, std::numeric_limits<std::uint64_t>::max()));
            if (at == heap.direct.begin()) return outside;
            --at;
            const std::uint64_t in = off - at->first;
            if (in >= at->second || in < heap.overhead || len > at->second - in) return outside;
            return {};
        }
        case 0x10:
            if (heap.huge_direct) {
                if (1 + heap.addr_len + heap.size_len > id_bytes) return "takes more bytes than the ID holds";
                const std::uint64_t addr = decode(id + 1, heap.addr_len), len = decode(id + 1 + heap.addr_len,
                                                                                       heap.size_len);
                if (addr > heap.file_size || len > heap.file_size - addr) return outside;
                return {};
            }
            if (!heap.huge_index) return "names a huge object of a heap that has no huge-object index";
            return {};
        case 0x20:
            if ((flags & 0x0f) + 1 > id_bytes - 1) return "names a tiny object longer than the ID";
            return {};
        default:
            return "is of a type HDF5 does not read";
    }
}

std::string extension_message_refusal(const FileBytes& file, const Layout& lay, unsigned type,
                                      const unsigned char* m, std::uint64_t size) {
    if (type == kCacheImageMessage)
        return "keeps its metadata in a cache image, which its checks do not read";
    if (type == kDriverInfoMessage) {
        // Version 0, the driver's name (8 bytes), the information's size (2)
        // and the information, which HDF5 copies whole at that size
        // whatever the message holds (H5O_drvinfo_decode) as it opens the
        // file. Drivers write 1 to 1,024 bytes (H5F_MAX_DRVINFOBLOCK_SIZE).
        constexpr std::uint64_t kMostDriverInfo = 1024;
        if (size < 1) return "has a driver information message whose fields run past it";
        if (m[0] != 0) return {};  // refused by H5O_drvinfo_decode
        if (size < 11) return "has a driver information message whose fields run past it";
        const std::uint64_t info = decode(m + 9, 2);
        if (info == 0 || info > kMostDriverInfo)
            return "has a driver information message of " + std::to_string(info) +
                   " bytes of information, which no driver writes";
        if (info > size - 11)
            return "has a driver information message that declares " + std::to_string(info) +
                   " bytes of information in " + std::to_string(size - 11);
        return {};
    }
    if (type != kSharedMessageTableMessage) return {};
    // HDF5 reads the table while it opens the file, and an index's heap when
    // it decodes a message kept there: each index's heap is walked.
    SharedMessageTable table;
    if (std::string why = decode_shared_table(file, lay, m, size, table); !why.empty()) return why;
    for (const SharedMessageIndex& index : table.indexes)
        if (std::string why = fractal_heap_refusal(file, lay, index.heap); !why.empty())
            return "has a shared-message table whose " + why;
    return {};
}

}  // namespace kolt::h5::raw
