// The checksum that ends HDF5's newer metadata blocks (version-2 B-tree
// nodes, fractal heap blocks, version-2 object headers and superblocks):
// Bob Jenkins' lookup3 hashlittle started from 0 (H5_checksum_metadata).
// HDF5 verifies it when it loads a block; a walk that reads a block before
// HDF5 does verifies it too, so that it takes none of the block's fields
// from bytes HDF5 would refuse.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolt::h5::raw {

inline std::uint32_t metadata_checksum(const unsigned char* k, std::size_t length) {
    const auto rot = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    const auto word = [](const unsigned char* p, std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n && i < 4; ++i) v |= std::uint32_t{p[i]} << (8 * i);
        return v;
    };
    std::uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(length);
    while (length > 12) {
        a += word(k, 4);
        b += word(k + 4, 4);
        c += word(k + 8, 4);
        a -= c; a ^= rot(c, 4);  c += b;
        b -= a; b ^= rot(a, 6);  a += c;
        c -= b; c ^= rot(b, 8);  b += a;
        a -= c; a ^= rot(c, 16); c += b;
        b -= a; b ^= rot(a, 19); a += c;
        c -= b; c ^= rot(b, 4);  b += a;
        length -= 12;
        k += 12;
    }
    if (length == 0) return c;
    // The last 1 to 12 bytes, the bytes beyond them taken as zeros.
    a += word(k, length);
    if (length > 4) b += word(k + 4, length - 4);
    if (length > 8) c += word(k + 8, length - 8);
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
    return c;
}

}  // namespace kolt::h5::raw
