/*
 * Puts the default instrument into the process-wide record one field at a time, with unit setting
 * axes and zero motor counts, so that a later read or listing starts from known values.
 */
#include <kolt/instrument/instrument.hpp>

namespace kolt {

DiffractometerType current_instrm;
bool current_instrm_set = false;

void init_current_instrm() {
    DiffractometerType& d = current_instrm;
    d.info = "Current_Instrument";
    d.name = "";
    d.geom = "Eulerian_4C";
    d.blfr = "z-up";
    d.dist_units = "mm";
    d.rot_order = "xyz";
    d.angl_units = "deg";
    d.det_type = "";
    d.data_ordering = "unknown";
    d.dist_det = 0.0f;
    // The wavelength and both limits are equal, so a keyword listing of this non-Laue instrument
    // writes no WAVE_LIMITS line.
    d.wave = 0.5f;
    d.lambda_min = 0.5f;
    d.lambda_max = 0.5f;
    d.vert_size = 0.0f;
    d.horiz_size = 0.0f;
    d.anode_gap = 0.0f;
    d.cathode_gap = 0.0f;
    d.vert_pxel = 0;
    d.horiz_pxel = 0;
    d.is_tilted = false;
    d.rot_matrix = mat3_identity();
    d.gn_centre = {0.0f, 0.0f};
    d.tilt_angles = {0.0f, 0.0f, 0.0f};
    d.igeom = 0;
    d.ipsd = 0;
    // With e1, e2, e3 as the unit axes, the listing's E^-1 UB is UB itself.
    d.e1 = {1.0f, 0.0f, 0.0f};
    d.e2 = {0.0f, 1.0f, 0.0f};
    d.e3 = {0.0f, 0.0f, 1.0f};
    d.is_limited = false;
    // These limits equal the defaults the listing compares against, so an unlimited instrument
    // lists none of them.
    d.gam_pos_limits = {0.0f, 140.0f};
    d.gam_neg_limits = {0.0f, 0.0f};
    d.nu_limits = {-15.0f, 15.0f};
    d.resol = 0.5f;
    d.x_limits = {0.0f, 40.0f};
    d.z_limits = {0.0f, 40.0f};
    d.num_ang = 0;
    for (auto& n : d.ang_names) n.clear();
    for (auto& l : d.ang_limits) l = {0.0f, 0.0f};
    d.ang_offsets.fill(0.0f);
    d.ang_velocity.fill(1.0f);
    d.num_disp = 0;
    for (auto& n : d.disp_names) n.clear();
    for (auto& l : d.disp_limits) l = {0.0f, 0.0f};
    d.disp_offsets.fill(0.0f);
    d.det_off = {0.0f, 0.0f, 0.0f};
    // The tables and the resolution-surface sizes stay; their flags say they
    // no longer count.
    d.is_range_time = false;
    d.is_det_shifts = false;
    d.is_det_alphas = false;
    d.is_det_sigma_alphas = false;
    d.alpha_file = "";
    d.is_resol_surface = false;
}

}  // namespace kolt
