#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/temporary_file_cleanup.hpp>
#include <kolt/numor/data_directories.hpp>
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

namespace fs = std::filesystem;

const char* const kEnvNames[] = {"OXRDATA", "TEMP", "TMP", "USERPROFILE", "TMPDIR"};

// `path` (a PATH value) without the directories that this process may not
// search, as a PATH may hold after su from root.
std::string searchable_directories(const std::string& path) {
    std::string kept;
    bool first = true;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string dir = path.substr(start, end - start);
        if (::access(dir.empty() ? "." : dir.c_str(), X_OK) == 0) {
            if (!first) kept += ':';
            kept += dir;
            first = false;
        }
        if (end == path.size()) break;
        start = end + 1;
    }
    return kept;
}

// Saves and restores the environment and the data-location state; gives a
// data tree and a temporary directory of its own. The command search path is
// cut to the directories that may be searched: a command found nowhere is
// then reported as missing ("No such file or directory"), whereas a search
// that passed a directory it may not enter reports "Permission denied".
class DataDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : kEnvNames) {
            const char* v = std::getenv(n);
            if (v) saved_[n] = v;
            ::unsetenv(n);
        }
        if (const char* v = std::getenv("PATH")) {
            saved_path_ = v;
            ::setenv("PATH", searchable_directories(v).c_str(), 1);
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
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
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
    std::optional<std::string> saved_path_;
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
    EXPECT_EQ(temp_directory, "/tmp/");  // USERPROFILE names no directory
    EXPECT_TRUE(temp_directory_exists);
    ::unsetenv("USERPROFILE");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    init_temp_directory();
    EXPECT_EQ(temp_directory, tmp + "/");
    ::unsetenv("TMPDIR");
    init_temp_directory();
    EXPECT_EQ(temp_directory, "/tmp/");

    // A name that cannot be used is passed over for /tmp, not for the next variable.
    const std::string file = tree.write("plain-file", "x");
    for (const std::string& unusable : {std::string("/no/such/tmp"), file}) {
        SCOPED_TRACE(unusable);
        ::setenv("TEMP", unusable.c_str(), 1);
        ::setenv("TMP", tmp.c_str(), 1);
        init_temp_directory();
        EXPECT_EQ(temp_directory, "/tmp/");
        EXPECT_TRUE(temp_directory_exists);
    }
    if (::geteuid() != 0) {  // the superuser may write anywhere
        const fs::path locked = tree.path() / "locked";
        fs::create_directories(locked);
        ::chmod(locked.c_str(), 0500);
        ::setenv("TEMP", locked.c_str(), 1);
        init_temp_directory();
        EXPECT_EQ(temp_directory, "/tmp/");
        ::chmod(locked.c_str(), 0700);
    }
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
    EXPECT_EQ(error_state.code, 0);  // no data tree: nothing to find, nothing to report
    ::setenv("OXRDATA", root.c_str(), 1);
    ::setenv("TEMP", "/no/such/tmp", 1);
    oxr_directory_exists = false;  // both are read again: the temporary directory falls back to /tmp
    EXPECT_NE(locate(1234, "tk3"), "");
    EXPECT_EQ(temp_directory, "/tmp/");

    temp_directory = "/no/such/tmp/";  // set by hand, not found
    temp_directory_exists = false;
    EXPECT_EQ(locate(1234, "tk3"), "");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.message.str(), "The temporary directory '/no/such/tmp/' doesn't exist");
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

    // A failing command, or one that writes nothing, leaves no file and is reported.
    put("142/tk3/000001.Z", "");
    const struct {
        const char* command;
        std::int32_t numor;
        std::string reason;
    } failures[] = {
        {"false", 54321, "it ended with status 1"},
        {"no-such-program-anywhere", 54321, "it cannot be started: No such file or directory"},
        {"cat", 1, "it wrote nothing"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.command);
        set_uncompress_command(c.command);
        clear_error();
        EXPECT_EQ(locate(c.numor, "tk3"), "");
        EXPECT_EQ(found, root + (c.numor == 1 ? "/142/tk3/000001.Z" : "/142/tk3/054321.Z"));
        EXPECT_EQ(error_state.code, 1);
        EXPECT_TRUE(error_state.flag);
        const std::string m = error_state.message.str();
        EXPECT_EQ(m, std::string("The uncompress command '") + c.command + "' failed: " + c.reason + "; file " + found);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "000001"));
    set_uncompress_command("cat");

    // Command words are split at blanks; the path is one argument.
    set_uncompress_command("  cat   -- ");
    EXPECT_EQ(test::read_file(locate(54321, "tk3")), "expanded numor\n");
}

// The private directories under a temporary directory.
std::vector<fs::path> private_directories(const std::string& under) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(under))
        if (e.path().filename().string().rfind("kolt-numors-", 0) == 0) found.push_back(e.path());
    return found;
}

TEST_F(DataDirectories, ExpandedNumorsGoIntoAHeldPrivateDirectory) {
    put("142/tk3/054321.Z", "numor one\n");
    put("142/tk3/054322.Z", "numor two\n");
    set_uncompress_command("cat");
    const std::string first = locate(54321, "tk3");
    ASSERT_FALSE(first.empty()) << error_state.message.str();
    const fs::path dir = fs::path(first).parent_path();
    struct stat st {};
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted under the numor's name is replaced, never written through.
    const std::string outside = tree.write("outside", "keep\n");
    fs::remove(first);
    fs::create_symlink(outside, first);
    EXPECT_EQ(locate(54321, "tk3"), first);
    EXPECT_EQ(test::read_file(outside), "keep\n");
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::read_file(first), "numor one\n");

    // A directory no longer of mode 0700 is left for a new one.
    ::chmod(dir.c_str(), 0755);
    const std::string second = locate(54322, "tk3");
    ASSERT_FALSE(second.empty()) << error_state.message.str();
    const fs::path dir2 = fs::path(second).parent_path();
    EXPECT_NE(dir2, dir);
    EXPECT_FALSE(fs::exists(dir / "054322"));
    ASSERT_EQ(::stat(dir2.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The directory swapped for a link to another one, which holds a file of
    // the numor's name: that file is neither written nor handed out.
    const fs::path other = tree.path() / "other";
    fs::create_directories(other);
    ::chmod(other.c_str(), 0700);
    const std::string planted = tree.write("other/054321", "planted\n");
    fs::rename(dir2, tree.path() / "moved");
    fs::create_directory_symlink(other, dir2);
    const std::string third = locate(54321, "tk3");
    ASSERT_FALSE(third.empty()) << error_state.message.str();
    EXPECT_NE(fs::path(third).parent_path(), dir2);
    EXPECT_EQ(test::read_file(third), "numor one\n");
    EXPECT_EQ(test::read_file(planted), "planted\n");
    EXPECT_EQ(error_state.code, 0);

    // A temporary directory where no directory can be made is reported.
    temp_directory = tree.write("not-a-directory", "x") + "/";
    clear_error();
    EXPECT_EQ(locate(54321, "tk3"), "");
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message.str().rfind("The temporary directory '" + temp_directory +
                                              "' cannot be used for expanded numors: ", 0),
              0u)
        << error_state.message.str();
}

TEST_F(DataDirectories, PrivateDirectoryIsMadeOnDemandAndRemovedAtExit) {
    put("data/tk3/001234");
    put("142/tk3/054321.Z", "numor\n");
    set_uncompress_command("cat");
    // In a child process that ends normally: nothing is made for a plain
    // numor; the directory of an expansion exists until the process ends.
    EXPECT_EXIT(
        {
            std::string path;
            locate_numor_file(1234, "tk3", path);
            if (path.empty() || !private_directories(tmp).empty()) std::_Exit(3);
            locate_numor_file(54321, "tk3", path);
            if (test::read_file(path) != "numor\n") std::_Exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(private_directories(tmp).empty());
    EXPECT_TRUE(fs::is_empty(tmp));
}

// With the temporary-file clean-up installed, a terminating signal removes
// the expanded numors and their directory too.
TEST_F(DataDirectories, ExpandedNumorsAreRemovedOnATerminatingSignal) {
    put("142/tk3/054321.Z", "numor one\n");
    put("142/tk3/054322.Z", "numor two\n");
    set_uncompress_command("cat");
    for (const int sig : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                install_temporary_file_cleanup();
                std::string one;
                std::string two;
                locate_numor_file(54321, "tk3", one);
                locate_numor_file(54322, "tk3", two);
                if (test::read_file(one) != "numor one\n") std::_Exit(3);
                if (test::read_file(two) != "numor two\n") std::_Exit(3);
                std::raise(sig);
                std::_Exit(4);
            },
            ::testing::KilledBySignal(sig), "");
        EXPECT_TRUE(fs::is_empty(tmp)) << sig;
    }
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
