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

}  // namespace
}  // namespace kolt
