/*
 * Cuts text lines into words. cut_first_word and left_adjust keep a line at its full length, so
 * removed text turns into trailing blanks and trim shows when nothing is left. detail::split_words
 * loops over them, taking a double-quoted run as one word, and stops at the first empty word or on
 * an error sent to the error record. separator_positions separately lists the separator columns
 * that lie outside quotes.
 */
#include <kolt/foundation/text/words.hpp>

#include <algorithm>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {

void separator_positions(std::string_view str, char sep, std::span<std::int32_t> pos, std::int32_t& n) {
    n = 0;
    std::fill(pos.begin(), pos.end(), 0);
    const std::string_view s = trim(str);
    for (std::size_t q = 0; q < s.size(); ++q) {
        if (s[q] == '"') {
            const std::size_t close = s.find('"', q + 1);
            if (close == std::string_view::npos) return;  // the rest is quoted
            // Jumping to the closing quote skips any separators inside the quotes; for a,"b,c",d
            // with sep ',' the stored positions are 2 and 8.
            q = close;
        }
        if (s[q] == sep) {
            if (static_cast<std::size_t>(n) >= pos.size()) return;
            pos[static_cast<std::size_t>(n++)] = static_cast<std::int32_t>(q + 1);
        }
    }
}

namespace {
// Moves the text to the left over its leading blanks; the length stays.
void left_adjust(std::string& s) {
    // For example "  ab" becomes "ab  "; a string that is all blanks or already starts with text
    // is left alone.
    const std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos || i == 0) return;
    s.erase(0, i);
    s.append(i, ' ');
}
}  // namespace

FirstWord cut_first_word(std::string& line) {
    FirstWord r;
    left_adjust(line);
    if (trim(line).empty()) return r;
    const std::size_t blank = line.find(' ');
    if (line.size() == 1 || blank == std::string::npos) {
        r.word = line;
        r.word_length = line.size() == 1 ? 1 : static_cast<std::int32_t>(trim(line).size());
        line.assign(line.size(), ' ');
    } else {
        r.word = line.substr(0, blank);
        r.word_length = static_cast<std::int32_t>(blank);
        // For "ab cd" the word is "ab", and after the left_adjust below the line becomes "cd   "
        // with rest_length 2.
        line = padded(std::string_view(line).substr(blank), line.size());
    }
    left_adjust(line);
    r.rest_length = static_cast<std::int32_t>(trim(line).size());
    return r;
}

namespace detail {

void split_words(std::string_view line, std::size_t capacity, std::vector<std::string>& words, std::int32_t& count,
                 char sep) {
    words.clear();
    count = 0;
    std::string s(line);
    const std::size_t len = trim(s).size();
    for (std::size_t i = 0; i < len; ++i)
        if (s[i] == '\t' || (sep != '\0' && s[i] == sep)) s[i] = ' ';
    for (;;) {
        left_adjust(s);
        std::string word;
        if (!s.empty() && s[0] == '"') {
            const std::size_t close = s.find('"', 1);
            if (close == std::string::npos) {
                report_code_error("Non balanced quotes!");
                return;
            }
            word = s.substr(1, close - 1);
            s.erase(0, close + 1);
        } else {
            word = cut_first_word(s).word;
        }
        if (trim(word).empty()) return;
        // count is raised before the capacity check, so on overflow it is one more than capacity
        // while words holds capacity entries.
        count = static_cast<std::int32_t>(words.size()) + 1;
        if (words.size() == capacity) {
            report_code_error("Dimension of DIRE exceeded");
            return;
        }
        words.emplace_back(trim_left(word));
    }
}

}  // namespace detail

}  // namespace kolt
