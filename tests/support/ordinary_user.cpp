#include "support/ordinary_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kolt::test {

int as_ordinary_user(const std::filesystem::path& dir, const std::function<int()>& body) {
    if (::geteuid() != 0) return body();
    const uid_t nobody = 65534;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (::lchown(e.path().c_str(), nobody, nobody) != 0) return -1;
    if (::chown(dir.c_str(), nobody, nobody) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(120);
        const int result = body();
        std::fflush(nullptr);
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) != 120 ? WEXITSTATUS(status) : -1;
}

}  // namespace kolt::test
