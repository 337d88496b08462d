// Files replaced whole through a temporary file and a rename.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <kolt/foundation/core/replace_file.hpp>
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(ReplaceFile, ReplacesTheTargetOnlyWhenCommitted) {
    test::TempDir dir;
    const std::string target = dir.write("t.txt", "old\n");
    {
        ReplaceFile f(target);
        ASSERT_TRUE(f.opened()) << f.error();
        const std::string temp = fs::path(f.temporary_path()).filename().string();
        EXPECT_EQ(temp.rfind("t.txt.part-" + std::to_string(::getpid()) + "-", 0), 0u) << temp;
        EXPECT_EQ(fs::path(f.temporary_path()).parent_path(), dir.path());
        EXPECT_TRUE(f.write("new\n"));
        EXPECT_EQ(test::read_file(target), "old\n");
        EXPECT_EQ(listing(dir.path()).size(), 2u);
        ASSERT_TRUE(f.commit());
        EXPECT_FALSE(f.opened());
    }
    EXPECT_EQ(test::read_file(target), "new\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"});

    // Not committed: discarded, also by the destructor.
    {
        ReplaceFile f(target);
        f.write("lost\n");
    }
    ReplaceFile g(target);
    g.write("lost\n");
    g.discard();
    EXPECT_FALSE(g.commit());
    EXPECT_EQ(test::read_file(target), "new\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"});

    // A relative target: the temporary file is in the working directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    ReplaceFile r("rel.txt");
    EXPECT_EQ(r.temporary_path().rfind("rel.txt.part-", 0), 0u) << r.temporary_path();
    EXPECT_TRUE(r.write("x") && r.commit());
    fs::current_path(cwd);
    EXPECT_EQ(test::read_file(dir.file("rel.txt")), "x");
}

TEST(ReplaceFile, TemporaryNamesFitTheNameLimit) {
    test::TempDir dir;
    const std::string e_acute = "\xC3\xA9";  // two bytes
    std::string utf;
    for (int i = 0; i < 127; ++i) utf += e_acute;
    // Two-byte characters from an odd and from an even offset: one of them is cut between its bytes.
    const std::string cases[] = {std::string(255, 'a'), std::string(245, 'b') + ".hkl", "c" + utf,
                                 "cc" + utf.substr(2), "x"};
    for (const std::string& name : cases) {
        const std::string target = dir.file(name);
        ReplaceFile f(target);
        ASSERT_TRUE(f.opened()) << name.size() << ": " << std::strerror(f.error());
        const std::string temp = fs::path(f.temporary_path()).filename().string();
        EXPECT_LE(temp.size(), 255u);
        EXPECT_TRUE(valid_utf8(temp)) << temp;
        EXPECT_EQ(temp.compare(0, 1, name, 0, 1), 0) << "borrows the start of the name";
        ASSERT_TRUE(f.write(name) && f.commit()) << std::strerror(f.error());
        EXPECT_EQ(test::read_file(target), name);
    }
    EXPECT_EQ(listing(dir.path()).size(), std::size(cases));
}

TEST(ReplaceFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
    test::TempDir dir;
    const std::string target = dir.write("t.txt", "old\n");

    // A file-size limit: with SIGXFSZ at its default action the write fails
    // with EFBIG instead of ending the process, and the signal is neither
    // left pending nor left blocked.
    ASSERT_EQ(signal(SIGXFSZ, SIG_DFL), SIG_DFL);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 100;
    {
        ReplaceFile f(target);
        ASSERT_TRUE(f.opened());
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_FALSE(f.write(std::string(1000, 'x')));
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(f.error(), EFBIG);
        EXPECT_FALSE(f.write("more"));
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(f.error(), EFBIG);
    }
    sigset_t mask, pending;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&mask, SIGXFSZ));
    EXPECT_FALSE(sigismember(&pending, SIGXFSZ));
    EXPECT_EQ(test::read_file(target), "old\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"});

    // No directory, a name that names a directory, a rename over a directory.
    struct Case {
        std::string target;
        bool created;
        int error;
    };
    fs::create_directory(dir.path() / "d");
    const Case cases[] = {
        {dir.file("missing/t.txt"), false, ENOENT},
        {dir.file("d") + "/", false, EISDIR},
        {"", false, ENOENT},
        {dir.file("d"), true, EISDIR},
    };
    for (const Case& c : cases) {
        ReplaceFile f(c.target);
        EXPECT_EQ(f.opened(), c.created) << c.target;
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(f.error(), c.error) << c.target;
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"d", "t.txt"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "d"));
}

TEST(ReplaceFile, ASymbolicLinkAtTheTargetIsReplacedNotWrittenThrough) {
    test::TempDir dir;
    const std::string other = dir.write("other.txt", "other\n");
    fs::create_symlink(other, dir.path() / "link.txt");
    ReplaceFile f(dir.file("link.txt"));
    ASSERT_TRUE(f.write("new\n") && f.commit());
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link.txt"));
    EXPECT_EQ(test::read_file(dir.file("link.txt")), "new\n");
    EXPECT_EQ(test::read_file(other), "other\n");
}

// In a child process: a live temporary file, the clean-up installed, then
// `sig` raised. Returns the child's wait status.
int child_raising(const std::string& target, int sig, int ignored) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (ignored != 0) signal(ignored, SIG_IGN);
        install_temporary_file_cleanup();
        ReplaceFile f(target);
        if (!f.opened() || !f.write("partial")) ::_exit(100);
        if (ignored != 0) ::raise(ignored);
        ::raise(sig);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(ReplaceFile, TerminatingSignalsRemoveTheTemporaryFileFirst) {
    test::TempDir dir;
    const std::string target = dir.write("t.txt", "old\n");
    for (int sig : {SIGTERM, SIGPIPE, SIGUSR1, SIGALRM, SIGVTALRM, SIGXCPU, SIGABRT, SIGRTMIN + 1}) {
        const int status = child_raising(target, sig, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"}) << sig;
    }
    // An ignored signal stays ignored.
    const int status = child_raising(target, SIGTERM, SIGUSR2);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"});
    EXPECT_EQ(test::read_file(target), "old\n");
}

TEST(ReplaceFile, AForkedChildLeavesItsParentsFilesAlone) {
    test::TempDir dir;
    ReplaceFile live(dir.file("live.txt"));
    ASSERT_TRUE(live.opened());
    const pid_t pid = ::fork();
    if (pid == 0) {
        remove_temporary_files();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(live.write("x") && live.commit()) << std::strerror(live.error());
}

TEST(ReplaceFile, TheRegistryRemovesLiveFilesOnly) {
    test::TempDir dir;
    ReplaceFile done(dir.file("done.txt"));
    ASSERT_TRUE(done.write("done") && done.commit());
    ReplaceFile live(dir.file("live.txt"));
    ASSERT_TRUE(live.opened());
    remove_temporary_files();
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"done.txt"});
    EXPECT_FALSE(live.commit());
    EXPECT_EQ(live.error(), ENOENT);
}

}  // namespace
}  // namespace kolt
