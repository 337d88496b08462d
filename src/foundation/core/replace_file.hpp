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
// Where the file system allows it, the file is made without a name
// (O_TMPFILE) and given one only when it is committed (or its descriptor
// closed): a process killed outright while writing leaves nothing. At commit
// such a file is linked straight to the target's name when no file has that
// name yet, so that no temporary name is ever made; when one has, it is given
// its temporary name and renamed over the target (a process killed between
// the two leaves the complete file under its temporary name). Elsewhere the
// file has its temporary name from the start.
//
// While a temporary file has its name, the name is kept in a fixed registry
// that a signal handler may read: library routines only register; a program
// that wants the clean-up on signals installs it once with
// install_temporary_file_cleanup() (temporary_file_cleanup.hpp). Once the
// clean-up has begun, no new name is made: a thread that made one meanwhile
// removes it again.
//
// Shared by the project's libraries, not installed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <kolt/foundation/core/temporary_file_cleanup.hpp>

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
    // `target`; false with error() set (an errno value) when that fails,
    // ENAMETOOLONG among them when the target's own name is longer than its
    // directory allows, so that nothing is written for a name that could not
    // be made; ECANCELED once the signal clean-up has begun.
    // From here until commit() or discard(), SIGXFSZ is blocked in the calling
    // thread, so that a write beyond a file-size limit fails with EFBIG
    // instead of ending the process; a SIGXFSZ left pending by the writes is
    // discarded when the mask is restored (the blocks of overlapping files
    // nest: the last one ended restores it). Create, write and end the file on
    // one thread.
    bool create(std::string_view target, mode_t mode = 0666);

    bool opened() const { return live_; }
    int error() const { return error_; }
    int fd() const { return fd_; }
    const std::string& path() const { return target_; }
    // The temporary file's path: the name it has or, while it has none yet,
    // the name it would be given (an unnamed file committed to a target that
    // does not exist yet never has it).
    const std::string& temporary_path() const { return temp_; }

    // Appends bytes; the first failure is kept in error() and later writes do nothing.
    bool write(const void* p, std::size_t n);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    // Flushes the written bytes to the device.
    bool sync();
    // Gives the file its temporary name, closes the descriptor and keeps the
    // file, for a library that writes or reads it by its temporary_path().
    bool close_descriptor();

    // Closes the file and gives it the target's name: renamed over the
    // target, or an unnamed file linked straight to the name when no file has
    // it. False (error() set, temporary file removed, target untouched) when
    // anything failed; ECANCELED, named or unnamed, once the signal clean-up
    // has begun.
    bool commit();
    // Closes and removes the temporary file. In a child made by fork() the
    // parent's file is only closed, left to the parent.
    void discard();

private:
    std::string next_name() const;
    void set_name(std::string name);
    bool name_file(mode_t mode);
    // Gives an unnamed file the target's own name when no file has it (a
    // link does not replace a name) and closes it; a failed close is kept in
    // error() and takes the name back. False, nothing changed, when the name
    // is taken or the link cannot be made: the file is then named and renamed.
    bool link_to_target();
    void finish();

    std::string target_;
    std::string temp_;
    std::string name_;  // the temporary file's name in its directory
    std::string base_;  // the target's name in its directory
    std::string prefix_;  // the target's directory part, up to its last "/"
    std::size_t room_ = 0;  // bytes a name may have in the directory
    pid_t owner_ = 0;       // the process that created the file
    int dir_ = -1;
    int fd_ = -1;
    int slot_ = -1;
    int error_ = 0;
    bool live_ = false;
    bool named_ = false;  // the file has its temporary name in the directory
    bool xfsz_ = false;   // this file holds a SIGXFSZ block of its thread
};

// Whether new files may be made unnamed where the file system allows it
// (the default); false makes every file named from the start. For tests of
// the named form on any file system.
void allow_unnamed_temporary_files(bool allow);

// A private directory of this process (held open as `dir`, named `name` in
// the directory open as `parent`) whose files and itself the signal clean-up
// removes as well, if it still stands under its name. The slot to delist it
// with, or -1 (the registry full, or the clean-up begun).
int enlist_temporary_directory(int parent, int dir, std::string_view name);
// Takes it off the list; false when the signal clean-up has taken it.
bool delist_temporary_directory(int slot);
// Removes the files of such a directory, then the directory itself if it
// still stands under its name. Async-signal-safe: the signal clean-up and
// the normal end of the process both remove a directory through it.
void remove_private_directory(int parent, int dir, const char* name) noexcept;

}  // namespace kolt
