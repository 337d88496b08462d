// Removing the temporary files of files being replaced whole (write_nexus,
// update_instrument_file_ub_wave, the table writer) when a signal ends the
// process.
//
// Those routines register each live temporary file; nothing removes it on a
// signal unless the program asks for it, once at start, before it starts
// threads:
//
//     #include <kolt/foundation/core/temporary_file_cleanup.hpp>
//     int main() { kolt::install_temporary_file_cleanup(); ... }
//
// A program with handlers of its own calls remove_temporary_files() from them
// instead. Where the file system has unnamed temporary files, a file being
// written has no name until it is complete, and a new file is then given its
// own name at once, so that even a process killed outright leaves nothing
// behind (only one killed between naming a complete file and renaming it over
// an earlier file of its name leaves it under its temporary name).
#pragma once

namespace kolt {

// Removes every live temporary file, in every thread's writes, and from then
// on lets no new temporary file be made or named in this process (creating or
// committing one, named or unnamed, fails with ECANCELED): the process is
// taken to be ending.
// Async-signal-safe: for a program's own signal handlers. A child made by
// fork() leaves its parent's files alone.
void remove_temporary_files() noexcept;

// For programs, once at start: every catchable signal whose default action
// ends the process (and whose disposition is still the default) gets a
// handler that removes the live temporary files (as remove_temporary_files)
// and then lets the signal end the process as it would have. Ignored signals
// and handlers set by others stay as they are.
void install_temporary_file_cleanup();

}  // namespace kolt
