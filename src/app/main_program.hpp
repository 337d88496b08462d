// The kts2hkl run: KTS file -> instrument -> one .hkl table per scan.
#pragma once

namespace kolt {

// Runs the conversion named by argv[1] (further arguments are ignored) and
// returns the exit status: 0 when every listed scan produced its table, 2
// when any scan was skipped (each with one console line). A set-up failure
// ends the process through fatal_error_stop.
int main_program(int argc, const char* const* argv);

// Writes "    Fatal error: " and the error record's message to standard output
// and ends the process with status 1.
[[noreturn]] void fatal_error_stop();

}  // namespace kolt
