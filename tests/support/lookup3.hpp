// The checksum that ends HDF5's newer metadata blocks (fixed and extensible
// array blocks, version-2 B-tree nodes, version-2 superblocks): Bob Jenkins'
// lookup3 hashlittle started from 0, for tests that patch such a block and
// must seal it again for HDF5 to take it (HDF5 itself verifies the seal).
#pragma once

#include <cstddef>
#include <cstdint>

#include <kolt/nexus/hdf5/h5_checksum.hpp>

namespace kolt::test {

inline std::uint32_t lookup3(const void* data, std::size_t length) {
    return h5::raw::metadata_checksum(static_cast<const unsigned char*>(data), length);
}

}  // namespace kolt::test
