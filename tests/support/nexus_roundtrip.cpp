/*
 * Test helpers that write small NeXus files through H5Fixture and read them back: a counts dataset
 * whose values encode their own indices, a generic write-then-read_nexus round trip, an example
 * OXR scan in two instrument layouts, and display_nexus output captured as a string.
 */
#include "support/nexus_roundtrip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <kolt/nexus/display_nexus.hpp>

#include "support/tmpdir.hpp"

namespace kolt::test {

// f=1, s=2, x=3 holds 123; the values stay distinct only while slow and fast are below 10.
void indexed_counts(H5Fixture& h, const std::string& path, int nframes, int slow, int fast) {
    std::vector<std::int32_t> v;
    for (int f = 0; f < nframes; ++f)
        for (int s = 0; s < slow; ++s)
            for (int x = 0; x < fast; ++x) v.push_back(f * 100 + s * 10 + x);
    h.ints(path, v, {static_cast<hsize_t>(nframes), static_cast<hsize_t>(slow), static_cast<hsize_t>(fast)});
}

NexusType write_and_read(const std::string& group, const std::function<void(H5Fixture&)>& fill) {
    // dir outlives the read, so the file still exists when read_nexus opens it.
    TempDir dir;
    const std::string path = dir.file("scan.h5");
    {
        H5Fixture h(path);
        h.group(group);
        fill(h);
        // A failed write is reported, but the file is still read.
        EXPECT_TRUE(h.ok());
    }
    NexusType scan;
    read_nexus(path, scan);
    return scan;
}

bool write_example_oxr(const std::string& path, const ExampleScan& s, bool helixon) {
    H5Fixture h(path);
    const std::string g = helixon ? "entry0/HELIXN" : "entry0/instrument";
    h.text(g + "/name", helixon ? "helixon" : "TK7", 20, false, s.text_pad);
    h.scalar("entry0/wavelength", s.wavelength);
    // NB gives 0, MT gives 2, and any other geometry gives 1.
    h.scalar(g + "/SingleCrystalSettings/mode", std::int32_t{s.geometry == "NB" ? 0 : s.geometry == "MT" ? 2 : 1});
    h.text(g + "/Detector/data_ordering", "top left row major", 30, false, s.text_pad);
    std::vector<std::int32_t> counts;
    // Frames are outermost and z is fastest, matching the dimensions (nframes, nx, nz).
    for (int f = 0; f < s.nframes; ++f)
        for (int x = 0; x < s.nx; ++x)
            for (int z = 0; z < s.nz; ++z) counts.push_back(example_count(s, z, x, f));
    h.ints("entry0/data_scan/detector_data/data", counts, {hsize_t(s.nframes), hsize_t(s.nx), hsize_t(s.nz)});
    if (helixon) {
        h.scalar(g + "/Detector/virtual_cgap", 0.75f);
        h.scalar(g + "/2theta/value", s.gamma);
        h.scalar(g + "/nu/value", s.nu);
        h.scalar("entry0/monitor_norm", float(s.monitor));
        return h.ok();
    }
    h.vlen_texts("entry0/data_scan/scanned_variables/variables_names/name",
                 {"omega", "Monitor1", "AcquisitionSpy", "phi", "2theta"});
    std::vector<float> table;
    // There is one row per name above, in the same order; the dimensions {5, nframes} keep each
    // variable's frames together.
    for (int f = 0; f < s.nframes; ++f) table.push_back(s.omega_start + float(f) * s.omega_step);
    for (int f = 0; f < s.nframes; ++f) table.push_back(float(s.monitor + f));
    for (int f = 0; f < s.nframes; ++f) table.push_back(1.5f + float(f));
    for (int f = 0; f < s.nframes; ++f) table.push_back(s.phi);
    // 2theta = gamma + 2 f step, so gamma 10, step 0.5 and frame 3 give 13.
    for (int f = 0; f < s.nframes; ++f) table.push_back(s.gamma + 2.f * float(f) * s.omega_step);
    h.floats("entry0/data_scan/scanned_variables/data", table, {5, hsize_t(s.nframes)});
    h.scalar(g + "/chi/value", s.chi);
    h.scalar(g + "/gamma/value", s.gamma);
    h.scalar(g + "/nu/value", s.nu);
    return h.ok();
}

// The record as display_nexus shows it.
std::string shown(const NexusType& scan) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return {};
    display_nexus(scan, f);
    // The position after display_nexus is the number of bytes it wrote; fread may return fewer,
    // and the string is shrunk to match.
    std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text;
}

}  // namespace kolt::test
