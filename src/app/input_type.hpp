// The run record: what a KTS control file gives for one run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kolt/foundation/core/mat3.hpp>

namespace kolt {

struct InputType {
    std::int32_t nscans = 0;           // count given on the "scans" line (may be negative)
    Mat3f ubmat{};                     // UB matrix, ubmat[row][col]
    Mat3f ubinv{};                     // its inverse, computed when the matrix is read
    bool ubmat_given = false;          // a "ubmat" line gave the matrix (else it stays zero)
    // File names are kept whole, however long.
    std::string instrument_file;       // as it follows its keyword, inner blanks kept
    std::vector<std::string> scans;    // max(nscans, 0) scan file names, left-adjusted
};

}  // namespace kolt
