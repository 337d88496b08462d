// The messages of a dataset's object header that HDF5 decodes when it opens
// the dataset (H5Dopen2), decoded here first from the file's bytes: HDF5
// trusts several of their counts and lengths without looking at the
// message's size (h5_messages.cpp).
#pragma once

#include <cstdint>
#include <string>

#include <kolt/nexus/h5_file_bytes.hpp>

namespace kolt::h5::raw {

// The limits a datatype message is decoded within: how deep types nest (an
// array, enum or variable-length type, or a compound's member, one level
// below the type holding it), how many types one message holds, and the sum
// of the levels of all of them (HDF5 walks the types beneath each level of
// a variable-length type again as it decodes it).
inline constexpr unsigned kTypeDepth = 1024;
inline constexpr std::uint64_t kTypeCount = 16384;
inline constexpr std::uint64_t kTypeLevels = std::uint64_t{1} << 22;

// Whether a message of `type` may be kept elsewhere (in another object
// header or the shared-message heap) and named by the shared flag: HDF5
// decodes an external file list or layout message as it is, whatever its
// flags.
bool shareable_message(unsigned type);

// Why the message of `type` (its `size` bytes at `m`, as it is decoded: for
// a shared message, the one it names) is refused: a dataspace (0x01),
// datatype (0x03), fill value (0x04, 0x05), external file list (0x07),
// layout (0x08) or filter pipeline (0x0b) message whose fields HDF5 would
// read past the message, or whose counts would make it spend without a
// bound, or that HDF5 does not decode. The words follow a dataset's name
// ("has a datatype message that ..."); empty when the message passes or is
// of another type.
std::string message_refusal(const Layout& lay, unsigned type, const unsigned char* m, std::uint64_t size);

}  // namespace kolt::h5::raw
