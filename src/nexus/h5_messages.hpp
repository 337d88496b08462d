// The messages of a dataset's object header that HDF5 decodes when it opens
// the dataset (H5Dopen2), decoded here first from the file's bytes: HDF5
// trusts several of their counts and lengths without looking at the
// message's size (h5_messages.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5::raw {

// Messages of a dataset's object header that HDF5 decodes when it opens it
// (with raw::kExternalFilesMessage of h5_heaps.hpp): the dataspace,
// datatype, fill value (old and new), layout and filter pipeline.
inline constexpr unsigned kDataspaceMessage = 0x01;
inline constexpr unsigned kDatatypeMessage = 0x03;
inline constexpr unsigned kOldFillMessage = 0x04;
inline constexpr unsigned kFillMessage = 0x05;
inline constexpr unsigned kLayoutMessage = 0x08;
inline constexpr unsigned kPipelineMessage = 0x0b;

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

// Why HDF5 would loop or overrun when it converts the fill value of a
// dataset whose datatype holds variable-length values (H5Dget_create_plist:
// H5T__conv_vlen, H5HG_read), given the messages as HDF5 decodes them
// (nullptr for those the header lacks): the value is a stored reference,
// whose global heap object must be sound and hold exactly the elements it
// counts (vlen_reference_refusal); references within other values, or
// sequences of sequences, are not followed and refused. Words follow a
// dataset's name; empty when there is no such fill value or it is sound.
std::string vlen_fill_refusal(const FileBytes& file, const Layout& lay, const std::vector<unsigned char>* datatype,
                              const std::vector<unsigned char>* fill, const std::vector<unsigned char>* old_fill);

// Why the stored variable-length reference at `reference` (an element
// count of 4 bytes, a collection's address, an object's index of 4 bytes)
// is refused: its collection is not sound, or its object does not hold
// count x `unit` bytes (h5_global_heap.cpp). Null references pass.
std::string vlen_reference_refusal(const FileBytes& file, const Layout& lay, const unsigned char* reference,
                                   std::uint64_t unit);

}  // namespace kolt::h5::raw
