#include "nexus/readers.hpp"

namespace kolt {

void read_nexus_psi_dmc(hid_t /*file*/, NexusType& /*nexus*/) { set_nexus_error("read_nexus_psi_dmc: not implemented"); }

}  // namespace kolt
