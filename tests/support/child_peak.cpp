/*
 * Forks, runs a body in the child under an optional address-space cap, and reads the child's peak
 * resident size from the rusage that wait4 returns. text_from_child passes the body's text back
 * through a file, because the child's memory is separate from the parent's.
 */
#include "support/child_peak.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/tmpdir.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOLT_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOLT_SHADOW_MEMORY 1
#endif

namespace kolt::test {

long long child_peak_bytes(const std::function<int()>& body, unsigned long long limit_bytes) {
    // Flushes stdio buffers first, so output buffered before the fork is not written by both
    // processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
#ifdef KOLT_SHADOW_MEMORY
        // The sanitizers reserve far more address space than any limit.
        limit_bytes = 0;
#endif
        if (limit_bytes != 0) {
            const rlimit lim{limit_bytes, limit_bytes};
            // Exit code 121 when the cap cannot be set; the parent then returns -1.
            if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(121);
        }
        const int status = body();
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // On Linux ru_maxrss is in kilobytes, hence the factor 1024.
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

std::optional<std::string> text_from_child(const std::function<std::string()>& body, const std::string& report,
                                           unsigned long long limit_bytes) {
    const long long peak = child_peak_bytes(
        [&] {
            const std::string text = body();
            std::FILE* f = std::fopen(report.c_str(), "w");
            if (f == nullptr) return 1;
            const bool written = std::fputs(text.c_str(), f) >= 0;
            return std::fclose(f) == 0 && written ? 0 : 1;
        },
        limit_bytes);
    // A peak of -1 means the child failed or its report was not written.
    if (peak <= 0) return std::nullopt;
    return read_file(report);
}

}  // namespace kolt::test
