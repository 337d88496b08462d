// The built-in Laue and four-circle diffractometers.
#include <exception>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/orientation.hpp>

namespace kolt {

namespace {

// Orientation of the built-in crystal.
const Mat3f kDefaultUb = {{{-0.0989455f, 0.0045075f, -0.1588914f},
                           {0.0671905f, -0.1487497f, -0.0460609f},
                           {-0.1005396f, -0.0642365f, 0.0607861f}}};

}  // namespace

// Replaces current_instrm by one of two built-in instruments and builds its detector tables. It
// then sets the orientation from kDefaultUb with the branch's wave value and marks the instrument
// as set. laue_limits is read only in the Laue branch.
void set_default_diffractometer(bool laue, const std::optional<std::array<float, 2>>& laue_limits) {
    DiffractometerType& d = current_instrm;

    // Every name, limit, offset and axis is reset first so nothing of an earlier instrument
    // survives; the three axes become the unit vectors.
    for (auto& n : d.ang_names) n.clear();
    for (auto& n : d.disp_names) n.clear();
    for (auto& l : d.ang_limits) l = {0.0f, 0.0f};
    for (auto& l : d.disp_limits) l = {0.0f, 0.0f};
    d.disp_offsets.fill(0.0f);
    d.det_off = {0.0f, 0.0f, 0.0f};
    d.e1 = {1.0f, 0.0f, 0.0f};
    d.e2 = {0.0f, 1.0f, 0.0f};
    d.e3 = {0.0f, 0.0f, 1.0f};

    float wave;
    if (laue) {
        d.info = "Default Laue diffractrometer";
        d.name = "LaueDiff";
        d.geom = "Laue";
        d.igeom = 3;
        // Without laue_limits the wavelength range is 0.7 to 5.5.
        const std::array<float, 2> lim = laue_limits.value_or(std::array<float, 2>{0.7f, 5.5f});
        d.lambda_min = lim[0];
        d.lambda_max = lim[1];
        d.vert_pxel = 1980;
        d.horiz_pxel = 2560;
        d.vert_size = 198.0f;
        d.horiz_size = 256.0f;
        d.anode_gap = 0.0f;
        d.cathode_gap = 0.0f;
        d.ang_names[0] = "gamm";
        d.ang_limits[0] = {2.0f, 175.0f};
        wave = 2.0f;
    } else {
        d.info = "Default 4-cercles diffractrometer";
        d.name = "4C-Diff";
        d.geom = "4C-Diff High-Ch";
        d.igeom = 2;
        d.vert_pxel = 32;
        d.horiz_pxel = 32;
        d.vert_size = 64.0f;
        d.horiz_size = 64.0f;
        d.anode_gap = 2.0f;
        d.cathode_gap = 2.0f;
        d.ang_names[0] = "2Theta";
        d.ang_limits[0] = {2.0f, 130.0f};
        wave = 0.71f;
    }
    d.dist_det = 488.0f;

    d.blfr = "z-up";
    d.dist_units = "mm";
    d.angl_units = "deg";
    d.det_type = "Flat_rect";
    d.ipsd = 2;
    // Four angles: slot 0 was named in the branch above, and slots 1 to 3 are the same for both
    // instruments.
    d.num_ang = 4;
    d.num_disp = 0;
    d.ang_names[1] = "Omega";
    d.ang_limits[1] = {1.0f, 49.0f};
    d.ang_names[2] = "Chi";
    d.ang_limits[2] = {77.0f, 202.0f};
    d.ang_names[3] = "Phi";
    d.ang_limits[3] = {-180.0f, 180.0f};

    // The tables are made here, when the instrument is chosen (the Laue
    // detector's table takes some 20 MB).
    const auto nv = static_cast<std::size_t>(d.vert_pxel), nh = static_cast<std::size_t>(d.horiz_pxel);
    // The Laue sizes give 1980 × 2560 = 5,068,800 entries in det_alphas, each set to 1, and
    // det_shifts gets one entry per column. If allocation fails, the failure is caught, both
    // tables are released and the error is reported, so the function still goes on to set the
    // orientation.
    try {
        d.det_alphas.release();
        d.det_shifts.release();
        d.det_alphas.resize({nv, nh});
        d.det_alphas.fill(1.0f);
        d.det_shifts.resize({nh});
    } catch (const std::exception&) {  // storage exhausted: reported, never thrown on
        d.det_alphas.release();
        d.det_shifts.release();
        report_flag_error("Set_Default_Diffractometer: not enough memory for the detector tables");
    }

    // Runs whether or not the tables were allocated.
    set_orientation_ub(wave, kDefaultUb);
    current_instrm_set = true;
}

}  // namespace kolt
