// A detector calibration read from a two-dimensional NeXus dataset.
#include <gtest/gtest.h>

#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include <kolt/numor/calibration.hpp>
#include "support/child_peak.hpp"
#include "support/external_data.hpp"
#include "support/h5_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

class NexusCalibration : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir.file("calib.h5");
        test::H5Fixture f(file);
        // Row d of the dataset holds the values of detector d.
        std::vector<float> small;
        for (int d = 0; d < 3; ++d)
            for (int j = 0; j < 5; ++j) small.push_back(static_cast<float>(10 * d + j + 1));
        small[1 * 5 + 2] = 0.0005f;
        small[2 * 5 + 0] = -0.0005f;
        small[2 * 5 + 1] = -0.5f;
        small[0 * 5 + 4] = 0.001f;
        f.floats("/entry/calibration/data", small, {3, 5});
        f.floats("/entry/tk6", std::vector<float>(128 * 128, 1.f), {128, 128});
        f.floats("/entry/cube", std::vector<float>(8, 1.f), {2, 2, 2});
        f.floats("/entry/line", std::vector<float>(4, 1.f), {4});
        ASSERT_TRUE(f.ok());
    }
    test::TempDir dir;
    std::string file;
};

TEST_F(NexusCalibration, LayoutThresholdsAndNoGridForOtherInstruments) {
    set_error(1, "untouched");
    CalibrationDetectorType c;
    read_calibration(file, "/entry/calibration/data   ", "TK5-other", c);
    ASSERT_FALSE(nexus_error) << nexus_error_message;
    EXPECT_EQ(error_state.message.trimmed(), "untouched");
    EXPECT_EQ(c.name, "TK5-other");
    ASSERT_EQ(c.num_det, 3);
    ASSERT_EQ(c.num_pix, 5);
    EXPECT_FALSE(c.is_positions);
    EXPECT_EQ(c.positions, std::vector<float>(3, 0.f));
    EXPECT_EQ(c.efficiency(3, 1), 14.f);  // value 4 of row 2
    EXPECT_EQ(c.efficiency(2, 1), 0.0005f);
    EXPECT_EQ(c.efficiency(1, 2), -0.5f);
    int off = 0;
    for (int d = 0; d < 3; ++d)
        for (int p = 0; p < 5; ++p) off += c.active(p, d) == 0;
    EXPECT_EQ(off, 2);
    EXPECT_FALSE(c.active(2, 1));  // 0.0005
    EXPECT_FALSE(c.active(0, 2));  // -0.0005
    EXPECT_TRUE(c.active(1, 2));   // -0.5
    EXPECT_TRUE(c.active(4, 0));   // 0.001
}

TEST_F(NexusCalibration, PositionGridsByExactCode) {
    const struct {
        const char* instrument;
        float step;
    } cases[] = {{"TK6", 1.25f}, {"TK6  ", 1.25f}, {"TK0", 0.05f}, {"TK5", 0.1f}, {"tk6", 0.f}, {" TK6", 0.f}};
    for (const auto& t : cases) {
        CalibrationDetectorType c;
        read_calibration(file, "/entry/tk6", t.instrument, c);
        ASSERT_FALSE(nexus_error) << nexus_error_message;
        ASSERT_EQ(c.num_det, 128);
        EXPECT_EQ(c.num_pix, 128);
        EXPECT_EQ(c.name.view(), FText<12>(t.instrument).view());
        EXPECT_EQ(c.positions[0], 0.f);
        EXPECT_EQ(c.positions[1], t.step) << t.instrument;
        EXPECT_EQ(c.positions[127], 127.f * t.step) << t.instrument;
    }
}

TEST_F(NexusCalibration, FailuresLeaveTheRecordResetAndTheLibraryUsable) {
    const std::string text_file = dir.write("not.h5", "plain text\n");
    const struct {
        std::string file, path, message;
    } cases[] = {
        {dir.file("none.h5"), "/entry/tk6", "read_calibration: file " + dir.file("none.h5") + " not found"},
        {text_file, "/entry/tk6", "read_calibration: error opening nexus file"},
        {file, "/entry/missing", "read_calibration: wrong path."},
        {file, "/entry/cube", "read_calibration: calibration cannot be applied, only implemented for tk6."},
        {file, "/entry/line", "read_calibration: calibration cannot be applied, only implemented for tk6."},
    };
    // An identifier held elsewhere stays valid, and the caller's error
    // printing is restored.
    H5E_auto2_t func_before = nullptr;
    void* data_before = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &func_before, &data_before);
    const hid_t held = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(held, 0);
    for (const auto& t : cases) {
        CalibrationDetectorType c;
        c.num_det = 7;
        read_calibration(t.file, t.path, "TK6", c);
        EXPECT_TRUE(nexus_error);
        EXPECT_EQ(nexus_error_message, t.message);
        EXPECT_TRUE(c.name.blank());
        EXPECT_EQ(c.num_det, 0);
        EXPECT_FALSE(c.efficiency.allocated());
        EXPECT_TRUE(c.positions.empty());
        EXPECT_GT(H5Iis_valid(held), 0);
        H5E_auto2_t func_after = nullptr;
        void* data_after = nullptr;
        H5Eget_auto2(H5E_DEFAULT, &func_after, &data_after);
        EXPECT_EQ(func_after, func_before);
        EXPECT_EQ(data_after, data_before);
    }
    // A success after a failure reads as a success.
    CalibrationDetectorType c;
    read_calibration(file, "/entry/tk6", "TK6", c);
    EXPECT_FALSE(nexus_error);
    EXPECT_EQ(c.num_det, 128);
    H5Fclose(held);
}

// A dataset of reals declared and never written: contiguous, or chunked in
// chunks of 100 x 100 (with a fill value when fill is not 0). A chunk cannot
// be wider than a fixed extent of 0: chunked data with such an extent may grow.
void declare_reals(hid_t file, const char* path, const std::vector<hsize_t>& dims, bool chunked, float fill = 0.f) {
    const bool grows = chunked && std::find(dims.begin(), dims.end(), hsize_t{0}) != dims.end();
    const std::vector<hsize_t> unlimited(dims.size(), H5S_UNLIMITED);
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), grows ? unlimited.data() : nullptr);
    const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t chunk[] = {100, 100};
    if (chunked) H5Pset_chunk(plist, 2, chunk);
    if (fill != 0.f) H5Pset_fill_value(plist, H5T_NATIVE_FLOAT, &fill);
    const hid_t ds = H5Dcreate2(file, path, H5T_IEEE_F32LE, space, H5P_DEFAULT, plist, H5P_DEFAULT);
    ASSERT_GE(ds, 0) << path;
    H5Dclose(ds);
    H5Pclose(plist);
    H5Sclose(space);
}

// Values that the file only declares are no calibration, of zeros or of the
// fill value: the dataset is refused with the reason, before anything is
// sized from its extents. Values that are all in the file read, compressed
// or not.
TEST_F(NexusCalibration, ValuesTheFileDoesNotHoldAreRefused) {
    const std::string path = dir.file("declared.h5");
    std::vector<std::int32_t> values;
    for (int i = 0; i < 15; ++i) values.push_back(i % 4 == 0 ? 0 : 3 * i - 20);
    {
        test::H5Fixture h(path);
        declare_reals(h.id(), "contiguous_unwritten", {300, 400}, false);
        declare_reals(h.id(), "chunks_unwritten", {300, 400}, true);
        declare_reals(h.id(), "chunks_unwritten_fill", {300, 400}, true, 1.5f);
        const hid_t text = H5Tcopy(H5T_C_S1);
        H5Tset_size(text, 4);
        h.dataset("text", text, text, std::string(4 * 15, 'a').data(), {3, 5});
        H5Tclose(text);
        h.chunked_ints("three_chunks", {.dims = {300, 400}, .chunk = {100, 100}, .deflate = true,
                                        .raw_chunks = {{0, 0}, {0, 100}, {200, 300}}});
        h.chunked_ints("compressed", {.dims = {3, 5}, .chunk = {2, 2}, .values = values, .deflate = true});
        ASSERT_TRUE(h.ok());
    }
    const std::string fault = "read_calibration: error reading calibration data: ";
    const struct {
        const char* dataset;
        std::string message;  // empty: read
    } cases[] = {
        {"contiguous_unwritten", fault + "the dataset declares 480000 bytes, of which the file holds 0."},
        {"text", fault + "its values are not numbers."},
        {"chunks_unwritten", fault + "only 0 of its 12 chunks are in the file."},
        {"chunks_unwritten_fill", fault + "only 0 of its 12 chunks are in the file."},
        {"three_chunks", fault + "only 3 of its 12 chunks are in the file."},
        {"compressed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataset);
        CalibrationDetectorType calib;
        read_calibration(path, c.dataset, "TK6", calib);
        EXPECT_EQ(nexus_error, !c.message.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(nexus_error_message, c.message);
            EXPECT_EQ(calib.num_det, 0);
            EXPECT_FALSE(calib.efficiency.allocated());
            EXPECT_FALSE(calib.active.allocated());
            continue;
        }
        ASSERT_EQ(calib.num_det, 3);
        ASSERT_EQ(calib.num_pix, 5);
        for (int d = 0; d < 3; ++d)
            for (int p = 0; p < 5; ++p) {
                EXPECT_EQ(calib.efficiency(p, d), static_cast<float>(values[5 * d + p]));
                EXPECT_EQ(calib.active(p, d), values[5 * d + p] != 0);
            }
    }
}

// Refusing a calibration that the file only declares costs the same at
// 100 x 100 declared values as at 10^4 x 10^4 (500 MB of values and flags).
TEST(NexusCalibrationCost, DeclaredValuesCostNothingBeforeTheyAreRefused) {
    test::TempDir dir;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunks never written" : "contiguous, never written");
        const hsize_t side[2] = {100, 10000};
        std::string path[2];
        // Both files first, so that both children start from the same memory.
        for (int k = 0; k < 2; ++k) {
            path[k] = dir.file("declared" + std::to_string(k) + ".h5");
            test::H5Fixture h(path[k]);
            declare_reals(h.id(), "calibration", {side[k], side[k]}, chunked, 2.f);
            ASSERT_TRUE(h.ok());
        }
        long long peak[2] = {};
        for (int k = 0; k < 2; ++k) {
            peak[k] = test::child_peak_bytes(
                [&] {
                    CalibrationDetectorType calib;
                    read_calibration(path[k], "calibration", "TK6", calib);
                    return 0;
                },
                std::size_t{1} << 30);
            ASSERT_GT(peak[k], 0) << "declared " << side[k] << " x " << side[k];
        }
        EXPECT_LT(std::llabs(peak[1] - peak[0]), 4LL << 20) << peak[0] << " and " << peak[1] << " bytes";
    }
}

// Detectors without pixels (or pixels without detectors) hold no value, so
// nothing in the file vouches for the other extent: such a calibration is
// refused at once, whatever that extent declares, contiguous or chunked. The
// refusal costs the same at 1000 detectors as at 2^31 - 1, in a child whose
// memory is capped far below the positions those would take.
TEST(NexusCalibrationCost, ZeroExtentsAreRefusedBeforeAnythingIsSized) {
    test::TempDir dir;
    const std::string path = dir.file("empty.h5");
    const hsize_t most = 0x7fffffff;
    const struct {
        const char* dataset;
        std::vector<hsize_t> dims;
        bool chunked;
    } cases[] = {
        {"few_detectors", {1000, 0}, false},
        {"most_detectors", {most, 0}, false},
        {"most_detectors_chunked", {most, 0}, true},
        {"most_pixels", {0, most}, false},
        {"nothing", {0, 0}, true},
    };
    {
        test::H5Fixture h(path);
        for (const auto& c : cases) ASSERT_NO_FATAL_FAILURE(declare_reals(h.id(), c.dataset, c.dims, c.chunked));
        ASSERT_TRUE(h.ok());
    }
    long long peak[std::size(cases)] = {};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.dataset);
        const std::string want = "read_calibration: error reading calibration data: its " + std::to_string(c.dims[0]) +
                                 " x " + std::to_string(c.dims[1]) + " extents hold no values.";
        peak[k] = test::child_peak_bytes(
            [&] {
                CalibrationDetectorType calib;
                read_calibration(path, c.dataset, "TK6", calib);
                return nexus_error && nexus_error_message == want && calib.positions.empty() ? 0 : 1;
            },
            std::size_t{1} << 30);
        EXPECT_GT(peak[k], 0) << "not refused as " << want;
    }
    EXPECT_LT(std::llabs(peak[1] - peak[0]), 4LL << 20) << peak[0] << " and " << peak[1] << " bytes";
}

// The calibration read from `file`, as text; the message when it failed.
std::string calibration_of(const std::string& file, const std::string& path) {
    CalibrationDetectorType c;
    read_calibration(file, path, "TK6", c);
    if (nexus_error) return nexus_error_message;
    std::ostringstream o;
    o.precision(9);
    o << c.num_det << ' ' << c.num_pix;
    for (std::size_t i = 0; i < c.efficiency.size(); ++i) o << ' ' << c.efficiency.data()[i];
    return o.str();
}

// The calibration values kept in an external file: read only from a regular
// file that holds them, refused before anything is sized or read otherwise
// (a device would give values without end, a FIFO wait for ever).
TEST_F(NexusCalibration, ExternalValuesAreReadOnlyFromRegularFilesThatHoldThem) {
    const std::string kept_in_file = calibration_of(file, "/entry/calibration/data");
    ASSERT_EQ(kept_in_file.substr(0, 4), "3 5 ");
    const std::string raw = dir.file("calibration.raw");
    for (const auto target : test::kExternalTargets) {
        SCOPED_TRACE(test::target_name(target));
        SetUp();
        const long long bytes = test::keep_externally(file, "/entry/calibration/data", raw);
        ASSERT_EQ(bytes, 60);
        ASSERT_TRUE(test::make_target(raw, target, bytes));
        const auto got = test::within_deadline([&] { return calibration_of(file, "/entry/calibration/data"); });
        ASSERT_TRUE(got) << "the read did not end";
        EXPECT_EQ(*got, target == test::ExternalTarget::regular
                            ? kept_in_file
                            : "read_calibration: error reading calibration data: the dataset is kept in external "
                              "file " + raw + ", " + test::target_refusal(target, bytes) + ".");
    }
}

// What is not a regular file is refused at once, as a calibration file or as
// the target of an external link on the way to the values.
TEST_F(NexusCalibration, OnlyRegularFilesAreOpened) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "d");
    {
        const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(H5Lcreate_external("fifo", "/values", f, "/entry/linked", H5P_DEFAULT, H5P_DEFAULT), 0);
        H5Fclose(f);
    }
    const struct {
        std::string file, path, message;
    } cases[] = {
        {fifo, "/entry/tk6", "read_calibration: error opening nexus file: " + fifo + ": Not a regular file"},
        {"/dev/zero", "/entry/tk6", "read_calibration: error opening nexus file: /dev/zero: Not a regular file"},
        {dir.file("d"), "/entry/tk6",
         "read_calibration: error opening nexus file: " + dir.file("d") + ": Is a directory"},
        {file, "/entry/linked", "read_calibration: error reading calibration data: entry/linked is reached "
                                "through an external link to file " + fifo + ", which is a FIFO."},
    };
    for (const auto& c : cases) {
        const auto got = test::within_deadline([&] { return calibration_of(c.file, c.path); });
        ASSERT_TRUE(got) << c.file << ": the read did not end";
        EXPECT_EQ(*got, c.message);
    }
}

}  // namespace
}  // namespace kolt
