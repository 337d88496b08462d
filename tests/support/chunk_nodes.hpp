// The nodes of version-1 B-tree chunk indexes (the chunk index of files
// written without the latest format) found in the bytes of a file, for tests
// that patch such an index.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/file_patch.hpp"

namespace kolt::test {

// A node of the chunk index of a one-dimensional dataset: "TREE", node type
// 1, level, entries used, two sibling addresses, then keys (chunk size,
// filter mask, two 8-byte offsets) and child addresses in turn.
struct ChunkNode {
    std::size_t at = 0;  // of "TREE" in the file
    unsigned level = 0, entries = 0;
    std::size_t addr_len = 8;  // bytes of a file address
    static constexpr std::size_t key = 24;
    std::size_t key_at(unsigned i) const { return at + 8 + 2 * addr_len + i * (key + addr_len); }
    std::size_t child_at(unsigned i) const { return key_at(i) + key; }
};

// The chunk index nodes in the bytes `b` of a file of `addr_len`-byte
// addresses.
inline std::vector<ChunkNode> chunk_nodes(const std::string& b, std::size_t addr_len = 8) {
    std::vector<ChunkNode> out;
    for (std::size_t at = b.find("TREE"); at != std::string::npos; at = b.find("TREE", at + 4))
        if (b[at + 4] == 1)
            out.push_back(
                {at, static_cast<unsigned char>(b[at + 5]), static_cast<unsigned>(get_le(b, at + 6, 2)), addr_len});
    return out;
}

}  // namespace kolt::test
