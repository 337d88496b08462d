/*
 * Writes a fixed-layout listing of one scan record to a stream through a Listing, where successive
 * line() calls append pieces and end() closes the line. Header texts and numbers come first,
 * driven by label tables, then the fourteen presence flags on one row, then the UB matrix when
 * is_ub is set. The per-frame sections follow, each capped at k frames. held decides whether an
 * array is listed or reported as not allocated. The record is only read.
 */
#include <kolt/nexus/display_nexus.hpp>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/fixed_format.hpp>

namespace kolt {

namespace {

// An array counts as held when it has storage or extents (an array sized to
// zero frames is held, a released one is not).
template <class T, std::size_t R>
bool held(const FArray<T, R>& a) {
    return a.allocated() || std::any_of(a.extents().begin(), a.extents().end(), [](std::size_t e) { return e > 0; });
}

using fmt::Listing;

void per_frame(Listing& l, const FArray<float, 1>& a, const std::string& first, const char* label,
               const char* absent, int k, int decimals) {
    if (!held(a)) {
        l.text(absent);
        return;
    }
    l.text(first + label);
    // The cap is the smaller of k and the array's length, compared in long long so that a large
    // extent cannot wrap before the min. For example, k = 5 with an extent of 3 prints 3 values.
    const int n = std::min<long long>(k, static_cast<long long>(a.extent(0)));
    for (int i = 0; i < n; ++i) l.line().f(a(i), 12, decimals);
    l.end();
}

}  // namespace

void display_nexus(const NexusType& s, std::FILE* out) {
    Listing l(out);
    // k caps every per-frame section at five frames. An nframes of zero or less makes k zero or
    // negative, so those loops print no rows.
    const int k = std::min(s.nframes, 5);

    l.text("");
    l.text("   --------------------------------- ");
    l.text("   Content of the current NEXUS type ");
    l.text("   --------------------------------- ");
    l.text("");
    // Each statement builds one line and closes it with end() through the comma operator; the rest
    // of the header follows the same pattern.
    l.line().a("           Numor: ").i(s.numor, 6), l.end();

    const std::pair<const char*, const std::string*> texts[] = {
        {" Instrument_Name: ", &s.instrument_name}, {"   Local_Contact: ", &s.local_contact},
        {"            User: ", &s.user},            {"   Experiment_id: ", &s.experiment_id},
        {"          Filcod: ", &s.filcod},          {"        Filename: ", &s.filename},
        {"   Data_Ordering: ", &s.data_ordering},   {"        End_Time: ", &s.end_time},
        {"        Geometry: ", &s.geometry},        {"       Scan_Type: ", &s.scan_type},
        {"          Source: ", &s.source},
    };
    for (const auto& [label, value] : texts) l.line().a(label).a(trim(*value)), l.end();

    l.line().a("           Manip: ").i(s.manip, 8), l.end();
    l.line().a("              Nz: ").i(s.nz, 8), l.end();
    l.line().a("              Nx: ").i(s.nx, 8), l.end();
    l.line().a("         Nframes: ").i(s.nframes, 8), l.end();
    l.line().a("      Wavelength: ").f(s.wavelength, 8, 5), l.end();
    l.line().a("      f-coupling: ").f(s.f_coupling, 8, 3), l.end();
    l.line().a("       Mag.Field: ").f(s.mag_field, 8, 3), l.end();
    l.line().a("             hkl: (").f(s.hkl[0], 5, 2).f(s.hkl[1], 5, 2).f(s.hkl[2], 5, 2).a(")"), l.end();
    const std::pair<const char*, float> reals[] = {
        {"       Reg.Temp.: ", s.reg_temp},   {"       Set.Temp.: ", s.set_temp},
        {"     Temperature: ", s.temperature}, {"      Scan_start: ", s.scan_start},
        {"       Scan_step: ", s.scan_step},   {"      Scan_width: ", s.scan_width},
        {"    Virtual-cgap: ", s.virtual_cgap},
    };
    for (const auto& [label, value] : reals) l.line().a(label).f(value, 8, 3), l.end();

    l.text("");
    l.text("        LOGICALS:");
    l.text("     is_canne  is_chi   is_gamma is_mode is_monitor is_nu  is_omega  is_phi  is_psi   is_timef  is_tth "
           "is_virtual is_ub  is_total_counts");
    // All fourteen flags go on a single line, 9 columns each, so that they sit under the heading
    // above. The end() after the loop closes that line.
    for (bool flag : {s.is_canne, s.is_chi, s.is_gamma, s.is_mode, s.is_monitor, s.is_nu, s.is_omega, s.is_phi,
                      s.is_psi, s.is_timef, s.is_tth, s.is_virtual, s.is_ub, s.is_total_counts})
        l.line().l(flag, 9);
    l.end();
    l.text("");

    if (s.is_ub) {
        l.text("       UB-matrix: ");
        for (int i = 0; i < 3; ++i) {
            // The 10-column indent starts each matrix row; its three values are appended before
            // end().
            l.line().x(10);
            for (int j = 0; j < 3; ++j) l.line().f(s.ub[i][j], 14, 6);
            l.end();
        }
    }

    // The label switches to the singular only when the record has exactly one frame.
    const std::string first = s.nframes == 1 ? "  First value" : "  First 5 values";
    per_frame(l, s.monitor, first, " of Monitor:", "  => Monitor not allocated!", k, 2);
    per_frame(l, s.timef, first, " of Time:", "  => Timef not allocated!", k, 4);
    per_frame(l, s.total_counts, first, " of Total_Counts:", "  => Total_Counts not allocated!", k, 4);

    if (held(s.angles)) {
        l.text(first + " List of values of Angles:");
        for (int j = 0; j < k; ++j) {
            // Each row holds every angle slot for frame j. A slot or frame beyond the array's
            // extents prints 12 blanks, which keeps the columns aligned.
            for (std::size_t slot = 0; slot < n_angle_slots; ++slot) {
                if (slot < s.angles.extent(0) && static_cast<std::size_t>(j) < s.angles.extent(1))
                    l.line().f(s.angles(slot, j), 12, 4);
                else
                    l.line().x(12);
            }
            l.end();
        }
    } else {
        l.text("  => Angles not allocated!");
    }

    if (held(s.counts)) {
        l.line().a("  Max-values of counts of the first ").i(k, 1).a(" frames"), l.end();
        // A frame's pixel count is extent(0) times extent(1), and its pixels are scanned from
        // column(0, j) onward. For example, a 256 by 640 frame gives 163840 values.
        const std::size_t pixels = s.counts.extent(0) * s.counts.extent(1);
        for (int j = 0; j < k; ++j) {
            l.line().a("   Frame #").i(j + 1, 5).a("  MaxVal (counts(:,:)) =");
            if (static_cast<std::size_t>(j) < s.counts.extent(2)) {
                const std::int32_t* frame = s.counts.column(0, j);
                // An empty frame prints INT_MIN, because max_element of an empty range must not be
                // dereferenced.
                l.line().i(pixels == 0 ? INT_MIN : *std::max_element(frame, frame + pixels), 5);
            } else {
                // A frame index beyond extent(2) gets a blank field instead of a value.
                l.line().x(5);
            }
            l.end();
        }
    } else {
        l.text("  => Counts not allocated!");
    }

    l.text("   ------------------------------------------ ");
    l.text("");
}

}  // namespace kolt
