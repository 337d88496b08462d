#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/sx_numor_readers.hpp>
#include "support/tmpdir.hpp"
#include "sx_fixture.hpp"

namespace kolt {
namespace {

using test::SxNumor;

const std::string kReadingAscii = " => Reading ASCII files\n";

std::string msg() { return error_state.message.str(); }

TEST(SxtalFrontEnd, DispatchByInstrumentName) {
    // A TK2 numor with an S block per frame: each reader tells itself by its message.
    test::TempDir dir;
    SxNumor n;
    n.s_blocks = true;
    n.standard_frames(2);
    const std::string path = n.file().write(dir, "004711");
    struct Case {
        const char* instrument;
        std::string message;  // "" reads the file
        bool tk1_line;
    };
    const std::vector<Case> cases = {
        {"TK2", "", false},
        {"tk2", "", false},
        {"   Tk2", "", false},
        {"TK2 more text", "", false},
        {"TK2X", " Not Implemented for the SXTAL Instrument name: TK2X", false},
        {"TK7", "This numor does not correspond with TK7 Format", false},
        {"tk9", "This numor does not correspond with TK9 Format", false},
        {"TK1", "This numor does not match with TK1 Format", true},
        {" tk1_hb  ", "This numor does not match with TK1 Format", true},
        {"TK1_XY", " Not Implemented for the SXTAL Instrument name: TK1_XY", false},
        {" tk5  ", " Not Implemented for the SXTAL Instrument name:  tk5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instrument);
        SxtalNumorType r;
        testing::internal::CaptureStdout();
        read_sxtal_numor_by_instrument(path, c.instrument, r);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.tk1_line ? kReadingAscii : "");
        EXPECT_EQ(msg(), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(r.numor, 4711);
            EXPECT_EQ(r.counts.extent(1), 2u);
        }
    }
}

TEST(SxtalFrontEnd, CompressedNamesBlankNamesAndTheHeaderOnlySwitch) {
    test::TempDir dir;
    SxNumor n;
    n.standard_frames(2);
    const std::string path = n.file().write(dir, "004711");
    std::filesystem::create_directory(dir.path() / "cycle.Z");
    const std::string in_z_dir = n.file().write(dir, "cycle.Z/004711");
    const std::string small_z = n.file().write(dir, "004711.z");
    const std::string compressed = " Numor file is compressed. Please uncompress the numor before to use this routine";
    struct Case {
        const char* name;
        std::string file;
        const char* instrument;
        bool header_only;
        std::string message;
        bool untouched;  // the record is left as passed
    };
    const std::vector<Case> cases = {
        {"compressed", path + ".Z", "TK2", true, compressed, true},
        {".Z inside the name", dir.file("0047.Z11"), "TK2", false, compressed, true},
        {".Z in a directory name", in_z_dir, "TK2", false, "", false},
        {"small z", small_z, "TK2", false, "", false},
        {"blank file name", "   ", "TK2", true, "", true},
        {"blank instrument", path, "  ", true, "", true},
        {"refused instrument", path, "ZZ9", true, " Not Implemented for the SXTAL Instrument name: ZZ9", true},
        {"header only", path, "TK2", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        report_flag_error("left from before");
        SxtalNumorType r;
        r.title = "caller's";
        read_sxtal_numor_by_instrument(c.file, c.instrument, r, c.header_only);
        EXPECT_EQ(msg(), c.message);
        EXPECT_EQ(error_state.code, c.message.empty() ? 0 : 1);
        EXPECT_FALSE(header_only);
        EXPECT_EQ(r.title.str() == "caller's", c.untouched);
        if (!c.untouched) {
            EXPECT_EQ(r.nframes, 2);
            EXPECT_EQ(r.counts.allocated(), !c.header_only);
        }
    }

    // A switch raised by someone else stays raised; frames go to TK1 alone.
    header_only = true;
    SxtalNumorType r;
    const std::vector<std::int32_t> frames = {1};
    read_sxtal_numor_by_instrument(path, "TK2", r, false, std::span<const std::int32_t>(frames));
    EXPECT_TRUE(header_only);
    header_only = false;
    EXPECT_FALSE(r.counts.allocated());
    read_sxtal_numor_by_instrument(path, "TK2", r, false, std::span<const std::int32_t>(frames));
    EXPECT_EQ(r.counts.extent(1), 2u);
    EXPECT_TRUE(r.selected_frames.empty());
}

}  // namespace
}  // namespace kolt
