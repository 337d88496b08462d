// A readable listing of one scan record, for diagnostics.
#pragma once

#include <cstdio>

#include <kolt/nexus/nexus_type.hpp>

namespace kolt {

// Lists the record: texts and header values with fixed labels, the presence
// flags, the UB matrix when one was read, the first (at most five) values of
// the per-frame arrays and the largest count of each of the first frames.
// Only what the record holds is shown: a per-frame array shorter than the
// frame count shows the values it has, an angle or count frame beyond the
// array shows blank fields. A per-frame array of no elements counts as not
// allocated (it cannot be told from a released one). Changes nothing.
void display_nexus(const NexusType& nexus, std::FILE* out = stdout);

}  // namespace kolt
