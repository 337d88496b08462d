#include "foundation/core/file_system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/tmpdir.hpp"

namespace kolt {
namespace {

TEST(FileSystem, KindsOfNames) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    const std::string f = dir.write("f.txt", "x");
    ASSERT_EQ(::symlink(f.c_str(), dir.file("link").c_str()), 0);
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

TEST(FileSystem, DirectoryPresent) {
    test::TempDir dir;
    std::string d = dir.path().string();
    EXPECT_TRUE(directory_present(d));
    EXPECT_TRUE(directory_present("  " + d + "/  "));
    EXPECT_TRUE(directory_present(d + "\\"));
    EXPECT_FALSE(directory_present(dir.write("f.txt", "x")));
    EXPECT_FALSE(directory_present(d + "/missing"));
    EXPECT_FALSE(directory_present("   "));
    EXPECT_FALSE(directory_present(""));
}

}  // namespace
}  // namespace kolt
