#include "support/inflated.hpp"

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
    while (st == Z_OK) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        st = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    }
    inflateEnd(&z);
    return st == Z_STREAM_END ? out : std::string();
}

}  // namespace kolt::test
