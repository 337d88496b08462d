// Output tables that appear under their final name only when complete.
//
// A table is written under a temporary name in the directory of its final
// name and renamed over the final name once it is complete and closed, so a
// failure, or a run that is stopped, never leaves a partial table and never
// destroys the earlier table of that name.
#pragma once

#include <kolt/foundation/core/replace_file.hpp>

namespace kolt {

using TableFile = ReplaceFile;

// For the program: SIGXFSZ is ignored, so that a write beyond a file-size
// limit fails like a write to a full disk and is reported; every other
// catchable signal that would end the process first removes the temporary
// file of the table being written (install_temporary_file_cleanup).
void install_table_signal_handling();

}  // namespace kolt
