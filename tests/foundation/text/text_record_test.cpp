#include <kolt/foundation/text/text_record.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/tmpdir.hpp"

namespace kolt {
namespace {

std::vector<std::string> records(const std::string& content, std::size_t maxlen = kRecordLength) {
    test::TempDir dir;
    const std::string path = dir.write("r.txt", content);
    std::vector<std::string> out;
    std::FILE* f = std::fopen(path.c_str(), "r");
    std::string rec = "stale";
    while (read_record(f, rec, maxlen)) out.push_back(rec);
    EXPECT_EQ(rec, "");  // cleared at end of file
    std::fclose(f);
    return out;
}

TEST(TextRecord, Records) {
    using V = std::vector<std::string>;
    EXPECT_EQ(records(""), V{});
    EXPECT_EQ(records("\n"), V{""});
    EXPECT_EQ(records("a\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(records("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(records("a\rb\r\r\n"), V{"a\rb\r"});  // only the last carriage return goes
    EXPECT_EQ(records("\r"), V{""});
    EXPECT_EQ(records("  x\t \n"), V{"  x\t "});  // blanks and tabs kept as read

    const std::string l256(256, 'a');
    EXPECT_EQ(records(l256 + "\r\n"), V{l256});
    EXPECT_EQ(records(l256 + "b\r\nnext"), (V{l256, "next"}));  // longer lines keep their first 256
    EXPECT_EQ(records(l256 + "\rb\n"), V{l256});
    EXPECT_EQ(records(std::string(5000, 'z') + "\nx"), (V{std::string(256, 'z'), "x"}));
    EXPECT_EQ(records("abcdef\r\n", 3), V{"abc"});
    EXPECT_EQ(records("abc\r\n", 3), V{"abc"});
}

// A keyword file as editors write it: a byte-order mark before the first line
// is skipped (only there), tabs are read as blanks, a CR before the newline
// still goes.
TEST(TextRecord, KeywordFileRecords) {
    using V = std::vector<std::string>;
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string content;
        bool mark;
        V lines;
    } cases[] = {
        {bom + "a\tb\r\n\tc\t\r\n", true, {"a b", " c "}},
        {bom, true, {}},
        {bom + "\n", true, {""}},
        {"a\n" + bom + "b\n", false, {"a", bom + "b"}},  // a mark later in the file is text
        {"\xEF\xBBx\n", false, {"\xEF\xBBx"}},         // the start of a mark only
        {"\xEF\xBB", false, {"\xEF\xBB"}},
        {"", false, {}},
        {"x\t\r", false, {"x "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        test::TempDir dir;
        const std::string path = dir.write("k.txt", c.content);
        std::FILE* f = std::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(skip_byte_order_mark(f), c.mark);
        V out;
        for (std::string rec; read_record(f, rec, kWholeRecord, RecordForm::keywords);) out.push_back(rec);
        std::fclose(f);
        EXPECT_EQ(out, c.lines);
    }
}

}  // namespace
}  // namespace kolt
