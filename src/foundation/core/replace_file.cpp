#include <kolt/foundation/core/replace_file.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace kolt {

namespace {

// The registry of live temporary files, read by signal handlers. A slot is
// free (0), being filled by its owner (1), live (2) or taken by a handler
// (3, for good: the process is ending). Only the owner's thread fills a slot
// and only a handler that wins live -> taken reads it, so the name is never
// read while it is written.
enum : int { kFree = 0, kFilling = 1, kLive = 2, kTaken = 3 };
constexpr std::size_t kMaxName = 255;

struct Slot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;  // a child made by fork() leaves its parent's files alone
    int dir = -1;
    char name[kMaxName + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSlots = 32;
Slot g_slots[kSlots];

// Frees the slot; false when a signal handler has taken it (and may still
// be using its directory).
bool delist(int slot) {
    if (slot < 0) return true;
    int live = kLive;
    return g_slots[slot].state.compare_exchange_strong(live, kFree);
}

// Puts `name` in slot `slot` (a new one when -1) and marks it live; the slot
// in use, or -1 when the registry is full or the slot was taken by a handler.
int enlist(int slot, int dir, const std::string& name) {
    if (name.size() > kMaxName) {
        delist(slot);
        return -1;
    }
    if (slot >= 0) {
        int live = kLive;
        if (!g_slots[slot].state.compare_exchange_strong(live, kFilling)) return -1;
    } else {
        for (int i = 0; i < kSlots && slot < 0; ++i) {
            int free = kFree;
            if (g_slots[i].state.compare_exchange_strong(free, kFilling)) slot = i;
        }
        if (slot < 0) return -1;
    }
    Slot& s = g_slots[slot];
    s.owner = ::getpid();
    s.dir = dir;
    std::memcpy(s.name, name.c_str(), name.size() + 1);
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

    const sigset_t xfsz = xfsz_set();
    sigset_t old;
    if (::pthread_sigmask(SIG_BLOCK, &xfsz, &old) == 0) unblock_xfsz_ = !sigismember(&old, SIGXFSZ);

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
    long limit = ::fpathconf(dir_, _PC_NAME_MAX);
    if (limit <= 0 || limit > static_cast<long>(kMaxName)) limit = static_cast<long>(kMaxName);
    const std::string pid = std::to_string(::getpid());
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        const std::string suffix = ".part-" + pid + "-" + std::to_string(++g_counter);
        const std::size_t room =
            static_cast<std::size_t>(limit) > suffix.size() ? static_cast<std::size_t>(limit) - suffix.size() : 0;
        name_.assign(borrowed(base_, room));
        name_ += suffix;
        // Listed before it exists, so that no signal finds it created and unlisted.
        slot_ = enlist(slot_, dir_, name_);
        fd_ = ::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ >= 0) {
            live_ = true;
            temp_ = target_.substr(0, slash == std::string::npos ? 0 : slash + 1) + name_;
            return true;
        }
        err = errno;
    }
    error_ = err;
    finish();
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
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    return error_ == 0;
}

bool ReplaceFile::commit() {
    if (!live_) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    close_descriptor();
    if (error_ == 0 && ::renameat(dir_, name_.c_str(), dir_, base_.c_str()) != 0) error_ = errno;
    if (error_ != 0) {
        discard();
        return false;
    }
    live_ = false;
    finish();
    return true;
}

void ReplaceFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (live_) {
        ::unlinkat(dir_, name_.c_str(), 0);
        live_ = false;
    }
    finish();
}

// Ends the registration, the directory and the SIGXFSZ block (in this order).
void ReplaceFile::finish() {
    const bool free = delist(slot_);
    slot_ = -1;
    if (dir_ >= 0 && free) ::close(dir_);
    dir_ = -1;
    temp_.clear();
    name_.clear();
    if (unblock_xfsz_) {
        unblock_xfsz_ = false;
        const sigset_t xfsz = xfsz_set();
        const timespec now{0, 0};
        sigset_t pending;
        for (int k = 0; k < 2 && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ); ++k)
            ::sigtimedwait(&xfsz, nullptr, &now);
        ::pthread_sigmask(SIG_UNBLOCK, &xfsz, nullptr);
    }
}

void remove_temporary_files() noexcept {
    const pid_t self = ::getpid();
    for (Slot& s : g_slots) {
        int live = kLive;
        if (!s.state.compare_exchange_strong(live, kTaken)) continue;
        if (s.owner == self)
            ::unlinkat(s.dir, s.name, 0);
        else
            s.state.store(kLive);
    }
}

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
