// Files read whole into bytes, patched and stored again: crafted variants of
// files that HDF5 wrote.
#pragma once

#include <gtest/gtest.h>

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

// The global heap object of the file holding `text` (of its length): where
// its 16-byte header starts.
inline std::size_t heap_object(const std::string& b, const std::string& text) {
    for (std::size_t c = b.find("GCOL"); c != std::string::npos; c = b.find("GCOL", c + 1)) {
        const std::size_t end = c + get_le(b, c + 8, 8);
        for (std::size_t p = c + 16; p + 16 <= end;) {
            const std::size_t index = get_le(b, p, 2), size = get_le(b, p + 8, 8);
            if (index == 0) break;
            if (size == text.size() && b.compare(p + 16, size, text) == 0) return p;
            p += 16 + (size + 7) / 8 * 8;
        }
    }
    ADD_FAILURE() << "no heap object holds " << text;
    return 0;
}

}  // namespace kolt::test
