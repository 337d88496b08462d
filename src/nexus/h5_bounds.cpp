// What reading a dataset may cost, bounded by what the file stores.
//
// HDF5 trusts a dataset's declarations: it reads chunks never written as fill
// values at the cost of written ones (and some 4 KB of bookkeeping per chunk
// a read touches, freed only when the read ends), and its deflate filter
// grows its output for as long as the stream gives more, far beyond the
// chunk. So before a chunked dataset is read:
// - chunks never written may not outnumber the stored ones by more than a
//   few (chunk_refusal);
// - only filters whose output can be bounded are taken: deflate, shuffle,
//   Fletcher-32, and n-bit, scale-offset and szip whose parameters give at
//   most the chunk (filter_refusal);
// - each stored chunk is run through the deflate and szip stages of its
//   pipeline, capped at the chunk's size, before HDF5 unpacks it
//   (filtered_chunks_refusal);
// and the read itself is made a few hundred chunks at a time (read_whole).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <kolt/foundation/core/storage.hpp>
#include <kolt/nexus/h5.hpp>

namespace kolt::h5 {

namespace {

// Chunks never written taken beyond the stored ones, and their bytes.
constexpr hsize_t kUnwrittenChunks = 64;
constexpr std::uint64_t kUnwrittenBytes = std::uint64_t{1} << 20;
// Chunks one H5Dread covers at most.
constexpr hsize_t kChunksPerRead = 256;

// Largest output of a filter stage for chunks of `bytes` bytes: the chunk,
// and room for a stage that stores incompressible data a little larger.
std::uint64_t stage_cap(std::uint64_t bytes) { return bytes + bytes / 256 + 1024; }

// Little-endian 32-bit value.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Inflates the zlib stream `in`, giving at most `cap` bytes: into `out` when
// it is given, else only counted (through a small buffer of its own). The
// size given, or nullopt when the stream is damaged, ends before its end, or
// would give more.
std::optional<std::uint64_t> inflate_capped(const std::vector<unsigned char>& in, std::uint64_t cap,
                                            std::vector<unsigned char>* out) {
    if (in.size() > UINT32_MAX || cap > UINT32_MAX) return std::nullopt;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::optional<std::uint64_t> given;
    unsigned char counted[1 << 16];
    try {
        if (out != nullptr)
            out->resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(cap, std::max<std::uint64_t>(std::uint64_t{in.size()} * 4, 4096))));
        for (;;) {
            if (out != nullptr) {
                z.next_out = out->data() + z.total_out;
                z.avail_out = static_cast<uInt>(out->size() - z.total_out);
            } else {
                z.next_out = counted;
                z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sizeof counted, cap - z.total_out));
            }
            const int st = inflate(&z, Z_SYNC_FLUSH);
            if (st == Z_STREAM_END) {
                given = z.total_out;
                break;
            }
            if (st != Z_OK || z.avail_out != 0) break;  // damaged, or the input ends before the stream
            if (z.total_out >= cap) break;              // more than the chunk
            if (out != nullptr)
                out->resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::uint64_t{out->size()} * 2)));
        }
        if (given && out != nullptr) out->resize(static_cast<std::size_t>(*given));
    } catch (...) {
        given.reset();
    }
    inflateEnd(&z);
    return given;
}

struct Filter {
    H5Z_filter_t id = -1;
    std::vector<unsigned> values;
    std::string name;
};

// The filters of a pipeline in the order they were applied when writing.
std::optional<std::vector<Filter>> filters_of(hid_t create) {
    const int n = H5Pget_nfilters(create);
    if (n < 0) return std::nullopt;
    std::vector<Filter> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Filter& f = out[static_cast<std::size_t>(i)];
        unsigned flags = 0, config = 0;
        std::size_t count = 32;
        f.values.assign(count, 0);
        char name[64] = {};
        f.id = H5Pget_filter2(create, static_cast<unsigned>(i), &flags, &count, f.values.data(), sizeof name, name,
                              &config);
        if (f.id < 0) return std::nullopt;
        f.values.resize(std::min<std::size_t>(count, 32));
        f.name = name;
    }
    return out;
}

std::string filter_words(const Filter& f) {
    std::string w = "filter " + std::to_string(f.id);
    if (!f.name.empty()) w += " (" + f.name + ")";
    return w;
}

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
// stored_bytes and odd_size stay 0), for a caller that only needs the shape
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
    // The stored chunks, each looked up by its origin.
    g.each_stored(ds, [&](const std::vector<hsize_t>&, hsize_t size) -> std::string {
        ++g.stored;
        if (__builtin_add_overflow(g.stored_bytes, size, &g.stored_bytes)) g.stored_bytes = ~std::uint64_t{0};
        if (!g.filtered && size != g.bytes && g.odd_size == 0) g.odd_size = size;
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
    // HDF5 reports a chunk never written as a failed size query.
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
    return "declares " + std::to_string(grid) + " chunks, more than its file can hold";
}

std::string chunk_refusal(const ChunkGrid& g) {
    if (!g.chunked || g.grid == 0) return {};
    if (!storage_within_memory(1, static_cast<std::size_t>(std::min<std::uint64_t>(g.bytes, SIZE_MAX))))
        return "declares chunks of " + std::to_string(g.bytes) + " bytes, more than the memory of this machine";
    if (g.beyond_file) return g.beyond_file_words();
    if (g.stored_bytes > g.file_size)
        return "has chunks whose stored sizes sum to " + std::to_string(g.stored_bytes) + " bytes, more than the " +
               std::to_string(g.file_size) + " bytes of its file";
    if (g.odd_size != 0)
        return "has an unfiltered chunk of " + std::to_string(g.odd_size) + " bytes where its chunks hold " +
               std::to_string(g.bytes);
    const hsize_t unwritten = g.grid > g.stored ? g.grid - g.stored : 0;
    if (unwritten <= g.stored) return {};
    const hsize_t excess = unwritten - g.stored;
    std::uint64_t bytes = 0;
    if (excess <= kUnwrittenChunks && !__builtin_mul_overflow(excess, g.bytes, &bytes) && bytes <= kUnwrittenBytes)
        return {};
    const std::string declared = g.grid == ~hsize_t{0} ? "more chunks than a count holds"
                                                        : std::to_string(g.grid) + (g.grid == 1 ? " chunk" : " chunks");
    return "declares " + declared + ", of which the file holds " + std::to_string(g.stored);
}

std::string filter_refusal(const Dataset& ds, const ChunkGrid& g) {
    if (!g.chunked) return {};
    Plist create(H5Dget_create_plist(ds.get()));
    const auto filters = create ? filters_of(create.get()) : std::nullopt;
    if (!filters) return "has a filter pipeline that cannot be read";
    for (std::size_t i = 0; i < filters->size(); ++i) {
        const Filter& f = (*filters)[i];
        switch (f.id) {
            case H5Z_FILTER_DEFLATE:
            case H5Z_FILTER_SHUFFLE:
            case H5Z_FILTER_FLETCHER32:
                break;
            case H5Z_FILTER_NBIT:
            case H5Z_FILTER_SCALEOFFSET: {
                // Both unpack into (values) x (value size) bytes, as their
                // parameters say.
                std::uint64_t out = 0;
                if (f.values.size() < 5 ||
                    __builtin_mul_overflow(std::uint64_t{f.values[2]}, std::uint64_t{f.values[4]}, &out) ||
                    out > g.bytes)
                    return "is stored through " + filter_words(f) + " with parameters beyond its chunks";
                break;
            }
            case H5Z_FILTER_SZIP:
                // Unpacks into the size that its stored data begin with; that
                // start is the stored chunk's own when only a checksum was
                // added after it.
                for (std::size_t j = i + 1; j < filters->size(); ++j)
                    if ((*filters)[j].id != H5Z_FILTER_FLETCHER32)
                        return "is stored through " + filter_words(f) + " followed by other filters";
                break;
            default:
                return "is stored through " + filter_words(f) + ", whose output cannot be bounded";
        }
    }
    return {};
}

namespace {

// Runs the stored bytes of one chunk through its pipeline (stages skipped
// for the chunk in `mask` left out) as far as sizes depend on the data;
// false when a stage would give more than the chunk.
bool chunk_within(const std::vector<Filter>& filters, std::uint32_t mask, std::uint64_t cap,
                  std::vector<unsigned char>& bytes, std::vector<unsigned char>& scratch) {
    const auto applied = [&](std::size_t i) { return i >= 32 || (mask >> i & 1u) == 0; };
    // Whether a stage read after stage i (a lower index) needs its bytes.
    const auto bytes_needed_after = [&](std::size_t i) {
        for (std::size_t j = 0; j < i; ++j)
            if (applied(j) && (filters[j].id == H5Z_FILTER_DEFLATE || filters[j].id == H5Z_FILTER_SZIP)) return true;
        return false;
    };
    bool have_bytes = true;  // bytes hold the stage's input (else only its size is known)
    std::uint64_t size = bytes.size();
    for (std::size_t k = filters.size(); k > 0; --k) {
        const std::size_t i = k - 1;
        if (!applied(i)) continue;  // not applied to this chunk
        const Filter& f = filters[i];
        switch (f.id) {
            case H5Z_FILTER_FLETCHER32:
                if (size < 4) return false;
                size -= 4;
                if (have_bytes) bytes.resize(static_cast<std::size_t>(size));
                break;
            case H5Z_FILTER_DEFLATE: {
                if (!have_bytes) return false;
                const bool keep = bytes_needed_after(i);
                const auto given = inflate_capped(bytes, cap, keep ? &scratch : nullptr);
                if (!given) return false;
                size = *given;
                if (keep)
                    bytes.swap(scratch);
                else
                    have_bytes = false;
                break;
            }
            case H5Z_FILTER_SZIP:
                if (!have_bytes || size < 4) return false;
                size = le32(bytes.data());
                have_bytes = false;
                break;
            case H5Z_FILTER_SHUFFLE:
                // The same bytes in another order: only the size counts
                // for the stages after it.
                have_bytes = false;
                break;
            default:  // n-bit, scale-offset: sizes checked with their parameters
                have_bytes = false;
                break;
        }
        if (size > cap) return false;
    }
    return true;
}

}  // namespace

std::string filtered_chunks_refusal(const Dataset& ds, const ChunkGrid& g) {
    if (!g.chunked || g.grid == 0) return {};
    Plist create(H5Dget_create_plist(ds.get()));
    const auto filters = create ? filters_of(create.get()) : std::nullopt;
    if (!filters) return "has a filter pipeline that cannot be read";
    // Only stages whose output depends on the stored data need a look.
    const bool data_sized = std::any_of(filters->begin(), filters->end(), [](const Filter& f) {
        return f.id == H5Z_FILTER_DEFLATE || f.id == H5Z_FILTER_SZIP;
    });
    if (!data_sized) return {};
    File file(H5Iget_file_id(ds.get()));
    hsize_t file_size = 0;
    if (!file || H5Fget_filesize(file.get(), &file_size) < 0) return cannot_be_read;
    const std::uint64_t cap = stage_cap(g.bytes);
    std::vector<unsigned char> bytes, scratch;
    return g.each_stored(ds, [&](const std::vector<hsize_t>& origin, hsize_t stored) -> std::string {
        if (stored > file_size) return "has a chunk larger than the file";
        std::uint32_t mask = 0;
        try {
            bytes.resize(static_cast<std::size_t>(stored));
        } catch (...) {
            return cannot_be_read;
        }
        if (H5Dread_chunk(ds.get(), H5P_DEFAULT, origin.data(), &mask, bytes.data()) < 0) return cannot_be_read;
        if (!chunk_within(*filters, mask, cap, bytes, scratch))
            return "has a chunk that unpacks beyond its " + std::to_string(g.bytes) + " bytes";
        return {};
    });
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
