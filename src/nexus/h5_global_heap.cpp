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
// refusing what would make it loop or overrun.
//
// A collection starts with its header (signature, version, 3 reserved bytes,
// its size) and each object with its own (index, reference count, 4 reserved
// bytes, its size); HDF5 pads both to a multiple of 8 bytes, so each takes 16
// bytes whatever the size of a stored length (2, 4 or 8 bytes).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include <kolt/foundation/core/storage.hpp>
#include <kolt/nexus/h5.hpp>

namespace kolt::h5 {

namespace {

// Little-endian unsigned value of n (at most 8) bytes.
std::uint64_t decode(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}

constexpr std::uint64_t align8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// Bytes of a collection's header and of an object's header (see above).
constexpr std::uint64_t kHeader = 16;

// Reads bytes of the open file through its own descriptor; nothing beyond
// the end of the file is read or allocated for.
class FileBytes {
public:
    FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    bool within(std::uint64_t offset, std::uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
    bool read(std::uint64_t offset, std::uint64_t n, std::vector<unsigned char>& dest) const {
        if (!within(offset, n)) return false;
        dest.resize(static_cast<std::size_t>(n));
        std::size_t done = 0;
        while (done < dest.size()) {
            const ssize_t got = ::pread(fd_, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// What the file's superblock says about addresses and lengths.
struct Layout {
    std::uint64_t base = 0;    // file offset of address 0
    std::size_t addr_len = 8;  // bytes of a stored address
    std::size_t size_len = 8;  // bytes of a stored length
};

// Object index -> object size of each collection already walked.
using Objects = std::map<std::uint64_t, std::uint64_t>;

// Walks the collection at addr as HDF5 parses it; false when the collection
// is not in the file or its walk would stand still or leave the collection.
bool walk_collection(const FileBytes& file, const Layout& lay, std::uint64_t addr, Objects& objects) {
    std::vector<unsigned char> bytes;
    if (addr > UINT64_MAX - lay.base || !file.read(lay.base + addr, kHeader, bytes)) return false;
    if (std::memcmp(bytes.data(), "GCOL", 4) != 0 || bytes[4] != 1) return false;
    const std::uint64_t size = decode(&bytes[8], lay.size_len);
    if (size < kHeader || !file.read(lay.base + addr, size, bytes)) return false;
    std::uint64_t pos = kHeader;
    while (pos < size) {
        if (size - pos < kHeader) break;  // a tail too short for an object is free space
        const std::uint64_t index = decode(&bytes[pos], 2);
        const std::uint64_t object = decode(&bytes[pos + 8], lay.size_len);
        if (index > 0) {
            if (object > size - pos - kHeader) return false;
            objects[index] = object;
            const std::uint64_t need = kHeader + align8(object);
            if (need >= size - pos) break;  // the last object, its padding included
            pos += need;
        } else {
            // The free space counts its header in its size.
            if (object == 0 || object > size - pos) return false;
            pos += object;
        }
    }
    return true;
}

// Checks the elements of a block of stored references; `inside` tells
// whether element k belongs to the dataset (edge chunks hold more).
template <class Inside>
bool check_references(const FileBytes& file, const Layout& lay, const std::vector<unsigned char>& raw,
                      std::size_t count, Inside inside, std::map<std::uint64_t, Objects>& walked) {
    const std::size_t elem = 8 + lay.addr_len;
    for (std::size_t k = 0; k < count; ++k) {
        if (!inside(k)) continue;
        const unsigned char* p = raw.data() + k * elem;
        const std::uint64_t length = decode(p, 4);
        const std::uint64_t addr = decode(p + 4, lay.addr_len);
        const std::uint64_t index = decode(p + 4 + lay.addr_len, 4);
        if (addr == 0) continue;  // no data: HDF5 does not look for any
        auto it = walked.find(addr);
        if (it == walked.end()) {
            Objects objects;
            if (!walk_collection(file, lay, addr, objects)) return false;
            it = walked.emplace(addr, std::move(objects)).first;
        }
        const auto obj = it->second.find(index);
        if (index == 0 || obj == it->second.end() || obj->second != length) return false;
    }
    return true;
}

// The stored references of data that cannot be read without HDF5 (compact
// data, kept in the object header; filtered chunks) are had through HDF5's
// own read, asked for an opaque type of this tag: for the read, a
// conversion registered from variable-length strings to that type copies
// each reference as stored, so that HDF5 never follows one.
constexpr const char* stored_reference_tag = "kolt: stored variable-length reference";
constexpr const char* stored_reference_conversion = "kolt: stored variable-length references";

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
bool read_stored_references(const Dataset& ds, std::size_t count, std::size_t elem, std::vector<unsigned char>& raw) {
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
    const bool read = H5Dread(ds.get(), opaque.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) >= 0;
    const bool unregistered = H5Tunregister(H5T_PERS_SOFT, stored_reference_conversion, file_type.get(),
                                            opaque.get(), copy_stored_references) >= 0;
    return read && unregistered;
}

// The references of a chunked dataset without filters (of extents `dims`),
// chunk by chunk as stored in the file.
bool check_chunked(const Dataset& ds, const Plist& create, const std::vector<hsize_t>& dims, const FileBytes& bytes,
                   const Layout& lay, std::size_t elem, std::map<std::uint64_t, Objects>& walked) {
    std::vector<unsigned char> raw;
    std::uint64_t total = 0;
    const int rank = H5Pget_chunk(create.get(), 0, nullptr);
    if (rank < 0 || static_cast<std::size_t>(rank) != dims.size()) return false;
    std::vector<hsize_t> chunk(dims.size()), origin(dims.size());
    if (rank > 0 && H5Pget_chunk(create.get(), rank, chunk.data()) != rank) return false;
    std::uint64_t cells = 1;
    for (const hsize_t c : chunk)
        if (c == 0 || __builtin_mul_overflow(cells, std::uint64_t{c}, &cells)) return false;
    if (__builtin_mul_overflow(cells, elem, &total)) return false;
    Space space(H5Dget_space(ds.get()));
    hsize_t nchunks = 0;
    if (!space || H5Dget_num_chunks(ds.get(), space.get(), &nchunks) < 0) return false;
    if (nchunks == 0) return true;
    // The references of a stored chunk (raw holds its bytes).
    // Element k of the chunk, its last index fastest, is in the
    // dataset when each of its coordinates is.
    const auto check_chunk = [&]() {
        const auto inside = [&](std::size_t k) {
            for (std::size_t d = dims.size(); d > 0; --d) {
                if (origin[d - 1] + k % chunk[d - 1] >= dims[d - 1]) return false;
                k /= chunk[d - 1];
            }
            return true;
        };
        return check_references(bytes, lay, raw, static_cast<std::size_t>(cells), inside, walked);
    };
    // Chunks along each dimension and in the grid that covers the
    // dataset (no more than its elements).
    std::vector<hsize_t> along(dims.size()), at(dims.size(), 0);
    hsize_t grid = 1;
    for (std::size_t d = 0; d < dims.size(); ++d) {
        along[d] = dims[d] / chunk[d] + (dims[d] % chunk[d] != 0 ? 1 : 0);
        grid *= along[d];
    }
    // Asking HDF5 for the i-th stored chunk, or for the place of the
    // chunk at an origin, walks the chunk index up to it each time;
    // the size of a chunk and its bytes are looked up in the index.
    // So a few stored chunks are taken by their rank, all others
    // through the grid.
    hsize_t square = 0;
    if (!__builtin_mul_overflow(nchunks, nchunks, &square) && square <= grid) {
        for (hsize_t i = 0; i < nchunks; ++i) {
            haddr_t addr = HADDR_UNDEF;
            hsize_t stored = 0;
            unsigned mask = 0;
            if (H5Dget_chunk_info(ds.get(), space.get(), i, origin.data(), &mask, &addr, &stored) < 0)
                return false;
            if (stored == 0 || addr == HADDR_UNDEF) continue;  // never written: fill values
            if (stored != total || addr > UINT64_MAX - lay.base || !bytes.read(lay.base + addr, total, raw) ||
                !check_chunk())
                return false;
        }
        return true;
    }
    // HDF5 reports a chunk never written as a failed size query. Any
    // other failure is that of the index lookup that HDF5's own read
    // makes for the chunk, which then fails before taking anything
    // from it: either way there are no references to check there.
    const ErrorPrintingOff quiet;
    for (bool more = true; more;) {
        for (std::size_t d = 0; d < dims.size(); ++d) origin[d] = at[d] * chunk[d];
        hsize_t stored = 0;
        if (H5Dget_chunk_storage_size(ds.get(), origin.data(), &stored) < 0) stored = 0;
        if (stored != 0) {  // else never written: fill values
            std::uint32_t mask = 0;
            if (stored != total || !bytes.within(0, total)) return false;
            raw.resize(static_cast<std::size_t>(total));
            if (H5Dread_chunk(ds.get(), H5P_DEFAULT, origin.data(), &mask, raw.data()) < 0 || !check_chunk())
                return false;
        }
        // The next chunk, the last dimension fastest.
        more = false;
        for (std::size_t d = dims.size(); d > 0 && !more; --d) {
            if (++at[d - 1] < along[d - 1])
                more = true;
            else
                at[d - 1] = 0;
        }
    }
    return true;
}

}  // namespace

bool vlen_references_sound(const Dataset& ds) {
    if (!ds) return false;
    File file(H5Iget_file_id(ds.get()));
    Plist fapl(file ? H5Fget_access_plist(file.get()) : H5I_INVALID_HID);
    Plist fcpl(file ? H5Fget_create_plist(file.get()) : H5I_INVALID_HID);
    if (!fapl || !fcpl) return false;
    // Only files opened through the default driver are read here; others
    // are left to HDF5.
    if (H5Pget_driver(fapl.get()) != H5FD_SEC2) return true;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file.get(), fapl.get(), &handle) < 0 || handle == nullptr) return false;
    struct stat st {};
    if (::fstat(*static_cast<int*>(handle), &st) != 0) return false;
    const FileBytes bytes(*static_cast<int*>(handle), static_cast<std::uint64_t>(st.st_size));

    Layout lay;
    hsize_t userblock = 0;
    if (H5Pget_sizes(fcpl.get(), &lay.addr_len, &lay.size_len) < 0 || H5Pget_userblock(fcpl.get(), &userblock) < 0)
        return false;
    if (lay.addr_len < 2 || lay.addr_len > 8 || lay.size_len < 2 || lay.size_len > 8) return true;
    lay.base = userblock;
    const std::size_t elem = 8 + lay.addr_len;

    const auto dims = extent(ds);
    const auto count = element_count(ds);
    Plist create(H5Dget_create_plist(ds.get()));
    if (!dims || !count || !create) return false;
    std::map<std::uint64_t, Objects> walked;
    std::vector<unsigned char> raw;
    std::uint64_t total = 0;
    const auto all = [](std::size_t) { return true; };
    const auto through_hdf5 = [&]() {
        return read_stored_references(ds, *count, elem, raw) && check_references(bytes, lay, raw, *count, all, walked);
    };
    if (*count == 0) return true;
    switch (H5Pget_layout(create.get())) {
        case H5D_COMPACT:
            return through_hdf5();
        case H5D_CONTIGUOUS: {
            if (H5Pget_external_count(create.get()) != 0) return through_hdf5();  // held in other files
            const haddr_t offset = H5Dget_offset(ds.get());
            if (offset == HADDR_UNDEF || __builtin_mul_overflow(std::uint64_t{*count}, elem, &total) ||
                !bytes.read(offset, total, raw))
                return false;
            return check_references(bytes, lay, raw, *count, all, walked);
        }
        case H5D_CHUNKED:
            if (H5Pget_nfilters(create.get()) != 0) return through_hdf5();  // known once unfiltered
            return check_chunked(ds, create, *dims, bytes, lay, elem, walked);
        default:
            return true;  // virtual data (references to the heaps of other files): left to HDF5
    }
}

}  // namespace kolt::h5
