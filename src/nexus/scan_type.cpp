#include <algorithm>
#include <cmath>

#include <kolt/foundation/core/ftext.hpp>
#include <kolt/nexus/readers.hpp>

namespace kolt {

namespace {

struct AxisName {
    const char* name;
    int manip;  // 0: manip is not changed
};

constexpr AxisName axis_names[n_angle_slots] = {
    {"phi", 4}, {"chi", 3}, {"omega", 2}, {"gamma", 1}, {"psi", 0}, {"canne", 0}, {"nu", 0}, {"2theta", 1},
};

}  // namespace

void set_scan_type(NexusType& nexus, const MovedFlags& moved) {
    nexus.scan_type = "unknown";
    nexus.nmoving = static_cast<std::int32_t>(std::count(moved.begin(), moved.end(), 1));

    // A record without frames (or with fewer angles than frames) has no
    // first and last frame to compare.
    const std::int32_t nframes = nexus.nframes;
    if (nframes < 1 || nexus.angles.extent(0) < n_angle_slots ||
        nexus.angles.extent(1) < static_cast<std::size_t>(nframes))
        return;
    auto& a = nexus.angles;
    const std::size_t lastf = static_cast<std::size_t>(nframes - 1);
    const auto first = [&](int s) { return a(s, 0); };
    const auto last = [&](int s) { return a(s, lastf); };
    const auto set_step = [&] {
        if (nframes >= 2) nexus.scan_step = nexus.scan_width / static_cast<float>(nframes - 1);
    };

    if (nexus.nmoving == 1) {
        const int s = static_cast<int>(std::find(moved.begin(), moved.end(), 1) - moved.begin());
        nexus.scan_type = axis_names[s].name;
        if (axis_names[s].manip != 0) nexus.manip = axis_names[s].manip;
        nexus.scan_start = first(s);
        nexus.scan_width = last(s) - first(s);
        if (s == slot_phi && (nexus.phi_as_omega & 1) != 0) {
            nexus.manip = 2;
            nexus.scan_type = "omega";
            for (std::size_t f = 0; f <= lastf; ++f) {
                a(slot_omega, f) = a(slot_phi, f);
                a(slot_phi, f) = 0.f;
            }
        }
        set_step();
        return;
    }
    if (nexus.nmoving != 2) return;

    const bool omega = moved[slot_omega] == 1, gamma = moved[slot_gamma] == 1, tth = moved[slot_2theta] == 1;
    int s;
    if (omega && (gamma || tth)) {
        s = slot_omega;
        nexus.scan_type = "omega";
    } else if (gamma && tth) {
        s = slot_canne;
        nexus.scan_type = "canne";
    } else {
        return;
    }
    nexus.manip = 2;
    nexus.scan_start = first(s);
    nexus.scan_width = last(s) - first(s);
    set_step();
    const int k = text_equal(nexus.instrument_name, "tk7") ? slot_2theta : slot_gamma;
    // The scan axis may not have moved at all (canne in a gamma + 2theta
    // scan): a zero width gives no coupling rather than an infinite one.
    float coupling = 0.f;
    if (nexus.scan_width != 0.f) coupling = (last(k) - first(k)) / nexus.scan_width;
    nexus.f_coupling = std::isfinite(coupling) ? coupling : 0.f;
}

}  // namespace kolt
