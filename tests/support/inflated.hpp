// zlib streams unpacked, for tests that store a block as its filters would
// give it back.
#pragma once

#include <cstddef>
#include <string>

namespace kolt::test {

// The bytes the zlib stream `stream` unpacks to; empty when it is damaged
// or cut short.
std::string inflated(const std::string& stream);

// The fractal heap at `heap` of the file image `b` (8-byte addresses and
// lengths, its root a direct block) copied to the end of the image as a heap
// that deflates its blocks (a pipeline of deflate alone), its root block a
// deflate stream of `zeros` zero bytes, its header sealed again; gives the
// copy's address, for the caller to name instead of the old one.
std::size_t append_deflate_bomb_heap(std::string& b, std::size_t heap, std::size_t zeros);

}  // namespace kolt::test
