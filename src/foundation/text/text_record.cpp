#include <kolt/foundation/text/text_record.hpp>

namespace kolt {

bool read_record(std::FILE* f, std::string& out, std::size_t maxlen) {
    out.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (out.size() <= maxlen) out.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    // Keep one character beyond the limit so that a CR just after it is seen.
    if (!out.empty() && out.back() == '\r' && (c == '\n' || c == EOF)) out.pop_back();
    if (out.size() > maxlen) out.resize(maxlen);
    return true;
}

}  // namespace kolt
