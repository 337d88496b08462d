// A text dataset damaged in its header, for tests of how the readers take
// datasets that are there but unusable: some HDF5 versions refuse such a
// dataset when it is opened, others open it and leave the damage to be found
// when its storage is checked.
#pragma once

#include <string>

namespace kolt::test {

// What becomes of the layout message (version 3, compact, 80 bytes of
// values) of the text:
enum class LayoutDamage {
    none,            // it is left as written
    values_cut,      // it holds no bytes of values
    unknown_version  // it is of a layout version that no HDF5 reads
};

// Makes `dataset` of the HDF5 file `path` (deleted first when it is there) a
// compact fixed-length text of 80 bytes holding `value`, then damages its
// layout message in place. `value` must begin with 4 characters that the
// file holds nowhere else, after "\x03\x00\x50\x00" (the compact texts
// of 80 bytes that it held before, deleted or not, must hold other values).
// False when a step fails.
bool damaged_compact_text(const std::string& path, const std::string& dataset, const std::string& value,
                          LayoutDamage damage);

}  // namespace kolt::test
