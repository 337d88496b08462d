#include "foundation/core/file_system.hpp"

#include <sys/stat.h>

#include <string>

#include "foundation/core/ftext.hpp"

namespace kolt {

PathKind path_kind(std::string_view name) {
    if (name.empty()) return PathKind::absent;
    const std::string path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::absent;
    return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::file;
}

bool directory_present(std::string_view dir) {
    const std::string_view d = trim_both(dir);
    if (d.empty()) return false;
    std::string path(d);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path_kind(path) == PathKind::directory;
}

}  // namespace kolt
