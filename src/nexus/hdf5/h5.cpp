// The HDF5 wrappers: error printing switched off, and what a dataset is
// (its name, extents and count of values), asked without reading it.
#include <kolt/nexus/hdf5/h5.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kolt::h5 {

ErrorPrintingOff::ErrorPrintingOff() {
    saved_ = H5Eget_auto2(H5E_DEFAULT, &func_, &data_) >= 0;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

ErrorPrintingOff::~ErrorPrintingOff() {
    if (saved_) H5Eset_auto2(H5E_DEFAULT, func_, data_);
}

std::string name_of(const Dataset& ds) {
    if (!ds) return {};
    const ssize_t n = H5Iget_name(ds.get(), nullptr, 0);
    if (n <= 0) return {};
    std::string name(static_cast<std::size_t>(n) + 1, '\0');
    if (H5Iget_name(ds.get(), name.data(), name.size()) < 0) return {};
    name.resize(static_cast<std::size_t>(n));
    return name;
}

std::optional<std::vector<hsize_t>> extent(const Dataset& ds) {
    if (!ds) return std::nullopt;
    Space sp(H5Dget_space(ds.get()));
    if (!sp) return std::nullopt;
    const int rank = H5Sget_simple_extent_ndims(sp.get());
    if (rank < 0) return std::nullopt;
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (rank > 0 && H5Sget_simple_extent_dims(sp.get(), dims.data(), nullptr) < 0) return std::nullopt;
    return dims;
}

std::optional<std::size_t> element_count(const Dataset& ds) {
    if (!ds) return std::nullopt;
    Space sp(H5Dget_space(ds.get()));
    if (!sp) return std::nullopt;
    const hssize_t n = H5Sget_simple_extent_npoints(sp.get());
    if (n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

}  // namespace kolt::h5
