// Running a program through the shell from the tests and taking what it
// printed (standard output and error together) and its exit status.
#pragma once

#include <filesystem>
#include <string>

namespace kolt::test {

struct RunResult {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out;
};

// Runs `program` in `dir` with the given argument text (shell words).
// `prefix` is shell text put before the program (e.g. a ulimit).
RunResult run_program(const std::string& program, const std::filesystem::path& dir, const std::string& args,
                      const std::string& prefix = "");

// Whether the shell command `command` exits with status 0 (what it prints is
// dropped).
bool runs(const std::string& command);

// Whether the system's Python (/usr/bin/python3) has h5py.
bool h5py_available();

}  // namespace kolt::test
