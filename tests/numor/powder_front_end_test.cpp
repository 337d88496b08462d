/*
 * Tests read_powder_numor_by_instrument, which picks a powder reader from an instrument code and
 * fills one PowderNumorType per call. An empty file shows which reader each code reaches, through
 * the refusal message that reader writes. Blank names or codes reset the record without reporting
 * anything. Names whose file-name part holds ".Z" are refused as compressed. The header-only
 * argument raises the global header_only switch for that one call only. Every check reads
 * error_state, which each call sets anew.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/powder_readers.hpp>
#include "powder_fixtures.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::message;

TEST(PowderFrontEnd, DispatchesOnTheFirstFourCharactersOfTheCode) {
    test::TempDir dir;
    // An empty file: each reader refuses it with a message naming its instrument.
    const std::string path = dir.write("empty", "");
    // The refusal names the instrument upper-cased, whatever case the code was given in.
    auto refusal = [&](const char* instrument) {
        return std::string(" Problems trying to read the Numor for ") + instrument + " Instrument in file " + path;
    };
    // The first four characters, trimmed and upper-cased, choose the reader, so " tk6" and "Tk8 "
    // reach theirs. "  tk3" leaves only "tk", while "TK3X" and "TK5-2" are unknown four-character
    // codes; unknown codes are echoed as given. TK0 is accepted, but its refusal spells "numor" in
    // lower case.
    const std::pair<std::string, std::string> cases[] = {
        {"TK3", refusal("TK3")},
        {"tk5", refusal("TK5")},
        {" tk6", refusal("TK6")},
        {"Tk8 ", refusal("TK8")},
        {"TK0", " Problems trying to read the numor for TK0 Instrument in file " + path},
        {"TK5-2", " Not Implemented for the Powder Instrument name: TK5-2"},
        {"TK3X", " Not Implemented for the Powder Instrument name: TK3X"},
        {"  tk3", " Not Implemented for the Powder Instrument name:   tk3"},
        {"TK2", " Not Implemented for the Powder Instrument name: TK2"},
    };
    for (const auto& [code, text] : cases) {
        PowderNumorType r;
        read_powder_numor_by_instrument(path, code, r);
        EXPECT_TRUE(error_state.flag) << code;
        // Every refusal, whether from a reader or from the dispatcher, sets code 1 as well as the
        // flag.
        EXPECT_EQ(error_state.code, 1) << code;
        EXPECT_EQ(message(), text) << code;
    }
}

TEST(PowderFrontEnd, ReadsThroughTheReaderAndResetsFirst) {
    test::TempDir dir;
    PowderNumorType r;
    r.title = "old";
    // The lower-case code still reads the TK3 file; the value 224 is 100 * frame 2 + cell 24 from
    // the fixture's records.
    read_powder_numor_by_instrument(test::tk3_file().write(dir, "004711"), "tk3", r);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.numor, 4711);
    EXPECT_FLOAT_EQ(r.counts(24, 2), 224.0f);

    // Blank name or code: the record is reset and nothing is reported.
    for (const auto& [name, code] : {std::pair{"", "TK3"}, std::pair{"  ", "TK3"}, std::pair{"x", " "}}) {
        // The code is preset to 1, so the check below shows that the call clears it.
        error_state.code = 1;
        read_powder_numor_by_instrument(name, code, r);
        EXPECT_EQ(error_state.code, 0);
        EXPECT_EQ(r.numor, 0);
        EXPECT_FALSE(r.counts.allocated());
    }
}

TEST(PowderFrontEnd, CompressedNamesAreRefusedByTheirFileNamePart) {
    test::TempDir dir;
    const std::string compressed = " Numor file is compressed. Please uncompress the numor before to use this routine";
    // A directory ending in .Z holds a valid numor, which shows that only the last path part is
    // tested.
    std::filesystem::create_directory(dir.path() / "cycle.Z");
    const std::string in_z_dir = test::tk3_file().write(dir, "cycle.Z/004711");
    // ".Z" anywhere in the last part is refused, as a.Zb shows. The test is case-sensitive, so
    // ".z" passes, and a backslash also separates path parts.
    const std::pair<std::string, bool> cases[] = {
        {dir.file("004711.Z"), true},
        {dir.file("a.Zb"), true},
        {"C:\\data\\004711.Z", true},
        {"C:\\data.Z\\004711", false},
        {dir.file("004711.z"), false},
        {in_z_dir, false},
    };
    for (const auto& [name, refused] : cases) {
        PowderNumorType r;
        read_powder_numor_by_instrument(name, "TK3", r);
        // Names that are not refused may still fail for other reasons, so only the compressed
        // message is compared.
        EXPECT_EQ(message() == compressed, refused) << name;
    }
    PowderNumorType r;
    read_powder_numor_by_instrument(in_z_dir, "TK3", r);
    EXPECT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.numor, 4711);
}

TEST(PowderFrontEnd, HeaderOnlyForOneCall) {
    test::TempDir dir;
    const std::string path = test::tk3_file().write(dir, "n");
    PowderNumorType r;
    // The fourth argument asks for the header only, so npixels is read but counts stay
    // unallocated.
    read_powder_numor_by_instrument(path, "TK3", r, true);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.npixels, 25);
    EXPECT_FALSE(r.counts.allocated());
    EXPECT_FALSE(header_only);

    // Lowered again after a failing reader and after an unknown code.
    read_powder_numor_by_instrument(path, "TK6", r, true);
    // The TK6 reader refuses the TK3 file, and the switch is still lowered afterwards.
    EXPECT_EQ(message(), "This numor does not correspond to TK6 Format");
    EXPECT_FALSE(header_only);
    read_powder_numor_by_instrument(path, "TK7", r, true);
    EXPECT_FALSE(header_only);

    // Without the switch, a switch raised by the caller stays raised.
    header_only = true;
    read_powder_numor_by_instrument(path, "TK3", r);
    EXPECT_TRUE(header_only);
    header_only = false;
    EXPECT_FALSE(r.counts.allocated());
}

}  // namespace
}  // namespace kolt
