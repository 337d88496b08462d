// Files read whole into bytes, patched and stored again: crafted variants of
// files that HDF5 wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace kolt::test {

inline std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file by `bytes`; false when they could not all be written.
inline bool store(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Little-endian unsigned value of n (at most 8) bytes at `at`.
inline std::uint64_t get_le(const std::string& b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i - 1]);
    return v;
}

inline void put_le(std::string& b, std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The n (at most 8) little-endian bytes of v.
inline std::string le_bytes(std::uint64_t v, std::size_t n) {
    std::string b(n, '\0');
    put_le(b, 0, v, n);
    return b;
}

}  // namespace kolt::test
