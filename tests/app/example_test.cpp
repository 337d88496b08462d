// The shipped example converted by the built program, every line checked
// against h, k, l computed here from the geometry formulas in double precision.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_scans.hpp"
#include "support/h5_fixture.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using M3 = std::array<std::array<double, 3>, 3>;
using V3 = std::array<double, 3>;

// Scan angles are in degrees while the std trigonometric functions take radians, hence these two
// converters.
constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180.0; }
double deg(double r) { return r * 180.0 / kPi; }

// Inverts through the adjugate over the determinant. The cyclic indices (i+1)%3 and (i+2)%3 give
// each cofactor its sign without a (-1)^(i+j) factor, and writing into c[j][i] stores the
// transpose directly.
M3 inverse(const M3& a) {
    M3 c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[j][i] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];  // adjugate
        }
    // Expands the determinant along row 0, using the cofactors already held in column 0 of c.
    const double det = a[0][0] * c[0][0] + a[0][1] * c[1][0] + a[0][2] * c[2][0];
    for (auto& row : c)
        for (double& v : row) v /= det;
    return c;
}

// One expected scan: its table name, geometry and per-frame angles.
struct Expected {
    // Name of the data file read, which is also the name printed in the console's Reading line.
    std::string file;
    // Name of the table the program writes for this scan, read back from the run directory.
    std::string table;
    // When true, chi and phi rotations follow the omega rotation in expected_hkl; otherwise only
    // omega is applied.
    bool four_circle;
    int nz, nx, nframes;
    // Omega for a 0-based frame index, so each frame can carry its own angle.
    std::function<double(int)> omega;
    double phi, chi, gamma0, nu0;
    // Expected counts for (z, x, frame), compared with the Counts column of the table.
    std::function<std::int32_t(int, int, int)> count;
};

// h, k, l of pixel (iv, ih) of one frame.
V3 expected_hkl(const Expected& e, const M3& ubinv, int iv, int ih, int f) {
    using namespace example;
    // Offset of the pixel centre from the detector middle. With 5 horizontal pixels the middle is
    // at 2, so pixel 0 lies 2 pitches to the left.
    const double xd = (ih - 0.5 * (kHorizPixels - 1)) * kPitch;
    const double zd = (iv - 0.5 * (kVertPixels - 1)) * kPitch;
    const double y = kDistance;
    // Pixel gamma is the frame's gamma0 plus the horizontal angle seen from the sample. Nu
    // measures elevation over the horizontal distance hypot(xd, y), not over y alone.
    const double g = rad(e.gamma0 + deg(std::atan2(xd, y)));
    const double n = rad(e.nu0 + deg(std::atan2(zd, std::hypot(xd, y))));
    const double lambda = kWave;
    // Laboratory frame, then back through omega (and chi, phi for 4C).
    V3 v = {std::sin(g) * std::cos(n) / lambda, (std::cos(g) * std::cos(n) - 1.0) / lambda, std::sin(n) / lambda};
    const double om = rad(e.omega(f));
    // Rotation about z by omega, mixing only the first two components.
    v = {std::cos(om) * v[0] - std::sin(om) * v[1], std::sin(om) * v[0] + std::cos(om) * v[1], v[2]};
    if (e.four_circle) {
        const double c = rad(e.chi), p = rad(e.phi);
        // The chi rotation mixes x and z; the phi rotation after it mixes x and y.
        v = {std::cos(c) * v[0] - std::sin(c) * v[2], v[1], std::sin(c) * v[0] + std::cos(c) * v[2]};
        v = {std::cos(p) * v[0] - std::sin(p) * v[1], std::sin(p) * v[0] + std::cos(p) * v[1], v[2]};
    }
    V3 h{};
    // h, k, l are the inverse UB matrix applied to the rotated vector.
    for (int i = 0; i < 3; ++i) h[i] = ubinv[i][0] * v[0] + ubinv[i][1] * v[1] + ubinv[i][2] * v[2];
    return h;
}

// Lists every table the example run should produce, in the order the program reads them. This
// order also fixes the expected console text.
std::vector<Expected> expected_scans() {
    using namespace example;
    std::vector<Expected> list;
    for (const OxrScan& s : oxr_scans()) {
        // The table name is the file name up to its first dot plus ".hkl", e.g. "scan.dat" gives
        // "scan.hkl". Mode 1 marks a four-circle scan.
        list.push_back({s.file, s.file.substr(0, s.file.find('.')) + ".hkl", s.mode == 1, s.nz, s.nx, s.nframes,
                        [s](int f) { return s.omega0 + f * static_cast<double>(s.domega); }, s.phi, s.chi, s.gamma,
                        s.nu, [s](int z, int x, int f) { return oxr_count(s, z, x, f); }});
    }
    // The three other-layout files share one scan description. They are treated as
    // non-four-circle, with phi and chi set to 0.
    const test::ExampleScan d = other_layout_scan();
    const auto other = [&](const std::string& file, const std::string& table) {
        list.push_back({file, table, false, d.nz, d.nx, d.nframes,
                        [d](int f) { return d.omega_start + f * static_cast<double>(d.omega_step); }, 0, 0, d.gamma,
                        d.nu, [d](int z, int x, int f) { return test::example_count(d, z, x, f); }});
    };
    other(kZebraFile, "zebra_example.hkl");
    other(kDmcFile, "dmc_example.hkl");
    other(kWombatFile, "wombat_example.hkl");
    return list;
}

// Copies the examples into a fresh directory and runs the built program on example.kts there. It
// then checks every table line and the whole console output.
TEST(Example, ProgramConvertsTheShippedExample) {
    test::TempDir dir;
    const std::filesystem::path src = std::filesystem::path(KOLT_SOURCE_DIR) / "examples";
    for (const auto& entry : std::filesystem::directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        // Sources and any .hkl tables already in the examples are skipped, so the tables read back
        // can only come from this run.
        if (ext == ".cpp" || ext == ".hpp" || ext == ".hkl") continue;
        std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    const auto [status, out] = test::run_program(KOLT_PROGRAM, dir.path(), "example.kts");
    EXPECT_EQ(status, 0) << out;

    M3 ub;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) ub[i][j] = example::kUb[i][j];
    const M3 ubinv = inverse(ub);

    std::string console;
    for (const Expected& e : expected_scans()) {
        console += "    Reading " + e.file + "\n";
        // Console frame numbers are 1-based and right-aligned in six characters.
        for (int f = 1; f <= e.nframes; ++f) {
            char l[64];
            std::snprintf(l, sizeof l, "        Processing frame %6d of %6d\n", f, e.nframes);
            console += l;
        }
        std::istringstream in(test::read_file(dir.file(e.table)));
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << e.table;
        EXPECT_EQ(line, "         H         K         L    Counts   Pixel Z   Pixel X     Frame");
        // The expected row order has frame outermost, then horizontal pixel, then vertical pixel
        // innermost.
        for (int f = 0; f < e.nframes; ++f)
            for (int ih = 0; ih < e.nx; ++ih)
                for (int iv = 0; iv < e.nz; ++iv) {
                    ASSERT_TRUE(std::getline(in, line)) << e.table;
                    // Seven fields of ten characters each.
                    ASSERT_EQ(line.size(), 70u) << line;
                    const V3 h = expected_hkl(e, ubinv, iv, ih, f);
                    for (int c = 0; c < 3; ++c) {
                        const double got = std::stod(line.substr(10 * c, 10));
                        // The 1.5e-4 tolerance covers rounding to the printed decimals plus the
                        // program's lower-precision arithmetic against the double-precision values
                        // computed here.
                        EXPECT_NEAR(got, h[c], 1.5e-4) << e.table << " frame " << f << ": " << line;
                    }
                    // Data ordering "bottom left": pixel numbers as stored.
                    EXPECT_EQ(std::stoi(line.substr(30, 10)), e.count(iv, ih, f)) << line;
                    EXPECT_EQ(std::stoi(line.substr(40, 10)), iv) << line;
                    EXPECT_EQ(std::stoi(line.substr(50, 10)), ih) << line;
                    // The Frame column is 1-based while f counts from 0.
                    EXPECT_EQ(std::stoi(line.substr(60, 10)), f + 1) << line;
                }
        // Any extra line means the table holds more rows than frames times pixels.
        EXPECT_FALSE(std::getline(in, line)) << e.table << " has extra lines";
    }
    // Compared only once all scans are read, so the console text must match across every scan in
    // order.
    EXPECT_EQ(out, console);
}

}  // namespace
}  // namespace kolt
