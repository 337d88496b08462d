#include "app/table_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kolt {

namespace {

// The temporary file being written, for the signal handler. Written on the
// thread that owns the table; the handler only reads it when `g_armed` says
// it is complete.
char g_pending[4096];
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void arm(const std::string& temp) {
    g_armed.store(false);
    if (temp.size() >= sizeof g_pending) return;  // too long to remember: no clean-up on a signal
    std::memcpy(g_pending, temp.c_str(), temp.size() + 1);
    g_armed.store(true);
}

void disarm() { g_armed.store(false); }

extern "C" void remove_pending_and_reraise(int sig) {
    if (g_armed.load()) ::unlink(g_pending);
    // The handler was installed with SA_RESETHAND: the signal, blocked while
    // the handler runs, takes its default action when the handler returns.
    ::raise(sig);
}

}  // namespace

TableFile::TableFile(std::string path) : path_(std::move(path)) {
    const std::string base = path_ + ".part-" + std::to_string(::getpid());
    for (int n = 0; n < 100 && fd_ < 0; ++n) {
        temp_ = n == 0 ? base : base + "-" + std::to_string(n);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        temp_.clear();
        return;
    }
    arm(temp_);
}

TableFile::~TableFile() { discard(); }

void TableFile::write(const char* p, std::size_t n) {
    while (n > 0 && error_ == 0 && fd_ >= 0) {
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
}

bool TableFile::commit() {
    if (fd_ < 0) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && error_ == 0) error_ = errno;
    if (error_ == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) error_ = errno;
    if (error_ != 0) {
        discard();
        return false;
    }
    disarm();
    temp_.clear();
    return true;
}

void TableFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        disarm();
        temp_.clear();
    }
}

void install_table_signal_handling() {
    ::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = remove_pending_and_reraise;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace kolt
