/*
 * Fills a powder numor from a NeXus scan in one pass. init_powder_numor sizes the numor first;
 * then the scalars and texts are copied, the 2theta axis is set per instrument, the per-frame
 * table is filled row by row, the mean angles come from the first and last frames, and each
 * frame's image is flattened into a column of counts. Each read of a scan array goes through a
 * bounds-checked helper or a size clipped to the array's extent, so an inconsistent scan yields
 * zeros instead of reads outside its arrays.
 */
#include <kolt/numor/nexus_to_numor.hpp>

#include <algorithm>
#include <cstddef>
#include <string>

#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

namespace {

// angles(slot, f) of the scan, 0 where the table has no such element.
float angle_at(const NexusType& scan, int slot, std::int32_t f) {
    const auto& a = scan.angles;
    // A negative slot becomes a huge size_t and fails the extent test, so it also reads 0.
    if (f < 0 || static_cast<std::size_t>(slot) >= a.extent(0) || static_cast<std::size_t>(f) >= a.extent(1))
        return 0.f;
    return a(slot, f);
}

float value_at(const FArray<float, 1>& a, std::int32_t f) {
    return f >= 0 && static_cast<std::size_t>(f) < a.extent(0) ? a(f) : 0.f;
}

// Mean of the slot's first and last frame; 0 for a scan without frames.
float mean_angle(const NexusType& scan, int slot) {
    // The test guards nframes - 1. Example: with 11 frames, frames 0 and 10 are averaged.
    if (scan.nframes < 1) return 0.f;
    return (angle_at(scan, slot, 0) + angle_at(scan, slot, scan.nframes - 1)) * 0.5f;
}

// The angle slot a one-axis scan type names; -1 for any other type.
int slot_of_scan_type(std::string_view type) {
    // Names must match exactly and are case-sensitive; any other type, blank included, gives -1,
    // and then row 3 is not written.
    static constexpr std::pair<std::string_view, int> types[] = {
        {"phi", slot_phi},     {"chi", slot_chi}, {"omega", slot_omega}, {"gamma", slot_gamma},
        {"psi", slot_psi},     {"canne", slot_canne}, {"nu", slot_nu},   {"2theta", slot_2theta},
    };
    for (const auto& [name, slot] : types)
        if (type == name) return slot;
    return -1;
}

// Copies the z-x image of every frame into the numor's counts, z fastest.
template <class Element>
void copy_counts(PowderNumorType& numor, std::size_t nz, std::size_t nx, std::size_t ef, Element element) {
    const std::size_t npix = numor.counts.extent(0), nf = numor.counts.extent(1);
    // Frames beyond the numor's columns or the scan's frame extent are skipped, and pixels beyond
    // npix are dropped. Example: with nz 4, the pixel at z 2, x 1 goes to index 2 + 1 × 4 = 6.
    for (std::size_t f = 0; f < std::min(nf, ef); ++f) {
        float* out = numor.counts.column(f);
        for (std::size_t x = 0; x < nx; ++x)
            for (std::size_t z = 0; z < nz; ++z) {
                const std::size_t p = z + x * nz;
                if (p < npix) out[p] = static_cast<float>(element(z, x, f));
            }
    }
}

}  // namespace

void nexus_to_powder_numor(PowderNumorType& numor, const NexusType& scan) {
    // There is always at least one angle slot, so a scan with no moving axis still gets
    // frame_params rows 0 to 3; row 4 exists only when nmoving is 2 or more.
    const std::int32_t nangles = std::max(scan.nmoving, 1);
    init_powder_numor(numor, nangles, scan.npixels, scan.nframes);

    numor.numor = scan.numor;
    numor.principal_angle = scan.manip;
    // A trimmed geometry of "NB" selects calculated-angle type 1; any other geometry selects 0.
    numor.calc_angle_type = trim(scan.geometry) == "NB" ? 1 : 0;
    numor.title = trim(scan.experiment_id);
    numor.header = std::string(trim(scan.user)) + std::string(trim(scan.local_contact)) +
                   std::string(trim(scan.end_time));
    numor.instrument = trim_both(scan.instrument_name);
    numor.scan_type = scan.scan_type;
    numor.wave = scan.wavelength;
    numor.temp_setpnt = scan.set_temp;
    numor.temp_regul = scan.reg_temp;
    numor.temp_sample = scan.temperature;
    numor.mag_field = scan.mag_field;

    // The 2theta axis of a position-sensitive powder detector.
    numor.scan_start = scan.scan_start;
    numor.scan_step = scan.scan_step;
    const float pixels = static_cast<float>(scan.npixels);
    if (numor.instrument == "tk5") {
        if (scan.nframes > 0) numor.scan_start = angle_at(scan, slot_2theta, 0);
        // Example: a tk5 scan with 1024 pixels gets a step of 128 / 1024 = 0.125.
        if (scan.npixels != 0) numor.scan_step = 128.f / pixels;
    } else if (numor.instrument == "tk0") {
        if (scan.npixels != 0) numor.scan_step = 160.f / pixels;
    }
    // The cast to long long keeps npixels - 1 from overflowing. Example: start 10, step 0.125 and
    // 1024 pixels give 10 + 1023 × 0.125 = 137.875; with 0 pixels the width is start - step.
    numor.scan_width = numor.scan_start + static_cast<float>(static_cast<long long>(scan.npixels) - 1) * numor.scan_step;

    // Per-frame table, time and mean monitor.
    auto& fp = numor.frame_params;
    // The column count comes from the allocated table, not from scan.nframes, so the loop stays
    // inside frame_params.
    const std::int32_t nf = static_cast<std::int32_t>(fp.extent(1));
    const std::string_view type = trim(scan.scan_type);
    int row3 = -1, row4 = -1;
    // With 0 or 1 moving axes, row 3 comes from the scan type. Two moving axes fill rows 3 and 4
    // only for omega or canne scans, each paired with gamma. Any other combination writes neither
    // row.
    if (scan.nmoving <= 1) {
        row3 = slot_of_scan_type(type);
    } else if (scan.nmoving == 2 && type == "omega") {
        row3 = slot_omega, row4 = slot_gamma;
    } else if (scan.nmoving == 2 && type == "canne") {
        row3 = slot_canne, row4 = slot_gamma;
    }
    float time = 0.f, monitor = 0.f;
    for (std::int32_t f = 0; f < nf; ++f) {
        if (scan.is_timef) fp(0, f) = value_at(scan.timef, f);
        if (scan.is_monitor) fp(1, f) = value_at(scan.monitor, f);
        if (scan.is_total_counts) fp(2, f) = value_at(scan.total_counts, f);
        if (row3 >= 0) fp(3, f) = angle_at(scan, row3, f);
        if (row4 >= 0) fp(4, f) = angle_at(scan, row4, f);
        // The sums also take rows 0 and 1 when their flags are unset, and then they add whatever
        // value is already in the table.
        time += fp(0, f);
        monitor += fp(1, f);
    }
    numor.time = time;
    // This divides by scan.nframes, not by the table's columns. Example: monitors 100, 110 and 120
    // over 3 frames give 110.
    numor.monitor = scan.nframes > 0 ? monitor / static_cast<float>(scan.nframes) : 0.f;

    if (scan.is_phi) numor.angles[0] = mean_angle(scan, slot_phi);
    if (scan.is_chi) numor.angles[1] = mean_angle(scan, slot_chi);
    // Omega takes precedence over canne for angles[2], and 2theta over gamma for angles[3]; when
    // neither flag is set, that slot is not written.
    if (scan.is_omega)
        numor.angles[2] = mean_angle(scan, slot_omega);
    else if (scan.is_canne)
        numor.angles[2] = mean_angle(scan, slot_canne);
    if (scan.is_tth)
        numor.angles[3] = mean_angle(scan, slot_2theta);
    else if (scan.is_gamma)
        numor.angles[3] = mean_angle(scan, slot_gamma);
    if (scan.is_psi) numor.angles[4] = mean_angle(scan, slot_psi);

    // Counts, within what both the scan's sizes and its array hold.
    const auto within = [](std::int32_t size, std::size_t extent) {
        return std::min(static_cast<std::size_t>(std::max(size, 0)), extent);
    };
    if (!numor.counts.allocated()) return;
    if (scan.is_counts4d) {
        const auto& c = scan.counts4d;
        // With an empty fourth axis there is no first slice to read.
        if (c.extent(3) == 0) return;
        // The stride is the scan's nz, so each pixel keeps its place in the scan's layout. z
        // values beyond the array's own extent read 0; for example, with nz 4 and an extent of 3,
        // z 3 reads 0.
        const std::size_t ez = within(scan.nz, c.extent(0)), ex = within(scan.nx, c.extent(1));
        // The flattened index uses the scan's nz even when the array is narrower.
        copy_counts(numor, std::size_t(std::max(scan.nz, 0)), ex, within(scan.nframes, c.extent(2)),
                    [&](std::size_t z, std::size_t x, std::size_t f) { return z < ez ? c(z, x, f, 0) : 0; });
    } else {
        const auto& c = scan.counts;
        const std::size_t ez = within(scan.nz, c.extent(0)), ex = within(scan.nx, c.extent(1));
        copy_counts(numor, std::size_t(std::max(scan.nz, 0)), ex, within(scan.nframes, c.extent(2)),
                    [&](std::size_t z, std::size_t x, std::size_t f) { return z < ez ? c(z, x, f) : 0; });
    }
}

}  // namespace kolt
