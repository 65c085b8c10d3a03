#include "io/shot/FileSystemDatabase.h"

#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformTime.h"
#include "platform/TemporaryFiles.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isTrailing(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Editors on some systems open a UTF-8 file with a byte-order mark. It belongs
// to the file, not to its first key.
const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
size_t markLength(const std::string& text) { return text.compare(0, 3, BYTE_ORDER_MARK) == 0 ? 3 : 0; }

// Reads one line (its line feed included when there is one) into line. False at
// the end of the file. A line longer than the limit is consumed and reported
// through tooLong with line left empty.
bool readLine(FILE* f, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    char chunk[4096];
    bool any = false;
    while (std::fgets(chunk, sizeof(chunk), f)) {
        any = true;
        const size_t n = std::strlen(chunk);
        if (!tooLong) {
            if (line.size() + n > FileSystemDatabase::MAX_LINE_BYTES) {
                tooLong = true;
                line.clear();
                line.shrink_to_fit();
            } else {
                line.append(chunk, n);
            }
        }
        if (n > 0 && chunk[n - 1] == '\n') break;
    }
    return any;
}

// Characters that would break the line format become blanks.
std::string sanitised(const std::string& text, bool tabToo) {
    std::string s = text;
    for (char& c : s)
        if (c == '\n' || c == '\r' || (tabToo && c == '\t')) c = ' ';
    return s;
}

// The entries of a text held whole in memory, by the rules of readMetaData.
void parseMetaText(const std::string& text, std::map<std::string, std::string>& data) {
    size_t pos = markLength(text);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab);
        if (key == "Servers" || key == "CameraCount") continue;
        size_t begin = tab + 1;
        size_t stop = line.size();
        while (begin < stop && isBlank(line[begin])) ++begin;
        while (stop > begin && isTrailing(line[stop - 1])) --stop;
        data[key] = line.substr(begin, stop - begin);
    }
}

std::string metaText(const std::map<std::string, std::string>& data, bool skipEmptyName) {
    std::string text;
    for (const auto& entry : data) {
        const std::string& key = entry.first;
        if (key == "Filename" || key == "Servers" || key == "CameraCount") continue;
        if (key == "Name" && entry.second.empty() && skipEmptyName) continue;
        text += sanitised(key, true) + "\t" + sanitised(entry.second, false) + "\n";
    }
    return text;
}

// What a new file put over an existing one must keep of it: its mode, its
// owner and its group (a file that is new keeps nothing).
struct Keep {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

enum class Temporary { Written, NoEntry, CannotKeep, Failed };

// Writes text to a new temporary file beside path and syncs it; its name lands
// in temp. With keep, the file takes that mode, owner and group before it is
// synced. It is made readable by its owner only until then: the text is the
// file's, which may be private. NoEntry: the folder takes no new file;
// CannotKeep: this process may not give the file that owner or group.
Temporary writeTemporary(const std::string& path, const std::string& text, const Keep* keep, std::string& temp,
                         std::string& reason) {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = platform::temporaryPath(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int err = errno;
        reason = std::string("cannot create a temporary file beside it: ") + std::strerror(err);
        return keep && (err == EACCES || err == EPERM) ? Temporary::NoEntry : Temporary::Failed;
    }
    const auto fail = [&](Temporary result, const char* what, int err) {
        reason = std::string(what) + std::strerror(err);
        ::close(fd);
        ::unlink(temp.c_str());
        return result;
    };
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Temporary::Failed, "writing failed: ", n < 0 ? errno : ENOSPC);
        done += size_t(n);
    }
    if (keep) {
        struct stat made;
        if (::fstat(fd, &made) != 0) return fail(Temporary::Failed, "writing failed: ", errno);
        // The owner first: a change of owner clears the set-id bits the mode
        // then gives back.
        if ((made.st_uid != keep->owner || made.st_gid != keep->group) &&
            ::fchown(fd, keep->owner, keep->group) != 0) {
            const int err = errno;
            if (err == EPERM) return fail(Temporary::CannotKeep, "its owner cannot be kept: ", err);
            return fail(Temporary::Failed, "its owner cannot be kept: ", err);
        }
        if (::fchmod(fd, keep->mode & 07777) != 0) return fail(Temporary::Failed, "its mode cannot be kept: ", errno);
    }
    if (::fsync(fd) != 0) return fail(Temporary::Failed, "writing failed: ", errno);
    if (::close(fd) != 0) {
        reason = std::string("writing failed: ") + std::strerror(errno);
        ::unlink(temp.c_str());
        return Temporary::Failed;
    }
    return Temporary::Written;
}

enum class Commit { Done, Changed, Failed };
const char* const APPEARED = "it appeared while it was being read";
const char* const CHANGED = "it changed while it was being read";

// What a file's inode says about its content; a write in place changes the
// modification time, a rename into place the inode.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
    bool operator==(const Stamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
    bool operator!=(const Stamp& o) const { return !(*this == o); }
};

Stamp stampOf(const struct stat& st) {
    Stamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

// Reads the file as readFileBytes does; steady is false when the file changed
// while it was read (its stamp before and after differ).
FileSystemDatabase::FileRead readStamped(const std::string& path, size_t limit, std::string& data, int& error,
                                         Stamp& stamp, bool& steady) {
    using FileRead = FileSystemDatabase::FileRead;
    steady = true;
    // A pipe in the file's place must not hold the reader.
    struct stat st;
    const int fd = platform::openRegularFile(path, error, &st);
    if (fd < 0) return error == ENOENT || error == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        return FileRead::TooLarge;
    }
    stamp = stampOf(st);
    data.clear();
    data.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return FileRead::Unreadable;
        }
        if (n == 0) break;
        if (data.size() + size_t(n) > limit) {
            ::close(fd);
            return FileRead::TooLarge;
        }
        data.append(buffer, size_t(n));
    }
    struct stat after;
    steady = ::fstat(fd, &after) == 0 && stampOf(after) == stamp && uint64_t(after.st_size) == data.size();
    ::close(fd);
    return FileRead::Read;
}

int64_t realtimeMilliseconds() { return platform::wallClockMicroseconds() / 1000; }
int64_t monotonicMilliseconds() { return platform::monotonicMicroseconds() / 1000; }
void sleepMilliseconds(int64_t ms) { platform::sleepMicroseconds(uint64_t(ms) * 1000); }

// A text that ends without a line feed is whole once nobody writes it any
// more; while a program writes the file in place it ends wherever that
// program's last write stopped. An empty file is the moment after such a
// program truncated it.
bool mayBeBeingWritten(const std::string& bytes) { return bytes.empty() || bytes.back() != '\n'; }

enum class Writers { None, Some, Unknown };

// Whether any program holds the file open for writing: the kernel refuses a
// read lease while one does. The lease is let go at once; should another
// program open the file for writing in that moment, the lease break signals
// SIGURG, which is ignored unless handled, instead of SIGIO, which would end
// this process. Unknown where leases are not had (another user's file, a
// network file system).
Writers openWriters(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Writers::Unknown;
    Writers writers = Writers::Unknown;
    if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            writers = Writers::None;
        } else if (errno == EAGAIN) {
            writers = Writers::Some;
        }
    }
    ::close(fd);
    return writers;
}

// Whether the file of this stamp has stopped changing: no program holds it
// open for writing and it is as it was read. Where that cannot be asked:
// unchanged for SETTLE_MILLISECONDS, waiting out the rest of that time where
// it is younger.
bool hasSettled(const std::string& path, const Stamp& stamp, bool& beingWritten) {
    beingWritten = false;
    struct stat st;
    switch (openWriters(path)) {
    case Writers::Some:
        beingWritten = true;
        return false;
    case Writers::None:
        return ::stat(path.c_str(), &st) == 0 && stampOf(st) == stamp;
    case Writers::Unknown:
        break;
    }
    const int64_t modified = int64_t(stamp.modified.tv_sec) * 1000 + stamp.modified.tv_nsec / 1000000;
    const int64_t age = realtimeMilliseconds() - modified;
    if (age >= FileSystemDatabase::SETTLE_MILLISECONDS) return true;
    // A time ahead of the clock (another machine's) is waited out once.
    sleepMilliseconds(age < 0 ? FileSystemDatabase::SETTLE_MILLISECONDS
                              : FileSystemDatabase::SETTLE_MILLISECONDS - age);
    return ::stat(path.c_str(), &st) == 0 && stampOf(st) == stamp;
}

// The file an edit of path goes to: a symbolic link is edited where it
// points, so that the link stays a link and its target takes the edit. A link
// whose target is gone is refused: a new file would replace the link.
bool editTarget(const std::string& path, std::string& target, std::string& reason) {
    target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        reason = std::string("it is a symbolic link that cannot be followed: ") + std::strerror(errno);
        return false;
    }
    target = resolved;
    std::free(resolved);
    return true;
}

// Within this process the edits of one folder take turns, so that two
// threads never both pass the check that the file is still as read before
// one of them renames; where the file system gives no lock these turns are
// all there is between them. Edits of other folders go on meanwhile.
class FolderTurns {
public:
    static std::shared_ptr<std::timed_mutex> of(dev_t device, ino_t inode) {
        static std::mutex guard;
        static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::timed_mutex>> turns;
        std::lock_guard<std::mutex> lock(guard);
        std::weak_ptr<std::timed_mutex>& slot = turns[{device, inode}];
        std::shared_ptr<std::timed_mutex> turn = slot.lock();
        if (!turn) {
            turn = std::make_shared<std::timed_mutex>();
            slot = turn;
        }
        // Folders no edit holds any more are forgotten now and then.
        if (turns.size() > 256)
            for (auto it = turns.begin(); it != turns.end();) it = it->second.expired() ? turns.erase(it) : ++it;
        return turn;
    }
};

// The advisory lock every copy of the program takes on a shot folder for a
// read-edit-rename of a file in it. It is the folder's: the rename gives the
// file a new inode, so a lock on the file would hold nothing, and a lock file
// would be a new file in the folder.
class FolderLock {
public:
    ~FolderLock() {
        if (fd >= 0) ::close(fd); // closing releases the lock
        if (turn && ownsTurn) turn->unlock();
    }
    // Waits at most until the deadline (a monotonic time in milliseconds),
    // for this process's turn and the other copies' lock together.
    bool take(const std::string& path, int64_t until, std::string& reason) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : path.substr(0, slash);
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            reason = std::string("its folder cannot be opened: ") + std::strerror(errno);
            return false;
        }
        turn = FolderTurns::of(st.st_dev, st.st_ino);
        const int64_t wait = std::max<int64_t>(0, until - monotonicMilliseconds());
        ownsTurn = turn->try_lock_for(std::chrono::milliseconds(wait));
        if (!ownsTurn) {
            reason = formatString("another edit of it in this program has not finished within %d ms",
                                  int(FileSystemDatabase::LOCK_WAIT_MILLISECONDS));
            return false;
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            const int err = errno;
            if (err == EINTR) continue;
            // A file system without advisory locks leaves the edit to the
            // content check alone, as it is everywhere for other programs.
            // A network file system that makes its locks of byte ranges needs
            // a file open for writing, which a folder never is, and answers
            // EBADF for the descriptor just opened.
            if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EBADF) return true;
            if (err != EWOULDBLOCK) {
                reason = std::string("its folder cannot be locked: ") + std::strerror(err);
                return false;
            }
            if (monotonicMilliseconds() >= until) {
                reason = formatString("another program has kept its folder locked for more than %d ms",
                                      int(FileSystemDatabase::LOCK_WAIT_MILLISECONDS));
                return false;
            }
            // A copy that edits back to back frees the lock only for the
            // moment between two edits: a short poll meets that moment.
            platform::sleepMicroseconds(200);
        }
    }

private:
    int fd = -1;
    std::shared_ptr<std::timed_mutex> turn;
    bool ownsTurn = false;
};

// The file of path as it is read for the content check, with a read lease
// held on it where the kernel gives one. While the lease is held a program
// that opens the file for writing waits until it is let go, and the lease
// shows that it waits: a check made under it and a last look at the lease
// just before the rename leave a writer only the moment between that look
// and the rename.
class CheckedRead {
public:
    ~CheckedRead() { release(); }
    void release() {
        if (fd < 0) return;
        if (leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        fd = -1;
        leased = false;
    }
    enum Result { Same, Other, Writing };
    // Same: the file holds exactly expected and no program had it open for
    // writing when the lease was asked (where that can be asked); Writing: a
    // program has it open.
    Result check(const std::string& path, const std::string& expected) {
        release();
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return Other;
        // Where leases are not had (a network file system, another user's
        // file) the check is of the content alone.
        if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) leased = true;
            else if (errno == EAGAIN) return Writing;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != expected.size()) return Other;
        std::string now(expected.size() + 1, '\0');
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, &now[got], now.size() - got, off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
            if (got == now.size()) break;
        }
        now.resize(got);
        return now == expected ? Same : Other;
    }
    // False once a program has begun to open the file for writing since the
    // lease was taken: the kernel is breaking the lease.
    bool stillUnopened() const { return !leased || ::fcntl(fd, F_GETLEASE) == F_RDLCK; }
    bool leaseHeld() const { return leased; }
    struct stat status() const {
        struct stat st;
        if (::fstat(fd, &st) != 0) std::memset(&st, 0, sizeof st);
        return st;
    }

private:
    int fd = -1;
    bool leased = false;
};

const char* const STILL_WRITTEN = "another program is still writing it";

// Puts text over the file in place, as the file's own writer does, where a
// new file renamed over it could not keep what it is: the check is made as
// for a rename, through the descriptor that writes. A write that fails puts
// the bytes read back.
Commit writeInPlace(const std::string& path, const std::string& text, const std::string& expected,
                    bool& beingWritten, std::string& reason) {
    {
        CheckedRead read;
        CheckedRead::Result r = read.check(path, expected);
        if (r == CheckedRead::Same && !read.stillUnopened()) r = CheckedRead::Writing;
        if (r != CheckedRead::Same) {
            beingWritten = r == CheckedRead::Writing;
            reason = beingWritten ? STILL_WRITTEN : CHANGED;
            return Commit::Changed;
        }
    }
    // Not blocking: another copy's lease, held for its check, refuses the
    // open instead of holding it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            reason = CHANGED;
            return Commit::Changed;
        }
        reason = std::strerror(err);
        return Commit::Failed;
    }
    const auto put = [fd](const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            done += size_t(n);
        }
        return ::ftruncate(fd, off_t(bytes.size())) == 0;
    };
    std::string now(expected.size() + 1, '\0');
    ssize_t got = 0;
    do got = ::pread(fd, &now[0], now.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0 || size_t(got) != expected.size() || now.compare(0, size_t(got), expected) != 0) {
        ::close(fd);
        reason = CHANGED;
        return Commit::Changed;
    }
    // The room a longer text needs is had before a byte changes, so that a
    // full disk refuses the edit instead of cutting the file.
    if (text.size() > expected.size() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(text.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        reason = std::string("writing failed: ") + std::strerror(errno);
        ::close(fd);
        return Commit::Failed;
    }
    if (!put(text) || ::fsync(fd) != 0) {
        const int err = errno;
        if (!put(expected) || ::fsync(fd) != 0)
            logWarning("FileSystemDatabase: %s could not be put back as it was after a failed write: %s",
                       path.c_str(), std::strerror(errno));
        ::close(fd);
        reason = std::string("writing failed: ") + std::strerror(err);
        return Commit::Failed;
    }
    if (::close(fd) != 0) {
        reason = std::string("writing failed: ") + std::strerror(errno);
        return Commit::Failed;
    }
    return Commit::Done;
}

// Puts text in place of path: where the file was missing only while it still
// is, else only while it still holds expected and no program has it open for
// writing. Programs that honour the folder lock are kept out by the caller;
// the check and the rename are as close as the file system lets them be for
// the others. The new file keeps the old one's mode, owner and group; where a
// rename cannot keep what the file is (another name links to it, its owner is
// one this process may not give, the folder takes no new file) the text is
// written into the file itself.
Commit commitText(const std::string& path, const std::string& text, bool expectMissing, const std::string& expected,
                  bool& beingWritten, std::string& reason) {
    beingWritten = false;
    std::string temp;
    if (expectMissing) {
        if (writeTemporary(path, text, nullptr, temp, reason) != Temporary::Written) return Commit::Failed;
        // Never over a file another program has put there meanwhile.
        int result = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            result = ::link(temp.c_str(), path.c_str());
            ::unlink(temp.c_str());
        }
        if (result == 0) return Commit::Done;
        const int err = errno;
        ::unlink(temp.c_str());
        if (err == EEXIST) {
            reason = APPEARED;
            return Commit::Changed;
        }
        reason = std::strerror(err);
        return Commit::Failed;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        reason = CHANGED;
        return Commit::Changed;
    }
    if (st.st_nlink > 1) return writeInPlace(path, text, expected, beingWritten, reason);
    const Keep keep{st.st_mode, st.st_uid, st.st_gid};
    switch (writeTemporary(path, text, &keep, temp, reason)) {
    case Temporary::Written:
        break;
    case Temporary::NoEntry:
    case Temporary::CannotKeep:
        return writeInPlace(path, text, expected, beingWritten, reason);
    case Temporary::Failed:
        return Commit::Failed;
    }
    CheckedRead read;
    CheckedRead::Result r = read.check(path, expected);
    const struct stat checked = read.status();
    if (r == CheckedRead::Same && (checked.st_ino != st.st_ino || checked.st_dev != st.st_dev)) r = CheckedRead::Other;
    // The last look before the rename: a writer that began to open the
    // file since is waiting for the lease, and would write to the file the
    // rename takes away.
    if (r == CheckedRead::Same && !read.stillUnopened()) r = CheckedRead::Writing;
    if (r != CheckedRead::Same) {
        ::unlink(temp.c_str());
        beingWritten = r == CheckedRead::Writing;
        reason = beingWritten ? STILL_WRITTEN : CHANGED;
        return Commit::Changed;
    }
    // A writer that began to open the file between that look and the rename
    // waits for the lease, and would then write to the file the rename took
    // away. So, where the lease shows it, the file as it was stays linked
    // under a second name until a look after the rename finds no writer
    // waiting, and is put back if one is: the writer then writes to the file
    // that is in place, and this edit is refused as made while it wrote.
    std::string kept;
    if (read.leaseHeld()) {
        kept = platform::temporaryPath(path);
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), AT_SYMLINK_FOLLOW) != 0) kept.clear();
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        reason = std::strerror(errno);
        ::unlink(temp.c_str());
        if (!kept.empty()) ::unlink(kept.c_str());
        return Commit::Failed;
    }
    if (!kept.empty()) {
        if (!read.stillUnopened() && std::rename(kept.c_str(), path.c_str()) == 0) {
            beingWritten = true;
            reason = STILL_WRITTEN;
            return Commit::Changed;
        }
        // A second try: a name left here would only go at the next open.
        if (::unlink(kept.c_str()) != 0 && ::unlink(kept.c_str()) != 0)
            logWarning("FileSystemDatabase: could not remove %s: %s", kept.c_str(), std::strerror(errno));
    }
    return Commit::Done;
}

std::string lineKey(const std::string& line, bool& entry) {
    const size_t tab = line.find('\t');
    entry = tab != std::string::npos;
    return entry ? line.substr(0, tab) : std::string();
}

bool endsWithReturn(const std::string& line) { return !line.empty() && line.back() == '\r'; }

// The text with the lines of the changed keys replaced (the last line of a key
// is the one a reader keeps) or, for a key it lacks, a line inserted before the
// first entry whose key sorts after it. Every other byte stays: lines that are
// no entry, a byte-order mark at the start, the CR of a line ended by CR LF
// (an edited line keeps it, a new line takes its neighbour's), and the missing
// line feed of a last line.
std::string editedText(const std::string& text, const std::map<std::string, std::string>& changes,
                       const std::set<std::string>& removals) {
    struct Line {
        std::string text;
        bool feed; // ended by a line feed
    };
    const size_t mark = markLength(text);
    std::vector<Line> lines;
    size_t pos = mark;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool feed = end != std::string::npos;
        if (!feed) end = text.size();
        lines.push_back({text.substr(pos, end - pos), feed});
        pos = end + 1;
    }
    for (const auto& change : changes) {
        const std::string key = sanitised(change.first, true);
        const std::string line = key + "\t" + sanitised(change.second, false);
        size_t found = lines.size(), insertAt = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            bool entry = false;
            const std::string k = lineKey(lines[i].text, entry);
            if (!entry) continue;
            if (k == key) found = i;
            else if (insertAt == lines.size() && found == lines.size() && key < k) insertAt = i;
        }
        if (found < lines.size()) {
            lines[found].text = line + (endsWithReturn(lines[found].text) ? "\r" : "");
            continue;
        }
        const bool crlf = insertAt < lines.size() ? endsWithReturn(lines[insertAt].text)
                          : !lines.empty()        ? endsWithReturn(lines.back().text)
                                                  : false;
        Line added{line + (crlf ? "\r" : ""), true};
        // Behind a last line without a line feed, the new line becomes that
        // last line and the one before it gets its feed.
        if (insertAt == lines.size() && !lines.empty() && !lines.back().feed) {
            lines.back().feed = true;
            added.feed = false;
        }
        lines.insert(lines.begin() + long(insertAt), added);
    }
    for (const std::string& removed : removals) {
        const std::string key = sanitised(removed, true);
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&key](const Line& l) {
                                       bool entry = false;
                                       return lineKey(l.text, entry) == key && entry;
                                   }),
                    lines.end());
    }
    std::string out = text.substr(0, mark);
    for (const Line& l : lines) out += l.text + (l.feed ? "\n" : "");
    return out;
}

bool isHexList(const std::string& value) {
    if (value.empty()) return true;
    size_t begin = 0;
    for (;;) {
        size_t end = value.find(',', begin);
        if (end == std::string::npos) end = value.size();
        const size_t n = end - begin;
        if (n == 0 || n > 16) return false;
        for (size_t i = begin; i < end; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(value[i]))) return false;
        if (end == value.size()) return true;
        begin = end + 1;
    }
}

} // namespace

std::string FileSystemDatabase::metaTextDamage(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos) return "it holds binary data";
    size_t pos = markLength(bytes);
    int number = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        const size_t tab = line.find('\t');
        if (tab == 10 && line.compare(0, tab, "CameraUids") == 0) {
            std::map<std::string, std::string> one;
            parseMetaText(line, one);
            if (!isHexList(one["CameraUids"]))
                return formatString("its CameraUids value on line %d is no list of camera ids", number);
        }
    }
    return std::string();
}

bool FileSystemDatabase::stillBeingWritten(const std::string& path, const std::string& bytes) {
    return mayBeBeingWritten(bytes) && openWriters(path) == Writers::Some;
}

FileSystemDatabase::FileRead FileSystemDatabase::readFileBytes(const std::string& path, size_t limit,
                                                               std::string& data, int& error) {
    Stamp stamp;
    bool steady = true;
    return readStamped(path, limit, data, error, stamp, steady);
}

bool FileSystemDatabase::writeMetaDataFileOver(const std::string& path, const std::map<std::string, std::string>& data,
                                               bool skipEmptyName, bool expectMissing,
                                               const std::string& expectedBytes, std::string& reason) {
    std::string target;
    if (!editTarget(path, target, reason)) return false;
    FolderLock lock;
    if (!lock.take(target, monotonicMilliseconds() + LOCK_WAIT_MILLISECONDS, reason)) return false;
    logNote("writeMetaDataFile: %s", path.c_str());
    bool beingWritten = false;
    return commitText(target, metaText(data, skipEmptyName), expectMissing, expectedBytes, beingWritten, reason) ==
           Commit::Done;
}

bool FileSystemDatabase::updateMetaDataFile(const std::string& path, const std::map<std::string, std::string>& changes,
                                            const std::map<std::string, std::string>* createWith,
                                            std::string& reason) {
    return updateMetaDataFile(
        path, [&changes](const std::map<std::string, std::string>*) { return MetaEdit{changes, {}}; }, createWith,
        reason);
}

bool FileSystemDatabase::updateMetaDataFile(const std::string& path, const MetaEditFunction& edit,
                                            const std::map<std::string, std::string>* createWith,
                                            std::string& reason) {
    // Another copy of the program (or a job in another process) waits for
    // the folder's lock, another thread of this one for its turn at the
    // folder. Between the check that the file is still as read and the
    // rename, either would otherwise lose this edit's keys or have its own
    // lost. The waits for the lock and for a file that is being written are
    // each bounded, and hold no edit of another folder.
    std::string target;
    if (!editTarget(path, target, reason)) return false;
    FolderLock lock;
    if (!lock.take(target, monotonicMilliseconds() + LOCK_WAIT_MILLISECONDS, reason)) return false;
    // A program that writes the file in place (a sync tool, an editor) keeps
    // no lock: each round reads what it left and decides the edit afresh.
    const int64_t until = monotonicMilliseconds() + CHANGING_WAIT_MILLISECONDS;
    bool beingWritten = false;
    for (int round = 0;; ++round) {
        if (round > 0 && monotonicMilliseconds() >= until) {
            reason = beingWritten ? STILL_WRITTEN : "it kept changing while it was being edited";
            return false;
        }
        std::string bytes;
        int error = 0;
        Stamp stamp;
        bool steady = true;
        const FileRead read = readStamped(target, MAX_META_FILE_BYTES, bytes, error, stamp, steady);
        Commit done = Commit::Failed;
        if (read == FileRead::Missing) {
            if (!createWith) {
                reason = "it does not exist";
                return false;
            }
            const MetaEdit e = edit(nullptr);
            std::map<std::string, std::string> all = *createWith;
            for (const auto& change : e.set) all[change.first] = change.second;
            for (const std::string& removed : e.remove) all.erase(removed);
            done = commitText(target, metaText(all, true), true, std::string(), beingWritten, reason);
        } else if (read == FileRead::Unreadable) {
            reason = std::string("it cannot be read: ") + platform::fileErrorText(error);
            return false;
        } else if (read == FileRead::TooLarge) {
            reason = formatString("it is larger than %zu bytes", MAX_META_FILE_BYTES);
            return false;
        } else {
            if (!steady || (mayBeBeingWritten(bytes) && !hasSettled(target, stamp, beingWritten))) {
                reason = CHANGED;
                sleepMilliseconds(2);
                continue;
            }
            // A text that ends at a line's end may still be a writer's first
            // lines: no edit is made of it while a program holds the file open
            // for writing (the commit looks again under its lease).
            if (!mayBeBeingWritten(bytes) && openWriters(target) == Writers::Some) {
                beingWritten = true;
                reason = STILL_WRITTEN;
                sleepMilliseconds(2);
                continue;
            }
            const std::string damage = metaTextDamage(bytes);
            if (!damage.empty()) {
                reason = "it is not whole: " + damage;
                return false;
            }
            std::map<std::string, std::string> current;
            parseMetaText(bytes, current);
            MetaEdit e = edit(&current);
            // A key that already holds the value keeps its line as it is.
            for (auto it = e.set.begin(); it != e.set.end();) {
                const auto now = current.find(it->first);
                if (now != current.end() && now->second == it->second) it = e.set.erase(it);
                else ++it;
            }
            const std::string edited = editedText(bytes, e.set, e.remove);
            if (edited == bytes) return true;
            // A value no reader takes (a camera list that is none) would make
            // the whole file one that is not read whole any more.
            const std::string harm = metaTextDamage(edited);
            if (!harm.empty()) {
                reason = "the edit would leave it damaged: " + harm;
                return false;
            }
            done = commitText(target, edited, false, bytes, beingWritten, reason);
        }
        if (done == Commit::Done) {
            logNote("writeMetaDataFile: %s", path.c_str());
            return true;
        }
        if (done == Commit::Failed) return false;
        // A writer's next line is a millisecond or so away.
        if (beingWritten) sleepMilliseconds(2);
    }
}

std::string ShotMetaData::getName(const std::map<std::string, std::string>& data) {
    auto it = data.find("Name");
    return it == data.end() ? std::string() : it->second;
}

namespace {
// A key the program sets itself and never writes: a shot's "Filename" is the
// folder it was found in. A line of a meta.txt with such a key is another
// program's text and never reaches the registry, or it would decide where the
// shot's exports and saves go.
bool registryOnly(const std::string& key) { return key == "Filename"; }
} // namespace

bool FileSystemDatabase::readMetaData(const std::string& path, std::map<std::string, std::string>& data) {
    int err = 0;
    FILE* f = platform::openRegularStream(path, err);
    if (!f) {
        logWarning("FileSystemDatabase: couldn't open file to read meta data '%s': %s", path.c_str(),
                   platform::fileErrorText(err).c_str());
        return false;
    }
    // Lines are read whole: a long value cut into pieces would turn its later
    // pieces into keys of their own.
    std::string line;
    bool tooLong = false, first = true;
    while (readLine(f, line, tooLong)) {
        if (first && markLength(line)) line.erase(0, 3);
        first = false;
        if (tooLong) {
            logWarning("FileSystemDatabase: skipping a line of more than %zu bytes in '%s'", MAX_LINE_BYTES,
                       path.c_str());
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab);
        if (key == "Servers" || key == "CameraCount") continue;
        size_t begin = tab + 1;
        size_t end = line.size();
        while (begin < end && isBlank(line[begin])) ++begin;
        while (end > begin && isTrailing(line[end - 1])) --end;
        data[key] = line.substr(begin, end - begin);
    }
    std::fclose(f);
    return true;
}

bool FileSystemDatabase::writeMetaDataFile(const std::string& path, const std::map<std::string, std::string>& data,
                                           bool skipEmptyName) {
    SafeFileWriter out;
    if (!out.open(path)) {
        logWarning("FileSystemDatabase: couldn't open directory to write meta data '%s'", path.c_str());
        return false;
    }
    logNote("writeMetaDataFile: %s", path.c_str());
    for (const auto& entry : data) {
        const std::string& key = entry.first;
        if (key == "Filename" || key == "Servers" || key == "CameraCount") continue;
        if (key == "Name" && entry.second.empty() && skipEmptyName) continue;
        const std::string k = sanitised(key, true);
        const std::string v = sanitised(entry.second, false);
        if (std::fwrite(k.data(), 1, k.size(), out.file()) != k.size() || std::fputc('\t', out.file()) == EOF ||
            std::fwrite(v.data(), 1, v.size(), out.file()) != v.size() || std::fputc('\n', out.file()) == EOF) {
            out.markFailed();
            break;
        }
    }
    if (!out.commit()) {
        logWarning("FileSystemDatabase: failed to write meta data '%s'; the previous file is kept", path.c_str());
        return false;
    }
    return true;
}

bool FileSystemDatabase::writeMetaData(const std::string& directory, const std::map<std::string, std::string>& data,
                                       bool skipEmptyName) {
    return writeMetaDataFile(directory + "/meta.txt", data, skipEmptyName);
}

bool FileSystemDatabase::deleteTree(const std::string& path) {
    if (path.empty()) return true;
    logVerbose("FileSystemDatabase: deleting dir '%s'", path.c_str());
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        logWarning("FileSystemDatabase: directory '%s' is unreadable", path.c_str());
    } else {
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const std::string entry = path + "/" + e->d_name;
            struct stat st;
            // lstat: a link to a directory is an entry of its own, never the way
            // into another tree.
            if (::lstat(entry.c_str(), &st) != 0) continue;
            const bool ok = S_ISDIR(st.st_mode) ? deleteTree(entry) : ::unlink(entry.c_str()) == 0;
            if (!ok) {
                ::closedir(dir);
                return false;
            }
        }
        ::closedir(dir);
    }
    return ::rmdir(path.c_str()) == 0;
}

std::string FileSystemDatabase::escapeName(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                          u == '_' || u == '.';
        if (!keep) c = '_';
    }
    return s;
}

// ---------------------------------------------------------------- registry

struct ShotMetaDataRegistry::State {
    std::mutex mutex;
    std::map<shotid_t, ShotMetaData> entries;
    std::map<shotid_t, std::string> incomplete;          // why the entry's file was not read whole
    std::map<shotid_t, std::set<std::string>> changed;    // keys changed since read, not written yet
    std::map<shotid_t, std::set<std::string>> memoryOnly; // derived keys that never reach the file
    std::map<shotid_t, std::string> failures;             // why the last write of the entry's file failed

    // Marks what differs between before and after (held under the lock).
    void noteChanges(shotid_t id, const ShotMetaData& before, const ShotMetaData& after) {
        std::set<std::string>& marks = changed[id];
        std::set<std::string>& memory = memoryOnly[id];
        for (const auto& kv : after) {
            const auto was = before.find(kv.first);
            if (was == before.end() || was->second != kv.second) {
                marks.insert(kv.first);
                memory.erase(kv.first);
            }
        }
        for (const auto& kv : before)
            if (!after.count(kv.first)) {
                marks.insert(kv.first);
                memory.erase(kv.first);
            }
    }
    void forget(shotid_t id, const std::string& key) {
        changed[id].erase(key);
        memoryOnly[id].erase(key);
    }
};

ShotMetaDataRegistry& ShotMetaDataRegistry::instance() {
    static ShotMetaDataRegistry registry;
    return registry;
}

ShotMetaDataRegistry::State& ShotMetaDataRegistry::state() {
    static State s;
    return s;
}

ShotMetaData ShotMetaDataRegistry::get(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries[id];
}

void ShotMetaDataRegistry::set(shotid_t id, const ShotMetaData& data) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShotMetaData& e = s.entries[id];
    s.noteChanges(id, e, data);
    e = data;
}

void ShotMetaDataRegistry::setFromFile(shotid_t id, const ShotMetaData& data) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries[id] = data;
    s.changed.erase(id);
    s.memoryOnly.erase(id);
}

std::string ShotMetaDataRegistry::value(shotid_t id, const std::string& key, bool* present) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ShotMetaData& e = s.entries[id];
    auto it = e.find(key);
    if (present) *present = it != e.end();
    return it == e.end() ? std::string() : it->second;
}

bool ShotMetaDataRegistry::has(shotid_t id, const std::string& key) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries[id].count(key) != 0;
}

void ShotMetaDataRegistry::setValue(shotid_t id, const std::string& key, const std::string& value) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShotMetaData& e = s.entries[id];
    const auto it = e.find(key);
    if (it != e.end() && it->second == value && !s.memoryOnly[id].count(key)) return;
    e[key] = value;
    s.changed[id].insert(key);
    s.memoryOnly[id].erase(key);
}

void ShotMetaDataRegistry::setMemoryValue(shotid_t id, const std::string& key, const std::string& value) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries[id][key] = value;
    s.changed[id].erase(key);
    s.memoryOnly[id].insert(key);
}

bool ShotMetaDataRegistry::contains(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries.count(id) != 0;
}

void ShotMetaDataRegistry::erase(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.erase(id);
    s.incomplete.erase(id);
    s.changed.erase(id);
    s.memoryOnly.erase(id);
    s.failures.erase(id);
}

void ShotMetaDataRegistry::with(shotid_t id, const std::function<void(ShotMetaData&)>& fn) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShotMetaData& e = s.entries[id];
    const ShotMetaData before = e;
    fn(e);
    s.noteChanges(id, before, e);
}

bool ShotMetaDataRegistry::readFile(shotid_t id, const std::string& path, bool keepEntryValues) {
    // The file is read outside the lock; its keys are merged in under it.
    ShotMetaData read;
    if (!FileSystemDatabase::readMetaData(path, read)) return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShotMetaData& e = s.entries[id];
    for (auto& kv : read) {
        if (registryOnly(kv.first)) continue;
        if (keepEntryValues && e.count(kv.first)) continue;
        s.forget(id, kv.first);
        e[kv.first] = std::move(kv.second);
    }
    return true;
}

std::set<std::string> ShotMetaDataRegistry::changedKeys(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.changed.find(id);
    return it == s.changed.end() ? std::set<std::string>() : it->second;
}

namespace {
// Keys that live in the registry only.
bool neverInFile(const std::string& key) { return key == "Filename" || key == "Servers" || key == "CameraCount"; }

// The edit that puts the entry's values of keys into a file: a key the entry
// lacks (or an empty "Name", when skipped) goes, the others take its value.
FileSystemDatabase::MetaEdit entryEdit(const ShotMetaData& entry, const std::set<std::string>& keys,
                                       bool skipEmptyName) {
    FileSystemDatabase::MetaEdit e;
    for (const std::string& k : keys) {
        const auto it = entry.find(k);
        if (it == entry.end() || (k == "Name" && skipEmptyName && it->second.empty())) e.remove.insert(k);
        else e.set[k] = it->second;
    }
    return e;
}
} // namespace

FileSystemDatabase::MetaEdit ShotMetaDataRegistry::pendingEdit(shotid_t id, bool skipEmptyName) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::set<std::string> keys;
    for (const std::string& k : s.changed[id])
        if (!neverInFile(k)) keys.insert(k);
    return entryEdit(s.entries[id], keys, skipEmptyName);
}

bool ShotMetaDataRegistry::writeFile(shotid_t id, const std::string& path, bool skipEmptyName, const MoreEdits& more,
                                     const std::set<std::string>* only) {
    // A marked entry whose file reads whole again knows the file's keys.
    refreshIncomplete(id, path);
    State& s = state();
    ShotMetaData entry, create;
    std::set<std::string> keys;
    bool incomplete = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        entry = s.entries[id];
        // The keys an action names are its own, changed or set to the value
        // the entry had; else whatever this process changed.
        for (const std::string& k : only ? *only : s.changed[id])
            if (!neverInFile(k)) keys.insert(k);
        incomplete = s.incomplete.count(id) != 0;
        const std::set<std::string>& memory = s.memoryOnly[id];
        for (const auto& kv : entry)
            if (!memory.count(kv.first)) create.insert(kv);
    }
    FileSystemDatabase::MetaEdit written;
    const auto edit = [&](const std::map<std::string, std::string>* file) {
        FileSystemDatabase::MetaEdit e = entryEdit(entry, keys, skipEmptyName);
        // Only a key the file holds can be removed from it.
        for (auto it = e.remove.begin(); it != e.remove.end();)
            it = file && file->count(*it) ? std::next(it) : e.remove.erase(it);
        if (more) more(file, e);
        written = e;
        return e;
    };
    if (skipEmptyName) {
        const auto name = create.find("Name");
        if (name != create.end() && name->second.empty()) create.erase(name);
    }
    std::string reason;
    if (!FileSystemDatabase::updateMetaDataFile(path, edit, incomplete ? nullptr : &create, reason)) {
        // With no change of this process to write, a file that does not read
        // whole is simply left as it is (its reader has named it).
        if (keys.empty() && !incomplete && reason.compare(0, 15, "it is not whole") == 0) return true;
        if (incomplete && reason == "it does not exist") {
            reason = "it was not read whole (" + incompleteReason(id) + ") and is gone now";
            logWarning("FileSystemDatabase: %s was not read whole (%s); its partial metadata is not written over it",
                       path.c_str(), incompleteReason(id).c_str());
        } else {
            logWarning("FileSystemDatabase: %s is not changed: %s; the shot's changes stay unsaved", path.c_str(),
                       reason.c_str());
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        s.failures[id] = path + ": " + reason;
        return false;
    }
    // What the file holds now is what this process knows: the marks of the
    // keys written go, unless the key changed again meanwhile.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.erase(id);
    ShotMetaData& e = s.entries[id];
    std::set<std::string>& marks = s.changed[id];
    for (const std::string& k : keys) {
        const auto now = e.find(k), then = entry.find(k);
        const bool same = (now == e.end() && then == entry.end()) ||
                          (now != e.end() && then != entry.end() && now->second == then->second);
        if (same) marks.erase(k);
    }
    for (const auto& kv : written.set)
        if (!keys.count(kv.first) && !marks.count(kv.first)) {
            e[kv.first] = kv.second;
            s.memoryOnly[id].erase(kv.first);
        }
    return true;
}

bool ShotMetaDataRegistry::editFile(shotid_t id, const std::string& path,
                                    const FileSystemDatabase::MetaEditFunction& edit) {
    FileSystemDatabase::MetaEdit written;
    const auto recording = [&](const std::map<std::string, std::string>* file) {
        written = edit(file);
        return written;
    };
    std::string reason;
    State& s = state();
    if (!FileSystemDatabase::updateMetaDataFile(path, recording, nullptr, reason)) {
        logWarning("FileSystemDatabase: %s is not changed: %s", path.c_str(), reason.c_str());
        std::lock_guard<std::mutex> lock(s.mutex);
        s.failures[id] = path + ": " + reason;
        return false;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.erase(id);
    ShotMetaData& e = s.entries[id];
    for (const auto& kv : written.set) {
        e[kv.first] = kv.second;
        s.forget(id, kv.first);
    }
    for (const std::string& k : written.remove) {
        e.erase(k);
        s.forget(id, k);
    }
    return true;
}

void ShotMetaDataRegistry::markIncomplete(shotid_t id, const std::string& reason) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.incomplete[id] = reason.empty() ? std::string("it was not read whole") : reason;
}

void ShotMetaDataRegistry::clearIncomplete(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.incomplete.erase(id);
}

std::string ShotMetaDataRegistry::incompleteReason(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.incomplete.find(id);
    return it == s.incomplete.end() ? std::string() : it->second;
}

bool ShotMetaDataRegistry::refreshIncomplete(shotid_t id, const std::string& path) {
    if (!isIncomplete(id)) return true;
    std::string bytes;
    int error = 0;
    if (FileSystemDatabase::readFileBytes(path, FileSystemDatabase::MAX_META_FILE_BYTES, bytes, error) !=
            FileSystemDatabase::FileRead::Read ||
        !FileSystemDatabase::metaTextDamage(bytes).empty())
        return false;
    std::map<std::string, std::string> read;
    parseMetaText(bytes, read);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShotMetaData& e = s.entries[id];
    for (auto& kv : read) {
        if (registryOnly(kv.first)) continue;
        // A key this process changed since keeps its new value for the file.
        if (s.changed[id].count(kv.first)) continue;
        s.forget(id, kv.first);
        e[kv.first] = std::move(kv.second);
    }
    s.incomplete.erase(id);
    return true;
}

void ShotMetaDataRegistry::revertKey(shotid_t id, const std::string& key, const std::string* fileValue) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShotMetaData& e = s.entries[id];
    if (fileValue) e[key] = *fileValue;
    else e.erase(key);
    s.forget(id, key);
}

std::string ShotMetaDataRegistry::writeFailure(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.failures.find(id);
    return it == s.failures.end() ? std::string() : it->second;
}

void ShotMetaDataRegistry::clear() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.clear();
    s.entries.clear();
    s.incomplete.clear();
    s.changed.clear();
    s.memoryOnly.clear();
}

bool writeMetaDataForShot(shotid_t id) {
    const ShotMetaData data = ShotMetaDataRegistry::instance().get(id);
    auto it = data.find("Filename");
    if (it == data.end() || it->second.empty()) {
        // Without a directory the file would land in the file-system root.
        logWarning("writeMetaDataForShot: shot %llu has no directory", static_cast<unsigned long long>(id));
        return false;
    }
    return ShotMetaDataRegistry::instance().writeFile(id, it->second + "/meta.txt", true);
}
