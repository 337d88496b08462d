/*
 * Tests the process-wide `error_state` record and the calls that fill it: `set_error`,
 * `report_flag_error`, `report_code_error` and `clear_error`. Messages are held padded to 180
 * characters and compared after trimming. `message_with_name` is also tested: it fits a file name
 * into a 180-character message by cutting the middle of the name. Each test calls `clear_error` at
 * its end, because the record is shared by every test in the process.
 */
#include <kolt/foundation/core/error_state.hpp>

#include <gtest/gtest.h>

#include <string>


namespace kolt {
namespace {

TEST(ErrorState, ClearAndSetForms) {
    // The stored message is padded to its full width: `trimmed()` drops the spaces at both ends,
    // while `view()` shows all 180 characters.
    set_error(7, "   boom  ");
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 7);
    EXPECT_EQ(error_state.message.trimmed(), "boom");
    EXPECT_EQ(error_state.message.view().size(), 180u);

    // `nlines` and `lines` are set by hand, to see which later calls reset them and which leave
    // them.
    error_state.nlines = 3;
    error_state.lines[2] = "x";
    set_error(-1, "  again ");  // a later report keeps nlines and lines
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(error_state.message.trimmed(), "again");
    EXPECT_EQ(error_state.nlines, 3);
    EXPECT_EQ(error_state.lines[2].trimmed(), "x");
    // Code 0 clears the whole record, flag and lines included, and its message text is not kept.
    set_error(0, "ignored");
    EXPECT_FALSE(error_state.flag);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_TRUE(error_state.message.blank());
    EXPECT_EQ(error_state.nlines, 0);
    EXPECT_TRUE(error_state.lines[2].blank());

    // Code-only form leaves the flag of an earlier report standing.
    report_flag_error("first");
    // With code -1 only the code and message change; the flag raised by `report_flag_error` stays
    // true.
    report_code_error("second", -1);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, -1);
    EXPECT_EQ(error_state.message.trimmed(), "second");

    clear_error();
    // After a clear, the code-only form with no code gives code 1 and leaves the flag false.
    report_code_error("only code");
    EXPECT_FALSE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
}

TEST(ErrorState, LongMessageIsCutAt180) {
    std::string longtext(300, 'm');
    // Of the 300 characters, only the first 180 are stored.
    report_flag_error(longtext);
    EXPECT_EQ(error_state.message.view(), std::string(180, 'm'));
    clear_error();
}

TEST(ErrorState, LongFileNamesAreShortenedInTheirMiddle) {
    // A 310-character name: "/", 150 a's, "/", 150 b's, then "/end.kts".
    const std::string name = "/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/end.kts";
    const std::string m = message_with_name("KTS file ", name, " not found");
    // The 9-character prefix and the 10-character suffix stay whole, so about 161 characters are
    // left for the name. These keep "/" and 30 a's at the front, "a...b" in the middle and
    // "bbbbbbbbbbbb/end.kts" at the end.
    EXPECT_EQ(m.size(), 180u);
    EXPECT_EQ(m.substr(0, 40), "KTS file /" + std::string(30, 'a'));
    EXPECT_NE(m.find("a...b"), std::string::npos) << m;
    EXPECT_EQ(m.substr(m.size() - 30), std::string(12, 'b') + "/end.kts not found");
    report_flag_error(m);
    EXPECT_EQ(error_state.message.view(), m);
    // A name that fits is kept whole; a long surrounding text still shows
    // both ends of the name.
    EXPECT_EQ(message_with_name("The file: ", "a.txt", " does not exist "), "The file: a.txt does not exist ");
    const std::string rest(200, 'r');
    // A 200-character suffix already overruns 180. The name still keeps both ends, "/a" and "ts",
    // so the result is 207 characters long.
    EXPECT_EQ(message_with_name("", name, rest), "/a...ts" + rest);
    clear_error();
}

}  // namespace
}  // namespace kolt
