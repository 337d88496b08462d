// Writes the example of kts2hkl into a directory (the current one by default):
// example.kts, example.instr and the scans it lists.
//
//   make_examples [directory]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "example_scans.hpp"
#include "support/h5_fixture.hpp"

namespace {

using namespace kolt::example;
using kolt::test::H5Fixture;

// Writes one scan in the OXR layout through H5Fixture, one dataset or attribute per call. h.ok()
// gives the overall result.
bool write_oxr(const std::string& path, const OxrScan& s) {
    H5Fixture h(path);
    const std::string g = "/entry0/instrument";
    h.text(g + "/name", "example", 20);
    h.scalar("/entry0/run_number", s.run);
    h.scalar("/entry0/wavelength", s.wavelength);
    h.text("/entry0/user/name", "Example User", 80);
    h.text("/entry0/end_time", "2024-01-01 12:00:00", 80);
    h.scalar(g + "/SingleCrystalSettings/mode", s.mode);
    h.text(g + "/Detector/data_ordering", "bottomleftrowmajor", 30);
    // The 9 values of kUb are flattened row by row and stored with shape {3, 3}.
    std::vector<float> ub;
    for (const auto& row : kUb)
        for (float v : row) ub.push_back(v);
    h.floats(g + "/SingleCrystalSettings/orientation_matrix", ub, {3, 3});

    // Appended frame by frame, then x, then z, which matches the shape {nframes, nx, nz}. The
    // first scan gives 4 * 16 * 8 = 512 values.
    std::vector<std::int32_t> counts;
    for (int f = 0; f < s.nframes; ++f)
        for (int x = 0; x < s.nx; ++x)
            for (int z = 0; z < s.nz; ++z) counts.push_back(oxr_count(s, z, x, f));
    h.ints("/entry0/data_scan/detector_data/data", counts,
           {static_cast<hsize_t>(s.nframes), static_cast<hsize_t>(s.nx), static_cast<hsize_t>(s.nz)});

    // Scanned variables: one row of nframes values per name.
    const std::vector<std::string> names = {"omega", "Monitor1", "AcquisitionSpy", "Detector"};
    // Row i of table belongs to names[i], so rows are appended in the same order: omega per frame,
    // 10000, 1, and the frame's total count. With 4 names this gives shape {4, nframes}.
    std::vector<float> table;
    for (int f = 0; f < s.nframes; ++f) table.push_back(oxr_omega(s, f));
    for (int f = 0; f < s.nframes; ++f) table.push_back(10000.f);
    for (int f = 0; f < s.nframes; ++f) table.push_back(1.f);
    for (int f = 0; f < s.nframes; ++f) {
        double total = 0;
        for (int x = 0; x < s.nx; ++x)
            for (int z = 0; z < s.nz; ++z) total += oxr_count(s, z, x, f);
        table.push_back(static_cast<float>(total));
    }
    h.vlen_texts("/entry0/data_scan/scanned_variables/variables_names/name", names);
    h.floats("/entry0/data_scan/scanned_variables/data", table,
             {static_cast<hsize_t>(names.size()), static_cast<hsize_t>(s.nframes)});
    // Axes that do not move.
    h.scalar(g + "/phi/value", s.phi);
    h.scalar(g + "/chi/value", s.chi);
    h.scalar(g + "/gamma/value", s.gamma);
    h.scalar(g + "/nu/value", s.nu);
    return h.ok();
}

// Binary mode writes the newlines unchanged. The result is true only if the stream is still good
// after the write.
bool write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

std::string kts_text() {
    std::string t = "! Example control file of kts2hkl\n";
    t += "instrument_file example.instr\n";
    // The count must match the files listed after it: two OXR scans plus the ZEBRA, DMC and WOMBAT
    // files make 5.
    t += "scans 5\n";
    for (const auto& s : oxr_scans()) t += s.file + "\n";
    t += std::string(kZebraFile) + "\n" + kDmcFile + "\n" + kWombatFile + "\n";
    t += "ubmat\n";
    char row[80];
    for (const auto& r : kUb) {
        // Each UB row is printed with four decimals, e.g. "    0.1732  -0.1000   0.0000".
        std::snprintf(row, sizeof row, "  %8.4f %8.4f %8.4f\n", r[0], r[1], r[2]);
        t += row;
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
    const auto at = [&](const std::string& name) { return (dir / name).string(); };
    // Placing && ok after each call writes every file even after an earlier failure, and the
    // failure is kept.
    bool ok = write_text(at(kInstrumentFile), instrument_text()) && write_text(at(kKtsFile), kts_text());
    for (const auto& s : oxr_scans()) ok = write_oxr(at(s.file), s) && ok;
    // The same ExampleScan settings feed all three writers.
    const kolt::test::ExampleScan other = other_layout_scan();
    ok = kolt::test::write_example_zebra(at(kZebraFile), other) && ok;
    ok = kolt::test::write_example_dmc(at(kDmcFile), other) && ok;
    ok = kolt::test::write_example_wombat(at(kWombatFile), other) && ok;
    if (!ok) {
        std::fprintf(stderr, "make_examples: could not write the example into %s\n", dir.string().c_str());
        return 1;
    }
    return 0;
}
