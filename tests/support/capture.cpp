/*
 * Runs a writer against an in-memory stream from open_memstream and returns the bytes it wrote;
 * lines_of splits text at its newlines.
 */
#include "support/capture.hpp"

#include <cstdlib>

namespace kolt::test {

std::string capture(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = ::open_memstream(&buffer, &size);
    // Gives an empty text when the stream cannot be opened.
    if (!f) return {};
    write(f);
    // buffer and size hold the final text only once the stream is closed.
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // A final newline ends the loop without adding an empty line, while "a\n\nb" gives "a", ""
        // and "b".
        start = end + 1;
    }
    return lines;
}

}  // namespace kolt::test
