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

// Reads the next line of `f` into `out` (without its newline). A trailing
// carriage return (files written on Windows) is removed, and only the first
// `maxlen` characters are kept. Returns false at end of file (or on a read
// error) when nothing was read.
bool read_record(std::FILE* f, std::string& out, std::size_t maxlen = kRecordLength);

}  // namespace kolt
