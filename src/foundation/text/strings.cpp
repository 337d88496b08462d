#include "foundation/text/strings.hpp"

#include "foundation/text/ftext.hpp"

namespace kolt {

std::string lower_case(std::string_view text) {
    std::string r(text);
    const std::size_t n = trim(text).size();
    for (std::size_t i = 0; i < n; ++i)
        if (r[i] >= 'A' && r[i] <= 'Z') r[i] = static_cast<char>(r[i] + 32);
    return r;
}

std::string upper_case(std::string_view text) {
    std::string r(text);
    const std::size_t n = trim(text).size();
    for (std::size_t i = 0; i < n; ++i)
        if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 32);
    return r;
}

namespace {
std::size_t last_separator(std::string_view path) { return path.find_last_of("/\\"); }
}  // namespace

std::string directory_part(std::string_view path) {
    const std::size_t i = last_separator(path);
    if (i == std::string_view::npos) return " ";
    return std::string(path.substr(0, i + 1));
}

std::string file_name_part(std::string_view path) {
    const std::size_t i = last_separator(path);
    if (i == std::string_view::npos) return std::string(trim(path));
    return std::string(path.substr(i + 1));
}

}  // namespace kolt
