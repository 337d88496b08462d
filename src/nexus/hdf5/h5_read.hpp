// Checked access: the helpers the NeXus source readers use to open files,
// probe groups, open datasets and read their values, each only after the
// read checks (h5_checks.hpp) have passed what it reads.
//
// Every helper works on identifiers it is given or opens itself and closes
// everything it opened on every path. No helper throws and no helper writes
// beyond its destination: data of another size than the destination is
// refused (the destination keeps its value) unless a helper says it cuts.
// A read that fails after a successful opening is silent: the helper returns
// false and the destination keeps its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/nexus/hdf5/h5_checks.hpp>

namespace kolt::h5 {

// Opens an existing file read-only (invalid handle on failure). A file that
// root_headers_refusal refuses is not opened.
File open_read_only(const std::string& path);

// Group probe: true when the group opens (it is closed again at once). A
// group that does not open is absent only when HDF5 finds no group there:
// when path_refusal refuses its path, an external link on the way is refused
// (LinkAccess), or HDF5 cannot look the path up or open the group it leads
// to, the group is refused instead: why is noted in the thread's live
// StorageRefusals as a group's ("entry0 is reached through a group whose name
// index is not one HDF5 writes"), or, when refused is given, put in
// *refused instead (and nothing is noted). A name absent from its group, a
// dangling link, or an object of another kind stays a plain absence.
bool group_exists(hid_t file, const std::string& path);
bool group_exists(hid_t file, const std::string& path, std::string* refused);

// Opens a dataset by absolute path (invalid handle on failure), through
// LinkAccess and sources_checked. A dataset that is there but does not open
// (its link leads to an object that is neither a group nor a named type:
// HDF5 checks some of a dataset's declarations when it opens it, and refuses
// a damaged one there) is not taken as missing: it is noted in the thread's
// live StorageRefusals ("entry1/end_time cannot be opened (damaged)"), or,
// when damaged is given, *damaged becomes cannot_be_opened instead (and
// nothing is noted). So is a path HDF5 cannot look up because a group on
// the way cannot be read ("... is reached through group entry1, whose links
// HDF5 cannot look up (damaged)"); a name missing from its group, a link
// that dangles, or a component that is no group is missing. A path refused
// by path_refusal is not opened: its refusal is noted, or given in *damaged,
// in the same way.
Dataset open_dataset(hid_t file, const std::string& path);
Dataset open_dataset(hid_t file, const std::string& path, std::string* damaged);
// Opens the first of the paths that opens (fallback paths).
Dataset open_first(hid_t file, std::initializer_list<std::string> paths);
// True when the path opens as a dataset (one that is there but does not
// open is noted as open_dataset notes it).
bool dataset_exists(hid_t file, const std::string& path);

// Largest fixed-length string read, in bytes; a longer string type is refused.
inline constexpr std::size_t max_text_bytes = 65536;

// Scalar reads: the dataset must hold exactly one value (any rank).
bool read_scalar(const Dataset& ds, float& value);
bool read_scalar(const Dataset& ds, std::int32_t& value);

// Reads exactly n values (refused unless the dataset holds n values); dest
// is written only after a successful read.
bool read_values(const Dataset& ds, float* dest, std::size_t n);
bool read_values(const Dataset& ds, std::int32_t* dest, std::size_t n);

// Reads the whole dataset straight into dest, which must already hold exactly
// as many elements as the dataset (refused otherwise). On a failed H5Dread
// the contents of dest are unspecified. When the storage or a chunk is
// refused (storage_refusal, read_whole), *refusal (when given) says why.
bool read_into(const Dataset& ds, float* dest, std::size_t n, std::string* refusal = nullptr);
bool read_into(const Dataset& ds, std::int32_t* dest, std::size_t n, std::string* refusal = nullptr);

// Fixed-length text read of n characters into buffer: buffer becomes n NUL
// characters and is then filled from the dataset's single fixed-length
// string, cut to n characters when longer; the blanks that pad a text stored
// blank-padded (H5T_STR_SPACEPAD) are read as the NULs of its null-padded
// twin. false (buffer all NUL) when the dataset is not a single fixed-length
// string or the read fails.
bool read_text_buffer(const Dataset& ds, std::size_t n, std::string& buffer);
// The NUL cut: the text before the first NUL; empty when there is none.
std::string nul_cut(std::string_view buffer);
// Fixed-length text read of n characters with the NUL cut; text is written
// only after a successful read.
bool read_text(const Dataset& ds, std::size_t n, std::string& text);

// Text array read: variable-length strings, each cut to at most n characters
// and blank-padded to n; elements in chunks never written read as empty
// texts. Refused for any other type, for more texts than the machine's memory
// takes and for references that vlen_references_sound refuses; texts is
// written only after a successful read, and on a refusal *why (when given)
// says what is wrong with the dataset ("is not variable-length text", "holds
// N values, more than the memory of this machine", ...), to follow its name.
// Nothing that HDF5 allocated for the strings outlives the call, also when
// the read fails half way.
bool read_vlen_texts(const Dataset& ds, std::size_t n, std::vector<std::string>& texts,
                     std::string* why = nullptr);

}  // namespace kolt::h5
