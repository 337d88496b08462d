/*
 * Keeps a process-wide table of streams held open by name, and reads whole files or their first
 * records through it. Each reader asks open_or_reuse for a stream, which is either a registered
 * one rewound to its start or a fresh one, reads it with read_record and hands it back to release,
 * which closes only a fresh one. Registered streams stay open until close() removes their entry.
 * read_file_lines goes through detail::read_records with a callback, and load_file_array counts
 * the records with number_lines before it reads them.
 */
#include <kolt/foundation/text/text_file.hpp>

#include <algorithm>
#include <limits>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/text/strings.hpp>

namespace kolt {

namespace {

// count_lines passes its own prefix; the other readers pass none.
void report_missing(std::string_view prefix, std::string_view name) {
    report_flag_error(message_with_name(std::string(prefix) + "The file: ", name, " does not exist "));
}

}  // namespace

// ---- registry

OpenFileRegistry& open_files() {
    // Function-local static: it is built on first use and shared by every caller.
    static OpenFileRegistry registry;
    return registry;
}

std::vector<OpenFileRegistry::Entry>::const_iterator OpenFileRegistry::locate(std::string_view name) const {
    // Names are compared without trailing blanks, the form in which mark_open stores them.
    const std::string_view key = trim(name);
    auto it = std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.name == key; });
    // An exact name match wins; only then does a second scan ask the file system whether the name
    // is a registered stream's file.
    if (it != open_.end() || open_.empty()) return it;
    // The same file under another name ("./a.txt" and "a.txt").
    return std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return same_file(key, e.stream); });
}

std::FILE* OpenFileRegistry::find(std::string_view name) const {
    auto it = locate(name);
    return it == open_.end() ? nullptr : it->stream;
}

void OpenFileRegistry::mark_open(std::string_view name, std::FILE* stream) {
    // A failed open (null) is never registered.
    if (stream == nullptr) return;
    const std::string key(trim(name));
    // A name already present gets the new stream in place; only names are compared here, not file
    // identity.
    for (auto& e : open_)
        if (e.name == key) {
            e.stream = stream;
            return;
        }
    open_.push_back({key, stream});
}

std::FILE* OpenFileRegistry::open_kept(std::string_view name) {
    // An already registered stream is returned as it stands, without rewinding.
    if (std::FILE* f = find(name)) return f;
    std::FILE* f = open_regular_file(trim(name));
    if (f == nullptr) return nullptr;
    // Registering can throw when memory runs out; the stream is then closed so that nothing
    // unregistered stays open.
    try {
        mark_open(name, f);
    } catch (...) {  // not registered: not kept open either
        std::fclose(f);
        throw;
    }
    return f;
}

bool OpenFileRegistry::close(std::string_view name) {
    auto it = locate(name);
    // Returns false without closing anything when neither the name nor the file identity matches.
    if (it == open_.end()) return false;
    std::fclose(it->stream);
    open_.erase(it);
    return true;
}

OpenFileRegistry::Use OpenFileRegistry::open_or_reuse(std::string_view name) {
    if (std::FILE* f = find(name)) {
        // A registered stream may be at end of file or in error after earlier reads; clearing and
        // rewinding lets the caller read from the first record.
        std::clearerr(f);
        std::rewind(f);
        return {f, false};
    }
    // A fresh stream, null when the open failed, is marked opened_here so that release closes it.
    return {open_regular_file(trim(name)), true};
}

void OpenFileRegistry::release(Use& use) {
    if (use.opened_here && use.stream != nullptr) std::fclose(use.stream);
    // Resetting the Use makes a second release do nothing.
    use = {};
}

// ---- whole files

FileType load_file(std::string_view filename, std::size_t length, RecordForm form) {
    FileType r;
    r.fname = std::string(trim(filename));
    // A missing file returns with fname set and no lines.
    if (!file_present(r.fname)) {
        report_missing("", r.fname);
        return r;
    }
    auto use = open_files().open_or_reuse(r.fname);
    std::vector<StringArrayType> lines;
    if (use.stream != nullptr) {
        // Only keyword files have a byte-order mark skipped.
        if (form == RecordForm::keywords) skip_byte_order_mark(use.stream);
        std::string rec;
        while (read_record(use.stream, rec, length, form)) lines.push_back({std::string(trim(rec))});
    }
    // A registered stream is not rewound here; it stays open where reading ended.
    open_files().release(use);
    // A stream that could not be opened yields no lines and so gets the same report as an empty
    // file.
    if (lines.empty()) {
        report_flag_error(message_with_name("The file: ", r.fname, " contains no lines ! "));
        return r;
    }
    r.nlines = static_cast<std::int32_t>(lines.size());
    r.line = std::move(lines);
    return r;
}

namespace detail {
bool read_records(std::string_view filename, std::int32_t n, std::size_t length,
                  void (*store)(void* ctx, std::size_t i, std::string_view rec), void* ctx) {
    const std::string name(trim(filename));
    if (!file_present(name)) {
        report_missing("", name);
        return false;
    }
    auto use = open_files().open_or_reuse(name);
    std::string rec;
    bool more = use.stream != nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
        // After the first failed read, no more reads are tried and the remaining slots get empty
        // texts: n = 5 on a three-record file stores records 1 to 3 and two empty texts.
        if (more && !read_record(use.stream, rec, length)) more = false;
        store(ctx, static_cast<std::size_t>(i), more ? std::string_view(rec) : std::string_view{});
    }
    open_files().release(use);
    // True whenever the file exists, even when it could not be opened.
    return true;
}
}  // namespace detail

void read_file_lines(std::string_view filename, std::int32_t n, std::span<std::string> lines,
                     std::size_t length) {
    // The callback is a plain function pointer, so the target span and length travel in this
    // struct behind the void pointer.
    struct Ctx {
        std::span<std::string> lines;
        std::size_t length;
    } ctx{lines, length};
    // n is capped at the span's size, so n = 5 with three strings reads three records; n <= 0
    // passes through and nothing is read.
    const std::int32_t m =
        n > 0 ? static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), lines.size())) : n;
    detail::read_records(
        filename, m, length,
        [](void* c, std::size_t i, std::string_view rec) {
            auto* x = static_cast<Ctx*>(c);
            x->lines[i] = padded(rec, x->length);
        },
        &ctx);
}

namespace {
std::int32_t count_lines(std::string_view filename, const std::string_view* start_text) {
    const std::string name(trim(filename));
    if (!file_present(name)) {
        report_missing("Number_lines@STRINGS: ", name);
        return 0;
    }
    std::string start;
    if (start_text != nullptr) start = upper_case(trim(*start_text));
    auto use = open_files().open_or_reuse(name);
    std::int32_t count = 0;
    if (use.stream != nullptr) {
        std::string rec;
        // The count is an int32: a file of more records gives the largest one.
        while (count < std::numeric_limits<std::int32_t>::max() && read_record(use.stream, rec)) {
            if (start_text != nullptr) {
                // Compare the first m characters of the left-adjusted record,
                // blank-padded, with the start text, both in upper case.
                const std::string_view left = trim_left(rec);
                bool match = true;
                for (std::size_t k = 0; k < start.size() && match; ++k) {
                    // Characters past the end of the record count as blanks. For start "END", the
                    // record "  end of data" matches, so counting stops before it.
                    char c = k < left.size() ? left[k] : ' ';
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                    match = c == start[k];
                }
                // An empty start text matches at once, so the first record stops the count at 0.
                if (match) break;
            }
            ++count;
        }
    }
    // A registered stream is left rewound rather than at end of file, so that its keeper reads
    // from the start again.
    if (use.opened_here) {
        open_files().release(use);
    } else {
        std::clearerr(use.stream);
        std::rewind(use.stream);
    }
    return count;
}
}  // namespace

// The null pointer tells "no start text" apart from an empty one, which would stop at the first
// record.
std::int32_t number_lines(std::string_view filename) { return count_lines(filename, nullptr); }

std::int32_t number_lines(std::string_view filename, std::string_view start_text) {
    return count_lines(filename, &start_text);
}

TextFileArrayType load_file_array(std::string_view filename) {
    TextFileArrayType r;
    const std::string name(trim(filename));
    // A missing file has already been reported by number_lines and gives 0, so this second report
    // follows it.
    const std::int32_t n = number_lines(name);
    if (n <= 0) {
        report_flag_error(message_with_name("The file ", name, " contains nothing"));
        return r;
    }
    r.nlines = n;
    r.line.resize(static_cast<std::size_t>(n));
    // The file is opened again, and the n counted records are read into the 256-character lines.
    read_file_lines(name, n, std::span<FText<kRecordLength>>(r.line));
    return r;
}

}  // namespace kolt
