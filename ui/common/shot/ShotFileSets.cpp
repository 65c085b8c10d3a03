// Saving a set of files as one (an actor's, or a whole save), and cleaning up
// after interrupted saves and jobs.
#include "common/shot/ShotFileSets.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/PlatformFiles.h"
#include "platform/TemporaryFiles.h"
#include "platform/WriteObserver.h"
#include "platform/WriteRefusal.h"

namespace {

const char* const SET_RECORD = "complete";
// v2 lists with each file the file it replaces, as the record found it; v1
// records (of earlier versions) list the names alone.
const char* const SET_HEADER_V1 = "actor file set v1";
const char* const SET_HEADER = "actor file set v2";
const char* const SET_END = "end";
const char* const NOT_THERE = "missing";
// An actor's set is a handful of files; a record beyond these bounds is not one
// of ours.
constexpr size_t MAX_SET_FILES = 64;
constexpr long MAX_RECORD_BYTES = 64 * 1024;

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

// Whether name ends in one of our temporary marks; owner receives its writer.
bool temporaryName(const std::string& name, platform::TemporaryOwner& owner) {
    return platform::parseTemporaryName(name, owner);
}

bool isRegular(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// "<prefix><digits>.png", the images of a camera's background model.
bool cameraImageName(const std::string& name, const char* prefix) {
    const size_t p = std::strlen(prefix);
    if (name.size() <= p + 4 || name.compare(0, p, prefix) != 0 || !endsWith(name, ".png")) return false;
    for (size_t i = p; i + 4 < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The extensions of an actor's files and of the exports beside them.
const char* const ACTOR_EXTENSIONS[] = {".skel", ".dofs", ".obj", ".mtl", ".skin", ".meta", ".motion",
                                        ".fbx",  ".bvh",  ".c3d", ".csv"};

bool actorFileName(const std::string& name) {
    for (const char* e : ACTOR_EXTENSIONS)
        if (endsWith(name, e)) return true;
    return false;
}

// Whether the program's writers put a file of this name into a shot folder.
bool programFileName(const std::string& name) {
    static const char* const fixed[] = {"camera.calib",  "meta.txt", "annotations.txt", "forcePlate.data",
                                        "adBoard.data", "imu.data", "emg.data",        "arTag.data"};
    for (const char* f : fixed)
        if (name == f) return true;
    return actorFileName(name) || cameraImageName(name, "background") || cameraImageName(name, "noise") ||
           cameraImageName(name, "occluder");
}

// Whether an actor's staging folder of the short form is ours: it holds
// nothing but that actor's files (and their temporary files) and the record.
bool actorStagingContents(const std::string& path, const std::string& stem) {
    const std::vector<std::string> names = directoryEntries(path);
    if (names.empty()) return false;
    for (const std::string& n : names) {
        if (n == SET_RECORD) continue;
        std::string target = n;
        platform::TemporaryOwner o;
        std::string inner;
        if (platform::parseTemporaryName(n, o, &inner)) target = inner;
        if (target.compare(0, stem.size() + 1, stem + ".") != 0 || !actorFileName(target) ||
            !isRegular(path + "/" + n))
            return false;
    }
    return true;
}

// The staging folders' stems that are never an actor's (no actor's escaped
// name holds a blank).
const char* const SHOT_SAVE_NAME = "shot save";

// Whether a temporary entry of a shot folder is one our writers left. Names
// in full carry our mark; the short form ".tmp<pid>_<n>" is anyone's to give
// ("take.tmp77777_3"), so it is ours only where our writers give it: a file
// the program writes, a staging folder of a whole save or a job, an actor's
// staging folder that holds that actor's files only.
bool leftByOurWriters(const std::string& path, const platform::TemporaryOwner& owner, const std::string& stem,
                      bool folder) {
    if (owner.pinned) return true;
    if (!folder) return programFileName(stem);
    if (stem == SHOT_SAVE_NAME || stem == RESTORE_POINT_NAME) return true;
    return actorStagingContents(path, stem);
}

bool plainName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\n') == std::string::npos &&
           n != SET_RECORD;
}

// Which file stands under a name: enough to tell it from any later one (a
// rename puts a new inode there; inodes are reused, their size and time
// rarely all at once).
struct FileIdentity {
    bool present = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long mtime = 0; // nanoseconds
    bool operator==(const FileIdentity& o) const {
        return present == o.present &&
               (!present || (device == o.device && inode == o.inode && size == o.size && mtime == o.mtime));
    }
};

FileIdentity identityOf(const std::string& path) {
    FileIdentity id;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return id;
    id.present = true;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.size = static_cast<unsigned long long>(st.st_size);
    id.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}

std::string identityText(const FileIdentity& id) {
    if (!id.present) return NOT_THERE;
    return std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" + std::to_string(id.size) + ":" +
           std::to_string(id.mtime);
}

bool parseIdentity(const std::string& text, FileIdentity& id) {
    id = FileIdentity();
    if (text == NOT_THERE) return true;
    unsigned long long d = 0, i = 0, z = 0;
    long long m = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%llu:%llu:%llu:%lld%c", &d, &i, &z, &m, &tail) != 4) return false;
    id.present = true;
    id.device = d;
    id.inode = i;
    id.size = z;
    id.mtime = m;
    return true;
}

struct RecordedFile {
    std::string name;
    bool knownBefore = false; // false for v1 records
    FileIdentity before;      // what the file replaces, as the record found it
};

// The bytes of a small file of ours; false for a missing file or one beyond
// limit (not one of ours). A FIFO, socket or device in its place is none of
// ours either, and is named: a record read from it would wait for a writer.
bool readSmallFile(const std::string& path, long limit, std::string& text) {
    int error = 0;
    const platform::SmallFileRead read = platform::readSmallRegularFile(path, size_t(limit), text, error);
    if (read == platform::SmallFileRead::Unreadable && error < 0)
        logWarning("ShotFileSets: %s: %s; it is not taken as a record", path.c_str(),
                   platform::fileErrorText(error).c_str());
    return read == platform::SmallFileRead::Read;
}

// The lines of a whole small text file ending in a line feed; false for a
// missing, oversized or cut-off file.

bool readLines(const std::string& path, std::vector<std::string>& lines, long limit = MAX_RECORD_BYTES) {
    lines.clear();
    std::string text;
    if (!readSmallFile(path, limit, text)) return false;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) return false; // cut off
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return true;
}

// The record of a set: the files it puts into place, each with the file it
// replaces as the record found it; for a save of the whole shot also the
// files it removes and its keys of meta.txt. Written and read side by side,
// in the three forms folders staged by this or an earlier version hold:
//
//   actor file set v1          actor file set v2          shot save v1
//   <name>                     <identity> <name>          file <identity> <name>
//   ...                        ...                        remove <identity> <name>
//   end                        end                        meta set <key>\t<value>
//                                                         meta default <key>\t<value>
//                                                         meta remove <key>
//                                                         end
//
// An identity is "<device>:<inode>:<size>:<mtime ns>", or "missing".
const char* const SAVE_HEADER = "shot save v1";
// A shot holds a few dozen files (ten actors of eight files, images of a few
// dozen cameras); its record carries meta.txt's changed values too.
constexpr size_t MAX_SAVE_ENTRIES = 4096;
constexpr long MAX_SAVE_RECORD_BYTES = 8L * 1024 * 1024;

struct SetRecord {
    bool shotSave = false;
    std::vector<RecordedFile> files;
    std::vector<RecordedFile> removals; // before: the file the save removes, as the record found it
    std::map<std::string, std::string> metaSet, metaDefaults;
    std::set<std::string> metaRemove;
    bool hasMeta() const { return !metaSet.empty() || !metaDefaults.empty() || !metaRemove.empty(); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const RecordedFile& f : files) n.push_back(f.name);
        return n;
    }

    // The record's bytes (an actor's set in its second version).
    std::string text() const {
        std::string t = std::string(shotSave ? SAVE_HEADER : SET_HEADER) + "\n";
        const char* const fileTag = shotSave ? "file " : "";
        for (const RecordedFile& f : files) t += fileTag + identityText(f.before) + " " + f.name + "\n";
        for (const RecordedFile& f : removals) t += "remove " + identityText(f.before) + " " + f.name + "\n";
        for (const auto& kv : metaSet) t += "meta set " + kv.first + "\t" + kv.second + "\n";
        for (const auto& kv : metaDefaults) t += "meta default " + kv.first + "\t" + kv.second + "\n";
        for (const std::string& k : metaRemove) t += "meta remove " + k + "\n";
        return t + SET_END + "\n";
    }
};

bool parseMetaPair(const std::string& text, std::map<std::string, std::string>& into) {
    const size_t tab = text.find('\t');
    if (tab == std::string::npos || tab == 0) return false;
    into[text.substr(0, tab)] = text.substr(tab + 1);
    return true;
}

// "<identity> <name>" into f; false when it is not that.
bool parseRecordedFile(const std::string& text, RecordedFile& f) {
    const size_t space = text.find(' ');
    if (space == std::string::npos || !parseIdentity(text.substr(0, space), f.before)) return false;
    f.name = text.substr(space + 1);
    f.knownBefore = true;
    return true;
}

bool parseActorSet(const std::vector<std::string>& lines, SetRecord& record) {
    if (lines.size() < 3 || lines.size() - 2 > MAX_SET_FILES) return false;
    const bool v2 = lines.front() == SET_HEADER;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        RecordedFile f;
        if (v2) {
            if (!parseRecordedFile(lines[i], f)) return false;
        } else {
            f.name = lines[i];
        }
        if (!plainName(f.name)) return false;
        record.files.push_back(f);
    }
    return true;
}

bool parseShotSave(const std::vector<std::string>& lines, SetRecord& record) {
    if (lines.size() < 2 || lines.size() - 2 > MAX_SAVE_ENTRIES) return false;
    record.shotSave = true;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.compare(0, 9, "meta set ") == 0) {
            if (!parseMetaPair(l.substr(9), record.metaSet)) return false;
            continue;
        }
        if (l.compare(0, 13, "meta default ") == 0) {
            if (!parseMetaPair(l.substr(13), record.metaDefaults)) return false;
            continue;
        }
        if (l.compare(0, 12, "meta remove ") == 0) {
            const std::string key = l.substr(12);
            if (key.empty() || key.find('\t') != std::string::npos) return false;
            record.metaRemove.insert(key);
            continue;
        }
        const bool removal = l.compare(0, 7, "remove ") == 0;
        if (!removal && l.compare(0, 5, "file ") != 0) return false;
        RecordedFile f;
        if (!parseRecordedFile(l.substr(removal ? 7 : 5), f)) return false;
        if (!plainName(f.name) || leftToTheKeyEdit(f.name)) return false;
        (removal ? record.removals : record.files).push_back(f);
    }
    return true;
}

// The whole record in staging, of either kind; false for a missing or
// damaged one.
bool readSetRecord(const std::string& staging, SetRecord& record) {
    record = SetRecord();
    std::vector<std::string> lines;
    if (!readLines(staging + "/" + SET_RECORD, lines, MAX_SAVE_RECORD_BYTES) || lines.empty() ||
        lines.back() != SET_END)
        return false;
    bool parsed = false;
    if (lines.front() == SET_HEADER || lines.front() == SET_HEADER_V1) {
        // An actor's set is a handful of files: a bigger record is not one.
        size_t bytes = 0;
        for (const std::string& l : lines) bytes += l.size() + 1;
        parsed = bytes <= size_t(MAX_RECORD_BYTES) && parseActorSet(lines, record);
    } else if (lines.front() == SAVE_HEADER) {
        parsed = parseShotSave(lines, record);
    }
    if (!parsed) record = SetRecord();
    return parsed;
}

// Keys and values as meta.txt's writer makes them: a key holds no TAB or line
// break, a value no line feed (the record's own line end); anything else of a
// value reaches the key edit as the save's own edit would pass it.
std::string metaField(std::string text, bool key) {
    for (char& c : text)
        if (c == '\n' || (key && (c == '\r' || c == '\t'))) c = ' ';
    return text;
}

// The save's keys of meta.txt, put into the file through the key edit: only
// these keys change, whatever else the file holds now.
bool applyMetaEdit(const std::string& directory, const SetRecord& record) {
    const std::string path = directory + "/meta.txt";
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true; // no file to take the keys
    std::string reason;
    const auto edit = [&record](const std::map<std::string, std::string>* file) {
        FileSystemDatabase::MetaEdit e;
        e.set = record.metaSet;
        for (const auto& kv : record.metaDefaults)
            if (!file || !file->count(kv.first)) e.set.insert(kv);
        for (const std::string& k : record.metaRemove)
            if (file && file->count(k) && !e.set.count(k)) e.remove.insert(k);
        return e;
    };
    if (FileSystemDatabase::updateMetaDataFile(path, edit, nullptr, reason)) return true;
    logWarning("could not put the interrupted save's keys into %s: %s; the next open tries again", path.c_str(),
               reason.c_str());
    return false;
}

// The files a save removes: only those that are still what the record found
// (a later save may have put another file there).
void makeRemovals(const std::string& directory, const std::vector<RecordedFile>& removals) {
    for (const RecordedFile& f : removals) {
        const std::string path = directory + "/" + f.name;
        const FileIdentity now = identityOf(path);
        if (!now.present || !(now == f.before)) continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            logWarning("failed to delete %s: %s", path.c_str(), std::strerror(errno));
    }
}

// Removes the staging folder with what is left in it (files only: we put
// nothing else there); the error that kept it, or 0.
int removeStaging(const std::string& staging) {
    int error = 0;
    for (const std::string& n : directoryEntries(staging))
        if (::unlink((staging + "/" + n).c_str()) != 0 && errno != ENOENT && !error) error = errno;
    if (::rmdir(staging.c_str()) != 0 && errno != ENOENT && !error) error = errno;
    return error;
}

// Moves the listed files that are still in the staging folder into directory.
bool moveListed(const std::string& staging, const std::string& directory,
                const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        const std::string from = staging + "/" + n;
        const std::string to = directory + "/" + n;
        if (!isRegular(from)) continue; // moved before the interruption
        platform::announceWrite(to);
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            const int err = errno;
            platform::noteWriteRefusal(to, err);
            logWarning("could not move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(err));
            return false;
        }
    }
    return true;
}

} // namespace

bool syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        platform::noteWriteRefusal(directory, errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) platform::noteWriteRefusal(directory, errno);
    ::close(fd);
    return synced;
}

StagedFileSet::StagedFileSet(std::string directory) : directory_(std::move(directory)), wholeShot_(true) {}

StagedFileSet::StagedFileSet(std::string directory, std::string actor)
    : directory_(std::move(directory)), wholeShot_(false), actor_(std::move(actor)) {}

StagedFileSet::~StagedFileSet() {
    if (awaitingSync_) {
        // The caller never got to its sync (it threw, say): the renames reach
        // the disk before the record goes.
        syncDirectory(directory_);
        removeAfterSync();
        return;
    }
    if (staging_.empty() || finished_) return;
    if (recorded_) {
        // The set is whole on disk: finish what was started.
        SetRecord record;
        if (readSetRecord(staging_, record) && moveListed(staging_, directory_, record.names())) {
            makeRemovals(directory_, record.removals);
            syncDirectory(directory_);
            removeStaging(staging_);
            syncDirectory(directory_);
        }
    } else {
        // Never recorded (a writer threw, say): nothing of the set is applied.
        discard();
    }
    setLive(staging_, false);
}

bool StagedFileSet::open() {
    staging_ = createStagingFolder(directory_, wholeShot_ ? SHOT_SAVE_NAME : actor_);
    return !staging_.empty();
}

std::string StagedFileSet::stagingBase() const { return staging_ + "/" + actor_; }

void StagedFileSet::removeOnCommit(const std::string& name) {
    if (std::find(removals_.begin(), removals_.end(), name) == removals_.end()) removals_.push_back(name);
}

void StagedFileSet::editMetaOnCommit(const std::map<std::string, std::string>& set,
                                     const std::set<std::string>& remove,
                                     const std::map<std::string, std::string>& defaults) {
    for (const auto& kv : set) metaSet_[metaField(kv.first, true)] = metaField(kv.second, false);
    for (const std::string& k : remove) metaRemove_.insert(metaField(k, true));
    for (const auto& kv : defaults) metaDefaults_[metaField(kv.first, true)] = metaField(kv.second, false);
}

bool StagedFileSet::commit() {
    if (!commitBeforeSync()) return false;
    if (!awaitingSync_) return true; // nothing to put into place
    syncDirectory(directory_);
    removeAfterSync();
    syncDirectory(directory_);
    return true;
}

bool StagedFileSet::commitBeforeSync() {
    if (staging_.empty() || finished_) return false;
    const bool shot = wholeShot_;
    const char* const what = shot ? "the save of " : "";
    const std::string of = shot ? directory_ : directory_ + "/" + actor_;
    const size_t metaEntries = metaSet_.size() + metaRemove_.size() + metaDefaults_.size();
    if (!shot && (!removals_.empty() || metaEntries > 0)) {
        // An actor's record has no place for them.
        logWarning("%s: an actor's files cannot remove others or edit meta.txt", of.c_str());
        discard();
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& n : directoryEntries(staging_)) {
        platform::TemporaryOwner owner;
        if (plainName(n) && !(shot && leftToTheKeyEdit(n)) && !temporaryName(n, owner) &&
            isRegular(staging_ + "/" + n))
            names.push_back(n);
    }
    std::vector<std::string> removals;
    for (const std::string& n : removals_)
        if (plainName(n) && !leftToTheKeyEdit(n) && identityOf(directory_ + "/" + n).present) removals.push_back(n);
    const size_t entries = names.size() + removals.size() + metaEntries;
    if (entries == 0) {
        // Every file stays as it is: a save with nothing to write is done,
        // an actor's set without files is none.
        discard();
        return shot;
    }
    if (entries > (shot ? MAX_SAVE_ENTRIES : MAX_SET_FILES)) {
        logWarning("%s%s holds too many files", what, of.c_str());
        discard();
        return false;
    }
    // The files' own renames inside the staging folder must be on disk before
    // the record says the set is whole.
    if (!syncDirectory(staging_)) {
        logWarning("could not sync %s%s", what, of.c_str());
        discard();
        return false;
    }
    // With each file the one it replaces: a later save puts another there,
    // and a set found unfinished then is older than what stands.
    SetRecord record;
    record.shotSave = shot;
    const auto standing = [&](const std::string& n) {
        RecordedFile f;
        f.name = n;
        f.before = identityOf(directory_ + "/" + n);
        f.knownBefore = true;
        return f;
    };
    for (const std::string& n : names) record.files.push_back(standing(n));
    for (const std::string& n : removals) record.removals.push_back(standing(n));
    record.metaSet = metaSet_;
    record.metaDefaults = metaDefaults_;
    record.metaRemove = metaRemove_;
    const std::string text = record.text();
    {
        SafeFileWriter out;
        if (!out.open(staging_ + "/" + SET_RECORD) ||
            std::fwrite(text.data(), 1, text.size(), out.file()) != text.size() || !out.commit()) {
            logWarning("could not write the file list of %s%s", what, of.c_str());
            discard();
            return false;
        }
    }
    syncDirectory(staging_);
    recorded_ = true;
    // From here on the set is done, whatever stops this process.
    if (!moveListed(staging_, directory_, names)) {
        // The record stays: the next open or save of the directory completes the set.
        finished_ = true;
        setLive(staging_, false);
        return false;
    }
    makeRemovals(directory_, record.removals);
    // Still live: no recovery of this process touches it until it goes.
    finished_ = true;
    awaitingSync_ = true;
    return true;
}

std::string StagedFileSet::finalPath(const std::string& path) const {
    if (staging_.empty() || path.compare(0, staging_.size(), staging_) != 0) return path;
    if (path.size() == staging_.size()) return directory_;
    if (path[staging_.size()] != '/') return path;
    const std::string name = path.substr(staging_.size() + 1);
    platform::TemporaryOwner owner;
    if (name.empty() || name == SET_RECORD || !plainName(name) || temporaryName(name, owner)) return directory_;
    return directory_ + "/" + name;
}

void StagedFileSet::removeAfterSync() {
    if (!awaitingSync_) return;
    awaitingSync_ = false;
    removeStaging(staging_);
    setLive(staging_, false);
}

void StagedFileSet::discard() {
    if (staging_.empty()) return;
    removeStaging(staging_);
    finished_ = true;
    setLive(staging_, false);
}

namespace {

const char* const RESTORE_RECORD = "restore";
// v2 points keep a journal of the job's writes; v1 points (of earlier
// versions) put back the whole folder.
const char* const RESTORE_HEADER_V1 = "restore point v1";
const char* const RESTORE_HEADER = "restore point v2";
const char* const RESTORE_JOURNAL = "written";
// A shot folder holds a few dozen files; a record beyond this is not ours.
constexpr size_t MAX_RESTORE_ENTRIES = 4096;
constexpr long MAX_RESTORE_RECORD_BYTES = 1024 * 1024;

// Whether a temporary entry's writer is gone: one of this process once no
// save or job of it holds the folder, one of another process once it ended.
bool abandoned(const std::string& path, const platform::TemporaryOwner& owner) {
    return platform::isCurrentTemporaryOwner(owner) ? !isLive(path) : !platform::temporaryOwnerRunning(owner);
}

bool sameOwner(const platform::TemporaryOwner& a, const platform::TemporaryOwner& b) {
    return a.pid == b.pid && a.pinned == b.pinned && a.startTime == b.startTime && a.boot == b.boot &&
           a.machine == b.machine;
}

struct RestoreRecord {
    struct File {
        std::string name;
        FileIdentity original; // in the folder at the job's start
        FileIdentity kept;     // its second name in the staging folder
    };
    std::vector<File> files;
    std::set<std::string> others;
    bool journaled = false; // v2: only what the journal names is the job's
};

// The names the job's journal lists; false when there is none (it could not
// be written, or the point is of an earlier version). A last line cut short
// by a kill was never followed by its write.
bool readJournal(const std::string& staging, std::set<std::string>& names) {
    names.clear();
    std::string text;
    if (!readSmallFile(staging + "/" + RESTORE_JOURNAL, MAX_RESTORE_RECORD_BYTES, text)) return false;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) break;
        const std::string name = text.substr(begin, end - begin);
        if (plainName(name) && names.size() < MAX_RESTORE_ENTRIES) names.insert(name);
        begin = end + 1;
    }
    return true;
}

// The journal of the calling thread's job, while one runs.
struct Journal {
    std::string directory; // with a trailing '/'
    std::string canonical; // the directory's canonical form, for writes that spell it otherwise
    std::string staging;
    std::string path;
    std::set<std::string> listed;
    bool broken = false;
};
thread_local Journal* currentJournal = nullptr;

void journalWrite(const std::string& target) {
    Journal* j = currentJournal;
    if (!j || j->broken) return;
    std::string name;
    if (target.compare(0, j->directory.size(), j->directory) == 0) {
        name = target.substr(j->directory.size());
    } else {
        const size_t sep = target.rfind('/');
        if (sep == std::string::npos || j->canonical.empty()) return;
        char* folder = ::realpath(target.substr(0, sep).c_str(), nullptr);
        const bool same = folder && j->canonical == folder;
        std::free(folder);
        if (!same) return;
        name = target.substr(sep + 1);
    }
    // Files in the job's own staging folders reach the folder by renames that
    // announce themselves; meta.txt is the key edit's.
    if (!plainName(name) || leftToTheKeyEdit(name) || j->listed.count(name)) return;
    const std::string line = name + "\n";
    const int fd = ::open(j->path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size()) && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        // Without a whole journal the restore cannot tell the job's files from
        // others': it puts back the whole folder.
        logWarning("could not note %s in the restore point of %s: %s", name.c_str(), j->staging.c_str(),
                   std::strerror(errno));
        ::unlink(j->path.c_str());
        syncDirectory(j->staging);
        j->broken = true;
        return;
    }
    j->listed.insert(name);
}

bool readRestoreRecord(const std::string& staging, RestoreRecord& record) {
    record = RestoreRecord();
    std::vector<std::string> lines;
    std::string text;
    if (!readSmallFile(staging + "/" + RESTORE_RECORD, MAX_RESTORE_RECORD_BYTES, text)) return false;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (lines.size() < 2 || (lines.front() != RESTORE_HEADER && lines.front() != RESTORE_HEADER_V1) ||
        lines.back() != SET_END || lines.size() - 2 > MAX_RESTORE_ENTRIES)
        return false;
    record.journaled = lines.front() == RESTORE_HEADER;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.compare(0, 6, "other ") == 0) {
            const std::string name = l.substr(6);
            if (!plainName(name)) return false;
            record.others.insert(name);
            continue;
        }
        if (l.compare(0, 5, "file ") != 0) return false;
        const size_t a = l.find(' ', 5);
        const size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
        if (b == std::string::npos) return false;
        RestoreRecord::File file;
        if (!parseIdentity(l.substr(5, a - 5), file.original) || !parseIdentity(l.substr(a + 1, b - a - 1), file.kept) ||
            !file.original.present || !file.kept.present)
            return false;
        file.name = l.substr(b + 1);
        if (!plainName(file.name)) return false;
        record.files.push_back(file);
    }
    return true;
}

long long nanoseconds(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Whether the record was taken of this folder by the point it lies in: every
// file it lists is still kept under its second name there, or was put back
// already by a restore that stopped halfway. A record written by hand, or
// copied or moved in from another folder, names other files.
bool recordMatchesFolder(const std::string& directory, const std::string& staging, const RestoreRecord& record) {
    const auto same = [](const FileIdentity& a, const FileIdentity& b) {
        return a.present && b.present && a.device == b.device && a.inode == b.inode;
    };
    for (const RestoreRecord::File& f : record.files) {
        const FileIdentity second = identityOf(staging + "/" + f.name);
        if (second.present ? !same(second, f.kept) : !same(identityOf(directory + "/" + f.name), f.kept)) return false;
    }
    return true;
}

// Whether the folder holds any file the record lists: a record that lists
// none of them tells nothing about what the job added.
bool recordListsAFileOfTheFolder(const std::string& directory, const RestoreRecord& record) {
    for (const RestoreRecord::File& f : record.files)
        if (isRegular(directory + "/" + f.name)) return true;
    return false;
}

void noteFailure(RestoreOutcome* outcome, const std::string& what) {
    if (outcome && outcome->failure.empty()) outcome->failure = what;
}

// Puts the folder back as the record found it: every step looks at what is
// there first, so a run stopped anywhere and run again ends in the same state.
// Only what the job added goes: an entry the record does not list that was
// there before the record (its status changed last before it) is not the
// job's, whatever the journal says, and nothing goes when the record lists no
// file the folder holds.
bool rollBack(const std::string& directory, const std::string& staging, const RestoreRecord& record,
              long long recordTime, RestoreOutcome* outcome) {
    const bool mayRemove = recordListsAFileOfTheFolder(directory, record);
    const auto cameAfterRecord = [recordTime](const struct stat& st) { return nanoseconds(st.st_ctim) >= recordTime; };
    const std::string stagingName = staging.substr(staging.rfind('/') + 1);
    platform::TemporaryOwner job;
    platform::parseTemporaryName(stagingName, job);
    std::map<std::string, const RestoreRecord::File*> byName;
    for (const RestoreRecord::File& f : record.files) byName[f.name] = &f;
    // What the job wrote: without a journal, every change counts as the job's.
    std::set<std::string> written;
    const bool journaled = record.journaled && readJournal(staging, written);
    const auto jobWrote = [&](const std::string& name) { return !journaled || written.count(name) != 0; };
    bool ok = true;
    for (const std::string& n : directoryEntries(directory)) {
        if (n == stagingName || leftToTheKeyEdit(n)) continue;
        const std::string path = directory + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        platform::TemporaryOwner owner;
        std::string entryStem;
        const bool temporary = platform::parseTemporaryName(n, owner, &entryStem);
        if (S_ISDIR(st.st_mode)) {
            // The job's own saves: their records would complete them later.
            if (mayRemove && !record.others.count(n) && temporary && sameOwner(owner, job) && abandoned(path, owner) &&
                cameAfterRecord(st) && leftByOurWriters(path, owner, entryStem, true)) {
                // Left in part, its record would complete the save at the next
                // open: the point stays until it is gone.
                if (const int error = removeStaging(path)) {
                    logWarning("could not remove %s, left by the failed job: %s", path.c_str(), std::strerror(error));
                    noteFailure(outcome, path + " could not be removed: " + std::strerror(error));
                    ok = false;
                } else if (outcome) {
                    outcome->removed.push_back(n);
                }
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        const auto kept = byName.find(n);
        if (kept == byName.end()) {
            // Another writer's temporary file that is being written right now stays.
            if (temporary && !sameOwner(owner, job) && !abandoned(path, owner)) continue;
            // A file someone else put there stays; so does another writer's
            // temporary file (the ordinary clean-up takes it once its writer
            // is gone). The job's own: what it wrote, and the temporary files
            // of its writes.
            if (journaled) {
                std::string stem;
                platform::TemporaryOwner o;
                const bool ownTemporary = platform::parseTemporaryName(n, o, &stem) && sameOwner(o, job) &&
                                          written.count(stem) != 0;
                if (!written.count(n) && !ownTemporary) continue;
            }
            if (!mayRemove || !cameAfterRecord(st)) continue;
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                const std::string reason = std::strerror(errno);
                logWarning("could not remove %s, written by the failed job: %s", path.c_str(), reason.c_str());
                noteFailure(outcome, path + " could not be removed: " + reason);
                ok = false;
            } else if (outcome) {
                outcome->removed.push_back(n);
            }
            continue;
        }
        const FileIdentity now = identityOf(path);
        if (now == kept->second->original || now == kept->second->kept) continue; // as it was
        if (!jobWrote(n)) continue; // another writer's save stays
        const std::string second = staging + "/" + n;
        if (std::rename(second.c_str(), path.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            logWarning("could not put back %s: %s", path.c_str(), reason.c_str());
            noteFailure(outcome, path + " could not be put back: " + reason);
            ok = false;
        } else if (outcome) {
            outcome->putBack.push_back(n);
        }
    }
    // Files the job removed.
    for (const RestoreRecord::File& f : record.files) {
        const std::string path = directory + "/" + f.name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) continue;
        if (std::rename((staging + "/" + f.name).c_str(), path.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            logWarning("could not put back %s: %s", path.c_str(), reason.c_str());
            noteFailure(outcome, path + " could not be put back: " + reason);
            ok = false;
        } else if (outcome) {
            outcome->putBack.push_back(f.name);
        }
    }
    syncDirectory(directory);
    return ok;
}

// The restore point's end: without its record the folder is only second
// names, which go with it.
void dropRestorePointFolder(const std::string& directory, const std::string& staging) {
    if (::unlink((staging + "/" + RESTORE_RECORD).c_str()) == 0) syncDirectory(staging);
    removeStaging(staging);
    syncDirectory(directory);
}

struct PendingSet {
    std::string path;
    SetRecord record;
    long long recordTime = 0; // nanoseconds
};

// Whether a later save replaced a file the set still has to move in.
bool superseded(const std::string& directory, const PendingSet& set) {
    for (const RecordedFile& f : set.record.files) {
        if (!isRegular(set.path + "/" + f.name)) continue; // moved in before the interruption
        const FileIdentity now = identityOf(directory + "/" + f.name);
        if (f.knownBefore ? !(now == f.before) : now.present && now.mtime > set.recordTime) return true;
    }
    return false;
}

} // namespace

std::string createStagingFolder(const std::string& directory, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = platform::temporaryPath(directory + "/" + name);
        setLive(path, true);
        if (::mkdir(path.c_str(), 0777) == 0) return path;
        const int err = errno;
        setLive(path, false);
        if (err != EEXIST) {
            // The user knows the folder, not our staging name in it.
            platform::noteWriteRefusal(directory, err);
            logWarning("could not create %s: %s", path.c_str(), std::strerror(err));
            return std::string();
        }
    }
    logWarning("could not create a staging folder for %s/%s", directory.c_str(), name.c_str());
    return std::string();
}

void releaseStagingFolder(const std::string& path) { setLive(path, false); }

bool holdsSetOrRestoreRecord(const std::string& staging) {
    struct stat st;
    return ::lstat((staging + "/" + SET_RECORD).c_str(), &st) == 0 ||
           ::lstat((staging + "/" + RESTORE_RECORD).c_str(), &st) == 0;
}

bool writeRestorePointRecord(const std::string& directory, const std::string& staging,
                             const std::vector<std::string>& files, const std::vector<std::string>& others) {
    if (files.size() + others.size() > MAX_RESTORE_ENTRIES) {
        logWarning("%s holds too many entries for a restore point", directory.c_str());
        return false;
    }
    std::string text = std::string(RESTORE_HEADER) + "\n";
    for (const std::string& n : files) {
        if (!plainName(n)) return false;
        text += "file " + identityText(identityOf(directory + "/" + n)) + " " +
                identityText(identityOf(staging + "/" + n)) + " " + n + "\n";
    }
    for (const std::string& n : others) {
        if (!plainName(n)) return false;
        text += "other " + n + "\n";
    }
    text += std::string(SET_END) + "\n";
    // The journal is there before the record that counts on it.
    const int journal = ::open((staging + "/" + RESTORE_JOURNAL).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (journal < 0 || ::fsync(journal) != 0) {
        logWarning("could not write the restore point of %s: %s", directory.c_str(), std::strerror(errno));
        if (journal >= 0) ::close(journal);
        return false;
    }
    ::close(journal);
    // The second names must be on disk before the record that counts on them.
    syncDirectory(staging);
    SafeFileWriter out;
    if (!out.open(staging + "/" + RESTORE_RECORD) ||
        std::fwrite(text.data(), 1, text.size(), out.file()) != text.size() || !out.commit()) {
        logWarning("could not write the restore point of %s", directory.c_str());
        return false;
    }
    syncDirectory(staging);
    return true;
}

void startJournal(const std::string& directory, const std::string& staging) {
    stopJournal();
    auto* j = new Journal;
    j->directory = directory + "/";
    if (char* canonical = ::realpath(directory.c_str(), nullptr)) {
        j->canonical = canonical;
        std::free(canonical);
    }
    j->staging = staging;
    j->path = staging + "/" + RESTORE_JOURNAL;
    currentJournal = j;
    platform::setThreadWriteObserver(journalWrite);
}

void stopJournal() {
    if (!currentJournal) return;
    platform::setThreadWriteObserver(nullptr);
    delete currentJournal;
    currentJournal = nullptr;
}

bool leftToTheKeyEdit(const std::string& name) {
    return name == "meta.txt" || name.compare(0, 12, "meta.txt.tmp") == 0;
}

bool restoreFromRecord(const std::string& directory, const std::string& staging, RestoreOutcome* outcome) {
    RestoreRecord record;
    struct stat rec;
    if (!readRestoreRecord(staging, record) || ::lstat((staging + "/" + RESTORE_RECORD).c_str(), &rec) != 0) {
        logWarning("the restore point %s cannot be read; the folder stays as it is", staging.c_str());
        noteFailure(outcome, "the restore point " + staging + " cannot be read");
        return false;
    }
    if (!recordMatchesFolder(directory, staging, record)) {
        logWarning("the restore point %s lists files that are not those of %s; the folder stays as it is",
                   staging.c_str(), directory.c_str());
        noteFailure(outcome, "the restore point " + staging + " does not match the folder");
        return false;
    }
    // the record stays for the next open
    if (!rollBack(directory, staging, record, nanoseconds(rec.st_mtim), outcome)) return false;
    dropRestorePointFolder(directory, staging);
    return true;
}

void dropRestorePoint(const std::string& directory, const std::string& staging) {
    dropRestorePointFolder(directory, staging);
}

InterruptedSaves recoverInterruptedSaves(const std::string& directory) {
    InterruptedSaves report;
    if (directory.empty()) return report;
    bool changed = false;
    // An interrupted job first: it takes back everything it wrote, its own
    // unfinished saves included, so that none of them completes afterwards.
    for (const std::string& n : directoryEntries(directory)) {
        platform::TemporaryOwner owner;
        std::string stem;
        if (!platform::parseTemporaryName(n, owner, &stem) || stem != RESTORE_POINT_NAME) continue;
        const std::string path = directory + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !abandoned(path, owner)) continue;
        struct stat rec;
        if (::lstat((path + "/" + RESTORE_RECORD).c_str(), &rec) == 0) {
            RestoreOutcome outcome;
            const bool restored = restoreFromRecord(directory, path, &outcome);
            // What a restore changed is told even when it could not finish.
            report.jobFilesRemoved.insert(report.jobFilesRemoved.end(), outcome.removed.begin(), outcome.removed.end());
            report.jobFilesPutBack.insert(report.jobFilesPutBack.end(), outcome.putBack.begin(), outcome.putBack.end());
            if (!outcome.removed.empty() || !outcome.putBack.empty()) changed = true;
            if (!restored) {
                if (!outcome.removed.empty() || !outcome.putBack.empty()) report.jobRestoreFailure = outcome.failure;
                continue;
            }
            logNote("put %s back as it was before the interrupted job (%s)", directory.c_str(), n.c_str());
        } else {
            // Stopped before its record (nothing written yet) or after the job
            // was kept or restored: only second names are left.
            removeStaging(path);
            logNote("removed the finished restore point %s", path.c_str());
        }
        changed = true;
    }
    std::vector<PendingSet> pending;
    for (const std::string& n : directoryEntries(directory)) {
        platform::TemporaryOwner owner;
        std::string stem;
        if (!platform::parseTemporaryName(n, owner, &stem)) continue;
        // A restore point still here could not be put back: it waits, whole,
        // for the next open.
        if (stem == RESTORE_POINT_NAME) continue;
        const std::string path = directory + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        if (!leftByOurWriters(path, owner, stem, S_ISDIR(st.st_mode))) continue;
        if (S_ISDIR(st.st_mode)) {
            // A staging folder of this process that no save holds any more was
            // left by a failed rename; one of another process only once it ended.
            if (!abandoned(path, owner)) continue;
            PendingSet set;
            set.path = path;
            if (readSetRecord(path, set.record)) {
                struct stat rec;
                if (::lstat((path + "/" + SET_RECORD).c_str(), &rec) == 0)
                    set.recordTime = static_cast<long long>(rec.st_mtim.tv_sec) * 1000000000LL + rec.st_mtim.tv_nsec;
                pending.push_back(set);
                continue;
            }
            logNote("removed the unfinished save %s", path.c_str());
            removeStaging(path);
            ++report.undone;
            changed = true;
        } else if (S_ISREG(st.st_mode)) {
            // Our own temporary files may be in the middle of being written by
            // another thread; they are removed by the next process.
            if (platform::isCurrentTemporaryOwner(owner) || platform::temporaryOwnerRunning(owner)) continue;
            if (::unlink(path.c_str()) == 0) {
                logNote("removed %s, left by an interrupted write", path.c_str());
                changed = true;
            }
        }
    }
    // The newest record first: an older set then finds its files replaced
    // and is dropped rather than put over the newer one.
    std::sort(pending.begin(), pending.end(),
              [](const PendingSet& a, const PendingSet& b) { return a.recordTime > b.recordTime; });
    for (const PendingSet& set : pending) {
        if (superseded(directory, set)) {
            logNote("dropped the interrupted save %s: a later save replaced its files", set.path.c_str());
            ++report.undone;
        } else {
            if (!moveListed(set.path, directory, set.record.names())) continue;
            if (set.record.shotSave) {
                makeRemovals(directory, set.record.removals);
                if (set.record.hasMeta()) {
                    syncDirectory(directory);
                    // The record stays for the next open when meta.txt refuses
                    // the keys now; the files are in place either way.
                    if (!applyMetaEdit(directory, set.record)) {
                        ++report.completed;
                        changed = true;
                        continue;
                    }
                    report.metaTxtEdited = true;
                }
            }
            logNote("completed an interrupted save: %s", set.path.c_str());
            ++report.completed;
        }
        syncDirectory(directory);
        removeStaging(set.path);
        changed = true;
    }
    if (changed) syncDirectory(directory);
    return report;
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
