#include "platform/PlatformFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

uint64_t freeDiskSpace(const std::string& path) {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool createDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

namespace {

// The error of a file that is not a regular one: its type bits, negated, so
// that no errno value is mistaken for one.
int notRegular(mode_t mode) { return -int(mode & S_IFMT) - 1; }

} // namespace

int openRegularFile(const std::string& path, int& error, struct stat* status) {
    error = 0;
    // Anything else is refused before it is opened: opening a device may act
    // on it (a tape rewinds, a serial line hangs up).
    struct stat named;
    if (::stat(path.c_str(), &named) != 0) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(named.st_mode)) {
        error = notRegular(named.st_mode);
        return -1;
    }
    // Not blocking all the same, and decided by the descriptor's own status:
    // a FIFO put in the file's place since is refused as well.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notRegular(st.st_mode);
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait; the flag goes so that a caller
    // that hands the descriptor on finds it as an ordinary open leaves it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (status) *status = st;
    return fd;
}

FILE* openRegularStream(const std::string& path, int& error) {
    const int fd = openRegularFile(path, error);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        error = errno;
        ::close(fd);
    }
    return f;
}

bool isRegularFile(const std::string& path, int& error) {
    const int fd = openRegularFile(path, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string fileErrorText(int error) {
    if (error >= 0) return std::strerror(error);
    const mode_t type = mode_t(-(error + 1)) & S_IFMT;
    const char* kind = "a special file";
    if (S_ISFIFO(type))
        kind = "a FIFO";
    else if (S_ISSOCK(type))
        kind = "a socket";
    else if (S_ISCHR(type) || S_ISBLK(type))
        kind = "a device";
    else if (S_ISDIR(type))
        kind = "a directory";
    return std::string("it is ") + kind + ", not a regular file";
}

SmallFileRead readSmallRegularFile(const std::string& path, size_t limit, std::string& text, int& error) {
    text.clear();
    struct stat st;
    const int fd = openRegularFile(path, error, &st);
    if (fd < 0)
        return error == ENOENT || error == ENOTDIR ? SmallFileRead::Missing : SmallFileRead::Unreadable;
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        return SmallFileRead::TooLarge;
    }
    text.reserve(size_t(st.st_size));
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return SmallFileRead::Unreadable;
        }
        if (n == 0) break;
        text.append(chunk, size_t(n));
        if (text.size() > limit) {
            ::close(fd);
            return SmallFileRead::TooLarge;
        }
    }
    ::close(fd);
    return SmallFileRead::Read;
}

} // namespace platform
