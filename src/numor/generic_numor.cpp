/*
 * Returns a generic numor to its empty state: numor zero, the four header texts cleared, and each
 * of the ten parameter lists reset to n 0 with its name and value arrays released.
 */
#include <kolt/numor/generic_numor.hpp>

namespace kolt {

void reset_generic_numor(GenericNumorType& numor) {
    numor.numor = 0;
    numor.instr.clear();
    numor.expname.clear();
    numor.date.clear();
    numor.title.clear();
    numor.sample_info.reset();
    numor.diff_opt_pars.reset();
    numor.monochr_motor_pars.reset();
    numor.diff_motor_pars.reset();
    numor.det_das_pars.reset();
    numor.daq_flags.reset();
    numor.daq_pars.reset();
    numor.sample_status.reset();
    numor.counts_info.reset();
    numor.extra_pars.reset();
}

}  // namespace kolt
