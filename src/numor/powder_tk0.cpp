// TK0 numor readers: the powder record and the generic record of named values.
#include <algorithm>
#include <cstdint>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/powder_reading.hpp>
#include <kolt/numor/powder_readers.hpp>

namespace kolt {

using powder::take;

namespace {

// Common start of both readers: lines, the fixed layout, the block table.
bool load_tk0(std::string_view filename, powder::NumorText& text) {
    if (!text.load(filename, " Problems trying to read the numor for TK0 Instrument in file ")) return false;
    if (!text.layout_is({1, 2, 1, 6, 0, 1, 0})) {
        report_flag_error("This numor: " + std::string(trim(filename)) + " does not correspond with TK0 Format");
        return false;
    }
    text.locate();
    return true;
}

// Characters from..to (0-based, to exclusive) of a text; empty when the range is.
std::string_view part(std::string_view s, std::size_t from, std::size_t to) {
    if (to > s.size()) to = s.size();
    return from < to ? s.substr(from, to - from) : std::string_view{};
}

// The title of a TK0 numor from its A2 text: the text between "Title :" and
// "Local" (less the character before "Local"), preceded by the sample name
// and "--" when the text names a sample.
void take_tk0_title(PowderNumorType& r, std::string_view a2) {
    constexpr std::string_view kTitle = "Title :";
    constexpr std::string_view kSample = "SAMPLE             :";
    const std::size_t npos = std::string_view::npos;
    const std::size_t ti = a2.find(kTitle);
    if (ti != npos) {
        const std::size_t lo = a2.find("Local");
        r.title = lo == npos || lo < 1 ? std::string_view{} : part(a2, ti + kTitle.size(), lo - 1);
    }
    const std::size_t sa = a2.find(kSample);
    if (sa != npos) {
        const std::size_t ex = a2.find("Experimentalist");
        const std::string_view sample =
            ex == npos || ex < 1 ? std::string_view{} : trim(part(a2, sa + kSample.size(), ex - 1));
        std::string t(sample);
        t.append("--").append(r.title.trimmed());
        r.title = t;
    }
}

void read_tk0(std::string_view filename, PowderNumorType& r) {
    powder::NumorText text;
    if (!load_tk0(filename, text)) return;
    init_powder_numor(r);
    r.nframes = 1;
    r.scan_type = "2theta";
    r.numor = text.r_numor(0);

    std::string a;
    if (text.a_text_whole(0, a) > 0) powder::take_a1_header(r, a);
    if (text.a_text_whole(1, a) > 0) take_tk0_title(r, a);

    if (const auto f1 = text.f_values(0); !f1.empty()) take(r.wave, f1, 4);
    if (const auto f5 = text.f_values(4); !f5.empty()) {
        take(r.monitor, f5, 51);
        take(r.time, f5, 52);
    }
    if (const auto f6 = text.f_values(5); !f6.empty()) {
        powder::take_temperatures(r, f6, 2);
        take(r.scan_start, f6, 5);
    }
    if (header_only) return;

    const auto j1 = text.j_values(0);
    r.npixels = static_cast<std::int32_t>(j1.size());
    r.scan_step = j1.empty() ? 0.0f : 160.0f / static_cast<float>(j1.size());
    if (j1.empty()) return;
    r.counts.resize({j1.size(), 1});
    powder::store_counts(r, 0, j1);
}

// sample_info from the A2 text of c characters.
void take_sample_info(BasicNumCType& info, FText<80>& title, std::string_view a2, std::int32_t c) {
    if (c <= 0) return;
    if (c <= 80) {
        static constexpr std::string_view kNames[] = {"Name", "Local Contact", "Experimentalist", "Proposal Number"};
        const std::string_view first = trim(a2.substr(0, std::min<std::size_t>(80, a2.size())));
        info.n = 4;
        info.names.assign(std::begin(kNames), std::end(kNames));
        info.values.assign(4, FText<80>{});
        info.values[0] = first;
        title = first;
        return;
    }
    // One "name:value" entry per piece that a tab ends; text after the last
    // tab is no entry.
    const auto m = static_cast<std::size_t>(std::count(a2.begin(), a2.end(), '\t'));
    info.n = static_cast<std::int32_t>(m);
    info.names.assign(m, FText<40>{});
    info.values.assign(m, FText<80>{});
    std::string_view rest = a2;
    for (std::size_t k = 0; k < m; ++k) {
        const std::size_t p = rest.find('\t');
        const std::string_view entry = rest.substr(0, std::min<std::size_t>(p, 80));
        rest = rest.substr(p + 1);
        const std::size_t q = entry.find(':');
        if (q == std::string_view::npos) {
            info.values[k] = trim(entry);
        } else {
            info.names[k] = entry.substr(0, q);
            info.values[k] = trim(entry.substr(q + 1));
        }
    }
}

// A real list from the F block just read: its values, and its names five to
// a text line from the second text line on.
void take_real_list(BasicNumRType& list, std::span<const float> values, std::span<const NumorLine> lines) {
    if (values.empty()) return;
    list.n = static_cast<std::int32_t>(values.size());
    list.values.assign(values.begin(), values.end());
    list.names.assign(values.size(), FText<40>{});
    std::size_t slot = 0;
    for (std::size_t l = 1; l < lines.size() && slot < values.size(); ++l)
        for (std::size_t f = 0; f < 5 && slot < values.size(); ++f)
            list.names[slot++] = lines[l].view().substr(16 * f, 16);
}

void read_tk0_generic(std::string_view filename, GenericNumorType& g) {
    powder::NumorText text;
    if (!load_tk0(filename, text)) return;
    g.numor = text.r_numor(0);

    std::string a;
    if (text.a_text_whole(0, a) > 0) {
        const std::string a1 = padded(a, 32);
        g.instr = std::string_view(a1).substr(0, 4);
        g.expname = std::string_view(a1).substr(4, 10);
        g.date = std::string_view(a1).substr(14, 18);
    }
    const std::int32_t c = text.a_text_whole(1, a);
    take_sample_info(g.sample_info, g.title, a, c);

    BasicNumRType* lists[] = {&g.diff_opt_pars, &g.monochr_motor_pars,
                              &g.diff_motor_pars, &g.det_das_pars, &g.daq_pars, &g.sample_status};
    for (std::int32_t k = 0; k < 6; ++k) {
        const auto values = text.f_values(k);
        take_real_list(*lists[k], values, text.text_lines());
    }
    const auto j1 = text.j_values(0);
    if (!j1.empty()) {
        g.counts_info.n = static_cast<std::int32_t>(j1.size());
        g.counts_info.names.assign(1, FText<40>(" N. of Counts"));
        g.counts_info.values.assign(j1.begin(), j1.end());
    }
}

}  // namespace

void read_ascii_numor_tk0(std::string_view filename, PowderNumorType& numor) {
    powder::read_fresh(filename, numor, read_tk0);
}

void read_ascii_numor_tk0_generic(std::string_view filename, GenericNumorType& numor) {
    reset_generic_numor(numor);
    clear_error();
    powder::guarded([&] { read_tk0_generic(filename, numor); });
}

}  // namespace kolt
