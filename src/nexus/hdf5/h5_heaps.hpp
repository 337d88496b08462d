// The heaps HDF5 loads on the way to a dataset, walked from the file's bytes
// before HDF5 loads them (h5_heaps.cpp): local heaps (of a group's symbol
// table, of an external file list), fractal heaps (of a dense group's links,
// of the shared-message table) and what they lead to (the index of a fractal
// heap's huge objects), and the superblock extension's messages that HDF5
// acts on at the first lookup (the shared-message table, a cache image).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5::raw {

// Messages of an object header that name heaps: a group's link info (its
// fractal heap), an external file list (a local heap of the files' names),
// a group's symbol table (its B-tree and local heap).
inline constexpr unsigned kLinkInfoMessage = 0x02;
inline constexpr unsigned kExternalFilesMessage = 0x07;
inline constexpr unsigned kSymbolTableMessage = 0x11;

// The heaps an object header names, noted message by message as a walk of
// the header visits them: with each local heap of a symbol table, the
// group's B-tree (symbol_trees), and with each external file list's heap,
// the offsets of the names of the slots the list uses (external_names).
struct NamedHeaps {
    std::vector<std::uint64_t> local, external, fractal;
    std::vector<std::uint64_t> symbol_trees;
    std::vector<std::vector<std::uint64_t>> external_names;
    void note(const Layout& lay, unsigned type, const unsigned char* m, std::uint64_t size);
};

// Why HDF5 would spend more than the file stores on one of `heaps`, in
// words that follow "whose " ("local heap has a free list that loops or
// leaves its data"); empty when none.
std::string heaps_refusal(const FileBytes& file, const Layout& lay, const NamedHeaps& heaps);

// Message types of the superblock extension handled by
// extension_message_refusal.
inline constexpr unsigned kSharedMessageTableMessage = 0x0f;
inline constexpr unsigned kDriverInfoMessage = 0x14;
inline constexpr unsigned kCacheImageMessage = 0x18;

// Why a message of the superblock extension (type, data, size) refuses the
// file, in words that follow the file's name and "it " ("keeps its metadata
// in a cache image, ..."); empty when it does not.
std::string extension_message_refusal(const FileBytes& file, const Layout& lay, unsigned type,
                                      const unsigned char* m, std::uint64_t size);

}  // namespace kolt::h5::raw
