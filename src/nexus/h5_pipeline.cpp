// Filtered chunks, bounded by what the file stores.
//
// HDF5's deflate filter grows its output for as long as the stream gives
// more, far beyond the chunk. So before a chunked dataset is read:
// - only filters whose output can be bounded are taken: deflate, shuffle,
//   Fletcher-32, and n-bit, scale-offset and szip whose parameters give at
//   most the chunk (filter_refusal);
// - each stored chunk is run through the deflate and szip stages of its
//   pipeline, capped at the chunk's size, before HDF5 unpacks it
//   (filtered_chunks_refusal).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <kolt/nexus/h5.hpp>

namespace kolt::h5 {

namespace {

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

}  // namespace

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

}  // namespace kolt::h5
