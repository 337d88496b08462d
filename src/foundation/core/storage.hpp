// Storage checks for arrays sized from outside data.
#pragma once

#include <cstddef>

namespace kolt {

// True when `count` items of `bytes_each` bytes make a size that fits both
// std::size_t and the machine's physical memory. Arrays sized from a file or
// a caller's count are checked with this before they are made, so that an
// absurd size is refused instead of exhausting the machine while the arrays
// are filled.
bool storage_within_memory(std::size_t count, std::size_t bytes_each);

}  // namespace kolt
