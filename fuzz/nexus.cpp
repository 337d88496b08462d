// NeXus/HDF5 files: the scan reader (every data source) and the reader of a
// calibration dataset. Input: the whole file. The calibration reader is
// tried at the path of the calibration seed and at a two-dimensional table of
// the OXR scans. After each input no file, group, dataset or attribute may be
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
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/numor/calibration.hpp>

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = kolt::fuzz::write_file("scan.nxs", data, size);
    kolt::NexusType scan;
    kolt::read_nexus(path, scan);
    for (const char* dataset : {"/calibration", "/entry0/data_scan/scanned_variables/data"}) {
        kolt::CalibrationDetectorType calib;
        kolt::read_calibration(path, dataset, "TK6", calib);
    }
    // Every file, group, dataset and attribute the readers opened is closed
    // again, whatever the file held.
    if (const ssize_t open = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); open != 0) {
        std::fprintf(stderr, "HDF5 objects left open: %zd\n", open);
        std::abort();
    }
    return 0;
}
