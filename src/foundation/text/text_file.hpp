// Text files in memory, and the process-wide registry of open files.
//
// Records are read by read_record: one line, without its newline and without
// a trailing carriage return, at most 256 characters (a longer line keeps its
// first 256; read_file_lines keeps up to the length of the caller's texts).
//
// Open files: a routine that needs a file which the process already has open
// (registered in open_files() by a reader that keeps it open across calls)
// does not open it again: it rewinds that stream, reads through it and leaves
// it open. A file a routine opened itself is closed before it returns.
//
// Failures are reported in the flag-and-code form of the error record (flag
// true, code 1, message); nothing here clears the record first. A file "does
// not exist" when there is no regular file of that name (a directory, FIFO or
// device is never opened). A file that exists but cannot be opened for
// reading is taken as a file without records. A long file name in a message
// is shortened in its middle (message_with_name).
//
// File names are used without their trailing blanks. Line arrays are 0-based
// (line i of the file is element i - 1).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/text_record.hpp>

namespace kolt {

// One line of text.
struct StringArrayType {
    std::string str;
};

// A whole text file: each line without its trailing blanks.
struct FileType {
    std::string fname;  // the name passed in, without trailing blanks
    std::int32_t nlines = 0;
    std::vector<StringArrayType> line;  // nlines elements, empty while nlines is 0
};

// A whole text file as fixed-length lines of 256 characters.
struct TextFileArrayType {
    std::int32_t nlines = 0;
    std::vector<FText<kRecordLength>> line;  // nlines elements, empty while nlines is 0
};

// Process-wide registry of the files kept open across calls, by name. A
// stream registered here is closed through close(), never directly.
class OpenFileRegistry {
public:
    struct Use {
        std::FILE* stream = nullptr;  // null when the file cannot be opened
        bool opened_here = false;     // false: a registered stream, rewound
    };

    // The registered stream of that file rewound, or else a newly opened
    // read-only stream that the caller must hand back to release().
    Use open_or_reuse(std::string_view name);
    // Closes the stream when open_or_reuse opened it; a registered one stays open.
    void release(Use& use);

    // The registered stream of that file, or null. A file is found by its
    // name or, when the names differ, by being the same file system entry.
    std::FILE* find(std::string_view name) const;
    // Registers a stream that a caller keeps open across calls.
    void mark_open(std::string_view name, std::FILE* stream);
    // Opens the file read-only and registers it (or returns the stream already
    // registered, without rewinding it); null when it cannot be opened. When
    // registering it runs out of memory the stream is closed and std::bad_alloc
    // passes to the caller.
    std::FILE* open_kept(std::string_view name);
    // Closes and unregisters the file's stream; false when none is registered.
    bool close(std::string_view name);

private:
    struct Entry {
        std::string name;
        std::FILE* stream;
    };
    std::vector<Entry>::const_iterator locate(std::string_view name) const;
    std::vector<Entry> open_;
};

OpenFileRegistry& open_files();

// Reads the whole file, each line cut to `length` characters (kWholeRecord:
// lines whole). Missing file: "The file: <name> does not exist "; file
// without records: "The file: <name> contains no lines ! "; in both cases the
// result has its fname and no lines. RecordForm::keywords reads a keyword
// file: a byte-order mark at its start is skipped and tabs are read as blanks.
FileType load_file(std::string_view filename, std::size_t length = kRecordLength,
                   RecordForm form = RecordForm::stored);

// Reads the first n records into lines[0..n-1], each cut or blank-padded to
// `length` characters (FText<N> overload: N). Missing file: "The file: <name>
// does not exist " and `lines` untouched. n <= 0 reads nothing. At most
// lines.size() elements are written; elements past the end of the file are
// set to blanks.
void read_file_lines(std::string_view filename, std::int32_t n, std::span<std::string> lines,
                     std::size_t length);
template <std::size_t N>
void read_file_lines(std::string_view filename, std::int32_t n, std::span<FText<N>> lines);

// Number of records of the file. With a start text, counting stops before
// the first record that, without its leading blanks, begins with the start
// text without its trailing blanks (letters compared in upper case); a blank
// start text therefore gives 0 and a start text with leading blanks never
// matches. Missing file: "Number_lines@STRINGS: The file: <name> does not
// exist " and 0. A registered stream is left rewound. Counting stops at the
// largest int32 (a file of more records gives that count).
std::int32_t number_lines(std::string_view filename);
std::int32_t number_lines(std::string_view filename, std::string_view start_text);

// The file as 256-character lines. No records (missing or empty file): "The
// file <name> contains nothing" and nlines 0.
TextFileArrayType load_file_array(std::string_view filename);

// ---- implementation of the template
namespace detail {
// Opens (or reuses) the file and hands records 1..n, read at `length`
// characters, to store(i, record), i from 0; records past the end of the file
// are handed as empty texts. False (and a report) when the file does not exist.
bool read_records(std::string_view filename, std::int32_t n, std::size_t length,
                  void (*store)(void* ctx, std::size_t i, std::string_view rec), void* ctx);
}  // namespace detail

template <std::size_t N>
void read_file_lines(std::string_view filename, std::int32_t n, std::span<FText<N>> lines) {
    const std::int32_t m = n > 0 ? static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), lines.size())) : n;
    detail::read_records(
        filename, m, N,
        [](void* ctx, std::size_t i, std::string_view rec) { (*static_cast<std::span<FText<N>>*>(ctx))[i] = rec; },
        &lines);
}

}  // namespace kolt
