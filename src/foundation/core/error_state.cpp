/*
 * Keeps the one process-wide error record and the routines that fill or reset it: set_error stores
 * a trimmed message with flag and code, or clears everything for code 0, while the two report
 * forms write code and message directly.
 */
#include <kolt/foundation/core/error_state.hpp>

#include <algorithm>

namespace kolt {

ErrorStateType error_state;

namespace {
std::int32_t g_module_integer = 0;
}

void clear_error() {
    error_state.flag = false;
    error_state.code = 0;
    error_state.message.clear();
    error_state.nlines = 0;
    // Every one of the five lines is blanked, whatever nlines said.
    for (auto& l : error_state.lines) l.clear();
}

void set_error(std::int32_t code, std::string_view text) {
    if (code == 0) {
        clear_error();
        return;
    }
    error_state.code = code;
    error_state.message = trim_both(text);
    error_state.flag = true;
}

void report_flag_error(std::string_view text) {
    error_state.flag = true;
    error_state.code = 1;
    error_state.message = text;
}

void report_code_error(std::string_view text, std::int32_t code) {
    error_state.code = code;
    error_state.message = text;
}

std::string message_with_name(std::string_view before, std::string_view name, std::string_view after) {
    constexpr std::size_t width = decltype(error_state.message)::size();
    constexpr std::string_view dots = "...";
    // At least this much of a long name is shown, however long the rest is.
    constexpr std::size_t least = 2 * dots.size() + 1;
    const std::size_t rest = before.size() + after.size();
    // Room is what the fixed width leaves for the name, never under seven characters; with before
    // 20 and after 30 characters room is 130, so a 200-character name keeps 63 leading and 64
    // trailing characters around the dots.
    const std::size_t room = rest < width ? std::max(width - rest, least) : least;
    std::string m(before);
    if (name.size() <= room) {
        m += name;
    } else {
        const std::size_t shown = room - dots.size();
        const std::size_t head = shown / 2;
        m += name.substr(0, head);
        m += dots;
        m += name.substr(name.size() - (shown - head));
    }
    m += after;
    return m;
}

void set_module_integer(std::int32_t value) { g_module_integer = value; }
std::int32_t module_integer() { return g_module_integer; }

}  // namespace kolt
