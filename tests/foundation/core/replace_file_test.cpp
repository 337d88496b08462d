// Files replaced whole through a temporary file and a rename.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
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

// Files made unnamed where the file system allows it (the default), or
// named from the start, while the object lives.
class Form {
public:
    explicit Form(bool unnamed) { allow_unnamed_temporary_files(unnamed); }
    ~Form() { allow_unnamed_temporary_files(true); }
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
};

// Runs `body` in a child process; its result (0 when every check held) as the child's exit status.
template <class F>
int in_child(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

TEST(ReplaceFile, ReplacesTheTargetOnlyWhenCommitted) {
    test::TempDir dir;
    const std::string target = dir.file("t.txt");
    for (const bool unnamed : {true, false}) {
        Form form(unnamed);
        dir.write("t.txt", "old\n");
        {
            ReplaceFile f(target);
            ASSERT_TRUE(f.opened()) << f.error();
            const std::string temp = fs::path(f.temporary_path()).filename().string();
            EXPECT_EQ(temp.rfind("t.txt.part-" + std::to_string(::getpid()) + "-", 0), 0u) << temp;
            EXPECT_EQ(fs::path(f.temporary_path()).parent_path(), dir.path());
            EXPECT_TRUE(f.write("new\n"));
            EXPECT_EQ(test::read_file(target), "old\n");
            // Named from the start, or only when complete.
            const std::vector<std::string> names = listing(dir.path());
            EXPECT_EQ(names, unnamed && names.size() == 1 ? std::vector<std::string>{"t.txt"}
                                                          : (std::vector<std::string>{"t.txt", temp}));
            ASSERT_TRUE(f.commit());
            EXPECT_FALSE(f.opened());
        }
        EXPECT_EQ(test::read_file(target), "new\n");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"});

        // Not committed: discarded, also by the destructor; also once named
        // for a library that writes it by name.
        {
            ReplaceFile f(target);
            f.write("lost\n");
        }
        ReplaceFile g(target);
        g.write("lost\n");
        g.discard();
        EXPECT_FALSE(g.commit());
        ReplaceFile h(target);
        ASSERT_TRUE(h.write("lost\n") && h.close_descriptor());
        EXPECT_EQ(test::read_file(h.temporary_path()), "lost\n");
        h.discard();
        EXPECT_EQ(test::read_file(target), "new\n");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"});
    }

    // A relative target: the temporary file is in the working directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    ReplaceFile r("rel.txt");
    EXPECT_EQ(r.temporary_path().rfind("rel.txt.part-", 0), 0u) << r.temporary_path();
    EXPECT_TRUE(r.write("x") && r.commit());
    fs::current_path(cwd);
    EXPECT_EQ(test::read_file(dir.file("rel.txt")), "x");
}

// The names made in a directory, in order, while `body` runs: "+name" for a
// name made (created, linked or renamed to), "-name" for one taken away.
template <class F>
std::vector<std::string> names_made_during(const fs::path& dir, F body) {
    std::vector<std::string> events;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
        if (watch >= 0) ::close(watch);
        body();
        return {"no inotify"};
    }
    body();
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = ::read(watch, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            const bool made = (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
            std::string event(1, made ? '+' : '-');
            event.append(e->len > 0 ? e->name : "");
            events.push_back(std::move(event));
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    return events;
}

// An unnamed file committed to a name that no file has is linked straight
// to it: no temporary name is made at any time, so that a process killed
// during the commit leaves nothing but the complete file. Onto an existing
// file (or a link, a dangling one included) the commit still goes through the
// temporary name and a rename: the target is replaced at once, never absent.
// A file named from the start is renamed in every case.
TEST(ReplaceFile, ANewTargetIsNamedWithoutATemporaryName) {
    test::TempDir dir;
    const std::string target = dir.file("t.txt");
    bool unnamed_seen = false, watched = true;
    for (const bool allow_unnamed : {true, false}) {
        SCOPED_TRACE(allow_unnamed ? "unnamed form" : "named form");
        Form form(allow_unnamed);
        for (const std::string& name : listing(dir.path())) fs::remove(dir.path() / name);

        // A new name, made with the mode asked for (as open(2) would).
        bool unnamed = false;
        std::string temp;
        const mode_t old_umask = ::umask(022);
        const std::vector<std::string> made = names_made_during(dir.path(), [&] {
            ReplaceFile f(target, 0640);
            ASSERT_TRUE(f.opened()) << std::strerror(f.error());
            unnamed = !fs::exists(f.temporary_path());
            temp = fs::path(f.temporary_path()).filename().string();
            ASSERT_TRUE(f.write("first\n"));
            ASSERT_TRUE(f.commit()) << std::strerror(f.error());
        });
        ::umask(old_umask);
        unnamed_seen = unnamed_seen || unnamed;
        watched = watched && made != std::vector<std::string>{"no inotify"};
        EXPECT_FALSE(unnamed && !allow_unnamed) << "a file named from the start";
        EXPECT_EQ(test::read_file(target), "first\n");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t.txt"});
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
        if (watched) {
            EXPECT_EQ(made, unnamed ? std::vector<std::string>{"+t.txt"}
                                    : (std::vector<std::string>{"+" + temp, "-" + temp, "+t.txt"}));
        }

        // Onto the existing file: a reader of the earlier file keeps reading it.
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        std::FILE* reader = std::fopen(target.c_str(), "r");
        ASSERT_NE(reader, nullptr);
        const std::vector<std::string> replaced = names_made_during(dir.path(), [&] {
            ReplaceFile f(target);
            ASSERT_TRUE(f.write("second\n"));
            temp = fs::path(f.temporary_path()).filename().string();
            ASSERT_TRUE(f.commit()) << std::strerror(f.error());
        });
        EXPECT_EQ(temp.rfind("t.txt.part-", 0), 0u) << temp;
        if (watched) {
            EXPECT_EQ(replaced, (std::vector<std::string>{"+" + temp, "-" + temp, "+t.txt"}));
        }
        EXPECT_EQ(test::read_file(target), "second\n");
        char line[16] = {};
        EXPECT_NE(std::fgets(line, sizeof line, reader), nullptr);
        EXPECT_STREQ(line, "first\n");
        std::fclose(reader);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);

        // A symbolic link, dangling or not, is replaced, never written through.
        const std::string other = dir.write("other.txt", "other\n");
        for (const std::string& to : {other, dir.file("nowhere.txt")}) {
            fs::remove(target);
            fs::create_symlink(to, target);
            ReplaceFile f(target);
            ASSERT_TRUE(f.write("third\n") && f.commit()) << std::strerror(f.error());
            EXPECT_FALSE(fs::is_symlink(target));
            EXPECT_EQ(test::read_file(target), "third\n");
        }
        EXPECT_EQ(test::read_file(other), "other\n");
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"other.txt", "t.txt"}));

        // A new name again, after the replacements.
        ReplaceFile g(dir.file("u.txt"));
        ASSERT_TRUE(g.write("u\n") && g.commit());
        EXPECT_EQ(test::read_file(dir.file("u.txt")), "u\n");
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"other.txt", "t.txt", "u.txt"}));
    }
    if (!unnamed_seen) GTEST_SKIP() << "no unnamed files on this file system: only the named form was tested";
    if (!watched) GTEST_SKIP() << "no inotify: the names made during a commit were not watched";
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

    // No directory, a name that names a directory, a rename over a directory,
    // a name longer than the directory allows (refused before anything is made).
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
        {dir.file(std::string(256, 'n')), false, ENAMETOOLONG},
        {dir.file(std::string(252, 'n') + ".hkl"), false, ENAMETOOLONG},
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

TEST(ReplaceFile, SigxfszStaysBlockedUntilTheLastOverlappingFileEnds) {
    test::TempDir dir;
    const auto blocked = [] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        return sigismember(&mask, SIGXFSZ) == 1;
    };
    ASSERT_FALSE(blocked());
    {
        auto a = std::make_unique<ReplaceFile>(dir.file("a.txt"));
        ReplaceFile b(dir.file("b.txt"));
        ASSERT_TRUE(a->opened() && b.opened());
        EXPECT_TRUE(a->commit());  // ended first, created first
        EXPECT_TRUE(blocked());
        a.reset();
        EXPECT_TRUE(blocked());
        EXPECT_TRUE(b.commit());
        EXPECT_FALSE(blocked());
    }
    // A block of the caller's own is left in place.
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz, nullptr);
    {
        ReplaceFile c(dir.file("c.txt"));
        ASSERT_TRUE(c.opened());
    }
    EXPECT_TRUE(blocked());
    pthread_sigmask(SIG_UNBLOCK, &xfsz, nullptr);
}

TEST(ReplaceFile, AForkedChildLeavesItsParentsFilesAlone) {
    test::TempDir dir;
    for (const bool unnamed : {true, false}) {
        Form form(unnamed);
        ReplaceFile live(dir.file("live.txt"));
        ASSERT_TRUE(live.write("x") && live.close_descriptor());  // named in both forms
        ReplaceFile open(dir.file("open.txt"));
        ASSERT_TRUE(open.write("y"));
        EXPECT_EQ(in_child([&] {
                      remove_temporary_files();
                      live.discard();
                      open.discard();
                      return 0;
                  }),
                  0);
        EXPECT_TRUE(live.commit()) << std::strerror(live.error());
        EXPECT_TRUE(open.commit()) << std::strerror(open.error());
        EXPECT_EQ(test::read_file(dir.file("live.txt")), "x");
        EXPECT_EQ(test::read_file(dir.file("open.txt")), "y");
    }
}

// remove_temporary_files() ends the process's temporary files for good: run
// in a child, since it is final. A commit after it fails with ECANCELED
// whatever the form of the file: named from the start, named for a library
// that writes it by name, or still unnamed.
TEST(ReplaceFile, TheRegistryRemovesLiveFilesOnlyAndMakesNoMore) {
    test::TempDir dir;
    for (const bool unnamed : {true, false}) {
        Form form(unnamed);
        const int failed = in_child([&] {
            ReplaceFile done(dir.file("done.txt"));
            if (!done.write("done") || !done.commit()) return 1;
            ReplaceFile named(dir.file("named.txt"));
            ReplaceFile open(dir.file("open.txt"));
            if (!named.close_descriptor() || !open.write("open")) return 2;
            remove_temporary_files();
            if (listing(dir.path()) != std::vector<std::string>{"done.txt"}) return 3;
            if (named.commit() || named.error() != ECANCELED) return 4;
            if (open.commit() || open.error() != ECANCELED) return 5;
            ReplaceFile late(dir.file("late.txt"));
            if (late.opened() || late.error() != ECANCELED) return 6;
            if (listing(dir.path()) != std::vector<std::string>{"done.txt"}) return 7;
            return 0;
        });
        EXPECT_EQ(failed, 0) << unnamed;
        fs::remove(dir.path() / "done.txt");
    }
}

// A child whose main thread (SIGTERM blocked) makes, names and discards
// files while a worker thread takes the SIGTERM sent at a random moment.
// Returns the names left in `dir`, and false when the child did not end by
// the signal.
bool signal_taken_by_a_worker(const fs::path& dir, unsigned delay_us, std::vector<std::string>& left) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        install_temporary_file_cleanup();
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        std::thread worker([] {
            sigset_t t;
            sigemptyset(&t);
            sigaddset(&t, SIGTERM);
            pthread_sigmask(SIG_UNBLOCK, &t, nullptr);
            for (;;) ::pause();
        });
        pthread_sigmask(SIG_BLOCK, &term, nullptr);  // the worker, made before, keeps it unblocked
        worker.detach();
        const std::string target = (dir / "t.txt").string();
        for (unsigned long i = 0;; ++i) {
            ReplaceFile f(target);
            if (i == 0) (void)!::write(ready[1], "r", 1);
            f.write("x");
            if (i % 2 == 0) f.close_descriptor();
        }
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ::usleep(delay_us);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    left = listing(dir);
    return started && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}

TEST(ReplaceFile, ASignalTakenByAnotherThreadLeavesNoTemporaryFile) {
    test::TempDir dir;
    std::mt19937 random(12345);
    for (const bool unnamed : {true, false}) {
        Form form(unnamed);
        int runs_with_files_left = 0;
        for (int run = 0; run < 150; ++run) {
            std::vector<std::string> left;
            ASSERT_TRUE(signal_taken_by_a_worker(dir.path(), random() % 2000, left)) << run;
            if (!left.empty()) {
                ++runs_with_files_left;
                ADD_FAILURE() << "run " << run << " left " << left.front();
                for (const std::string& name : left) fs::remove(dir.path() / name);
            }
        }
        EXPECT_EQ(runs_with_files_left, 0) << (unnamed ? "unnamed" : "named") << " files";
    }
}

// Killed outright while writing: an unnamed file leaves nothing.
TEST(ReplaceFile, AKilledProcessLeavesNoUnnamedFile) {
    test::TempDir dir;
    const std::string target = dir.write("t.txt", "old\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ReplaceFile f(target);
        f.write(std::string(100000, 'x'));
        const char named = fs::exists(f.temporary_path()) ? 'n' : 'u';
        (void)!::write(ready[1], &named, 1);
        for (;;) ::pause();
    }
    char form = 0;
    ASSERT_EQ(::read(ready[0], &form, 1), 1);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::vector<std::string> left = listing(dir.path());
    if (form == 'n') {
        for (const std::string& name : left)
            if (name != "t.txt") fs::remove(dir.path() / name);
        GTEST_SKIP() << "no unnamed files on this file system";
    }
    EXPECT_EQ(left, std::vector<std::string>{"t.txt"});
    EXPECT_EQ(test::read_file(target), "old\n");
}

}  // namespace
}  // namespace kolt
