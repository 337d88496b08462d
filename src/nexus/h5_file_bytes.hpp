// The bytes of an open HDF5 file read directly, for checks that must look
// at what the file stores before HDF5 trusts it (global heap collections,
// the version-1 B-tree of a chunk index). Only files opened through the
// default driver are read this way; others are left to HDF5.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include <kolt/nexus/h5.hpp>

namespace kolt::h5::raw {

// Little-endian unsigned value of n (at most 8) bytes.
inline std::uint64_t decode(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}

// Reads bytes of the open file through its own descriptor; nothing beyond
// the end of the file is read or allocated for.
class FileBytes {
public:
    FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    bool within(std::uint64_t offset, std::uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
    bool read(std::uint64_t offset, std::uint64_t n, std::vector<unsigned char>& dest) const {
        if (!within(offset, n)) return false;
        dest.resize(static_cast<std::size_t>(n));
        std::size_t done = 0;
        while (done < dest.size()) {
            const ssize_t got = ::pread(fd_, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Whether the bytes [start, end) meet one of `ranges`, byte ranges of the
// file keyed by where they start and sharing no byte with one another, whose
// ends `end_of` gives: only the ranges just before and after start can.
template <class V, class EndOf>
bool meets(const std::map<std::uint64_t, V>& ranges, std::uint64_t start, std::uint64_t end, EndOf end_of) {
    const auto next = ranges.upper_bound(start);
    return (next != ranges.end() && next->first < end) ||
           (next != ranges.begin() && end_of(std::prev(next)->second) > start);
}

// Byte ranges of the file already taken: a new range must share no byte with
// them.
class Taken {
public:
    const std::map<std::uint64_t, std::uint64_t>& ranges() const { return ranges_; }
    bool take(std::uint64_t start, std::uint64_t end) {
        if (end <= start) return true;
        if (meets(ranges_, start, end, [](std::uint64_t e) { return e; })) return false;
        ranges_.emplace(start, end);
        return true;
    }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;
};

// What the file's superblock says about addresses and lengths.
struct Layout {
    std::uint64_t base = 0;    // file offset of address 0 (the user block)
    std::size_t addr_len = 8;  // bytes of a stored address
    std::size_t size_len = 8;  // bytes of a stored length
};

// The file of an open object, read directly.
struct RawFile {
    FileBytes bytes;
    Layout lay;
};

enum class RawAccess {
    read,          // `out` is set
    other_driver,  // not opened through the default driver: left to HDF5
    wide,          // addresses or lengths of more than 8 bytes (HDF5 writes 16): not walked, refused
    failed,        // HDF5 could not tell the file's descriptor or sizes
};

// Why a dataset whose checks must walk its file is refused when raw_file
// gives RawAccess::wide.
inline constexpr const char* wide_file_words =
    "is in a file whose addresses or lengths take more than 8 bytes, which its checks do not read";

// The file of `object` (a dataset), to be read directly while the object
// stays open. HDF5 takes the base address to be where it found the
// superblock, which is also the size of the user block it reports.
inline RawAccess raw_file(hid_t object, std::optional<RawFile>& out) {
    File file(H5Iget_file_id(object));
    Plist fapl(file ? H5Fget_access_plist(file.get()) : H5I_INVALID_HID);
    Plist fcpl(file ? H5Fget_create_plist(file.get()) : H5I_INVALID_HID);
    if (!fapl || !fcpl) return RawAccess::failed;
    if (H5Pget_driver(fapl.get()) != H5FD_SEC2) return RawAccess::other_driver;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file.get(), fapl.get(), &handle) < 0 || handle == nullptr) return RawAccess::failed;
    struct stat st {};
    const int fd = *static_cast<int*>(handle);
    if (::fstat(fd, &st) != 0) return RawAccess::failed;
    Layout lay;
    hsize_t userblock = 0;
    if (H5Pget_sizes(fcpl.get(), &lay.addr_len, &lay.size_len) < 0 || H5Pget_userblock(fcpl.get(), &userblock) < 0)
        return RawAccess::failed;
    if (lay.addr_len < 2 || lay.size_len < 2) return RawAccess::failed;
    if (lay.addr_len > 8 || lay.size_len > 8) return RawAccess::wide;
    lay.base = userblock;
    out.emplace(RawFile{FileBytes(fd, static_cast<std::uint64_t>(st.st_size)), lay});
    return RawAccess::read;
}

}  // namespace kolt::h5::raw
