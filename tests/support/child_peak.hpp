// Peak memory of a piece of work run in a child process: a bound on what a
// read costs is shown by comparing the peaks at two sizes of a file, not by
// timing it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kolt::test {

// Runs `body` in a forked child and returns the child's peak resident memory
// in bytes, or -1 when the child did not exit with status 0 (the status
// `body` returns). The child starts with the parent's memory, so only
// differences between two runs mean anything. `limit_bytes`, when not 0,
// caps the child's address space so that a read without a bound fails
// instead of exhausting the machine (ignored under the sanitizers, which
// reserve more address space than any such limit).
long long child_peak_bytes(const std::function<int()>& body, unsigned long long limit_bytes = 0);

// Runs `body` in a child as child_peak_bytes does and gives the text it
// returned, handed back through the file `report`; nullopt when the child
// crashed or ran out of memory.
std::optional<std::string> text_from_child(const std::function<std::string()>& body, const std::string& report,
                                           unsigned long long limit_bytes = 0);

constexpr long long MiB = 1 << 20;

// Under the sanitizers freed memory is held back for a while, so that work
// which allocates and frees (HDF5 does on every lookup) shows as growth:
// peaks compared at two sizes allow for this much more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long kHeldBack = 64 * MiB;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long long kHeldBack = 64 * MiB;
#else
constexpr long long kHeldBack = 0;
#endif
#else
constexpr long long kHeldBack = 0;
#endif

}  // namespace kolt::test
