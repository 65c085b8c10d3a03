// The fault injector the save, export and settings tests rely on: each kind
// of call, made the way the program's writers make it (system calls, stdio,
// C++ streams, a program of its own), fails on plan with the errno asked for,
// and only inside the watched folder.
#include "support/FaultInjection.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace faults = orvanti_test::faults;

namespace {

// Answers with an empty string when mkdtemp fails, which SetUp() turns into a test failure. An
// unset or empty TMPDIR falls back to /tmp. mkdtemp writes the chosen name over the six X's, so it
// needs the string's own buffer.
std::string makeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/faultinjection.XXXXXX";
    char* made = ::mkdtemp(&pattern[0]);
    return made ? std::string(made) : std::string();
}

// A file that can't be opened reads as an empty string, the same as an empty file, so tests that
// care about the difference ask exists().
std::string readAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Uses the system calls directly, with no buffer between: a file makes one create and one write,
// which keeps the call numbers in the hook test predictable.
void writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) < 0) std::perror("write");
    ::close(fd);
}

// lstat doesn't follow a symbolic link, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives each test two fresh folders: dir, which the tests watch, and outside, where the same calls
// have to pass.
class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeFolder();
        ASSERT_FALSE(dir.empty());
        outside = makeFolder();
        ASSERT_FALSE(outside.empty());
    }
    void TearDown() override {
        // The injector's plan is shared by the whole process. A test that left early on a failed
        // assertion would otherwise hand its plan to the next one.
        faults::stop();
        std::system(("rm -rf '" + dir + "' '" + outside + "'").c_str());
    }
    std::string dir, outside;
};

// One way each kind of call reaches the C library, and what it answers when
// its call is the one that fails.
struct Action {
    const char* name;
    // The kind the failure is planned for. Other kinds that run needs for its set-up must differ
    // from it, or the set-up would fail first.
    faults::Op op;
    std::function<bool(const std::string& dir, int& error)> run; // false: the action saw a failure
};

// fputs only fills the stream's buffer; the write happens in fflush, so that is where the failure
// shows. errno is taken before fclose, which may change it. With creation failing too, fopen
// already answers, and its errno is reported.
bool stdioWrite(const std::string& dir, int& error) {
    FILE* f = std::fopen((dir + "/a.txt").c_str(), "w");
    if (!f) {
        error = errno;
        return false;
    }
    std::fputs("some text\n", f);
    errno = 0;
    const bool flushed = std::fflush(f) == 0;
    error = errno;
    std::fclose(f);
    return flushed;
}

// A C++ stream reports only that it failed, not why, so the reason is read from errno straight
// after the flush. Clearing errno after the open keeps an older value from passing for the
// write's.
bool streamWrite(const std::string& dir, int& error) {
    std::ofstream out(dir + "/b.txt");
    errno = 0;
    out << "a line\n";
    out.flush();
    error = errno;
    return bool(out);
}

// Reads errno, so it has to come directly after the call it judges and before any close(), which
// may set errno itself. Success sets error to 0.
bool callOk(int result, int& error) {
    error = result < 0 ? errno : 0;
    return result >= 0;
}

// One test runs the whole table in a single folder without clearing it. An action that can't stand
// a leftover, as mkdir and link can't, therefore needs file names no other action uses.
const Action actions[] = {
    {"open with O_CREAT", faults::Create,
     [](const std::string& d, int& e) {
         const int fd = ::open((d + "/c").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         if (fd >= 0) ::close(fd);
         return callOk(fd, e);
     }},
    {"fopen for writing", faults::Create,
     [](const std::string& d, int& e) {
         FILE* f = std::fopen((d + "/c").c_str(), "wb");
         if (f) std::fclose(f);
         e = f ? 0 : errno;
         return f != nullptr;
     }},
    {"mkdir", faults::Create, [](const std::string& d, int& e) { return callOk(::mkdir((d + "/sub").c_str(), 0755), e); }},
    {"write", faults::Write,
     [](const std::string& d, int& e) {
         const int fd = ::open((d + "/w").c_str(), O_WRONLY | O_CREAT, 0644);
         const int r = int(::write(fd, "xyz", 3));
         const bool ok = callOk(r, e);
         ::close(fd);
         return ok;
     }},
    {"a stdio stream's flush", faults::Write, stdioWrite},
    {"a C++ stream's flush", faults::Write, streamWrite},
    {"fsync", faults::Sync,
     [](const std::string& d, int& e) {
         // fsync is given a descriptor and no path, so the injector has to tell from the
         // descriptor that the file lies in the watched folder.
         const int fd = ::open((d + "/s").c_str(), O_WRONLY | O_CREAT, 0644);
         const bool ok = callOk(::fsync(fd), e);
         ::close(fd);
         return ok;
     }},
    {"fsync of a stdio stream's descriptor", faults::Sync,
     [](const std::string& d, int& e) {
         FILE* f = std::fopen((d + "/s2").c_str(), "w");
         if (!f) return callOk(-1, e);
         std::fputs("x", f);
         // Empties the buffer before the sync. This is a write, which passes while only Sync is
         // watched.
         std::fflush(f);
         const bool ok = callOk(::fsync(::fileno(f)), e);
         std::fclose(f);
         return ok;
     }},
    {"rename", faults::Rename,
     [](const std::string& d, int& e) {
         // The source must exist, or the run after stop() would fail with ENOENT instead of
         // reaching a working rename.
         const int fd = ::open((d + "/r1").c_str(), O_WRONLY | O_CREAT, 0644);
         ::close(fd);
         return callOk(std::rename((d + "/r1").c_str(), (d + "/r2").c_str()), e);
     }},
    {"link", faults::Link,
     [](const std::string& d, int& e) {
         const int fd = ::open((d + "/l1").c_str(), O_WRONLY | O_CREAT, 0644);
         ::close(fd);
         return callOk(::link((d + "/l1").c_str(), (d + "/l2").c_str()), e);
     }},
    {"unlink", faults::Unlink,
     [](const std::string& d, int& e) {
         const int fd = ::open((d + "/u").c_str(), O_WRONLY | O_CREAT, 0644);
         ::close(fd);
         return callOk(::unlink((d + "/u").c_str()), e);
     }},
    {"remove", faults::Unlink,
     [](const std::string& d, int& e) {
         const int fd = ::open((d + "/u2").c_str(), O_WRONLY | O_CREAT, 0644);
         ::close(fd);
         // For a plain file the C library's remove() is an unlink, so it counts as that kind.
         return callOk(std::remove((d + "/u2").c_str()), e);
     }},
    {"flock of a folder", faults::Lock,
     [](const std::string& d, int& e) {
         // Opens the existing folder without O_CREAT. LOCK_NB makes a lock held elsewhere an error
         // instead of a wait.
         const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
         const bool ok = callOk(::flock(fd, LOCK_EX | LOCK_NB), e);
         ::close(fd);
         return ok;
     }},
    {"fcntl record lock", faults::Lock,
     [](const std::string& d, int& e) {
         const int fd = ::open((d + "/k").c_str(), O_RDWR | O_CREAT, 0644);
         struct flock l;
         // Zero for both start and length means the whole file, however long it grows. A write
         // lock also needs a descriptor open for writing, hence O_RDWR above.
         std::memset(&l, 0, sizeof l);
         l.l_type = F_WRLCK;
         l.l_whence = SEEK_SET;
         const bool ok = callOk(::fcntl(fd, F_SETLK, &l), e);
         ::close(fd);
         return ok;
     }},
};

} // namespace

TEST_F(FaultInjection, EachKindOfCallFailsWithTheErrnoAskedFor) {
    for (const Action& a : actions) {
        for (int error : {ENOSPC, EIO, EBADF}) {
            SCOPED_TRACE(std::string(a.name) + " with " + faults::errnoName(error));
            // Only calls of the action's kind count: the set-up's own calls
            // (creating the file it renames, say) pass.
            faults::watch(dir, a.op);
            // Failing every call of the kind keeps the result independent of how many such calls
            // an action makes.
            faults::failEvery(error);
            int seen = 0;
            EXPECT_FALSE(a.run(dir, seen));
            EXPECT_EQ(seen, error);
            EXPECT_TRUE(faults::fired());
            faults::stop();
            int after = 0;
            // The successful run of one errno leaves its files for the next. After the ENOSPC
            // round "sub" and "l2" exist, and in the EIO round mkdir and link would answer EEXIST
            // here if the folder weren't emptied.
            std::system(("rm -rf '" + dir + "'/*").c_str());
            EXPECT_TRUE(a.run(dir, after)) << "once stopped, the call reaches the system: " << std::strerror(after);
        }
    }
}

TEST_F(FaultInjection, OnlyCallsInsideTheWatchedFolderCount) {
    // Without a kind, watch() covers them all, so a single call wrongly taken as inside would fail
    // its action.
    faults::watch(dir);
    faults::failEvery(ENOSPC);
    for (const Action& a : actions) {
        int error = 0;
        EXPECT_TRUE(a.run(outside, error)) << a.name << ": " << std::strerror(error);
    }
    EXPECT_EQ(faults::calls(), 0);
    EXPECT_FALSE(faults::fired());

    // A path that reaches the folder through a symbolic link counts.
    const std::string alias = outside + "/alias";
    ASSERT_EQ(::symlink(dir.c_str(), alias.c_str()), 0);
    int error = 0;
    // The path as written starts with the outside folder, so it counts only if the link is
    // resolved. Every kind fails here, so it is fopen that reports ENOSPC.
    EXPECT_FALSE(stdioWrite(alias, error));
    EXPECT_EQ(error, ENOSPC);
}

TEST_F(FaultInjection, TheNthCallFailsAndTheOthersPass) {
    // Four writes of one descriptor: the third fails; sticky, so do those after it.
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky" : "once");
        // Opened before the watch begins, so the injector has to find the path of a descriptor it
        // was not watching when it was made. O_TRUNC drops the bytes of the first round.
        const int fd = ::open((dir + "/n").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        faults::watch(dir, faults::Write);
        faults::failAt(3, EDQUOT, sticky);
        std::string results;
        for (int i = 0; i < 4; ++i) {
            errno = 0;
            const ssize_t n = ::write(fd, "x", 1);
            // One sign per write: + passed, Q failed with the planned errno, ? failed with
            // another.
            results += n == 1 ? "+" : (errno == EDQUOT ? "Q" : "?");
        }
        ::close(fd);
        EXPECT_EQ(results, sticky ? "++QQ" : "++Q+");
        EXPECT_EQ(faults::calls(), 4);
        const std::vector<faults::Call> log = faults::log();
        ASSERT_EQ(log.size(), 4u);
        EXPECT_TRUE(log[2].failed);
        EXPECT_EQ(log[2].function, "write");
        EXPECT_EQ(log[2].path, dir + "/n");
        EXPECT_EQ(faults::firstFailure().path, dir + "/n");
        // A failed write leaves no byte behind: "++Q+" stores three, "++QQ" two.
        EXPECT_EQ(readAll(dir + "/n"), sticky ? "xx" : "xxx");
        faults::stop();
    }
}

// The hook sees each counted call before it reaches the system, in order and
// numbered; its own calls are not counted; a plan it sets applies to the call
// it sees already; a hook for the nth call runs at that call alone; and a
// hook that holds one thread (a pause) lets the others' calls go on.
TEST_F(FaultInjection, AHookRunsBeforeTheCallsItIsForAndMayChangeTheirPlan) {
    writeText(dir + "/a", "a");
    faults::watch(dir);
    std::vector<std::string> seen;
    // Both start at the opposite of what is expected, so a hook that never runs fails the test.
    bool sourceThereAtRename = false, targetThereAtRename = true;
    faults::beforeEachCall([&](const faults::Call& c) {
        seen.push_back(std::to_string(c.number) + " " + faults::opName(c.op) + (c.failed ? " failing" : ""));
        if (c.op == faults::Rename) {
            sourceThereAtRename = exists(dir + "/a");
            targetThereAtRename = exists(dir + "/b");
            // The hook's own calls pass uncounted.
            writeText(dir + "/seen by the hook", "x");
        }
        // failAt counts from the call in hand: 1 means this unlink, although its number since
        // watch() is 2. The entry in seen was made before the plan was set, so it reads "2 unlink"
        // without " failing".
        if (c.op == faults::Unlink) faults::failAt(1, EROFS); // this very call
    });
    EXPECT_EQ(std::rename((dir + "/a").c_str(), (dir + "/b").c_str()), 0);
    writeText(outside + "/o", "not counted");
    errno = 0;
    EXPECT_EQ(::unlink((dir + "/b").c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    // The failure takes the place of the system call, so the file is still there.
    EXPECT_TRUE(exists(dir + "/b"));
    const std::vector<std::string> expected{"1 rename", "2 unlink"};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(sourceThereAtRename) << "the hook ran after the rename";
    EXPECT_FALSE(targetThereAtRename) << "the hook ran after the rename";
    EXPECT_EQ(faults::calls(), 2);
    EXPECT_TRUE(exists(dir + "/seen by the hook"));

    // The nth call alone.
    faults::watch(dir, faults::Create);
    // The new watch() starts the numbering at 1 again, and the writes of writeText are not of the
    // watched kind. So c1, c2 and c3 are creations 1, 2 and 3, and the hook sees only c2's.
    std::vector<long> numbers;
    faults::beforeCall(2, [&](const faults::Call& c) { numbers.push_back(c.number); });
    for (const char* n : {"c1", "c2", "c3"}) writeText(dir + "/" + n, "x");
    EXPECT_EQ(numbers, std::vector<long>{2});

    // A thread held in the hook holds no other.
    faults::watch(dir);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    faults::beforeEachCall([&](const faults::Call& c) {
        // Other kinds return at once, which lets the main thread's writeText through. A promise
        // can be set only once, so only one rename may happen while this hook is in place.
        if (c.op != faults::Rename) return;
        entered.set_value();
        released.wait();
    });
    std::thread held([&] { std::rename((dir + "/c1").c_str(), (dir + "/d1").c_str()); });
    // Waits until the thread is inside the hook; before that, the missing d1 would prove nothing.
    entered.get_future().wait();
    EXPECT_FALSE(exists(dir + "/d1"));
    writeText(dir + "/while held", "x"); // would wait for ever if the hook held the injector
    EXPECT_TRUE(exists(dir + "/while held"));
    // Has to come before join(), since the held thread can't end until it is released.
    release.set_value();
    held.join();
    EXPECT_TRUE(exists(dir + "/d1"));

    // stop() takes the hook away.
    int after = 0;
    faults::beforeEachCall([&](const faults::Call&) { ++after; });
    faults::stop();
    // Watching again starts the counting but must not bring the old hook back.
    faults::watch(dir);
    writeText(dir + "/e", "x");
    EXPECT_EQ(after, 0);
}

TEST_F(FaultInjection, AStreamOverAWatchedFileKeepsItsBytesAndPosition) {
    // The program's writers seek and read back what they wrote; the stream
    // that carries them to write() must behave as the C library's own.
    faults::watch(dir);
    FILE* f = std::fopen((dir + "/p.bin").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(::fileno(f), 0);
    std::fputs("0123456789", f);
    EXPECT_EQ(std::ftell(f), 10);
    // A stream open for both reading and writing needs a seek between the two. This one also puts
    // the X over the byte at offset 2, turning 0123456789 into 01X3456789.
    ASSERT_EQ(std::fseek(f, 2, SEEK_SET), 0);
    std::fputc('X', f);
    ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    // Ten bytes and a terminator, which fread doesn't add.
    char back[11] = {0};
    EXPECT_EQ(std::fread(back, 1, 10, f), 10u);
    EXPECT_STREQ(back, "01X3456789");
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(readAll(dir + "/p.bin"), "01X3456789");
    // At least the creation and one write were counted, so the stream did pass through the
    // injector.
    EXPECT_GT(faults::calls(), 1);
}

TEST_F(FaultInjection, AProgramStartedWithTheLibraryPreloadedTakesItsPlanFromTheEnvironment) {
    Dl_info info;
    // Asks the loader which file the injector's own code came from; that same library is then
    // preloaded into the child.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&faults::watch), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    const std::string library = info.dli_fname;
    // The space in the name is deliberate work for the shell: the path reaches it as $0, quoted
    // there, and never becomes part of the command text.
    const std::string target = dir + "/from child.txt";
    for (const char* plan : {"", "every"}) {
        // The round without a plan leaves the file behind; unless it is removed, the failing round
        // would find it and look as if it had written it.
        SCOPED_TRACE(std::string("plan: ") + (*plan ? plan : "none"));
        ::unlink(target.c_str());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The variables are set after the fork, so neither the test process nor the next round
        // inherits them. If the shell can't be started, _exit ends the child without running the
        // test program's own exit handlers.
        if (child == 0) {
            ::setenv("LD_PRELOAD", library.c_str(), 1);
            if (*plan) {
                ::setenv("ORVANTI_FAULT_ROOT", dir.c_str(), 1);
                ::setenv("ORVANTI_FAULT_OPS", "create", 1);
                ::setenv("ORVANTI_FAULT_ERRNO", "EROFS", 1);
                ::setenv("ORVANTI_FAULT_AT", plan, 1);
            }
            ::unsetenv("ASAN_OPTIONS");
            ::execl("/bin/sh", "sh", "-c", "echo hello > \"$0\"", target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (*plan) {
            // A shell that never started would also give a non-zero status (127), but the round
            // without a plan has already shown that it starts with the library preloaded.
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_FALSE(exists(target));
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(readAll(target), "hello\n");
        }
    }
}
