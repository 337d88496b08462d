/*
 * Sets the process-wide current instrument to a flat detector, starting from a fresh
 * initialisation.
 */
#include "support/instrument_fixture.hpp"

namespace kolt::test {

void CurrentInstrumentTest::use_flat_detector(std::int32_t horizontal, std::int32_t vertical, float wave) {
    // Resetting first keeps values left by earlier tests out.
    init_current_instrm();
    auto& ci = current_instrm;
    ci.ipsd = 2;
    ci.dist_det = 300.f;
    ci.horiz_pxel = horizontal;
    ci.vert_pxel = vertical;
    ci.cathode_gap = 2.f;
    ci.anode_gap = 3.f;
    ci.wave = wave;
}

}  // namespace kolt::test
