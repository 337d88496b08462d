/*
 * Writes fixed-column text listings of powder, single-crystal and generic numor records to a C
 * stream. The local Listing class extends fmt::Listing. Each listing builds the current line from
 * chained fields taken from line(): text from a, fixed-point from f, integers from i, G format
 * from g and blanks from x. Repeated line() calls keep adding to the same line until end() writes
 * it, while text() writes a whole line at once. The helpers element, f_or_blank and nint_or_blank
 * turn a table cell the array lacks into blanks of the field's width, so later columns stay
 * aligned.
 */
#include <kolt/numor/numor_listings.hpp>

#include <string>
#include <string_view>

#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/instrument/instrument.hpp>

namespace kolt {

namespace {

// Lines are built field by field and written whole.
class Listing : public fmt::Listing {
public:
    using fmt::Listing::Listing;
    // Writes a line of a single space rather than an empty line.
    void blank() { text(" "); }
    // Label, F14.3 value and unit text.
    void value(std::string_view label, float v, std::string_view unit = {}) {
        // The value takes 14 columns with 3 decimals, so 295.5 shows as eight blanks then
        // "295.500", and any unit text follows right after it.
        line().a(label).f(v, 14, 3).a(unit);
        end();
    }
    // The unit carries its own leading space, so it never touches the number.
    void kelvin(std::string_view label, float v) { value(label, v, " Kelvin"); }
    void integer(std::string_view label, std::int32_t v) {
        // The integer is right-aligned in 6 columns.
        line().a(label).i(v, 6);
        end();
    }
    void triple(std::string_view label, const std::array<float, 3>& v, int w, int d) {
        // All three values share one width and decimal count; the callers use 8.3 for hkl and 12.7
        // for UB rows.
        line().a(label).f(v[0], w, d).f(v[1], w, d).f(v[2], w, d);
        end();
    }
};

// One leading space, then the dashes: 76 characters for the long rule and 39 for the short one.
const std::string kLongRule = " " + std::string(75, '-');
const std::string kShortRule = " " + std::string(38, '-');

// Frames the title line between two long rules and adds a blank line; the numor takes 6 columns
// and the instrument name is trimmed.
void opening(Listing& l, std::string_view title, std::int32_t numor, std::string_view instrument) {
    l.text(kLongRule);
    l.line().a(title).i(numor, 6).a(" of instrument ").a(trim(instrument));
    l.end();
    l.text(kLongRule);
    l.blank();
}

// Element (r, c) of a table when the table holds it.
const float* element(const FArray<float, 2>& a, std::int64_t r, std::int64_t c) {
    // The signed tests come first, so a negative index is never cast to a huge size_t.
    if (r < 0 || c < 0 || static_cast<std::size_t>(r) >= a.extent(0) || static_cast<std::size_t>(c) >= a.extent(1))
        return nullptr;
    return &a(r, c);
}

// A missing cell still takes w blank columns, so the columns after it stay in place.
void f_or_blank(fmt::Line& ln, const float* v, int w, int d) {
    if (v)
        ln.f(*v, w, d);
    else
        ln.x(w);
}

// The value is rounded to the nearest integer before it is printed in w columns.
void nint_or_blank(fmt::Line& ln, const float* v, int w) {
    if (v)
        ln.i(fmt::nint(*v), w);
    else
        ln.x(w);
}

// Prints the five size codes in 6 columns each, then a blank line and the profile heading.
void sizes(Listing& l, std::int32_t calc, std::int32_t principal, std::int32_t nframes, std::int32_t nangles,
           std::int32_t npixels) {
    l.integer("  Calc. angl. type: ", calc);
    l.integer("  Principal  angle: ", principal);
    l.integer("  Number of frames: ", nframes);
    l.integer("  Number of angles: ", nangles);
    l.integer("  Number of pixels: ", npixels);
    l.blank();
    l.text("  Profile with all counts in detector: ");
}

void orientation(Listing& l, const Mat3f& ub) {
    l.text("       ORIENTATION MATRIX  UB");
    l.text(kShortRule);
    l.blank();
    // Each UB row is printed at width 12 with 7 decimals.
    for (int i = 0; i < 3; ++i) l.triple("  ", ub[i], 12, 7);
    l.blank();
}

// Set point, regulation and sample temperatures of a powder or single-crystal numor.
template <class Numor>
void temperatures(Listing& l, const Numor& n) {
    l.kelvin("    Temp-SETPNT: ", n.temp_setpnt);
    l.kelvin("    Temp-REGUL.: ", n.temp_regul);
    l.kelvin("    Temp-SAMPLE: ", n.temp_sample);
}

// Reads the angle unit of the global current instrument, so the result depends on which instrument
// is loaded when the listing runs.
std::string angle_unit() { return std::string(" ").append(current_instrm.angl_units.view()); }

std::string scan_unit(const SxtalNumorType& n) {
    // The scan type is trimmed and lower-cased first, so " Q-Scan " also selects " r.l.u.".
    return lower_case(trim_both(n.scan_type.view())) == "q-scan" ? " r.l.u." : angle_unit();
}

}  // namespace

// The header listing prints trimmed texts, while print_powder_numor prints them with their
// padding.
void print_powder_numor_header(const PowderNumorType& n, std::FILE* out) {
    Listing l(out);
    opening(l, " ---  Header Information about the NUMOR: ", n.numor, n.instrument.view());
    // The comma operator ends the line in the same statement that built it.
    l.line().a("         HEADER: ").a(n.header.trimmed()), l.end();
    l.line().a("          TITLE: ").a(n.title.trimmed()), l.end();
    l.line().a("      INTRUMENT: ").a(n.instrument.trimmed()), l.end();
    l.line().a("      SCAN_TYPE: ").a(n.scan_type.trimmed()), l.end();
    l.value("     SCAN_START: ", n.scan_start);
    l.value("     SCAN_STEP : ", n.scan_step);
    l.value("      MONITOR: ", n.monitor);
    l.value("    TIME(seg): ", n.time);
    temperatures(l, n);
    l.value(" Magnetic Field: ", n.mag_field);
    l.blank();
}

void print_powder_numor(const PowderNumorType& n, std::FILE* out) {
    Listing l(out);
    opening(l, " ---  Information about the NUMOR: ", n.numor, n.instrument.view());
    l.line().a("         HEADER: ").a(n.header.view()), l.end();
    l.line().a("          TITLE: ").a(n.title.view()), l.end();
    l.line().a("      INTRUMENT: ").a(n.instrument.view()), l.end();
    l.line().a("      SCAN_TYPE: ").a(n.scan_type.view()), l.end();
    l.value("      ANGLE_PHI: ", n.angles[0]);
    l.value("      ANGLE_CHI: ", n.angles[1]);
    l.value("    ANGLE_OMEGA: ", n.angles[2]);
    l.value("    ANGLE_gamm: ", n.angles[3]);
    l.value("      ANGLE_PSI: ", n.angles[4]);
    l.value("     SCAN_START: ", n.scan_start);
    l.value("     SCAN_STEP : ", n.scan_step);
    l.value("     SCAN_WIDTH: ", n.scan_width);
    l.value("      MONITOR: ", n.monitor);
    l.value("    TIME(min): ", n.time);
    temperatures(l, n);
    l.value("      VOLTMETER: ", n.voltmeter);
    l.value(" Magnetic Field: ", n.mag_field);
    l.blank();
    sizes(l, n.calc_angle_type, n.principal_angle, n.nframes, n.nangles, n.npixels);

    // Counts profile: ten cells to a line, each frame starting a new line.
    if (!n.counts.allocated()) return;
    // Frames form the outer loop and pixels the inner one; element(counts, p, k) is pixel p of
    // frame k. With npixels 25, each frame prints lines of 10, 10 and 5 cells, each 8 columns
    // wide. A pixel the counts array lacks prints blank.
    for (std::int32_t k = 0; k < n.nframes; ++k) {
        for (std::int32_t p = 0; p < n.npixels; ++p) {
            nint_or_blank(l.line(), element(n.counts, p, k), 8);
            // A frame's last line ends even when it holds fewer than ten cells, so the next frame
            // starts a fresh line.
            if (p % 10 == 9 || p == n.npixels - 1) l.end();
        }
    }
}

void print_sxtal_numor_header(const SxtalNumorType& n, std::FILE* out) {
    Listing l(out);
    // Computed once, this unit serves all three scan values.
    const std::string unit = scan_unit(n);
    opening(l, " ---  Information about the NUMOR: ", n.numor, n.instrument.view());
    l.line().a("         HEADER: ").a(n.header.trimmed()), l.end();
    l.line().a("          TITLE: ").a(n.title.trimmed()), l.end();
    l.line().a("      INTRUMENT: ").a(n.instrument.trimmed()), l.end();
    l.line().a("      SCAN_TYPE: ").a(n.scan_type.trimmed()), l.end();
    l.triple("      HKL(Min.): ", n.hkl_min, 8, 3);
    l.triple("      HKL(Max.): ", n.hkl_max, 8, 3);
    l.value("     SCAN_START: ", n.scan_start, unit);
    l.value("     SCAN_STEP : ", n.scan_step, unit);
    l.value("     SCAN_WIDTH: ", n.scan_width, unit);
    temperatures(l, n);
    l.value("      VOLTMETER: ", n.voltmeter);
    l.value(" Magnetic Field: ", n.mag_field);
    l.blank();
    orientation(l, n.ub);
}

void print_sxtal_numor(const SxtalNumorType& n, std::FILE* out) {
    Listing l(out);
    const std::string unit = scan_unit(n);
    const std::string angle = angle_unit();
    opening(l, " ---  Information about the NUMOR: ", n.numor, n.instrument.view());
    l.line().a("         HEADER: ").a(n.header.view()), l.end();
    l.line().a("          TITLE: ").a(n.title.trimmed()), l.end();
    l.line().a("      INTRUMENT: ").a(n.instrument.view()), l.end();
    l.line().a("      SCAN_TYPE: ").a(n.scan_type.view()), l.end();
    // The value is printed at width 8 with 3 decimals, not at the 14.3 of value().
    l.line().a("  COUPLING_FACT: ").f(n.coupling_fact, 8, 3), l.end();
    l.triple("      HKL(Min.): ", n.hkl_min, 8, 3);
    l.triple("      HKL(Max.): ", n.hkl_max, 8, 3);
    l.triple("      DELTA-hkl: ", n.delta_hkl, 8, 3);
    l.value("      ANGLE_PHI: ", n.angles[0], angle);
    l.value("      ANGLE_CHI: ", n.angles[1], angle);
    l.value("    ANGLE_OMEGA: ", n.angles[2], angle);
    l.value("    ANGLE_gamm: ", n.angles[3], angle);
    l.value("      ANGLE_PSI: ", n.angles[4], angle);
    l.value("     SCAN_START: ", n.scan_start, unit);
    l.value("     SCAN_STEP : ", n.scan_step, unit);
    l.value("     SCAN_WIDTH: ", n.scan_width, unit);
    l.value("         PRESET: ", n.preset);
    temperatures(l, n);
    l.value("      VOLTMETER: ", n.voltmeter);
    l.value(" Magnetic Field: ", n.mag_field);
    l.blank();
    orientation(l, n.ub);
    sizes(l, n.calc_angle_type, n.principal_angle, n.nframes, n.nangles, n.npixels);

    // One line per frame: time, monitor, two angles, total counts and the
    // sum of the frame's counts when the record holds counts.
    const auto& fp = n.frame_params;
    // Tested once here, outside the frame loop.
    const bool counts = n.counts.allocated();
    for (std::int32_t i = 0; i < n.nframes; ++i) {
        fmt::Line& ln = l.line();
        // Rows 0, 1, 3 and 4 give time, monitor and the first two moving angles, each 12 wide with
        // 2 decimals. With nangles 1 the table has four rows, so the fourth field is blank.
        for (int r : {0, 1, 3, 4}) f_or_blank(ln, element(fp, r, i), 12, 2);
        // Row 2, the frame's total counts, is rounded and printed in 8 columns.
        nint_or_blank(ln, element(fp, 2, i), 8);
        if (counts) {
            // A frame past the counts array's columns gets 8 blanks, which keeps the line the same
            // length as the others.
            if (static_cast<std::size_t>(i) < n.counts.extent(1)) {
                float sum = 0.f;
                const float* c = n.counts.column(i);
                // The sum runs over every row of the counts array, not over npixels. It is taken
                // in float and then rounded to the nearest integer.
                for (std::size_t p = 0; p < n.counts.extent(0); ++p) sum += c[p];
                ln.i(fmt::nint(sum), 8);
            } else {
                ln.x(8);
            }
        }
        l.end();
    }
}

namespace {

// The name of entry i of a list, blank when the list holds none.
template <class List>
std::string_view name_of(const List& list, std::int32_t i) {
    // An index must lie within both the list's count n and its stored names; anything else gives
    // an empty view.
    if (i < 0 || i >= list.n || static_cast<std::size_t>(i) >= list.names.size()) return {};
    return list.names[i].trimmed();
}

// Returns a pointer to the list's value element, or nullptr under the same bounds rule that
// name_of applies to values.
template <class List>
auto value_of(const List& list, std::int32_t i) -> const typename decltype(List::values)::value_type* {
    if (i < 0 || i >= list.n || static_cast<std::size_t>(i) >= list.values.size()) return nullptr;
    return &list.values[i];
}

// Numor as six digits with leading zeros.
void put_numor(fmt::Line& ln, std::int32_t numor) { ln.a(numor_six_digits(numor)); }

// A section of real parameters: title, one line per named entry, blank line.
void real_section(Listing& l, std::string_view title, const BasicNumRType& list, int w, int d) {
    // Entries with a blank name are skipped entirely. A present value prints in G format of width
    // w with d digits, and a missing value prints as w blanks.
    l.text(title);
    for (std::int32_t i = 0; i < list.n; ++i) {
        const std::string_view name = name_of(list, i);
        if (name.empty()) continue;
        l.line().a(name).a(": ");
        if (const float* v = value_of(list, i))
            l.line().g(*v, w, d);
        else
            l.line().x(w);
        l.end();
    }
    l.blank();
}

}  // namespace

void print_generic_numor(const GenericNumorType& n, std::FILE* out) {
    Listing l(out);
    l.text("#### Numor Information ####");
    l.line().a("Numor: ");
    // Appends to the "Numor: " line already begun, as six zero-padded digits, or "******" outside
    // 0..999999.
    put_numor(l.line(), n.numor);
    l.end();
    l.line().a("Instrument: ").a(n.instr.trimmed());
    // Pads so that "Date: " starts after column 49. "Instrument: TK5" is 15 characters and gets 34
    // blanks. A line already 49 characters or longer gets no padding.
    const std::size_t used = l.line().str().size();
    l.line().x(used < 49 ? static_cast<int>(49 - used) : 0).a("Date: ").a(n.date.trimmed());
    l.end();
    l.line().a("Experimental Name: ").a(n.expname.trimmed()), l.end();
    l.blank();
    l.text("#---- Sample Information ----#");
    // Unlike real_section, a blank name still prints its line, and a missing value prints as an
    // empty text.
    for (std::int32_t i = 0; i < n.sample_info.n; ++i) {
        const FText<80>* v = value_of(n.sample_info, i);
        l.line().a(name_of(n.sample_info, i)).a(": ").a(v ? v->trimmed() : std::string_view());
        l.end();
    }
    l.blank();

    const std::string_view instr = n.instr.trimmed();
    // The match is exact and case-sensitive on the trimmed name. Any other instrument lists only
    // identification and sample information.
    if (instr == "TK0") {
        real_section(l, "#---- Diffractometer Optics and Reactor Parameters ----#", n.diff_opt_pars, 15, 8);
        real_section(l, "#---- Monochromator Motor Parameters ----#", n.monochr_motor_pars, 15, 8);
        real_section(l, "#---- Diffractometer Motor Parameters ----#", n.diff_motor_pars, 15, 8);
        real_section(l, "#---- Detector and DAS Parameters ----#", n.det_das_pars, 15, 8);
        real_section(l, "#---- Data Acquisition Parameters ----#", n.daq_pars, 15, 8);
        real_section(l, "#---- Sample Status ----#", n.sample_status, 15, 8);
        l.text("#---- Counts Information ----#");
        // One name for all the counts; the line gives their number.
        const std::string_view name =
            n.counts_info.names.empty() ? std::string_view() : n.counts_info.names[0].trimmed();
        // Prints the count of entries (n) in 8 columns, not any value.
        l.line().a(name).a(": ").i(n.counts_info.n, 8);
        l.end();
        l.blank();
    } else if (instr == "TK5") {
        l.text("#---- Data Acquisition Flags ----#");
        // Follows the real_section pattern, but for integer flags in 6 columns.
        for (std::int32_t i = 0; i < n.daq_flags.n; ++i) {
            const std::string_view name = name_of(n.daq_flags, i);
            if (name.empty()) continue;
            l.line().a(name).a(": ");
            if (const std::int32_t* v = value_of(n.daq_flags, i))
                l.line().i(*v, 6);
            else
                l.line().x(6);
            l.end();
        }
        l.blank();
        real_section(l, "#---- Data Acquisition Parameters ----#", n.daq_pars, 15, 4);
        l.text("#---- Counts Information ----#");
        // Counts, time in minutes (from milliseconds) and the third value in thousandths.
        const float scale[3] = {1.f, 1.6666667e-5f, 0.001f};
        // Exactly three entries are printed. An entry the list lacks gets an empty name and 15
        // blank columns.
        for (std::int32_t i = 0; i < 3; ++i) {
            l.line().a(name_of(n.counts_info, i)).a(": ");
            if (const std::int32_t* v = value_of(n.counts_info, i))
                l.line().g(static_cast<float>(*v) * scale[i], 15, 4);
            else
                l.line().x(15);
            l.end();
        }
        l.blank();
    }
}

}  // namespace kolt
