// A detector calibration stored as one two-dimensional dataset of a NeXus file.
#include <cstdint>
#include <new>
#include <string>

#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/core/storage.hpp>
#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/numor/calibration.hpp>

namespace kolt {

namespace {

// Detector spacing of the instruments whose grid is known; 0 for the others.
float grid_step(std::string_view instrument) {
    const std::string_view code = trim(instrument);
    if (code == "TK5") return 0.1f;
    if (code == "TK0") return 0.05f;
    if (code == "TK6") return 1.25f;
    return 0.f;
}

// Why the calibration dataset does not hold the values its extents declare;
// empty when it does.
std::string unheld_calibration(const h5::Dataset& ds) {
    if (!h5::numeric_type(ds)) return "its values are not numbers";
    if (std::string why = h5::storage_refusal(ds); !why.empty()) return "the dataset " + why;
    return h5::unwritten_chunks_refusal(ds);
}

}  // namespace

void read_calibration(std::string_view filename, std::string_view path, std::string_view instrument,
                      CalibrationDetectorType& calib) {
    calib = CalibrationDetectorType{};
    nexus_error = false;
    const std::string name(trim(filename));
    // Only a regular file is handed to HDF5, which would wait for ever in
    // open() on a FIFO.
    int error = 0;
    if (const PathKind kind = path_kind(name, &error); kind != PathKind::file) {
        set_nexus_error(kind == PathKind::absent ? "read_calibration: file " + name + " not found"
                                                 : "read_calibration: error opening nexus file: " + name + ": " +
                                                       path_kind_reason(kind, error));
        return;
    }
    if (H5open() < 0) {
        set_nexus_error("read_calibration: error opening hdf5 library interface");
        return;
    }
    // The library is left open (H5close would invalidate identifiers held
    // elsewhere in the process); the error printing is restored on return.
    h5::ErrorPrintingOff quiet;
    h5::File file = h5::open_read_only(name);
    if (!file) {
        set_nexus_error("read_calibration: error opening nexus file");
        return;
    }
    const std::string data_path(trim(path));
    const h5::StorageRefusals refusals;  // an external link refused on the way
    h5::Dataset ds = h5::open_dataset(file.get(), data_path);
    if (!ds) {
        set_nexus_error(refusals.first().empty()
                            ? std::string("read_calibration: wrong path.")
                            : "read_calibration: error reading calibration data: " + refusals.first() + ".");
        return;
    }
    // The rank is checked before any extent is used.
    const auto dims = h5::extent(ds);
    constexpr hsize_t kMaxExtent = 0x7fffffff;
    if (!dims || dims->size() != 2 || (*dims)[0] > kMaxExtent || (*dims)[1] > kMaxExtent) {
        set_nexus_error("read_calibration: calibration cannot be applied, only implemented for tk6.");
        return;
    }
    const auto num_det = static_cast<std::size_t>((*dims)[0]);
    const auto num_pix = static_cast<std::size_t>((*dims)[1]);
    const auto failed = [](const std::string& reason) {
        set_nexus_error("read_calibration: error reading calibration data" + (reason.empty() ? "" : ": " + reason) +
                        ".");
    };
    // Nothing is sized from the extents before the file is known to hold the
    // values: numbers, all their bytes in the file or in regular external
    // files that hold them, every chunk written (a calibration that the file
    // does not hold is not one of zeros). A zero extent holds no value at
    // all, so that the other extent is vouched for by nothing the file
    // stores: no detectors without pixels, no pixels without detectors.
    const std::string extents = std::to_string(num_det) + " x " + std::to_string(num_pix);
    if (num_det == 0 || num_pix == 0) return failed("its " + extents + " extents hold no values");
    if (const std::string why = unheld_calibration(ds); !why.empty()) return failed(why);

    CalibrationDetectorType result;
    try {
        // Values (kept as the efficiencies) and the active flags: 5 bytes a
        // pixel, and the positions.
        std::size_t cells = 0;
        if (__builtin_mul_overflow(num_det, num_pix, &cells) || !storage_within_memory(cells + num_det, 5))
            return failed(extents + " values are more than the memory of this machine");
        if (!h5::allocate(result.efficiency, {num_pix, num_det}) ||
            !h5::read_into(ds, result.efficiency.data(), result.efficiency.size()) || ds.reset() < 0)
            return failed({});
        file.reset();

        result.name = instrument;
        result.num_det = static_cast<std::int32_t>(num_det);
        result.num_pix = static_cast<std::int32_t>(num_pix);
        result.positions.assign(num_det, 0.f);
        result.active.resize({num_pix, num_det});
        const float* v = result.efficiency.data();
        std::uint8_t* on = result.active.data();
        for (std::size_t k = 0; k < cells; ++k) on[k] = (v[k] < 0 ? -v[k] : v[k]) < 0.001f ? 0 : 1;
        if (const float step = grid_step(instrument); step != 0.f)
            for (std::size_t d = 0; d < num_det; ++d) result.positions[d] = static_cast<float>(d) * step;
    } catch (const std::bad_alloc&) {
        return failed({});
    }
    calib = std::move(result);
}

}  // namespace kolt
