// Reader of instrument definition files and of the detector efficiency
// (alpha) files they name.
//
// A table costs what the file stores: its extents come from the file's
// counts, so a table is made only when the rest of its file could hold its
// values (a character each), and values are converted as they are read,
// never gathered as texts first.
//
// Keyword lines count up to column 120; the lines read as data after UBMAT,
// ANG_LIMITS, DISP_LIMITS and the table keywords are read whole. A trailing
// carriage return is removed from every line. The instrument definition file
// is a keyword file: a UTF-8 byte-order mark at its start is skipped and its
// tabs are read as blanks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/foundation/text/text_record.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>

namespace kolt {

namespace {

constexpr std::size_t kLineWidth = 120;
constexpr std::size_t kKeywordLength = 20;
// Longest data line kept (an efficiency row of many thousand values fits).
constexpr std::size_t kDataLineLength = std::size_t{1} << 22;
// Largest number of elements a table read from a file may have (128 MiB of
// reals); larger counts are refused before anything is allocated.
constexpr std::int64_t kMaxTableElements = std::int64_t{1} << 25;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens an existing regular file for reading; null when that fails, with the
// reason in `why`.
FilePtr open_for_reading(const std::string& path, std::string& why) { return FilePtr(open_regular_file(path, &why)); }

// "Error opening the file: <name>: <reason>".
void report_open_error(const std::string& name, const std::string& why) {
    report_flag_error(message_with_name("Error opening the file: ", name, ": " + why));
}

// The lines of an open file, read forward.
class LineSource {
public:
    explicit LineSource(std::FILE* f, RecordForm form = RecordForm::stored) : f_(f), form_(form) {}

    // The next line, whole (carriage return removed); false at the end.
    bool next_line(std::string& out) { return read_record(f_, out, kDataLineLength, form_); }

    // Hands the next `n` values of a free read from the following lines to
    // take(j, token), j from 0, as they are read: as many lines as needed,
    // the rest of the last line used is ignored. A read of no values still
    // uses one line. False when the file ends first or when `take` refuses a
    // value (the values before it have been handed over).
    template <class Take>
    bool each_value(std::size_t n, Take take) {
        if (n == 0) return next_line(work_);
        std::size_t j = 0;
        while (j < n) {
            if (!next_line(work_)) return false;
            FreeReader r(work_);
            std::string_view tok;
            while (j < n && r.next_token(tok))
                if (!take(j++, tok)) return false;
        }
        return true;
    }

    // The next `n` values as texts (each_value); when the file ends first,
    // `out` holds the values found before the end.
    bool take_values(std::size_t n, std::vector<std::string>& out) {
        out.clear();
        return each_value(n, [&](std::size_t, std::string_view tok) {
            out.emplace_back(tok);
            return true;
        });
    }

    // True when `count` values could still follow: each takes one character
    // of the file at least. A size that cannot be asked for bounds nothing.
    bool could_hold(std::size_t count) const {
        const std::int64_t left = open_file_bytes_left(f_);
        return left < 0 || count <= static_cast<std::uint64_t>(left);
    }

private:
    std::FILE* f_;
    RecordForm form_;
    std::string work_;
};

// A word value: surrounding quotes removed.
std::string unquote(std::string_view t) {
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return std::string(t.substr(1, t.size() - 2));
    if (!t.empty() && (t.front() == '\'' || t.front() == '"')) return std::string(t.substr(1));
    return std::string(t);
}

// Reads `count` reals from the following lines into dst(0..count-1) with
// stride. Values are stored as they are read: a read that fails (a bad
// value, or the file ending) leaves the values before it stored.
bool read_reals(LineSource& src, std::size_t count, float* dst, std::size_t stride) {
    return src.each_value(count, [&](std::size_t j, std::string_view tok) {
        float v;
        if (!parse_real(tok, v)) return false;
        dst[j * stride] = v;
        return true;
    });
}

// Stores the values of one motor line (name, then reals) in the order they
// were read; false at the first value that is not a real.
template <std::size_t N>
bool store_motor(const std::vector<std::string>& toks, FText<12>& name, float* const (&fields)[N]) {
    if (toks.empty()) return true;
    name = unquote(toks[0]);
    for (std::size_t k = 1; k < toks.size() && k <= N; ++k)
        if (!parse_real(toks[k], *fields[k - 1])) return false;
    return true;
}

// Reads the rows of a (rows, columns) table, one free read per row (a row of
// no columns still uses one line).
bool read_rows(LineSource& src, FArray<float, 2>& t) {
    const std::size_t nr = t.extent(0), nc = t.extent(1);
    for (std::size_t i = 0; i < nr; ++i)
        if (!read_reals(src, nc, nc == 0 ? nullptr : t.data() + i, nr)) return false;
    return true;
}

bool counts_ok(std::int64_t a, std::int64_t b) {
    return a >= 0 && b >= 0 && a <= kMaxTableElements && b <= kMaxTableElements && a * b <= kMaxTableElements;
}

// A table replaced by one of the given extents, all 0.0; false when the
// storage cannot be had.
template <std::size_t R>
bool replace_table(FArray<float, R>& t, const std::array<std::size_t, R>& ext) {
    try {
        t.release();
        t.resize(ext);
        return true;
    } catch (const std::exception&) {  // storage exhausted: reported, never thrown on
        t.release();
        return false;
    }
}

// A table replaced by one of the given extents whose values are read from
// `src` next: a table of more values than the rest of that file could hold
// (a character each) is not made, and the one it replaces is released;
// false then, or when the storage cannot be had.
template <std::size_t R>
bool replace_table_read_from(const LineSource& src, FArray<float, R>& t, const std::array<std::size_t, R>& ext) {
    std::size_t count = 1;
    for (const std::size_t e : ext) count *= e;  // the counts were checked: no overflow
    if (!src.could_hold(count)) {
        t.release();
        return false;
    }
    return replace_table(t, ext);
}

bool has_word(std::string_view text, std::string_view word) {
    return lower_case(text).find(word) != std::string::npos;
}

// Working state of one read.
struct Reader {
    std::string fname;  // instrument file name without trailing blanks
    LineSource src;
    DiffractometerType& ci = current_instrm;
    std::int32_t nh = 32, nv = 32;  // table counts
    float wave_orient = 0.0f;
    bool wave_given = false;
    Mat3f ub{};
    bool ub_read = false;
    Mat3f setting{};
    bool setting_read = false;
    bool gam_seen = false, nu_seen = false, x_seen = false, z_seen = false;
    std::int32_t nang = 0, ndisp = 0;
    std::vector<std::string> toks;

    Reader(std::string name, std::FILE* f) : fname(std::move(name)), src(f, RecordForm::keywords) {}

    bool fail(std::string_view phrase) {
        report_flag_error(message_with_name("Error in file: ", fname, phrase));
        return false;
    }

    bool keyword(std::string_view key, std::string_view line, std::string_view value);
    bool range_time();
    bool alpha_file(std::string_view line);
    bool read_efficiency_file(const std::string& name, LineSource& eff);
};

template <class... T>
bool read_or_fail(Reader& r, std::string_view value, std::string_view phrase, T&... out) {
    return free_read(value, out...) || r.fail(phrase);
}

bool Reader::keyword(std::string_view key, std::string_view line, std::string_view value) {
    const std::string_view text = trim_left(value);

    if (key == "INFO") ci.info = text;
    else if (key == "NAME") ci.name = text;
    else if (key == "GEOM") {
        // "GEOM 2 Eulerian_4C": igeom 2, geom "Eulerian_4C". A text that does
        // not begin with an integer leaves igeom alone and is kept whole.
        ci.geom = text;
        std::int32_t ig;
        if (free_read(ci.geom.view(), ig)) {
            ci.igeom = ig;
            const auto g = ci.geom;  // a copy: the new text is taken from the old one
            const std::size_t b = g.view().find(' ');
            if (b != std::string_view::npos) ci.geom = trim_left(g.view().substr(b + 1));
        }
    } else if (key == "BLFR") ci.blfr = text;
    else if (key == "DIST_UNITS") ci.dist_units = text;
    else if (key == "ANGL_UNITS") ci.angl_units = text;
    else if (key == "DATA_ORDERING") ci.data_ordering = text;
    else if (key == "DET_TYPE") {
        ci.det_type = text;
        ci.ipsd = 2;
        const std::string_view dt = ci.det_type.view();
        const std::size_t k = dt.find("ipsd");
        if (k != std::string_view::npos &&
            !free_read(dt.substr(k + 4), ci.ipsd))
            return fail(", reading the type of detector (ipsd)");
    } else if (key == "DIST_DET") return read_or_fail(*this, text, ", reading the distance sample-detector", ci.dist_det);
    else if (key == "WAVE") {
        if (!read_or_fail(*this, text, ", reading the wavelength", ci.wave)) return false;
        ci.lambda_min = ci.wave;
        ci.lambda_max = ci.wave;
        wave_orient = ci.wave;
        wave_given = true;
    } else if (key == "WAVE_LIMITS" || key == "WAV_LIMITS") {
        if (!read_or_fail(*this, text, ", reading the wavelength limits", ci.lambda_min, ci.lambda_max))
            return false;
        // The orientation gets one wavelength: the mean of the limits.
        wave_orient = (ci.lambda_min + ci.lambda_max) * 0.5f;
        wave_given = true;
    } else if (key == "DIM_XY" || key == "DIM_XZ" || key == "DIM_XZP") {
        constexpr std::string_view phrase = ", reading the dimensions of the detector";
        std::int32_t h = 0, v = 0;
        FreeReader rd(text);
        if (!rd.next(ci.horiz_size) || !rd.next(ci.vert_size) || !rd.next(h)) return fail(phrase);
        if (!rd.next(v)) {
            // The horizontal count read before the failing value stays stored.
            if (counts_ok(h, 0)) ci.horiz_pxel = h;
            return fail(phrase);
        }
        // The counts size the efficiency and shift tables read later.
        if (!counts_ok(h, v)) return fail(phrase);
        ci.horiz_pxel = h;
        ci.vert_pxel = v;
        nh = h;
        nv = v;
    } else if (key == "GAPS_DET" || key == "GAPS_CA_AN")
        return read_or_fail(*this, text, ", reading the gaps between anodes and between cathodes", ci.cathode_gap,
                            ci.anode_gap);
    else if (key == "GN_CENTRE" || key == "GAMM_NU_CENTRE")
        return read_or_fail(*this, text, ", reading gamm and Nu of detector centre", ci.gn_centre[0],
                            ci.gn_centre[1]);
    else if (key == "ROT_ORDER") ci.rot_order = text;
    else if (key == "TILT_ANGLES") {
        auto& t = ci.tilt_angles;
        if (!read_or_fail(*this, text, ", reading the Tilt Angles", t[0], t[1], t[2])) return false;
        if (std::fabs(t[0]) > 1.0e-4f || std::fabs(t[1]) > 1.0e-4f || std::fabs(t[2]) > 1.0e-4f)
            ci.is_tilted = true;
    } else if (key == "RESOL") return read_or_fail(*this, text, ", reading the resolution d_min value", ci.resol);
    else if (key == "GAM+_LIMITS") {
        if (!read_or_fail(*this, text, ", reading the gamm(positive) limits", ci.gam_pos_limits[0],
                          ci.gam_pos_limits[1]))
            return false;
        gam_seen = true;
    } else if (key == "GAM-_LIMITS") {
        if (!read_or_fail(*this, text, ", reading the gamm(negative) limits", ci.gam_neg_limits[0],
                          ci.gam_neg_limits[1]))
            return false;
        gam_seen = true;
    } else if (key == "NU_LIMITS") {
        if (!read_or_fail(*this, text, ", reading the Nu limits", ci.nu_limits[0], ci.nu_limits[1])) return false;
        nu_seen = true;
    } else if (key == "X_LIMITS") {
        if (!read_or_fail(*this, text, ", reading the X limits", ci.x_limits[0], ci.x_limits[1])) return false;
        x_seen = true;
    } else if (key == "Z_LIMITS") {
        if (!read_or_fail(*this, text, ", reading the Z limits", ci.z_limits[0], ci.z_limits[1])) return false;
        z_seen = true;
    } else if (key == "UBMAT") {
        for (int r = 0; r < 3; ++r) {
            float row[3];
            if (!src.take_values(3, toks)) return fail(", reading the UB-matrix");
            for (int c = 0; c < 3; ++c) {
                if (!parse_real(toks[c], row[c])) return fail(", reading the UB-matrix");
                ub[r][c] = row[c];
            }
        }
        ub_read = true;
    } else if (key == "SETTING") {
        if (!read_or_fail(*this, text, ", reading the setting vectors", ci.e1[0], ci.e1[1], ci.e1[2], ci.e2[0],
                          ci.e2[1], ci.e2[2], ci.e3[0], ci.e3[1], ci.e3[2]))
            return false;
        for (int i = 0; i < 3; ++i) {
            setting[i][0] = ci.e1[i];
            setting[i][1] = ci.e2[i];
            setting[i][2] = ci.e3[i];
        }
        setting_read = true;
    } else if (key == "NUM_ANG") {
        // An unreadable count is not reported: the earlier count stands. A
        // count beyond what the record holds is refused here, so that nothing
        // that loops to the count can read past the motor arrays.
        std::int32_t n;
        if (free_read(text, n)) {
            if (n > kMaxAngMotors) return fail(", reading the number of angular motors (at most " + std::to_string(kMaxAngMotors) + ")");
            ci.num_ang = nang = n;
        }
    } else if (key == "NUM_DISP") {
        std::int32_t n;
        if (free_read(text, n)) {
            if (n > kMaxDispMotors) return fail(", reading the number of displacement motors (at most " + std::to_string(kMaxDispMotors) + ")");
            ci.num_disp = ndisp = n;
        }
    } else if (key == "ANG_LIMITS") {
        constexpr std::string_view phrase = ", reading the angular names, limits, offsets and velocities";
        if (nang == 0) return fail(", Number of angular motors missing!");
        // More motors than the record holds are refused.
        if (nang > kMaxAngMotors) return fail(phrase);
        for (std::int32_t i = 0; i < nang; ++i) {
            const bool complete = src.take_values(5, toks);
            float* const fields[] = {&ci.ang_limits[i][0], &ci.ang_limits[i][1], &ci.ang_offsets[i],
                                     &ci.ang_velocity[i]};
            if (!store_motor(toks, ci.ang_names[i], fields) || !complete) return fail(phrase);
        }
    } else if (key == "DISP_LIMITS") {
        constexpr std::string_view phrase = ", reading the displacement limits";
        if (ndisp == 0) return fail(", Number of displacement motors missing!");
        if (ndisp > kMaxDispMotors) return fail(phrase);
        for (std::int32_t i = 0; i < ndisp; ++i) {
            const bool complete = src.take_values(4, toks);
            float* const fields[] = {&ci.disp_limits[i][0], &ci.disp_limits[i][1], &ci.disp_offsets[i]};
            if (!store_motor(toks, ci.disp_names[i], fields) || !complete) return fail(phrase);
        }
    } else if (key == "DET_OFF" || key == "DISP_CENTRE")
        return read_or_fail(*this, text, ", reading the detector offsets", ci.det_off[0], ci.det_off[1],
                            ci.det_off[2]);
    else if (key == "RANGE_TIME") return range_time();
    else if (key == "ALPHA_FILE") return alpha_file(line);
    else if (key == "DET_ALPHAS") {
        constexpr std::string_view phrase = ", reading the efficiency of 2D-detector";
        ci.is_det_alphas = false;
        if (!replace_table_read_from(src, ci.det_alphas, {std::size_t(nv), std::size_t(nh)})) return fail(phrase);
        if (!read_rows(src, ci.det_alphas)) return fail(phrase);
        ci.is_det_alphas = true;
    } else if (key == "DET_SIGMA_ALPHAS") {
        constexpr std::string_view phrase = ", reading the sigma of efficiencies of 2D-detector";
        ci.is_det_sigma_alphas = false;
        if (!replace_table_read_from(src, ci.det_sigma_alphas, {std::size_t(nv), std::size_t(nh)}))
            return fail(phrase);
        if (!read_rows(src, ci.det_sigma_alphas)) return fail(phrase);
        ci.is_det_sigma_alphas = true;
    } else if (key == "DET_SHIFTS") {
        // Shifts count only with an efficiency table read before them.
        if (!ci.is_det_alphas) return true;
        constexpr std::string_view phrase = ", reading the pixel-shifts of 2D-detector";
        ci.is_det_shifts = false;
        if (!replace_table_read_from(src, ci.det_shifts, {std::size_t(nh)})) return fail(phrase);
        src.take_values(1, toks);  // heading line, discarded
        if (!read_reals(src, std::size_t(nh), ci.det_shifts.data(), 1)) return fail(phrase);
        ci.is_det_shifts = true;
    } else if (key == "RESOLUTION_SURFACE") {
        constexpr std::string_view dim_phrase = ", reading the dimension of resolution surface of the 2D-detector";
        constexpr std::string_view phrase = ", reading the resolution surface of 2D-detector";
        std::int32_t nr = 0, nc = 0;
        if (!free_read(text, nr)) return fail(dim_phrase);
        if (!free_read(text, nr, nc)) {
            ci.resol_surface_nrows = nr;
            return fail(dim_phrase);
        }
        // A negative extent counts as 0; the sizes are checked before the
        // table is made.
        const std::int32_t rows = std::max(nr, 0), cols = std::max(nc, 0);
        if (!counts_ok(rows, cols)) return fail(dim_phrase);
        ci.resol_surface_nrows = nr;
        ci.resol_surface_ncols = nc;
        ci.is_resol_surface = false;
        if (!replace_table_read_from(src, ci.resol_surface, {std::size_t(rows), std::size_t(cols)}))
            return fail(phrase);
        if (!read_rows(src, ci.resol_surface)) return fail(phrase);
        ci.is_resol_surface = true;
    }
    // Any other keyword: the line is ignored.
    return true;
}

bool Reader::range_time() {
    if (nang == 0) return fail(", the number of angular motors is needed before giving range_time values");
    // The table is made for the motors the record can hold.
    if (nang > kMaxAngMotors) return fail(", reading section of pairs range - time");
    const std::int32_t count = nang < 0 ? 0 : nang;
    ci.is_range_time = false;
    if (!replace_table(ci.range_time, {2, std::size_t(kMaxRangeTimePairs), std::size_t(count)}))
        return fail(", reading section of pairs range - time");
    std::string raw;
    for (std::int32_t m = 0; m < count; ++m) {
        std::string_view line;
        for (;;) {
            if (!src.next_line(raw)) return fail(", reading section of pairs range - time");
            line = trim_left(std::string_view(raw).substr(0, std::min(raw.size(), kLineWidth)));
            if (!trim(line).empty() && line.front() != '!') break;
        }
        const std::string motor_line(trim(line));
        const std::size_t b = line.find(' ');
        std::int32_t npairs = 0;
        if (b == std::string_view::npos || !free_read(line.substr(b + 1), npairs) || npairs > kMaxRangeTimePairs)
            return fail(", reading name of motor and number of pairs range - time");
        for (std::int32_t j = 0; j < npairs; ++j)
            if (!read_reals(src, 2, &ci.range_time(0, j, m), 1))
                return fail(", reading pairs range - time for motor: " + motor_line);
    }
    ci.is_range_time = true;
    return true;
}

bool Reader::alpha_file(std::string_view line) {
    // The name is whatever follows the ten characters of the keyword.
    const std::string name(trim_both(line.size() > 10 ? line.substr(10) : std::string_view{}));
    std::string path = name;
    if (!path_present(path)) {
        // Names written on Windows: "\" separates directories.
        std::string alt = name;
        for (char& c : alt)
            if (c == '\\') c = '/';
        if (alt != name && path_present(alt)) path = alt;
        else {
            report_flag_error(message_with_name("Error the alpha file: ", name, ", does not exist!"));
            return false;
        }
    }
    std::string why;
    FilePtr f = open_for_reading(path, why);
    if (!f) {
        report_open_error(name, why);
        return false;
    }
    LineSource eff(f.get());
    return read_efficiency_file(name, eff);  // the file closes here, after failure as after success
}

bool Reader::read_efficiency_file(const std::string& name, LineSource& eff) {
    const std::string eff_phrase = ", reading the efficiency of 2D-detector, efficiencies not applied!";
    const std::string sig_phrase =
        ", reading the sigma of efficiency of 2D-detector, sigma-efficiencies not applied!";
    auto fail_eff = [&](const std::string& phrase) {
        report_flag_error(message_with_name("Error in file: ", name, phrase));
        return false;
    };
    const std::size_t v = std::size_t(nv), h = std::size_t(nh);
    std::string heading;

    ci.is_det_alphas = false;
    if (!replace_table_read_from(eff, ci.det_alphas, {v, h})) return fail_eff(eff_phrase);
    // A file that ends before its first line holds no efficiencies.
    if (!eff.next_line(heading)) return fail_eff(eff_phrase);
    if (!read_rows(eff, ci.det_alphas)) return fail_eff(eff_phrase);

    auto heading_has = [&](std::string_view word) {
        return has_word(std::string_view(heading).substr(0, std::min<std::size_t>(heading.size(), kKeywordLength)),
                        word);
    };
    bool more = eff.next_line(heading);
    if (more && heading_has("sigma")) {
        ci.is_det_sigma_alphas = false;
        if (!replace_table_read_from(eff, ci.det_sigma_alphas, {v, h})) return fail_eff(sig_phrase);
        std::string skipped;
        // A file ending right after the sigma heading has no sigma rows.
        if (!eff.next_line(skipped)) return fail_eff(sig_phrase);
        if (!read_rows(eff, ci.det_sigma_alphas)) return fail_eff(sig_phrase);
        ci.is_det_sigma_alphas = true;
        more = eff.next_line(heading);
    }
    if (more && heading_has("shift")) {
        ci.is_det_shifts = false;
        // Shift values that cannot be read, or more of them than the rest of
        // the file could hold, leave no shift table; the efficiencies stand
        // and the instrument file is read on.
        if (!eff.could_hold(h)) {
            ci.det_shifts.release();
        } else {
            if (!replace_table(ci.det_shifts, {h})) return fail_eff(eff_phrase);
            ci.is_det_shifts = true;
            if (!read_reals(eff, h, ci.det_shifts.data(), 1)) {
                ci.det_shifts.release();
                ci.is_det_shifts = false;
            }
        }
    }
    ci.alpha_file = name;
    ci.is_det_alphas = true;
    return true;
}

}  // namespace

void read_current_instrm(std::string_view filename) {
    const std::string fname(trim(filename));
    std::string why;
    FilePtr f = open_for_reading(fname, why);
    if (!f) {
        report_open_error(fname, why);
        return;
    }
    try {
        init_current_instrm();
        skip_byte_order_mark(f.get());
        Reader r(fname, f.get());
        std::string raw;
        while (r.src.next_line(raw)) {
            // Only the first 120 columns count; the line is left-adjusted and
            // counts as padded with blanks.
            const std::string_view cut(raw.data(), std::min(raw.size(), kLineWidth));
            const std::string line = padded(trim_left(cut), kLineWidth);
            if (is_blank(line) || line[0] == '!' || line[0] == '#') continue;
            const std::size_t b = line.find(' ');
            if (b == std::string::npos) continue;
            const std::string key = upper_case(std::string_view(line).substr(0, std::min(b, kKeywordLength)));
            if (!r.keyword(key, line, std::string_view(line).substr(b + 1))) return;
        }
        current_instrm.is_limited = r.gam_seen && r.nu_seen && r.x_seen && r.z_seen;
        f.reset();
        if (r.ub_read) {
            // Without WAVE or WAVE_LIMITS the record's wavelength is used.
            const float w = r.wave_given ? r.wave_orient : current_instrm.wave;
            set_orientation_ub(w, r.ub, r.setting_read ? std::optional<Mat3f>(r.setting) : std::nullopt);
        }
        current_instrm_set = true;
    } catch (const std::exception&) {  // storage exhausted: reported, never thrown on
        report_flag_error(message_with_name("Error in file: ", fname, ", not enough memory to read it"));
    }
}

}  // namespace kolt
