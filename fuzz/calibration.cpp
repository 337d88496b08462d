// Detector calibration files. Input: one byte choosing the instrument
// (0 TK3, 1 TK8, 2 TK0, 3 TK6, by its value modulo 4), then the file.
#include <cstddef>
#include <cstdint>

#include <kolt/foundation/core/error_state.hpp>
#include "fuzz_files.hpp"
#include <kolt/numor/calibration.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const codes[] = {"TK3", "TK8", "TK0", "TK6"};
    const char* code = codes[data[0] % 4];
    const std::string path = kolt::fuzz::write_file("calibration.txt", data + 1, size - 1);
    kolt::clear_error();
    kolt::CalibrationDetectorType calib;
    kolt::read_detector_calibration(path, code, calib);
    return 0;
}
