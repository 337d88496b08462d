// Capturing what a listing routine writes to its output stream.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kolt::test {

// Everything `write` writes to the stream it is given.
std::string capture(const std::function<void(std::FILE*)>& write);

// The text split at its newlines (a final newline ends the last line).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace kolt::test
