// Datasets moved into external files (contiguous data kept in files that the
// dataset names and HDF5 opens by name when it reads), the external file made
// into what a test needs, and work run under a deadline so that a read that
// waits for ever fails a test instead of hanging it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kolt::test {

// Rewrites the dataset at `dataset` of the HDF5 file `file` with the same type,
// extents and values, now kept in the external file named `name` (as the
// dataset stores it) from its offset 0 to its end. HDF5 writes the values to
// `name` taken against `dir` (when not empty and the name is relative), else
// against the working directory (whatever was at that name is replaced).
// Returns the bytes the values take there; -1 when anything failed.
long long keep_externally(const std::string& file, const std::string& dataset, const std::string& name,
                          const std::string& dir = "");

// What the external file of a dataset is made to be.
enum class ExternalTarget { regular, fifo, directory, device, empty, one_byte_short };
inline constexpr ExternalTarget kExternalTargets[] = {
    ExternalTarget::regular, ExternalTarget::fifo,  ExternalTarget::directory,
    ExternalTarget::device,  ExternalTarget::empty, ExternalTarget::one_byte_short,
};
const char* target_name(ExternalTarget t);

// Makes the external file at `path` (which holds the values, `bytes` bytes)
// into the target: left as it is; replaced by a FIFO, a directory or a
// symbolic link to /dev/zero; emptied; cut by its last byte.
bool make_target(const std::string& path, ExternalTarget t, long long bytes);

// The words that end a refusal of that target after its name ("which is a
// FIFO"); empty for the regular file that holds the values.
std::string target_refusal(ExternalTarget t, long long bytes);

// Runs `body` in a forked child that is killed when it has not ended within
// `seconds`. What body returned; nullopt when the child was killed (it waited
// too long) or did not end normally. Assertions in body do not reach the test.
std::optional<std::string> within_deadline(const std::function<std::string()>& body, unsigned seconds = 20);

// `body` as within_deadline runs it (20 s), under a 300 MiB address space
// (not under the sanitizers, which reserve more): what it returned, or
// "crashed or waited" when it did not return.
std::string bounded(const std::function<std::string()>& body);

}  // namespace kolt::test
