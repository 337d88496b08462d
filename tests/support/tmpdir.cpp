/*
 * Creates a uniquely named directory under the system temp path with mkdtemp, writes and reads
 * whole files in binary mode, and deletes the directory tree when the TempDir is destroyed.
 */
#include "support/tmpdir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kolt::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kolt-test-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    path_ = p ? std::filesystem::path(p) : std::filesystem::temp_directory_path();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
    std::string p = file(name);
    std::ofstream f(p, std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace kolt::test
