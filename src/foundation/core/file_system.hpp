// Asking the file system whether a name exists and what it is.
//
// The one place where the library tests for files and directories.
#pragma once

#include <string_view>

namespace kolt {

enum class PathKind { absent, file, directory };

// What the name, taken exactly as given, refers to (symbolic links followed):
// absent (also for an empty name or one that cannot be looked at), a
// directory, or a file (anything else that exists).
PathKind path_kind(std::string_view name);

// A name that exists, whatever it is.
inline bool path_present(std::string_view name) { return path_kind(name) != PathKind::absent; }

// A name that exists and is not a directory.
inline bool file_present(std::string_view name) { return path_kind(name) == PathKind::file; }

// True when a directory of that name exists. The name is asked about without
// its surrounding blanks, "\" is taken as "/", and a trailing separator is
// accepted; blank names give false.
bool directory_present(std::string_view dir);

}  // namespace kolt
