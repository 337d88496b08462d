// The current instrument as keyword lines of an instrument definition file,
// or as a report for people.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>

namespace kolt {

namespace {

using fmt::Line;
using fmt::Listing;

// Fw.d, or a wider field when the value would not leave a blank before it, so
// that values never run together and never turn into asterisks.
Line& num(Line& ln, double v, int w, int d) {
    char buf[80];
    const char* e = fmt::put_f(buf, v, 70, d);
    const std::string_view s = trim_left(std::string_view(buf, static_cast<std::size_t>(e - buf)));
    return ln.f(v, std::max(w, static_cast<int>(s.size()) + 1), d);
}
Line& inum(Line& ln, long long v, int w) {
    const int digits = static_cast<int>(std::to_string(v).size());
    return ln.i(v, std::max(w, digits + 1));
}

// `count` values, `per_line` to a line; every line starts with `lead` blanks.
// A row of no values is one line of its lead.
template <class Get>
void put_rows(Listing& w, std::size_t count, std::size_t per_line, int lead, int width, int dec, Get get,
              bool widen) {
    Line& ln = w.line();
    std::size_t k = 0;
    do {
        ln.x(lead);
        for (std::size_t j = 0; j < per_line && k < count; ++j, ++k) {
            if (widen) num(ln, get(k), width, dec);
            else ln.f(get(k), width, dec);
        }
        w.end();
    } while (k < count);
}

bool is_laue(const DiffractometerType& d) { return d.geom.view().find("Laue") != std::string_view::npos; }

// Motors the record holds of a count.
std::size_t motors(std::int32_t n, int capacity) { return n <= 0 ? 0 : std::min<std::size_t>(n, capacity); }

// Number of pairs of motor m written: up to the last one with a range above 1.0e-4.
std::size_t pair_count(const DiffractometerType& d, std::size_t m) {
    std::size_t k = 0;
    for (std::size_t j = 0; j < std::size_t(kMaxRangeTimePairs); ++j)
        if (d.range_time(0, j, m) > 1.0e-4f) k = j + 1;
    return k;
}

bool range_time_fits(const DiffractometerType& d) {
    const auto& e = d.range_time.extents();
    return e[0] == 2 && e[1] == std::size_t(kMaxRangeTimePairs) && e[2] >= motors(d.num_ang, kMaxAngMotors);
}

bool resol_surface_fits(const DiffractometerType& d) {
    return d.is_resol_surface && d.resol_surface_nrows >= 0 && d.resol_surface_ncols >= 0 &&
           d.resol_surface.extent(0) == std::size_t(d.resol_surface_nrows) &&
           d.resol_surface.extent(1) == std::size_t(d.resol_surface_ncols);
}

void put_resol_surface(Listing& w, const DiffractometerType& d, bool keyword) {
    w.text("");
    if (!resol_surface_fits(d)) {
        w.text(" => No resolution surface has been provided");
        return;
    }
    w.text("RESOLUTION SURFACE OF THE INSTRUMENT: " + d.name.str());
    if (keyword) {
        Line& ln = w.line();
        ln.a("RESOLUTION_SURFACE ");
        inum(ln, d.resol_surface_nrows, 5);
        inum(ln, d.resol_surface_ncols, 5);
        w.end();
    }
    const std::size_t nr = std::size_t(d.resol_surface_nrows), nc = std::size_t(d.resol_surface_ncols);
    for (std::size_t r = 0; r < nr; ++r)
        put_rows(w, nc, 20, 12, 10, 4, [&](std::size_t c) { return d.resol_surface(r, c); }, keyword);
}

// A motor name as one word of a data line: quoted when it is blank or holds
// blanks or commas.
std::string motor_word(const FText<12>& name) {
    const std::string_view t = name.trimmed();
    if (t.empty() || t.find_first_of(" ,\t") != std::string_view::npos ||
        t.front() == '\'' || t.front() == '"')
        return std::string("'").append(t).append("'");
    return std::string(name.view());
}

// The motor name of a RANGE_TIME line: the reader takes the count after its
// first blank, so the name is one word.
std::string range_time_word(const FText<12>& name, std::size_t m) {
    std::string t(trim_both(name.view()));
    if (t.empty() || t.front() == '!') t = "motor_" + std::to_string(m + 1) + t;
    std::replace(t.begin(), t.end(), ' ', '_');
    return t + std::string(t.size() < 12 ? 12 - t.size() : 0, ' ');
}

// The ipsd a reading of the DET_TYPE text alone gives.
bool det_type_gives(std::string_view text, std::int32_t ipsd) {
    std::int32_t v = 2;
    const std::size_t k = text.find("ipsd");
    if (k != std::string_view::npos && !free_read(text.substr(k + 4), v)) return false;
    return v == ipsd;
}

// The UB matrix to write so that the reader, which applies the SETTING line
// (the columns e1, e2, e3), gives back the orientation's ub: E^-1 ub.
Mat3f given_ub(const DiffractometerType& d, const OrientationType& o) {
    double e[3][3];
    for (int i = 0; i < 3; ++i) {
        e[i][0] = d.e1[i];
        e[i][1] = d.e2[i];
        e[i][2] = d.e3[i];
    }
    const double c00 = e[1][1] * e[2][2] - e[1][2] * e[2][1];
    const double c01 = e[1][2] * e[2][0] - e[1][0] * e[2][2];
    const double c02 = e[1][0] * e[2][1] - e[1][1] * e[2][0];
    const double det = e[0][0] * c00 + e[0][1] * c01 + e[0][2] * c02;
    if (!(std::fabs(det) > 1.0e-12)) return o.ub;  // no inverse: the format cannot express it
    double inv[3][3];
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    inv[0][1] = (e[0][2] * e[2][1] - e[0][1] * e[2][2]) / det;
    inv[1][1] = (e[0][0] * e[2][2] - e[0][2] * e[2][0]) / det;
    inv[2][1] = (e[0][1] * e[2][0] - e[0][0] * e[2][1]) / det;
    inv[0][2] = (e[0][1] * e[1][2] - e[0][2] * e[1][1]) / det;
    inv[1][2] = (e[0][2] * e[1][0] - e[0][0] * e[1][2]) / det;
    inv[2][2] = (e[0][0] * e[1][1] - e[0][1] * e[1][0]) / det;
    Mat3f g;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            g[i][j] = static_cast<float>(inv[i][0] * o.ub[0][j] + inv[i][1] * o.ub[1][j] + inv[i][2] * o.ub[2][j]);
    return g;
}

void put_keyword_form(Listing& w, const DiffractometerType& d, const OrientationType& o) {
    const bool laue = is_laue(d);
    Line& ln = w.line();
    ln.a("INFO ").a(d.info.view()), w.end();
    ln.a("NAME ").a(d.name.view()), w.end();
    ln.a("GEOM ").i(d.igeom, 3).a("  ").a(d.geom.view()), w.end();
    ln.a("BLFR ").a(d.blfr.view()), w.end();
    ln.a("ROT_ORDER ").a(d.rot_order.view()), w.end();
    ln.a("DIST_UNITS ").a(d.dist_units.view()), w.end();
    ln.a("ANGL_UNITS ").a(d.angl_units.view()), w.end();
    ln.a("DATA_ORDERING ").a(d.data_ordering.view()), w.end();
    // The detector type is written so that reading it gives back both texts:
    // " ipsd n" is added only when the type text does not give ipsd itself,
    // and nothing is written for a type never given.
    const std::string_view dt = d.det_type.trimmed();
    if (!(dt.empty() && d.ipsd == 0)) {
        ln.a("DET_TYPE ").a(dt);
        if (!det_type_gives(d.det_type.view(), d.ipsd)) ln.a(" ipsd ").i(d.ipsd, 3);
        w.end();
    }
    num(ln.a("DIST_DET "), d.dist_det, 8, 3);
    w.end();
    ln.a("DIM_XZP     ");
    num(ln, d.horiz_size, 8, 3);
    num(ln, d.vert_size, 8, 3);
    inum(ln, d.horiz_pxel, 5);
    inum(ln, d.vert_pxel, 5);
    w.end();
    ln.a("GAPS_CA_AN  ");
    num(ln, d.cathode_gap, 8, 4);
    num(ln, d.anode_gap, 8, 4);
    w.end();
    // The instrument's own wavelength when no orientation is set.
    num(ln.a("WAVE        "), o.is_set ? o.wave : d.wave, 8, 5);
    w.end();
    // After WAVE, which would otherwise replace both limits when read. Other
    // instruments get the limits only when they differ from the wavelength
    // and no UBMAT follows (a reading after WAVE_LIMITS would hand the
    // orientation a wavelength made of the limits).
    if (laue || (!o.is_set && (d.lambda_min != d.wave || d.lambda_max != d.wave))) {
        ln.a("WAVE_LIMITS ");
        num(ln, d.lambda_min, 8, 3);
        num(ln, d.lambda_max, 8, 3);
        w.end();
    }
    ln.a("GN_CENTRE   ");
    num(ln, d.gn_centre[0], 8, 5);
    num(ln, d.gn_centre[1], 8, 5);
    w.end();
    ln.a("TILT_ANGLES ");
    for (float t : d.tilt_angles) num(ln, t, 8, 5);
    w.end();
    num(ln.a("RESOL       "), d.resol, 8, 5);
    w.end();
    {
        // Limited: all five lines. Otherwise only the kinds of limits (gamma,
        // nu, x, z) that differ from a reading's defaults, and never all four,
        // since a reading that meets all four kinds makes the instrument limited.
        struct Lim {
            const char* key;
            const std::array<float, 2>* v;
            std::array<float, 2> dflt;
            int kind;
        };
        const Lim lims[] = {{"GAM+_LIMITS ", &d.gam_pos_limits, {0.0f, 140.0f}, 0},
                            {"GAM-_LIMITS ", &d.gam_neg_limits, {0.0f, 0.0f}, 0},
                            {"NU_LIMITS   ", &d.nu_limits, {-15.0f, 15.0f}, 1},
                            {"X_LIMITS    ", &d.x_limits, {0.0f, 40.0f}, 2},
                            {"Z_LIMITS    ", &d.z_limits, {0.0f, 40.0f}, 3}};
        bool kind_written[4] = {false, false, false, false};
        int kinds = 0;
        for (const Lim& l : lims) {
            if (!d.is_limited) {
                if (*l.v == l.dflt) continue;
                if (!kind_written[l.kind] && kinds == 3) continue;
            }
            if (!kind_written[l.kind]) {
                kind_written[l.kind] = true;
                ++kinds;
            }
            ln.a(l.key);
            num(ln, (*l.v)[0], 8, 5);
            num(ln, (*l.v)[1], 8, 5);
            w.end();
        }
    }
    if (!laue && o.is_set) {
        w.text("UBMAT");
        const Mat3f g = given_ub(d, o);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) num(ln, g[r][c], 14, 9);
            w.end();
        }
    }
    ln.a("SETTING  ");
    for (const auto* e : {&d.e1, &d.e2, &d.e3})
        for (float v : *e) num(ln, v, 6, 1);
    w.end();
    const std::size_t nang = motors(d.num_ang, kMaxAngMotors), ndisp = motors(d.num_disp, kMaxDispMotors);
    inum(ln.a("NUM_ANG  "), d.num_ang > kMaxAngMotors ? kMaxAngMotors : d.num_ang, 4);
    w.end();
    inum(ln.a("NUM_DISP "), d.num_disp > kMaxDispMotors ? kMaxDispMotors : d.num_disp, 4);
    w.end();
    // A heading with no motor count before it would fail a reading.
    if (d.num_ang != 0) w.text("ANG_LIMITS         Min      Max    Offset  Velocity(deg/s)");
    for (std::size_t i = 0; i < nang; ++i) {
        ln.a("      ").a(motor_word(d.ang_names[i]));
        num(ln, d.ang_limits[i][0], 8, 2);
        num(ln, d.ang_limits[i][1], 8, 2);
        num(ln, d.ang_offsets[i], 10, 4);
        num(ln, d.ang_velocity[i], 10, 4);
        w.end();
    }
    if (d.is_range_time && d.num_ang != 0 && range_time_fits(d)) {
        w.text("RANGE_TIME");
        for (std::size_t m = 0; m < nang; ++m) {
            const std::size_t k = pair_count(d, m);
            ln.a(range_time_word(d.ang_names[m], m)).i(static_cast<long long>(k), 4), w.end();
            for (std::size_t j = 0; j < k; ++j) {
                num(ln, d.range_time(0, j, m), 10, 4);
                num(ln, d.range_time(1, j, m), 10, 4);
                w.end();
            }
        }
    }
    if (ndisp > 0) {
        w.text("DISP_LIMITS");
        for (std::size_t i = 0; i < ndisp; ++i) {
            ln.a("      ").a(motor_word(d.disp_names[i]));
            num(ln, d.disp_limits[i][0], 8, 2);
            num(ln, d.disp_limits[i][1], 8, 2);
            num(ln, d.disp_offsets[i], 10, 4);
            w.end();
        }
    }
    put_resol_surface(w, d, true);
    ln.a("DET_OFF ");
    for (float v : d.det_off) num(ln, v, 10, 4);
    w.end();

    // The tables, for detectors of at most 512 x 512 pixels, each only when its
    // extents are the detector's pixel counts (those a reading sizes it by).
    if (laue || d.vert_pxel > 512 || d.horiz_pxel > 512 || d.vert_pxel < 0 || d.horiz_pxel < 0) return;
    const std::size_t nv = std::size_t(d.vert_pxel), nh = std::size_t(d.horiz_pxel);
    auto put_table = [&](const char* key, const FArray<float, 2>& t) {
        w.text(key);
        for (std::size_t i = 0; i < nv; ++i)
            put_rows(w, nh, 16, 0, 8, 4, [&](std::size_t j) { return t(i, j); }, true);
    };
    const bool alphas = d.is_det_alphas && d.det_alphas.extent(0) == nv && d.det_alphas.extent(1) == nh;
    if (alphas) put_table("DET_ALPHAS", d.det_alphas);
    if (d.is_det_sigma_alphas && d.det_sigma_alphas.extent(0) == nv && d.det_sigma_alphas.extent(1) == nh)
        put_table("DET_SIGMA_ALPHAS", d.det_sigma_alphas);
    // Shifts are read only after an efficiency table, and after a heading line.
    if (alphas && d.is_det_shifts && d.det_shifts.size() == nh) {
        w.text("DET_SHIFTS");
        w.text("  Shifts of the horizontal pixel columns");
        put_rows(w, nh, 12, 0, 10, 4, [&](std::size_t j) { return d.det_shifts(j); }, true);
    }
}

void put_report_form(Listing& w, const DiffractometerType& d, const OrientationType& o) {
    const bool laue = is_laue(d);
    const std::string rule = " " + std::string(75, '-');
    Line& ln = w.line();
    w.text(rule);
    w.text(" ---   INFORMATION ABOUT THE CURRENT INSTRUMENT AND ORIENTATION MATRIX   ---");
    w.text(rule);
    w.text(" ");
    ln.a("        INFO: ").a(d.info.view()), w.end();
    ln.a("        NAME: ").a(d.name.view()), w.end();
    ln.a("        GEOM: ").a(d.geom.view()), w.end();
    ln.a("    BL_FRAME: ").a(d.blfr.view()), w.end();
    ln.a("  DIST_UNITS: ").a(d.dist_units.view()), w.end();
    ln.a("  ANGL_UNITS: ").a(d.angl_units.view()), w.end();
    ln.a("    DET_TYPE: ").a(d.det_type.view()), w.end();
    const std::string unit = std::string(" ").append(d.dist_units.view());
    ln.a("  DIST_SDETR: ").f(d.dist_det, 8, 3).a(unit), w.end();
    if (laue) {
        ln.a("  LAMBDA_MIN: ").f(d.lambda_min, 8, 3).a(" Angstroms"), w.end();
        ln.a("  LAMBDA_MAX: ").f(d.lambda_max, 8, 3).a(" Angstroms"), w.end();
    }
    ln.a("  HORIZ_SIZE: ").f(d.horiz_size, 8, 3).a(unit), w.end();
    ln.a("   VERT_SIZE: ").f(d.vert_size, 8, 3).a(unit), w.end();
    ln.a("   ANODE_GAP: ").f(d.anode_gap, 8, 3).a(unit), w.end();
    ln.a(" CATHODE_GAP: ").f(d.cathode_gap, 8, 3).a(unit), w.end();
    ln.a("  HORIZ_PXEL: ").i(d.horiz_pxel, 5), w.end();
    ln.a("   VERT_PXEL: ").i(d.vert_pxel, 5), w.end();
    ln.a("   GN_CENTRE: ").f(d.gn_centre[0], 9, 3).f(d.gn_centre[1], 9, 3), w.end();
    const std::size_t nang = motors(d.num_ang, kMaxAngMotors), ndisp = motors(d.num_disp, kMaxDispMotors);
    if (d.num_ang > 0) {
        ln.a("  NUMBER_ANG: ").i(d.num_ang, 5), w.end();
        w.text("  Names of Angular Motors, Limits (Min-Max), Offsets and velocities (deg/s):   ");
        for (std::size_t i = 0; i < nang; ++i)
            ln.x(9)
                      .a(d.ang_names[i].view())
                      .f(d.ang_limits[i][0], 9, 3)
                      .f(d.ang_limits[i][1], 9, 3)
                      .f(d.ang_offsets[i], 9, 3)
                      .f(d.ang_velocity[i], 9, 3), w.end();
    }
    if (d.num_disp > 0) {
        ln.a("  NUMBER_DISP: ").i(d.num_disp, 5), w.end();
        w.text("  Names of Displacement Motors, Limits (Min-Max) and Offsets:   ");
        for (std::size_t i = 0; i < ndisp; ++i)
            ln.x(9)
                      .a(d.disp_names[i].view())
                      .f(d.disp_limits[i][0], 9, 3)
                      .f(d.disp_limits[i][1], 9, 3)
                      .f(d.disp_offsets[i], 9, 3), w.end();
    }
    ln.a("  DET_OFFSET: ");
    for (float v : d.det_off) ln.f(v, 8, 2);
    w.end();
    const std::pair<const char*, const std::array<float, 3>*> es[] = {
        {"   e1_COMPNT: ", &d.e1}, {"   e2_COMPNT: ", &d.e2}, {"   e3_COMPNT: ", &d.e3}};
    for (const auto& [label, e] : es) {
        ln.a(label);
        for (float v : *e) ln.f(v, 8, 3);
        w.end();
    }
    if (o.is_set) {
        w.text(" ");
        w.text("       ORIENTATION MATRIX  UB                       INVERSE OF UB-MATRIX");
        w.text(rule);
        w.text(" ");
        for (int r = 0; r < 3; ++r) {
            ln.x(2);
            for (int c = 0; c < 3; ++c) ln.f(o.ub[r][c], 11, 6);
            ln.x(8);
            for (int c = 0; c < 3; ++c) ln.f(o.ubinv[r][c], 11, 5);
            w.end();
        }
        w.text(" ");
        if (!laue) ln.a("  WAVELENGTH:").f(o.wave, 8, 4).a(" angstroms"), w.end();
    }
    if (d.is_range_time && range_time_fits(d)) {
        w.text("RANGE_TIME:");
        for (std::size_t m = 0; m < nang; ++m) {
            const std::size_t k = pair_count(d, m);
            ln.x(12).a(d.ang_names[m].view()).i(static_cast<long long>(k), 4), w.end();
            for (std::size_t j = 0; j < k; ++j)
                ln.x(12).f(d.range_time(0, j, m), 10, 4).f(d.range_time(1, j, m), 10, 4), w.end();
        }
    }
    put_resol_surface(w, d, false);
}

}  // namespace

void print_current_instrm(std::FILE* out, bool keyword_form) {
    Listing w(out ? out : stdout);
    try {
        if (keyword_form) put_keyword_form(w, current_instrm, current_orient);
        else put_report_form(w, current_instrm, current_orient);
    } catch (const std::exception&) {  // storage exhausted: the listing stops there
    }
}

}  // namespace kolt
