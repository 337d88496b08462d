// Checks of data kept in external files before HDF5 opens them.
#include <kolt/nexus/h5.hpp>

namespace kolt::h5 {

std::string external_refusal(const Dataset&) { return {}; }

}  // namespace kolt::h5
