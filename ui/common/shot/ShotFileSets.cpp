// Saving an actor's files as one set, and cleaning up after interrupted saves.
#include "common/shot/ShotFileSets.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"

namespace {

const char* const SET_RECORD = "complete";
const char* const SET_HEADER = "actor file set v1";
const char* const SET_END = "end";
// An actor's set is a handful of files; a record beyond these bounds is not one
// of ours.
constexpr size_t MAX_SET_FILES = 64;
constexpr long MAX_RECORD_BYTES = 64 * 1024;

std::atomic<unsigned> stagingCounter{0};

// Staging folders this process is filling or committing right now: another
// thread's open or save of the same directory must leave them alone.
std::mutex& liveLock() {
    static std::mutex m;
    return m;
}
std::set<std::string>& liveFolders() {
    static std::set<std::string> s;
    return s;
}
void setLive(const std::string& path, bool live) {
    std::lock_guard<std::mutex> lock(liveLock());
    if (live) liveFolders().insert(path);
    else liveFolders().erase(path);
}
bool isLive(const std::string& path) {
    std::lock_guard<std::mutex> lock(liveLock());
    return liveFolders().count(path) != 0;
}

bool allDigits(const std::string& s, size_t begin, size_t end) {
    if (begin >= end) return false;
    for (size_t i = begin; i < end; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Whether name ends in ".tmp<pid>_<n>", the mark of our temporary files; pid
// receives the writer's process id.
bool temporaryName(const std::string& name, long& pid) {
    const size_t tmp = name.rfind(".tmp");
    if (tmp == std::string::npos || tmp == 0) return false;
    const size_t underscore = name.find('_', tmp + 4);
    if (underscore == std::string::npos || !allDigits(name, tmp + 4, underscore) ||
        !allDigits(name, underscore + 1, name.size()))
        return false;
    const std::string digits = name.substr(tmp + 4, underscore - tmp - 4);
    if (digits.size() > 9) return false;
    pid = std::stol(digits);
    return true;
}

bool processRunning(long pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

bool isRegular(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool plainName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n != SET_RECORD;
}

// The file names a whole record lists; false for a missing or damaged record.
bool readRecord(const std::string& staging, std::vector<std::string>& names) {
    names.clear();
    FILE* f = std::fopen((staging + "/" + SET_RECORD).c_str(), "rb");
    if (!f) return false;
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        if (text.size() > size_t(MAX_RECORD_BYTES)) break;
    }
    std::fclose(f);
    if (text.size() > size_t(MAX_RECORD_BYTES)) return false;
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) return false; // cut off
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (lines.size() < 3 || lines.front() != SET_HEADER || lines.back() != SET_END ||
        lines.size() - 2 > MAX_SET_FILES)
        return false;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        if (!plainName(lines[i])) return false;
        names.push_back(lines[i]);
    }
    return true;
}

// Removes the staging folder with what is left in it (files only: we put
// nothing else there).
void removeStaging(const std::string& staging) {
    for (const std::string& n : directoryEntries(staging)) ::unlink((staging + "/" + n).c_str());
    ::rmdir(staging.c_str());
}

// Moves the listed files that are still in the staging folder into directory.
bool moveListed(const std::string& staging, const std::string& directory, const std::vector<std::string>& names,
                const ActorFileSet::BeforeRename& beforeRename) {
    for (const std::string& n : names) {
        const std::string from = staging + "/" + n;
        const std::string to = directory + "/" + n;
        if (!isRegular(from)) continue; // moved before the interruption
        if (beforeRename) beforeRename(to);
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            logWarning("could not move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

ActorFileSet::ActorFileSet(std::string directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {}

ActorFileSet::~ActorFileSet() {
    if (awaitingSync_) {
        // The caller never got to its sync (it threw, say): the renames reach
        // the disk before the record goes.
        syncDirectory(directory_);
        removeAfterSync();
        return;
    }
    if (staging_.empty() || finished_) return;
    if (recorded_) {
        // The set is whole on disk: finish what was started (a thrown hook, say).
        std::vector<std::string> names;
        if (readRecord(staging_, names) && moveListed(staging_, directory_, names, nullptr)) {
            syncDirectory(directory_);
            removeStaging(staging_);
            syncDirectory(directory_);
        }
    } else {
        discard();
    }
    setLive(staging_, false);
}

bool ActorFileSet::open() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = directory_ + "/" + name_ + ".tmp" + std::to_string(::getpid()) + "_" +
                                 std::to_string(stagingCounter.fetch_add(1));
        setLive(path, true);
        if (::mkdir(path.c_str(), 0777) == 0) {
            staging_ = path;
            return true;
        }
        const int err = errno;
        setLive(path, false);
        if (err != EEXIST) {
            logWarning("could not create %s: %s", path.c_str(), std::strerror(err));
            return false;
        }
    }
    logWarning("could not create a staging folder for %s/%s", directory_.c_str(), name_.c_str());
    return false;
}

std::string ActorFileSet::stagingBase() const { return staging_ + "/" + name_; }

bool ActorFileSet::commit(const BeforeRename& beforeRename) {
    return record() && moveFilesIntoPlace(beforeRename, true);
}

bool ActorFileSet::commitBeforeSync(const BeforeRename& beforeRename) {
    return record() && moveFilesIntoPlace(beforeRename, false);
}

void ActorFileSet::removeAfterSync() {
    if (!awaitingSync_) return;
    awaitingSync_ = false;
    removeStaging(staging_);
    setLive(staging_, false);
}

bool ActorFileSet::record() {
    if (staging_.empty() || finished_) return false;
    std::vector<std::string> names;
    for (const std::string& n : directoryEntries(staging_)) {
        long pid = 0;
        if (plainName(n) && !temporaryName(n, pid) && isRegular(staging_ + "/" + n)) names.push_back(n);
    }
    if (names.empty() || names.size() > MAX_SET_FILES) {
        discard();
        return false;
    }
    // The files' own renames inside the staging folder must be on disk before
    // the record says the set is whole.
    syncDirectory(staging_);
    std::string text = std::string(SET_HEADER) + "\n";
    for (const std::string& n : names) text += n + "\n";
    text += std::string(SET_END) + "\n";
    {
        SafeFileWriter record;
        if (!record.open(staging_ + "/" + SET_RECORD) ||
            std::fwrite(text.data(), 1, text.size(), record.file()) != text.size() || !record.commit()) {
            logWarning("could not write the file list of %s/%s", directory_.c_str(), name_.c_str());
            discard();
            return false;
        }
    }
    syncDirectory(staging_);
    recorded_ = true;
    return true;
}

bool ActorFileSet::moveFilesIntoPlace(const BeforeRename& beforeRename, bool syncAndRemove) {
    std::vector<std::string> names;
    if (!readRecord(staging_, names)) return false;
    if (!moveListed(staging_, directory_, names, beforeRename)) {
        // The record stays: the next open or save of the directory completes the set.
        finished_ = true;
        setLive(staging_, false);
        return false;
    }
    if (!syncAndRemove) {
        // Still live: no recovery of this process touches it until it goes.
        finished_ = true;
        awaitingSync_ = true;
        return true;
    }
    syncDirectory(directory_);
    removeStaging(staging_);
    syncDirectory(directory_);
    finished_ = true;
    setLive(staging_, false);
    return true;
}

void ActorFileSet::discard() {
    if (staging_.empty()) return;
    removeStaging(staging_);
    finished_ = true;
    setLive(staging_, false);
}

void recoverInterruptedSaves(const std::string& directory) {
    if (directory.empty()) return;
    bool changed = false;
    const long self = static_cast<long>(::getpid());
    for (const std::string& n : directoryEntries(directory)) {
        long pid = 0;
        if (!temporaryName(n, pid)) continue;
        const std::string path = directory + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // A staging folder of this process that no save holds any more was
            // left by a failed rename; one of another process only once it ended.
            if (pid == self ? isLive(path) : processRunning(pid)) continue;
            std::vector<std::string> names;
            if (readRecord(path, names)) {
                if (!moveListed(path, directory, names, nullptr)) continue;
                logNote("completed an interrupted save: %s", path.c_str());
            } else {
                logNote("removed the unfinished save %s", path.c_str());
            }
            syncDirectory(directory);
            removeStaging(path);
            changed = true;
        } else if (S_ISREG(st.st_mode)) {
            // Our own temporary files may be in the middle of being written by
            // another thread; they are removed by the next process.
            if (pid == self || processRunning(pid)) continue;
            if (::unlink(path.c_str()) == 0) {
                logNote("removed %s, left by an interrupted write", path.c_str());
                changed = true;
            }
        }
    }
    if (changed) syncDirectory(directory);
}

std::vector<std::string> directoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(directory.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}
