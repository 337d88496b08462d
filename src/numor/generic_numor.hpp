// A numor held as named parameter lists: every value the file names, with
// its name, grouped by the block it came from.
//
// A list holds `n` parameters; `names` and `values` have `n` entries each,
// except the counts list, whose `names` has one entry (" N. of Counts") for
// its `n` values. A reset list has n 0 and no arrays.
#pragma once

#include <cstdint>
#include <vector>

#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

template <class V>
struct BasicNumList {
    std::int32_t n = 0;
    std::vector<FText<40>> names;
    std::vector<V> values;

    // n 0, both arrays released.
    void reset() {
        n = 0;
        std::vector<FText<40>>().swap(names);
        std::vector<V>().swap(values);
    }
};

using BasicNumCType = BasicNumList<FText<80>>;    // text parameters
using BasicNumRType = BasicNumList<float>;        // real parameters
using BasicNumIType = BasicNumList<std::int32_t>; // integer parameters

struct GenericNumorType {
    std::int32_t numor = 0;
    FText<4> instr;
    FText<10> expname;
    FText<20> date;
    FText<80> title;
    BasicNumCType sample_info;         // sample information (A block 2)
    BasicNumRType diff_opt_pars;       // diffractometer optics and reactor
    BasicNumRType monochr_motor_pars;  // monochromator motors
    BasicNumRType diff_motor_pars;     // diffractometer motors
    BasicNumRType det_das_pars;        // detector and data-acquisition system
    BasicNumIType daq_flags;           // data-acquisition flags (not read from TK0 numors)
    BasicNumRType daq_pars;            // data-acquisition parameters
    BasicNumRType sample_status;       // sample status
    BasicNumIType counts_info;         // the counts, under one name
    BasicNumRType extra_pars;          // spare list, never filled or listed
};

// The empty record: numor 0, texts blank, every list reset.
void reset_generic_numor(GenericNumorType& numor);

}  // namespace kolt
