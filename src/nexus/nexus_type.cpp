/*
 * Holds the NeXus module's error state and the helpers that reset, size and copy a scan record.
 * `reset` clears every header value, text and flag and releases the per-frame arrays, `angles` and
 * `counts4d`. It leaves the sizes, `actual_step`, `nmoving`, `npixels` and `counts` as they were.
 * The sized `initialise_nexus` stores the sizes first, then resets, then allocates arrays whose
 * extents come from the sizes clamped at zero. An allocation that fails leaves its array released
 * instead of throwing.
 */
#include <kolt/nexus/nexus_type.hpp>

#include <algorithm>

namespace kolt {

// Plain globals, not thread-local: every thread reading scans shares one flag and one message.
bool nexus_error = false;
std::string nexus_error_message;

void set_nexus_error(std::string_view message) {
    nexus_error = true;
    nexus_error_message.assign(message);
}

namespace {

// Clamps a signed size field to an extent: -3 gives 0, 7 gives 7.
std::size_t extent_of(std::int32_t size) { return static_cast<std::size_t>(std::max<std::int32_t>(0, size)); }

// Releasing before `resize` frees the old storage first. It also means a `resize` that throws
// leaves the array released, never holding its former contents.
template <class T, std::size_t R>
void make_zeroed(FArray<T, R>& a, const std::array<std::size_t, R>& ext) {
    a.release();
    try {
        a.resize(ext);
    } catch (...) {
        a.release();  // storage not to be had: the array stays absent
    }
}

void reset(NexusType& n) {
    n.manip = 0;
    n.is_counts4d = false;
    n.numor = 0;
    n.f_coupling = n.mag_field = n.reg_temp = n.scan_start = n.scan_step = n.scan_width = 0.f;
    n.set_temp = n.temperature = n.virtual_cgap = n.wavelength = 0.f;
    n.hkl = {};
    n.ub = {};
    for (std::string* t : {&n.data_ordering, &n.end_time, &n.experiment_id, &n.filcod, &n.filename,
                           &n.instrument_name, &n.scan_type, &n.source, &n.user, &n.local_contact,
                           &n.unusable_angle})
        t->clear();
    // Set back to the same default the struct declares, so a reset record and a fresh one agree on
    // `geometry`.
    n.geometry = "4C";
    for (bool* f : {&n.is_actual_step, &n.is_canne, &n.is_chi, &n.is_gamma, &n.is_mode, &n.is_monitor, &n.is_nu,
                    &n.is_omega, &n.is_phi, &n.is_psi, &n.is_timef, &n.is_total_counts, &n.is_tth, &n.is_ub,
                    &n.is_virtual})
        *f = false;
    n.phi_as_omega = 0;
    n.monitor.release();
    n.timef.release();
    n.total_counts.release();
    n.counts4d.release();
    n.angles.release();
}

}  // namespace

void initialise_nexus(NexusType& nexus) { reset(nexus); }

void initialise_nexus(NexusType& nexus, std::span<const std::int32_t> dims) {
    // Entries missing from `dims` read as 0: dims {10, 20} gives nz 10, nx 20, nframes 0 and ndim4
    // 0.
    const auto dim = [&](std::size_t i) { return i < dims.size() ? dims[i] : 0; };
    const bool four = dims.size() == 4;
    nexus.nz = dim(0);
    nexus.nx = dim(1);
    nexus.nframes = dim(2);
    nexus.ndim4 = four ? dim(3) : 0;
    // Runs after the sizes are stored because `reset` leaves sizes alone. `is_counts4d` is set
    // after it because `reset` clears that flag.
    reset(nexus);
    nexus.is_counts4d = four;

    const std::size_t nz = extent_of(nexus.nz), nx = extent_of(nexus.nx), nf = extent_of(nexus.nframes);
    make_zeroed(nexus.monitor, {nf});
    make_zeroed(nexus.timef, {nf});
    make_zeroed(nexus.total_counts, {nf});
    // One row per angle slot, so angles is (8, nframes).
    make_zeroed(nexus.angles, {std::size_t{n_angle_slots}, nf});
    if (four) {
        make_zeroed(nexus.counts4d, {nz, nx, nf, extent_of(nexus.ndim4)});
        // The 3-D `counts` array is not reallocated here; `fill(0)` zeroes whatever shape it
        // already has.
        nexus.counts.fill(0);
    } else {
        make_zeroed(nexus.counts, {nz, nx, nf});
    }
}

// Only the header travels. Sizes, arrays, `actual_step`, `nmoving`, `npixels`, `is_actual_step`,
// `is_counts4d`, `phi_as_omega` and `unusable_angle` stay as they are in `to`.
void copy_nexus_header(const NexusType& from, NexusType& to) {
    to.manip = from.manip;
    to.numor = from.numor;
    to.f_coupling = from.f_coupling;
    to.mag_field = from.mag_field;
    to.reg_temp = from.reg_temp;
    to.scan_start = from.scan_start;
    to.scan_step = from.scan_step;
    to.scan_width = from.scan_width;
    to.set_temp = from.set_temp;
    to.temperature = from.temperature;
    to.virtual_cgap = from.virtual_cgap;
    to.wavelength = from.wavelength;
    to.hkl = from.hkl;
    to.ub = from.ub;
    to.data_ordering = from.data_ordering;
    to.end_time = from.end_time;
    to.experiment_id = from.experiment_id;
    to.filcod = from.filcod;
    to.filename = from.filename;
    to.geometry = from.geometry;
    to.instrument_name = from.instrument_name;
    to.local_contact = from.local_contact;
    to.scan_type = from.scan_type;
    to.source = from.source;
    to.user = from.user;
    to.is_canne = from.is_canne;
    to.is_chi = from.is_chi;
    to.is_gamma = from.is_gamma;
    to.is_mode = from.is_mode;
    to.is_monitor = from.is_monitor;
    to.is_nu = from.is_nu;
    to.is_omega = from.is_omega;
    to.is_phi = from.is_phi;
    to.is_psi = from.is_psi;
    to.is_timef = from.is_timef;
    to.is_total_counts = from.is_total_counts;
    to.is_tth = from.is_tth;
    to.is_ub = from.is_ub;
    to.is_virtual = from.is_virtual;
}

}  // namespace kolt
