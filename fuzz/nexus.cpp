// NeXus/HDF5 files: the scan reader (every data source) and the reader of a
// calibration dataset. Input: the whole file. The calibration reader is
// tried at the path of the calibration seed and at a two-dimensional table of
// the OXR scans. After each input no HDF5 identifier of the readers may be
// left open. Run with a per-input time limit (scripts/fuzz, the corpus
// replay): a damaged file must not keep the readers busy. HDF5 1.10 itself
// has faults no reader can avoid short of parsing the file's metadata: a
// local heap whose free list loops makes it allocate without end while a
// group is opened; scripts/fuzz keeps such inputs and goes on.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <hdf5.h>

#include "fuzz_files.hpp"
#include "nexus/nexus_type.hpp"
#include "numor/calibration.hpp"

// HDF5 sizes some metadata buffers (local heaps, object headers) from the
// file before it reads them and fails cleanly when the allocation fails; a
// request beyond what the sanitizer can serve is to fail the same way rather
// than end the run. Options given in ASAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Links and external storage named by a file resolve in the scratch directory.
    if (::chdir(kolt::fuzz::scratch_dir().c_str()) != 0) std::abort();
    return 0;
}

namespace {

// Identifiers of the kinds the readers make and must close again.
hsize_t open_ids() {
    hsize_t total = 0;
    for (const H5I_type_t t : {H5I_FILE, H5I_GROUP, H5I_DATASET, H5I_DATASPACE, H5I_DATATYPE, H5I_ATTR,
                               H5I_GENPROP_LST}) {
        hsize_t n = 0;
        if (H5Inmembers(t, &n) >= 0) total += n;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = kolt::fuzz::write_file("scan.nxs", data, size);
    H5open();
    const hsize_t before = open_ids();
    kolt::NexusType scan;
    kolt::read_nexus(path, scan);
    for (const char* dataset : {"/calibration", "/entry0/data_scan/scanned_variables/data"}) {
        kolt::CalibrationDetectorType calib;
        kolt::read_calibration(path, dataset, "TK6", calib);
    }
    // Every identifier the readers obtained is closed again, whatever the
    // file held.
    if (const hsize_t after = open_ids(); after != before) {
        std::fprintf(stderr, "HDF5 identifiers left open: %llu before, %llu after\n",
                     static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
        std::abort();
    }
    return 0;
}
