// The fixed-array and extensible-array chunk indexes of the latest format,
// checked from their headers before HDF5 looks anything up through them.
//
// HDF5 reads such a header at the first lookup of a chunk (opening the
// dataset reads only the layout message) and trusts it: it sizes the data
// block from the header's element count, element size and page bits, its
// buffers and decoding from the index class, and divides and shifts by the
// extensible array's parameters. None of these is compared with the dataset
// or its layout message, which HDF5 itself checks only for zeros in some
// fields. A fixed array of fewer entries than the dataset's chunks is read
// past its end for the chunks beyond, an element size other than its class
// decodes reads the block past its bytes, a page count that wraps leaves a
// buffer far smaller than the elements decoded into it, an extensible
// array's data block minimum of 0 divides by zero. So the header must hold
// exactly what HDF5 writes for the dataset: the class of its chunks
// (filtered or not), the element size of that class (a file address; for
// filtered chunks also the stored size, in as many bytes as the chunk's size
// needs and one more, and a 4-byte filter mask), the layout message's
// parameters, which must be ones HDF5 takes, and, for a fixed array, as many
// entries as the dataset has chunks at its maximum extent, in a data block
// that lies in the file. An extensible array's counts of elements set and
// realized (HDF5 looks up no element at or beyond the first, and loops over
// all of them to size or list the chunks) must lie within what its blocks
// address, and their elements within the file.
//
// The blocks below a header are left to HDF5, which sizes each from the
// header checked here and refuses one of another signature, version, class,
// header address or checksum when it loads it, before it decodes an entry
// (H5FA__cache_dblock_deserialize, H5FA__cache_dblk_page_verify_chksum,
// H5EA__cache_iblock_deserialize, H5EA__cache_sblock_deserialize,
// H5EA__cache_dblock_deserialize); what the entries hold, chunk addresses
// and filtered chunks' stored sizes, is bounded chunk by chunk as the chunks
// are looked up (ChunkGrid::each_stored, filtered_chunks_refusal).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_checks.hpp>
#include <kolt/nexus/hdf5/h5_chunk_index.hpp>
#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5::raw {

namespace {

constexpr const char* unreadable_index = "has a chunk index that cannot be read";

// Both headers: signature, version 0, class (0: chunks without filters, 1:
// filtered chunks), element size.
constexpr unsigned kUnfilteredClass = 0, kFilteredClass = 1;
constexpr std::uint64_t kChecksum = 4;

bool power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The element size HDF5 writes for the dataset's chunks in a file of
// `addr_len`-byte addresses: an address, or for filtered chunks an address,
// the stored size in 1 + (log2(chunk bytes) + 8) / 8 bytes (at most 8) and
// a 4-byte filter mask.
std::uint64_t element_size(bool filtered, std::uint64_t chunk_bytes, std::size_t addr_len) {
    if (!filtered) return addr_len;
    return addr_len + chunk_size_length(chunk_bytes) + 4;
}

// What the class and element size of a header must be; empty when they are.
std::string class_and_size_refusal(const ChunkGrid& g, const IndexLayout& layout, const Layout& lay,
                                   unsigned cls, std::uint64_t size) {
    if (cls != (g.filtered ? kFilteredClass : kUnfilteredClass))
        return std::string("has a chunk index of ") + (cls == kFilteredClass ? "filtered" : "unfiltered") +
               " chunks where its chunks are " + (g.filtered ? "filtered" : "not filtered");
    const std::uint64_t expected = element_size(g.filtered, layout.chunk_bytes, lay.addr_len);
    if (size != expected)
        return "has a chunk index of " + std::to_string(size) + "-byte entries where its chunks take " +
               std::to_string(expected);
    return {};
}

std::string differs(const char* what, std::uint64_t header, std::uint64_t layout) {
    return std::string("has a chunk index with ") + what + " " + std::to_string(header) + " where its layout has " +
           std::to_string(layout);
}

std::string not_taken(const char* what, std::uint64_t value) {
    return std::string("has a chunk index with ") + what + " " + std::to_string(value) + ", which HDF5 does not take";
}

// The fixed array: header "FAHD", version, class, element size, page bits,
// element count (a length), data block address, checksum. The data block
// ("FADB", version, class, header address, a bitmap of the pages written
// when the count exceeds a page of 2^bits elements, then the elements and a
// checksum, or, paged, a checksum and the pages, each with its checksum) is
// sized by HDF5 from the header
// alone and allocated whole in the file when the first chunk is written.
std::string fixed_array_refusal(const Dataset& ds, const ChunkGrid& g, const FileBytes& file, const Layout& lay,
                                const IndexLayout& layout) {
    std::vector<unsigned char> b;
    const std::uint64_t header = 10 + lay.size_len + lay.addr_len + kChecksum;
    if (layout.root > file.size() || !file.read(lay.base + layout.root, header, b)) return unreadable_index;
    if (std::memcmp(b.data(), "FAHD", 4) != 0 || b[4] != 0) return unreadable_index;
    if (std::string why = class_and_size_refusal(g, layout, lay, b[5], b[6]); !why.empty()) return why;
    // HDF5 shifts by the page bits, which it checks only for 0.
    const unsigned bits = b[7];
    if (layout.params[0] == 0 || layout.params[0] > 63) return not_taken("page bits", layout.params[0]);
    if (bits != layout.params[0]) return differs("page bits", bits, layout.params[0]);
    // As many entries as chunks at the dataset's maximum extent.
    const std::uint64_t nelmts = decode(&b[8], lay.size_len);
    Space space(H5Dget_space(ds.get()));
    std::vector<hsize_t> dims(g.dims.size()), max(g.dims.size());
    if (!space || H5Sget_simple_extent_dims(space.get(), dims.data(), max.data()) != static_cast<int>(dims.size()))
        return unreadable_index;
    std::uint64_t chunks = 1;
    for (std::size_t d = 0; d < max.size(); ++d) {
        const std::uint64_t along = max[d] == H5S_UNLIMITED ? 0 : max[d] / g.chunk[d] + (max[d] % g.chunk[d] != 0);
        if (along == 0 || __builtin_mul_overflow(chunks, along, &chunks)) {
            chunks = 0;
            break;
        }
    }
    if (nelmts != chunks)
        return "has a chunk index of " + std::to_string(nelmts) + (nelmts == 1 ? " entry" : " entries") +
               " where its dataset has " + (chunks == 0 ? std::string("more chunks than a count holds")
                                                        : std::to_string(chunks) + " chunks");
    const std::uint64_t block = decode(&b[8 + lay.size_len], lay.addr_len);
    if (block == raw::undefined_address(lay.addr_len)) return {};  // no chunk written yet
    // The data block, whole, in the file.
    const std::uint64_t page = std::uint64_t{1} << bits;
    const std::uint64_t pages = nelmts > page ? nelmts / page + (nelmts % page != 0) : 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(nelmts, std::uint64_t{b[6]}, &bytes) ||
        __builtin_add_overflow(bytes, 10 + lay.addr_len + (pages + 7) / 8 + pages * kChecksum,
                               &bytes) ||
        block > file.size() || !file.within(lay.base + block, bytes))
        return "has a chunk index whose data block of " + (bytes == 0 ? std::string("many") : std::to_string(bytes)) +
               " bytes lies beyond the end of its file";
    return {};
}

// The extensible array: header "EAHD", version, class, element size,
// element bits, index block elements, data block minimum elements, super
// block minimum data block pointers, page bits (the layout message holds the
// last four in the order: element bits, index block elements, super block
// minimum, data block minimum, page bits), then six lengths (super blocks,
// their bytes, data blocks, their bytes, the highest index set + 1, the
// elements realized), the index block address, checksum. HDF5 derives its
// super block table from the parameters, super block s holding 2^(s/2) data
// blocks of 2^((s+1)/2) x minimum elements (1 + element bits - log2(minimum)
// super blocks, the first 2 log2(super block minimum) of them addressed
// from the index block), and finds element i > index block elements in super
// block floor(log2((i - index block elements) / minimum + 1)).
std::string extensible_array_refusal(const ChunkGrid& g, const FileBytes& file, const Layout& lay,
                                     const IndexLayout& layout) {
    std::vector<unsigned char> b;
    const std::uint64_t header = 12 + 6 * lay.size_len + lay.addr_len + kChecksum;
    if (layout.root > file.size() || !file.read(lay.base + layout.root, header, b)) return unreadable_index;
    if (std::memcmp(b.data(), "EAHD", 4) != 0 || b[4] != 0) return unreadable_index;
    if (std::string why = class_and_size_refusal(g, layout, lay, b[5], b[6]); !why.empty()) return why;
    const unsigned elmt_bits = layout.params[0], iblock_elmts = layout.params[1], sblock_min = layout.params[2],
                   dblock_min = layout.params[3], page_bits = layout.params[4];
    // The parameters HDF5 takes when it makes an array, and those its
    // super block table needs: a table of at least the super blocks the
    // index block addresses, whose sizes (2^((s+1)/2), an int) do not
    // overflow.
    if (elmt_bits == 0 || elmt_bits > 64) return not_taken("element bits", elmt_bits);
    if (iblock_elmts == 0) return not_taken("index block elements", iblock_elmts);
    if (sblock_min < 2 || !power_of_two(sblock_min)) return not_taken("super block minimum", sblock_min);
    if (!power_of_two(dblock_min) || log2_floor(dblock_min) > elmt_bits)
        return not_taken("data block minimum", dblock_min);
    const unsigned sblocks = 1 + elmt_bits - log2_floor(dblock_min), first = 2 * log2_floor(sblock_min);
    if (sblocks < first || sblocks > 61) return not_taken("element bits", elmt_bits);
    if (page_bits > elmt_bits || page_bits > 63 || (std::uint64_t{1} << page_bits) < iblock_elmts ||
        (std::uint64_t{1} << page_bits) < (std::uint64_t{1} << ((first + 1) / 2)) * dblock_min)
        return not_taken("page bits", page_bits);
    if (b[9] != dblock_min) return differs("data block minimum", b[9], dblock_min);
    if (b[7] != elmt_bits) return differs("element bits", b[7], elmt_bits);
    if (b[8] != iblock_elmts) return differs("index block elements", b[8], iblock_elmts);
    if (b[10] != sblock_min) return differs("super block minimum", b[10], sblock_min);
    if (b[11] != page_bits) return differs("page bits", b[11], page_bits);
    // The elements set and realized.
    const std::uint64_t max_idx_set = decode(&b[12 + 4 * lay.size_len], lay.size_len);
    const std::uint64_t realized = decode(&b[12 + 5 * lay.size_len], lay.size_len);
    const std::uint64_t element = b[6];
    const auto beyond = [&] {
        return "has a chunk index that declares " + std::to_string(max_idx_set) + " entries set and " +
               std::to_string(realized) + " realized, more than its blocks and its file hold";
    };
    if (realized > file.size() / element) return beyond();
    if (max_idx_set == 0) return {};
    // The block of the highest element set was realized: the index block,
    // or the data block of its super block, with the index block before it.
    std::uint64_t needed = iblock_elmts;
    if (max_idx_set > iblock_elmts) {
        const unsigned sblock = log2_floor((max_idx_set - 1 - iblock_elmts) / dblock_min + 1);
        if (sblock >= sblocks) return beyond();
        needed += (std::uint64_t{1} << ((sblock + 1) / 2)) * dblock_min;
    }
    if (realized < needed) return beyond();
    return {};
}

}  // namespace

std::string array_index_refusal(const Dataset& ds, const ChunkGrid& g, const FileBytes& file, const Layout& lay,
                                const IndexLayout& layout) {
    if (layout.undefined) return {};  // no chunk stored yet
    if (layout.chunk_bytes == 0 || layout.chunk_bytes > 0xffffffffu) return unreadable_index;
    if (layout.index == H5D_CHUNK_IDX_FARRAY) return fixed_array_refusal(ds, g, file, lay, layout);
    return extensible_array_refusal(g, file, lay, layout);
}

}  // namespace kolt::h5::raw
