// Fixed-length texts read the same whatever padding HDF5 records for them:
// NUL-terminated, NUL-padded, or blank-padded as Fortran writers store text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/readers.hpp>
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::TempDir;

constexpr std::pair<H5T_str_t, const char*> paddings[] = {
    {H5T_STR_NULLPAD, "nullpad"},  // the twin, first
    {H5T_STR_NULLTERM, "nullterm"},
    {H5T_STR_SPACEPAD, "spacepad"},
};

// The texts as read_text gives them, stored in each padding: what is stored
// (of `size` bytes; 0 = its length), read with a buffer of n characters.
TEST(TextPadding, ReadTextDropsThePaddingOnly) {
    struct Case {
        const char* name;
        std::string stored;
        std::size_t size;
        std::size_t n;
        std::string text;
    };
    const Case cases[] = {
        {"short", "nb", 80, 80, "nb"},
        {"inner_and_leading_blanks_kept", "  a b", 10, 80, "  a b"},
        {"one_below_the_buffer", std::string(79, 'e'), 80, 80, std::string(79, 'e')},
        {"filling_the_buffer_reads_empty", std::string(80, 'u'), 80, 80, ""},
        {"longer_type_cut_to_the_buffer", "exp-2", 100, 80, "exp-2"},
        {"text_past_the_buffer_reads_empty", std::string(85, 'x'), 90, 80, ""},
        {"all_padding", "", 16, 80, ""},
    };
    TempDir dir;
    for (const auto& [pad, pad_name] : paddings) {
        const std::string path = dir.file(std::string(pad_name) + ".h5");
        {
            test::H5Fixture f(path);
            for (const Case& c : cases) f.text(c.name, c.stored, c.size, false, pad);
            ASSERT_TRUE(f.ok());
        }
        const h5::File file = h5::open_read_only(path);
        ASSERT_TRUE(file);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pad_name) + " " + c.name);
            std::string text = "unread";
            EXPECT_TRUE(h5::read_text(h5::open_dataset(file.get(), c.name), c.n, text));
            EXPECT_EQ(text, c.text);
        }
    }
}

// Each reader gives the record of the NUL-padded twin from an example whose
// texts are stored in another padding (ZEBRA: its geometry comes from one).
TEST(TextPadding, EveryReaderReadsTheTwinsRecord) {
    using Writer = std::function<bool(const std::string&, const test::ExampleScan&)>;
    const std::pair<const char*, Writer> writers[] = {
        {"zebra", [](const std::string& p, const test::ExampleScan& s) { return test::write_example_zebra(p, s); }},
        {"dmc", [](const std::string& p, const test::ExampleScan& s) { return test::write_example_dmc(p, s); }},
        {"wombat", [](const std::string& p, const test::ExampleScan& s) { return test::write_example_wombat(p, s); }},
        {"oxr", [](const std::string& p, const test::ExampleScan& s) { return test::write_example_oxr(p, s); }},
    };
    TempDir dir;
    for (const auto& [reader, write] : writers) {
        for (const char* geometry : {"NB", "4C"}) {
            test::ExampleScan ex;
            ex.geometry = geometry;
            std::string twin;
            for (const auto& [pad, pad_name] : paddings) {
                SCOPED_TRACE(std::string(reader) + " " + geometry + " " + pad_name);
                ex.text_pad = pad;
                // One name for all paddings: the record shows it.
                const std::string path = dir.file(std::string(reader) + geometry + ".h5");
                ASSERT_TRUE(write(path, ex));
                NexusType scan;
                read_nexus(path, scan);
                ASSERT_FALSE(nexus_error) << nexus_error_message;
                if (std::string(reader) == "zebra") {
                    EXPECT_EQ(scan.geometry, geometry);
                } else if (std::string(reader) == "oxr") {
                    EXPECT_EQ(scan.instrument_name, "tk7");
                    EXPECT_EQ(scan.data_ordering, "topleftrowmajor");
                } else {
                    EXPECT_EQ(scan.user, ex.user);
                    EXPECT_EQ(scan.end_time, ex.end_time);
                }
                if (pad == H5T_STR_NULLPAD) {
                    twin = test::shown(scan);
                } else {
                    EXPECT_EQ(test::shown(scan), twin);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kolt
