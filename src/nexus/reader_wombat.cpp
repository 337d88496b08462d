// WOMBAT (ANSTO) layout: everything under "entry1", no wavelength. Frames are
// stored with x running fastest and are transposed.
#include <string>

#include <kolt/nexus/reader_common.hpp>
#include <kolt/nexus/readers.hpp>

namespace kolt {

namespace {

constexpr std::size_t text_length = 80;
// From the detector's azimuthal angle to gamma.
constexpr float azimuthal_offset = 60.f;

// The datasets read per frame, which bound the frames of counts without values.
constexpr std::initializer_list<const char*> per_frame_datasets = {
    "entry1/monitor/bm1_counts",
    "entry1/sample/euler_phi",
    "entry1/sample/euler_chi",
    "entry1/sample/euler_omega",
    "entry1/sample/msom",
    "entry1/sample/rotate",
    "entry1/sample/azimuthal_angle",
};

// The omega dataset of the geometry: Euler omega on a four-circle stage,
// otherwise msom, else rotate (an invalid handle when none opens).
h5::Dataset open_omega(hid_t file, const NexusType& nexus) {
    if (nexus.geometry == "4C") return h5::open_dataset(file, "entry1/sample/euler_omega");
    return h5::open_first(file, {"entry1/sample/msom", "entry1/sample/rotate"});
}

}  // namespace

void read_nexus_ansto_wombat(hid_t file, NexusType& nexus) {
    nexus.instrument_name = "wombat";
    h5::read_text(h5::open_dataset(file, "entry1/user/name"), text_length, nexus.user);
    h5::read_text(h5::open_dataset(file, "entry1/end_time"), text_length, nexus.end_time);
    nexus.geometry = h5::dataset_exists(file, "entry1/sample/euler_omega") ? "4C" : "NB";

    std::string reason;
    switch (read_detector_counts(file, "entry1/data/hmm_xy", FrameOrder::frames_z_x, per_frame_datasets, nexus,
                                 reason)) {
        case CountsResult::ok:
            break;
        case CountsResult::not_found:
            set_nexus_error("read_nexus_ansto_wombat: data not found in nexus.");
            return;
        case CountsResult::error:
            set_nexus_error(counts_error_message("read_nexus_ansto_wombat", reason));
            return;
    }

    if (!allocate_angles(nexus)) {
        set_nexus_error("read_nexus_ansto_wombat: error reading counts.");
        return;
    }
    MovedFlags moved{};
    read_monitor(file, "entry1/monitor/bm1_counts", nexus);
    read_frame_angle(file, "entry1/sample/euler_phi", slot_phi, nexus, nexus.is_phi, moved);
    read_frame_angle(file, "entry1/sample/euler_chi", slot_chi, nexus, nexus.is_chi, moved);
    read_frame_angle(open_omega(file, nexus), slot_omega, nexus, nexus.is_omega, moved);
    read_frame_angle(file, "entry1/sample/azimuthal_angle", slot_gamma, nexus, nexus.is_gamma, moved, 1.f,
                     azimuthal_offset);
    fill_angle_slot(nexus, slot_nu, 0.f);
    set_scan_type(nexus, moved);
}

}  // namespace kolt
