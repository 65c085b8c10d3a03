/*
 * Puts one name of each kind into a private folder and asks four entry points about it: the
 * descriptor open, the stream open, the yes-or-no question and the small-file read. Their answers
 * are held against a single table, so they cannot drift apart. A second case walks the size limit
 * of the small-file read.
 */
#include "platform/PlatformFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/WriterlessFifo.h"

namespace {

// Owns a fresh folder for one test and removes it with its contents at the end. path is empty when
// the folder could not be made, so a test asserts on it before building names from it.
struct Folder {
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvanti_regular_XXXXXX";
        // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
        path = ::mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~Folder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool bindSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name as long as sun_path is refused too: the zeroed address must keep at least one zero
    // byte behind the name.
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Closing the descriptor does not remove the name: a bound socket stays in the folder until it
    // is unlinked, which is what the test needs.
    if (fd >= 0) ::close(fd);
    return bound;
}

// Every kind of thing a name in a folder can be: only a regular file opens,
// every other is refused at once (a FIFO without its writer included) and
// named for what it is; every entry point answers alike.
TEST(PlatformFiles, OnlyARegularFileOpensAndAnyOtherIsNamedForWhatItIs) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = folder.path + "/file", fifo = folder.path + "/fifo",
                      socket = folder.path + "/socket", dir = folder.path + "/dir",
                      missing = folder.path + "/missing";
    writeText(file, "four");
    ASSERT_TRUE(orvanti_test::replaceByFifo(fifo));
    ASSERT_TRUE(bindSocket(socket));
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    struct Case {
        std::string path;
        // Also tells the loop which outcome to expect: null means that the opens must succeed.
        const char* text; // what fileErrorText says; null for the regular file
        platform::SmallFileRead read;
    };
    const Case cases[] = {
        {file, nullptr, platform::SmallFileRead::Read},
        {missing, "No such file or directory", platform::SmallFileRead::Missing},
        {fifo, "it is a FIFO, not a regular file", platform::SmallFileRead::Unreadable},
        {socket, "it is a socket, not a regular file", platform::SmallFileRead::Unreadable},
        {"/dev/null", "it is a device, not a regular file", platform::SmallFileRead::Unreadable},
        {dir, "it is a directory, not a regular file", platform::SmallFileRead::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // An open that waits for the FIFO's writer is let go, and fails.
        orvanti_test::FifoRelease release(std::chrono::seconds(10));
        if (c.path == fifo) release.arm(fifo);

        int error = 0;
        struct stat st;
        const int fd = platform::openRegularFile(c.path, error, &st);
        EXPECT_EQ(fd >= 0, c.text == nullptr);
        if (fd >= 0) {
            EXPECT_EQ(st.st_size, 4);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a program started later inherits it";
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "it is handed on non-blocking";
            ::close(fd);
        } else {
            EXPECT_EQ(platform::fileErrorText(error), c.text);
        }

        FILE* f = platform::openRegularStream(c.path, error);
        EXPECT_EQ(f != nullptr, c.text == nullptr);
        if (f)
            std::fclose(f);
        else
            EXPECT_EQ(platform::fileErrorText(error), c.text);

        EXPECT_EQ(platform::isRegularFile(c.path, error), c.text == nullptr);
        if (c.text) {
            EXPECT_EQ(platform::fileErrorText(error), c.text);
        }

        std::string text;
        EXPECT_EQ(platform::readSmallRegularFile(c.path, 100, text, error), c.read);
        // A refused read must leave text empty, not just report its status.
        EXPECT_EQ(text, c.text ? "" : "four");

        release.disarm();
        EXPECT_FALSE(release.released()) << "the open waited for a writer";
    }
}

TEST(PlatformFiles, ASmallFileIsReadUpToItsLimit) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = folder.path + "/record";
    writeText(file, std::string(64, 'x'));
    std::string text;
    int error = 0;
    // The limit is inclusive: 64 bytes pass at 64 and are too large at 63.
    EXPECT_EQ(platform::readSmallRegularFile(file, 64, text, error), platform::SmallFileRead::Read);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(platform::readSmallRegularFile(file, 63, text, error), platform::SmallFileRead::TooLarge);
    // After TooLarge the content is left open, but no more than one byte beyond the limit of 63
    // may have been kept.
    EXPECT_LE(text.size(), 64u);
    writeText(file, "");
    // Zero bytes fit a limit of zero, and whatever text held before must be gone.
    EXPECT_EQ(platform::readSmallRegularFile(file, 0, text, error), platform::SmallFileRead::Read);
    EXPECT_EQ(text, "");
}

} // namespace
