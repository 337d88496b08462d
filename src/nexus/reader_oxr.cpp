#include "nexus/readers.hpp"

namespace kolt {

void read_nexus_oxr(hid_t /*file*/, NexusType& /*nexus*/, bool /*raw*/) {
    set_nexus_error("read_nexus_oxr: not implemented");
}

void set_scan_type(NexusType& /*nexus*/, const MovedFlags& /*moved*/) {}

std::string normalise_data_ordering(std::string_view) { return "bottomrightcolmajor"; }

}  // namespace kolt
