// Reading text-file records.
#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>

namespace kolt {

// Longest record kept; the rest of a longer line is skipped.
inline constexpr std::size_t kRecordLength = 256;
// A length that keeps every line whole.
inline constexpr std::size_t kWholeRecord = std::numeric_limits<std::size_t>::max();

// How the characters of a record are taken.
enum class RecordForm {
    stored,   // as stored: a tab is an ordinary character
    keywords  // a line of a keyword file (the KTS file, an instrument definition
              // file) as any editor writes it: every tab is read as a blank
};

// Reads the next line of `f` into `out` (without its newline). A trailing
// carriage return (files written on Windows) is removed, and only the first
// `maxlen` characters are kept. Returns false at end of file (or on a read
// error) when nothing was read.
bool read_record(std::FILE* f, std::string& out, std::size_t maxlen = kRecordLength,
                 RecordForm form = RecordForm::stored);

// For a keyword file, at the start of its stream: reads past a UTF-8
// byte-order mark, which some editors put before the first line; a stream
// that does not begin with one is left where it was. True when one was skipped.
bool skip_byte_order_mark(std::FILE* f);

}  // namespace kolt
