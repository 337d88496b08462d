// Rewriting the WAVE and UBMAT entries of an instrument definition file.

#include <fcntl.h>
#include <sys/stat.h>  // fchmod
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/core/replace_file.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>

namespace kolt {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLineWidth = 120;

// One line of the file: its text without the newline (a carriage return
// before the newline stays in `cr`), and whether a newline ended it.
struct Line {
    std::string text;
    bool cr = false;
    bool newline = false;
};

// The whole file, read only when it is a regular file (opened without waiting).
bool read_whole(const std::string& path, std::string& out) {
    std::FILE* f = open_regular_file(path);
    if (!f) return false;
    out.clear();
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::vector<Line> split_lines(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t nl = bytes.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? bytes.size() : nl;
        Line l;
        l.text = bytes.substr(pos, end - pos);
        if (!l.text.empty() && l.text.back() == '\r') {
            l.text.pop_back();
            l.cr = true;
        }
        l.newline = nl != std::string::npos;
        lines.push_back(std::move(l));
        pos = end + 1;
    }
    return lines;
}

// The keyword of a line as the instrument reader sees it, upper case; empty
// for comments, blank lines and lines without a blank in their 120 columns.
// As for the reader, a byte-order mark at the start of the file is skipped
// and a tab is a blank. `blank_col` is the column, in the line as stored, of
// the blank after the keyword.
std::string keyword_of(std::string_view text, bool first_line, std::size_t& blank_col) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    const std::size_t skip = first_line && text.substr(0, bom.size()) == bom ? bom.size() : 0;
    std::string cut(text.substr(skip, std::min(text.size() - skip, kLineWidth)));
    std::replace(cut.begin(), cut.end(), '\t', ' ');
    const std::size_t lead = cut.find_first_not_of(' ');
    if (lead == std::string::npos) return {};
    const std::string_view adj = std::string_view(cut).substr(lead);
    if (adj[0] == '!' || adj[0] == '#') return {};
    std::size_t b = adj.find(' ');
    if (b == std::string_view::npos) {
        if (lead == 0 && cut.size() == kLineWidth) return {};  // no blank in the 120 columns
        b = adj.size();
    }
    blank_col = skip + lead + b;
    return upper_case(adj.substr(0, b));
}

// True when the line holds three real values first, as one UB row is read.
bool is_ub_row(std::string_view text) {
    FreeReader r(text);
    float v;
    return r.next(v) && r.next(v) && r.next(v);
}

std::string ub_row(const Mat3f& ub, int r) {
    char buf[48];
    char* p = buf;
    for (int c = 0; c < 3; ++c) p = fmt::put_f(p, ub[r][c], 16, 9);
    return std::string(buf, p);
}

std::string wave_text(float wave) {
    char buf[10];
    return std::string(buf, fmt::put_f(buf, wave, 10, 5));
}

// Values the file holds readably: a wavelength whose F10.5 field is a
// number (no asterisks), a UB element whose F16.9 field is a number with a
// blank before it, so that the three fields of a row stay apart.
bool wave_fits(float wave) { return std::isfinite(wave) && wave_text(wave).find('*') == std::string::npos; }

bool ub_fits(const Mat3f& ub) {
    for (const auto& row : ub)
        for (const float v : row) {
            if (!std::isfinite(v)) return false;
            char field[16];
            fmt::put_f(field, v, 16, 9);
            if (field[0] != ' ') return false;
        }
    return true;
}

void update(const std::string& name, const Mat3f& ub, float wave) {
    if (!current_instrm_set) {
        report_flag_error(" Current Instrument not set! (call subroutine: Read_Current_Instrm)");
        return;
    }
    if (!wave_fits(wave)) {
        report_flag_error("Error updating the file: " + name + ", the wavelength does not fit its field F10.5");
        return;
    }
    if (!ub_fits(ub)) {
        report_flag_error("Error updating the file: " + name + ", a UB-matrix element does not fit its field F16.9");
        return;
    }
    std::error_code ec;
    std::string bytes;
    if (!file_present(name) || !read_whole(name, bytes) || bytes.empty()) {
        report_flag_error("Error opening the file: " + name + " => ZERO lines found!");
        return;
    }
    std::vector<Line> lines = split_lines(bytes);

    // The WAVE line and the UBMAT line a reading of the file would use: the last ones.
    std::size_t wave_line = std::string::npos, wave_col = 0, ub_line = std::string::npos;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t col = 0;
        const std::string key = keyword_of(lines[i].text, i == 0, col);
        if (key == "WAVE") {
            wave_line = i;
            wave_col = col;
        } else if (key == "UBMAT") {
            ub_line = i;
        }
    }
    if (ub_line != std::string::npos) {
        for (std::size_t r = 1; r <= 3; ++r)
            if (ub_line + r >= lines.size() || !is_ub_row(lines[ub_line + r].text)) {
                report_flag_error("Error updating the file: " + name +
                                  ", the UB-matrix rows are not the three lines after UBMAT");
                return;
            }
    }

    // The backup: a byte-for-byte copy, checked and put in place before
    // anything else is written. It replaces whatever is at the .bak name (a
    // symbolic link included) without writing through it.
    // It has the file's own permission bits from its creation on, and is
    // synced as the new file is.
    const std::string bak = name + ".bak";
    mode_t bits = 0;
    if (!permission_bits(name, bits)) {
        report_flag_error("Error opening the file: " + name);
        return;
    }
    if (path_kind(bak) == PathKind::directory || same_file(bak, name)) {
        report_flag_error("Error opening the backup file: " + bak);
        return;
    }
    {
        ReplaceFile backup;
        if (!backup.create(bak, bits)) {
            report_flag_error("Error opening the backup file: " + bak);
            return;
        }
        std::string check;
        if (::fchmod(backup.fd(), bits) != 0 || !backup.write(bytes) || !backup.sync() ||
            !backup.close_descriptor() || !read_whole(backup.temporary_path(), check) || check != bytes ||
            !backup.commit()) {
            report_flag_error("Error writing the backup file: " + bak);
            return;
        }
    }

    Mat3f setting;
    const DiffractometerType& ci = current_instrm;
    for (int i = 0; i < 3; ++i) {
        setting[i][0] = ci.e1[i];
        setting[i][1] = ci.e2[i];
        setting[i][2] = ci.e3[i];
    }
    set_orientation_ub(wave, ub, setting);

    // The new lines.
    const bool crlf = lines.front().cr;
    if (wave_line != std::string::npos) {
        std::string& t = lines[wave_line].text;
        t = t.substr(0, std::min(wave_col, t.size())) + " " + wave_text(wave);
    }
    if (ub_line != std::string::npos)
        for (int r = 0; r < 3; ++r) lines[ub_line + 1 + static_cast<std::size_t>(r)].text = ub_row(ub, r);
    auto append = [&](std::string text) {
        if (!lines.back().newline) {
            lines.back().newline = true;
            lines.back().cr = lines.back().cr || crlf;
        }
        Line l;
        l.text = std::move(text);
        l.cr = crlf;
        l.newline = true;
        lines.push_back(std::move(l));
    };
    if (wave_line == std::string::npos) append("WAVE " + wave_text(wave));
    if (ub_line == std::string::npos) {
        append("UBMAT");
        for (int r = 0; r < 3; ++r) append(ub_row(ub, r));
    }

    // Written beside the file, then renamed over it; a file the caller may
    // not write is refused as a failed open for writing would be.
    fs::path target = name;
    if (fs::is_symlink(target, ec)) target = fs::canonical(target, ec);
    if (ec || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        report_flag_error("Error updating the file: " + name);
        return;
    }
    ReplaceFile out;
    if (!out.create(target.string(), bits) || ::fchmod(out.fd(), bits) != 0) {
        report_flag_error("Error updating the file: " + name);
        return;
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text.assign(lines[i].text);
        if (lines[i].cr) text += '\r';
        if (lines[i].newline) text += '\n';
        if (!out.write(text)) {
            char num[4];
            fmt::put_i(num, static_cast<long long>(i + 1), 4);
            report_flag_error("Error updating the file: " + name + " at line:" + std::string(num, 4));
            return;
        }
    }
    if (!out.sync() || !out.commit()) report_flag_error("Error updating the file: " + name);
}

}  // namespace

void update_instrument_file_ub_wave(std::string_view filename, const Mat3f& ub, float wave) {
    const std::string name(trim(filename));
    try {
        update(name, ub, wave);
    } catch (const std::exception&) {  // storage exhausted: reported, never thrown on
        report_flag_error("Error updating the file: " + name + ", not enough memory");
    }
}

}  // namespace kolt
