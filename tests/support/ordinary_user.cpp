#include "support/ordinary_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kolt::test {

namespace {
constexpr int kSwitchFailed = 120;
constexpr int kCannotEnter = 121;
}  // namespace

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
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(kSwitchFailed);
        if (::access(dir.c_str(), X_OK) != 0) ::_exit(kCannotEnter);
        const int result = body();
        std::fflush(nullptr);
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kSwitchFailed) return -1;
    return WEXITSTATUS(status) == kCannotEnter ? kOrdinaryUserCannotEnter : WEXITSTATUS(status);
}

std::string ordinary_user_program(const std::string& program, const std::filesystem::path& dir) {
    if (::geteuid() != 0) return program;
    namespace fs = std::filesystem;
    const fs::path copy = dir / fs::path(program).filename();
    std::error_code ec;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    if (!ec) fs::permissions(copy, open, ec);
    if (!ec) fs::permissions(dir, open, ec);
    return ec ? program : copy.string();
}

}  // namespace kolt::test
