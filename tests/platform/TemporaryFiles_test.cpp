#include "platform/TemporaryFiles.h"

#include "support/EndedProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using orvanti_test::endedProcess;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// This computer's ids as the system gives them, read without our reader: the
// first eight hex digits of each.
std::string bootTag() {
    std::string id = readAll("/proc/sys/kernel/random/boot_id");
    std::string tag;
    for (char c : id)
        if (std::isxdigit(static_cast<unsigned char>(c)) && tag.size() < 8) tag += char(std::tolower(c));
    return tag;
}

std::string machineTag() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const std::string id = readAll(path);
        if (id.size() >= 32 && id.find_first_not_of("0123456789abcdef") >= 32) return id.substr(0, 8);
    }
    return std::string();
}

// A tag of eight hex digits that is not tag.
std::string otherTag(const std::string& tag) {
    std::string t = tag.empty() ? std::string("00000000") : tag;
    t[0] = t[0] == '0' ? '1' : '0';
    return t;
}

} // namespace

// What a name says of its writer: this version's names carry the computer,
// the names earlier versions wrote still read as they did, and anything else
// is no temporary name of ours.
TEST(TemporaryFiles, NamesOfEveryVersionReadBackTheirWriter) {
    struct Case {
        const char* name;
        bool ours;
        long pid;
        bool pinned;
        const char* boot;
        const char* machine;
        const char* stem;
    };
    const Case cases[] = {
        {"bob.skel.tmp12-345-0a1b2c3d-4e5f6a7b_9", true, 12, true, "0a1b2c3d", "4e5f6a7b", "bob.skel"},
        // The previous version's names, which stored folders hold.
        {"bob.skel.tmp12-345-0a1b2c3d_9", true, 12, true, "0a1b2c3d", "", "bob.skel"},
        {"shot save.tmp77-1-00000000_3", true, 77, true, "00000000", "", "shot save"},
        {"take.tmp77777_3", true, 77777, false, "", "", "take"},
        {"walk-01.skel.tmp12-345-0a1b2c3d-4e5f6a7b_0", true, 12, true, "0a1b2c3d", "4e5f6a7b", "walk-01.skel"},
        {"bob.skel.tmp12-345-0a1b2c3d-4e5f6a7_9", false, 0, false, "", "", ""},   // a short machine tag
        {"bob.skel.tmp12-345-0a1b2c3d-4E5F6A7B_9", false, 0, false, "", "", ""},  // not our digits
        {"bob.skel.tmp12-345-0a1b2c3d-4e5f6a7b-1_9", false, 0, false, "", "", ""}, // a field too many
        {"bob.skel.tmp12-345-0a1b2c3_9", false, 0, false, "", "", ""},
        {"bob.skel.tmp12-345-0a1b2c3d-_9", false, 0, false, "", "", ""},
        {"bob.skel.tmp12-_9", false, 0, false, "", "", ""},
        {"bob.skel.tmp_9", false, 0, false, "", "", ""},
        {"bob.skel.tmp12", false, 0, false, "", "", ""},
        {".tmp12_3", false, 0, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TemporaryOwner owner;
        std::string stem;
        ASSERT_EQ(platform::parseTemporaryName(c.name, owner, &stem), c.ours);
        if (!c.ours) continue;
        EXPECT_EQ(owner.pid, c.pid);
        EXPECT_EQ(owner.pinned, c.pinned);
        EXPECT_EQ(owner.boot, c.boot);
        EXPECT_EQ(owner.machine, c.machine);
        EXPECT_EQ(stem, c.stem);
    }
}

TEST(TemporaryFiles, ThisProcessSignsWithItsBootAndComputer) {
    const std::string machine = machineTag();
    const std::string suffix = platform::temporarySuffix();
    platform::TemporaryOwner owner;
    std::string stem;
    ASSERT_TRUE(platform::parseTemporaryName("bob.skel" + suffix, owner, &stem)) << suffix;
    EXPECT_EQ(stem, "bob.skel");
    EXPECT_EQ(owner.pid, long(::getpid()));
    EXPECT_TRUE(owner.pinned) << suffix;
    EXPECT_EQ(owner.boot, bootTag());
    EXPECT_EQ(owner.machine, machine) << suffix;
    EXPECT_TRUE(platform::isCurrentTemporaryOwner(owner));
    EXPECT_TRUE(platform::temporaryOwnerRunning(owner));
    if (machine.empty()) GTEST_SKIP() << "this machine has no machine id: its names carry none";
}

// Whose names a cleaner may take: another computer's writer is never in our
// process table and may be writing on a shared folder right now, whatever
// its boot; this computer's of an earlier boot has ended.
TEST(TemporaryFiles, AnotherComputersWriterIsTakenForRunning) {
    const std::string machine = machineTag();
    if (machine.empty()) GTEST_SKIP() << "this machine has no machine id to tell its names by";
    const std::string boot = bootTag();
    ASSERT_EQ(boot.size(), 8u);
    const pid_t ended = endedProcess();
    const std::string self = std::to_string(::getpid());
    const std::string gone = std::to_string(ended);
    struct Case {
        std::string mark;
        bool running;
        const char* what;
    };
    const Case cases[] = {
        {gone + "-1-" + otherTag(boot) + "-" + otherTag(machine), true, "another computer, another boot"},
        {gone + "-1-" + boot + "-" + otherTag(machine), true, "another computer, the same boot tag"},
        {self + "-1-" + otherTag(boot) + "-" + otherTag(machine), true, "another computer, our process id"},
        {gone + "-1-" + otherTag(boot) + "-" + machine, false, "this computer, an earlier boot"},
        {gone + "-1-" + boot + "-" + machine, false, "this computer, this boot, ended"},
        {self + "-1-" + boot + "-" + machine, false, "this computer, our process id, another start"},
        {gone + "-1-" + otherTag(boot), false, "the previous version, an earlier boot"},
        {gone, false, "the short form, ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::TemporaryOwner owner;
        ASSERT_TRUE(platform::parseTemporaryName("shot save.tmp" + c.mark + "_1", owner)) << c.mark;
        EXPECT_EQ(platform::temporaryOwnerRunning(owner), c.running) << c.mark;
        EXPECT_FALSE(platform::isCurrentTemporaryOwner(owner));
    }
}

namespace {

// The mark a new process makes with machine-id files of the given contents
// put over the system's (in a mount namespace of a child's own, as root);
// "unshare" or "mount" with the reason when the namespace cannot be had.
std::string markWithMachineIds(const std::string& dir, const std::string& etc, const std::string& dbus) {
    int out[2];
    if (::pipe(out) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const auto say = [&](const std::string& text) {
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0) say(std::string("unshare: ") + std::strerror(errno));
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            say(std::string("mount: ") + std::strerror(errno));
        const std::pair<const char*, const std::string*> files[] = {{"/etc/machine-id", &etc},
                                                                    {"/var/lib/dbus/machine-id", &dbus}};
        int k = 0;
        for (const auto& f : files) {
            const std::string path = dir + "/machine-id" + std::to_string(k++);
            std::ofstream(path, std::ios::binary) << *f.second;
            struct stat st;
            if (::stat(f.first, &st) != 0) continue; // a machine without the file
            if (::mount(path.c_str(), f.first, nullptr, MS_BIND, nullptr) != 0)
                say(std::string("mount: ") + std::strerror(errno));
        }
        // A process started now reads the ids afresh.
        const pid_t writer = ::fork();
        if (writer == 0) say(platform::temporarySuffix());
        ::waitpid(writer, nullptr, 0);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char c;
    while (::read(out[0], &c, 1) == 1) text += c;
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

// The folder of markWithMachineIds with its two files.
void removeFolder(const std::string& dir) {
    for (int k = 0; k < 2; ++k) ::unlink((dir + "/machine-id" + std::to_string(k)).c_str());
    ::rmdir(dir.c_str());
}

} // namespace

// Where the machine's id comes from: /etc/machine-id, else the D-Bus copy;
// a file that holds no id (empty, "uninitialized" on a first boot, a stray
// text, one too long to be an id) is none, and a machine without an id signs
// as the previous version did.
TEST(TemporaryFiles, TheMachineIdIsReadFromEitherFileAndAMachineWithoutOneSignsAsBefore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/machine-ids-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string id1 = "0123456789abcdef0123456789abcdef\n", id2 = "fedcba9876543210fedcba9876543210\n";
    struct Case {
        const char* what;
        std::string etc, dbus;
        const char* tag; // empty: no machine in the mark
    };
    const Case cases[] = {
        {"the system's file", id1, id2, "01234567"},
        {"a first boot's, the D-Bus copy", "uninitialized\n", id2, "fedcba98"},
        {"an empty one, the D-Bus copy", "", id2, "fedcba98"},
        {"neither", "uninitialized\n", "", ""},
        {"a text that is no id", "0123456789abcdef0123456789abcdeZ\n", "machine\n", ""},
        {"one too long", std::string(1 << 20, 'a'), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mark = markWithMachineIds(dir, c.etc, c.dbus);
        if (mark.compare(0, 8, "unshare:") == 0 || mark.compare(0, 6, "mount:") == 0) {
            removeFolder(dir);
            GTEST_SKIP() << "no mount namespace of our own: " << mark;
        }
        platform::TemporaryOwner owner;
        ASSERT_TRUE(platform::parseTemporaryName("bob.skel" + mark, owner)) << mark;
        EXPECT_TRUE(owner.pinned) << mark;
        EXPECT_EQ(owner.machine, c.tag) << mark;
        EXPECT_EQ(std::count(mark.begin(), mark.end(), '-'), *c.tag ? 3 : 2) << mark;
    }
    removeFolder(dir);
}
