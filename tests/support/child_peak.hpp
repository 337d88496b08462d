// Peak memory of a piece of work run in a child process: a bound on what a
// read costs is shown by comparing the peaks at two sizes of a file, not by
// timing it.
#pragma once

#include <functional>

namespace kolt::test {

// Runs `body` in a forked child and returns the child's peak resident memory
// in bytes, or -1 when the child did not exit with status 0 (the status
// `body` returns). The child starts with the parent's memory, so only
// differences between two runs mean anything. `limit_bytes`, when not 0,
// caps the child's address space so that a read without a bound fails
// instead of exhausting the machine (ignored under the sanitizers, which
// reserve more address space than any such limit).
long long child_peak_bytes(const std::function<int()>& body, unsigned long long limit_bytes = 0);

}  // namespace kolt::test
