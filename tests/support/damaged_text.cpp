/*
 * Recreates the dataset as a compact scalar text of 80 bytes holding value, closes the file, then
 * finds the dataset's layout message in the raw bytes by its fixed prefix followed by the first 4
 * characters of value. It patches one byte there and writes the bytes back. The search must find
 * exactly one match, or nothing is patched.
 */
#include "support/damaged_text.hpp"

#include <hdf5.h>

#include "support/file_patch.hpp"

namespace kolt::test {

bool damaged_compact_text(const std::string& path, const std::string& dataset, const std::string& value,
                          LayoutDamage damage) {
    constexpr std::size_t size = 80;
    // Fewer than 4 characters cannot form the search key, and more than 80 do not fit the text.
    if (value.size() < 4 || value.size() > size) return false;
    {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        if (file < 0) return false;
        if (H5Lexists(file, dataset.c_str(), H5P_DEFAULT) > 0) H5Ldelete(file, dataset.c_str(), H5P_DEFAULT);
        const hid_t space = H5Screate(H5S_SCALAR);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_layout(dcpl, H5D_COMPACT);
        const hid_t text = H5Tcopy(H5T_C_S1);
        H5Tset_size(text, size);
        // The value is padded with NUL bytes to the full 80.
        std::string stored(size, '\0');
        stored.replace(0, value.size(), value);
        const hid_t ds = H5Dcreate2(file, dataset.c_str(), text, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        const bool written = ds >= 0 && H5Dwrite(ds, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, stored.data()) >= 0;
        if (ds >= 0) H5Dclose(ds);
        H5Tclose(text);
        H5Pclose(dcpl);
        H5Sclose(space);
        // The file is closed before its bytes are read, so the new dataset is on disk.
        if (H5Fclose(file) < 0 || !written) return false;
    }
    std::string b = bytes_of(path);
    // The layout message: version, class (0: compact), size of the values
    // (2 bytes), then the values.
    const std::string layout = std::string("\x03\x00\x50\x00", 4) + value.substr(0, 4);
    const std::size_t at = b.find(layout);
    // A second match would make the patch ambiguous.
    if (at == std::string::npos || b.find(layout, at + 1) != std::string::npos) return false;
    if (damage == LayoutDamage::none) return true;
    // values_cut zeroes the low byte of the 2-byte size, and unknown_version overwrites the
    // version byte.
    if (damage == LayoutDamage::values_cut)
        b[at + 2] = '\0';
    else
        b[at] = '\x09';
    return store(path, b);
}

}  // namespace kolt::test
