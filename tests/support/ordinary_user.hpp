// Running part of a test as a user other than root, for which permissions
// count (the superuser reads and writes every file whatever its mode).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kolt::test {

// What as_ordinary_user returns, without running `body`, when the
// unprivileged user may not enter `dir` (a directory above it is closed to
// that user, as when the system's temporary directory lies in root's home):
// the test cannot be arranged and is skipped with that reason.
inline constexpr int kOrdinaryUserCannotEnter = -2;

// Runs `body` and returns its result. When this process is root, `dir` and
// everything in it are first given to an unprivileged user and `body` runs in
// a child process switched to that user; the child's exit status is returned
// then (-1 when it did not exit normally or the switch failed). `body` must
// report through its result: assertions in a child do not reach the test.
// Whatever else `body` needs must be reachable by that user: the build and
// source trees may lie in a directory that only root may enter (root's home,
// a folder made by mktemp -d), so a program is run from a copy
// (ordinary_user_program) and fixture files are made under `dir`.
int as_ordinary_user(const std::filesystem::path& dir, const std::function<int()>& body);

// `program` as the unprivileged user of as_ordinary_user may run it: when
// this process is root, a copy in `dir` (a temporary directory of the test's
// own, opened for everyone to enter and read), with a copy of the HDF5
// library when that user cannot reach the library's own; otherwise `program`
// itself.
std::string ordinary_user_program(const std::string& program, const std::filesystem::path& dir);

}  // namespace kolt::test
