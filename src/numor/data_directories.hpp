// Where numor files live: the facility's data tree, ordered by reactor cycle
// and instrument, with older numors compressed (".Z").
//
// A numor path is, in this order:
//   the root (oxr_directory, ending in "/" when not blank),
//   a cycle text ("153": the year's last two digits, then the cycle 1..7),
//     or "data", or "data-1",
//   "/", the instrument in lower case, without surrounding blanks, cut to 8
//     characters, "/",
//   for tk5, tk0, tk2, tk4, tk1 and tk9 only (exact names): the instrument,
//     "_", the second of the six numor digits, "/",
//   the numor as six digits with leading zeros.
// Example: numor 54321 of TK5 in cycle 153 is <root>153/tk5/tk5_5/054321.
// The compressed form is the same path with ".Z" appended.
//
// Directories end in "/" when they are not blank; a given directory ending
// in "\" has that separator turned into "/". Paths are kept whole.
//
// State is process-wide; nothing here is re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolt {

// ---- Data-location state
extern std::string oxr_directory;          // root of the data tree
extern bool oxr_directory_exists;          // found to be a directory, or set blank on purpose
extern std::string temp_directory;         // where expanded numors go
extern bool temp_directory_exists;
extern std::string instrm_directory;       // data directory of one instrument
extern bool instrm_directory_exists;
extern std::string instrm_geometry_directory;  // instrument geometry files
extern bool instrm_geometry_directory_exists;  // found, or none asked for
// Command that writes an expanded ".Z" file to its standard output; blank
// means "gzip -dc", which locate_numor_file stores here when it finds it blank.
extern std::string uncompress_command;
extern std::int32_t cycle_year;    // two-digit year of the cycle walk
extern std::int32_t cycle_number;  // cycle of the walk within its year (7 down to 1)

// The root used when OXRDATA is unset or blank (a build setting,
// KOLT_OXR_DEFAULT_ROOT); it is also the root at program start.
std::string_view default_oxr_directory();

// Root from OXRDATA (else the default root); exists from the file system.
void init_oxr_directory();
// Temporary directory from the first non-blank of TEMP, TMP, USERPROFILE,
// TMPDIR, else "/tmp/"; a named directory that is missing or that this user
// cannot write into is passed over for "/tmp/" as well. Exists from the file
// system.
void init_temp_directory();
// init_oxr_directory(), then init_temp_directory().
void init_data_directories();

// Stores the command as given (no test, no message).
void set_uncompress_command(std::string_view command);

// Clears the error record. A non-blank directory becomes the root (made to
// end in "/"); when it is not a directory: flag true, code 1, "The OXR
// directory: '<root>' doesn't exist" (the root keeps the new text). A blank
// one makes the root blank and present: numor paths are then relative to the
// working directory.
void set_oxr_directory(std::string_view directory);

// Clears the error record and sets instrm_directory:
//   working directory given: that directory ("Provided working directory
//     string is empty" when blank);
//   else the instrument (required: "A working directory or an instrument
//     name must be at least provided." when absent, "An instrument name must
//     be at least provided" when blank) under the root, in the cycle
//     directory of year and cycle when both are given and can be written,
//     else under "data"; the instrument directory is lower case, as in the
//     data tree.
// When the result is not a directory: "The INSTRM directory: '<dir>' doesn't
// exist" and the directory becomes blank. Reports are flag true, code 1; the
// early returns leave instrm_directory_exists unchanged.
void set_instrm_directory(std::optional<std::string_view> working_directory = {},
                          std::optional<std::string_view> instrument = {}, std::optional<std::int32_t> year = {},
                          std::optional<std::int32_t> cycle = {});

// Absent: blank and "present", no message. Given: that directory (made to
// end in "/" when not blank); the error record is cleared, and when it is
// not a directory (a blank one never is): flag true, code 1, "The INSTRM
// Geometry directory doesn't exist, current directory assumed" and blank.
void set_instrm_geometry_directory(std::optional<std::string_view> directory = {});

// The current calendar year comes from this clock; tests set their own.
// nullptr restores the system clock.
using YearClock = std::int32_t (*)();
void set_year_clock(YearClock clock);

// The cycle walk. start true: the current year's cycle 7; start false: the
// present position; absent: one cycle back (cycle 1 goes to cycle 7 of the
// year before, year 0 to 99). Returns the cycle text ("267", "057"), or ""
// at the end of the walk (year 72, so 731 is the last text) and for a
// position that is not a cycle (a step before any start).
std::string next_cycle_text(std::optional<bool> start = {});

// Path of a readable file of numor `numor` of `instrument` ("" when none):
//   1. when the root is not known to exist, both directories are read from
//      the environment again; a missing root or temporary directory ends the
//      search;
//   2. year and cycle both given (and writable as a cycle text; a year of
//      two or four digits): that cycle's file, then its compressed form;
//   3. "data", then "data-1" (plain files only);
//   4. the cycle walk from the current year back to 731, each cycle's file,
//      then its compressed form.
// A compressed file is expanded by running uncompress_command, split at
// blanks, with the compressed path as one more argument and no shell; its
// standard input is /dev/null and its standard output a new file (mode 0600)
// of the six-digit numor name in a private directory of this user (mode
// 0700). That directory is made under the temporary directory at the first
// expansion, held open and checked before each use (a new one is made when
// the temporary directory changed or the directory is no longer ours, 0700
// and under its name), and removed with its files when the process that made
// it ends normally; the path returned stays valid until then. A command that
// fails (cannot start, exits non-zero, is killed) or writes nothing leaves no
// file and gives "".
// `found` (when given) receives the path in the data tree of the last file
// tried: the file returned, the compressed file expanded (or that failed to
// expand), or "" when nothing was found. A numor outside 0..999999 gives ""
// at once. A failed expansion, a temporary directory that does not exist and
// a private directory that cannot be made are reported (flag true, code 1,
// the reason in the message); otherwise the error record is untouched.
void locate_numor_file(std::int32_t numor, std::string_view instrument, std::string& path,
                       std::optional<std::int32_t> year = {}, std::optional<std::int32_t> cycle = {},
                       std::string* found = nullptr);

}  // namespace kolt
