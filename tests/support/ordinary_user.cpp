#include "support/ordinary_user.hpp"

#include <dlfcn.h>
#include <grp.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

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

namespace {

namespace fs = std::filesystem;

// Whether every directory above `file` lets other users pass.
bool reachable_by_others(const fs::path& file) {
    for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.parent_path()) break;
    }
    return true;
}

}  // namespace

std::string ordinary_user_program(const std::string& program, const std::filesystem::path& dir) {
    if (::geteuid() != 0) return program;
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    std::error_code ec;
    fs::permissions(dir, open, ec);
    // The HDF5 library the program loads (the one of this process) may lie in
    // a directory closed to that user as well (an HDF5 built into root's
    // home): it is then copied too, and the program is run from a copy by a
    // script that names the copy's directory to the loader.
    Dl_info hdf5{};
    const bool own_hdf5 = ::dladdr(reinterpret_cast<void*>(&H5open), &hdf5) != 0 && hdf5.dli_fname != nullptr &&
                          !reachable_by_others(hdf5.dli_fname);
    const fs::path name = fs::path(program).filename();
    const fs::path copy = dir / (own_hdf5 ? name.string() + ".bin" : name.string());
    if (!ec) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(copy, open, ec);
    if (ec) return program;
    if (!own_hdf5) return copy.string();
    const fs::path lib = dir / "lib";
    const fs::path script = dir / name;
    fs::create_directory(lib, ec);
    if (!ec) fs::permissions(lib, open, ec);
    const fs::path lib_copy = lib / fs::path(hdf5.dli_fname).filename();
    if (!ec) fs::copy_file(hdf5.dli_fname, lib_copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(lib_copy, open, ec);
    if (ec) return program;
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nLD_LIBRARY_PATH='" << lib.string() << "' exec '" << copy.string() << "' \"$@\"\n";
        if (!out.flush()) return program;
    }
    fs::permissions(script, open, ec);
    return ec ? program : script.string();
}

}  // namespace kolt::test
