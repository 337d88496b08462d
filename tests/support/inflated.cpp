/*
 * Unpacks zlib streams, and builds at the end of a file image a copy of a heap header whose root
 * block is a deflate stream of zeros, sealed again with lookup3.
 */
#include "support/inflated.hpp"

#include "support/dataset_storage.hpp"
#include "support/file_patch.hpp"
#include "support/lookup3.hpp"

#include <zlib.h>

#include <vector>

namespace kolt::test {

std::string inflated(const std::string& stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    int st = Z_OK;
    // The loop runs while inflate makes progress; a cut-short stream ends with Z_BUF_ERROR and a
    // damaged one with Z_DATA_ERROR, and both give the empty string below.
    while (st == Z_OK) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        st = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    }
    inflateEnd(&z);
    return st == Z_STREAM_END ? out : std::string();
}

std::size_t append_deflate_bomb_heap(std::string& b, std::size_t heap, std::size_t zeros) {
    // Pipeline version 2: one filter, deflate (ID 1), no flags, level 6.
    const std::string pipeline = std::string("\x02\x01", 2) + le_bytes(1, 2) + le_bytes(0, 2) + le_bytes(1, 2) +
                                 le_bytes(6, 4);
    const std::string stream = deflated("", zeros);
    // block is where the stream will land: the image's old end plus the 142 copied bytes, the 8 +
    // 4 added ones, the pipeline and the 4-byte checksum.
    const std::size_t moved = b.size(), block = moved + 142 + 12 + pipeline.size() + 4;
    std::string h = b.substr(heap, 142);
    put_le(h, 7, pipeline.size(), 2);
    put_le(h, 132, block, 8);
    h += le_bytes(stream.size(), 8) + le_bytes(0, 4) + pipeline;
    h += le_bytes(lookup3(h.data(), h.size()), 4);
    b += h + stream;
    return moved;
}

}  // namespace kolt::test
