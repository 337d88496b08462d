/*
 * Tests the functions that classify names in the file system. `path_kind` follows symbolic links
 * and sorts a name into directory, file, special, absent or inaccessible, and can report an errno
 * value. `path_kind_reason` turns that kind and errno into a message, and `open_regular_file`
 * opens a stream only for a regular file, giving the same message otherwise. `directory_present`
 * trims and accepts trailing separators, and `same_file` compares what two names lead to. Links,
 * FIFOs and the temporary directories are made per test.
 */
#include <kolt/foundation/core/file_system.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/tmpdir.hpp"

namespace kolt {
namespace {

TEST(FileSystem, KindsOfNames) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    const std::string f = dir.write("f.txt", "x");
    // A link to the file must count as a file, so links are followed.
    ASSERT_EQ(::symlink(f.c_str(), dir.file("link").c_str()), 0);
    // A link to a name never created, so it is classed as absent rather than as a link.
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
    const struct {
        std::string name;
        PathKind kind;
    } cases[] = {
        {d, PathKind::directory},          {d + "/", PathKind::directory},
        {f, PathKind::file},               {dir.file("link"), PathKind::file},
        {dir.file("dangling"), PathKind::absent}, {d + "/missing", PathKind::absent},
        {f + "/", PathKind::absent},       {"", PathKind::absent},
        {" " + f, PathKind::absent},  // names are taken exactly as given
    };
    for (const auto& c : cases) EXPECT_EQ(path_kind(c.name), c.kind) << c.name;
    EXPECT_TRUE(path_present(d));
    EXPECT_FALSE(file_present(d));
    EXPECT_TRUE(file_present(f));
}

// What is not a regular file is told apart, and never opened for reading:
// opening a FIFO that has no writer would wait for ever.
TEST(FileSystem, OnlyRegularFilesAreOpened) {
    test::TempDir dir;
    const std::string f = dir.write("f.txt", "line\n");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.file("loop");
    // A link pointing at itself, so following it fails with `ELOOP`.
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    // A 300-byte component exceeds the usual 255-byte name limit, so the lookup fails with
    // `ENAMETOOLONG` rather than `ENOENT`.
    const std::string too_long = dir.file(std::string(300, 'n'));
    const struct {
        std::string name;
        PathKind kind;
        std::string reason;
    } cases[] = {
        {f, PathKind::file, ""},
        {dir.file("missing"), PathKind::absent, std::strerror(ENOENT)},
        {dir.path().string(), PathKind::directory, std::strerror(EISDIR)},
        {fifo, PathKind::special, "Not a regular file"},
        {"/dev/null", PathKind::special, "Not a regular file"},
        {loop, PathKind::inaccessible, std::strerror(ELOOP)},
        {too_long, PathKind::inaccessible, std::strerror(ENAMETOOLONG)},
    };
    for (const auto& c : cases) {
        int error = -1;
        // `path_kind` writes the errno of the failed lookup into `error`, and `path_kind_reason`
        // turns the pair into the text that `open_regular_file` also reports.
        const PathKind kind = path_kind(c.name, &error);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(path_kind_reason(kind, error), c.reason) << c.name;
        // A marker showing that a successful open leaves the reason string untouched.
        std::string why = "unchanged";
        std::FILE* stream = open_regular_file(c.name, &why);
        // Special files such as the FIFO and `/dev/null` are refused, not opened, so the loop
        // never blocks on the FIFO.
        EXPECT_EQ(stream != nullptr, c.kind == PathKind::file) << c.name;
        if (stream != nullptr) {
            EXPECT_EQ(why, "unchanged");
            char buf[8] = {};
            // The file holds "line\n", 5 bytes, so the 8-byte buffer is filled only to 5.
            EXPECT_EQ(std::fread(buf, 1, sizeof buf, stream), 5u);  // a blocking read to the end
            std::fclose(stream);
        } else {
            EXPECT_EQ(why, c.reason) << c.name;
        }
    }
    // A FIFO exists but is not a regular file, so it fails `file_present`.
    EXPECT_FALSE(file_present(fifo));
    // A looping link is inaccessible yet still counts as present.
    EXPECT_TRUE(path_present(loop));
}

TEST(FileSystem, DirectoryPresent) {
    test::TempDir dir;
    std::string d = dir.path().string();
    EXPECT_TRUE(directory_present(d));
    // Unlike `path_kind`, `directory_present` trims surrounding spaces and accepts a trailing "/"
    // or "\\".
    EXPECT_TRUE(directory_present("  " + d + "/  "));
    EXPECT_TRUE(directory_present(d + "\\"));
    EXPECT_FALSE(directory_present(dir.write("f.txt", "x")));
    EXPECT_FALSE(directory_present(d + "/missing"));
    // A name that is only spaces trims to empty and is never a directory.
    EXPECT_FALSE(directory_present("   "));
    EXPECT_FALSE(directory_present(""));
}

TEST(FileSystem, SameFileFollowsLinks) {
    test::TempDir dir;
    const std::string a = dir.write("a", "a"), b = dir.write("b", "a");
    std::filesystem::create_hard_link(a, dir.path() / "hard");
    std::filesystem::create_symlink(a, dir.path() / "soft");
    EXPECT_TRUE(same_file(a, a));
    EXPECT_TRUE(same_file(a, dir.file("hard")));
    EXPECT_TRUE(same_file(dir.file("soft"), a));
    // Names that differ in spelling but reach the same file compare equal, like the hard and soft
    // links above.
    EXPECT_TRUE(same_file(a, (dir.path() / "." / "a").string()));
    EXPECT_FALSE(same_file(a, b));
    EXPECT_FALSE(same_file(a, dir.file("missing")));
    // Two empty names lead to nothing, so they are not the same file.
    EXPECT_FALSE(same_file("", ""));
}

}  // namespace
}  // namespace kolt
