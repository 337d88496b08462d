/*
 * Writes an HDF5 file whose group g links to itself, copies a scan into g and points a root soft
 * link at the scan through repeated g steps.
 */
#include "support/looped_group.hpp"

#include <hdf5.h>

namespace kolt::test {

bool write_looped_scan(const std::string& source, const std::string& top, const std::string& path, int repeats,
                       LoopedLayout layout) {
    const bool dense = layout == LoopedLayout::dense;
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    // Dense link storage needs the latest file format; without this call the file uses the
    // earliest.
    if (dense) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    H5Pclose(fapl);
    if (file < 0) return false;
    const hid_t src = H5Fopen(source.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
    // No compact links at all: g's two links are kept in its fractal heap.
    if (dense) H5Pset_link_phase_change(gcpl, 0, 0);
    const hid_t g = H5Gcreate2(file, "g", H5P_DEFAULT, gcpl, H5P_DEFAULT);
    std::string target = "/g";
    // With repeats = 2 and top = "scan", this gives "/g/g/g/scan".
    for (int i = 0; i < repeats; ++i) target += "/g";
    target += "/" + top;
    // The steps run in order and stop at the first failure; everything opened is still closed
    // below.
    bool ok = src >= 0 && g >= 0 && H5Ocopy(src, top.c_str(), g, top.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0 &&
              H5Lcreate_hard(g, ".", g, "g", H5P_DEFAULT, H5P_DEFAULT) >= 0 &&
              H5Lcreate_soft(target.c_str(), file, top.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
    if (g >= 0) H5Gclose(g);
    H5Pclose(gcpl);
    if (src >= 0) H5Fclose(src);
    return H5Fclose(file) >= 0 && ok;
}

}  // namespace kolt::test
