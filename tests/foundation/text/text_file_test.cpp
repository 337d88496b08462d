#include <kolt/foundation/text/text_file.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

class TextFile : public ::testing::Test {
protected:
    void SetUp() override { clear_error(); }
    void TearDown() override { clear_error(); }
    test::TempDir dir;
};

TEST_F(TextFile, LoadFileKeepsRecordsAsSpecified) {
    const std::string long_line = std::string(250, 'a') + "bcdefghij" + std::string(41, 'z');  // 300
    const std::string path = dir.write("f.txt", "  first  \r\n\n\tsecond\r\n" + long_line + "\nlast");
    const FileType f = load_file(path + "   ");
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(f.fname, path);
    ASSERT_EQ(f.nlines, 5);
    ASSERT_EQ(f.line.size(), 5u);
    EXPECT_EQ(f.line[0].str, "  first");  // CR and trailing blanks gone, leading kept
    EXPECT_EQ(f.line[1].str, "");         // a blank line still counts
    EXPECT_EQ(f.line[2].str, "\tsecond");
    EXPECT_EQ(f.line[3].str, long_line.substr(0, 256));
    EXPECT_EQ(f.line[4].str, "last");  // no final newline
    EXPECT_EQ(open_files().find(path), nullptr);

    const FileType whole = load_file(path, kWholeRecord);
    ASSERT_EQ(whole.nlines, 5);
    EXPECT_EQ(whole.line[2].str, "\tsecond");
    EXPECT_EQ(whole.line[3].str, long_line);
}

TEST_F(TextFile, MissingAndEmptyFilesAreReported) {
    const std::string missing = dir.file("none.txt");
    const FileType f = load_file(missing + "  ");
    EXPECT_EQ(f.fname, missing);
    EXPECT_EQ(f.nlines, 0);
    EXPECT_TRUE(f.line.empty());
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.trimmed(), "The file: " + missing + " does not exist");
    EXPECT_EQ(error_state.message.view().substr(0, 10 + missing.size() + 16),
              "The file: " + missing + " does not exist ");

    clear_error();
    const std::string empty = dir.write("empty.txt", "");
    const FileType e = load_file(empty);
    EXPECT_EQ(e.nlines, 0);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.trimmed(), "The file: " + empty + " contains no lines !");
    EXPECT_EQ(open_files().find(empty), nullptr);

    clear_error();
    EXPECT_EQ(number_lines(missing), 0);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.message.trimmed(), "Number_lines@STRINGS: The file: " + missing + " does not exist");

    clear_error();
    std::vector<std::string> lines = {"keep"};
    read_file_lines(missing, 1, lines, 10);
    EXPECT_EQ(lines[0], "keep");
    EXPECT_EQ(error_state.message.trimmed(), "The file: " + missing + " does not exist");

    clear_error();
    EXPECT_EQ(load_file_array(missing).nlines, 0);
    EXPECT_EQ(error_state.message.trimmed(), "The file " + missing + " contains nothing");
    clear_error();
    EXPECT_EQ(load_file_array(empty).nlines, 0);
    EXPECT_EQ(error_state.message.trimmed(), "The file " + empty + " contains nothing");

    // A directory or a FIFO is not a file (a FIFO without a writer would
    // keep the reader waiting in open()).
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {dir.path().string(), fifo}) {
        clear_error();
        EXPECT_EQ(load_file(name).nlines, 0);
        EXPECT_EQ(error_state.message.trimmed(), "The file: " + name + " does not exist");
        EXPECT_EQ(number_lines(name), 0);
    }

    // A long name is shortened in its middle, the end of the message kept.
    const std::string long_name = dir.file(std::string(200, 'n') + "/" + std::string(100, 'm') + ".txt");
    clear_error();
    load_file(long_name);
    const std::string_view m = error_state.message.trimmed();
    EXPECT_EQ(m.substr(0, 10 + 20), "The file: " + long_name.substr(0, 20));
    EXPECT_EQ(m.substr(m.size() - 30), std::string(11, 'm') + ".txt does not exist");
    EXPECT_NE(m.find("n...m"), std::string_view::npos) << m;
}

TEST_F(TextFile, SuccessLeavesAnEarlierReportStanding) {
    const std::string path = dir.write("a.txt", "x\n");
    report_code_error("earlier");
    EXPECT_EQ(load_file(path).nlines, 1);
    EXPECT_EQ(number_lines(path), 1);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.trimmed(), "earlier");
}

TEST_F(TextFile, NumberLinesWithStartText) {
    const std::string path = dir.write("n.txt", "header\n\n   tk7 data\nmore\n  TK7 again\n");
    struct Case {
        const char* start;
        int want;
    } cases[] = {
        {"HEADER", 0},     // first line matches: nothing counted
        {"tk7", 2},        // lower case matches "   tk7" after its leading blanks
        {"TK7 DATA   ", 2},// trailing blanks of the start text do not count
        {"more", 3},
        {"", 0},           // empty start text matches the first record
        {"   ", 0},
        {" tk7", 5},       // leading blanks in the start text never match
        {"absent", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(number_lines(path, c.start), c.want) << "'" << c.start << "'";
    EXPECT_EQ(number_lines(path), 5);
    EXPECT_EQ(error_state.code, 0);
}

TEST_F(TextFile, ReadFileLinesCutsOrPadsToTheElementLength) {
    const std::string path = dir.write("r.txt", std::string(300, 'q') + "\r\nab\r\nunread\n");
    std::vector<std::string> lines(3, "untouched");
    read_file_lines(path, 2, lines, 80);
    EXPECT_EQ(lines[0], std::string(80, 'q'));
    EXPECT_EQ(lines[1], "ab" + std::string(78, ' '));
    EXPECT_EQ(lines[2], "untouched");

    std::vector<FText<512>> wide(2);
    read_file_lines(path, 1, std::span<FText<512>>(wide));
    EXPECT_EQ(wide[0].trimmed(), std::string(300, 'q'));  // records are not cut at 256 here

    // More records asked for than the file holds: the rest become blanks.
    std::vector<FText<4>> small(5, FText<4>("zzzz"));
    read_file_lines(path, 5, std::span<FText<4>>(small));
    EXPECT_EQ(small[2].view(), "unre");
    EXPECT_EQ(small[3].view(), "    ");
    EXPECT_EQ(small[4].view(), "    ");
    // A count beyond the caller's array writes only what fits; n <= 0 nothing.
    read_file_lines(path, 9, std::span<FText<4>>(small).first(2));
    read_file_lines(path, 0, lines, 80);
    read_file_lines(path, -3, lines, 80);
    EXPECT_EQ(lines[2], "untouched");
    EXPECT_EQ(error_state.code, 0);
}

TEST_F(TextFile, LoadFileArrayGivesFixedLines) {
    const std::string path = dir.write("a.txt", "one\n" + std::string(300, 'x') + "\n");
    const TextFileArrayType a = load_file_array(path);
    ASSERT_EQ(a.nlines, 2);
    EXPECT_EQ(a.line[0].view(), "one" + std::string(253, ' '));
    EXPECT_EQ(a.line[1].view(), std::string(256, 'x'));
}

TEST_F(TextFile, FileKeptOpenByACallerIsRewoundAndReused) {
    const std::string path = dir.write("k.txt", "l1\nl2\nl3\n");
    std::FILE* f = open_files().open_kept(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(open_files().open_kept(path), f);
    std::string rec;
    ASSERT_TRUE(read_record(f, rec));  // the caller has read one line

    const FileType first = load_file(path);
    ASSERT_EQ(first.nlines, 3);
    EXPECT_EQ(first.line[0].str, "l1");  // read from the start
    EXPECT_FALSE(read_record(f, rec));   // left after the last record, still open

    const FileType second = load_file(path);  // at end of file: rewound again
    ASSERT_EQ(second.nlines, 3);
    EXPECT_EQ(second.line[2].str, "l3");

    std::vector<std::string> lines(1);
    read_file_lines(path, 1, lines, 2);
    EXPECT_EQ(lines[0], "l1");
    ASSERT_TRUE(read_record(f, rec));  // positioned after record 1
    EXPECT_EQ(rec, "l2");

    EXPECT_EQ(number_lines(path, "l3"), 2);
    ASSERT_TRUE(read_record(f, rec));  // number_lines leaves it at the start
    EXPECT_EQ(rec, "l1");

    // Found under another name of the same file.
    const std::string other = dir.path().string() + "/./k.txt";
    EXPECT_EQ(open_files().find(other), f);

    EXPECT_TRUE(open_files().close(path));
    EXPECT_FALSE(open_files().close(path));
    EXPECT_EQ(open_files().find(path), nullptr);
    EXPECT_EQ(load_file(path).nlines, 3);  // opened and closed by itself again
    EXPECT_EQ(open_files().find(path), nullptr);
}

}  // namespace
}  // namespace kolt
