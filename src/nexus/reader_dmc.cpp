// DMC (PSI) layout: header and detector under "entry", the monitor under
// "entry1". Frames are stored with x running fastest and are transposed.
#include <string>

#include <kolt/nexus/reader_common.hpp>
#include <kolt/nexus/readers.hpp>

namespace kolt {

namespace {

constexpr std::size_t text_length = 80;
// From the detector's two-theta position (a4) to the centre of the detector.
constexpr float detector_centre_offset = 65.9474f;

// The datasets read per frame, which bound the frames of counts without values.
constexpr std::initializer_list<const char*> per_frame_datasets = {
    "entry1/monitor1/data",
    "entry/sample/rotation_angle",
    "entry/DMC/detector/detector_position",
};

// Gamma from the detector position when the file has one; otherwise from the
// one value of the wavelength dataset.
void read_detector_angle(hid_t file, NexusType& nexus, MovedFlags& moved) {
    const h5::Dataset position = h5::open_dataset(file, "entry/DMC/detector/detector_position");
    if (position) {
        read_frame_angle(position, slot_gamma, nexus, nexus.is_gamma, moved, 1.f, detector_centre_offset);
        return;
    }
    float v = 0.f;
    const char* const wavelength = "entry/DMC/monochromator/wavelength";
    const h5::Dataset ds = h5::open_dataset(file, wavelength);
    if (!ds) return;
    if (!h5::read_scalar(ds, v)) {
        if (nexus.nframes > 0) note_unusable_angle(nexus, wavelength, "cannot be read as one real");
        return;
    }
    fill_angle_slot(nexus, slot_gamma, v + detector_centre_offset);
    nexus.is_gamma = true;
}

}  // namespace

void read_nexus_psi_dmc(hid_t file, NexusType& nexus) {
    nexus.instrument_name = "dmc";
    h5::read_scalar(h5::open_dataset(file, "entry/DMC/monochromator/wavelength"), nexus.wavelength);
    h5::read_text(h5::open_dataset(file, "entry/user/name"), text_length, nexus.user);
    h5::read_text(h5::open_dataset(file, "entry/end_time"), text_length, nexus.end_time);
    nexus.geometry = "NB";

    std::string reason;
    switch (read_detector_counts(file, "entry/DMC/detector/data", FrameOrder::frames_z_x, per_frame_datasets, nexus,
                                 reason)) {
        case CountsResult::ok:
            break;
        case CountsResult::not_found:
            set_nexus_error("read_nexus_psi_dmc: data not found in nexus.");
            return;
        case CountsResult::error:
            set_nexus_error(counts_error_message("read_nexus_psi_dmc", reason));
            return;
    }

    if (!allocate_angles(nexus)) {
        set_nexus_error("read_nexus_psi_dmc: error reading counts.");
        return;
    }
    MovedFlags moved{};
    read_monitor(file, "entry1/monitor1/data", nexus);
    read_frame_angle(file, "entry/sample/rotation_angle", slot_omega, nexus, nexus.is_omega, moved, -1.f);
    read_detector_angle(file, nexus, moved);
    fill_angle_slot(nexus, slot_nu, 0.f);
    nexus.is_nu = true;
    set_scan_type(nexus, moved);
}

}  // namespace kolt
