// Temporary directories and small files for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kolt::test {

// A fresh directory removed with its contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `content` byte for byte into a file of this directory; returns its path.
    std::string write(std::string_view name, std::string_view content) const;
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

}  // namespace kolt::test
