// The read checks: what HDF5 would spend, or do wrong, reading a file, a
// path or a dataset, found from the file's own bytes before HDF5 reads
// them. Each check names why it refuses, in words that follow the name of
// the file or dataset; an empty answer lets the read go ahead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/nexus/hdf5/h5.hpp>

namespace kolt::h5 {

// Why a dataset is refused when HDF5 itself cannot give what is asked (the
// words follow the dataset's name).
inline constexpr const char* cannot_be_read = "cannot be read";

// Why a virtual dataset is refused (its values lie in other files, or are
// fill values where those are missing).
inline constexpr const char* virtual_dataset_words = "is a virtual dataset, whose values lie in other files";

// Why HDF5 would spend more than the file stores while it opens the file at
// `path` (empty when it would not, or when HDF5 refuses the superblock
// itself; a file of addresses or lengths wider than 8 bytes is refused): HDF5
// loads the superblock extension's object header (superblock versions 2 and
// 3) inside H5Fopen, and the root group's (there for versions 0 and 1, else
// at the first look-up), keeping every chunk their continuation messages
// name, so their chunks must share no byte of the file. So must the heaps
// HDF5 reads from there (h5_heaps.hpp): the root group's local heap, the
// shared-message table's heaps; and a file whose superblock extension holds
// a cache image is refused, as is one whose shared-message table HDF5 would
// read from where no table is (H5SM_get_info), whose driver information
// block runs past its end (HDF5 reads the whole of what it declares), whose
// root headers the walk cannot read, or that is not a regular file. The
// words follow the file's name ("has a root group or superblock extension
// header whose chunks share bytes of the file", "keeps its metadata in a
// cache image, which its checks do not read").
std::string root_headers_refusal(const std::string& path);

// The access property list with which the helpers below open `path`, a
// dataset or a group: HDF5 follows an external link (which opens another file
// by name) only when, of the names it tries for the link's target in turn,
// none that it tries before the one it opens (the first regular file that
// opens as an HDF5 file) is a FIFO, device or socket, so that no traversal
// waits in open() on a FIFO or reads a device, nor a file whose root headers
// root_headers_refusal refuses; when none opens, a directory among them
// refuses the link as well. A refused link makes the object not
// open; it is also noted in the thread's live StorageRefusals ("is reached
// through an external link to file l.h5, which is a FIFO").
// get() is invalid when the list cannot be made (nothing opens then).
class LinkAccess {
public:
    enum class Object { dataset, group };
    LinkAccess(const std::string& path, Object object);
    LinkAccess(const LinkAccess&) = delete;
    LinkAccess& operator=(const LinkAccess&) = delete;
    hid_t get() const { return plist_.get(); }

private:
    static herr_t check(const char* parent_file, const char* parent_group, const char* target_file,
                        const char* target_object, unsigned* flags, hid_t fapl, void* self);
    Plist plist_;
    const std::string& path_;
};

// The name of the file HDF5 opens (through `fapl`) for an external link to
// the file `target` in the file it opened as `parent`, when LinkAccess lets
// the link be followed; empty when it does not, or HDF5 finds no file.
std::string external_link_file(const std::string& parent, const std::string& target, hid_t fapl);

// Virtual data are read from source files that HDF5 opens by name (already
// when the extents of data of unlimited extent are asked for): the dataset
// opened at `path` comes back only when each source file in another file
// passes the rule of LinkAccess for the names HDF5 tries for it (sources
// named by a pattern are refused as well); otherwise an invalid handle, and
// the refusal is noted in the thread's live StorageRefusals ("is mapped from
// file s.h5, which is a FIFO"). Other layouts come back as they are.
Dataset sources_checked(Dataset ds, const std::string& path);

// Why HDF5 would spend more than the file stores on the way to the object at
// `path`, or while it opens it (empty when it would not, or when HDF5 refuses
// the path itself before it reads more: a name missing from a group whose
// index was walked, more than 16 soft and external links, an external link
// that LinkAccess refuses or to no file; or when the file is not read through
// the default driver). The path is taken as HDF5 takes it ("." and repeated
// "/" passed over, in soft-link targets and external links' object names too),
// each name looked up where HDF5 looks it up (through a group's link info
// message when it has one, else its symbol table). The header of each object
// met, groups and the object itself, must have chunks that share no byte of
// the file and that the walk follows as HDF5 does; a group's symbol-table
// B-tree must have nodes that, at the full size HDF5 reads them, lie within
// the file, are group nodes of no more entries than 2K and share no byte; a
// dense group's name index must have the node and record sizes HDF5 writes,
// and each of its nodes records within what a node of its depth holds, lie
// within the file, share no byte, be of its depth's kind and sealed with its
// checksum; each group, heap and index node is walked once a path, and each
// name looked up from the group reached, as HDF5 does;
// the heaps each group and the object name must pass the walks of
// h5_heaps.hpp. A link HDF5 finds that the walk cannot follow is refused.
// External links are followed into the file HDF5 opens for them
// (external_link_file), whose root headers and path are checked alike. At the
// object, the headers of committed datatypes (or other messages kept in
// another header) it refers to are checked as well and must not lead back to
// one another, a fill value message must hold the value it declares, and
// virtual data are refused. The words follow the dataset's name ("is reached
// through a group whose index nodes share bytes of the file").
std::string path_refusal(hid_t file, const std::string& path);

// Why a dataset is refused when its link is there but HDF5 cannot open it
// (the words follow the dataset's name).
inline constexpr const char* cannot_be_opened = "cannot be opened (damaged)";

// Checks made before anything is sized from what a file declares, so that a
// corrupt or crafted file cannot make a reader allocate, copy or wait for
// what the file does not hold:
// - numeric_type: the values are integers or reals of 1 to 16 bytes each
//   (texts, compounds and a corrupt stored size are refused);
// - storage_refusal: why reading the whole dataset would cost more than the
//   file stores, in words that follow the dataset's name; empty when the
//   read may go ahead. A contiguous or compact dataset must hold the bytes its
//   extents and value size declare (HDF5 would copy them from nowhere),
//   data in external files must be in regular files that hold them
//   (external_refusal), chunked data must pass chunk_refusal and
//   filter_refusal (below), virtual data (whose values lie in other files,
//   or are fill values where those are missing) are refused;
// - stored_in_full: storage_refusal is empty. A refusal is also noted in the
//   thread's live StorageRefusals, if any.
// Every read below applies them; readers that size arrays from the extents
// call them before allocating.
bool numeric_type(const Dataset& ds);
std::string storage_refusal(const Dataset& ds);
// The same for a caller that already has the dataset's chunk_grid.
struct ChunkGrid;
std::string storage_refusal(const Dataset& ds, const ChunkGrid& g);
bool stored_in_full(const Dataset& ds);
// storage_refusal, noted in the thread's live StorageRefusals as well.
std::string noted_storage_refusal(const Dataset& ds);

// Collects, while it lives, the storage refusals met by the reads of its
// thread ("entry1/x/wavelength is kept in external file w.raw, which is a
// FIFO"): a reader that skips an unusable optional dataset in silence can
// still tell its caller that the file was refused. Nested collectors: the
// innermost one collects.
class StorageRefusals {
public:
    StorageRefusals();
    ~StorageRefusals();
    StorageRefusals(const StorageRefusals&) = delete;
    StorageRefusals& operator=(const StorageRefusals&) = delete;
    // The first refusal: the dataset's path (without a leading "/"), a
    // blank and why; empty when there was none.
    const std::string& first() const { return first_; }
    // Why alone, and what was refused: "dataset", or "group" for a group
    // probe's refusal (note_group).
    const std::string& first_why() const { return first_why_; }
    const char* first_kind() const { return first_group_ ? "group" : "dataset"; }
    void note(const Dataset& ds, const std::string& why);
    // The same for an object that did not open: its path and why.
    void note(std::string_view path, std::string_view why);
    // The same for a group probe.
    void note_group(std::string_view path, std::string_view why);
    // The thread's live collector (null when there is none).
    static StorageRefusals* live();

private:
    std::string first_, first_why_;
    bool first_group_ = false;
    StorageRefusals* outer_ = nullptr;
};
// Notes why (when not empty) in the thread's live StorageRefusals, if any.
void note_refusal(const Dataset& ds, const std::string& why);

// Data kept in external files (contiguous data in files named by the
// dataset, which HDF5 opens by name when it reads them): empty when every
// file that holds a part of the data is a regular file, opened without
// waiting, that holds at least the bytes the dataset declares there, and no
// two parts share bytes of one file (two names of one file are one file);
// else why not, in words that follow the dataset's name ("is kept in
// external file x.raw, which is a FIFO", "has external segments that overlap
// in file x.raw"). Empty for data kept in the HDF5 file.
std::string external_refusal(const Dataset& ds);

// The chunks of a dataset as its extents and chunk index give them (all
// dimensions slowest first): `grid` chunks are needed to cover the extents
// (the largest count when the product does not fit; 0 for no elements),
// each of `bytes` bytes unpacked: the values in the form the file stores
// them (a variable-length element is its 4-byte length, a file address and
// a 4-byte index, 16 bytes with 8-byte addresses, where HDF5 reports the size
// of its in-memory form).
// The stored chunks are never counted by a walk of the chunk index (HDF5
// walks it without checking that each node is met once, so a crafted index
// loops or counts shared nodes many times). The grid is bounded first by
// what the file could hold: each stored chunk costs the file an index entry,
// which holds at least a file address, or, for an index without entries, its
// data; so at most `most` chunks are stored. A grid beyond what chunk_refusal
// takes of that (2 x most + 64) is `beyond_file`, and nothing more is asked.
// Otherwise each chunk of the grid is looked up by its origin: `stored` of
// them are in the file, and their stored sizes sum to `stored_bytes`. So chunk_grid makes at most
// 2 x most + 64 lookups: linear in the file's size, whatever it declares.
struct ChunkGrid {
    bool chunked = false;  // false: another layout, nothing else set
    std::vector<hsize_t> dims, chunk, along;
    std::uint64_t cells = 0;  // values of a chunk
    std::uint64_t bytes = 0;
    // Chunks of variable-length values that h5copy copied from a file of
    // wider addresses keep their elements in the stored form of that file:
    // the values fill the first `bytes`, the rest is left over. The chunk
    // sizes of that form for the address sizes HDF5 writes wider than this
    // file's (4 and 8 bytes; 0 where there is none), and the largest chunk
    // of any form.
    std::uint64_t wider[2] = {0, 0};
    std::uint64_t most_bytes = 0;
    // Whether a chunk of n bytes (stored unfiltered, or unpacked) holds the
    // values of a chunk in a stored form HDF5 writes.
    bool stored_form(std::uint64_t n) const { return n != 0 && (n == bytes || n == wider[0] || n == wider[1]); }
    hsize_t grid = 0;
    bool filtered = false;        // through a filter pipeline
    std::uint64_t file_size = 0;  // bytes of the file (H5Fget_filesize)
    hsize_t most = 0;             // chunks the file could hold at most
    bool beyond_file = false;     // grid > 2 x most + 64; nothing below is set
    hsize_t stored = 0;
    std::uint64_t stored_bytes = 0;
    // Why the chunk index is refused (btree_index_refusal); when it is not
    // empty, nothing was looked up.
    std::string index_refusal;
    // Calls visit(origin, stored bytes) for each chunk of the grid that is in
    // the file (origins in values, the last dimension fastest), looking each
    // up by its origin; stops at the first non-empty answer and returns it.
    // For a grid beyond_file, returns beyond_file_words() at once.
    using StoredChunkVisit = std::function<std::string(const std::vector<hsize_t>& origin, hsize_t stored)>;
    std::string each_stored(const Dataset& ds, const StoredChunkVisit& visit) const;
    // "declares N chunks, more than its file can hold, at least M of them
    // never written".
    std::string beyond_file_words() const;
};
// Why the chunks of g never written, where `stored` are in the file, go
// beyond what chunk_refusal takes ("declares 100 chunks, of which the file
// holds 4"); empty when they do not.
std::string unwritten_refusal(const ChunkGrid& g, hsize_t stored);
// nullopt when the layout, the chunk index, the type or the file's sizes
// cannot be read.
std::optional<ChunkGrid> chunk_grid(const Dataset& ds);
// Why the version-1 B-tree that indexes the chunks of a dataset (layout
// message of versions 1 to 3) cannot be trusted by HDF5, walked from the
// file's bytes before HDF5 reads anything through it (files opened through
// the default driver; empty for other indexes and drivers): a node read
// twice or sharing bytes with another ("has a chunk index whose nodes
// repeat"), a child whose level is not its parent's less one, a node of more
// entries than the file holds or HDF5 takes, an unfiltered entry whose
// stored size is not `bytes` ("has an unfiltered chunk of 40 bytes where its
// chunks hold 4000"), an entry beyond the file, entries whose bytes overlap
// ("has chunks that share bytes of the file"), a tree deeper than its nodes
// and chunks need, so that looking up the grid's chunks would take more
// than 16 steps a node and chunk of the index ("has a chunk index 256 levels
// deep, more than its 4000 chunks need"; where the grid's chunks never
// written are more than chunk_refusal takes, those: "declares 8192 chunks,
// of which the file holds 680"), a lookup's path of nodes that HDF5,
// reading each at its full size of 2K entries, would hold beyond twice the
// file and 64 MiB. Each byte of the file is read once at most: linear in the
// file. The version-2 B-tree of the latest format is refused when its header
// declares more chunks than the file holds records of their size, or more
// levels than its chunks need (2^depth - 1 records at least). The fixed and
// extensible arrays of the latest format are refused when their header is
// not what HDF5 writes for the dataset and its layout message ("has a chunk
// index of 1 entry where its dataset has 4 chunks", "has a chunk index with
// data block minimum 0 where its layout has 16"), or declares blocks or
// entries beyond its file. A file whose addresses or lengths take more than
// 8 bytes is refused where it would be walked.
std::string btree_index_refusal(const Dataset& ds, const ChunkGrid& g);
// Why a read of a chunked dataset would cost more than the file stores,
// from its declarations alone (empty: it may be read):
// - chunk_refusal: a grid beyond what the file could hold; a chunk index
//   refused by btree_index_refusal; stored chunks
//   whose stored sizes sum to more than the file (index entries that name
//   the same bytes again); an unfiltered chunk whose stored size is not the
//   chunk's; chunks never written that go beyond the stored ones by more
//   than 64, or by more than 1 MiB of values; a chunk larger than the
//   machine's memory;
// - filter_refusal: a filter other than deflate, shuffle, Fletcher-32,
//   n-bit, scale-offset and szip (their parameters are checked with each
//   chunk, for the stages applied to it);
// - filtered_chunks_refusal: a stored chunk of a filtered dataset that does
//   not unpack, stage by stage (the stages its filter mask skips left out),
//   to exactly `bytes`: a deflate or szip stage that gives other than what
//   the next stage takes, an n-bit or scale-offset stage given fewer bytes
//   than its decoder reads or more than its encoder writes, parameters of an
//   applied stage that do not describe the chunk ("has a chunk that unpacks
//   to 4 bytes where its chunks hold 400", "has an n-bit chunk of 15 bytes,
//   fewer than the 250 its values need"), szip parameters that HDF5 never
//   writes ("is stored through filter 4 (szip) with 0 pixels per block"), a
//   chunk that HDF5 itself would unpack wrongly (a stage that passes the type
//   through gives HDF5's whole buffer, which a deflate stage before it left
//   larger than the data, to a shuffle or Fletcher-32 stage: "is stored
//   through a filter pipeline that HDF5 does not read back as written"), or
//   as other values than were written (a stage that keeps only some bits of
//   each value given bytes a stage before it changed, but for a decimal
//   scale-offset chunk that keeps every bit; bytes szip leaves unwritten
//   that a later stage reads: "is stored through a filter pipeline that HDF5
//   reads back as other values than were written"), an n-bit or
//   scale-offset stage that packed another stage's output ("is stored
//   through scale-offset packing given the output of deflate, not the
//   values"), or a scale-offset chunk that keeps its values whole where the
//   HDF5 run (1.14.4 and later) fails it. Each stored chunk is read and
//   unpacked here, within those sizes, one at a time.
std::string chunk_refusal(const ChunkGrid& g);
std::string filter_refusal(const Dataset& ds, const ChunkGrid& g);
std::string filtered_chunks_refusal(const Dataset& ds, const ChunkGrid& g);

// Reads the whole dataset into buf as memtype (buf holds every element):
// filtered chunks are checked first (filtered_chunks_refusal; the pipeline
// itself, filter_refusal, is part of the caller's storage check), and a dataset
// of many chunks is read a few hundred chunks at a time, so that HDF5's own
// bookkeeping per chunk stays small. false on failure (why, when given,
// says why, in words that follow the dataset's name); buf is then
// unspecified. The storage itself (storage_refusal) is the caller's check.
bool read_whole(const Dataset& ds, hid_t memtype, void* buf, hid_t xfer = H5P_DEFAULT, std::string* why = nullptr);

// Chunks of a dataset: how many its extents need and how many are stored in
// the file (both 0 for a dataset that is not chunked; `needed` is the
// largest count when the product does not fit; `stored` is 0 when `needed`
// is beyond what the file could hold, and not looked up). nullopt when the
// layout or the chunk index cannot be read.
struct ChunkCount {
    hsize_t needed = 0;
    hsize_t stored = 0;
};
std::optional<ChunkCount> chunk_count(const Dataset& ds);
// - chunks_stored: every chunk that the extents of a chunked dataset need is
//   in the file, compressed or not; a chunk never written would read as the
//   fill value, so such a dataset holds no measurement. Other layouts pass.
bool chunks_stored(const Dataset& ds);
// - unwritten_chunks_refusal: why chunks_stored refuses, in words that follow
//   the dataset's name ("only 3 of its 12 chunks are in the file", "its chunk
//   index cannot be read", "declares 1600000 chunks, more than its file can
//   hold"); empty when it does not.
std::string unwritten_chunks_refusal(const Dataset& ds);

// Variable-length data checked against the file before HDF5 follows it:
// false when the storage is refused (storage_refusal), when a stored
// reference names no object of its length in a sound global heap collection
// of the file (HDF5 would loop for ever on some such collections and overrun
// its buffer on others: "has references that do not match a sound global
// heap"), when collections that references name share bytes ("has
// references to global heap collections that overlap"; each byte of a
// collection is then walked once), or when the references together name
// more text than the machine holds or far more than the file (many
// references may name one object; a copy of each is what HDF5 makes), or
// when the tables HDF5 makes for the objects of the collections named
// (sized by the highest index each holds, up to 65535 in a few bytes) would
// take far more memory than the file's size. *why
// (when given) says why, in words that follow the dataset's name ("cannot be
// read" when HDF5 cannot give the stored references). Checked in every
// layout of files opened through the
// default driver: contiguous data and unfiltered chunks are read from the
// file (chunks looked up by their origin), compact data, filtered chunks and
// data in external files through HDF5 (which copies the references as
// stored, without following them); chunks never written hold no reference.
// Files opened through another driver are refused (their bytes are not read
// here). Linear in the number of elements and in the bytes of the file, in
// time and memory.
bool vlen_references_sound(const Dataset& ds, std::string* why = nullptr);

}  // namespace kolt::h5
