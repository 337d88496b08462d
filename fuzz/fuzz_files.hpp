// Scratch files for the harnesses whose readers take file names: one private
// directory per process, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kolt::fuzz {

inline const std::string& scratch_dir() {
    // Never destroyed: the exit handler that removes the directory needs it.
    static const std::string& dir = *[] {
        auto* t = new std::string((std::filesystem::temp_directory_path() / "kolt-fuzz-XXXXXX").string());
        if (::mkdtemp(t->data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return t;
    }();
    return dir;
}

// Writes the bytes to `name` in the scratch directory; returns the path.
inline std::string write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace kolt::fuzz
