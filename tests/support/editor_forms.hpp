// Keyword files as different editors write them: a UTF-8 byte-order mark,
// tabs where blanks separate or end words, Windows line ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kolt::test {

struct EditorForm {
    const char* label;
    bool mark;          // a byte-order mark before the first line
    std::string indent; // before the first word of every line
    std::string sep;    // between words
    std::string end;    // after the last word
    std::string eol;    // the line end
};

// The plain form first, then the others.
inline const std::vector<EditorForm>& editor_forms() {
    static const std::vector<EditorForm> forms = {
        {"plain", false, "", " ", "", "\n"},
        {"byte-order mark", true, "", " ", "", "\n"},
        {"tabs between words", false, "", "\t", "", "\n"},
        {"tabs after the last word", false, "", " ", "\t", "\n"},
        {"everything with CR LF", true, "\t", " \t", " \t", "\r\n"},
        {"tabs only with CR LF", true, "\t\t", "\t", "\t", "\r\n"},
    };
    return forms;
}

// `plain`, lines of words separated by blanks and ended by "\n", in `form`.
inline std::string in_editor_form(std::string_view plain, const EditorForm& form) {
    std::string out = form.mark ? "\xEF\xBB\xBF" : "";
    while (!plain.empty()) {
        const std::size_t nl = plain.find('\n');
        std::string_view line = plain.substr(0, nl);
        plain = nl == std::string_view::npos ? std::string_view{} : plain.substr(nl + 1);
        out += form.indent;
        bool first = true;
        while (!line.empty()) {
            const std::size_t b = line.find(' ');
            const std::string_view word = line.substr(0, b);
            line = b == std::string_view::npos ? std::string_view{} : line.substr(b + 1);
            if (word.empty()) continue;
            if (!first) out += form.sep;
            out += word;
            first = false;
        }
        out += form.end + form.eol;
    }
    return out;
}

}  // namespace kolt::test
