// What the shipped example holds: the instrument, the UB matrix and the scans
// written by make_examples. The end-to-end test of kts2hkl computes the
// expected tables from these values.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/h5_fixture.hpp"

namespace kolt::example {

// Instrument definition file: a four-circle diffractometer with a flat
// detector of 16 x 8 pixels of 4 mm at 400 mm, centre taken from the scans,
// first stored pixel at the bottom left. Its wavelength serves for every
// scan (a WOMBAT file gives none of its own).
inline constexpr const char* kInstrumentFile = "example.instr";
inline constexpr int kHorizPixels = 16;
inline constexpr int kVertPixels = 8;
inline constexpr float kPitch = 4.0f;       // mm, both directions
inline constexpr float kDistance = 400.0f;  // mm
inline constexpr float kWave = 1.383f;      // angstrom

inline const char* instrument_text() {
    return "! Example diffractometer for kts2hkl: four-circle cradle, flat area detector\n"
           "INFO     Example four-circle diffractometer with a flat area detector\n"
           "NAME     EXAMPLE\n"
           "GEOM     2 Eulerian_4C\n"
           "BLFR     z-up\n"
           "DIST_UNITS mm\n"
           "ANGL_UNITS deg\n"
           "DET_TYPE flat ipsd 2\n"
           "DIST_DET 400.0\n"
           "! horizontal size, vertical size, horizontal pixels, vertical pixels\n"
           "DIM_XZ   64.0 32.0 16 8\n"
           "! horizontal (cathode) and vertical (anode) pitch\n"
           "GAPS_DET 4.0 4.0\n"
           "DATA_ORDERING bottom left\n"
           "! the wavelength of every scan (a value below 0.01 selects each scan's own)\n"
           "WAVE     1.383\n";
}

// UB matrix of the KTS file, row by row.
inline constexpr float kUb[3][3] = {{0.1732f, -0.1000f, 0.0000f}, {0.1000f, 0.1732f, 0.0000f}, {0.0000f, 0.0000f, 0.1429f}};

// One scan in the facility's own (OXR) layout. Omega moves by domega per
// frame; the other angles are fixed.
struct OxrScan {
    std::string file;
    std::int32_t run = 0;
    std::int32_t mode = 1;  // 1 four-circle ("4C"), 0 normal beam ("NB")
    float wavelength = 1.0f;
    int nz = kVertPixels;
    int nx = kHorizPixels;
    int nframes = 4;
    float omega0 = 0.f, domega = 0.f;
    float phi = 0.f, chi = 0.f, gamma = 0.f, nu = 0.f;
};

inline const std::vector<OxrScan>& oxr_scans() {
    static const std::vector<OxrScan> scans = {
        {"oxr_000101.nxs", 101, 1, 1.383f, kVertPixels, kHorizPixels, 4, 10.0f, 0.5f, 30.0f, 45.0f, 25.0f, 0.0f},
        {"oxr_000102.nxs", 102, 0, 1.383f, kVertPixels, kHorizPixels, 3, -5.0f, 1.0f, 0.0f, 0.0f, 40.0f, 5.0f},
    };
    return scans;
}

inline float oxr_omega(const OxrScan& s, int frame) { return s.omega0 + static_cast<float>(frame) * s.domega; }

// Counts of pixel (z, x) of frame f (0-based): a peak near the detector
// centre in the middle frame on a small background.
inline std::int32_t oxr_count(const OxrScan& s, int z, int x, int f) {
    const double dz = z - 0.5 * (s.nz - 1), dx = x - 0.5 * (s.nx - 1), df = f - 0.5 * (s.nframes - 1);
    return 2 + (z + 2 * x + f) % 3 + static_cast<std::int32_t>(500.0 * std::exp(-(dz * dz + dx * dx) / 6.0 - df * df));
}

// Scans of the other facilities' layouts, written by the test fixture's
// example writers with these settings (normal beam, omega scan).
inline test::ExampleScan other_layout_scan() {
    test::ExampleScan s;
    s.nframes = 5;
    s.nz = 6;
    s.nx = 8;
    s.wavelength = kWave;
    s.geometry = "NB";
    s.omega_start = 20.f;
    s.omega_step = 0.25f;
    s.gamma = 45.f;
    s.nu = 0.f;
    s.peak = 400.f;
    s.background = 3.f;
    return s;
}
inline constexpr const char* kZebraFile = "zebra_example.hdf";
inline constexpr const char* kDmcFile = "dmc_example.hdf";
inline constexpr const char* kWombatFile = "wombat_example.nx.hdf";

inline constexpr const char* kKtsFile = "example.kts";

}  // namespace kolt::example
