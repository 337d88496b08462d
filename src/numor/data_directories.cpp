#include <kolt/numor/data_directories.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/core/replace_file.hpp>
#include <kolt/foundation/text/strings.hpp>

#ifndef KOLT_OXR_DEFAULT_ROOT
#define KOLT_OXR_DEFAULT_ROOT "/mnt/oxrdata/"
#endif

extern char** environ;

namespace kolt {

std::string oxr_directory = KOLT_OXR_DEFAULT_ROOT;
bool oxr_directory_exists = false;
std::string temp_directory;
bool temp_directory_exists = false;
std::string instrm_directory;
bool instrm_directory_exists = false;
std::string instrm_geometry_directory;
bool instrm_geometry_directory_exists = false;
std::string uncompress_command;
std::int32_t cycle_year = 0;
std::int32_t cycle_number = 0;

namespace {

constexpr const char* kDefaultUncompress = "gzip -dc";

std::int32_t system_year() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

YearClock g_year_clock = nullptr;

std::int32_t current_year() { return g_year_clock ? g_year_clock() : system_year(); }

// A directory text ending in "/": a final "\" becomes "/", a missing
// separator is appended; a blank text stays empty.
std::string as_directory(std::string_view dir) {
    std::string d(trim(dir));
    if (d.empty()) return d;
    if (d.back() == '\\') d.back() = '/';
    else if (d.back() != '/') d.push_back('/');
    return d;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(trim(v)) : std::string();
}

// The last three characters of the year in four digits and the cycle in one:
// false when either cannot be written so.
bool given_cycle_text(std::int32_t year, std::int32_t cycle, std::string& text) {
    if (year < 0 || year > 9999 || cycle < 0 || cycle > 9) return false;
    char b[8];
    std::snprintf(b, sizeof b, "%04d%1d", static_cast<int>(year), static_cast<int>(cycle));
    text.assign(b + 2, 3);
    return true;
}

// The private directories for expanded numors. One is made under the
// temporary directory when the first expansion needs it and held open from
// then on; a new one is made when the temporary directory changes, or when
// the one held is no longer ours, no longer 0700 or no longer found under its
// name. Each is removed with its files at normal process end by the process
// that made it, so that the paths handed out stay valid until then, and
// listed with the temporary-file clean-up, which removes it on a terminating
// signal when the program installed that clean-up.
struct PrivateDirectory {
    int parent = -1;    // the temporary directory it was made in
    int fd = -1;        // the directory itself
    std::string name;   // its name in the parent
    std::string path;   // temporary directory, name and "/"
    std::string under;  // the temporary directory it was made under
    pid_t maker = 0;
    int slot = -1;  // in the temporary-file clean-up's list
};

// A directory of this user, of mode 0700, not removed.
bool private_to_us(int fd, struct stat& st) {
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700 &&
           st.st_nlink > 0;
}

class PrivateDirectories {
public:
    PrivateDirectories() = default;
    PrivateDirectories(const PrivateDirectories&) = delete;
    PrivateDirectories& operator=(const PrivateDirectories&) = delete;
    ~PrivateDirectories() {
        for (auto& d : made_) remove(d);
    }

    // The directory to expand into, or nullptr after a report.
    const PrivateDirectory* current() {
        if (!made_.empty()) {
            const PrivateDirectory& d = made_.back();
            struct stat st {};
            if (d.maker == ::getpid() && d.under == temp_directory && private_to_us(d.fd, st) &&
                names_open_file(AT_FDCWD, d.path.substr(0, d.path.size() - 1).c_str(), d.fd))
                return &d;
        }
        return make();
    }

private:
    const PrivateDirectory* make() {
        PrivateDirectory d;
        d.under = temp_directory;
        d.maker = ::getpid();
        d.parent = ::open(temp_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d.parent < 0) {
            report_flag_error("The temporary directory '" + temp_directory +
                              "' cannot be used for expanded numors: " + std::strerror(errno));
            return nullptr;
        }
        std::string tmpl = temp_directory + "kolt-numors-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            report_flag_error("No directory for expanded numors can be made in '" + temp_directory +
                              "': " + std::strerror(errno));
            ::close(d.parent);
            return nullptr;
        }
        d.name = tmpl.substr(temp_directory.size());
        d.path = tmpl + "/";
        d.fd = ::openat(d.parent, d.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // A umask may have taken bits from the mode mkdtemp asked for.
        if (d.fd >= 0 && ::fstat(d.fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 0777) != 0700)
            ::fchmod(d.fd, 0700);
        if (d.fd < 0 || !private_to_us(d.fd, st)) {
            report_flag_error("The directory for expanded numors '" + d.path + "' is not a private directory");
            if (d.fd >= 0) ::close(d.fd);
            ::close(d.parent);
            return nullptr;
        }
        d.slot = enlist_temporary_directory(d.parent, d.fd, d.name);
        made_.push_back(std::move(d));
        return &made_.back();
    }

    // The directory's files, then the directory, when this process made it
    // and it still stands under its name (and no signal handler has it).
    static void remove(PrivateDirectory& d) {
        if (d.maker != ::getpid() || !delist_temporary_directory(d.slot)) return;
        remove_private_directory(d.parent, d.fd, d.name.c_str());
        ::close(d.fd);
        ::close(d.parent);
    }

    std::vector<PrivateDirectory> made_;
};

PrivateDirectories& private_directories() {
    static PrivateDirectories dirs;
    return dirs;
}

// Why a command run failed, from its wait status.
std::string failure_of(int status) {
    if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "it was stopped by signal " + std::to_string(WTERMSIG(status));
    return "it did not end normally";
}

// Runs the uncompress command on `compressed` with its standard output in
// the file `six` of the private directory (made new, mode 0600) and its
// standard input on /dev/null. True when it exited with status 0, wrote
// something and the file is still found under its path; otherwise the file
// is removed and the failure reported.
bool expand(const PrivateDirectory& dir, const std::string& compressed, const std::string& six) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < uncompress_command.size();) {
        while (i < uncompress_command.size() && uncompress_command[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < uncompress_command.size() && uncompress_command[i] != ' ') ++i;
        if (i > start) args.emplace_back(uncompress_command, start, i - start);
    }
    const std::string command = "The uncompress command '" + std::string(trim_both(uncompress_command)) + "' failed: ";
    if (args.empty()) {
        report_flag_error(command + "no command; file " + compressed);
        return false;
    }
    args.push_back(compressed);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string target = dir.path + six;
    ::unlinkat(dir.fd, six.c_str(), 0);  // an earlier expansion of the same numor
    const int fd = ::openat(dir.fd, six.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        report_flag_error("The expanded numor " + target + " cannot be made: " + std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string why;
    if (rc != 0) {
        why = std::string("it cannot be started: ") + std::strerror(rc);
    } else {
        int status = 0;
        pid_t w;
        do {
            w = ::waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
        struct stat st {};
        if (w != pid)
            why = "it cannot be waited for";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            why = failure_of(status);
        else if (::fstat(fd, &st) != 0 || st.st_size <= 0)
            why = "it wrote nothing";
        else if (!names_open_file(AT_FDCWD, target.c_str(), fd))
            why = "the private directory was replaced";
    }
    ::close(fd);
    if (why.empty()) return true;
    ::unlinkat(dir.fd, six.c_str(), 0);
    report_flag_error(command + why + "; file " + compressed);
    return false;
}

// One numor's file names in the data tree, but for the cycle part.
struct NumorName {
    std::string six;      // the numor in six digits
    std::string subpath;  // "/<instrument>/[<sub-directory>/]<six digits>"
};

NumorName numor_name(std::int32_t numor, std::string_view instrument) {
    NumorName n;
    char b[16];
    std::snprintf(b, sizeof b, "%06d", static_cast<int>(numor));
    n.six = b;
    std::string inst = lower_case(trim_both(instrument));
    if (inst.size() > 8) inst.resize(8);
    inst = std::string(trim(inst));
    n.subpath = "/" + inst + "/";
    static const char* const kSubdirs[] = {"tk5", "tk0", "tk2", "tk4", "tk1", "tk9"};
    for (const char* s : kSubdirs)
        if (inst == s) n.subpath += inst + "_" + n.six[1] + "/";
    n.subpath += n.six;
    return n;
}

enum class Try { missing, found, failed };

// A plain try, then (when `compressed`) the compressed one.
Try try_numor(const std::string& dir_part, const NumorName& name, bool compressed, std::string& path,
              std::string& found) {
    const std::string p = oxr_directory + dir_part + name.subpath;
    found = p;
    if (file_present(p)) {
        path = p;
        return Try::found;
    }
    if (!compressed) return Try::missing;
    const std::string z = p + ".Z";
    found = z;
    if (!file_present(z)) return Try::missing;
    const PrivateDirectory* dir = private_directories().current();
    if (dir == nullptr || !expand(*dir, z, name.six)) return Try::failed;
    path = dir->path + name.six;
    return Try::found;
}

}  // namespace

std::string_view default_oxr_directory() { return KOLT_OXR_DEFAULT_ROOT; }

void init_oxr_directory() {
    std::string root = env_text("OXRDATA");
    if (root.empty()) root = std::string(default_oxr_directory());
    oxr_directory = as_directory(root);
    oxr_directory_exists = directory_present(oxr_directory);
}

void init_temp_directory() {
    std::string t;
    for (const char* name : {"TEMP", "TMP", "USERPROFILE", "TMPDIR"}) {
        t = env_text(name);
        if (!t.empty()) break;
    }
    // A named directory that cannot be used (missing, or not writable and
    // searchable) is passed over as an unset one.
    if (!t.empty() && !(directory_present(t) && ::access(as_directory(t).c_str(), W_OK | X_OK) == 0)) t.clear();
    if (t.empty()) t = "/tmp";
    temp_directory = as_directory(t);
    temp_directory_exists = directory_present(temp_directory);
}

void init_data_directories() {
    init_oxr_directory();
    init_temp_directory();
}

void set_uncompress_command(std::string_view command) { uncompress_command.assign(command); }

void set_oxr_directory(std::string_view directory) {
    clear_error();
    if (is_blank(directory)) {
        oxr_directory.clear();
        oxr_directory_exists = true;
        return;
    }
    oxr_directory = as_directory(directory);
    oxr_directory_exists = directory_present(oxr_directory);
    if (!oxr_directory_exists) report_flag_error("The OXR directory: '" + oxr_directory + "' doesn't exist");
}

void set_instrm_directory(std::optional<std::string_view> working_directory, std::optional<std::string_view> instrument,
                          std::optional<std::int32_t> year, std::optional<std::int32_t> cycle) {
    clear_error();
    if (working_directory) {
        instrm_directory = as_directory(*working_directory);
        if (instrm_directory.empty()) {
            report_flag_error("Provided working directory string is empty");
            return;
        }
    } else {
        if (!instrument) {
            report_flag_error("A working directory or an instrument name must be at least provided.");
            return;
        }
        if (is_blank(*instrument)) {
            report_flag_error("An instrument name must be at least provided");
            return;
        }
        std::string cycle_dir = "data";
        std::string text;
        if (year && cycle && given_cycle_text(*year, *cycle, text)) cycle_dir = text;
        instrm_directory = oxr_directory + cycle_dir + "/" + lower_case(trim_both(*instrument)) + "/";
    }
    instrm_directory_exists = directory_present(instrm_directory);
    if (!instrm_directory_exists) {
        report_flag_error("The INSTRM directory: '" + instrm_directory + "' doesn't exist");
        instrm_directory.clear();
    }
}

void set_instrm_geometry_directory(std::optional<std::string_view> directory) {
    if (!directory) {
        instrm_geometry_directory.clear();
        instrm_geometry_directory_exists = true;
        return;
    }
    instrm_geometry_directory = as_directory(*directory);
    clear_error();
    instrm_geometry_directory_exists = directory_present(instrm_geometry_directory);
    if (!instrm_geometry_directory_exists) {
        report_flag_error("The INSTRM Geometry directory doesn't exist, current directory assumed");
        instrm_geometry_directory.clear();
    }
}

void set_year_clock(YearClock clock) { g_year_clock = clock; }

std::string next_cycle_text(std::optional<bool> start) {
    if (start) {
        if (*start) {
            const std::int32_t y = current_year() % 100;
            cycle_year = y < 0 ? y + 100 : y;
            cycle_number = 7;
        }
    } else {
        if (cycle_number < 1 || cycle_number > 7 || cycle_year < 0 || cycle_year > 99) return {};
        if (cycle_number == 1) {
            cycle_number = 7;
            cycle_year = cycle_year == 0 ? 99 : cycle_year - 1;
        } else {
            --cycle_number;
        }
    }
    if (cycle_year == 72) return {};
    std::string text;
    if (cycle_number < 1 || cycle_number > 7 || !given_cycle_text(cycle_year, cycle_number, text)) return {};
    return text;
}

void locate_numor_file(std::int32_t numor, std::string_view instrument, std::string& path,
                       std::optional<std::int32_t> year, std::optional<std::int32_t> cycle, std::string* found) {
    path.clear();
    std::string tried;
    if (found) found->clear();
    try {
        if (!oxr_directory_exists) {
            init_oxr_directory();
            init_temp_directory();
            if (!oxr_directory_exists) return;
        }
        if (!temp_directory_exists) {
            report_flag_error("The temporary directory '" + temp_directory + "' doesn't exist");
            return;
        }
        if (is_blank(uncompress_command)) uncompress_command = kDefaultUncompress;
        if (numor < 0 || numor > 999999) return;
        const NumorName name = numor_name(numor, instrument);

        auto finish = [&](Try t) {
            if (t == Try::missing) return false;
            if (found) *found = tried;
            return true;
        };
        std::string text;
        if (year && cycle && given_cycle_text(*year, *cycle, text) && finish(try_numor(text, name, true, path, tried)))
            return;
        if (finish(try_numor("data", name, false, path, tried))) return;
        if (finish(try_numor("data-1", name, false, path, tried))) return;
        for (text = next_cycle_text(true); !text.empty(); text = next_cycle_text())
            if (finish(try_numor(text, name, true, path, tried))) return;
    } catch (const std::exception&) {
        path.clear();
        if (found) found->clear();
    }
}

}  // namespace kolt
