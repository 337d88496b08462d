// Compact datasets (values kept in the dataset's header) whose stored values
// are shorter than their extents and type declare, or whose layout cannot be
// read: refused before HDF5 reads them (it would copy them from a null
// buffer), and the scan that holds one is refused, naming it. Depending on
// its version, HDF5 opens such a dataset (the storage check refuses it then)
// or refuses it when it is opened; it is never taken as missing.
#include <gtest/gtest.h>

#include <string>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/damaged_text.hpp"
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::LayoutDamage;

const std::string kTime = "2024-01-01 12:00:00";

// A compact float "wavelength"; end_time is added by damaged_compact_text.
void write_wavelength(const std::string& path) {
    test::H5Fixture h(path);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_layout(dcpl, H5D_COMPACT);
    const float f = 2.5f;
    const hid_t ds = H5Dcreate2(h.id(), "wavelength", H5T_IEEE_F32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, &f), 0);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
}

// Either the storage check refuses the values (they are not in the file) or
// HDF5 does not open the dataset.
bool refused_as_damaged(const std::string& refusal, const std::string& dataset) {
    return refusal == dataset + " declares 80 bytes, of which the file holds 0" ||
           refusal == dataset + " " + h5::cannot_be_opened;
}

TEST(CompactStorage, ShortStoredValuesAreRefused) {
    test::TempDir dir;
    for (const LayoutDamage damage : {LayoutDamage::none, LayoutDamage::values_cut}) {
        const std::string path = dir.file(damage == LayoutDamage::none ? "compact.h5" : "cut.h5");
        write_wavelength(path);
        ASSERT_TRUE(test::damaged_compact_text(path, "end_time", kTime, damage));
        h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(path);
        ASSERT_TRUE(file);
        const h5::StorageRefusals refusals;
        std::string text = "kept";
        const bool read = h5::read_text(h5::open_dataset(file.get(), "end_time"), 80, text);
        float v = 0.f;
        EXPECT_TRUE(h5::read_scalar(h5::open_dataset(file.get(), "wavelength"), v));
        EXPECT_EQ(v, 2.5f);
        if (damage == LayoutDamage::none) {
            EXPECT_TRUE(read);
            EXPECT_EQ(text, kTime);
            EXPECT_EQ(refusals.first(), "");
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(text, "kept");
            EXPECT_TRUE(refused_as_damaged(refusals.first(), "end_time")) << refusals.first();
        }
    }
}

// A ZEBRA scan whose end_time is damaged is refused, naming the dataset, as
// is one whose layout no HDF5 reads; a group, a named type or a dangling link
// where a dataset is expected is no dataset, and is taken as missing.
TEST(CompactStorage, ADamagedDatasetRefusesTheScanAndWhatIsNoDatasetIsMissing) {
    struct Case {
        const char* what;
        LayoutDamage damage;  // of end_time, when there is no other object there
        void (*other)(hid_t file);
        std::string error;  // empty: read; "damaged": one of the two refusals
    };
    const Case cases[] = {
        {"end_time intact", LayoutDamage::none, nullptr, ""},
        {"end_time of values cut short", LayoutDamage::values_cut, nullptr, "damaged"},
        {"end_time of an unknown layout version", LayoutDamage::unknown_version, nullptr,
         "read_nexus: dataset entry1/end_time cannot be opened (damaged)."},
        {"end_time a group", LayoutDamage::none,
         [](hid_t f) { H5Gclose(H5Gcreate2(f, "entry1/end_time", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)); }, ""},
        {"end_time a named type", LayoutDamage::none,
         [](hid_t f) {
             const hid_t t = H5Tcopy(H5T_NATIVE_INT);
             H5Tcommit2(f, "entry1/end_time", t, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
             H5Tclose(t);
         },
         ""},
        {"end_time a dangling soft link", LayoutDamage::none,
         [](hid_t f) { H5Lcreate_soft("/entry1/nowhere", f, "entry1/end_time", H5P_DEFAULT, H5P_DEFAULT); }, ""},
        {"end_time a dangling external link", LayoutDamage::none,
         [](hid_t f) { H5Lcreate_external("absent.h5", "/x", f, "entry1/end_time", H5P_DEFAULT, H5P_DEFAULT); },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string path = dir.file("z.hdf");
        {
            test::H5Fixture h(path);
            test::indexed_counts(h, "/entry1/ZEBRA/area_detector2/data", 2, 3, 4);
            if (c.other != nullptr) c.other(h.id());
            ASSERT_TRUE(h.ok());
        }
        if (c.other == nullptr) {
            ASSERT_TRUE(test::damaged_compact_text(path, "entry1/end_time", kTime, c.damage));
        }
        NexusType s;
        read_nexus(path, s);
        if (c.error.empty()) {
            EXPECT_FALSE(nexus_error) << nexus_error_message;
            EXPECT_EQ(s.nframes, 2);
            EXPECT_EQ(s.end_time.substr(0, kTime.size()), c.other == nullptr ? kTime : "");
        } else if (c.error == "damaged") {
            EXPECT_TRUE(nexus_error);
            const std::string prefix = "read_nexus: dataset ";
            ASSERT_EQ(nexus_error_message.substr(0, prefix.size()), prefix);
            ASSERT_EQ(nexus_error_message.back(), '.');
            EXPECT_TRUE(refused_as_damaged(
                nexus_error_message.substr(prefix.size(), nexus_error_message.size() - prefix.size() - 1),
                "entry1/end_time"))
                << nexus_error_message;
        } else {
            EXPECT_TRUE(nexus_error);
            EXPECT_EQ(nexus_error_message, c.error);
        }
    }
}

}  // namespace
}  // namespace kolt
