// The checksum that ends HDF5's newer metadata blocks (fixed and extensible
// array blocks, version-2 B-tree nodes, version-2 superblocks): Bob Jenkins'
// lookup3 hashlittle, for tests that patch such a block and must seal it
// again for HDF5 to take it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolt::test {

// lookup3 hashlittle of `length` bytes at `data`, started from `initval`
// (HDF5 starts its metadata checksums from 0).
std::uint32_t lookup3(const void* data, std::size_t length, std::uint32_t initval = 0);

}  // namespace kolt::test
