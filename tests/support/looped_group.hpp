// A scan reached through a long path that passes one group many times, as
// h5py writes it: a group "/g" holding a hard link "g" to itself and the
// scan's top group, and at the root a soft link of the top group's name to
// "/g/g/.../g/<name>" (g repeated `repeats` times after the first). HDF5
// loads g once and reads such a file in about the time of the plain scan.
#pragma once

#include <string>

namespace kolt::test {

// How g keeps its links.
enum class LoopedLayout {
    symbol_table,  // earliest file format: a symbol table
    dense,         // latest file format, dense links (a fractal heap indexed by name)
};

// Writes the file at `path` from the scan file at `source`, whose top group
// is `top` (copied into g with everything beneath it); false on failure.
bool write_looped_scan(const std::string& source, const std::string& top, const std::string& path, int repeats,
                       LoopedLayout layout);

}  // namespace kolt::test
