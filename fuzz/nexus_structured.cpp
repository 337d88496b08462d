// The NeXus/HDF5 harness (nexus.cpp, linked in: the same readers, the same
// checks after each input) with a mutator that knows HDF5's metadata
// (h5_structure_mutator.hpp): most mutations set one field of a superblock,
// object header, message, B-tree, heap or array index to a boundary value and
// seal the structure's checksum again, so that the damaged value reaches the
// read checks instead of HDF5's checksum test; one in four is libFuzzer's own
// byte mutation, resealed where it changed a checksummed structure. Seeds:
// fuzz/corpus/nexus_structured (writer-made files with each structure the
// checks walk, made by make_structured_seeds.cpp) and fuzz/corpus/nexus.
#include <cstddef>
#include <cstdint>
#include <random>

#include "h5_structure_mutator.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::mt19937_64 rng(seed);
    if (rng() % 4 != 0) {
        if (const std::size_t out = kolt::fuzz::h5::mutate_field(data, size, rng); out != 0) return out;
    }
    return kolt::fuzz::h5::mutate_bytes(data, size, max_size, LLVMFuzzerMutate);
}
