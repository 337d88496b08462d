// The objects on the way to a dataset, read from the file's bytes before
// HDF5 walks them: HDF5 keeps every chunk of an object header that its
// continuation messages name, descends a group's version-1 B-tree holding
// each node of the path at the full size the superblock's K gives it
// (without checking that levels descend), sizes the tables of a dense
// group's name index from the node and record sizes its header declares and
// decodes as many records of each of its nodes as the node's parent says.
// None of that is bounded by the file unless the file is what a writer
// makes of it, which is what is checked here; so are the headers HDF5 loads
// while it opens the file, before any path, the files external links lead
// to, and what HDF5 decodes of the object's own header when it opens it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <kolt/foundation/core/file_system.hpp>
#include <kolt/nexus/hdf5/h5_checks.hpp>
#include <kolt/nexus/hdf5/h5_checksum.hpp>
#include <kolt/nexus/hdf5/h5_file_bytes.hpp>
#include <kolt/nexus/hdf5/h5_heaps.hpp>
#include <kolt/nexus/hdf5/h5_messages.hpp>
#include <kolt/nexus/hdf5/h5_shared_messages.hpp>

namespace kolt::h5 {

namespace {

using raw::decode;
using raw::FileBytes;
using raw::Taken;

constexpr const char* shared_header_words = "is reached through an object header whose chunks share bytes of the file";
constexpr const char* shared_root_words = "has a root group or superblock extension header whose chunks share bytes of the file";
constexpr const char* unreadable_root_words = "has a root group or superblock extension header that its checks cannot read";
constexpr const char* repeated_nodes_words = "is reached through a group whose index nodes share bytes of the file";
constexpr const char* name_index_words = "is reached through a group whose name index is not one HDF5 writes";
constexpr const char* node_past_end_words = "is reached through a group whose index has a node past the end of the file";
constexpr const char* not_a_node_words = "is reached through a group whose index has a node that is not a group index node";
constexpr const char* node_entries_words =
    "is reached through a group whose index has a node of more entries than the file's group K allows";
constexpr const char* not_a_symbol_node_words =
    "is reached through a group whose index leads to a symbol node that is not one";
constexpr const char* symbol_node_entries_words =
    "is reached through a group whose symbol node holds more entries than the file's leaf K allows";
constexpr const char* no_name_index_words =
    "is reached through a group whose link info names a link heap but no name index";
constexpr const char* short_link_info_words = "is reached through a group whose link info message is shorter than its fields";
constexpr const char* short_symbol_table_words =
    "is reached through a group whose symbol table message is shorter than its fields";
constexpr const char* unfollowed_link_words = "is reached through a link that its checks cannot follow";
constexpr const char* external_value_words = "is reached through an external link whose file and object names are not stored whole";
constexpr const char* shared_elsewhere_words =
    "has a committed datatype or other shared message whose object header's chunks share bytes of the file";
constexpr const char* shared_loop_words =
    "has a committed datatype or other shared message whose object headers lead back to one another";
constexpr const char* shared_version_words = "has a shared message of a version HDF5 does not read";
constexpr const char* shared_short_words = "has a shared message shorter than its fields";
constexpr const char* shared_unreadable_words =
    "has a committed datatype or other shared message whose object header its checks cannot read";
// Writers keep a shared message in one other header (a committed datatype)
// or in the shared-message heap; HDF5 follows a message shared again
// recursively, to the end of its stack.
constexpr int kSharedSteps = 4;
constexpr const char* shared_chain_words =
    "has a committed datatype or other shared message that is shared again through more than 4 object headers";

// Messages of a group's object header that lead to its links:
// raw::kLinkInfoMessage and raw::kSymbolTableMessage.
using raw::kLinkInfoMessage;
using raw::kSymbolTableMessage;
// Messages of a dataset's header that HDF5 decodes when it opens it, and
// that may be kept in another object header (a committed datatype, or any
// of them shared that way): the dataspace, datatype, fill value (old and
// new) and filter pipeline; the layout, which is never shared.
using raw::kDataspaceMessage;
using raw::kDatatypeMessage;
using raw::kFillMessage;
using raw::kLayoutMessage;
using raw::kOldFillMessage;
using raw::kPipelineMessage;
constexpr unsigned kSharedFlag = 0x02;

// Where a group keeps its links. HDF5 looks a name up (H5G__obj_lookup)
// through the group's first link info message whenever it has one: in the
// link messages of its header (compact storage) or, when the message names
// a fractal heap, in the version-2 B-tree indexing names (dense storage);
// only a group without one is looked up through its first symbol table
// message, a version-1 B-tree of symbol nodes.
struct GroupIndex {
    bool link_info = false;
    std::optional<std::uint64_t> symbol_tree;
    std::optional<std::uint64_t> name_index;
    std::uint64_t link_heap = 0;  // the heap the name index's IDs lead into
};

struct HeaderLinks {
    std::string refusal;
    GroupIndex index;
};

// The heaps one walk has walked, by kind and address, with what was found:
// a heap named again (by another message of a header, or by another header
// on the way) is walked once, as HDF5 loads it once into its cache.
class HeapsWalked {
public:
    // raw::heaps_refusal of `heaps`, each heap walked at most once a walk
    // (a group's local heap with the B-tree whose names it holds; an
    // external file list's heap with the names its slots use).
    std::string refusal(const FileBytes& file, const raw::Layout& lay, const raw::NamedHeaps& heaps) {
        // In the order raw::heaps_refusal takes them, one at a time.
        const std::vector<std::uint64_t>* kinds[] = {&heaps.local, &heaps.external, &heaps.fractal};
        for (int kind = 0; kind < 3; ++kind)
            for (std::size_t i = 0; i < kinds[kind]->size(); ++i) {
                const std::uint64_t addr = (*kinds[kind])[i];
                raw::NamedHeaps one;
                std::vector<std::uint64_t> key{static_cast<std::uint64_t>(kind), addr};
                if (kind == 0) {
                    one.local.push_back(addr);
                    one.symbol_trees.push_back(heaps.symbol_trees[i]);
                    key.push_back(heaps.symbol_trees[i]);
                } else if (kind == 1) {
                    one.external.push_back(addr);
                    one.external_names.push_back(heaps.external_names[i]);
                    key.insert(key.end(), heaps.external_names[i].begin(), heaps.external_names[i].end());
                } else {
                    one.fractal.push_back(addr);
                }
                const auto [at, first] = seen_.try_emplace(std::move(key));
                if (first) at->second = raw::heaps_refusal(file, lay, one, &fractal_);
                if (!at->second.empty()) return at->second;
            }
        return {};
    }

    // What the walk of the fractal heap at `addr` found, once walked
    // without refusal.
    const raw::FractalHeapIds* fractal(std::uint64_t addr) const {
        const auto at = fractal_.find(addr);
        return at == fractal_.end() ? nullptr : &at->second;
    }

private:
    std::map<std::vector<std::uint64_t>, std::string> seen_;
    std::map<std::uint64_t, raw::FractalHeapIds> fractal_;
};

// Walks the object header at `addr` (raw::walk_object_header), noting where
// a group keeps its links, and refuses the heaps it names (words that
// follow "is reached through a group whose "), a header the walk cannot
// follow as HDF5 does, and index messages too short for the fields HDF5
// decodes from them (H5O__linfo_decode, H5O__stab_decode read them whatever
// the message's size). A header HDF5 refuses where the walk stops
// (HeaderWalk::unreadable) is left to HDF5: it refuses the lookup there.
HeaderLinks walk_header(const FileBytes& file, const raw::Layout& lay, std::uint64_t addr, HeapsWalked& walked) {
    HeaderLinks out;
    raw::NamedHeaps heaps;
    bool link_info = false, symbol_table = false, short_link_info = false, short_symbol_table = false;
    std::string why;
    const auto walk = raw::walk_object_header(
        file, lay, addr,
        [&](unsigned type, const unsigned char* m, std::uint64_t size) {
            heaps.note(lay, type, m, size);
            if (type == kSymbolTableMessage && !symbol_table) {
                symbol_table = true;
                if (size >= 2 * lay.addr_len)
                    out.index.symbol_tree = decode(m, lay.addr_len);
                else
                    short_symbol_table = true;
            } else if (type == kLinkInfoMessage && !link_info) {
                // Version, flags, the largest creation index (8 bytes, by
                // flag 1), the fractal heap's address, the name index's,
                // the creation-order index's (by flag 2).
                link_info = true;
                const unsigned flags = size >= 2 ? m[1] : 0;
                const std::uint64_t at = 2 + ((flags & 0x01) ? 8 : 0);
                if (size < at + ((flags & 0x02) ? 3 : 2) * lay.addr_len) {
                    short_link_info = true;
                } else if (decode(m + at, lay.addr_len) != raw::undefined_address(lay.addr_len)) {
                    out.index.link_heap = decode(m + at, lay.addr_len);
                    out.index.name_index = decode(m + at + lay.addr_len, lay.addr_len);
                }
            }
            return true;
        },
        &why);
    out.index.link_info = link_info;
    if (walk == raw::HeaderWalk::shared) {
        out.refusal = shared_header_words;
    } else if (walk == raw::HeaderWalk::undecoded) {
        out.refusal = "is reached through an object header whose " + why;
    } else if (walk == raw::HeaderWalk::done) {
        // The message HDF5 looks names up through: the link info message
        // when there is one, whatever the symbol table message.
        if (link_info ? short_link_info : short_symbol_table)
            out.refusal = link_info ? short_link_info_words : short_symbol_table_words;
        else if (std::string heap_why = walked.refusal(file, lay, heaps); !heap_why.empty())
            out.refusal = "is reached through a group whose " + heap_why;
    }
    return out;
}

// Nodes of groups' indexes a walk has checked already, with all beneath
// them: another group's index that names one (no writer shares them, but
// HDF5 keeps each node it loaded in its cache) is not walked again there.
struct NodesWalked {
    std::set<std::uint64_t> symbol;
    // A name index's node by its address, depth and record count (what it
    // is checked against), with the link heap its records' IDs were checked
    // against.
    std::map<std::tuple<std::uint64_t, unsigned, std::uint64_t>, std::uint64_t> name;
};

// Walks a group's version-1 B-tree from its root: each node read once at the
// full size HDF5 reads it (a header, 2K child addresses and 2K + 1 keys, K
// the superblock's for groups) sharing no byte with another node, so that
// the path HDF5 holds during a lookup takes no more than the file (nor can
// it loop). H5B_find reads only the nodes on its way to the name, so every
// node must be one HDF5 reads as such: within the file, a group node, and
// of no more entries than 2K. Node: "TREE", type (0 for groups), level,
// entries used (2 bytes), two sibling addresses, then keys (lengths) and
// child addresses in turn. The children of level 0 are symbol nodes, which
// HDF5 reads at the full size the superblock's leaf K gives them (a header,
// 2 leaf K entries of a name offset, a header address, 24 bytes of cache)
// into room for 2 leaf K entries, whatever their count says
// (H5G__cache_node_deserialize), at any address the tree gives, the
// undefined one too: each must lie within the file and be a symbol node
// ("SNOD", version 1, a reserved byte, its count of entries) of no more
// entries than that.
std::string walk_symbol_tree(const FileBytes& file, const raw::Layout& lay, std::uint64_t root, unsigned k,
                             unsigned leaf_k, NodesWalked& walked) {
    const std::uint64_t node_bytes = 8 + 2 * lay.addr_len + 2 * std::uint64_t{k} * lay.addr_len +
                                     (2 * std::uint64_t{k} + 1) * lay.size_len;
    const std::uint64_t symbol_node_bytes = 8 + 2 * std::uint64_t{leaf_k} * (lay.size_len + lay.addr_len + 24);
    struct Node {
        std::uint64_t addr;
        bool symbols;
    };
    std::vector<Node> pending{{root, false}};
    std::set<std::uint64_t> symbol_nodes;
    Taken taken;
    std::vector<unsigned char> b;
    std::vector<std::uint64_t> checked;
    while (!pending.empty()) {
        const Node n = pending.back();
        pending.pop_back();
        const std::uint64_t bytes = n.symbols ? symbol_node_bytes : node_bytes;
        if (n.addr > file.size() || !file.within(lay.base + n.addr, bytes) || !file.read(lay.base + n.addr, 8, b))
            return node_past_end_words;
        if (n.symbols) {
            // HDF5 reads one symbol node a lookup, of the leaf's size: each
            // is walked once, whatever else its bytes lie within.
            if (!symbol_nodes.insert(n.addr).second) continue;
            if (std::memcmp(b.data(), "SNOD", 4) != 0 || b[4] != 1) return not_a_symbol_node_words;
            if (decode(&b[6], 2) > 2 * std::uint64_t{leaf_k}) return symbol_node_entries_words;
            continue;
        }
        if (walked.symbol.count(n.addr) != 0) continue;
        checked.push_back(n.addr);
        if (!taken.take(n.addr, n.addr + bytes)) return repeated_nodes_words;
        if (!file.read(lay.base + n.addr, node_bytes, b)) return node_past_end_words;
        if (std::memcmp(b.data(), "TREE", 4) != 0 || b[4] != 0) return not_a_node_words;
        const std::uint64_t used = decode(&b[6], 2);
        if (used > 2 * std::uint64_t{k}) return node_entries_words;
        const std::size_t children = 8 + 2 * lay.addr_len + lay.size_len;
        for (std::uint64_t i = 0; i < used; ++i)
            pending.push_back({decode(&b[children + i * (lay.addr_len + lay.size_len)], lay.addr_len), b[5] == 0});
    }
    walked.symbol.insert(checked.begin(), checked.end());
    return {};
}

// The header of a dense group's name index, a version-2 B-tree: "BTHD",
// version 0, type 5, node size (4 bytes), record size (2), depth (2), split
// and merge percents, the root's address, its record count (2), the tree's
// record count (a length), a checksum. HDF5 allocates and clears a page of
// the node size, and a table of node size / record size offsets, when it
// loads the header, and divides by the record size: both must be those HDF5
// writes for the index, 512-byte nodes of 11-byte records (a 4-byte hash
// and a 7-byte heap ID, whatever the record size says). HDF5 takes the
// tree's type from the header, and would search names in a tree of another
// kind. A header past the end of the file, or of another signature or
// version, is refused too: H5B2__cache_hdr_deserialize would refuse it (or
// H5FD_read, for one the end of the file cuts), but HDF5 may find another
// structure at that address in its cache first.
//
// H5B2_find then descends from the root to the name, reading each node on
// its way whole and decoding as many records as its parent (the header, for
// the root) says it holds, into room for as many as a node of its depth
// holds, and sums its checksum over those records before it compares it
// (H5B2__cache_leaf_verify_chksum, H5B2__cache_int_verify_chksum): a count
// beyond the node runs past it. So every node is walked, once, as HDF5
// would read it on the way to any name: its records within what a node of
// its depth holds (H5B2__hdr_init's counts, as a writer's nodes split before
// they overflow), the node within the file and sharing no byte with another
// node or the header, a leaf ("BTLF") at depth 0 and an internal node
// ("BTIN") above, version 0, of the tree's type, and its checksum that of
// its bytes. Internal nodes hold, after their records, one pointer more than
// records: a child's address, its record count and, below depth 1, the
// count of records beneath it, each in the bytes H5B2__hdr_init gives them.
// The tree's records must fit the file and its depth its records.
//
// Each record's heap ID is one HDF5 follows in the group's link heap
// `heap_addr`, as `heap`'s walk found it (raw::heap_id_refusal): HDF5
// compares a name by the link it reads through the ID of each record whose
// hash matches (H5G__dense_btree2_name_compare), and reads the link found
// through it again, so every record is checked. A node is checked once,
// against one heap: no writer shares a node between groups. Words follow
// "is reached through a group whose ".
std::string check_name_index(const FileBytes& file, const raw::Layout& lay, std::uint64_t addr, NodesWalked& walked,
                             const raw::FractalHeapIds* heap, std::uint64_t heap_addr) {
    // HDF5 opens the index of a group whose link heap is defined, at any
    // address, the undefined one too (H5G__obj_get_linfo).
    if (addr == raw::undefined_address(lay.addr_len)) return no_name_index_words;
    const auto h = raw::read_btree2_header(file, lay, addr);
    if (!h) return name_index_words;
    if (h->type != 5 || h->node != 512 || h->record != 11) return name_index_words;
    const std::string what = "is reached through a group whose name index ";
    if (h->records > file.size() / h->record)
        return what + "declares " + std::to_string(h->records) + " records, more than its file can hold";
    if (h->deeper_than_records())
        return what + "is " + std::to_string(h->depth + 1) + " levels deep, more than its " +
               std::to_string(h->records) + " records need";
    const std::uint64_t O = lay.addr_len;
    const auto depth = static_cast<unsigned>(h->depth);
    // The records a node of each depth holds at most, and the bytes of the
    // count of records beneath one.
    std::vector<std::uint64_t> most(depth + 1), beneath_bytes(depth + 1, 0);
    std::uint64_t beneath = 0;
    for (unsigned d = 0; d <= depth; ++d) {
        most[d] = raw::btree2_node_records(h->node, h->record, O, d);
        beneath = d == 0 ? most[0] : (most[d] + 1) * beneath + most[d];
        if (d > 0) beneath_bytes[d] = raw::log2_floor(beneath) / 8 + 1;
    }
    const std::uint64_t count_bytes = raw::log2_floor(most[0]) / 8 + 1;
    std::vector<unsigned char> b;
    const std::uint64_t header_bytes = 16 + O + 2 + lay.size_len + 4;
    if (!file.read(lay.base + addr + 16, O, b)) return {};  // read before, with the rest of the header
    const std::uint64_t root = decode(b.data(), O);
    Taken taken;
    taken.take(addr, addr + header_bytes);
    struct Node {
        std::uint64_t addr, records;
        unsigned depth;
    };
    // H5B2_find reads nothing of a tree whose root holds no record.
    std::vector<Node> pending;
    if (h->root_records > 0) pending.push_back({root, h->root_records, depth});
    std::vector<std::tuple<std::uint64_t, unsigned, std::uint64_t>> checked;
    while (!pending.empty()) {
        const Node n = pending.back();
        pending.pop_back();
        if (const auto seen = walked.name.find({n.addr, n.depth, n.records}); seen != walked.name.end()) {
            if (seen->second != heap_addr) return what + "shares nodes with the index of another group's link heap";
            continue;
        }
        checked.emplace_back(n.addr, n.depth, n.records);
        if (n.records > most[n.depth])
            return what + "has a node that declares " + std::to_string(n.records) + " records, more than it holds (" +
                   std::to_string(most[n.depth]) + ")";
        if (n.addr > file.size() || !file.within(lay.base + n.addr, h->node))
            return what + "has a node beyond the end of the file";
        if (!taken.take(n.addr, n.addr + h->node)) return what + "has nodes that share bytes of the file";
        const std::uint64_t pointer = n.depth == 0 ? 0 : O + count_bytes + beneath_bytes[n.depth - 1];
        const std::uint64_t used = 6 + n.records * h->record + (n.depth == 0 ? 0 : (n.records + 1) * pointer);
        if (!file.read(lay.base + n.addr, used + 4, b)) return what + "has a node beyond the end of the file";
        if (std::memcmp(b.data(), n.depth == 0 ? "BTLF" : "BTIN", 4) != 0 || b[4] != 0 || b[5] != h->type)
            return what + "has a node that is not " + (n.depth == 0 ? "a leaf" : "an internal node") +
                   " of the index where its depth calls for one";
        if (raw::metadata_checksum(b.data(), used) != decode(&b[used], 4))
            return what + "has a node whose checksum is not that of its bytes";
        // A record: the name's hash (4 bytes), then the link's heap ID.
        for (std::uint64_t r = 0; heap && r < n.records; ++r)
            if (std::string why = raw::heap_id_refusal(*heap, &b[6 + r * h->record + 4], h->record - 4); !why.empty())
                return what + "has a record whose heap ID " + why;
        for (std::uint64_t k = 0; n.depth > 0 && k <= n.records; ++k) {
            const unsigned char* c = &b[6 + n.records * h->record + k * pointer];
            pending.push_back({decode(c, O), decode(c + O, count_bytes), n.depth - 1});
        }
    }
    for (const auto& node : checked) walked.name.emplace(node, heap_addr);
    return {};
}

// A message as found in a header: its flags and bytes.
struct Message {
    unsigned flags = 0;
    std::vector<unsigned char> data;
};

// Where a shared message is kept, as HDF5 decodes it (H5O_shared_decode,
// which does not look at the message's size): version 1 (version, a byte, 6
// reserved, a length, then the address of the object header keeping it), 2
// and 3 (version, type, then an 8-byte heap ID when the type is 1, kept in
// the shared-message heap; else the header's address, "committed").
struct SharedAt {
    std::string refusal;
    std::optional<std::uint64_t> header;
    const unsigned char* heap_id = nullptr;
};

constexpr std::uint64_t kHeapIdBytes = 8;

SharedAt shared_at(const Message& m, const raw::Layout& lay) {
    SharedAt out;
    const std::vector<unsigned char>& d = m.data;
    if (d.empty() || d[0] < 1 || d[0] > 3) {
        out.refusal = shared_version_words;
        return out;
    }
    const bool heap = d[0] >= 2 && d.size() >= 2 && d[1] == 1;
    const std::uint64_t at = d[0] == 1 ? 8 + lay.size_len : 2;
    if (d.size() < at + (heap ? kHeapIdBytes : lay.addr_len)) {
        out.refusal = shared_short_words;
    } else if (heap) {
        out.heap_id = &d[at];
    } else {
        out.header = decode(&d[at], lay.addr_len);
    }
    return out;
}

// Why HDF5 would spend more than the file holds, or read past a message,
// when it opens the object whose header is at `addr` (a dataset, or any
// object at the end of a path). HDF5 decodes the dataspace, datatype, fill
// value, pipeline, layout and external file list messages, following a
// shared one to the header it is kept in (a committed datatype), whose
// message may be shared again, or to the shared-message heap: each header so
// reached must have chunks that share no byte, none may be reached twice
// (HDF5 would follow them round for ever) and a message is followed through
// a few headers at most; a message in the heap must be found there as HDF5
// finds it. Each message so reached, as HDF5 decodes it, must pass
// raw::message_refusal, as one in the object's own header does. A layout of
// class 3 is virtual data, refused before HDF5 decodes its mapping from the
// global heap.
std::string object_refusal(const FileBytes& file, const raw::Layout& lay, std::uint64_t addr,
                           HeapsWalked& heaps_walked) {
    constexpr unsigned kDecoded[] = {kDataspaceMessage, kDatatypeMessage, kOldFillMessage, kFillMessage,
                                     kPipelineMessage, raw::kExternalFilesMessage, kLayoutMessage};
    std::map<unsigned, Message> found;
    raw::NamedHeaps heaps;
    bool is_virtual = false;
    std::string undecoded_why;
    const auto keep_first = [&found](unsigned type, unsigned flags, const unsigned char* m, std::uint64_t size) {
        if (found.count(type) == 0) found[type] = Message{flags, std::vector<unsigned char>(m, m + size)};
    };
    const auto walk = raw::walk_header_messages(
        file, lay, addr, [&](unsigned type, unsigned flags, const unsigned char* m, std::uint64_t size) {
            heaps.note(lay, type, m, size);
            if (type == kLayoutMessage && size >= 2 && m[0] >= 3 && m[1] == 3) is_virtual = true;
            if (std::find(std::begin(kDecoded), std::end(kDecoded), type) != std::end(kDecoded))
                keep_first(type, raw::shareable_message(type) ? flags : 0, m, size);
            return true;
        },
        &undecoded_why);
    if (walk == raw::HeaderWalk::shared) return shared_header_words;
    if (walk == raw::HeaderWalk::undecoded) return "has an object header whose " + undecoded_why;
    if (walk != raw::HeaderWalk::done) return "has an object header that its checks cannot read";
    if (is_virtual) return virtual_dataset_words;
    std::optional<raw::SharedMessageTable> table;
    std::map<unsigned, std::vector<unsigned char>> resolved;
    for (auto& entry : found) {
        const unsigned type = entry.first;
        Message& message = entry.second;
        // Followed to the message HDF5 decodes, which is then checked as a
        // message in this header is.
        std::set<std::uint64_t> reached{addr};
        for (int steps = 0; message.flags & kSharedFlag; ++steps) {
            if (steps == kSharedSteps) return shared_chain_words;
            const SharedAt at = shared_at(message, lay);
            if (!at.refusal.empty()) return at.refusal;
            if (at.heap_id) {
                if (!table) {
                    table.emplace();
                    if (std::string why = raw::file_shared_table(file, lay, *table); !why.empty()) return why;
                }
                std::vector<unsigned char> kept;
                if (std::string why = raw::shared_heap_message(file, lay, *table, type, at.heap_id, kept);
                    !why.empty())
                    return why;
                // HDF5 decodes it as a message that is not shared.
                message = Message{0, std::move(kept)};
                break;
            }
            if (!reached.insert(*at.header).second) return shared_loop_words;
            std::optional<Message> kept;
            const auto where = raw::walk_header_messages(
                file, lay, *at.header, [&](unsigned t, unsigned flags, const unsigned char* m, std::uint64_t size) {
                    // Every chunk is walked: HDF5 loads the whole header.
                    if (t == type && !kept) kept = Message{flags, std::vector<unsigned char>(m, m + size)};
                    return true;
                });
            if (where == raw::HeaderWalk::shared) return shared_elsewhere_words;
            if (where != raw::HeaderWalk::done) return shared_unreadable_words;
            if (!kept) break;
            message = std::move(*kept);
        }
        // Still shared: no message of the type where it is kept, which HDF5
        // refuses there (H5O_msg_read_oh) before it decodes anything of it.
        if (message.flags & kSharedFlag) continue;
        if (std::string why = raw::message_refusal(lay, type, message.data.data(), message.data.size()); !why.empty())
            return why;
        resolved[type] = std::move(message.data);
    }
    const auto resolved_message = [&resolved](unsigned type) {
        const auto it = resolved.find(type);
        return it == resolved.end() ? nullptr : &it->second;
    };
    // Taken at the type's size, and converted when the creation properties
    // are asked for.
    if (std::string why = raw::fill_value_refusal(file, lay, resolved_message(kDatatypeMessage),
                                                  resolved_message(kFillMessage), resolved_message(kOldFillMessage));
        !why.empty())
        return why;
    if (std::string why = heaps_walked.refusal(file, lay, heaps); !why.empty()) return "is an object whose " + why;
    return {};
}

// The file address of the object at `name` from `loc`, when its last link
// is a hard one (the object itself is not opened); the link's target path
// when it is soft; the target's file and path when it is external; nothing
// for other links or a missing one. `refusal` when the link is external but
// its value is not two names stored whole (H5L__extern_traverse reads them
// as such whatever the value's size).
struct Link {
    std::optional<std::uint64_t> addr;
    std::optional<std::string> soft_target;
    std::optional<std::pair<std::string, std::string>> external;
    std::string refusal;
};

Link link_at(hid_t loc, const std::string& name) {
    Link out;
#if H5_VERSION_GE(1, 12, 0)
    H5L_info2_t info{};
    if (H5Lget_info2(loc, name.c_str(), &info, H5P_DEFAULT) < 0) return out;
    if (info.type == H5L_TYPE_HARD) {
        haddr_t addr = HADDR_UNDEF;
        if (H5VLnative_token_to_addr(loc, info.u.token, &addr) >= 0 && addr != HADDR_UNDEF) out.addr = addr;
        return out;
    }
#else
    H5L_info_t info{};
    if (H5Lget_info(loc, name.c_str(), &info, H5P_DEFAULT) < 0) return out;
    if (info.type == H5L_TYPE_HARD) {
        if (info.u.address != HADDR_UNDEF) out.addr = info.u.address;
        return out;
    }
#endif
    if (info.type != H5L_TYPE_SOFT && info.type != H5L_TYPE_EXTERNAL) return out;
    std::string value(info.u.val_size, '\0');
    if (info.type == H5L_TYPE_EXTERNAL) {
        const char* target_file = nullptr;
        const char* target_object = nullptr;
        if (value.empty() || H5Lget_val(loc, name.c_str(), value.data(), value.size(), H5P_DEFAULT) < 0 ||
            H5Lunpack_elink_val(value.data(), value.size(), nullptr, &target_file, &target_object) < 0 ||
            target_file == nullptr || target_object == nullptr) {
            out.refusal = external_value_words;
            return out;
        }
        out.external.emplace(target_file, target_object);
        return out;
    }
    if (H5Lget_val(loc, name.c_str(), value.data(), value.size(), H5P_DEFAULT) < 0) return out;
    value.resize(std::strlen(value.c_str()));
    out.soft_target = std::move(value);
    return out;
}

// The names HDF5 looks up along `path` (H5G__traverse_real): the parts
// between "/" (any number of them, before, between or after), each but "."
// (which stays where it is).
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t next = path.find('/', at);
        const std::size_t end = next == std::string::npos ? path.size() : next;
        if (end > at && path.compare(at, end - at, ".") != 0) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// HDF5 follows at most 16 soft and external links in one traversal.
constexpr int kLinks = 16;

// The name HDF5 opened the file of `object` by (empty when it cannot tell).
std::string file_name(hid_t object) {
    const ssize_t n = H5Fget_name(object, nullptr, 0);
    if (n <= 0) return {};
    std::string name(static_cast<std::size_t>(n) + 1, '\0');
    if (H5Fget_name(object, name.data(), name.size()) < 0) return {};
    name.resize(static_cast<std::size_t>(n));
    return name;
}

using Object = Handle<H5Oclose>;

// The group whose header is at `addr` in the file of `loc`, opened by its
// address (its header and index walked already), or an invalid handle.
Object open_group_at(hid_t loc, std::uint64_t addr) {
#if H5_VERSION_GE(1, 12, 0)
    H5O_token_t token{};
    if (H5VLnative_addr_to_token(loc, addr, &token) < 0) return Object();
    return Object(H5Oopen_by_token(loc, token));
#else
    return Object(H5Oopen_by_addr(loc, addr));
#endif
}

// What one walk has learnt of the groups it met, by the addresses of their
// headers: a path may pass the same group many times (a group holding a
// hard link to itself, a soft link to a long path through it), and HDF5
// loads each group's header and index once into its cache, then looks each
// name up from the group it reached. So does the walk: each group's header,
// index and heaps are walked once, the group opened once, and each name
// looked up in it once, from that group, not again from the root.
struct WalkedGroups {
    struct Walked {
        std::string refusal;
        GroupIndex index;
        Object opened;  // for groups other than the root, once a name is looked up in them
    };
    std::map<std::uint64_t, Walked> groups;
    std::map<std::pair<std::uint64_t, std::string>, Link> links;
    HeapsWalked heaps;
    NodesWalked nodes;
};

// path_refusal for the path of components `left` from the root of `file`,
// `links` soft and external links having been followed on the way already.
std::string walk_path(hid_t file, std::vector<std::string> left, int& links) {
    std::optional<raw::RawFile> raw_file_bytes;
    switch (raw::raw_file(file, raw_file_bytes)) {
        case raw::RawAccess::read:
            break;
        case raw::RawAccess::wide:
            // HDF5 writes lengths of 16 bytes, then opens such a file but
            // decodes none of its lengths: dataspaces come out of whatever
            // its memory held.
            return raw::wide_file_words;
        case raw::RawAccess::other_driver:
            // A file the caller opened through another driver (the
            // library's own in-memory files): not read here.
            return {};
        default:
            return cannot_be_read;
    }
    const FileBytes& bytes = raw_file_bytes->bytes;
    const raw::Layout& lay = raw_file_bytes->lay;
    unsigned k = 0, leaf = 0;
    {
        File f(H5Iget_file_id(file));
        Plist fcpl(f ? H5Fget_create_plist(f.get()) : H5I_INVALID_HID);
        // HDF5 opens no file whose superblock gives groups a K of 0.
        if (!fcpl || H5Pget_sym_k(fcpl.get(), &k, &leaf) < 0 || k == 0) return cannot_be_read;
    }
    // The root group's header HDF5 has loaded already, when the file was
    // opened; its address is that of "/" (its links are not read for it).
    const auto root_address = raw::object_address(file);
    if (!root_address) return cannot_be_read;
    const std::uint64_t root = *root_address;
    WalkedGroups walked;
    std::uint64_t addr = root;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The group whose links lead on: its header, then the index HDF5
        // looks the name up in, before HDF5 looks it up.
        auto [at, first_visit] = walked.groups.try_emplace(addr);
        WalkedGroups::Walked& group = at->second;
        if (first_visit) {
            HeaderLinks header = walk_header(bytes, lay, addr, walked.heaps);
            group.refusal = std::move(header.refusal);
            group.index = header.index;
            if (group.refusal.empty() && group.index.link_info) {
                // Dense storage: the name index (its heap is walked with the
                // header's). Compact storage: the header's own link messages.
                if (group.index.name_index)
                    group.refusal = check_name_index(bytes, lay, *group.index.name_index, walked.nodes,
                                                     walked.heaps.fractal(group.index.link_heap),
                                                     group.index.link_heap);
            } else if (group.refusal.empty() && group.index.symbol_tree) {
                group.refusal = walk_symbol_tree(bytes, lay, *group.index.symbol_tree, k, leaf, walked.nodes);
            }
        }
        if (!group.refusal.empty()) return group.refusal;
        // Neither message (an object that is not a group, or a header HDF5
        // refuses where the walk stopped): H5G__stab_lookup finds no symbol
        // table message and refuses the lookup, reading nothing more.
        if (!group.index.link_info && !group.index.symbol_tree) return {};
        // The name looked up in the group reached, as HDF5 looks each
        // component up in the group its traversal reached.
        if (addr != root && !group.opened) {
            const ErrorPrintingOff quiet;
            group.opened = open_group_at(file, addr);
            // HDF5 cannot load it either, and its lookup fails there.
            if (!group.opened) return unfollowed_link_words;
        }
        const hid_t loc = addr == root ? file : group.opened.get();
        auto [found, first_lookup] = walked.links.try_emplace({addr, left[i]});
        if (first_lookup) found->second = link_at(loc, left[i]);
        const Link& link = found->second;
        if (!link.refusal.empty()) return link.refusal;
        if (link.soft_target) {
            // Taken up again from the target: from the root when it is
            // absolute, else from this group. HDF5 follows 16 links, and
            // refuses the next one (H5G__traverse_special) before it reads it.
            if (++links > kLinks) return {};
            std::vector<std::string> rest = components(*link.soft_target);
            rest.insert(rest.end(), left.begin() + static_cast<std::ptrdiff_t>(i) + 1, left.end());
            if (!link.soft_target->empty() && link.soft_target->front() == '/') addr = root;
            left = std::move(rest);
            i = static_cast<std::size_t>(-1);
            continue;
        }
        if (link.external) {
            // Taken up again from the root of the file HDF5 opens for it
            // (this one, or another), with the same checks, once that
            // file's root headers are found sound.
            if (++links > kLinks) return {};
            const ErrorPrintingOff quiet;
            const File parent(H5Iget_file_id(file));
            const Plist fapl(parent ? H5Fget_access_plist(parent.get()) : H5I_INVALID_HID);
            const std::string parent_name = file_name(file);
            if (!fapl || parent_name.empty()) return cannot_be_read;
            // A link LinkAccess refuses (a target file whose root headers
            // root_headers_refusal refuses, a FIFO, ...) is refused by its
            // callback, which H5L__extern_traverse calls before it opens a
            // file, and noted there; a link to no file of the names HDF5
            // tries H5L__extern_traverse refuses (H5F_prefix_open_file
            // opens none). Neither reads more of this file.
            const std::string opened = external_link_file(parent_name, link.external->first, fapl.get());
            if (opened.empty()) return {};
            const File target(H5Fopen(opened.c_str(), H5F_ACC_RDONLY, fapl.get()));
            if (!target) return "is reached through an external link to file " + opened + ", which cannot be opened";
            std::vector<std::string> rest = components(link.external->second);
            rest.insert(rest.end(), left.begin() + static_cast<std::ptrdiff_t>(i) + 1, left.end());
            return walk_path(target.get(), std::move(rest), links);
        }
        if (!link.addr) {
            // A name absent from the index walked stays absent: HDF5 finds
            // it missing there (H5G__traverse_real, "component not found").
            // A link HDF5 finds but the walk cannot follow is refused.
            const ErrorPrintingOff quiet;
            if (H5Lexists(loc, left[i].c_str(), H5P_DEFAULT) == 0) return {};
            return unfollowed_link_words;
        }
        addr = *link.addr;
    }
    // The object itself: its header, which HDF5 loads to open it, what
    // HDF5 decodes of it, and the heaps it names.
    return object_refusal(bytes, lay, addr, walked.heaps);
}

// The driver information block of a version 0 or 1 superblock, at `addr`
// (undefined: none): version 0, 3 reserved bytes, the size of the driver's
// information (4 bytes), the driver's name (8), then the information. HDF5
// raises the end of allocation to the block's declared end and reads it
// whole (H5F__drvrinfo_prefix_decode) before it compares the end of
// allocation with the file's (H5C__verify_len_eoa): the block must lie
// within the file.
std::string driver_block_refusal(const FileBytes& file, const raw::Layout& lay, std::uint64_t addr) {
    if (addr == raw::undefined_address(lay.addr_len)) return {};
    constexpr std::uint64_t kPrefix = 16;
    std::vector<unsigned char> b;
    if (addr > file.size() || !file.read(lay.base + addr, kPrefix, b))
        return "has a driver information block past the end of the file";
    // Another version HDF5 refuses there (H5F__drvrinfo_prefix_decode),
    // before it reads the block.
    if (b[0] != 0) return {};
    if (!file.within(lay.base + addr + kPrefix, decode(&b[4], 4)))
        return "has a driver information block that declares more bytes than the file holds";
    return {};
}

}  // namespace

std::string path_refusal(hid_t file, const std::string& path) {
    int links = 0;
    return walk_path(file, components(path), links);
}

std::string root_headers_refusal(const std::string& path) {
    std::string not_regular;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(open_regular_file(path, &not_regular), std::fclose);
    // HDF5 would wait in open() on a FIFO, or read a device.
    if (!stream) return not_regular.empty() ? "cannot be opened as a regular file" : not_regular;
    const std::int64_t size = open_file_size(stream.get());
    if (size < 0) return "cannot be opened as a regular file";
    const FileBytes file(::fileno(stream.get()), static_cast<std::uint64_t>(size));
    // HDF5 looks for the signature at 0, then at 512, 1024, 2048, ... within
    // the file, and takes the address where it finds it as the base address
    // (whatever the superblock's base address says).
    std::vector<unsigned char> b;
    raw::Layout lay;
    for (;; lay.base = lay.base == 0 ? 512 : 2 * lay.base) {
        // None within the file: HDF5 refuses it (H5FD_locate_signature).
        if (!file.read(lay.base, 8, b)) return {};
        if (std::memcmp(b.data(), "\x89HDF\r\n\x1a\n", 8) == 0) break;
    }
    // Version 0 and 1: the signature, the version, three versions, a reserved
    // byte, the version of shared headers, the sizes of addresses and lengths
    // (offsets 13 and 14), a reserved byte, two group K, 4 bytes of flags
    // (version 1: 4 more bytes of K and reserved), the base, free-space, end
    // of file and driver block addresses, then the root group's symbol table
    // entry: a name offset (a length) and the header's address. Version 2
    // and 3: the signature, the version, the sizes of addresses and lengths
    // (offsets 9 and 10), flags, then the base, superblock extension, end of
    // file and root header addresses.
    constexpr const char* cut_words = "has a superblock cut short by the end of the file";
    if (!file.read(lay.base + 8, 7, b)) return cut_words;
    const unsigned version = b[0];
    if (version > 3) return {};  // HDF5 refuses it (H5F__superblock_prefix_decode)
    lay.addr_len = version < 2 ? b[5] : b[1];
    lay.size_len = version < 2 ? b[6] : b[2];
    // Versions 0 and 1 keep the group leaf K after the sizes; the path walk
    // asks HDF5 for it in any case.
    if (version < 2 && file.read(lay.base + 16, 2, b)) lay.leaf_k = static_cast<unsigned>(decode(b.data(), 2));
    for (const std::size_t n : {lay.addr_len, lay.size_len}) {
        // HDF5 also takes 16 and 32, then decodes none of its lengths.
        if (n == 16 || n == 32) return "has addresses or lengths of more than 8 bytes, which its checks do not read";
        if (n != 2 && n != 4 && n != 8) return {};  // HDF5 refuses it (H5F__superblock_prefix_decode)
    }
    const std::uint64_t addresses = version < 2 ? (version == 0 ? 24 : 28) : 12;
    const std::uint64_t root_at = version < 2 ? addresses + 4 * lay.addr_len + lay.size_len : addresses + 3 * lay.addr_len;
    if (!file.read(lay.base, root_at + lay.addr_len, b)) return cut_words;
    // The extension first: HDF5 reads it while it opens the file, the root
    // group's header after it (from a cache image, when the extension names
    // one).
    std::vector<std::uint64_t> headers;
    if (version >= 2) headers.push_back(decode(&b[addresses + lay.addr_len], lay.addr_len));
    headers.push_back(decode(&b[root_at], lay.addr_len));
    const std::size_t root = headers.size() - 1;
    if (version < 2)
        if (std::string why = driver_block_refusal(file, lay, decode(&b[addresses + 3 * lay.addr_len], lay.addr_len));
            !why.empty())
            return why;
    std::string extension_refusal, undecoded_why;
    HeapsWalked heaps_walked;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::uint64_t addr = headers[i];
        // No extension is written as the undefined address; a root group
        // always has a header.
        if (addr == raw::undefined_address(lay.addr_len)) {
            if (i == root) return "has a root group at an undefined address";
            continue;
        }
        raw::NamedHeaps heaps;
        bool table = false;
        const auto walk =
            raw::walk_object_header(file, lay, addr, [&](unsigned type, const unsigned char* m, std::uint64_t size) {
                if (i == root) {
                    heaps.note(lay, type, m, size);
                    return true;
                }
                // HDF5 reads the first shared-message table message alone
                // (H5O_msg_read, from H5SM_get_info): another is not walked,
                // nor its heaps again.
                if (type == raw::kSharedMessageTableMessage && std::exchange(table, true)) return true;
                extension_refusal = raw::extension_message_refusal(file, lay, type, m, size);
                return extension_refusal.empty();
            },
            &undecoded_why);
        if (walk == raw::HeaderWalk::shared) return shared_root_words;
        if (!extension_refusal.empty()) return extension_refusal;
        if (walk == raw::HeaderWalk::undecoded)
            return "has a root group or superblock extension header whose " + undecoded_why;
        if (walk != raw::HeaderWalk::done) return unreadable_root_words;
        // The heaps of the root group, which HDF5 may load while it opens
        // the file (the symbol table a version 0 or 1 superblock's root
        // entry caches is taken from the root's header when the file is
        // read only).
        if (std::string why = heaps_walked.refusal(file, lay, heaps); !why.empty())
            return "has a root group whose " + why;
    }
    return {};
}

}  // namespace kolt::h5
