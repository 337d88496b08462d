// Asking the file system whether a name exists and what it is.
//
// The one place where the library tests for files and directories. Only
// regular files are read as files: a FIFO, device or socket named where a
// file is expected is refused before it is opened, so that no reader ever
// waits in open() for a writer that does not come.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kolt {

enum class PathKind {
    absent,       // no such name (also an empty name or a dangling link)
    file,         // a regular file
    directory,
    special,      // a FIFO, device or socket
    inaccessible  // cannot be looked at: a symbolic-link loop, no permission, a name too long
};

// What the name, taken exactly as given, refers to (symbolic links followed).
// `error`, when given, receives the system's error number of a failed look-up
// (absent, inaccessible) and 0 otherwise.
PathKind path_kind(std::string_view name, int* error = nullptr);

// Why a name of that kind cannot be read as a file, in the words of a system
// message: "No such file or directory", "Is a directory", "Not a regular
// file" or the text of `error` (inaccessible); empty for a regular file.
std::string path_kind_reason(PathKind kind, int error);

// A name that exists (or cannot be looked at), whatever it is.
inline bool path_present(std::string_view name) { return path_kind(name) != PathKind::absent; }

// A name that is a regular file.
inline bool file_present(std::string_view name) { return path_kind(name) == PathKind::file; }

// True when a directory of that name exists. The name is asked about without
// its surrounding blanks, "\" is taken as "/", and a trailing separator is
// accepted; blank names give false.
bool directory_present(std::string_view dir);

// True when two looked-at entries are one file (same device and inode).
inline bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when both names refer to one file (same device and inode, links
// followed); false when either cannot be looked at.
bool same_file(std::string_view a, std::string_view b);

// True when `name`, in the directory open as `dir` (AT_FDCWD: the working
// directory), is the open file `fd` itself; a symbolic link there is
// followed only with `follow`. Async-signal-safe.
bool names_open_file(int dir, const char* name, int fd, bool follow = false) noexcept;

// The permission bits (mode & 07777) of the file a name refers to (links
// followed); false when it cannot be looked at.
bool permission_bits(std::string_view name, mode_t& bits);

// Opens a regular file, named exactly as given, for reading; never waits in
// open(). Null when the name is not a regular file or cannot be opened;
// `why`, when given, then receives the reason in the words of a system message.
std::FILE* open_regular_file(std::string_view name, std::string* why = nullptr);

// True when the name and an open stream are one file (links followed); false
// when either cannot be looked at.
bool same_file(std::string_view name, std::FILE* stream);

// Size in bytes of the file open as `stream`; -1 when it cannot be looked at.
std::int64_t open_file_size(std::FILE* stream);
// Bytes of that file after the stream's position (0 past the end); -1 when
// either cannot be had.
std::int64_t open_file_bytes_left(std::FILE* stream);

}  // namespace kolt
