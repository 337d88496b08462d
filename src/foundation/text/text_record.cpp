#include <kolt/foundation/text/text_record.hpp>

#include <cstring>

namespace kolt {

bool read_record(std::FILE* f, std::string& out, std::size_t maxlen, RecordForm form) {
    out.clear();
    const bool tabs_are_blanks = form == RecordForm::keywords;
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\t' && tabs_are_blanks) c = ' ';
        if (out.size() <= maxlen) out.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    // Keep one character beyond the limit so that a CR just after it is seen.
    if (!out.empty() && out.back() == '\r' && (c == '\n' || c == EOF)) out.pop_back();
    if (out.size() > maxlen) out.resize(maxlen);
    return true;
}

bool skip_byte_order_mark(std::FILE* f) {
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    const long start = std::ftell(f);
    if (start < 0) return false;
    char head[3];
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    if (n == sizeof head && std::memcmp(head, kMark, sizeof head) == 0) return true;
    // Not a mark: back to where the stream was (the files read here are
    // regular files, which can always be positioned).
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    return false;
}

}  // namespace kolt
