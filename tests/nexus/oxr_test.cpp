// The OXR layout: instrument group, header, counts, scanned and unscanned forms.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <kolt/nexus/readers.hpp>
#include "support/h5_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::H5Fixture;
using test::TempDir;

// Counts datasets sit under this one group whatever instrument group was probed; tests append
// data, data1, data_raw or raw_data to set up the name the reader must choose.
const std::string kCounts = "entry0/data_scan/detector_data/";
// Names are variable-length strings, and the table at kTable holds one row of per-frame values for
// each name, in the same order.
const std::string kNames = "entry0/data_scan/scanned_variables/variables_names/name";
const std::string kTable = "entry0/data_scan/scanned_variables/data";

// Counts whose stored element [f][x][z] is 10000 f + 100 x + z.
void write_counts(H5Fixture& f, const std::string& name, hsize_t nf, hsize_t nx, hsize_t nz) {
    // Each value encodes its own indices, so a value read back names its position: with nx and nz
    // below 100 the digits stay apart, e.g. frame 2, row 3, column 4 stores 20304.
    std::vector<std::int32_t> v;
    for (hsize_t i = 0; i < nf; ++i)
        for (hsize_t j = 0; j < nx; ++j)
            for (hsize_t k = 0; k < nz; ++k) v.push_back(static_cast<std::int32_t>(10000 * i + 100 * j + k));
    // Shape {nf, nx, nz} in row-major order matches the push order, with z varying fastest.
    f.ints(kCounts + name, v, {nf, nx, nz});
}

// Each test writes a fresh HDF5 file into the fixture's temporary directory and reads it back with
// read_nexus, so every case sees only the datasets its lambda wrote.
class OxrTest : public ::testing::Test {
protected:
    // Writes a file with the given content and reads it.
    NexusType read(const std::function<void(H5Fixture&)>& content, ReadNexusOptions options = {}) {
        // The inner scope destroys the writer before read_nexus opens the same path.
        const std::string path = dir.file("scan.nxs");
        {
            H5Fixture f(path);
            content(f);
            // Checked inside the scope so that a failed write shows up as such rather than as a
            // reader failure.
            EXPECT_TRUE(f.ok());
        }
        NexusType n;
        // read_nexus reports failure through the globals nexus_error and nexus_error_message, so
        // tests check those after the call; n is returned even on error so values filled before
        // the failure can be checked.
        read_nexus(path, n, options);
        return n;
    }
    // An instrument of the entry0/TK7 group with counts of nf frames of 2 x 3 pixels.
    static void tk7(H5Fixture& f, hsize_t nf = 3) {
        f.text("entry0/TK7/name", "TK7");
        write_counts(f, "data", nf, 2, 3);
    }
    TempDir dir;
};

TEST_F(OxrTest, HeaderValues) {
    NexusType n = read([](H5Fixture& f) {
        f.text("entry0/instrument/name", "TK7", 20);  // NUL padded to 20
        f.scalar("entry0/run_number", std::int32_t{4711});
        f.scalar("entry0/instrument/Beam/wavelength", 1.54f);  // group-relative fallback
        f.text("entry0/user/name", "A. User", 80);
        f.text("entry0/user/namelocalcontact", "B. Contact");
        f.text("entry0/end_time", "01-Jan-2024 10:00:00");
        f.text("entry0/experiment_identifier", "exp-1");
        f.scalar("entry0/sample/setp_temperature", 1.5f);
        f.scalar("entry0/sample/reg_temperature", 2.5f);
        f.scalar("entry0/sample/temperature", 3.5f);
        f.scalar("entry0/sample/sample_temperature", 4.5f);
        f.scalar("entry0/sample/field", 0.75f);
        f.scalar("entry0/data_scan/actual_step", std::int32_t{12});
        f.text("entry0/instrument/Det1/data_ordering", "Top-Left, Row Major", 30);
        f.floats("entry0/instrument/SingleCrystalSettings/reflection", {1.f, -2.f, 3.f});
        f.floats("entry0/instrument/SingleCrystalSettings/orientation_matrix", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3});
        write_counts(f, "data", 3, 4, 5);
    });
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(n.source, "oxr");
    // The stored "TK7", NUL padded, comes back lower-cased.
    EXPECT_EQ(n.instrument_name, "tk7");
    EXPECT_EQ(n.numor, 4711);
    EXPECT_EQ(n.wavelength, 1.54f);
    EXPECT_EQ(n.user, "A. User");
    EXPECT_EQ(n.local_contact, "B. Contact");
    EXPECT_EQ(n.end_time, "01-Jan-2024 10:00:00");
    EXPECT_EQ(n.experiment_id, "exp-1");
    // setp_temperature and reg_temperature go to set_temp and reg_temp, while temperature and
    // sample_temperature both feed the one temperature field.
    EXPECT_EQ(n.set_temp, 1.5f);
    EXPECT_EQ(n.reg_temp, 2.5f);
    EXPECT_EQ(n.temperature, 4.5f);  // the sample temperature wins
    EXPECT_EQ(n.mag_field, 0.75f);
    // The presence of data_scan/actual_step sets is_actual_step along with its value.
    EXPECT_EQ(n.actual_step, 12);
    EXPECT_TRUE(n.is_actual_step);
    // With no mode dataset written the geometry defaults to 4C, as GeometryFromModeCode also
    // shows.
    EXPECT_EQ(n.geometry, "4C");
    EXPECT_EQ(n.data_ordering, "topleftrowmajor");
    EXPECT_EQ(n.hkl, (Vec3f{1.f, -2.f, 3.f}));
    EXPECT_TRUE(n.is_ub);
    EXPECT_EQ(n.ub[0], (Vec3f{1, 2, 3}));
    EXPECT_EQ(n.ub[1], (Vec3f{4, 5, 6}));
    EXPECT_EQ(n.ub[2], (Vec3f{7, 8, 9}));
    // Three-dimensional counts for tk7 even when named in entry0/instrument.
    EXPECT_FALSE(n.is_counts4d);
    EXPECT_EQ(n.nz, 5);
    EXPECT_EQ(n.nx, 4);
    EXPECT_EQ(n.nframes, 3);
    EXPECT_EQ(n.ndim4, 0);
    // npixels is nx times nz, 4 x 5 = 20.
    EXPECT_EQ(n.npixels, 20);
    // counts is indexed (z, x, f), the reverse of storage: counts(4, 3, 2) is frame 2, row 3,
    // column 4, stored as 20000 + 300 + 4.
    EXPECT_EQ(n.counts(4, 3, 2), 20304);
    EXPECT_EQ(n.counts(1, 2, 0), 201);
    // No scanned variables and no virtual_cgap: the reader ends after the counts.
    EXPECT_FALSE(n.angles.allocated());
    EXPECT_TRUE(n.scan_type.empty());
}

TEST_F(OxrTest, InstrumentProbes) {
    // Each case gives the instrument groups written, the name expected and whether the counts must
    // be four-dimensional.
    struct Case {
        std::vector<std::string> groups;
        const char* name;
        bool four;
    };
    // When two known groups exist, HELIXN wins over TK7 and TK7 over TK9; HELIXN and HELIXON both
    // give helixon, and tk9 and tk0 take four-dimensional counts.
    const Case cases[] = {
        {{"HELIXN", "TK7"}, "helixon", false},
        {{"HELIXON"}, "helixon", false},
        {{"TK7", "TK9"}, "tk7", false},
        {{"TK9"}, "tk9", true},
        {{"TK0"}, "tk0", true},
    };
    for (const auto& c : cases) {
        NexusType n = read([&](H5Fixture& f) {
            for (const auto& g : c.groups) {
                f.text("entry0/" + g + "/name", "x");
                // The wavelength is set to the group name's length, 6 for HELIXN and 3 for TK7, so
                // the value read shows which group served the group-relative paths.
                f.scalar("entry0/" + g + "/Beam/wavelength", static_cast<float>(g.size()));
            }
            // Both shapes hold 16 values; four-dimensional instruments read data1 and the others
            // read data.
            f.ints(kCounts + (c.four ? "data1" : "data"), std::vector<std::int32_t>(16, 1),
                   c.four ? std::vector<hsize_t>{2, 2, 2, 2} : std::vector<hsize_t>{2, 2, 4});
        });
        EXPECT_FALSE(nexus_error) << nexus_error_message;
        EXPECT_EQ(n.instrument_name, c.name);
        EXPECT_EQ(n.is_counts4d, c.four);
        // The group of the first probe that opens serves the relative paths.
        EXPECT_EQ(n.wavelength, static_cast<float>(c.groups[0].size()));
    }
}

// TK8 is not among the probed groups, so no instrument is found even though its name dataset
// exists.
TEST_F(OxrTest, NoInstrumentIsAnError) {
    NexusType n = read([](H5Fixture& f) {
        f.scalar("entry0/wavelength", 1.f);
        f.text("entry0/TK8/name", "tk8");
        write_counts(f, "data", 1, 1, 1);
    });
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_oxr: error getting instrument name");
    // The wavelength at entry0/wavelength is not read and no counts are allocated: the reader
    // stops at the instrument, before the header values.
    EXPECT_EQ(n.wavelength, 0.f);
    EXPECT_FALSE(n.counts.allocated());
}

TEST_F(OxrTest, TextsFillingTheWholeBufferReadAsEmpty) {
    NexusType n = read([](H5Fixture& f) {
        // Texts are read into fixed buffers and need a NUL inside them: the 20-byte instrument
        // name and the 80-byte user name fill theirs and read as empty, while the 79-character end
        // time leaves room and is kept.
        f.text("entry0/instrument/name", std::string(20, 'A'));
        f.text("entry0/user/name", std::string(80, 'u'));
        f.text("entry0/end_time", std::string(79, 'e'));
        f.text("entry0/experiment_identifier", "exp-2" + std::string(95, '\0'));  // 100 bytes, cut to 80
        f.vlen_text("entry0/user/namelocalcontact", "variable");                  // refused
        write_counts(f, "data", 1, 1, 1);
    });
    // An empty instrument name is not an error, since the entry0/instrument group was still found.
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(n.instrument_name, "");
    EXPECT_EQ(n.user, "");
    EXPECT_EQ(n.end_time, std::string(79, 'e'));
    // The NULs that follow "exp-2" within the 80 bytes kept end the string there.
    EXPECT_EQ(n.experiment_id, "exp-2");
    // Variable-length text is refused and leaves the field empty.
    EXPECT_EQ(n.local_contact, "");
    EXPECT_EQ(n.nframes, 1);
}

TEST_F(OxrTest, GeometryFromModeCode) {
    struct Case {
        const char* path;  // empty: no mode dataset
        std::int32_t code;
        const char* geometry;
    };
    const Case cases[] = {
        {"entry0/TK7/mode", 0, "NB"},
        {"entry0/TK7/SingleCrystalSettings/mode", 1, "4C"},
        {"entry0/TK7/mode", 2, "MT"},
        {"entry0/TK7/mode", 3, "??"},
        {"", 0, "4C"},
    };
    for (const auto& c : cases) {
        NexusType n = read([&](H5Fixture& f) {
            tk7(f);
            if (*c.path) f.scalar(c.path, c.code);
        });
        EXPECT_EQ(n.geometry, c.geometry) << c.code;
    }
    // With both present, SingleCrystalSettings/mode is the one used: its code 0 gives NB and the
    // group's code 1 is ignored.
    NexusType both = read([](H5Fixture& f) {
        tk7(f);
        f.scalar("entry0/TK7/SingleCrystalSettings/mode", std::int32_t{0});
        f.scalar("entry0/TK7/mode", std::int32_t{1});
    });
    EXPECT_EQ(both.geometry, "NB");
}

TEST_F(OxrTest, DataOrdering) {
    // Input that does not match, as the case-sensitive "Top Left" and the empty string show, gives
    // bottomrightcolmajor.
    EXPECT_EQ(normalise_data_ordering("top-left, row major"), "topleftrowmajor");
    EXPECT_EQ(normalise_data_ordering("bottom right column"), "bottomrightcolmajor");
    EXPECT_EQ(normalise_data_ordering("Top Left"), "bottomrightcolmajor");  // case-sensitive
    EXPECT_EQ(normalise_data_ordering(""), "bottomrightcolmajor");

    // A missing dataset gives "unknown", unlike an empty or unreadable one; the reader does map
    // upper-case text such as "TOP RIGHT ROW", and finds it under Detector as well as Det1.
    EXPECT_EQ(read([](H5Fixture& f) { tk7(f); }).data_ordering, "unknown");
    EXPECT_EQ(read([](H5Fixture& f) {
                  tk7(f);
                  f.text("entry0/TK7/Detector/data_ordering", "TOP RIGHT ROW");
              }).data_ordering,
              "toprightrowmajor");
    // Opens but cannot be read as text: an all-NUL buffer.
    EXPECT_EQ(read([](H5Fixture& f) {
                  tk7(f);
                  // A float scalar opens but cannot be read as text, so the buffer stays all NUL
                  // and normalises like the empty string.
                  f.scalar("entry0/TK7/Detector/data_ordering", 1.f);
              }).data_ordering,
              "bottomrightcolmajor");
}

// Each dataset here has the wrong number of values and is refused, leaving its field at zero
// without raising an error.
TEST_F(OxrTest, MisfitDatasetsAreRefused) {
    NexusType n = read([](H5Fixture& f) {
        tk7(f);
        f.floats("entry0/wavelength", {1.f, 2.f});
        // actual_reflection is tried first and opens, so its four values are refused and the valid
        // reflection below is never read.
        f.floats("entry0/TK7/SingleCrystalSettings/actual_reflection", {1.f, 2.f, 3.f, 4.f});
        f.floats("entry0/TK7/SingleCrystalSettings/reflection", {5.f, 6.f, 7.f});
        // Six values cannot fill the 3 x 3 matrix, so is_ub stays false and ub stays zero.
        f.floats("entry0/TK7/SingleCrystalSettings/orientation_matrix", {1, 2, 3, 4, 5, 6});
        f.scalar("entry0/run_number", 2.5f);  // converted by the library
    });
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(n.wavelength, 0.f);
    EXPECT_EQ(n.hkl, (Vec3f{0.f, 0.f, 0.f}));  // no fallback once the first path opened
    EXPECT_FALSE(n.is_ub);
    EXPECT_EQ(n.ub[0][0], 0.f);
    // The float 2.5 reaches the integer numor as 2.
    EXPECT_EQ(n.numor, 2);
}

TEST_F(OxrTest, FourDimensionalCounts) {
    NexusType n = read([](H5Fixture& f) {
        f.text("entry0/TK9/name", "TK9");
        // A one-value data dataset is also present; tk9 ignores it and reads data1.
        f.ints(kCounts + "data", {9});
        std::vector<std::int32_t> v(2 * 3 * 4 * 5);
        std::iota(v.begin(), v.end(), 0);
        // Stored shape [d][f][x][z] = {2, 3, 4, 5} gives ndim4 2, nframes 3, nx 4 and nz 5, with
        // npixels 4 x 5 = 20.
        f.ints(kCounts + "data1", v, {2, 3, 4, 5});
    });
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_TRUE(n.is_counts4d);
    EXPECT_EQ(n.nz, 5);
    EXPECT_EQ(n.nx, 4);
    EXPECT_EQ(n.nframes, 3);
    EXPECT_EQ(n.ndim4, 2);
    EXPECT_EQ(n.npixels, 20);
    // Four-dimensional counts go only to counts4d.
    EXPECT_FALSE(n.counts.allocated());
    // Stored [d][f][x][z] lands in counts4d(z, x, f, d).
    EXPECT_EQ(n.counts4d(4, 3, 2, 1), 119);
    // Strides are 60 for d, 20 for f and 5 for x: counts4d(1, 2, 0, 1) is 60 + 0 + 10 + 1 = 71,
    // and counts4d(4, 3, 2, 1) above is 60 + 40 + 15 + 4 = 119.
    EXPECT_EQ(n.counts4d(1, 2, 0, 1), 60 + 10 + 1);
}

TEST_F(OxrTest, CountsPathChoice) {
    struct Case {
        const char* group;
        std::vector<std::string> stored;
        bool raw;
        const char* expected;  // dataset read, nullptr: not found
    };
    // Three-dimensional instruments prefer data and fall back to data1; with raw set, tk1 reads
    // data_raw and tk7 raw_data, never falling back to data; tk9 reads data1 with or without raw
    // and never falls back to data.
    const Case cases[] = {
        {"instrument", {"data", "data1"}, false, "data"},
        {"instrument", {"data1"}, false, "data1"},
        {"instrument", {"data", "data_raw", "raw_data"}, true, "data_raw"},  // name "tk1"
        {"TK7", {"data", "data_raw", "raw_data"}, true, "raw_data"},
        {"TK7", {"data"}, true, nullptr},  // no fallback for the raw counts
        {"TK9", {"data", "data1", "raw_data"}, true, "data1"},
        {"TK9", {"data"}, false, nullptr},
    };
    for (const auto& c : cases) {
        ReadNexusOptions options;
        options.raw = c.raw;
        NexusType n = read(
            [&](H5Fixture& f) {
                f.text(std::string("entry0/") + c.group + "/name", "TK1");
                // entry0/wavelength is read before the counts, so it survives the not-found error
                // checked below.
                f.scalar("entry0/wavelength", 2.f);
                // Dataset i is filled with i + 1, so the first count read names the dataset
                // chosen.
                for (std::size_t i = 0; i < c.stored.size(); ++i)
                    f.ints(kCounts + c.stored[i], std::vector<std::int32_t>(4, static_cast<std::int32_t>(i + 1)),
                           {1, 2, 2});
            },
            options);
        if (c.expected == nullptr) {
            EXPECT_TRUE(nexus_error);
            EXPECT_EQ(nexus_error_message, "read_nexus_oxr: data not found in nexus.");
            EXPECT_EQ(n.wavelength, 2.f);  // header values stay
            EXPECT_EQ(n.nz, 0);
            EXPECT_EQ(n.npixels, 0);
            continue;
        }
        EXPECT_FALSE(nexus_error) << c.group << " " << c.expected;
        // The position of the expected name gives the fill value it was written with.
        const auto at = std::find(c.stored.begin(), c.stored.end(), c.expected) - c.stored.begin();
        const bool four = std::string(c.group) == "TK9";
        // Four-dimensional counts land in counts4d, so that check reads its first element instead
        // of counts.
        EXPECT_EQ(four ? n.counts4d.data()[0] : n.counts(0, 0, 0), at + 1) << c.group << " " << c.expected;
    }
}

// A rank-4 data dataset for tk7, which takes three dimensions, is an error that leaves nz at zero
// and no counts.
TEST_F(OxrTest, CountsOfTooHighRankAreAnError) {
    NexusType n = read([](H5Fixture& f) {
        f.text("entry0/TK7/name", "tk7");
        f.ints(kCounts + "data", std::vector<std::int32_t>(16, 1), {2, 2, 2, 2});
    });
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_oxr: error reading counts.");
    EXPECT_EQ(n.nz, 0);
    EXPECT_FALSE(n.counts.allocated());
}

TEST_F(OxrTest, CountsTooLargeToHoldAreAnError) {
    // Extents whose product does not fit in memory addresses (a chunked
    // dataset with nothing written takes no room in the file).
    for (const bool four : {false, true}) {
        NexusType n = read([&](H5Fixture& f) {
            f.text(four ? "entry0/TK9/name" : "entry0/TK7/name", "x");
            // The group is made first because the dataset below is created directly with the HDF5
            // API, not through the fixture's writers.
            f.group(kCounts);
            const std::vector<hsize_t> dims =
                four ? std::vector<hsize_t>{1u << 22, 1u << 21, 1u << 21, 1}
                     : std::vector<hsize_t>{1u << 22, 1u << 21, 1u << 21};
            // With one-element chunks and no write, the dataset takes no storage however large its
            // extents.
            const std::vector<hsize_t> chunk(dims.size(), 1);
            const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
            const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
            H5Pset_chunk(plist, static_cast<int>(chunk.size()), chunk.data());
            const hid_t ds = H5Dcreate2(f.id(), (kCounts + (four ? "data1" : "data")).c_str(), H5T_STD_I32LE, space,
                                        H5P_DEFAULT, plist, H5P_DEFAULT);
            // A failed ASSERT here returns only from this lambda; the fixture's ok() check and the
            // read still run.
            ASSERT_GE(ds, 0);
            H5Dclose(ds);
            H5Pclose(plist);
            H5Sclose(space);
        });
        EXPECT_TRUE(nexus_error) << four;
        // Three dimensions: a frame of more pixels than a count holds; four: more
        // chunks than a count holds, none in the file.
        EXPECT_EQ(nexus_error_message,
                  four ? "read_nexus_oxr: error reading counts: declares more chunks than a count holds."
                       : "read_nexus_oxr: error reading counts.");
        // On this error the dimensions stay zero and neither counts array is allocated.
        EXPECT_EQ(n.nz, 0);
        EXPECT_EQ(n.nframes, 0);
        EXPECT_FALSE(n.counts.allocated() || n.counts4d.allocated());
    }
}

// Scanned variables: names and a table of one row of nframes values per name.
void scanned(H5Fixture& f, const std::vector<std::string>& names, const std::vector<std::vector<float>>& rows) {
    std::vector<float> v;
    for (const auto& r : rows) v.insert(v.end(), r.begin(), r.end());
    f.vlen_texts(kNames, names);
    // The table is rows by the first row's length; with no rows it is 0 x 0, which still creates
    // both datasets and their groups.
    f.floats(kTable, v, {rows.size(), rows.empty() ? 0 : rows[0].size()});
}

TEST_F(OxrTest, ScannedVariablesFillAnglesAndPerFrameArrays) {
    NexusType n = read([](H5Fixture& f) {
        tk7(f, 3);
        // Names match regardless of case; timef comes from AcquisitionSpy rather than from time,
        // whose 9s appear nowhere, and Multi fills total_counts.
        scanned(f, {"Omega", "Monitor1", "time", "AcquisitionSpy", "Multi", "2Theta"},
                {{10.f, 11.f, 12.f}, {100.f, 101.f, 102.f}, {9.f, 9.f, 9.f}, {1.f, 2.f, 3.f},
                 {500.f, 600.f, 700.f}, {40.f, 40.005f, 40.005f}});
        // A fixed value fills every frame of an angle that was not scanned.
        f.scalar("entry0/TK7/phi/value", 1.5f);
        f.scalar("entry0/TK7/Chi/value", 2.5f);       // fallback path
        f.scalar("entry0/TK7/canne/value", 7.f);      // not read: omega was scanned
        f.scalar("entry0/TK7/2theta/value", 99.f);    // not read: 2theta was scanned
        f.scalar("entry0/TK7/nu/value", 3.5f);
    });
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    // Angles are laid out as (slot, frame), with one column per frame.
    ASSERT_EQ(n.angles.extent(1), 3u);
    for (int fr = 0; fr < 3; ++fr) {
        EXPECT_EQ(n.angles(slot_omega, fr), 10.f + fr);
        EXPECT_EQ(n.angles(slot_phi, fr), 1.5f);
        EXPECT_EQ(n.angles(slot_chi, fr), 2.5f);
        EXPECT_EQ(n.angles(slot_nu, fr), 3.5f);
        EXPECT_EQ(n.angles(slot_canne, fr), 0.f);
        EXPECT_EQ(n.monitor(fr), 100.f + fr);
        EXPECT_EQ(n.timef(fr), 1.f + fr);
        EXPECT_EQ(n.total_counts(fr), 500.f + 100.f * fr);
    }
    // 2theta keeps its scanned values even though it counts as not moving.
    EXPECT_EQ(n.angles(slot_2theta, 1), 40.005f);
    EXPECT_TRUE(n.is_omega && n.is_phi && n.is_chi && n.is_nu && n.is_tth);
    EXPECT_TRUE(n.is_monitor && n.is_timef && n.is_total_counts);
    EXPECT_FALSE(n.is_canne || n.is_gamma || n.is_psi);
    // 2theta moved by only 0.005: a one-axis omega scan.
    EXPECT_EQ(n.scan_type, "omega");
    EXPECT_EQ(n.nmoving, 1);
    EXPECT_EQ(n.manip, 2);
    // Omega ran from 10 to 12 over 3 frames: width 12 - 10 = 2 and step 2 / 2 = 1.
    EXPECT_EQ(n.scan_width, 2.f);
    EXPECT_EQ(n.scan_step, 1.f);
}

TEST_F(OxrTest, ScannedNamesStoredAsUtf8AreRead) {
    NexusType n = read([](H5Fixture& f) {
        tk7(f, 2);
        f.vlen_texts(kNames, {"omega", "monitor1"}, true);
        // The table is 2 x 2: the omega row is 10, 12 and the monitor1 row is 100, 200.
        f.floats(kTable, {10.f, 12.f, 100.f, 200.f}, {2, 2});
    });
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_TRUE(n.is_omega && n.is_monitor);
    EXPECT_EQ(n.angles(slot_omega, 1), 12.f);
    EXPECT_EQ(n.monitor(1), 200.f);
    EXPECT_EQ(n.scan_type, "omega");
}

TEST_F(OxrTest, LaterVariableOfTheSameSlotWins) {
    NexusType n = read([](H5Fixture& f) {
        tk7(f, 2);
        // omega and A3 both fill the omega slot, monitor1 and Monitor_1 both fill the monitor, and
        // in each pair the later name overwrites the earlier.
        scanned(f, {"omega", "monitor1", "A3", "Monitor_1"}, {{10.f, 12.f}, {1.f, 2.f}, {5.f, 5.005f}, {3.f, 4.f}});
    });
    EXPECT_EQ(n.angles(slot_omega, 0), 5.f);
    EXPECT_EQ(n.angles(slot_omega, 1), 5.005f);
    EXPECT_EQ(n.monitor(1), 4.f);
    // The values kept did not move, so neither did the axis.
    EXPECT_EQ(n.nmoving, 0);
    // With a table but no moving axis the scan type is "unknown", unlike the empty type when no
    // table is read.
    EXPECT_EQ(n.scan_type, "unknown");
}

TEST_F(OxrTest, MovedThresholdAndCanneRule) {
    // 2theta 40 -> 40.02 moved, with omega: a two-axis scan; no omega at all
    // (scanned or fixed) lets canne be read.
    NexusType n = read([](H5Fixture& f) {
        tk7(f, 2);
        // a3 moved 0.005 and analyser 0.02; only the larger passes the threshold, so the one
        // moving axis gives the scan type 2theta.
        scanned(f, {"a3", "analyser"}, {{10.f, 10.005f}, {40.f, 40.02f}});
    });
    EXPECT_EQ(n.nmoving, 1);  // a3 is omega but did not move
    EXPECT_EQ(n.scan_type, "2theta");

    NexusType canne = read([](H5Fixture& f) {
        tk7(f, 2);
        // Only gamma is scanned, so with no omega anywhere canne/value is read into the canne
        // slot.
        scanned(f, {"gamma"}, {{20.f, 22.f}});
        f.scalar("entry0/TK7/canne/value", 7.f);
    });
    EXPECT_TRUE(canne.is_canne);
    EXPECT_EQ(canne.angles(slot_canne, 1), 7.f);

    NexusType fixed_omega = read([](H5Fixture& f) {
        tk7(f, 2);
        scanned(f, {"gamma"}, {{20.f, 22.f}});
        // A fixed Omega/value alone sets is_omega and blocks canne, leaving its slot at zero.
        f.scalar("entry0/TK7/Omega/value", 5.f);
        f.scalar("entry0/TK7/canne/value", 7.f);
    });
    EXPECT_TRUE(fixed_omega.is_omega);
    EXPECT_EQ(fixed_omega.angles(slot_omega, 0), 5.f);
    EXPECT_FALSE(fixed_omega.is_canne);
    EXPECT_EQ(fixed_omega.angles(slot_canne, 0), 0.f);
}

TEST_F(OxrTest, PhiAsOmegaOption) {
    ReadNexusOptions options;
    // phi_as_omega is copied into the result and sends a scanned phi into the omega slot, leaving
    // phi at zero.
    options.phi_as_omega = 1;
    NexusType n = read(
        [](H5Fixture& f) {
            tk7(f, 2);
            scanned(f, {"phi"}, {{1.f, 3.f}});
        },
        options);
    EXPECT_EQ(n.phi_as_omega, 1);
    EXPECT_EQ(n.scan_type, "omega");
    EXPECT_EQ(n.angles(slot_omega, 1), 3.f);
    EXPECT_EQ(n.angles(slot_phi, 1), 0.f);
}

// Names in chunks of one, the fifth never written: HDF5 reads it as an
// empty name, and so does the reader, as for the same names stored whole.
TEST_F(OxrTest, ScannedNameNeverWrittenReadsAsTheEmptyName) {
    // The fifth name is empty, and both files below must read it alike.
    const std::vector<std::string> names = {"Omega", "Monitor1", "time", "AcquisitionSpy", "", "2Theta"};
    const std::vector<std::vector<float>> rows = {{10.f, 11.f}, {100.f, 101.f}, {9.f, 9.f},
                                                  {1.f, 2.f},   {7.f, 8.f},     {40.f, 40.5f}};
    const NexusType contiguous = read([&](H5Fixture& f) {
        tk7(f, 2);
        scanned(f, names, rows);
    });
    const NexusType chunked = read([&](H5Fixture& f) {
        tk7(f, 2);
        // scanned creates the parent groups; its two datasets are then deleted and rebuilt.
        scanned(f, {}, {});  // the groups and an empty table, both replaced here
        H5Ldelete(f.id(), kNames.c_str(), H5P_DEFAULT);
        H5Ldelete(f.id(), kTable.c_str(), H5P_DEFAULT);
        std::vector<float> v;
        for (const auto& r : rows) v.insert(v.end(), r.begin(), r.end());
        f.floats(kTable, v, {rows.size(), 2});
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        // Element 4 is left out of the written list, so with one-element chunks its chunk is never
        // allocated and reads back as an empty name.
        const hsize_t n = names.size(), one = 1, written[5] = {0, 1, 2, 3, 5}, nwritten = 5;
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, &one);
        const hid_t ds = H5Dcreate2(f.id(), kNames.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        std::vector<const char*> ptrs;
        for (const hsize_t i : written) ptrs.push_back(names[i].c_str());
        const hid_t mem = H5Screate_simple(1, &nwritten, nullptr);
        // The point selection in the file maps in order onto the five pointers of the memory
        // space, placing names 0 to 3 and 5.
        H5Sselect_elements(space, H5S_SELECT_SET, nwritten, written);
        EXPECT_GE(H5Dwrite(ds, type, mem, space, H5P_DEFAULT, ptrs.data()), 0);
        for (const hid_t id : {mem, space}) H5Sclose(id);
        H5Pclose(dcpl);
        H5Dclose(ds);
        H5Tclose(type);
    });
    for (const NexusType* n : {&contiguous, &chunked}) {
        EXPECT_FALSE(nexus_error) << nexus_error_message;
        // The empty name is not reported in unusable_angle.
        EXPECT_EQ(n->unusable_angle, "");
        EXPECT_TRUE(n->is_omega && n->is_monitor && n->is_timef && n->is_tth);
        EXPECT_EQ(n->angles(slot_omega, 1), 11.f);
        EXPECT_EQ(n->angles(slot_2theta, 1), 40.5f);
        EXPECT_EQ(n->timef(1), 2.f);
        // Both files must give the same scan type, whatever it is.
        EXPECT_EQ(n->scan_type, contiguous.scan_type);
    }
}

// Each layout below is refused: the reader raises no error but leaves the angle array, sized for 3
// frames, all zero.
TEST_F(OxrTest, UnreadableScannedTableLeavesZeroAngles) {
    const std::vector<std::function<void(H5Fixture&)>> bad = {
        [](H5Fixture& f) { scanned(f, {"omega"}, {{1.f, 2.f, 3.f, 4.f}}); },  // 4 values for 3 frames
        [](H5Fixture& f) { scanned(f, {"omega", "phi"}, {{1.f, 2.f, 3.f}}); },  // fewer rows than names
        [](H5Fixture& f) {  // fixed-length names
            f.text(kNames, "omega", 0, true);
            f.floats(kTable, {1.f, 2.f, 3.f}, {1, 3});
        },
    };
    for (const auto& content : bad) {
        NexusType n = read([&](H5Fixture& f) {
            tk7(f, 3);
            content(f);
            // Even this valid fixed phi stays unread, so a bad table abandons every angle, not
            // only the scanned ones.
            f.scalar("entry0/TK7/phi/value", 1.5f);
        });
        EXPECT_FALSE(nexus_error);
        ASSERT_EQ(n.angles.extent(1), 3u);
        for (std::size_t i = 0; i < n.angles.size(); ++i) EXPECT_EQ(n.angles.data()[i], 0.f);
        EXPECT_FALSE(n.is_omega || n.is_phi);
        // scan_type stays empty, as when no table exists.
        EXPECT_TRUE(n.scan_type.empty());
    }
}

// With names but no table, the reader takes the unscanned form because virtual_cgap exists; the
// table is deleted after scanned made both datasets.
TEST_F(OxrTest, UnscannedForm) {
    NexusType n = read([](H5Fixture& f) {
        tk7(f, 2);
        f.scalar("entry0/TK7/Det1/virtual_cgap", 0.25f);
        f.scalar("entry0/TK7/gamma/value", 30.f);
        f.scalar("entry0/TK7/nu/value", 4.f);
        f.scalar("entry0/monitor_norm", 1000.f);
        scanned(f, {}, {});
        H5Ldelete(f.id(), kTable.c_str(), H5P_DEFAULT);  // names without a table
    });
    EXPECT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_TRUE(n.is_virtual);
    EXPECT_EQ(n.virtual_cgap, 0.25f);
    ASSERT_EQ(n.angles.extent(1), 2u);
    EXPECT_EQ(n.angles(slot_gamma, 1), 30.f);
    EXPECT_EQ(n.angles(slot_nu, 1), 4.f);
    EXPECT_EQ(n.angles(slot_2theta, 1), 0.f);
    // In this form fixed angles fill the slots on every frame but leave is_gamma and is_nu unset.
    EXPECT_FALSE(n.is_gamma || n.is_nu);
    EXPECT_TRUE(n.is_monitor);
    ASSERT_EQ(n.monitor.size(), 1u);
    // monitor_norm gives a monitor of one value, not one per frame.
    EXPECT_EQ(n.monitor(0), 1000.f);
    EXPECT_TRUE(n.scan_type.empty());
    EXPECT_EQ(n.nmoving, 0);
}

TEST_F(OxrTest, UnscannedHelixonStoresTwoThetaForTheDetectorCentre) {
    NexusType n = read([](H5Fixture& f) {
        f.text("entry0/HELIXN/name", "x");
        write_counts(f, "data", 2, 1, 1);
        // A cgap of zero under Detector still counts as present, so the angles are read.
        f.scalar("entry0/HELIXN/Detector/virtual_cgap", 0.f);
        f.scalar("entry0/HELIXN/2theta/value", 55.f);
        f.scalar("entry0/HELIXN/gamma/value", 11.f);
    });
    // For helixon, 2theta/value fills both the gamma and 2theta slots on every frame;
    // gamma/value's 11 is not used, and nu stays zero.
    EXPECT_EQ(n.angles(slot_gamma, 0), 55.f);
    EXPECT_EQ(n.angles(slot_2theta, 0), 55.f);
    EXPECT_EQ(n.angles(slot_2theta, 1), 55.f);
    EXPECT_EQ(n.angles(slot_nu, 0), 0.f);
}

TEST_F(OxrTest, UnscannedWithoutGammaSkipsNuAndWithoutCgapStops) {
    NexusType n = read([](H5Fixture& f) {
        tk7(f, 2);
        // Without a gamma value nu/value is not read, even though it exists.
        f.scalar("entry0/TK7/Detector/virtual_cgap", 1.f);
        f.scalar("entry0/TK7/nu/value", 4.f);
    });
    ASSERT_TRUE(n.angles.allocated());
    EXPECT_EQ(n.angles(slot_nu, 0), 0.f);

    // Without virtual_cgap and without a table the reader stops after the counts: no angles, no
    // monitor, and no error.
    NexusType stop = read([](H5Fixture& f) {
        tk7(f, 2);
        f.scalar("entry0/TK7/gamma/value", 30.f);
        f.scalar("entry0/monitor_norm", 1000.f);
    });
    EXPECT_FALSE(nexus_error);
    EXPECT_FALSE(stop.angles.allocated());
    EXPECT_FALSE(stop.is_virtual || stop.is_monitor);
}

}  // namespace
}  // namespace kolt
