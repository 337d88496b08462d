// The version-1 B-tree of a chunk index, walked from the file's bytes before
// HDF5 reads anything through it.
//
// Datasets whose layout message is of version 1 to 3 (files written without
// the latest format, as h5py writes by default) index their chunks in a
// version-1 B-tree. Each leaf entry holds a key (the chunk's stored size, 4
// bytes; its filter mask, 4 bytes; its offset, 8 bytes for each dimension of
// the layout, the last being the value's) and the chunk's address. HDF5
// trusts that tree: it walks it without checking that each node is met once
// (a node named twice is counted twice, a node that names itself loops),
// and for an unfiltered chunk it reads the entry's size into a buffer of
// that size and copies a whole chunk out of it (H5Dread), or copies the
// entry's size into a buffer of a chunk (H5Dread_chunk). So the tree is
// walked here first: each node read once, each child one level below its
// parent, each entry's bytes in the file and shared with no other entry, and
// an unfiltered entry of exactly a chunk's stored size. Nodes and entries
// whose bytes overlap are refused, so that each byte of the file is read at
// most once and the walk costs time and memory linear in the file. What the
// walk finds then bounds what HDF5's lookups cost: the steps of a lookup of
// every chunk (one a level), the nodes, which HDF5 reads (and rereads) at
// their full size whatever they use, and the nodes of a lookup's path, which
// it holds at once with their native form.
//
// The latest format indexes chunks of two unlimited dimensions in a
// version-2 B-tree, whose header declares its node and record sizes, its
// depth and the records of its root: the sizes must be those HDF5 writes for
// the dataset, the root's records fit a node, and the depth is checked
// against the records the header declares and the file holds (HDF5
// descends that many nodes for each lookup); its nodes are then walked as
// the version-1 tree's are, each record count within a node.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kolt/nexus/hdf5/h5_checks.hpp>
#include <kolt/nexus/hdf5/h5_chunk_index.hpp>
#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5 {

namespace {

using raw::decode;
using raw::FileBytes;
using raw::Taken;

constexpr const char* unreadable_index = "has a chunk index that cannot be read";
constexpr const char* repeated_nodes = "has a chunk index whose nodes repeat";
constexpr const char* skipped_levels = "has a chunk index whose levels do not descend one by one";
constexpr const char* shared_chunks = "has chunks that share bytes of the file";

// Messages of an object header that matter here.
constexpr unsigned kLayoutMessage = 0x08;
constexpr unsigned kChunkedClass = 2;

using raw::IndexLayout;

// The index of a chunked layout message (`m`, `size` bytes); nullopt when it
// is not that of a chunked layout. A version 4 message: version, class,
// flags, dimensions, the bytes of each chunk dimension, the chunk
// dimensions, the index type, what that type takes (single chunk with
// filters: a length and a filter mask; fixed array: 1 byte; extensible
// array: 5; version-2 B-tree: 6), then the index address.
std::optional<IndexLayout> chunked_layout(const unsigned char* m, std::uint64_t size, const raw::Layout& lay) {
    if (size < 3) return std::nullopt;
    const unsigned version = m[0];
    IndexLayout out;
    std::uint64_t at = 0;
    if (version == 1 || version == 2) {
        if (m[2] != kChunkedClass) return std::nullopt;
        out.ndims = m[1];
        at = 8;
    } else if (version == 3) {
        if (m[1] != kChunkedClass) return std::nullopt;
        out.ndims = m[2];
        at = 3;
    } else if (version == 4) {
        if (m[1] != kChunkedClass || size < 5) return std::nullopt;
        const unsigned flags = m[2];
        out.ndims = m[3];
        const std::uint64_t dim_bytes = m[4];
        at = 5 + out.ndims * dim_bytes;
        if (size < at + 1 || dim_bytes < 1 || dim_bytes > 8) return std::nullopt;
        out.chunk_bytes = 1;
        for (unsigned d = 0; d < out.ndims; ++d)
            if (__builtin_mul_overflow(out.chunk_bytes, decode(m + 5 + d * dim_bytes, dim_bytes),
                                       &out.chunk_bytes))
                return std::nullopt;
        out.index = m[at++];
        const std::size_t params = out.index == H5D_CHUNK_IDX_FARRAY   ? 1
                                   : out.index == H5D_CHUNK_IDX_EARRAY ? 5
                                                                       : 0;
        if (size < at + params) return std::nullopt;
        std::memcpy(out.params, m + at, params);
        switch (out.index) {
            case H5D_CHUNK_IDX_SINGLE:
                if (flags & 0x02) at += lay.size_len + 4;
                break;
            case H5D_CHUNK_IDX_NONE:
                break;
            case H5D_CHUNK_IDX_FARRAY:
            case H5D_CHUNK_IDX_EARRAY:
                at += params;
                break;
            case H5D_CHUNK_IDX_BT2:
                at += 6;
                break;
            default:
                return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (size < at + lay.addr_len) return std::nullopt;
    out.root = decode(m + at, lay.addr_len);
    out.undefined = out.root == raw::undefined_address(lay.addr_len);
    return out;
}

// Reads the layout message of the object header at `addr`
// (raw::walk_object_header); nullopt when the header cannot be read, its
// chunks share bytes, or the message is not found or is not that of a
// chunked layout.
std::optional<IndexLayout> index_layout(const FileBytes& file, const raw::Layout& lay, std::uint64_t addr) {
    std::optional<IndexLayout> out;
    bool found = false;
    const auto walk =
        raw::walk_object_header(file, lay, addr, [&](unsigned type, const unsigned char* m, std::uint64_t size) {
            if (type != kLayoutMessage) return true;
            found = true;
            out = chunked_layout(m, size, lay);
            return false;
        });
    if (walk != raw::HeaderWalk::done || !found) return std::nullopt;
    return out;
}

// A leaf entry: the chunk's address and stored size.
struct Entry {
    std::uint64_t addr, size;
};

// HDF5 looks a chunk up by descending its index from the root, a node a
// level. An index whose chunks need few levels may still declare many (a
// chain of one-child nodes, or a depth field), so that every lookup, ours
// and HDF5's read alike, costs that many steps. Writers deepen a tree only as
// it fills: even with one entry a node (istore K 1) or splits that leave one
// entry behind, each level costs the file many nodes, and the steps of all
// lookups stay within a few per node and entry of the index. Beyond that
// (kStepsPerNode) the index is refused before any lookup.
constexpr std::uint64_t kStepsPerNode = 16;
constexpr std::uint64_t kStepsAllowed = 4096;

// HDF5 reads each node of a version-1 B-tree at its full size (2K entries,
// whatever it uses, with K from the superblock: H5B_shared_new), its writers
// allocate each node at that size, and HDF5 rereads a node for each lookup
// that reaches it once its cache has let it go: the nodes at their full size
// must fit the file, each within it. For each node it holds HDF5 also keeps
// the node's native form (H5B__cache_deserialize): 2K + 1 keys of
// sizeof(H5D_btree_key_t), room for the offsets of the largest rank
// (H5S_MAX_RANK + 1 of 8 bytes) and the chunk's size and filter mask (4 bytes
// each), 272 bytes whatever the dataset's rank, and 2K child addresses. A
// lookup's whole path, root to leaf, is held at once, each node as its image
// and its native form: the path may take twice the file and room for the
// native form of one node of the largest K (some 37 MB; the image lies in the
// file, so that a root leaf is always taken).
constexpr std::uint64_t kNativeKeyBytes = (H5S_MAX_RANK + 1) * sizeof(hsize_t) + 2 * sizeof(std::uint32_t);
static_assert(kNativeKeyBytes == 272);
constexpr std::uint64_t kPathBytesAllowed = std::uint64_t{64} << 20;

std::string deeper_words(std::uint64_t levels, std::uint64_t chunks) {
    return "has a chunk index " + std::to_string(levels) + " levels deep, more than its " + std::to_string(chunks) +
           " chunks need";
}

// The version-2 B-tree of a chunk index (two unlimited dimensions, latest
// format): its header ("BTHD", version 0, type, node size 4 bytes, record
// size 2, depth 2, split and merge percents, root address, records in the
// root 2, records in the tree (a length), checksum) declares how HDF5 lays
// out and reads its nodes, and HDF5 takes it as it stands: it divides by the
// record size, allocates a node's size for every node it reads, and decodes
// as many records as the root declares into a node of that size. A writer
// makes every chunk index tree alike (H5D__bt2_idx_create): nodes of 2048
// bytes, records of a chunk's address and offsets (8 bytes a dimension of
// the dataset), filtered chunks adding their stored size (in the bytes that
// the layout's chunk size needs, plus one, 8 at most) and filter mask (4
// bytes), of the type of tree for filtered chunks or not. So these must be
// exactly what the dataset and the file give. Every record is stored once,
// so the file holds them all; a tree of depth d holds at least 2^d - 1
// records (each internal node holds one at least, and has two children).
// HDF5 descends `depth` nodes for each lookup, whatever the root holds. The
// root holds no more records than a node of its depth does, as HDF5 counts
// them (H5B2__hdr_init).
constexpr std::uint64_t kBtree2NodeBytes = 2048;  // H5D_BT2_NODE_SIZE
constexpr unsigned kBtree2Chunks = 10, kBtree2FilteredChunks = 11;

// The nodes of a version-2 B-tree whose header passed btree2_refusal. HDF5
// takes the record count of a node from the pointer to it in its parent
// (the root's from the header) and trusts it: it checksums that many records
// and decodes them into room for as many as a node holds
// (H5B2__cache_leaf_verify_chksum, H5B2__cache_int_deserialize), so a count
// beyond that reads and writes past both. So the tree is walked first, each
// node once: each node of a writer's size in the file, sharing no byte with
// another, of the signature, version and type of its level (an internal
// node "BTIN" above the leaves "BTLF", version 0, the tree's type), each
// child a level below its parent, and each count within what a node of its
// level holds. A node's pointers to its children follow its records: the
// child's address, its record count (in the bytes a leaf's largest count
// needs) and, for a child above the leaves, the records beneath it (in the
// bytes the largest such count at its level needs), as H5B2__hdr_init sizes
// them.
std::string btree2_nodes_refusal(const FileBytes& file, const raw::Layout& lay, std::uint64_t header_addr,
                                 const raw::Btree2Header& h) {
    const auto count_bytes = [](std::uint64_t n) -> std::uint64_t { return raw::log2_floor(n) / 8 + 1; };
    const unsigned depth = static_cast<unsigned>(h.depth);  // below 64 (deeper_than_records)
    std::vector<std::uint64_t> most(depth + 1), below_bytes(depth + 1);
    std::uint64_t below = 0;
    for (unsigned d = 0; d <= depth; ++d) {
        most[d] = raw::btree2_node_records(h.node, h.record, lay.addr_len, d);
        below = d == 0 ? most[0] : (most[d] + 1) * below + most[d];  // wraps as HDF5's count does
        below_bytes[d] = count_bytes(below);
    }
    const std::uint64_t count_len = count_bytes(most[0]);
    std::vector<unsigned char> b;
    if (!file.read(lay.base + header_addr + 16, lay.addr_len, b)) return unreadable_index;
    struct Pending {
        std::uint64_t addr, records;
        unsigned depth;
    };
    std::vector<Pending> pending{{decode(b.data(), lay.addr_len), h.root_records, depth}};
    Taken nodes;
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        if (p.records > most[p.depth])
            return "has a chunk index node that declares " + std::to_string(p.records) +
                   " records, more than its nodes hold (" + std::to_string(most[p.depth]) + ")";
        const std::uint64_t at = lay.base + p.addr;
        if (p.addr > file.size() || !file.within(at, h.node))
            return "has a chunk index node of " + std::to_string(h.node) + " bytes beyond the end of its file";
        if (!nodes.take(at, at + h.node)) return repeated_nodes;
        if (!file.read(at, h.node, b)) return unreadable_index;
        if (std::memcmp(b.data(), p.depth > 0 ? "BTIN" : "BTLF", 4) != 0 || b[4] != 0 || b[5] != h.type)
            return unreadable_index;
        if (p.depth == 0) continue;
        const std::uint64_t pointer = lay.addr_len + count_len + (p.depth > 1 ? below_bytes[p.depth - 1] : 0);
        // Within the node: most[] leaves room for the checksum after them.
        const unsigned char* c = b.data() + 6 + p.records * h.record;
        for (std::uint64_t i = 0; i <= p.records; ++i, c += pointer)
            pending.push_back({decode(c, lay.addr_len), decode(c + lay.addr_len, count_len), p.depth - 1});
    }
    return {};
}

std::string btree2_refusal(const FileBytes& file, const raw::Layout& lay, const IndexLayout& layout, bool filtered) {
    if (layout.undefined) return {};
    const auto h = raw::read_btree2_header(file, lay, layout.root);
    if (!h || layout.chunk_bytes == 0) return unreadable_index;
    if (h->type != (filtered ? kBtree2FilteredChunks : kBtree2Chunks))
        return "has a chunk index whose tree is of type " + std::to_string(h->type) + " where " +
               (filtered ? "filtered" : "unfiltered") + " chunks take type " +
               std::to_string(filtered ? kBtree2FilteredChunks : kBtree2Chunks);
    if (h->node != kBtree2NodeBytes)
        return "has a chunk index whose nodes take " + std::to_string(h->node) + " bytes where HDF5 writes " +
               std::to_string(kBtree2NodeBytes);
    std::uint64_t expected = lay.addr_len + 8 * std::uint64_t{layout.ndims - 1};
    if (filtered) expected += raw::chunk_size_length(layout.chunk_bytes) + 4;
    if (h->record != expected)
        return "has a chunk index whose records take " + std::to_string(h->record) + " bytes where its chunks take " +
               std::to_string(expected);
    if (h->records > file.size() / h->record)
        return "has a chunk index that declares " + std::to_string(h->records) + " chunks, more than its file can hold";
    if (h->deeper_than_records()) return deeper_words(h->depth + 1, h->records);
    const std::uint64_t most =
        raw::btree2_node_records(h->node, h->record, lay.addr_len, static_cast<unsigned>(h->depth));
    if (h->root_records > most)
        return "has a chunk index whose root declares " + std::to_string(h->root_records) +
               " records, more than its nodes hold (" + std::to_string(most) + ")";
    return btree2_nodes_refusal(file, lay, layout.root, *h);
}

}  // namespace

std::string btree_index_refusal(const Dataset& ds, const ChunkGrid& g) {
    H5D_chunk_index_t index{};
    if (!g.chunked || H5Dget_chunk_index_type(ds.get(), &index) < 0) return unreadable_index;
    // A single chunk and chunks placed at creation have no index to walk:
    // the layout message gives the one chunk's address and stored size
    // (which filtered_chunks_refusal bounds by the file), or HDF5 computes
    // each chunk's address from the first (chunks of the layout's size, and
    // no more of them than the file holds: grid_of).
    if (index != H5D_CHUNK_IDX_BTREE && index != H5D_CHUNK_IDX_BT2 && index != H5D_CHUNK_IDX_FARRAY &&
        index != H5D_CHUNK_IDX_EARRAY)
        return {};
    std::optional<raw::RawFile> raw_file;
    switch (raw::raw_file(ds.get(), raw_file)) {
        case raw::RawAccess::other_driver:
            // Its bytes are not the walk's to read: the index is not walked,
            // and HDF5 would trust it.
            return "is in a file opened through a driver whose bytes its checks do not read";
        case raw::RawAccess::wide:
            return raw::wide_file_words;
        case raw::RawAccess::failed:
            return unreadable_index;
        case raw::RawAccess::read:
            break;
    }
    const FileBytes& file = raw_file->bytes;
    const raw::Layout& lay = raw_file->lay;
    File f(H5Iget_file_id(ds.get()));
    Plist fcpl(f ? H5Fget_create_plist(f.get()) : H5I_INVALID_HID);
    unsigned istore_k = 0;
    if (!fcpl || H5Pget_istore_k(fcpl.get(), &istore_k) < 0) return unreadable_index;
    const auto oh = raw::object_address(ds.get());
    if (!oh) return unreadable_index;
    std::optional<IndexLayout> layout;
    try {
        layout = index_layout(file, lay, *oh);
    } catch (...) {
        return unreadable_index;
    }
    if (!layout || layout->ndims != g.dims.size() + 1 || layout->index != static_cast<unsigned>(index))
        return unreadable_index;
    if (index == H5D_CHUNK_IDX_FARRAY || index == H5D_CHUNK_IDX_EARRAY) {
        try {
            return raw::array_index_refusal(ds, g, file, lay, *layout);
        } catch (...) {
            return unreadable_index;
        }
    }
    if (index == H5D_CHUNK_IDX_BT2) {
        try {
            return btree2_refusal(file, lay, *layout, g.filtered);
        } catch (...) {
            return unreadable_index;
        }
    }
    if (layout->undefined) return {};  // no chunk stored yet

    // Each node: "TREE", node type, level, entries used (2 bytes), the left
    // and right siblings, then keys and child addresses in turn, one key
    // more than children. HDF5 refuses a node of more than 2K entries, and
    // reads every node at the size of 2K entries.
    const std::uint64_t key = 8 + 8 * std::uint64_t{layout->ndims};
    const std::uint64_t entry = key + lay.addr_len;
    const std::uint64_t node_header = 8 + 2 * std::uint64_t{lay.addr_len};
    const std::uint64_t most_entries = 2 * std::uint64_t{istore_k};
    const std::uint64_t full_node = node_header + most_entries * entry + key;
    const std::uint64_t native_node = (most_entries + 1) * kNativeKeyBytes + most_entries * sizeof(haddr_t);
    try {
        const std::string full_size = "HDF5 reads at " + std::to_string(full_node) + " bytes";
        Taken nodes;                // read at once, so that no byte is read twice
        std::vector<Entry> entries;  // of the chunks, then of the nodes too
        std::vector<unsigned char> b;
        struct Pending {
            std::uint64_t addr;
            int level;  // the level the node must have; -1 for the root
        };
        std::vector<Pending> pending{{layout->root, -1}};
        std::uint64_t node_count = 0, levels = 1;
        while (!pending.empty()) {
            const Pending p = pending.back();
            pending.pop_back();
            const std::uint64_t at = lay.base + p.addr;
            if (p.addr > file.size() || !file.read(at, node_header, b)) return unreadable_index;
            if (std::memcmp(b.data(), "TREE", 4) != 0 || b[4] != 1) return unreadable_index;
            const int level = b[5];
            const std::uint64_t used = decode(&b[6], 2);
            if (p.level >= 0 && level != p.level) return skipped_levels;
            if (p.level < 0) levels = static_cast<std::uint64_t>(level) + 1;
            if (used > most_entries) return unreadable_index;
            const std::uint64_t bytes = node_header + used * entry + key;
            if (!file.within(at, bytes)) return unreadable_index;
            if (!file.within(at, full_node))
                return "has a chunk index node that " + full_size + ", beyond the end of its file";
            if (!nodes.take(at, at + bytes)) return repeated_nodes;
            if (!file.read(at, bytes, b)) return unreadable_index;
            ++node_count;
            for (std::uint64_t i = 0; i < used; ++i) {
                const unsigned char* k = &b[node_header + i * entry];
                const std::uint64_t child = decode(k + key, lay.addr_len);
                if (level > 0) {
                    pending.push_back({child, level - 1});
                    continue;
                }
                const std::uint64_t size = decode(k, 4);
                if (!g.filtered && !g.stored_form(size))
                    return "has an unfiltered chunk of " + std::to_string(size) + " bytes where its chunks hold " +
                           std::to_string(g.bytes);
                if (child > file.size() || !file.within(lay.base + child, size))
                    return "has a chunk of " + std::to_string(size) + " bytes beyond the end of its file";
                if (size != 0) entries.push_back({lay.base + child, size});
            }
        }
        // The chunks share no byte with one another, nor with the nodes:
        // sorted by where they start, each ends before the next starts.
        const std::uint64_t chunk_entries = entries.size();
        for (const auto& [start, end] : nodes.ranges()) entries.push_back({start, end - start});
        std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.addr < y.addr; });
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i].addr - entries[i - 1].addr < entries[i - 1].size) return shared_chunks;
        // The nodes as HDF5 reads them, and what it holds for a lookup's path.
        std::uint64_t all = 0, path = 0;
        if (__builtin_mul_overflow(node_count, full_node, &all) || all > file.size())
            return "has a chunk index of " + std::to_string(node_count) + " nodes that " + full_size +
                   " each, more than the " + std::to_string(file.size()) + " bytes of its file";
        if (__builtin_mul_overflow(levels, full_node + native_node, &path) ||
            path > 2 * file.size() + kPathBytesAllowed)
            return "has a chunk index " + std::to_string(levels) + " levels deep whose nodes HDF5 holds at " +
                   std::to_string(full_node + native_node) + " bytes each, far more than the " +
                   std::to_string(file.size()) + " bytes of its file";
        // The steps of a lookup of every chunk of the grid.
        const std::uint64_t allowed = kStepsPerNode * (node_count + chunk_entries) + kStepsAllowed;
        std::uint64_t steps = 0;
        if (__builtin_mul_overflow(std::uint64_t{g.grid}, levels, &steps) || steps > allowed) {
            // Chunks never written beyond what chunk_refusal takes refuse the
            // dataset by themselves, and are the cause when the index is as
            // deep as its stored chunks need (a sparse grid): named first.
            if (std::string why = unwritten_refusal(g, chunk_entries); !why.empty()) return why;
            return deeper_words(levels, chunk_entries);
        }
    } catch (...) {
        return cannot_be_read;  // no memory for the entries
    }
    return {};
}

}  // namespace kolt::h5
