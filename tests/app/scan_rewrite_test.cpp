// A scan written back to a NeXus file and read again converts to the same
// .hkl table as the scan read from its original file, for every data source.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <kolt/app/hkl_writer.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/nexus/write_nexus.hpp>
#include "support/h5_fixture.hpp"
#include "support/instrument_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

// Fixture shared by every case: a flat detector sized from the example scan, a fixed inverse UB
// matrix, and a temporary directory for the written files.
class ScanRewrite : public test::CurrentInstrumentTest {
protected:
    void SetUp() override {
        // Set once for all cases; each case changes only `current_instrm.name`.
        use_flat_detector(example_.nx, example_.nz, example_.wavelength);
        // The same matrix is used for the original and the copy, so any difference between their
        // tables comes from the scans alone.
        ubinv_ = {{{0.9f, 0.1f, 0.f}, {-0.1f, 1.1f, 0.2f}, {0.f, 0.3f, 1.3f}}};
    }

    // The table of a scan, as text.
    std::string table(const NexusType& scan, const std::string& name) {
        const std::string path = dir_.file(name);
        // `current_instrm` is shared state, so the instrument name set by the running case decides
        // how the table is made. On failure the reason is printed and the file's text is still
        // returned and compared.
        const HklResult r = write_hkl_table(path, current_instrm, current_instrm.wave, ubinv_, scan, 2, false, nullptr);
        EXPECT_TRUE(r.ok) << r.reason;
        return test::read_file(path);
    }

    NexusType read(const std::string& path) {
        NexusType n;
        // Errors are reported through the global `nexus_error` flag and message, not by a return
        // value.
        read_nexus(path, n);
        EXPECT_FALSE(nexus_error) << nexus_error_message;
        // An empty `unusable_angle` means every angle of the scan was read as usable.
        EXPECT_EQ(n.unusable_angle, "");
        return n;
    }

    test::ExampleScan example_;
    Mat3f ubinv_{};
    test::TempDir dir_;
};

// Each case writes the example scan in one source's format, reads it, writes it back as NeXus,
// reads the copy, and requires the two .hkl tables to match exactly.
TEST_F(ScanRewrite, EverySourceGivesTheSameTableFromTheRewrittenScan) {
    using Writer = std::function<bool(const std::string&, const test::ExampleScan&)>;
    const Writer oxr = [](const std::string& p, const test::ExampleScan& s) { return test::write_example_oxr(p, s); };
    const Writer helixon = [](const std::string& p, const test::ExampleScan& s) {
        return test::write_example_oxr(p, s, true);
    };
    struct Case {
        const char* instrument;  // the current instrument's name (tk7, helixon: detector angle from 2theta)
        Writer write;
        const char* geometry;
        // Passed to `write_nexus`; the helixon source is tried both ways.
        bool scan_variables;
    };
    const Case cases[] = {
        {"ZEBRA", test::write_example_zebra, "NB", true},  {"ZEBRA", test::write_example_zebra, "4C", true},
        {"DMC", test::write_example_dmc, "NB", true},      {"WOMBAT", test::write_example_wombat, "NB", true},
        {"WOMBAT", test::write_example_wombat, "4C", true}, {"TK7", oxr, "4C", true},
        {"TK7", oxr, "NB", true},                           {"helixon", helixon, "NB", false},
        {"helixon", helixon, "NB", true},
    };
    for (const Case& c : cases) {
        // For example "TK7 4C scanned", so a failure names its case.
        SCOPED_TRACE(std::string(c.instrument) + " " + c.geometry + (c.scan_variables ? " scanned" : " fixed"));
        current_instrm.name = c.instrument;
        // A fresh copy per case, so no case sees another's geometry or angles.
        test::ExampleScan s = example_;
        s.geometry = c.geometry;
        s.phi = 12.5f;
        s.chi = 35.f;
        s.nu = 3.f;
        s.phi_chi_in_nb = true;  // a normal-beam table does not depend on them
        ASSERT_TRUE(c.write(dir_.file("source.h5"), s));
        const NexusType original = read(dir_.file("source.h5"));
        // Checked before rewriting: if the first read lost the geometry, both tables would agree
        // for the wrong reason.
        ASSERT_EQ(original.geometry, c.geometry);

        write_nexus(dir_.file("copy.nxs"), original, {.scan_variables = c.scan_variables});
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        const NexusType copy = read(dir_.file("copy.nxs"));

        const std::string expected = table(original, "original.hkl");
        // One line for each pixel of each frame, plus one. For example, nz 2, nx 3 and 4 frames
        // give 25 lines.
        ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 1 + s.nz * s.nx * s.nframes);
        // `EXPECT_TRUE` of `==` keeps the two long texts out of the failure message.
        EXPECT_TRUE(table(copy, "copy.hkl") == expected);
    }
}

}  // namespace
}  // namespace kolt
