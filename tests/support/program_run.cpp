#include "support/program_run.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace kolt::test {

RunResult run_program(const std::string& program, const std::filesystem::path& dir, const std::string& args,
                      const std::string& prefix) {
    const std::string cmd = "cd '" + dir.string() + "' && " + prefix + "'" + program + "' " + args + " 2>&1";
    RunResult r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace kolt::test
