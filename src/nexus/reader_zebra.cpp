// ZEBRA (PSI single-crystal diffractometer) layout: everything under "entry1".
#include <string>

#include <kolt/nexus/reader_common.hpp>
#include <kolt/nexus/readers.hpp>

namespace kolt {

namespace {

constexpr std::size_t text_length = 80;

// The datasets read per frame, which bound the frames of counts without values.
constexpr std::initializer_list<const char*> per_frame_datasets = {
    "entry1/beam_monitor/data",
    "entry1/sample/phi",
    "entry1/sample/chi",
    "entry1/sample/rotation_angle",
    "entry1/ZEBRA/area_detector2/polar_angle",
    "entry1/ZEBRA/area_detector2/tilt_angle",
};

// The read's result is dropped, so a missing text dataset is not reported as an error.
void read_text_into(hid_t file, const char* path, std::string& text) {
    h5::read_text(h5::open_dataset(file, path), text_length, text);
}

// As with text, a failed scalar read is ignored and reading goes on.
void read_float_into(hid_t file, const char* path, float& value) {
    h5::read_scalar(h5::open_dataset(file, path), value);
}

// Geometry from the mode text, compared as stored once the outer blanks are
// gone: "nb" normal beam, "bi" four-circle, anything else "??". Without a
// readable mode the geometry keeps its value.
void read_mode(hid_t file, NexusType& nexus) {
    std::string mode;
    // An unreadable mode returns here, before the geometry is touched.
    if (!h5::read_text(h5::open_dataset(file, "entry1/zebra_mode"), text_length, mode)) return;
    const auto last = mode.find_last_not_of(' ');
    mode = last == std::string::npos ? std::string() : mode.substr(0, last + 1);
    mode.erase(0, mode.find_first_not_of(' '));
    if (mode == "nb")
        nexus.geometry = "NB";
    else if (mode == "bi")
        nexus.geometry = "4C";
    else
        nexus.geometry = "??";
}

// The file holds UB row by row.
void read_ub(hid_t file, NexusType& nexus) {
    float v[9];
    // Unless all nine values are read, ub and is_ub are left as they were.
    if (!h5::read_values(h5::open_dataset(file, "entry1/sample/UB"), v, 9)) return;
    // Row-major unpacking: v[5] (i = 1, j = 2) goes to ub[1][2].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) nexus.ub[i][j] = v[3 * i + j];
    nexus.is_ub = true;
}

}  // namespace

void read_nexus_psi_zebra(hid_t file, NexusType& nexus) {
    nexus.instrument_name = "zebra";
    read_float_into(file, "entry1/ZEBRA/monochromator/wavelength", nexus.wavelength);
    read_text_into(file, "entry1/user/name", nexus.user);
    read_text_into(file, "entry1/end_time", nexus.end_time);
    read_mode(file, nexus);
    read_float_into(file, "entry1/sample/h", nexus.hkl[0]);
    read_float_into(file, "entry1/sample/k", nexus.hkl[1]);
    read_float_into(file, "entry1/sample/l", nexus.hkl[2]);
    read_ub(file, nexus);

    std::string reason;
    switch (read_detector_counts(file, "entry1/ZEBRA/area_detector2/data", FrameOrder::frames_x_z,
                                 per_frame_datasets, nexus, reason)) {
        case CountsResult::ok:
            break;
        // Both failures return before the angles are allocated, so no per-frame value is read for
        // a file without usable counts.
        case CountsResult::not_found:
            set_nexus_error("read_nexus_psi_zebra: data not found in nexus.");
            return;
        case CountsResult::error:
            set_nexus_error(counts_error_message("read_nexus_psi_zebra", reason));
            return;
    }

    // Angles are allocated only after the counts are read; a failure here also ends the read
    // before any angle dataset is opened.
    if (!allocate_angles(nexus)) {
        set_nexus_error("read_nexus_psi_zebra: error reading counts.");
        return;
    }
    // All flags start at zero; each read_frame_angle call may set its slot's flag, so
    // set_scan_type must run after every angle has been read.
    MovedFlags moved{};
    read_monitor(file, "entry1/beam_monitor/data", nexus);
    read_frame_angle(file, "entry1/sample/phi", slot_phi, nexus, nexus.is_phi, moved);
    read_frame_angle(file, "entry1/sample/chi", slot_chi, nexus, nexus.is_chi, moved);
    read_frame_angle(file, "entry1/sample/rotation_angle", slot_omega, nexus, nexus.is_omega, moved);
    read_frame_angle(file, "entry1/ZEBRA/area_detector2/polar_angle", slot_gamma, nexus, nexus.is_gamma, moved);
    // The detector's tilt angle fills the nu slot, and its polar angle the gamma slot.
    read_frame_angle(file, "entry1/ZEBRA/area_detector2/tilt_angle", slot_nu, nexus, nexus.is_nu, moved);
    set_scan_type(nexus, moved);
}

}  // namespace kolt
