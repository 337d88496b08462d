// Running part of a test as a user other than root, for which permissions
// count (the superuser reads and writes every file whatever its mode).
#pragma once

#include <filesystem>
#include <functional>

namespace kolt::test {

// Runs `body` and returns its result. When this process is root, `dir` and
// everything in it are first given to an unprivileged user and `body` runs in
// a child process switched to that user; the child's exit status is returned
// then (-1 when it did not exit normally or the switch failed). `body` must
// report through its result: assertions in a child do not reach the test.
int as_ordinary_user(const std::filesystem::path& dir, const std::function<int()>& body);

}  // namespace kolt::test
