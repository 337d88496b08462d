/*
 * Answers what a path names through stat, maps a failed look-up to absent or inaccessible with the
 * system error number, and turns a kind into a reason text. open_regular_file builds on path_kind:
 * it checks the name, opens without blocking, checks the opened descriptor again and only then
 * hands back a stdio stream. The other helpers compare device and inode of two entries, or read
 * the size and position of an open stream.
 */
#include <kolt/foundation/core/file_system.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

namespace {

PathKind kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return PathKind::file;
    if (S_ISDIR(st.st_mode)) return PathKind::directory;
    return PathKind::special;
}

}  // namespace

PathKind path_kind(std::string_view name, int* error) {
    if (error != nullptr) *error = 0;
    // An empty name is reported absent with ENOENT without asking the system.
    if (name.empty()) {
        if (error != nullptr) *error = ENOENT;
        return PathKind::absent;
    }
    const std::string path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        if (error != nullptr) *error = e;
        // ENOTDIR, where a leading part of the path is not a directory, counts as absent like a
        // missing entry; every other failure is inaccessible.
        return e == ENOENT || e == ENOTDIR ? PathKind::absent : PathKind::inaccessible;
    }
    return kind_of(st);
}

std::string path_kind_reason(PathKind kind, int error) {
    switch (kind) {
        case PathKind::file: return {};
        case PathKind::absent: return std::strerror(ENOENT);
        case PathKind::directory: return std::strerror(EISDIR);
        case PathKind::special: return "Not a regular file";
        case PathKind::inaccessible: break;
    }
    // An inaccessible kind without an error number falls back to the text of EACCES.
    return std::strerror(error != 0 ? error : EACCES);
}

bool directory_present(std::string_view dir) {
    const std::string_view d = trim_both(dir);
    if (d.empty()) return false;
    std::string path(d);
    // Backslashes become slashes before the look-up, so "a\b" is asked about as "a/b".
    for (char& c : path)
        if (c == '\\') c = '/';
    return path_kind(path) == PathKind::directory;
}

bool same_file(std::string_view a, std::string_view b) {
    struct stat sa {}, sb {};
    return ::stat(std::string(a).c_str(), &sa) == 0 && ::stat(std::string(b).c_str(), &sb) == 0 && same_inode(sa, sb);
}

bool names_open_file(int dir, const char* name, int fd, bool follow) noexcept {
    struct stat by_fd {}, by_name {};
    // Without follow, a symbolic link at the name is looked at itself, so it never matches the
    // open file it points to.
    return ::fstat(fd, &by_fd) == 0 && ::fstatat(dir, name, &by_name, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
           same_inode(by_fd, by_name);
}

bool permission_bits(std::string_view name, mode_t& bits) {
    struct stat st {};
    if (::stat(std::string(name).c_str(), &st) != 0) return false;
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file-type bits.
    bits = st.st_mode & 07777;
    return true;
}

std::FILE* open_regular_file(std::string_view name, std::string* why) {
    auto refuse = [&](PathKind kind, int error) -> std::FILE* {
        if (why != nullptr) *why = path_kind_reason(kind, error);
        return nullptr;
    };
    int error = 0;
    const PathKind kind = path_kind(name, &error);
    // The name is checked first, so a FIFO or device is refused before any open is tried.
    if (kind != PathKind::file) return refuse(kind, error);
    // The name may have been replaced since it was looked at: the file is
    // opened without waiting and looked at again before it is read.
    const std::string path(name);
    // O_NONBLOCK keeps open from waiting should the name have been replaced by a FIFO since the
    // check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(PathKind::inaccessible, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return refuse(PathKind::inaccessible, e);
    }
    // The kind is taken again from the opened descriptor, so what is read is the file actually
    // opened.
    if (kind_of(st) != PathKind::file) {
        ::close(fd);
        return refuse(kind_of(st), 0);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Reads should block normally, so O_NONBLOCK is cleared again; if the flags cannot be read
    // they stay as they are.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "r");
    if (f == nullptr) {
        const int e = errno;
        ::close(fd);
        return refuse(PathKind::inaccessible, e);
    }
    return f;
}

bool same_file(std::string_view name, std::FILE* stream) {
    return stream != nullptr && names_open_file(AT_FDCWD, std::string(name).c_str(), ::fileno(stream), true);
}

std::int64_t open_file_size(std::FILE* stream) {
    struct stat st {};
    if (stream == nullptr || ::fstat(::fileno(stream), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t open_file_bytes_left(std::FILE* stream) {
    const std::int64_t size = open_file_size(stream);
    // The position is asked for only when the size is known; either failure gives -1.
    const off_t at = size < 0 ? -1 : ::ftello(stream);
    if (at < 0) return -1;
    // A position past the end gives 0: size 100 at position 120 yields max(-20, 0) = 0.
    return std::max<std::int64_t>(size - at, 0);
}

}  // namespace kolt
