// Powder numors and calibrations made in code for the pattern builder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/calibration.hpp>
#include <kolt/numor/diffpatt.hpp>
#include <kolt/numor/numor_records.hpp>
#include "powder_fixtures.hpp"  // message()

namespace kolt::test {

// A numor of `cells` cells and `frames` frames with a frame table of `rows`
// rows, counts and table zero; texts "title <numor>", "header".
inline PowderNumorType powder_numor(const std::string& instrument, std::int32_t numor, std::int32_t cells,
                                    std::int32_t frames, std::int32_t rows) {
    PowderNumorType n;
    n.numor = numor;
    n.instrument = instrument;
    n.title = "title " + std::to_string(numor);
    n.header = "header";
    n.npixels = cells;
    n.nframes = frames;
    n.wave = 1.5f;
    n.temp_setpnt = 10.0f;
    n.temp_sample = 11.0f;
    n.monitor = 1000.0f;
    n.time = 60.0f;
    if (cells > 0 && frames > 0) n.counts.resize({static_cast<std::size_t>(cells), static_cast<std::size_t>(frames)});
    if (rows > 0 && frames > 0)
        n.frame_params.resize({static_cast<std::size_t>(rows), static_cast<std::size_t>(frames)});
    return n;
}

// A calibration of `det` detectors of `pix` pixels: positions 0, efficiency
// 1, every pixel on.
inline CalibrationDetectorType calibration(std::int32_t pix, std::int32_t det) {
    CalibrationDetectorType c;
    c.num_det = det;
    c.num_pix = pix;
    c.is_positions = true;
    c.positions.assign(static_cast<std::size_t>(det), 0.0f);
    c.efficiency.resize({static_cast<std::size_t>(pix), static_cast<std::size_t>(det)});
    c.efficiency.fill(1.0f);
    c.active.resize({static_cast<std::size_t>(pix), static_cast<std::size_t>(det)});
    c.active.fill(1);
    return c;
}

// The pattern as a builder left it after refusing its input.
inline bool is_reset(const DiffPatEType& p) {
    return p.npts == 0 && p.x.empty() && p.y.empty() && p.ncontrib.empty() && p.title.blank() && p.instr.blank() &&
           p.monitor == 0.0f && p.tsample == 298.0f;
}

}  // namespace kolt::test
