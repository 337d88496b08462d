// Checked access: files opened, paths probed, datasets opened and their
// values read only after the read checks have passed them.
#include <kolt/nexus/hdf5/h5_read.hpp>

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

ErrorPrintingOff::ErrorPrintingOff() {
    saved_ = H5Eget_auto2(H5E_DEFAULT, &func_, &data_) >= 0;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

ErrorPrintingOff::~ErrorPrintingOff() {
    if (saved_) H5Eset_auto2(H5E_DEFAULT, func_, data_);
}

File open_read_only(const std::string& path) {
    if (!root_headers_refusal(path).empty()) return File();
    return File(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
}

namespace {

// How HDF5's lookup of a path ended when the object would not open.
enum class Lookup {
    absent,  // no link of that name, a dangling one, or a component that is no group
    found,   // the object is there; its kind in `type`
    failed,  // HDF5 could not look the path up; the words in `why`
};

// The path up to its last name ("" for a name in the root group).
std::string parent_of(const std::string& path) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return {};
    const std::size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return {};
    end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

// Looks `path` up as HDF5 does, following links through `links`, after the
// object failed to open. H5Lexists takes a name missing on the way for an
// absence (H5L__exists_inter_cb), so a failure means that a component is no
// group, a link on the way dangles, or HDF5 could not read a group: the
// component before the last is looked up in turn to tell which.
Lookup look_up(hid_t file, const std::string& path, hid_t links, H5O_type_t& type, std::string& why) {
    const char* name = path.c_str();
    const htri_t link = H5Lexists(file, name, links);
    if (link == 0) return Lookup::absent;
    if (link > 0) {
        const htri_t object = H5Oexists_by_name(file, name, links);
        if (object == 0) return Lookup::absent;  // a soft link that dangles
#if H5_VERSION_GE(1, 12, 0)
        H5O_info2_t info;
        const herr_t got = object > 0 ? H5Oget_info_by_name3(file, name, &info, H5O_INFO_BASIC, links) : -1;
#else
        H5O_info_t info;
        const herr_t got = object > 0 ? H5Oget_info_by_name2(file, name, &info, H5O_INFO_BASIC, links) : -1;
#endif
        if (got >= 0) {
            type = info.type;
            return Lookup::found;
        }
        // An external link whose file HDF5 does not find dangles as well
        // (one LinkAccess refuses is noted by it).
        H5L_info_t l;
        if (H5Lget_info(file, name, &l, links) >= 0 && l.type == H5L_TYPE_EXTERNAL) return Lookup::absent;
        why = cannot_be_opened;
        return Lookup::failed;
    }
    const std::string parent = parent_of(path);
    H5O_type_t parent_type = H5O_TYPE_UNKNOWN;
    const Lookup up = parent.empty() || parent == "/" ? Lookup::found : look_up(file, parent, links, parent_type, why);
    if (parent.empty() || parent == "/") parent_type = H5O_TYPE_GROUP;
    if (up != Lookup::found) return up;
    if (parent_type != H5O_TYPE_GROUP) return Lookup::absent;
    // The name's own group could not be read.
    const std::string group = parent.empty() || parent == "/" ? std::string("the root group")
                                                              : "group " + parent.substr(parent.front() == '/');
    why = "is reached through " + group + ", whose links HDF5 cannot look up (damaged)";
    return Lookup::failed;
}

// The object at `path` looked up (look_up): nothing when it is there (its
// type in `type`), else what to say of it: empty when it is absent.
std::optional<std::string> not_there(hid_t file, const std::string& path, hid_t links, H5O_type_t& type) {
    std::string why;
    switch (look_up(file, path, links, type, why)) {
        case Lookup::absent:
            return std::string();
        case Lookup::failed:
            return why;
        case Lookup::found:
            break;
    }
    return std::nullopt;
}

// After a failed opening as a dataset: why the path's object is refused,
// empty when it is absent (see look_up) or is a group or a named type.
std::string unopened_dataset(hid_t file, const std::string& path, hid_t links) {
    if (links < 0) return {};
    H5O_type_t type = H5O_TYPE_UNKNOWN;
    if (auto why = not_there(file, path, links, type)) return *why;
    return type == H5O_TYPE_GROUP || type == H5O_TYPE_NAMED_DATATYPE ? std::string() : cannot_be_opened;
}

// The same for a group probe: a group that does not open is refused, an
// object of another kind is not a group.
std::string unopened_group(hid_t file, const std::string& path, hid_t links) {
    if (links < 0) return cannot_be_opened;
    H5O_type_t type = H5O_TYPE_UNKNOWN;
    if (auto why = not_there(file, path, links, type)) return *why;
    return type == H5O_TYPE_GROUP ? cannot_be_opened : std::string();
}

}  // namespace

bool group_exists(hid_t file, const std::string& path, std::string* refused) {
    std::string why = path_refusal(file, path);
    if (why.empty()) {
        // An external link LinkAccess refuses on the way is collected here.
        const StorageRefusals links_refused;
        const LinkAccess links(path, LinkAccess::Object::group);
        if (Group(H5Gopen2(file, path.c_str(), links.get())).valid()) return true;
        why = links_refused.first_why();
        if (why.empty()) why = unopened_group(file, path, links.get());
    }
    if (why.empty()) return false;
    if (refused != nullptr)
        *refused = std::move(why);
    else if (StorageRefusals* refusals = StorageRefusals::live(); refusals != nullptr)
        refusals->note_group(path, why);
    return false;
}

bool group_exists(hid_t file, const std::string& path) { return group_exists(file, path, nullptr); }

Dataset open_dataset(hid_t file, const std::string& path, std::string* damaged) {
    if (std::string why = path_refusal(file, path); !why.empty()) {
        if (damaged != nullptr)
            *damaged = std::move(why);
        else if (StorageRefusals* refusals = StorageRefusals::live(); refusals != nullptr)
            refusals->note(path, why);
        return Dataset();
    }
    const LinkAccess links(path, LinkAccess::Object::dataset);
    Dataset ds(H5Dopen2(file, path.c_str(), links.get()));
    if (!ds) {
        if (std::string why = unopened_dataset(file, path, links.get()); !why.empty()) {
            if (damaged != nullptr)
                *damaged = std::move(why);
            else if (StorageRefusals* refusals = StorageRefusals::live(); refusals != nullptr)
                refusals->note(path, why);
        }
        return ds;
    }
    return sources_checked(std::move(ds), path);
}

Dataset open_dataset(hid_t file, const std::string& path) { return open_dataset(file, path, nullptr); }

Dataset open_first(hid_t file, std::initializer_list<std::string> paths) {
    for (const auto& p : paths) {
        Dataset ds = open_dataset(file, p);
        if (ds) return ds;
    }
    return Dataset();
}

bool dataset_exists(hid_t file, const std::string& path) { return open_dataset(file, path).valid(); }

std::string name_of(const Dataset& ds) {
    if (!ds) return {};
    const ssize_t n = H5Iget_name(ds.get(), nullptr, 0);
    if (n <= 0) return {};
    std::string name(static_cast<std::size_t>(n) + 1, '\0');
    if (H5Iget_name(ds.get(), name.data(), name.size()) < 0) return {};
    name.resize(static_cast<std::size_t>(n));
    return name;
}

std::optional<std::vector<hsize_t>> extent(const Dataset& ds) {
    if (!ds) return std::nullopt;
    Space sp(H5Dget_space(ds.get()));
    if (!sp) return std::nullopt;
    const int rank = H5Sget_simple_extent_ndims(sp.get());
    if (rank < 0) return std::nullopt;
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (rank > 0 && H5Sget_simple_extent_dims(sp.get(), dims.data(), nullptr) < 0) return std::nullopt;
    return dims;
}

std::optional<std::size_t> element_count(const Dataset& ds) {
    if (!ds) return std::nullopt;
    Space sp(H5Dget_space(ds.get()));
    if (!sp) return std::nullopt;
    const hssize_t n = H5Sget_simple_extent_npoints(sp.get());
    if (n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

bool numeric_type(const Dataset& ds) {
    if (!ds) return false;
    Type t(H5Dget_type(ds.get()));
    if (!t) return false;
    const H5T_class_t c = H5Tget_class(t.get());
    const std::size_t size = H5Tget_size(t.get());
    return (c == H5T_INTEGER || c == H5T_FLOAT) && size >= 1 && size <= 16;
}

namespace {

thread_local StorageRefusals* live_refusals = nullptr;

}  // namespace

StorageRefusals::StorageRefusals() : outer_(live_refusals) { live_refusals = this; }

StorageRefusals::~StorageRefusals() { live_refusals = outer_; }

StorageRefusals* StorageRefusals::live() { return live_refusals; }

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

void StorageRefusals::note_group(std::string_view path, std::string_view why) {
    if (!first_.empty()) return;
    note(path, why);
    first_group_ = true;
}

void StorageRefusals::note(const Dataset& ds, const std::string& why) {
    if (first_.empty()) note(name_of(ds), why);
}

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
    if (size == 0 || __builtin_mul_overflow(*count, size, &declared)) return cannot_be_read;
    const hsize_t stored = H5Dget_storage_size(ds.get());
    if (declared > stored)
        return "declares " + std::to_string(declared) + " bytes, of which the file holds " + std::to_string(stored);
    return {};
}

std::string storage_refusal(const Dataset& ds, const ChunkGrid& g) {
    if (!g.chunked) return storage_refusal(ds);
    std::string why = chunk_refusal(g);
    return why.empty() ? filter_refusal(ds, g) : why;
}

void note_refusal(const Dataset& ds, const std::string& why) {
    if (live_refusals != nullptr && !why.empty()) live_refusals->note(ds, why);
}

namespace {

// storage_refusal, noted as a refusal.
std::string noted_storage_refusal(const Dataset& ds) {
    std::string why = storage_refusal(ds);
    note_refusal(ds, why);
    return why;
}

}  // namespace

bool stored_in_full(const Dataset& ds) { return noted_storage_refusal(ds).empty(); }

namespace {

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
    return c && c->stored >= c->needed;
}

std::string unwritten_chunks_refusal(const Dataset& ds) {
    const auto g = chunk_grid(ds);
    if (!g) return "its chunk index cannot be read";
    if (g->chunked && g->beyond_file) return g->beyond_file_words();
    if (!g->index_refusal.empty()) return g->index_refusal;
    const ChunkCount c = chunk_count(*g);
    if (c.stored >= c.needed) return {};
    const bool countless = c.needed == ~hsize_t{0};  // more than a count holds
    return "only " + std::to_string(c.stored) + " of its " +
           (countless ? std::string() : std::to_string(c.needed) + " ") + "chunks are in the file";
}

namespace {

// read_whole, with a refusal of the bounds noted as storage_refusal's are
// (and given in *refusal, when asked for).
bool read_noting(const Dataset& ds, hid_t memtype, void* dest, hid_t xfer, std::string* refusal = nullptr) {
    std::string why;
    if (read_whole(ds, memtype, dest, xfer, &why)) return true;
    if (why != cannot_be_read) {
        note_refusal(ds, why);
        if (refusal != nullptr) *refusal = std::move(why);
    }
    return false;
}

template <class T>
bool read_exact(const Dataset& ds, hid_t memtype, T* dest, std::size_t n, std::string* refusal = nullptr) {
    const auto count = element_count(ds);
    if (!count || *count != n) return false;
    // The storage first: values of a size no number has, which the file does
    // not hold either, are damage (which some HDF5 versions refuse when the
    // dataset is opened), not merely values of another kind.
    if (std::string why = noted_storage_refusal(ds); !why.empty()) {
        if (refusal != nullptr) *refusal = std::move(why);
        return false;
    }
    if (!numeric_type(ds)) return false;
    if (n == 0) return true;
    return read_noting(ds, memtype, dest, H5P_DEFAULT, refusal);
}

// The allocator HDF5 uses for variable-length data during one read: it
// keeps every block it hands out in a list threaded through the blocks
// themselves (so that recording one costs the same however many there are)
// and frees what is left when it goes away.
class VlenAllocations {
public:
    VlenAllocations() = default;
    VlenAllocations(const VlenAllocations&) = delete;
    VlenAllocations& operator=(const VlenAllocations&) = delete;
    ~VlenAllocations() {
        for (Block* b = head_.next; b != &head_;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }
    static void* allocate(std::size_t size, void* self) noexcept {
        if (size > SIZE_MAX - sizeof(Block)) return nullptr;
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (b == nullptr) return nullptr;
        Block& head = static_cast<VlenAllocations*>(self)->head_;
        b->prev = &head;
        b->next = head.next;
        head.next->prev = b;
        head.next = b;
        return b + 1;
    }
    static void release(void* p, void*) noexcept {
        if (p == nullptr) return;
        Block* b = static_cast<Block*>(p) - 1;
        b->prev->next = b->next;
        b->next->prev = b->prev;
        std::free(b);
    }

private:
    // The header before each block; its alignment keeps the block aligned
    // as malloc's own.
    struct alignas(std::max_align_t) Block {
        Block* prev;
        Block* next;
    };
    Block head_{&head_, &head_};
};

template <class T>
bool read_values_via_temp(const Dataset& ds, hid_t memtype, T* dest, std::size_t n) {
    std::vector<T> tmp(n);
    if (!read_exact(ds, memtype, tmp.data(), n)) return false;
    std::copy(tmp.begin(), tmp.end(), dest);
    return true;
}

}  // namespace

bool read_scalar(const Dataset& ds, float& value) { return read_values_via_temp(ds, H5T_NATIVE_FLOAT, &value, 1); }

bool read_scalar(const Dataset& ds, std::int32_t& value) {
    return read_values_via_temp(ds, H5T_NATIVE_INT32, &value, 1);
}

bool read_values(const Dataset& ds, float* dest, std::size_t n) {
    return read_values_via_temp(ds, H5T_NATIVE_FLOAT, dest, n);
}

bool read_values(const Dataset& ds, std::int32_t* dest, std::size_t n) {
    return read_values_via_temp(ds, H5T_NATIVE_INT32, dest, n);
}

bool read_into(const Dataset& ds, float* dest, std::size_t n, std::string* refusal) {
    return read_exact(ds, H5T_NATIVE_FLOAT, dest, n, refusal);
}

bool read_into(const Dataset& ds, std::int32_t* dest, std::size_t n, std::string* refusal) {
    return read_exact(ds, H5T_NATIVE_INT32, dest, n, refusal);
}

bool read_text_buffer(const Dataset& ds, std::size_t n, std::string& buffer) {
    buffer.assign(n, '\0');
    if (!ds) return false;
    Type ftype(H5Dget_type(ds.get()));
    if (!ftype) return false;
    if (H5Tget_class(ftype.get()) != H5T_STRING) return false;
    const htri_t vlen = H5Tis_variable_str(ftype.get());
    if (vlen != 0) return false;  // variable-length (or unknown): refused
    const std::size_t size = H5Tget_size(ftype.get());
    const auto count = element_count(ds);
    if (!count || *count != 1 || size == 0 || size > max_text_bytes || !stored_in_full(ds)) return false;
    // The file's own string type serves as the memory type.
    Type mtype(H5Tcopy(ftype.get()));
    if (!mtype) return false;
    std::string tmp(size, '\0');
    if (!read_noting(ds, mtype.get(), tmp.data(), H5P_DEFAULT)) return false;
    std::memcpy(buffer.data(), tmp.data(), std::min(n, size));
    return true;
}

std::string nul_cut(std::string_view buffer) {
    const std::size_t i = buffer.find('\0');
    if (i == std::string_view::npos) return std::string();
    return std::string(buffer.substr(0, i));
}

bool read_text(const Dataset& ds, std::size_t n, std::string& text) {
    std::string buffer;
    if (!read_text_buffer(ds, n, buffer)) return false;
    text = nul_cut(buffer);
    return true;
}

namespace {

// Why a read was refused, put in *why when it is asked for: the text, after
// the number of values when one is given. Left empty when even that text
// cannot be had.
bool refuse(std::string* why, const char* text, std::optional<std::size_t> values = std::nullopt) {
    if (why == nullptr) return false;
    try {
        *why = values ? "holds " + std::to_string(*values) + " values, " + text : std::string(text);
    } catch (...) {
        why->clear();
    }
    return false;
}

}  // namespace

bool read_vlen_texts(const Dataset& ds, std::size_t n, std::vector<std::string>& texts, std::string* why) {
    if (!ds) return refuse(why, cannot_be_read);
    Type ftype(H5Dget_type(ds.get()));
    if (!ftype) return refuse(why, cannot_be_read);
    if (H5Tget_class(ftype.get()) != H5T_STRING || H5Tis_variable_str(ftype.get()) <= 0)
        return refuse(why, "is not variable-length text");
    Space sp(H5Dget_space(ds.get()));
    const hssize_t count = sp ? H5Sget_simple_extent_npoints(sp.get()) : -1;
    if (count < 0) return refuse(why, cannot_be_read);
    if (std::string r = noted_storage_refusal(ds); !r.empty()) return refuse(why, r.c_str());
    if (count == 0) {
        texts.clear();
        return true;
    }
    // The pointers and the texts made from them must fit the machine before
    // anything is sized from the count. Chunks never written read as empty
    // texts, as HDF5 gives them.
    const std::size_t items = static_cast<std::size_t>(count);
    constexpr const char* too_many = "more than the memory of this machine";
    if (!storage_within_memory(items, sizeof(char*) + sizeof(std::string) + n)) return refuse(why, too_many, items);
    if (std::string r; !vlen_references_sound(ds, &r)) return refuse(why, r.c_str());
    // The dataset's own string type serves as the memory type, so that names
    // stored with either character set (ASCII or UTF-8) are read.
    Type mtype(H5Tcopy(ftype.get()));
    if (!mtype) return refuse(why, cannot_be_read);
    // Every string HDF5 allocates is recorded and released here, so that a
    // read failing half way (whose strings may not all have reached ptrs)
    // leaves nothing behind.
    VlenAllocations strings;
    Plist xfer(H5Pcreate(H5P_DATASET_XFER));
    if (!xfer || H5Pset_vlen_mem_manager(xfer.get(), VlenAllocations::allocate, &strings, VlenAllocations::release,
                                         &strings) < 0)
        return refuse(why, cannot_be_read);
    try {
        std::vector<char*> ptrs(items, nullptr);
        if (std::string r; !read_whole(ds, mtype.get(), ptrs.data(), xfer.get(), &r)) return refuse(why, r.c_str());
        std::vector<std::string> out;
        out.reserve(ptrs.size());
        for (char* p : ptrs) {
            std::string_view s = p ? std::string_view(p, ::strnlen(p, n)) : std::string_view();
            std::string t(n, ' ');
            std::copy(s.begin(), s.end(), t.begin());
            out.push_back(std::move(t));
        }
        texts = std::move(out);
        return true;
    } catch (const std::bad_alloc&) {
        // The memory the check allowed could not be had after all.
    }
    return refuse(why, too_many, items);
}

}  // namespace kolt::h5
