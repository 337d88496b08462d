// Files replaced whole: written under a temporary name beside the target and
// renamed over it only when complete.
//
// A failure, or a process ended by a signal whose handler calls
// remove_temporary_files(), never leaves a partial file under the target's
// name and never touches an earlier file of that name. The temporary name is
// "<start of the target's name>.part-<pid>-<n>" in the target's directory
// ("/" separates directories, as the system opens the name), with the
// borrowed start cut so that the name fits the directory's name-length
// limit. A symbolic link at the target is replaced, not written through.
//
// While a temporary file is live its name is kept in a fixed registry that a
// signal handler may read: library routines only register; a program that
// wants the clean-up on signals installs it once with
// install_temporary_file_cleanup().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kolt {

class ReplaceFile {
public:
    ReplaceFile() = default;
    // create(target, mode) at once; opened() tells whether that worked.
    explicit ReplaceFile(std::string_view target, mode_t mode = 0666) { create(target, mode); }
    ~ReplaceFile();  // a file not committed is removed
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Creates the temporary file (exclusively, mode as for open(2)) beside
    // `target`; false with error() set (an errno value) when that fails.
    // From here until commit() or discard(), SIGXFSZ is blocked in the calling
    // thread, so that a write beyond a file-size limit fails with EFBIG
    // instead of ending the process; a SIGXFSZ left pending by the writes is
    // discarded when the mask is restored. Create, write and end the file on
    // one thread.
    bool create(std::string_view target, mode_t mode = 0666);

    bool opened() const { return live_; }
    int error() const { return error_; }
    int fd() const { return fd_; }
    const std::string& path() const { return target_; }
    const std::string& temporary_path() const { return temp_; }

    // Appends bytes; the first failure is kept in error() and later writes do nothing.
    bool write(const void* p, std::size_t n);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    // Flushes the written bytes to the device.
    bool sync();
    // Closes the descriptor and keeps the file, for a library that writes it
    // by its temporary_path().
    bool close_descriptor();

    // Closes the file and renames it over the target; false (error() set,
    // temporary file removed, target untouched) when anything failed.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

private:
    void finish();

    std::string target_;
    std::string temp_;
    std::string name_;  // the temporary file's name in its directory
    std::string base_;  // the target's name in its directory
    int dir_ = -1;
    int fd_ = -1;
    int slot_ = -1;
    int error_ = 0;
    bool live_ = false;
    bool unblock_xfsz_ = false;
};

// Removes every live temporary file. Async-signal-safe: for a program's
// own signal handlers.
void remove_temporary_files() noexcept;

// For programs, once at start: every catchable signal whose default action
// ends the process (and whose disposition is still the default) gets a
// handler that removes the live temporary files and then lets the signal
// end the process as it would have. Ignored signals and handlers set by
// others stay as they are.
void install_temporary_file_cleanup();

}  // namespace kolt
