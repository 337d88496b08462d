#include "support/h5_fixture.hpp"

#include <algorithm>

namespace kolt::test {

H5Fixture::H5Fixture(const std::string& path) {
    file_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    lcpl_ = H5Pcreate(H5P_LINK_CREATE);
    if (lcpl_ >= 0) H5Pset_create_intermediate_group(lcpl_, 1);
    ok_ = file_ >= 0 && lcpl_ >= 0;
}

H5Fixture::~H5Fixture() { close(); }

void H5Fixture::close() {
    if (lcpl_ >= 0) H5Pclose(lcpl_);
    if (file_ >= 0) H5Fclose(file_);
    lcpl_ = file_ = -1;
}

void H5Fixture::group(const std::string& path) {
    const hid_t g = H5Gcreate2(file_, path.c_str(), lcpl_, H5P_DEFAULT, H5P_DEFAULT);
    check(g >= 0);
    if (g >= 0) H5Gclose(g);
}

void H5Fixture::dataset(const std::string& path, hid_t file_type, hid_t mem_type, const void* data,
                        const std::vector<hsize_t>& dims) {
    const hid_t space = dims.empty() ? H5Screate(H5S_SCALAR)
                                     : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t ds = H5Dcreate2(file_, path.c_str(), file_type, space, lcpl_, H5P_DEFAULT, H5P_DEFAULT);
    check(space >= 0 && ds >= 0);
    if (ds >= 0) {
        check(H5Dwrite(ds, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0);
        H5Dclose(ds);
    }
    if (space >= 0) H5Sclose(space);
}

void H5Fixture::floats(const std::string& path, const std::vector<float>& values, std::vector<hsize_t> dims) {
    if (dims.empty()) dims = {values.size()};
    dataset(path, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, values.data(), dims);
}

void H5Fixture::ints(const std::string& path, const std::vector<std::int32_t>& values, std::vector<hsize_t> dims) {
    if (dims.empty()) dims = {values.size()};
    dataset(path, H5T_STD_I32LE, H5T_NATIVE_INT32, values.data(), dims);
}

void H5Fixture::scalar(const std::string& path, float value) {
    dataset(path, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, &value, {});
}

void H5Fixture::scalar(const std::string& path, std::int32_t value) {
    dataset(path, H5T_STD_I32LE, H5T_NATIVE_INT32, &value, {});
}

void H5Fixture::text(const std::string& path, std::string_view value, std::size_t size, bool one_element_array) {
    if (size == 0) size = value.empty() ? 1 : value.size();
    std::string buf(size, '\0');
    buf.replace(0, std::min(size, value.size()), value.substr(0, size));
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, size);
    H5Tset_strpad(type, H5T_STR_NULLPAD);
    dataset(path, type, type, buf.data(), one_element_array ? std::vector<hsize_t>{1} : std::vector<hsize_t>{});
    H5Tclose(type);
}

void H5Fixture::vlen_texts(const std::string& path, const std::vector<std::string>& values) {
    std::vector<const char*> ptrs;
    for (const auto& v : values) ptrs.push_back(v.c_str());
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    dataset(path, type, type, ptrs.data(), {values.size()});
    H5Tclose(type);
}

void H5Fixture::vlen_text(const std::string& path, const std::string& value) {
    const char* p = value.c_str();
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    dataset(path, type, type, &p, {});
    H5Tclose(type);
}

void H5Fixture::text_attribute(const std::string& object, const std::string& name, std::string_view value) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, value.empty() ? 1 : value.size());
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate_by_name(file_, object.c_str(), name.c_str(), type, space, H5P_DEFAULT,
                                         H5P_DEFAULT, H5P_DEFAULT);
    check(attr >= 0);
    if (attr >= 0) {
        std::string buf(value.empty() ? 1 : value.size(), '\0');
        buf.replace(0, value.size(), value);
        check(H5Awrite(attr, type, buf.data()) >= 0);
        H5Aclose(attr);
    }
    H5Sclose(space);
    H5Tclose(type);
}

}  // namespace kolt::test
