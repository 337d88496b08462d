// Checks of variable-length data against the file before HDF5 follows them.
//
// A variable-length element is stored as its length (4 bytes), the address
// of a global heap collection and the index of an object in it (4 bytes).
// HDF5 parses a whole collection when it first needs one of its objects and
// trusts what it finds: a free-space object of size 0 makes its parsing loop
// stand still for ever, and an object larger than the element's length is
// copied past the end of the buffer made for it. The check below reads the
// stored references and the collections they name straight from the file
// (references kept in the object header or filtered are had through HDF5,
// see read_stored_references) and walks each collection the way HDF5 does,
// refusing what would make it loop or overrun. Collections that share bytes
// are refused as well (HDF5 never writes them): each byte of the file is then
// walked once at most, and the check costs time and memory linear in the
// file whatever the references name.
//
// What HDF5 allocates for a collection it parses is counted too: a table of
// its objects, sized by the collection's bytes and grown to hold the highest
// index met (an index goes up to 65535, whatever the size of the collection);
// the tables of the collections named are refused when they would take far
// more memory than the file's size and more than a fixed ceiling (see
// kTableAllowance and kTableCeiling).
//
// A collection starts with its header (signature, version, 3 reserved bytes,
// its size) and each object with its own (index, reference count, 4 reserved
// bytes, its size); HDF5 pads both to a multiple of 8 bytes, so each takes 16
// bytes whatever the size of a stored length (2, 4 or 8 bytes).
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include <kolt/foundation/core/storage.hpp>
#include <kolt/nexus/hdf5/h5_checks.hpp>
#include <kolt/nexus/hdf5/h5_file_bytes.hpp>
#include <kolt/nexus/hdf5/h5_messages.hpp>

namespace kolt::h5 {

namespace {

constexpr std::uint64_t align8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// Bytes of a collection's header and of an object's header (see above).
constexpr std::uint64_t kHeader = 16;

constexpr const char* unsound_heap = "has references that do not match a sound global heap";
constexpr const char* overlapping_heap = "has references to global heap collections that overlap";
constexpr const char* other_driver_words =
    "has variable-length values in a file not opened through the default driver, whose bytes its checks do not read";

// An entry of the table of objects that HDF5 makes for a collection it
// parses (H5HG_obj_t: reference count, size, start of the object in the
// collection's bytes): 24 bytes on 64-bit machines.
struct Hdf5TableEntry {
    int nrefs;
    std::size_t size;
    std::uint8_t* begin;
};

// HDF5 starts the table of a collection of `size` bytes with an entry for
// each object header it could hold and two more (H5HG_NOBJS: 1.5 bytes of
// table for each byte of the collection), and grows it, as it parses the
// objects in their order, to the larger of twice its entries and the index
// met plus one whenever an index does not fit.
constexpr std::uint64_t initial_table_entries(std::uint64_t size) { return (size - kHeader) / kHeader + 2; }
constexpr std::uint64_t grown_table_entries(std::uint64_t entries, std::uint64_t index) {
    return index < entries ? entries : std::max(entries * 2, index + 1);
}

// What the tables of the collections named may take beyond twice the file's
// size. Collections as HDF5 writes them (4 KiB at least, an object at most
// for each 16 bytes, indexes handed out from 1) have tables of 1.5 times
// their bytes, and the collections walked share no byte, so their tables
// take less than 1.5 times the file. HDF5 hands out indexes upwards until
// 65535 even when objects are removed, so a collection whose objects were
// replaced many times may hold high indexes in a few bytes: a table of 3 MiB
// at most (twice 65535 entries, when its indexes rise in doubling steps).
// The allowance takes five of those.
constexpr std::uint64_t kTableAllowance = std::uint64_t{16} << 20;

// What the tables may take whatever the file's size. A writer that rewrites
// its strings again and again (a log kept up to date) raises the indexes of
// each collection it rewrites: collections of 4 KiB whose indexes passed
// 30,000 have tables of 1 to 1.5 MiB each, in a file of a few hundred KiB,
// and HDF5 holds all of them while it reads the strings. Tables within this
// ceiling are read whatever the file's size: 85 collections at least, at the
// highest indexes (a table takes 3 MiB at most). A small crafted file may
// declare far more (a 40-byte collection holding object 65535 costs a table
// of 1.5 MiB: 3 GB for 2,000 of them), and the ceiling keeps what HDF5 may
// allocate within what a run under a modest memory limit can spare.
constexpr std::uint64_t kTableCeiling = std::uint64_t{256} << 20;

using raw::decode;
using raw::FileBytes;
using raw::Layout;

// An object of a walked collection: its index and its size.
struct HeapObject {
    std::uint64_t size;
    std::uint16_t index;
};

// A collection already walked: where it ends (its address plus its size),
// its objects sorted by index and the bytes of the table HDF5 would make for
// them. Its objects hold 16 bytes of header each, so the table of the walk
// takes no more bytes than the collection does.
struct Collection {
    std::uint64_t end = 0;
    std::vector<HeapObject> objects;
    std::uint64_t hdf5_table = 0;

    // The size of the object of that index; nullopt when there is none.
    std::optional<std::uint64_t> object(std::uint64_t index) const {
        const auto it = std::lower_bound(objects.begin(), objects.end(), index,
                                         [](const HeapObject& o, std::uint64_t i) { return o.index < i; });
        if (it == objects.end() || it->index != index) return std::nullopt;
        return it->size;
    }
};

// The collections walked so far, by address. No two of them share a byte,
// so that each byte of the file is walked at most once and the tables take
// no more bytes than the file: a reference that names an address within or
// before a walked collection, whose collection would reach into it, is
// refused.
class Collections {
public:
    // The collection at addr, walked now when it is new; nullptr with why
    // set when it is unsound or overlaps one walked before.
    const Collection* at(const FileBytes& file, const Layout& lay, std::uint64_t addr, std::string& why);

    // The bytes of the tables HDF5 would make for the collections walked.
    std::uint64_t hdf5_tables() const { return hdf5_tables_; }

private:
    std::map<std::uint64_t, Collection> walked_;
    // No overflow: a table takes at most 3 bytes for each byte of its
    // collection and 3 MiB more, for collections of 16 bytes at least that
    // share no byte of the file.
    std::uint64_t hdf5_tables_ = 0;
    std::vector<unsigned char> bytes_;  // of the collection being walked
};

// Walks the collection at addr, size bytes long, as HDF5 parses it into c;
// false when the collection is not in the file or its walk would stand still
// or leave the collection. Each byte is read once.
bool walk_collection(const FileBytes& file, const Layout& lay, std::uint64_t addr, std::uint64_t size,
                     std::vector<unsigned char>& bytes, Collection& c) {
    if (!file.read(lay.base + addr, size, bytes)) return false;
    std::uint64_t entries = initial_table_entries(size);
    std::uint64_t pos = kHeader;
    while (pos < size) {
        if (size - pos < kHeader) break;  // a tail too short for an object is free space
        const auto index = static_cast<std::uint16_t>(decode(&bytes[pos], 2));
        const std::uint64_t object = decode(&bytes[pos + 8], lay.size_len);
        entries = grown_table_entries(entries, index);
        if (index > 0) {
            if (object > size - pos - kHeader) return false;
            c.objects.push_back({object, index});
            const std::uint64_t need = kHeader + align8(object);
            if (need >= size - pos) break;  // the last object, its padding included
            pos += need;
        } else {
            // The free space counts its header in its size.
            if (object == 0 || object > size - pos) return false;
            pos += object;
        }
    }
    // An index met twice names the object met last, as for HDF5.
    std::stable_sort(c.objects.begin(), c.objects.end(),
                     [](const HeapObject& a, const HeapObject& b) { return a.index < b.index; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < c.objects.size(); ++i) {
        if (i + 1 < c.objects.size() && c.objects[i + 1].index == c.objects[i].index) continue;
        c.objects[kept++] = c.objects[i];
    }
    c.objects.resize(kept);
    c.objects.shrink_to_fit();
    c.hdf5_table = entries * sizeof(Hdf5TableEntry);
    return true;
}

const Collection* Collections::at(const FileBytes& file, const Layout& lay, std::uint64_t addr, std::string& why) {
    why = unsound_heap;
    if (const auto it = walked_.find(addr); it != walked_.end()) return &it->second;
    try {
        if (addr > UINT64_MAX - lay.base || !file.read(lay.base + addr, kHeader, bytes_)) return nullptr;
        if (std::memcmp(bytes_.data(), "GCOL", 4) != 0 || bytes_[4] != 1) return nullptr;
        const std::uint64_t size = decode(&bytes_[8], lay.size_len);
        if (size < kHeader || !file.within(lay.base + addr, size)) return nullptr;
        const std::uint64_t end = addr + size;  // within the file: no overflow
        if (raw::meets(walked_, addr, end, [](const Collection& c) { return c.end; })) {
            why = overlapping_heap;
            return nullptr;
        }
        Collection c;
        c.end = end;
        if (!walk_collection(file, lay, addr, size, bytes_, c)) return nullptr;
        hdf5_tables_ += c.hdf5_table;
        return &walked_.emplace(addr, std::move(c)).first->second;
    } catch (...) {  // no memory for the collection or its table
        why = cannot_be_read;
        return nullptr;
    }
}

// Checks the elements of a block of stored references; `inside` tells
// whether element k belongs to the dataset (edge chunks hold more). Empty
// when they are sound, else why not.
template <class Inside>
std::string check_references(const FileBytes& file, const Layout& lay, const std::vector<unsigned char>& raw,
                             std::size_t count, Inside inside, Collections& walked, std::uint64_t& total) {
    const std::size_t elem = 8 + lay.addr_len;
    std::string why;
    for (std::size_t k = 0; k < count; ++k) {
        if (!inside(k)) continue;
        const unsigned char* p = raw.data() + k * elem;
        const std::uint64_t length = decode(p, 4);
        const std::uint64_t addr = decode(p + 4, lay.addr_len);
        const std::uint64_t index = decode(p + 4 + lay.addr_len, 4);
        if (addr == 0) continue;  // no data: HDF5 does not look for any
        const Collection* c = walked.at(file, lay, addr, why);
        if (c == nullptr) return why;
        if (c->object(index) != length) return unsound_heap;
        total += length;  // at most 2^32 a reference: no overflow before 2^32 references
    }
    return {};
}

// The stored references of data that cannot be read without HDF5 (compact
// data, kept in the object header; filtered chunks) are had through HDF5's
// own read, asked for an opaque type of this tag: for the read, a
// conversion registered from variable-length strings to that type copies
// each reference as stored, so that HDF5 never follows one.
constexpr const char* stored_reference_tag = "kolt: stored variable-length reference";
constexpr const char* stored_reference_conversion = "kolt: stored vlen references";  // 31 at most

herr_t copy_stored_references(hid_t src, hid_t dst, H5T_cdata_t* cdata, std::size_t, std::size_t buf_stride,
                              std::size_t, void*, void*, hid_t) {
    switch (cdata->command) {
        case H5T_CONV_INIT: {
            cdata->need_bkg = H5T_BKG_NO;
            if (H5Tis_variable_str(src) <= 0 || H5Tget_class(dst) != H5T_OPAQUE) return -1;
            char* tag = H5Tget_tag(dst);
            const bool ours = tag != nullptr && std::strcmp(tag, stored_reference_tag) == 0;
            H5free_memory(tag);
            return ours ? 0 : -1;
        }
        case H5T_CONV_CONV:
            // The stored form (length, address, index) is as long as the
            // opaque type; strings held in memory (pointers) are not.
            return H5Tget_size(src) == H5Tget_size(dst) && buf_stride == 0 ? 0 : -1;
        case H5T_CONV_FREE:
            return 0;
        default:
            return -1;
    }
}

// Reads the stored references of all elements of ds (elem bytes each; zeros
// for elements never written) into raw.
// False with why set when they cannot be had.
bool read_stored_references(const Dataset& ds, std::size_t count, std::size_t elem, std::vector<unsigned char>& raw,
                            std::string& why) {
    why = cannot_be_read;
    Type file_type(H5Dget_type(ds.get()));
    Type opaque(H5Tcreate(H5T_OPAQUE, elem));
    if (!file_type || !opaque || H5Tset_tag(opaque.get(), stored_reference_tag) < 0) return false;
    if (!storage_within_memory(count, elem)) return false;
    try {
        raw.assign(count * elem, 0);
    } catch (...) {
        return false;
    }
    if (H5Tregister(H5T_PERS_SOFT, stored_reference_conversion, file_type.get(), opaque.get(),
                    copy_stored_references) < 0)
        return false;
    const bool read = read_whole(ds, opaque.get(), raw.data(), H5P_DEFAULT, &why);
    const bool unregistered = H5Tunregister(H5T_PERS_SOFT, stored_reference_conversion, file_type.get(),
                                            opaque.get(), copy_stored_references) >= 0;
    if (read && !unregistered) why = cannot_be_read;
    return read && unregistered;
}

// The references of a chunked dataset without filters, chunk by chunk as
// stored in the file: each chunk of the grid is looked up by its origin
// (chunk_refusal keeps the grid within a few more chunks than are stored)
// and read as stored, so that no file address is taken from HDF5.
// Empty when they are sound, else why not.
std::string check_chunked(const Dataset& ds, const ChunkGrid& g, const FileBytes& bytes, const Layout& lay,
                          std::size_t elem, Collections& walked, std::uint64_t& total) {
    // The grid's chunk bytes are the stored references, elem bytes each.
    const std::uint64_t chunk_bytes = g.bytes;
    if (g.grid == 0 || g.stored == 0) return {};
    if (chunk_bytes != g.cells * elem || !bytes.within(0, chunk_bytes)) return unsound_heap;
    std::vector<unsigned char> raw;
    return g.each_stored(ds, [&](const std::vector<hsize_t>& origin, hsize_t stored) -> std::string {
        // A chunk in a wider stored form (copied from a file of wider
        // addresses) holds the references in its first chunk_bytes. HDF5
        // reports an unfiltered chunk at the chunk's size but copies its
        // index entry's size, one of the stored forms (the index walk has
        // checked them): room for the largest.
        if (!g.stored_form(stored)) return unsound_heap;
        std::uint32_t mask = 0;
        try {
            raw.resize(static_cast<std::size_t>(std::max<std::uint64_t>(stored, g.most_bytes)));
        } catch (...) {
            return cannot_be_read;
        }
        if (H5Dread_chunk(ds.get(), H5P_DEFAULT, origin.data(), &mask, raw.data()) < 0) return cannot_be_read;
        // Element k of the chunk, its last index fastest, is in the dataset
        // when each of its coordinates is.
        const auto inside = [&](std::size_t k) {
            for (std::size_t d = g.dims.size(); d > 0; --d) {
                if (origin[d - 1] + k % g.chunk[d - 1] >= g.dims[d - 1]) return false;
                k /= g.chunk[d - 1];
            }
            return true;
        };
        return check_references(bytes, lay, raw, static_cast<std::size_t>(g.cells), inside, walked, total);
    });
}

}  // namespace

namespace raw {

std::string vlen_reference_refusal(const FileBytes& file, const Layout& lay, const unsigned char* reference,
                                   std::uint64_t unit) {
    constexpr const char* unsound_fill = "has a fill value whose reference does not match a sound global heap";
    const std::uint64_t addr = decode(reference + 4, lay.addr_len);
    if (addr == 0) return {};  // null: HDF5 follows nothing
    // The object must hold exactly the elements the reference counts (HDF5
    // sizes its buffer by the count and copies the object whole).
    const std::uint64_t count = decode(reference, 4);
    const std::uint64_t index = decode(reference + 4 + lay.addr_len, 4);
    Collections walked;
    std::string why;
    const Collection* c = walked.at(file, lay, addr, why);
    if (c == nullptr) return why == cannot_be_read ? why : unsound_fill;
    if (unit == 0 || c->object(index) != count * unit) return unsound_fill;  // 2^32 x 2^32 at most
    return {};
}

}  // namespace raw

bool vlen_references_sound(const Dataset& ds, std::string* why) {
    const auto refuse = [&](std::string text) {
        if (why != nullptr) *why = std::move(text);
        return false;
    };
    if (!ds) return refuse(cannot_be_read);
    // What the storage may cost is bounded first, here as for every read.
    const auto g = chunk_grid(ds);
    if (!g) return refuse(cannot_be_read);
    if (std::string r = storage_refusal(ds, *g); !r.empty()) return refuse(std::move(r));
    // Only files opened through the default driver are read here; the
    // references of others are not followed, and refused.
    std::optional<raw::RawFile> raw_file;
    switch (raw::raw_file(ds.get(), raw_file)) {
        case raw::RawAccess::other_driver:
            return refuse(other_driver_words);
        case raw::RawAccess::wide:
            return refuse(raw::wide_file_words);
        case raw::RawAccess::failed:
            return refuse(cannot_be_read);
        case raw::RawAccess::read:
            break;
    }
    const FileBytes& bytes = raw_file->bytes;
    const Layout& lay = raw_file->lay;
    const std::uint64_t file_size = bytes.size();
    const std::size_t elem = 8 + lay.addr_len;

    const auto count = element_count(ds);
    Plist create(H5Dget_create_plist(ds.get()));
    if (!count || !create) return refuse(cannot_be_read);
    Collections walked;
    std::vector<unsigned char> raw;
    std::uint64_t total = 0;  // bytes of text the references name
    std::string found;        // why not, once known
    const auto all = [](std::size_t) { return true; };
    const auto through_hdf5 = [&]() {
        if (!read_stored_references(ds, *count, elem, raw, found)) return;
        found = check_references(bytes, lay, raw, *count, all, walked, total);
    };
    if (*count == 0) return true;
    switch (H5Pget_layout(create.get())) {
        case H5D_COMPACT:
            through_hdf5();
            break;
        case H5D_CONTIGUOUS: {
            if (H5Pget_external_count(create.get()) != 0) {  // held in other files
                through_hdf5();
                break;
            }
            std::uint64_t stored = 0;
            const haddr_t offset = H5Dget_offset(ds.get());
            if (offset == HADDR_UNDEF || __builtin_mul_overflow(std::uint64_t{*count}, elem, &stored) ||
                !bytes.read(offset, stored, raw))
                return refuse(cannot_be_read);
            found = check_references(bytes, lay, raw, *count, all, walked, total);
            break;
        }
        case H5D_CHUNKED:
            if (H5Pget_nfilters(create.get()) != 0)
                through_hdf5();  // known once unfiltered
            else
                found = check_chunked(ds, *g, bytes, lay, elem, walked, total);
            break;
        default:
            return refuse(cannot_be_read);
    }
    if (!found.empty()) return refuse(std::move(found));
    // Each reference is sound, but many may name one large object: what
    // HDF5 would copy must fit the machine and stay near what the file holds.
    if (!storage_within_memory(static_cast<std::size_t>(std::min<std::uint64_t>(total, SIZE_MAX)), 1))
        return refuse("has references that name " + std::to_string(total) +
                      " bytes of text, more than the memory of this machine");
    if (total > 2 * file_size + (std::uint64_t{1} << 20))
        return refuse("has references that name " + std::to_string(total) + " bytes of text, far more than the " +
                      std::to_string(file_size) + " bytes of its file");
    // What HDF5 allocates for the collections it parses must stay near the
    // file's size too, or within a ceiling that writers' rewrites stay in
    // (see kTableAllowance and kTableCeiling).
    if (walked.hdf5_tables() > 2 * file_size + kTableAllowance && walked.hdf5_tables() > kTableCeiling)
        return refuse("has global heap collections whose object tables HDF5 would size at " +
                      std::to_string(walked.hdf5_tables()) + " bytes, more than " + std::to_string(kTableCeiling) +
                      " and far more than the " + std::to_string(file_size) + " bytes of its file");
    return true;
}

}  // namespace kolt::h5
