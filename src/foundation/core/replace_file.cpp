#include <kolt/foundation/core/replace_file.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <kolt/foundation/core/file_system.hpp>

namespace kolt {

namespace {

// The registries of named temporary files and of private directories, read
// by signal handlers. A slot is free (0), being filled by its owner (1), live
// (2) or taken by a handler (3, for good: the process is ending). Only the
// owner's thread fills a slot and only a handler that wins live -> taken
// reads it, so the name is never read while it is written.
//
// The clean-up is final: a handler first sets g_closing, then takes every
// live slot and removes what it names. An owner lists the name before the
// file gets it and looks at g_closing after: when it is still clear, the
// handler has not begun and will find the slot live; when it is set, the
// owner removes the name itself. Either way no name outlives the clean-up.
enum : int { kFree = 0, kFilling = 1, kLive = 2, kTaken = 3 };
constexpr std::size_t kMaxName = 255;

std::atomic<bool> g_closing{false};
// Threads between listing a name and knowing whether they keep it: the
// clean-up waits for them, so that none makes its name after the clean-up
// and is ended before it removes it again. A child made by fork has none.
std::atomic<int> g_making{0};
static_assert(std::atomic<int>::is_always_lock_free);
thread_local bool t_making = false;
void begin_making() {
    t_making = true;
    g_making.fetch_add(1);
}
void end_making() {
    g_making.fetch_sub(1);
    t_making = false;
}
[[maybe_unused]] const int g_fork_reset = ::pthread_atfork(nullptr, nullptr, [] { g_making.store(0); });
static_assert(std::atomic<bool>::is_always_lock_free);

// A listed name: a temporary file (`held` -1) or a private directory held
// open as `held`, named `name` in the directory open as `dir`.
struct Slot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;  // a child made by fork() leaves its parent's files alone
    int dir = -1;
    int held = -1;
    char name[kMaxName + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_files[32];
Slot g_directories[16];

// Frees the slot; false when a signal handler has taken it (and may still
// be using its directory).
template <int N>
bool delist(Slot (&slots)[N], int slot) {
    if (slot < 0) return true;
    int live = kLive;
    return slots[slot].state.compare_exchange_strong(live, kFree);
}

// Puts the name in slot `slot` of `slots` (a new one when -1) and marks it
// live; the slot in use, or -1 when the name is too long, the registry full
// or the slot taken by a handler.
template <int N>
int enlist(Slot (&slots)[N], int slot, int dir, int held, std::string_view name) {
    if (name.size() > kMaxName) {
        delist(slots, slot);
        return -1;
    }
    if (slot >= 0) {
        int live = kLive;
        if (!slots[slot].state.compare_exchange_strong(live, kFilling)) return -1;
    } else {
        for (int i = 0; i < N && slot < 0; ++i) {
            int free = kFree;
            if (slots[i].state.compare_exchange_strong(free, kFilling)) slot = i;
        }
        if (slot < 0) return -1;
    }
    Slot& s = slots[slot];
    s.owner = ::getpid();
    s.dir = dir;
    s.held = held;
    std::memcpy(s.name, name.data(), name.size());
    s.name[name.size()] = '\0';
    s.state.store(kLive);
    return slot;
}

std::atomic<unsigned long> g_counter{0};

// The start of `name` that fits in `room` bytes, not ending inside a UTF-8 sequence.
std::string_view borrowed(std::string_view name, std::size_t room) {
    if (name.size() <= room) return name;
    std::size_t k = room;
    while (k > 0 && (static_cast<unsigned char>(name[k]) & 0xC0) == 0x80) --k;
    return name.substr(0, k);
}

sigset_t xfsz_set() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGXFSZ);
    return s;
}

// SIGXFSZ blocked while any file of the thread is being written: the first
// block of a thread remembers whether the signal was blocked before, the
// last release restores it.
thread_local int t_xfsz_holds = 0;
thread_local bool t_xfsz_unblock = false;

void hold_xfsz() {
    if (t_xfsz_holds++ > 0) return;
    const sigset_t xfsz = xfsz_set();
    sigset_t old;
    t_xfsz_unblock = ::pthread_sigmask(SIG_BLOCK, &xfsz, &old) == 0 && !sigismember(&old, SIGXFSZ);
}

void release_xfsz() {
    if (t_xfsz_holds == 0 || --t_xfsz_holds > 0 || !t_xfsz_unblock) return;
    t_xfsz_unblock = false;
    const sigset_t xfsz = xfsz_set();
    const timespec now{0, 0};
    sigset_t pending;
    for (int k = 0; k < 2 && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ); ++k)
        ::sigtimedwait(&xfsz, nullptr, &now);
    ::pthread_sigmask(SIG_UNBLOCK, &xfsz, nullptr);
}

// The name of open descriptor `fd` under /proc.
struct ProcName {
    explicit ProcName(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[48];
};

// Gives the open unnamed file `fd` the name `name` in `dir`; 0, or -1 with errno.
int link_unnamed(int fd, int dir, const char* name) {
#ifdef AT_EMPTY_PATH
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
#endif
    return ::linkat(AT_FDCWD, ProcName(fd).text, dir, name, AT_SYMLINK_FOLLOW);
}

std::atomic<bool> g_unnamed_allowed{true};

// An unnamed file in `dir` that can be given a name later, or -1.
int unnamed_file(int dir, mode_t mode) {
#ifdef O_TMPFILE
    if (!g_unnamed_allowed.load()) return -1;
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // The name is given through /proc when the system does not link a
    // descriptor itself: without /proc the named form is used.
    if (names_open_file(AT_FDCWD, ProcName(fd).text, fd, true)) return fd;
    ::close(fd);
#else
    (void)dir;
    (void)mode;
#endif
    return -1;
}

extern "C" void remove_and_reraise(int sig) {
    const int saved = errno;
    remove_temporary_files();
    // Installed with SA_RESETHAND: the signal, blocked while this runs, now
    // takes its default action once the handler returns.
    ::raise(sig);
    errno = saved;
}

}  // namespace

ReplaceFile::~ReplaceFile() { discard(); }

bool ReplaceFile::create(std::string_view target, mode_t mode) {
    discard();
    error_ = 0;
    target_.assign(target);
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    base_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base_.empty() || base_ == "." || base_ == "..") {
        error_ = target_.empty() ? ENOENT : EISDIR;
        return false;
    }

    hold_xfsz();
    xfsz_ = true;
    owner_ = ::getpid();

#ifdef O_PATH
    dir_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (dir_ < 0) {
        error_ = errno;
        finish();
        return false;
    }
    // A target whose own name the directory cannot hold is refused now,
    // not when the complete file is renamed.
    const long limit = ::fpathconf(dir_, _PC_NAME_MAX);
    if (base_.size() > (limit > 0 ? static_cast<std::size_t>(limit) : kMaxName)) {
        error_ = ENAMETOOLONG;
        finish();
        return false;
    }
    room_ = limit > 0 && limit < static_cast<long>(kMaxName) ? static_cast<std::size_t>(limit) : kMaxName;
    if (g_closing.load()) {
        error_ = ECANCELED;
        finish();
        return false;
    }
    prefix_ = target_.substr(0, slash == std::string::npos ? 0 : slash + 1);
    fd_ = unnamed_file(dir_, mode);
    if (fd_ >= 0)
        set_name(next_name());  // given at commit()
    else if (!name_file(mode)) {
        finish();
        return false;
    }
    live_ = true;
    return true;
}

std::string ReplaceFile::next_name() const {
    const std::string suffix = ".part-" + std::to_string(owner_) + "-" + std::to_string(++g_counter);
    std::string name(borrowed(base_, room_ > suffix.size() ? room_ - suffix.size() : 0));
    return name += suffix;
}

void ReplaceFile::set_name(std::string name) {
    name_ = std::move(name);
    temp_ = prefix_ + name_;
}

bool ReplaceFile::name_file(mode_t mode) {
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        if (attempt > 0 || name_.empty()) set_name(next_name());
        begin_making();
        if (g_closing.load()) {
            end_making();
            err = ECANCELED;
            break;
        }
        // Listed before it exists, so that no signal finds it named and unlisted.
        slot_ = enlist(g_files, slot_, dir_, -1, name_);
        bool made;
        if (fd_ >= 0) {
            made = link_unnamed(fd_, dir_, name_.c_str()) == 0;
        } else {
            fd_ = ::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            made = fd_ >= 0;
        }
        if (!made) {
            err = errno;
            end_making();
            continue;
        }
        if (!g_closing.load() && (slot_ < 0 || g_files[slot_].state.load() == kLive)) {
            named_ = true;
            end_making();
            return true;
        }
        // The clean-up has begun and may have passed this slot before the name was made.
        ::unlinkat(dir_, name_.c_str(), 0);
        end_making();
        err = ECANCELED;
    }
    if (error_ == 0) error_ = err;
    return false;
}

bool ReplaceFile::write(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    while (n > 0 && error_ == 0) {
        const ssize_t k = ::write(fd_, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else if (k == 0) {
            error_ = EIO;
        } else {
            p += k;
            n -= static_cast<std::size_t>(k);
        }
    }
    return error_ == 0;
}

bool ReplaceFile::sync() {
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    return error_ == 0;
}

bool ReplaceFile::close_descriptor() {
    if (fd_ >= 0) {
        if (live_ && !named_ && error_ == 0) name_file(0);
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    return error_ == 0;
}

bool ReplaceFile::link_to_target() {
    if (fd_ < 0 || named_ || error_ != 0 || g_closing.load()) return false;
    struct stat own {};
    if (::fstat(fd_, &own) != 0 || link_unnamed(fd_, dir_, base_.c_str()) != 0) return false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = errno;
        // The file may not be complete: the name just made is taken back
        // while it is still this file's, and the target is as it was (absent).
        struct stat now {};
        if (::fstatat(dir_, base_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, own))
            ::unlinkat(dir_, base_.c_str(), 0);
    }
    return true;
}

bool ReplaceFile::commit() {
    if (!live_) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    if (!link_to_target()) {
        close_descriptor();
        if (error_ == 0 && !named_) error_ = EBADF;
        // Once the clean-up has begun the temporary name is gone or going.
        if (error_ == 0 && g_closing.load()) error_ = ECANCELED;
        if (error_ == 0 && ::renameat(dir_, name_.c_str(), dir_, base_.c_str()) != 0)
            error_ = g_closing.load() ? ECANCELED : errno;
    }
    if (error_ != 0) {
        discard();
        return false;
    }
    live_ = false;
    named_ = false;
    finish();
    return true;
}

void ReplaceFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A child made by fork() leaves its parent's file alone.
    if (live_ && named_ && ::getpid() == owner_) ::unlinkat(dir_, name_.c_str(), 0);
    live_ = false;
    named_ = false;
    finish();
}

// Ends the registration, the descriptors and the SIGXFSZ block (in this order).
void ReplaceFile::finish() {
    const bool free = delist(g_files, slot_);
    slot_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (dir_ >= 0 && free) ::close(dir_);
    dir_ = -1;
    temp_.clear();
    name_.clear();
    named_ = false;
    if (xfsz_) {
        xfsz_ = false;
        release_xfsz();
    }
}

namespace {

// Takes every live slot of `slots` that this process listed and removes
// what it names; async-signal-safe.
template <int N>
void sweep(Slot (&slots)[N], pid_t self) {
    for (Slot& s : slots) {
        int live = kLive;
        if (!s.state.compare_exchange_strong(live, kTaken)) continue;
        if (s.owner != self)
            s.state.store(kLive);
        else if (s.held < 0)
            ::unlinkat(s.dir, s.name, 0);
        else
            remove_private_directory(s.dir, s.held, s.name);
    }
}

}  // namespace

void remove_temporary_files() noexcept {
    g_closing.store(true);
    const pid_t self = ::getpid();
    sweep(g_files, self);
    sweep(g_directories, self);
    // A thread making a name sees the flag once it has made it and removes
    // it; wait (at most 2 s) until each has, this thread's own excepted.
    const int own = t_making ? 1 : 0;
    const timespec ms{0, 1000000};
    for (int i = 0; i < 2000 && g_making.load() > own; ++i) ::nanosleep(&ms, nullptr);
}

void remove_private_directory(int parent, int dir, const char* name) noexcept {
    for (int pass = 0; pass < 4; ++pass) {
#ifdef SYS_getdents64
        // The entries are read with getdents64, not readdir, which may allocate.
        alignas(8) char buf[4096];
        if (::lseek(dir, 0, SEEK_SET) == 0) {
            long n;
            while ((n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
                // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
                for (long off = 0; off + 19 < n;) {
                    std::uint16_t reclen = 0;
                    std::memcpy(&reclen, buf + off + 16, sizeof reclen);
                    if (reclen == 0) break;
                    const char* entry = buf + off + 19;
                    if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) ::unlinkat(dir, entry, 0);
                    off += reclen;
                }
            }
        }
#endif
        if (!names_open_file(parent, name, dir)) return;  // no longer there under its name
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
    }
}

int enlist_temporary_directory(int parent, int dir, std::string_view name) {
    if (g_closing.load()) return -1;
    const int slot = enlist(g_directories, -1, parent, dir, name);
    // As for files: a clean-up begun meanwhile may have passed the slot.
    if (slot >= 0 && g_closing.load()) {
        int live = kLive;
        if (g_directories[slot].state.compare_exchange_strong(live, kTaken))
            remove_private_directory(parent, dir, g_directories[slot].name);
        return -1;
    }
    return slot;
}

void allow_unnamed_temporary_files(bool allow) { g_unnamed_allowed.store(allow); }

bool delist_temporary_directory(int slot) { return delist(g_directories, slot); }

void install_temporary_file_cleanup() {
    // Default action: end the process (with or without a core file).
    static const int fixed[] = {
        SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
        SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : fixed) sigaddset(&handled, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&handled, sig);

    struct sigaction sa {};
    sa.sa_handler = remove_and_reraise;
    sa.sa_mask = handled;  // one clean-up at a time
    sa.sa_flags = SA_RESETHAND;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&handled, sig) != 1) continue;
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace kolt
