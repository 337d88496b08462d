/*
 * Runs shell commands for tests. run_program builds one command line, reads its merged output
 * through a pipe and decodes the wait status, while runs and h5py_available only check for exit
 * status 0.
 */
#include "support/program_run.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace kolt::test {

RunResult run_program(const std::string& program, const std::filesystem::path& dir, const std::string& args,
                      const std::string& prefix) {
    const std::string cmd = "cd '" + dir.string() + "' && " + prefix + "'" + program + "' " + args + " 2>&1";
    RunResult r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    // If the pipe cannot be opened, status stays -1 and out stays empty.
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    // A program stopped by a signal gives -1 rather than a status.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool h5py_available() { return runs("/usr/bin/python3 -c 'import h5py'"); }

}  // namespace kolt::test
