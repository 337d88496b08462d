// Whether a dataset is stored in full: the kind and size of its values, the
// storage its extents need against what the file holds (contiguous,
// compact, external or chunked data), and the collector of refusals met by
// a thread's reads.
#include <kolt/nexus/hdf5/h5_checks.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <new>
#include <string>
#include <vector>

#include <kolt/foundation/core/storage.hpp>


namespace kolt::h5 {

// True only for integer or floating-point element types of 1 to 16 bytes. An invalid dataset or a
// type that cannot be fetched gives false.
bool numeric_type(const Dataset& ds) {
    if (!ds) return false;
    Type t(H5Dget_type(ds.get()));
    if (!t) return false;
    const H5T_class_t c = H5Tget_class(t.get());
    const std::size_t size = H5Tget_size(t.get());
    return (c == H5T_INTEGER || c == H5T_FLOAT) && size >= 1 && size <= 16;
}

namespace {

// Innermost collector alive on this thread. Each `StorageRefusals` pushes itself here and restores
// the one it found when destroyed, so collectors nest and must end in reverse order of creation.
thread_local StorageRefusals* live_refusals = nullptr;

}  // namespace

StorageRefusals::StorageRefusals() : outer_(live_refusals) { live_refusals = this; }

StorageRefusals::~StorageRefusals() { live_refusals = outer_; }

StorageRefusals* StorageRefusals::live() { return live_refusals; }

// Keeps only the first refusal; later ones are dropped. A leading slash is cut, so "/entry1/time"
// with "cannot be read" becomes "entry1/time cannot be read". If building the text throws, a fixed
// text is stored instead, so noting never throws.
void StorageRefusals::note(std::string_view path, std::string_view why) {
    if (!first_.empty()) return;
    try {
        if (!path.empty() && path.front() == '/') path.remove_prefix(1);
        first_why_.assign(why);
        first_.assign(path);
        first_ += ' ';
        first_ += why;
    } catch (...) {
        first_ = "a dataset cannot be read";
        first_why_ = cannot_be_read;
    }
}

// `first_group_` is set only when this call made the first record. An earlier record returns
// before the flag is touched.
void StorageRefusals::note_group(std::string_view path, std::string_view why) {
    if (!first_.empty()) return;
    note(path, why);
    first_group_ = true;
}

// `name_of` is only worked out when nothing has been recorded yet.
void StorageRefusals::note(const Dataset& ds, const std::string& why) {
    if (first_.empty()) note(name_of(ds), why);
}

// An empty result means the dataset's values are held in full; otherwise the result is the reason.
// Chunked layouts go through the chunk grid, virtual and unknown layouts are refused, and external
// storage is judged by `external_refusal`.
std::string storage_refusal(const Dataset& ds) {
    if (!ds) return cannot_be_read;
    Plist create(H5Dget_create_plist(ds.get()));
    if (!create) return cannot_be_read;
    const H5D_layout_t layout = H5Pget_layout(create.get());
    if (layout == H5D_CHUNKED) {
        const auto g = chunk_grid(ds);
        if (!g) return "has a chunk index that cannot be read";
        return storage_refusal(ds, *g);
    }
    if (layout == H5D_VIRTUAL) return virtual_dataset_words;
    if (layout != H5D_CONTIGUOUS && layout != H5D_COMPACT) return cannot_be_read;
    if (H5Pget_external_count(create.get()) != 0) return external_refusal(ds);  // held in other files
    const auto count = element_count(ds);
    Type t(H5Dget_type(ds.get()));
    if (!count || !t) return cannot_be_read;
    const std::size_t size = H5Tget_size(t.get());
    std::size_t declared = 0;
    // Declared bytes are element count times type size; a zero size or an overflowing product is
    // refused. For example, 1000 four-byte floats declare 4000 bytes, and storage of 3000 gives
    // "declares 4000 bytes, of which the file holds 3000".
    if (size == 0 || __builtin_mul_overflow(*count, size, &declared)) return cannot_be_read;
    const hsize_t stored = H5Dget_storage_size(ds.get());
    if (declared > stored)
        return "declares " + std::to_string(declared) + " bytes, of which the file holds " + std::to_string(stored);
    // H5Dget_storage_size gives the size the layout message claims for
    // contiguous data; the file must hold the bytes from where they start.
    if (layout == H5D_CONTIGUOUS && declared > 0) {
        // The address check subtracts only after `at <= file_size`, so it cannot wrap. Example: a
        // 10000-byte file with data at 8000 declaring 4000 bytes holds just 2000 of them, and is
        // refused naming 2000.
        File file(H5Iget_file_id(ds.get()));
        hsize_t file_size = 0;
        const haddr_t at = H5Dget_offset(ds.get());
        if (!file || H5Fget_filesize(file.get(), &file_size) < 0) return cannot_be_read;
        if (at == HADDR_UNDEF || at > file_size || declared > file_size - at)
            return "declares " + std::to_string(declared) + " bytes, of which the file holds " +
                   std::to_string(at == HADDR_UNDEF || at > file_size ? 0 : file_size - at);
    }
    return {};
}

// A grid that is not chunked falls back to the layout check. For chunked data the filter check
// runs only when the chunks pass.
std::string storage_refusal(const Dataset& ds, const ChunkGrid& g) {
    if (!g.chunked) return storage_refusal(ds);
    std::string why = chunk_refusal(g);
    return why.empty() ? filter_refusal(ds, g) : why;
}

// Does nothing when no collector is live on this thread or when there is no reason.
void note_refusal(const Dataset& ds, const std::string& why) {
    if (live_refusals != nullptr && !why.empty()) live_refusals->note(ds, why);
}

std::string noted_storage_refusal(const Dataset& ds) {
    std::string why = storage_refusal(ds);
    note_refusal(ds, why);
    return why;
}

// Also notes the refusal, when there is one, in the live collector.
bool stored_in_full(const Dataset& ds) { return noted_storage_refusal(ds).empty(); }

namespace {

// A grid that is not chunked, or one with no chunks, yields a default-constructed count.
ChunkCount chunk_count(const ChunkGrid& g) {
    if (!g.chunked || g.grid == 0) return ChunkCount{};
    return ChunkCount{g.grid, g.stored};
}

}  // namespace

std::optional<ChunkCount> chunk_count(const Dataset& ds) {
    const auto g = chunk_grid(ds);
    if (!g) return std::nullopt;
    return chunk_count(*g);
}

bool chunks_stored(const Dataset& ds) {
    const auto c = chunk_count(ds);
    // False also when the chunk index cannot be read.
    return c && c->stored >= c->needed;
}

// Checks run in order: an unreadable index, chunks placed beyond the file, an index refusal, then
// missing chunks. The first reason found wins.
std::string unwritten_chunks_refusal(const Dataset& ds) {
    const auto g = chunk_grid(ds);
    if (!g) return "its chunk index cannot be read";
    if (g->chunked && g->beyond_file) return g->beyond_file_words();
    if (!g->index_refusal.empty()) return g->index_refusal;
    const ChunkCount c = chunk_count(*g);
    if (c.stored >= c.needed) return {};
    // A saturated needed count drops the number, giving "only 5 of its chunks are in the file"
    // rather than "only 5 of its 12 chunks are in the file".
    const bool countless = c.needed == ~hsize_t{0};  // more than a count holds
    return "only " + std::to_string(c.stored) + " of its " +
           (countless ? std::string() : std::to_string(c.needed) + " ") + "chunks are in the file";
}

}  // namespace kolt::h5
