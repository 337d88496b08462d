// Checks of the files HDF5 opens by name while it reads: the external files
// of contiguous data, the targets of external links and the source files of
// virtual data. Each is made before HDF5 opens the file, reads nothing but
// metadata and never waits.
#include <kolt/nexus/hdf5/h5_checks.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <kolt/foundation/core/file_system.hpp>

namespace kolt::h5 {

namespace {


// What a file of that mode is, after "which is ".
const char* kind_words(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Why a name that is not a regular file is refused, after the name: what it
// is, looked at through a descriptor that opens nothing (O_PATH: no device is
// opened, no FIFO waited on).
std::string special_refusal(const std::string& name) {
    const int fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    struct stat st {};
    const bool looked = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    return std::string("which is ") + (looked ? kind_words(st.st_mode) : "not a regular file");
}

// Why the file of that name cannot be read as a regular file of at least
// `need` bytes, after the name ("which is a FIFO"); empty when it can, and
// then *seen (when given) is what its descriptor was found to be. Only a
// regular file is opened (read-only, without waiting) and it is looked at
// again through its descriptor.
std::string file_refusal(const std::string& name, std::uint64_t need, struct stat* seen = nullptr) {
    int error = 0;
    const PathKind kind = path_kind(name, &error);
    if (kind == PathKind::absent || kind == PathKind::inaccessible)
        return "which cannot be opened: " + path_kind_reason(kind, error);
    if (kind == PathKind::directory) return "which is a directory";
    if (kind != PathKind::file) return special_refusal(name);
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("which cannot be opened: ") + std::strerror(errno);
    struct stat st {};
    const int looked = ::fstat(fd, &st);
    const int e = errno;
    ::close(fd);
    if (looked != 0) return std::string("which cannot be opened: ") + std::strerror(e);
    if (!S_ISREG(st.st_mode)) return std::string("which is ") + kind_words(st.st_mode);
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size < need)
        return "which holds " + std::to_string(size) + " of the " + std::to_string(need) + " bytes declared there";
    if (seen != nullptr) *seen = st;
    return {};
}

// The bytes of an external file that one segment of a dataset is read from.
struct Segment {
    struct stat file;  // as its descriptor was found
    std::uint64_t start, end;
    std::string name;
};

// Why the segments, read from the files they name, do not hold distinct
// bytes ("has external segments that overlap in file x.raw"); empty when
// they do. Two names of one file (one device and inode) are one file.
std::string overlap_refusal(std::vector<Segment>& segments) {
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
        if (a.file.st_dev != b.file.st_dev) return a.file.st_dev < b.file.st_dev;
        if (a.file.st_ino != b.file.st_ino) return a.file.st_ino < b.file.st_ino;
        return a.start < b.start;
    });
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const Segment &before = segments[i - 1], &s = segments[i];
        if (!same_inode(before.file, s.file) || before.end <= s.start) continue;
        std::string why = "has external segments that overlap in file " + s.name;
        if (before.name != s.name) why += ", also named " + before.name;
        return why;
    }
    return {};
}

// A name against a directory prefix as HDF5 joins them: the name alone when
// the prefix is empty, else with one "/" between them unless the prefix ends
// with one.
std::string joined(const std::string& prefix, const std::string& name) {
    if (prefix.empty()) return name;
    return prefix.back() == '/' ? prefix + name : prefix + "/" + name;
}

// The directory part of a name, up to and with its last "/" (empty when it
// has none).
std::string directory_part(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The bytes HDF5 reads for the whole dataset: its values times their size,
// or the storage size the file declares when that is more (variable-length
// data are stored larger than they are held).
std::optional<std::uint64_t> declared_bytes(const Dataset& ds) {
    const auto count = element_count(ds);
    Type t(H5Dget_type(ds.get()));
    if (!count || !t) return std::nullopt;
    const std::size_t size = H5Tget_size(t.get());
    std::uint64_t bytes = 0;
    if (size == 0 || __builtin_mul_overflow(std::uint64_t{*count}, std::uint64_t{size}, &bytes)) return std::nullopt;
    return std::max<std::uint64_t>(bytes, H5Dget_storage_size(ds.get()));
}

// Text of an HDF5 name query (get(buffer, size) returns the length); nullopt
// when it fails.
template <class Get>
std::optional<std::string> hdf5_text(Get get) {
    const auto n = get(nullptr, std::size_t{0});
    if (n < 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    if (n > 0 && get(text.data(), text.size()) < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The prefix HDF5 puts before the relative names of the dataset's external
// files: fixed when the dataset was opened, from HDF5_EXTFILE_PREFIX or the
// access property list, with "${ORIGIN}" already replaced by the directory of
// the HDF5 file. Empty: the names are taken against the working directory.
std::optional<std::string> external_prefix(const Dataset& ds) {
    Plist access(H5Dget_access_plist(ds.get()));
    if (!access) return std::nullopt;
    return hdf5_text([&access](char* b, std::size_t n) { return H5Pget_efile_prefix(access.get(), b, n); });
}

// Every name HDF5 tries, in its order until one opens, for another file
// named `target` by the file open as `parent`, for an external link or the
// source of virtual data (H5F_prefix_open_file): an absolute target as it
// is, then its last part (a relative target as it is) against each
// directory of the environment variable `env` (":" between them, empty ones
// passed over), against `prefix` (the access list's), against the directory
// of `parent` (taken against the working directory when relative:
// H5_build_extpath), as it is (against the working directory), and against
// the directory of the name HDF5 resolved for `parent` when it opened it
// (H5F__build_actual_name: the real path when `parent` itself is a symbolic
// link, else `parent`; no such try when that name has no "/").
std::vector<std::string> names_tried(const std::string& parent, const std::string& target, const char* env,
                                     const std::string& prefix) {
    std::vector<std::string> names;
    std::string last = target;
    if (!target.empty() && target.front() == '/') {
        names.push_back(target);
        last = target.substr(target.rfind('/') + 1);
    }
    if (const char* value = std::getenv(env); value != nullptr) {
        const std::string dirs(value);
        for (std::size_t start = 0; start < dirs.size();) {
            const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
            if (colon > start) names.push_back(joined(dirs.substr(start, colon - start), last));
            start = colon + 1;
        }
    }
    if (!prefix.empty()) names.push_back(joined(prefix, last));
    const std::string dir = directory_part(parent);
    if (!parent.empty() && parent.front() == '/') {
        names.push_back(joined(dir, last));
    } else {
        std::vector<char> cwd(4096);
        names.push_back(::getcwd(cwd.data(), cwd.size()) != nullptr ? joined(joined(cwd.data(), dir), last)
                                                                      : joined(dir, last));
    }
    names.push_back(last);
    std::string actual = parent;
    struct stat st {};
    if (::lstat(parent.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(parent.c_str(), nullptr);
        if (real == nullptr) return names;  // HDF5 could not have opened it
        actual = real;
        std::free(real);
    }
    if (actual.find('/') != std::string::npos) names.push_back(joined(directory_part(actual), last));
    return names;
}

// Whether HDF5 opens the regular file of that name as an HDF5 file through
// the file access list `fapl` (read-only; it is closed again at once).
bool opens_as_hdf5(const std::string& name, hid_t fapl) {
    const ErrorPrintingOff quiet;
    return File(H5Fopen(name.c_str(), H5F_ACC_RDONLY, fapl)).valid();
}

// Why another file named by the file `parent` cannot be opened ("f.h5, which
// is a FIFO"), judged on the names HDF5 tries for it in turn, as HDF5 tries
// them: a name that does not exist, cannot be looked at or is a directory
// fails to open, and so does a regular file that HDF5 does not open (through
// `fapl`); HDF5 then goes on to the next name. The first regular file that
// opens is the one HDF5 opens: empty, whatever the names after it (and
// *opened, when given, becomes its name). A name met before it that is
// neither (a FIFO, device or socket, which HDF5 would open and wait on or
// read) refuses the file; so does a directory when no name opens, and a
// regular file whose root headers root_headers_refusal refuses (HDF5 would
// spend more than the file holds on opening it). Empty as well when no name
// exists (HDF5 finds no file).
std::string other_file_refusal(const std::string& parent, const std::string& target, const char* env,
                               const std::string& prefix, hid_t fapl, std::string* opened = nullptr) {
    std::string no_file;  // the first directory met
    for (const std::string& name : names_tried(parent, target, env, prefix)) {
        const PathKind kind = path_kind(name);
        if (kind == PathKind::absent || kind == PathKind::inaccessible) continue;
        if (kind == PathKind::directory) {
            if (no_file.empty()) no_file = name + ", which is a directory";
            continue;
        }
        if (kind != PathKind::file) return name + ", " + special_refusal(name);
        if (std::string why = root_headers_refusal(name); !why.empty()) return name + ", which " + why;
        if (opens_as_hdf5(name, fapl)) {
            if (opened != nullptr) *opened = name;
            return {};
        }
    }
    return no_file;
}

// Virtual data: HDF5 opens each source file by name (for data of unlimited
// extent already to tell the extents). Why a source file cannot be opened
// ("is mapped from file s.h5, which is a FIFO"); empty for other layouts and
// for sources in the same file ("."). A source named by a pattern (block
// numbers put in by HDF5) is refused: its names cannot be told in advance.
std::string virtual_refusal(const Dataset& ds) {
    if (!ds) return {};
    Plist create(H5Dget_create_plist(ds.get()));
    if (!create) return cannot_be_read;
    if (H5Pget_layout(create.get()) != H5D_VIRTUAL) return {};
    size_t count = 0;
    Plist access(H5Dget_access_plist(ds.get()));
    const hid_t id = ds.get();
    const auto parent = hdf5_text([id](char* b, std::size_t n) { return H5Fget_name(id, b, n); });
    const auto prefix = hdf5_text([&access](char* b, std::size_t n) {
        return access ? H5Pget_virtual_prefix(access.get(), b, n) : ssize_t{-1};
    });
    // HDF5 opens the source files through the access list of the file.
    File file(H5Iget_file_id(id));
    Plist fapl(file ? H5Fget_access_plist(file.get()) : H5I_INVALID_HID);
    if (H5Pget_virtual_count(create.get(), &count) < 0 || !parent || !prefix || !fapl) return cannot_be_read;
    for (std::size_t i = 0; i < count; ++i) {
        const hid_t dcpl = create.get();
        const auto target = hdf5_text([dcpl, i](char* b, std::size_t n) { return H5Pget_virtual_filename(dcpl, i, b, n); });
        if (!target) return cannot_be_read;
        if (*target == ".") continue;
        if (target->find('%') != std::string::npos) return "is mapped from files named by the pattern " + *target;
        if (std::string why = other_file_refusal(*parent, *target, "HDF5_VDS_PREFIX", *prefix, fapl.get());
            !why.empty())
            return "is mapped from file " + why;
    }
    return {};
}

}  // namespace

std::string external_refusal(const Dataset& ds) {
    if (!ds) return cannot_be_read;
    Plist create(H5Dget_create_plist(ds.get()));
    if (!create) return cannot_be_read;
    const int files = H5Pget_external_count(create.get());
    if (files < 0) return cannot_be_read;
    if (files == 0) return {};
    const auto declared = declared_bytes(ds);
    const auto prefix = external_prefix(ds);
    if (!declared || !prefix) return cannot_be_read;
    // The segments are read in turn, each from its offset in its file, the
    // last one given as unlimited taking the rest; those that the data do not
    // reach are never opened.
    std::uint64_t covered = 0;
    std::vector<char> name(4096);
    std::vector<Segment> segments;
    for (int i = 0; i < files && covered < *declared; ++i) {
        off_t offset = 0;
        hsize_t size = 0;
        name.assign(name.size(), '\0');
        if (H5Pget_external(create.get(), static_cast<unsigned>(i), name.size(), name.data(), &offset, &size) < 0)
            return cannot_be_read;
        if (name.back() != '\0') return "names an external file whose name is too long";
        const std::string path = joined(name.front() == '/' ? std::string() : *prefix, name.data());
        const std::uint64_t rest = *declared - covered;
        const std::uint64_t part = size == H5F_UNLIMITED ? rest : std::min<std::uint64_t>(rest, size);
        if (part == 0) continue;
        std::uint64_t need = 0;
        if (offset < 0 || __builtin_add_overflow(static_cast<std::uint64_t>(offset), part, &need))
            return "is kept in external file " + path + " at an offset no file reaches";
        struct stat seen {};
        if (std::string why = file_refusal(path, need, &seen); !why.empty())
            return "is kept in external file " + path + ", " + why;
        segments.push_back({seen, static_cast<std::uint64_t>(offset), need, path});
        covered += part;
    }
    if (covered < *declared)
        return "declares " + std::to_string(*declared) + " bytes, of which its external files hold " +
               std::to_string(covered);
    // Each stored byte is read once: segments that share bytes of a file
    // would make the read cost more than the files hold.
    return overlap_refusal(segments);
}

LinkAccess::LinkAccess(const std::string& path, Object object)
    : plist_(H5Pcreate(object == Object::dataset ? H5P_DATASET_ACCESS : H5P_GROUP_ACCESS)),
      path_(path) {
    if (plist_ && H5Pset_elink_cb(plist_.get(), &LinkAccess::check, this) < 0) plist_.reset();
}

herr_t LinkAccess::check(const char* parent_file, const char*, const char* target_file, const char*, unsigned*,
                         hid_t fapl, void* self) {
    const auto& links = *static_cast<const LinkAccess*>(self);
    try {
        const std::string why = other_file_refusal(parent_file != nullptr ? parent_file : "",
                                                   target_file != nullptr ? target_file : "", "HDF5_EXT_PREFIX", "",
                                                   fapl);
        if (why.empty()) return 0;
        if (StorageRefusals* refusals = StorageRefusals::live(); refusals != nullptr)
            refusals->note(links.path_, "is reached through an external link to file " + why);
    } catch (...) {
    }
    return -1;
}

std::string external_link_file(const std::string& parent, const std::string& target, hid_t fapl) {
    std::string opened;
    if (!other_file_refusal(parent, target, "HDF5_EXT_PREFIX", "", fapl, &opened).empty()) return {};
    return opened;
}

Dataset sources_checked(Dataset ds, const std::string& path) {
    std::string why = virtual_refusal(ds);
    if (why.empty()) return ds;
    if (StorageRefusals* refusals = StorageRefusals::live(); refusals != nullptr) refusals->note(path, why);
    return Dataset();
}

}  // namespace kolt::h5
