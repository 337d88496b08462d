// Output files that appear under their final name only when complete.
//
// A table is written under a temporary name in the directory of its final
// name and renamed over the final name once it is complete and closed, so a
// failure, or a run that is stopped, never leaves a partial table and never
// destroys the earlier table of that name.
#pragma once

#include <cstddef>
#include <string>

namespace kolt {

class TableFile {
public:
    // Creates the temporary file next to `path`; opened() tells whether that
    // worked (error() holds the errno value when not).
    explicit TableFile(std::string path);
    ~TableFile();  // a table not committed is removed
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    bool opened() const { return fd_ >= 0; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return temp_; }

    // Appends bytes; a failure is remembered in error() and later writes do nothing.
    void write(const char* p, std::size_t n);
    // Closes the temporary file and renames it over the final name; false
    // (error() set, temporary file removed) when anything failed.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
};

// For the program: SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless ignored) first
// remove the temporary file of the table being written, then end the process
// as they would have; SIGXFSZ is ignored, so that a write beyond a file-size
// limit fails like a write to a full disk and is reported.
void install_table_signal_handling();

}  // namespace kolt
