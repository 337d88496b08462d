// The facility's own (OXR) NeXus layout.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/reader_common.hpp>
#include <kolt/nexus/readers.hpp>

namespace kolt {

namespace {

using h5::Dataset;
using h5::open_dataset;
using h5::open_first;

constexpr const char* counts_dir = "entry0/data_scan/detector_data/";
constexpr const char* scanned_table = "entry0/data_scan/scanned_variables/data";
constexpr const char* scanned_names = "entry0/data_scan/scanned_variables/variables_names/name";

struct InstrumentProbe {
    const char* path;
    const char* group;
    const char* name;  // nullptr: the name is read from the dataset
    bool four_dimensional;
};

constexpr InstrumentProbe instrument_probes[] = {
    {"entry0/instrument/name", "entry0/instrument", nullptr, false},
    {"entry0/HELIXN/name", "entry0/HELIXN", "helixon", false},
    {"entry0/HELIXON/name", "entry0/HELIXON", "helixon", false},
    {"entry0/TK7/name", "entry0/TK7", "tk7", false},
    {"entry0/TK9/name", "entry0/TK9", "tk9", true},
    {"entry0/TK0/name", "entry0/TK0", "tk0", true},
};

bool NexusType::*const slot_flags[n_angle_slots] = {
    &NexusType::is_phi, &NexusType::is_chi, &NexusType::is_omega, &NexusType::is_gamma,
    &NexusType::is_psi, &NexusType::is_canne, &NexusType::is_nu, &NexusType::is_tth,
};

// Angle slot of a scanned-variable name (lower case, trailing blanks cut); -1 when none.
int angle_key(std::string_view key) {
    if (key == "phi") return slot_phi;
    if (key == "chi") return slot_chi;
    if (key == "omega" || key == "a3") return slot_omega;
    if (key == "gamma") return slot_gamma;
    if (key == "psi") return slot_psi;
    if (key == "canne" || key == "canne-ech") return slot_canne;
    if (key == "nu") return slot_nu;
    if (key == "2theta" || key == "analyser") return slot_2theta;
    return -1;
}

void fill_slot(NexusType& n, int slot, float value) {
    for (std::size_t f = 0; f < n.angles.extent(1); ++f) n.angles(slot, f) = value;
}

void copy_column(const FArray<float, 2>& table, std::size_t column, FArray<float, 1>& dest) {
    const std::size_t nframes = table.extent(0);
    if (!h5::allocate(dest, {nframes})) return;
    const float* src = table.column(column);
    std::copy(src, src + nframes, dest.data());
}

// Reads the counts; false after a reported failure.
bool read_counts(hid_t file, NexusType& n, bool raw) {
    const std::string dir = counts_dir;
    const auto failed = [](std::string_view reason = {}) {
        set_nexus_error(counts_error_message("read_nexus_oxr", reason));
        return false;
    };
    std::vector<std::string> paths;
    if (n.is_counts4d)
        paths = {dir + "data1"};
    else if (raw)
        paths = {dir + (n.instrument_name.find("tk1") != std::string::npos ? "data_raw" : "raw_data")};
    else
        paths = {dir + "data", dir + "data1"};
    // Nothing is sized from the extents before the values are known to be
    // numbers (open_counts) and their storage to be in the file (counts_refusal).
    Dataset ds;
    std::string reason;
    const CountsResult opened = open_counts(file, paths, ds, reason);
    if (opened == CountsResult::not_found) {
        set_nexus_error("read_nexus_oxr: data not found in nexus.");
        return false;
    }
    if (opened == CountsResult::error) return failed(reason);
    const auto dims = h5::extent(ds);
    // The pixels of a frame must fit npixels.
    const auto frame_fits = [](std::size_t nz, std::size_t nx) {
        std::size_t p = 0;
        return !__builtin_mul_overflow(nz, nx, &p) && p <= 0x7fffffff;
    };
    // Then what the file holds and what the machine can take.
    const auto refusal = [&](std::size_t frame_values, std::size_t frames) {
        return counts_refusal(file, ds, *dims, frame_values, frames, {scanned_table});
    };
    if (n.is_counts4d) {
        const auto ext = dims ? h5::reversed_extents<4>(*dims) : std::nullopt;
        if (!ext || !frame_fits((*ext)[0], (*ext)[1])) return failed();
        // The values of one frame: its pixels in each step of the fourth dimension.
        std::size_t frame_values = 0;
        if (__builtin_mul_overflow((*ext)[0] * (*ext)[1], (*ext)[3], &frame_values)) return failed();
        if (const std::string why = refusal(frame_values, (*ext)[2]); !why.empty()) return failed(why);
        if (!h5::allocate(n.counts4d, *ext)) return failed();
        n.nz = static_cast<std::int32_t>((*ext)[0]);
        n.nx = static_cast<std::int32_t>((*ext)[1]);
        n.nframes = static_cast<std::int32_t>((*ext)[2]);
        n.ndim4 = static_cast<std::int32_t>((*ext)[3]);
        if (std::string why; !h5::read_into(ds, n.counts4d.data(), n.counts4d.size(), &why)) {
            n.counts4d.fill(0);
            return failed(why);
        }
    } else {
        const auto ext = dims ? h5::reversed_extents<3>(*dims) : std::nullopt;
        if (!ext || !frame_fits((*ext)[0], (*ext)[1])) return failed();
        if (const std::string why = refusal((*ext)[0] * (*ext)[1], (*ext)[2]); !why.empty()) return failed(why);
        if (!h5::allocate(n.counts, *ext)) return failed();
        n.nz = static_cast<std::int32_t>((*ext)[0]);
        n.nx = static_cast<std::int32_t>((*ext)[1]);
        n.nframes = static_cast<std::int32_t>((*ext)[2]);
        if (std::string why; !h5::read_into(ds, n.counts.data(), n.counts.size(), &why)) {
            n.counts.fill(0);
            return failed(why);
        }
    }
    return true;
}

// The form with scanned variables: their names and table, then the fixed
// values of the axes that were not scanned, then the scan type.
void read_scanned(hid_t file, NexusType& n, const std::string& g, const Dataset& names_ds, const Dataset& data_ds) {
    const std::size_t nframes = static_cast<std::size_t>(std::max<std::int32_t>(0, n.nframes));
    std::vector<std::string> names;
    FArray<float, 2> table;  // (frame, variable)
    // One row of nframes values per name, nothing else; the sizes are
    // compared before anything is read. The dataset at fault is named with
    // what is wrong with it.
    const auto name_count = h5::element_count(names_ds);
    const auto dims = h5::extent(data_ds);
    std::size_t cells = 0;
    const char* fault_at = scanned_names;
    std::string fault = "cannot be read";
    bool good = false;
    if (name_count) {
        fault_at = scanned_table;
        fault = "cannot be read as names with one row of " + std::to_string(nframes) + " reals each";
        if (dims && (dims->size() != 2 || (*dims)[0] == *name_count) &&
            !__builtin_mul_overflow(*name_count, nframes, &cells) && h5::element_count(data_ds) == cells &&
            h5::numeric_type(data_ds) && h5::stored_in_full(data_ds)) {
            std::string why;
            if (!h5::read_vlen_texts(names_ds, 20, names, &why) || names.size() != *name_count) {
                fault_at = scanned_names;
                fault = why.empty() ? "cannot be read as names" : why;
            } else {
                good = h5::allocate(table, {nframes, names.size()}) &&
                       h5::read_into(data_ds, table.data(), table.size());
            }
        }
    }

    MovedFlags moved{};
    if (!h5::allocate(n.angles, {std::size_t{n_angle_slots}, nframes})) return;
    if (!good) {
        if (nframes > 0) note_unusable_angle(n, fault_at, fault);
        return;
    }

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string key(trim(lower_case(names[i])));
        if (const int slot = angle_key(key); slot >= 0) {
            n.*slot_flags[slot] = true;
            const float* col = table.column(i);
            for (std::size_t f = 0; f < nframes; ++f) n.angles(slot, f) = col[f];
            // A later variable of the same slot replaces the values and so
            // also the moved flag: the flag always describes the values kept.
            moved[slot] = nframes > 0 && axis_moved(n.angles(slot, 0), n.angles(slot, nframes - 1)) ? 1 : 0;
        } else if (key == "monitor1" || key == "monitor_1") {
            n.is_monitor = true;
            copy_column(table, i, n.monitor);
        } else if (key == "acquisitionspy") {
            n.is_timef = true;
            copy_column(table, i, n.timef);
        } else if (key == "detector" || key == "multi") {
            n.is_total_counts = true;
            copy_column(table, i, n.total_counts);
        }
    }

    // Axes not scanned: their fixed value in every frame. The condition is
    // tested when the axis comes up, so a fixed omega found just before
    // keeps canne from being read.
    const auto fixed = [&](int slot, bool condition, std::initializer_list<std::string> paths) {
        if (!condition) return;
        Dataset ds = open_first(file, paths);
        if (!ds) return;
        n.*slot_flags[slot] = true;
        float v;
        if (h5::read_scalar(ds, v))
            fill_slot(n, slot, v);
        else if (nframes > 0)  // the slot stays at 0
            note_unusable_angle(n, h5::name_of(ds), "cannot be read as one real");
    };
    fixed(slot_phi, !n.is_phi, {g + "/phi/value", g + "/Phi/value"});
    fixed(slot_chi, !n.is_chi, {g + "/chi/value", g + "/Chi/value"});
    fixed(slot_omega, !n.is_omega, {g + "/omega/value", g + "/Omega/value"});
    fixed(slot_gamma, !n.is_gamma, {g + "/gamma/value", g + "/Gamma/value"});
    fixed(slot_psi, !n.is_psi, {g + "/psi/value"});
    fixed(slot_canne, !n.is_omega && !n.is_canne, {g + "/canne/value"});
    fixed(slot_nu, !n.is_nu, {g + "/nu/value", g + "/Nu/value"});
    fixed(slot_2theta, !n.is_tth, {g + "/2theta/value"});

    set_scan_type(n, moved);
}

// The form without scanned variables: fixed detector angles and the
// normalising monitor.
void read_unscanned(hid_t file, NexusType& n, const std::string& g) {
    float cgap;
    {
        Dataset ds = open_first(file, {g + "/Detector/virtual_cgap", g + "/Det1/virtual_cgap"});
        if (!ds || !h5::read_scalar(ds, cgap)) return;
    }
    n.virtual_cgap = cgap;
    n.is_virtual = true;
    const std::size_t nframes = static_cast<std::size_t>(std::max<std::int32_t>(0, n.nframes));
    if (!h5::allocate(n.angles, {std::size_t{n_angle_slots}, nframes})) return;

    const bool helixon = lower_case(n.instrument_name) == "helixon";
    // A value that is there but cannot be read leaves its slot at 0 and is named.
    const auto read_value = [&](const std::string& path, float& value) {
        const Dataset ds = open_dataset(file, path);
        if (!ds) return false;
        if (h5::read_scalar(ds, value)) return true;
        if (nframes > 0) note_unusable_angle(n, path, "cannot be read as one real");
        return false;
    };
    float v;
    if (read_value(g + (helixon ? "/2theta/value" : "/gamma/value"), v)) {
        fill_slot(n, slot_gamma, v);
        // The detector centre of a helixon is taken from slot 2theta.
        if (helixon) fill_slot(n, slot_2theta, v);
        float nu;
        fill_slot(n, slot_nu, read_value(g + "/nu/value", nu) ? nu : 0.f);
    }
    if (h5::read_scalar(open_dataset(file, "entry0/monitor_norm"), v) && h5::allocate(n.monitor, {1})) {
        n.is_monitor = true;
        n.monitor(0) = v;
    }
}

}  // namespace

std::string normalise_data_ordering(std::string_view text) {
    std::string r = text.find("top") != std::string_view::npos ? "top" : "bottom";
    r += text.find("left") != std::string_view::npos ? "left" : "right";
    r += text.find("row") != std::string_view::npos ? "row" : "col";
    return r + "major";
}

void read_nexus_oxr(hid_t file, NexusType& n, bool raw) {
    // 1. Instrument and its group.
    std::string g;
    bool found = false;
    for (const auto& p : instrument_probes) {
        Dataset ds = open_dataset(file, p.path);
        if (!ds) continue;
        if (p.name == nullptr) {
            std::string buffer;
            h5::read_text_buffer(ds, 20, buffer);  // a failed read leaves the buffer all NUL
            n.instrument_name = lower_case(h5::nul_cut(buffer));
        } else {
            n.instrument_name = p.name;
        }
        if (p.four_dimensional) n.is_counts4d = true;
        g = p.group;
        found = true;
        break;
    }
    if (!found) {
        set_nexus_error("read_nexus_oxr: error getting instrument name");
        return;
    }

    // 2. Header values, each optional.
    h5::read_scalar(open_dataset(file, "entry0/run_number"), n.numor);
    h5::read_scalar(open_first(file, {"entry0/wavelength", g + "/Beam/wavelength"}), n.wavelength);
    h5::read_text(open_dataset(file, "entry0/user/name"), 80, n.user);
    h5::read_text(open_dataset(file, "entry0/user/namelocalcontact"), 80, n.local_contact);
    h5::read_text(open_dataset(file, "entry0/end_time"), 80, n.end_time);
    h5::read_text(open_dataset(file, "entry0/experiment_identifier"), 80, n.experiment_id);
    h5::read_scalar(open_first(file, {"entry0/sample/setpoint_temperature", "entry0/sample/setp_temperature"}),
                    n.set_temp);
    h5::read_scalar(open_first(file, {"entry0/sample/regulation_temperature", "entry0/sample/reg_temperature"}),
                    n.reg_temp);
    h5::read_scalar(open_dataset(file, "entry0/sample/temperature"), n.temperature);
    h5::read_scalar(open_dataset(file, "entry0/sample/sample_temperature"), n.temperature);
    h5::read_scalar(open_dataset(file, "entry0/sample/field"), n.mag_field);

    // 3. Geometry mode (an unreadable code leaves "4C").
    std::int32_t mode;
    if (h5::read_scalar(open_first(file, {g + "/SingleCrystalSettings/mode", g + "/mode"}), mode))
        n.geometry = mode == 0 ? "NB" : mode == 1 ? "4C" : mode == 2 ? "MT" : "??";

    // 4. Actual step.
    if (h5::read_scalar(open_dataset(file, "entry0/data_scan/actual_step"), n.actual_step)) n.is_actual_step = true;

    // 5. Detector data ordering: all 30 characters, no NUL cut.
    {
        Dataset ds = open_first(file, {g + "/Detector/data_ordering", g + "/Det1/data_ordering"});
        if (ds) {
            std::string buffer;
            h5::read_text_buffer(ds, 30, buffer);
            n.data_ordering = normalise_data_ordering(lower_case(buffer));
        } else {
            n.data_ordering = "unknown";
        }
    }

    // 6, 7. Reflection and UB matrix (stored row by row).
    h5::read_values(
        open_first(file, {g + "/SingleCrystalSettings/actual_reflection", g + "/SingleCrystalSettings/reflection"}),
        n.hkl.data(), 3);
    std::array<float, 9> ub;
    if (h5::read_values(open_dataset(file, g + "/SingleCrystalSettings/orientation_matrix"), ub.data(), 9)) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) n.ub[i][j] = ub[3 * i + j];
        n.is_ub = true;
    }

    // 8. Counts (required).
    if (!read_counts(file, n, raw)) return;

    // 9-12. Scanned variables, or the unscanned form.
    Dataset names = open_dataset(file, scanned_names);
    Dataset data = open_dataset(file, scanned_table);
    if (names && data)
        read_scanned(file, n, g, names, data);
    else
        read_unscanned(file, n, g);
}

}  // namespace kolt
