// What reading a dataset may cost, bounded by what the file stores.
//
// HDF5 trusts a dataset's declarations: it reads chunks never written as fill
// values at the cost of written ones (and some 4 KB of bookkeeping per chunk
// a read touches, freed only when the read ends). So before a chunked
// dataset is read, chunks never written may not outnumber the stored ones by
// more than a few (chunk_refusal); its filters are checked in
// h5_pipeline.cpp; and the read itself is made a few hundred chunks at a time
// (read_whole).
#include <algorithm>
#include <string>
#include <vector>

#include <kolt/foundation/core/storage.hpp>
#include <kolt/nexus/hdf5/h5_checks.hpp>

namespace kolt::h5 {

namespace {

// Chunks never written taken beyond the stored ones, and their bytes.
constexpr hsize_t kUnwrittenChunks = 64;
constexpr std::uint64_t kUnwrittenBytes = std::uint64_t{1} << 20;
// Chunks one H5Dread covers at most.
constexpr hsize_t kChunksPerRead = 256;

// Bytes one element of type t takes in a file whose addresses take
// addr_len bytes: a variable-length element (a string or a sequence) is
// stored as its length (4 bytes), the address of a global heap collection and
// the object's index in it (4 bytes), where HDF5 reports the size of its
// in-memory form; arrays and compounds of them grow by as much. 0 when the
// type cannot be read.
std::uint64_t stored_size(hid_t t, std::size_t addr_len) {
    const std::size_t size = H5Tget_size(t);
    const H5T_class_t cls = H5Tget_class(t);
    if (size == 0 || cls == H5T_NO_CLASS) return 0;
    const std::uint64_t reference = 8 + std::uint64_t{addr_len};
    if (cls == H5T_VLEN) return reference;
    if (cls == H5T_STRING) {
        const htri_t variable = H5Tis_variable_str(t);
        if (variable < 0) return 0;
        return variable > 0 ? reference : size;
    }
    if (cls == H5T_ARRAY) {
        const int rank = H5Tget_array_ndims(t);
        Type base(H5Tget_super(t));
        if (rank < 0 || rank > H5S_MAX_RANK || !base) return 0;
        if (H5Tdetect_class(t, H5T_VLEN) <= 0 && H5Tdetect_class(t, H5T_STRING) <= 0) return size;
        hsize_t dims[H5S_MAX_RANK] = {};
        if (H5Tget_array_dims2(t, dims) != rank) return 0;
        std::uint64_t n = stored_size(base.get(), addr_len);
        for (int d = 0; d < rank; ++d)
            if (__builtin_mul_overflow(n, std::uint64_t{dims[d]}, &n)) return 0;
        return n;
    }
    if (cls == H5T_COMPOUND) {
        const int members = H5Tget_nmembers(t);
        if (members < 0) return 0;
        std::uint64_t total = size;
        for (int i = 0; i < members; ++i) {
            Type m(H5Tget_member_type(t, static_cast<unsigned>(i)));
            if (!m) return 0;
            const std::uint64_t stored = stored_size(m.get(), addr_len);
            const std::size_t held = H5Tget_size(m.get());
            if (stored == 0 || held == 0) return 0;
            total = total + stored - held;  // members after it move by as much
        }
        return total;
    }
    return size;
}

// chunk_grid; without look_up the stored chunks are not looked up (stored,
// and stored_bytes stay 0), for a caller that only needs the shape
// of the grid and its bound.
std::optional<ChunkGrid> grid_of(const Dataset& ds, bool look_up) {
    if (!ds) return std::nullopt;
    Plist create(H5Dget_create_plist(ds.get()));
    if (!create) return std::nullopt;
    const H5D_layout_t layout = H5Pget_layout(create.get());
    if (layout < 0) return std::nullopt;
    ChunkGrid g;
    if (layout != H5D_CHUNKED) return g;
    g.chunked = true;
    const auto dims = extent(ds);
    Type t(H5Dget_type(ds.get()));
    if (!dims || dims->empty() || !t) return std::nullopt;
    g.dims = *dims;
    const std::size_t rank = g.dims.size();
    g.chunk.assign(rank, 0);
    if (H5Pget_chunk(create.get(), static_cast<int>(rank), g.chunk.data()) != static_cast<int>(rank))
        return std::nullopt;
    g.cells = 1;
    for (const hsize_t c : g.chunk)
        if (c == 0 || __builtin_mul_overflow(g.cells, c, &g.cells)) return std::nullopt;
    File file(H5Iget_file_id(ds.get()));
    Plist fcpl(file ? H5Fget_create_plist(file.get()) : H5I_INVALID_HID);
    std::size_t addr_len = 0, size_len = 0;
    if (!fcpl || H5Pget_sizes(fcpl.get(), &addr_len, &size_len) < 0) return std::nullopt;
    const std::uint64_t size = stored_size(t.get(), addr_len);
    if (size == 0 || __builtin_mul_overflow(g.cells, size, &g.bytes)) return std::nullopt;
    g.most_bytes = g.bytes;
    std::size_t wider = 0;
    for (const std::size_t a : {std::size_t{4}, std::size_t{8}}) {
        std::uint64_t form = 0;
        if (a <= addr_len || __builtin_mul_overflow(g.cells, stored_size(t.get(), a), &form) || form == 0 ||
            form == g.bytes)
            continue;
        g.wider[wider++] = form;
        g.most_bytes = std::max(g.most_bytes, form);
    }
    g.along.assign(rank, 0);
    g.grid = 1;
    for (std::size_t d = 0; d < rank; ++d) {
        g.along[d] = g.dims[d] / g.chunk[d] + (g.dims[d] % g.chunk[d] != 0 ? 1 : 0);
        if (__builtin_mul_overflow(g.grid, g.along[d], &g.grid)) g.grid = ~hsize_t{0};
    }
    for (const hsize_t a : g.along)
        if (a == 0) g.grid = 0;
    if (g.grid == 0) return g;
    // What the file could hold: each stored chunk costs it an entry of the
    // chunk index, which holds at least a file address, or, for an index
    // without entries (chunks placed at creation, unfiltered), its data.
    // Nothing is taken from a walk of the index, which HDF5 makes without
    // checking that each node is met once.
    hsize_t file_size = 0;
    H5D_chunk_index_t index{};
    const int filters = H5Pget_nfilters(create.get());
    if (H5Fget_filesize(file.get(), &file_size) < 0 || H5Dget_chunk_index_type(ds.get(), &index) < 0 || filters < 0)
        return std::nullopt;
    g.file_size = file_size;
    g.filtered = filters > 0;
    const std::uint64_t cost = index == H5D_CHUNK_IDX_NONE ? g.bytes : std::max<std::size_t>(addr_len, 1);
    g.most = file_size / cost;
    if (index == H5D_CHUNK_IDX_SINGLE) g.most = std::min<hsize_t>(g.most, 1);
    // Chunks never written may go beyond the stored ones by a few
    // (chunk_refusal): a grid beyond that is refused without a look.
    if (g.grid > 2 * g.most + kUnwrittenChunks) {
        g.beyond_file = true;
        return g;
    }
    if (!look_up) return g;
    // A version-1 B-tree index is walked from the file first: HDF5 trusts
    // the sizes its entries give and walks it without checking its nodes.
    g.index_refusal = btree_index_refusal(ds, g);
    if (!g.index_refusal.empty()) return g;
    // The stored chunks, each looked up by its origin.
    g.each_stored(ds, [&](const std::vector<hsize_t>&, hsize_t size) -> std::string {
        ++g.stored;
        if (__builtin_add_overflow(g.stored_bytes, size, &g.stored_bytes)) g.stored_bytes = ~std::uint64_t{0};
        return {};
    });
    return g;
}

}  // namespace

std::optional<ChunkGrid> chunk_grid(const Dataset& ds) { return grid_of(ds, true); }

std::string ChunkGrid::each_stored(const Dataset& ds, const StoredChunkVisit& visit) const {
    if (!chunked || grid == 0) return {};
    if (beyond_file) return beyond_file_words();
    std::vector<hsize_t> at(dims.size()), origin(dims.size());
    // HDF5 reports a chunk never written as a failed size query. So does it
    // a chunk whose lookup fails in a damaged index (a fixed or extensible
    // array's block of another signature or checksum): that chunk is passed
    // over here as never written, and the read fails at the same lookup
    // (H5D__chunk_lookup) before anything of the chunk is read.
    const ErrorPrintingOff quiet;
    for (bool more = true; more;) {
        for (std::size_t d = 0; d < dims.size(); ++d) origin[d] = at[d] * chunk[d];
        hsize_t size = 0;
        if (H5Dget_chunk_storage_size(ds.get(), origin.data(), &size) >= 0 && size != 0) {
            std::string why = visit(origin, size);
            if (!why.empty()) return why;
        }
        // The next chunk, the last dimension fastest.
        more = false;
        for (std::size_t d = at.size(); d > 0 && !more; --d) {
            if (++at[d - 1] < along[d - 1])
                more = true;
            else
                at[d - 1] = 0;
        }
    }
    return {};
}

std::string ChunkGrid::beyond_file_words() const {
    if (grid == ~hsize_t{0}) return "declares more chunks than a count holds";
    // At most `most` of them are stored: the others were never written.
    return "declares " + std::to_string(grid) + " chunks, more than its file can hold, at least " +
           std::to_string(grid - most) + " of them never written";
}

std::string unwritten_refusal(const ChunkGrid& g, hsize_t stored) {
    const hsize_t unwritten = g.grid > stored ? g.grid - stored : 0;
    if (unwritten <= stored) return {};
    const hsize_t excess = unwritten - stored;
    std::uint64_t bytes = 0;
    if (excess <= kUnwrittenChunks && !__builtin_mul_overflow(excess, g.bytes, &bytes) && bytes <= kUnwrittenBytes)
        return {};
    const std::string declared = g.grid == ~hsize_t{0} ? "more chunks than a count holds"
                                                        : std::to_string(g.grid) + (g.grid == 1 ? " chunk" : " chunks");
    return "declares " + declared + ", of which the file holds " + std::to_string(stored);
}

std::string chunk_refusal(const ChunkGrid& g) {
    if (!g.chunked || g.grid == 0) return {};
    if (!storage_within_memory(1, static_cast<std::size_t>(std::min<std::uint64_t>(g.bytes, SIZE_MAX))))
        return "declares chunks of " + std::to_string(g.bytes) + " bytes, more than the memory of this machine";
    if (g.beyond_file) return g.beyond_file_words();
    if (!g.index_refusal.empty()) return g.index_refusal;
    if (g.stored_bytes > g.file_size)
        return "has chunks whose stored sizes sum to " + std::to_string(g.stored_bytes) + " bytes, more than the " +
               std::to_string(g.file_size) + " bytes of its file";
    return unwritten_refusal(g, g.stored);
}

bool read_whole(const Dataset& ds, hid_t memtype, void* buf, hid_t xfer, std::string* why) {
    const auto fail = [&](const char* text) {
        if (why != nullptr) *why = text;
        return false;
    };
    if (!ds) return fail(cannot_be_read);
    const auto g = grid_of(ds, false);  // the stored chunks are the caller's check
    if (!g) return fail(cannot_be_read);
    if (std::string r = filtered_chunks_refusal(ds, *g); !r.empty()) {
        if (why != nullptr) *why = std::move(r);
        return false;
    }
    if (!g->chunked || g->grid <= kChunksPerRead)
        return H5Dread(ds.get(), memtype, H5S_ALL, H5S_ALL, xfer, buf) >= 0 || fail(cannot_be_read);
    // Pieces of whole chunks: the dimensions after `split` entirely, and along
    // `split` as many rows of chunks as keep a piece within kChunksPerRead.
    const std::size_t rank = g->dims.size();
    std::vector<hsize_t> after(rank, 1);  // chunks of the dimensions after each
    for (std::size_t d = rank - 1; d > 0; --d)
        if (__builtin_mul_overflow(after[d], g->along[d], &after[d - 1])) after[d - 1] = ~hsize_t{0};
    std::size_t split = 0;
    while (after[split] > kChunksPerRead) ++split;
    const hsize_t rows = std::max<hsize_t>(1, kChunksPerRead / after[split]);
    Space file_space(H5Dget_space(ds.get()));
    Space mem_space(H5Screate_simple(static_cast<int>(rank), g->dims.data(), nullptr));
    if (!file_space || !mem_space) return fail(cannot_be_read);
    std::vector<hsize_t> at(split + 1, 0), start(rank, 0), count(g->dims);
    for (;;) {
        for (std::size_t d = 0; d < split; ++d) {
            start[d] = at[d] * g->chunk[d];
            count[d] = std::min(g->chunk[d], g->dims[d] - start[d]);
        }
        start[split] = at[split] * g->chunk[split];
        const hsize_t end = std::min(g->dims[split], (at[split] + rows) * g->chunk[split]);
        count[split] = end - start[split];
        if (H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr) < 0 ||
            H5Sselect_hyperslab(mem_space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr) < 0 ||
            H5Dread(ds.get(), memtype, mem_space.get(), file_space.get(), xfer, buf) < 0)
            return fail(cannot_be_read);
        // The next piece: rows along `split`, then the chunks before it.
        at[split] += rows;
        if (at[split] < g->along[split]) continue;
        at[split] = 0;
        std::size_t d = split;
        for (; d > 0; --d) {
            if (++at[d - 1] < g->along[d - 1]) break;
            at[d - 1] = 0;
        }
        if (d == 0) break;
    }
    return true;
}

}  // namespace kolt::h5
