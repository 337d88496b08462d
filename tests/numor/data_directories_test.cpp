#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/core/error_state.hpp"
#include "numor/data_directories.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

namespace fs = std::filesystem;

const char* const kEnvNames[] = {"OXRDATA", "TEMP", "TMP", "USERPROFILE", "TMPDIR"};

// Saves and restores the environment and the data-location state; gives a
// data tree and a temporary directory of its own.
class DataDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : kEnvNames) {
            const char* v = std::getenv(n);
            if (v) saved_[n] = v;
            ::unsetenv(n);
        }
        root = (tree.path() / "oxr").string();
        tmp = (tree.path() / "tmp").string();
        fs::create_directories(root);
        fs::create_directories(tmp);
        ::setenv("OXRDATA", root.c_str(), 1);
        ::setenv("TEMP", tmp.c_str(), 1);
        init_data_directories();
        set_uncompress_command("");
        set_year_clock([] { return 2016; });
        clear_error();
    }
    void TearDown() override {
        for (const char* n : kEnvNames) ::unsetenv(n);
        for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
        set_year_clock(nullptr);
        set_uncompress_command("");
        oxr_directory_exists = false;
        clear_error();
    }
    // Writes a file under the data tree root; returns its path.
    std::string put(const std::string& rel, const std::string& content = "numor\n") {
        const fs::path p = fs::path(root) / rel;
        fs::create_directories(p.parent_path());
        return tree.write(fs::relative(p, tree.path()).string(), content);
    }
    std::string locate(std::int32_t numor, std::string_view instrument, std::optional<std::int32_t> year = {},
                       std::optional<std::int32_t> cycle = {}) {
        std::string path;
        found = "stale";
        locate_numor_file(numor, instrument, path, year, cycle, &found);
        return path;
    }

    test::TempDir tree;
    std::string root, tmp, found;

private:
    std::map<std::string, std::string> saved_;
};

TEST_F(DataDirectories, RootFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;  // absent: unset
        std::string root;
        bool exists;
    };
    const std::string r = root;
    const Case cases[] = {
        {r, r + "/", true},
        {r + "/", r + "/", true},
        {r + "\\", r + "/", true},
        {"/no/such/numors", "/no/such/numors/", false},
        {"   ", std::string(default_oxr_directory()), false},
        {{}, std::string(default_oxr_directory()), false},
    };
    for (const auto& c : cases) {
        if (c.value) ::setenv("OXRDATA", c.value->c_str(), 1);
        else ::unsetenv("OXRDATA");
        init_oxr_directory();
        EXPECT_EQ(oxr_directory, c.root) << c.value.value_or("(unset)");
        if (c.root != default_oxr_directory()) {
            EXPECT_EQ(oxr_directory_exists, c.exists);
        }
    }
    EXPECT_EQ(default_oxr_directory().back(), '/');
}

TEST_F(DataDirectories, TemporaryDirectoryOrder) {
    ::unsetenv("TEMP");
    ::setenv("TMP", tmp.c_str(), 1);
    ::setenv("USERPROFILE", "/elsewhere", 1);
    init_temp_directory();
    EXPECT_EQ(temp_directory, tmp + "/");
    EXPECT_TRUE(temp_directory_exists);
    ::setenv("TEMP", "  ", 1);
    ::unsetenv("TMP");
    init_temp_directory();
    EXPECT_EQ(temp_directory, "/elsewhere/");
    EXPECT_FALSE(temp_directory_exists);
    ::unsetenv("USERPROFILE");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    init_temp_directory();
    EXPECT_EQ(temp_directory, tmp + "/");
    ::unsetenv("TMPDIR");
    init_temp_directory();
    EXPECT_EQ(temp_directory, "/tmp/");
}

TEST_F(DataDirectories, CycleWalk) {
    set_year_clock([] { return 2026; });
    std::string walk = next_cycle_text(true);
    for (int i = 0; i < 7; ++i) walk += " " + next_cycle_text();
    EXPECT_EQ(walk, "267 266 265 264 263 262 261 257");
    EXPECT_EQ(next_cycle_text(false), "257");  // start false: no move

    set_year_clock([] { return 2000; });
    EXPECT_EQ(next_cycle_text(true), "007");
    for (int i = 0; i < 6; ++i) next_cycle_text();
    EXPECT_EQ(cycle_number, 1);
    EXPECT_EQ(next_cycle_text(), "997");

    set_year_clock([] { return 1973; });
    EXPECT_EQ(next_cycle_text(true), "737");
    for (int i = 0; i < 6; ++i) next_cycle_text();
    EXPECT_EQ(next_cycle_text(false), "731");
    EXPECT_EQ(next_cycle_text(), "");

    cycle_year = 0;  // a step before any start
    cycle_number = 0;
    EXPECT_EQ(next_cycle_text(), "");
}

TEST_F(DataDirectories, SearchOrderAndPaths) {
    // numor 54321 of TK5: sub-directory tk5_5
    const std::string in_cycle = put("153/tk5/tk5_5/054321");
    const std::string in_data = put("data/tk5/tk5_5/054321");
    const std::string in_data1 = put("data-1/tk5/tk5_5/054321");
    const std::string in_walk = put("142/tk5/tk5_5/054321");

    EXPECT_EQ(locate(54321, " TK5", 2015, 3), in_cycle);  // leading blank and upper case
    EXPECT_EQ(found, in_cycle);
    EXPECT_EQ(locate(54321, "tk5", 15, 3), in_cycle);     // two-digit year
    EXPECT_EQ(locate(54321, "tk5", 2015), in_data);       // a year alone skips the given cycle
    fs::remove(in_data);
    EXPECT_EQ(locate(54321, "tk5", 2015, 4), in_data1);   // the given cycle lacks it
    fs::remove(in_data1);
    EXPECT_EQ(locate(54321, "tk5"), in_cycle);            // the walk from 167 down meets 153 first
    fs::remove(in_cycle);
    EXPECT_EQ(locate(54321, "tk5"), in_walk);
    EXPECT_EQ(locate(54321, "tk5", -1, 3), in_walk);      // a year that cannot be written

    // No sub-directory for other instruments, nor for names that only begin like one.
    const std::string tk3 = put("data/tk3/001234");
    EXPECT_EQ(locate(1234, "TK3"), tk3);
    const std::string tk55 = put("data/tk55/001234");
    EXPECT_EQ(locate(1234, "tk55"), tk55);
    const std::string cut = put("data/abcdefgh/000007");
    EXPECT_EQ(locate(7, "ABCDEFGHIJ"), cut);  // instrument cut to 8 characters

    EXPECT_EQ(locate(99, "tk3"), "");
    EXPECT_EQ(found, "");
    put("data/tk3/000000");
    EXPECT_EQ(locate(1000000, "tk3"), "");  // cannot be written in six digits
    EXPECT_EQ(locate(-1, "tk3"), "");
    EXPECT_EQ(error_state.code, 0);
}

TEST_F(DataDirectories, MissingRootOrTemporaryDirectoryFindsNothing) {
    put("data/tk3/001234");
    ::setenv("OXRDATA", "/no/such/numors", 1);
    oxr_directory_exists = false;
    EXPECT_EQ(locate(1234, "tk3"), "");
    EXPECT_EQ(found, "");
    ::setenv("OXRDATA", root.c_str(), 1);
    ::setenv("TEMP", "/no/such/tmp", 1);
    oxr_directory_exists = false;  // both are read again
    EXPECT_EQ(locate(1234, "tk3"), "");
    ::setenv("TEMP", tmp.c_str(), 1);
    oxr_directory_exists = false;
    EXPECT_NE(locate(1234, "tk3"), "");
}

TEST_F(DataDirectories, CompressedNumorsAreExpandedWithoutAShell) {
    const std::string z = put("142/tk3/054321.Z", "expanded numor\n");
    set_uncompress_command("cat");
    const std::string path = locate(54321, "tk3");
    EXPECT_EQ(found, z);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).filename(), "054321");
    const fs::path dir = fs::path(path).parent_path();
    EXPECT_EQ(dir.parent_path(), fs::path(tmp));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(test::read_file(path), "expanded numor\n");

    // A second expansion uses the same private directory.
    put("142/tk3/054322.Z", "other\n");
    EXPECT_EQ(fs::path(locate(54322, "tk3")).parent_path(), dir);

    // A failing command, or one that writes nothing, leaves no file.
    set_uncompress_command("false");
    EXPECT_EQ(locate(54321, "tk3"), "");
    EXPECT_EQ(found, z);
    EXPECT_FALSE(fs::exists(path));
    set_uncompress_command("no-such-program-anywhere");
    EXPECT_EQ(locate(54321, "tk3"), "");
    put("142/tk3/000001.Z", "");
    set_uncompress_command("cat");
    EXPECT_EQ(locate(1, "tk3"), "");
    EXPECT_FALSE(fs::exists(dir / "000001"));

    // Command words are split at blanks; the path is one argument.
    set_uncompress_command("  cat   -- ");
    EXPECT_EQ(test::read_file(locate(54321, "tk3")), "expanded numor\n");
}

TEST_F(DataDirectories, HostileNamesRunNothing) {
    const fs::path marker = tree.path() / "pwned";
    const std::string hostile = root + "/x; touch " + marker.string() + "; $(touch " + marker.string() + ") *";
    fs::create_directories(hostile);
    set_oxr_directory(hostile);
    ASSERT_EQ(error_state.code, 0);
    const std::string z = put(fs::relative(fs::path(hostile) / "142/tk3/054321.Z", root).string(), "safe\n");
    set_uncompress_command("cat");
    const std::string path = locate(54321, "tk3");
    EXPECT_EQ(found, z);
    EXPECT_EQ(test::read_file(path), "safe\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DataDirectories, DefaultCommandExpandsDotZ) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    // "ab\n" in the LZW (.Z) format: 9-bit codes 97, 98, 10.
    const std::string lzw("\x1f\x9d\x90\x61\xc4\x28\x00", 7);
    put("142/tk3/000321.Z", lzw);
    EXPECT_EQ(test::read_file(locate(321, "tk3")), "ab\n");
    EXPECT_EQ(uncompress_command, "gzip -dc");
}

TEST_F(DataDirectories, Setters) {
    set_oxr_directory("");
    EXPECT_EQ(oxr_directory, "");
    EXPECT_TRUE(oxr_directory_exists);
    EXPECT_EQ(error_state.code, 0);

    set_oxr_directory("/no/such/root\\");
    EXPECT_EQ(oxr_directory, "/no/such/root/");
    EXPECT_FALSE(oxr_directory_exists);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.message, "The OXR directory: '/no/such/root/' doesn't exist");
    set_oxr_directory(root);
    EXPECT_EQ(error_state.code, 0);

    fs::create_directories(fs::path(root) / "153/tk5");
    fs::create_directories(fs::path(root) / "data/tk5");
    struct Case {
        std::optional<std::string_view> dir, inst;
        std::optional<std::int32_t> year, cycle;
        std::string directory, message;
    };
    const std::string r = root + "/";
    const Case cases[] = {
        {{}, {}, {}, {}, "", "A working directory or an instrument name must be at least provided."},
        {"  ", {}, {}, {}, "", "Provided working directory string is empty"},
        {{}, " ", {}, {}, "", "An instrument name must be at least provided"},
        {tmp, {}, {}, {}, tmp + "/", ""},
        {{}, "TK5", 2015, 3, r + "153/tk5/", ""},
        {{}, "tk5", 2015, {}, r + "data/tk5/", ""},
        {{}, "tk3", {}, {}, "", "The INSTRM directory: '" + r + "data/tk3/' doesn't exist"},
    };
    for (const auto& c : cases) {
        instrm_directory = "before";
        set_instrm_directory(c.dir, c.inst, c.year, c.cycle);
        EXPECT_EQ(error_state.message, c.message);
        EXPECT_EQ(error_state.flag, !c.message.empty());
        if (c.message.empty() || c.message[0] == 'T') {
            EXPECT_EQ(instrm_directory, c.directory);
        }
    }

    set_instrm_geometry_directory();
    EXPECT_EQ(instrm_geometry_directory, "");
    EXPECT_TRUE(instrm_geometry_directory_exists);
    set_instrm_geometry_directory("");
    EXPECT_EQ(error_state.message, "The INSTRM Geometry directory doesn't exist, current directory assumed");
    EXPECT_FALSE(instrm_geometry_directory_exists);
    set_instrm_geometry_directory(tmp);
    EXPECT_EQ(instrm_geometry_directory, tmp + "/");
    EXPECT_TRUE(instrm_geometry_directory_exists);
    EXPECT_EQ(error_state.code, 0);
}

}  // namespace
}  // namespace kolt
