// Tests that change the process's current instrument.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include <kolt/instrument/instrument.hpp>

namespace kolt::test {

// Keeps the current instrument of the process intact around each test: it is
// saved when the test is made and put back after it.
class CurrentInstrumentTest : public ::testing::Test {
protected:
    void TearDown() override { current_instrm = saved_; }

    // Makes the current instrument a small flat detector of horizontal x
    // vertical pixels, 300 mm from the sample, gaps 2 and 3 mm, with the given
    // wavelength; everything else at its initial value.
    static void use_flat_detector(std::int32_t horizontal, std::int32_t vertical, float wave);

private:
    DiffractometerType saved_ = current_instrm;
};

}  // namespace kolt::test
