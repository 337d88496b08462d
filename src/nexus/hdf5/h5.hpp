// Thin RAII wrappers of HDF5 identifiers, and what a dataset is (its name,
// extents and count of values) asked without reading it.
//
// Every wrapper closes what it owns on every path and nothing here throws.
// The read checks (h5_checks.hpp) and the checked access the readers use
// (h5_read.hpp) are built on these.
#pragma once

#include <hdf5.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kolt/foundation/core/farray.hpp>


namespace kolt::h5 {

// Owns one HDF5 identifier and closes it with Close when it goes away.
template <herr_t (*Close)(hid_t)>
class Handle {
public:
    Handle() = default;
    explicit Handle(hid_t id) : id_(id) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Closes now; returns the status of the close (-1 when nothing was open).
    herr_t reset() {
        herr_t st = -1;
        if (id_ >= 0) st = Close(id_);
        id_ = H5I_INVALID_HID;
        return st;
    }

private:
    hid_t id_ = H5I_INVALID_HID;
};

using File = Handle<H5Fclose>;
using Group = Handle<H5Gclose>;
using Dataset = Handle<H5Dclose>;
using Space = Handle<H5Sclose>;
using Type = Handle<H5Tclose>;
using Plist = Handle<H5Pclose>;
using Attribute = Handle<H5Aclose>;

// Switches HDF5's automatic error printing off for the lifetime of the
// object and restores the previous handler afterwards.
class ErrorPrintingOff {
public:
    ErrorPrintingOff();
    ~ErrorPrintingOff();
    ErrorPrintingOff(const ErrorPrintingOff&) = delete;
    ErrorPrintingOff& operator=(const ErrorPrintingOff&) = delete;

private:
    H5E_auto2_t func_ = nullptr;
    void* data_ = nullptr;
    bool saved_ = false;
};

// The dataset's path in its file (empty when it has none).
std::string name_of(const Dataset& ds);

// Extent query: dimensions as stored, slowest first (empty for a scalar).
// nullopt when the dataspace cannot be had or is not simple.
std::optional<std::vector<hsize_t>> extent(const Dataset& ds);
// Number of elements of the dataset (nullopt when unknown).
std::optional<std::size_t> element_count(const Dataset& ds);

// Dimension reversal: the stored dimensions (slowest first) as FArray extents
// (fastest first). A lower rank than R gets the missing slowest dimensions as
// 1; nullopt for a higher rank or an extent beyond max_extent.
template <std::size_t R>
std::optional<std::array<std::size_t, R>> reversed_extents(const std::vector<hsize_t>& dims,
                                                           hsize_t max_extent = 0x7fffffff) {
    if (dims.size() > R) return std::nullopt;
    std::array<std::size_t, R> ext;
    ext.fill(1);
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (dims[i] > max_extent) return std::nullopt;
        ext[i] = static_cast<std::size_t>(dims[dims.size() - 1 - i]);
    }
    return ext;
}

// Sizes dest (released first, zero-filled); false when the storage cannot be
// had or the number of elements does not fit a size (dest is then released).
template <class T, std::size_t R>
bool allocate(FArray<T, R>& dest, const std::array<std::size_t, R>& ext) {
    dest.release();
    std::size_t total = 1;
    for (const std::size_t e : ext)
        if (__builtin_mul_overflow(total, e, &total)) return false;
    if (__builtin_mul_overflow(total, sizeof(T), &total)) return false;
    try {
        dest.resize(ext);
    } catch (...) {
        dest.release();
        return false;
    }
    return true;
}

}  // namespace kolt::h5
