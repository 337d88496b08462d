#include "nexus/readers.hpp"

namespace kolt {

void read_nexus_ansto_wombat(hid_t /*file*/, NexusType& /*nexus*/) { set_nexus_error("read_nexus_ansto_wombat: not implemented"); }

}  // namespace kolt
