#include "postprocessing/ShotFolderRestorePoint.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/shot/ShotFileSets.h"
#include "core/misc/log.h"

namespace {

// The staging folder's name in the shot folder: "<name>.tmp<pid>_<n>".
const char* const RESTORE_POINT_NAME = "restore point";

// Whether name is a staging folder of this process ("<name>.tmp<pid>_<n>").
bool ownStagingName(const std::string& name) {
    const std::string mark = ".tmp" + std::to_string(::getpid()) + "_";
    const size_t at = name.rfind(mark);
    if (at == std::string::npos || at == 0 || at + mark.size() >= name.size()) return false;
    for (size_t i = at + mark.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// meta.txt is not the job's to put back: the job changes its own keys through
// the key edit, and a rating given while the job ran must outlive a failure.
// The key edit's temporary files come and go with it.
bool ownedByTheKeyEdit(const std::string& name) {
    return name == "meta.txt" || name.compare(0, 12, "meta.txt.tmp") == 0;
}

void removeFlatFolder(const std::string& path) {
    for (const std::string& n : directoryEntries(path))
        ::unlink((path + "/" + n).c_str());
    if (::rmdir(path.c_str()) != 0) logWarning("could not remove %s: %s", path.c_str(), std::strerror(errno));
}

} // namespace

ShotFolderRestorePoint::ShotFolderRestorePoint(std::string directory) : directory_(std::move(directory)) {}

ShotFolderRestorePoint::~ShotFolderRestorePoint() {
    if (open_) restore();
}

bool ShotFolderRestorePoint::take() {
    if (open_ || directory_.empty()) return false;
    set_ = std::make_unique<ActorFileSet>(directory_, RESTORE_POINT_NAME);
    if (!set_->open()) {
        set_.reset();
        return false;
    }
    const std::string base = set_->stagingBase();
    staging_ = base.substr(0, base.rfind('/'));
    const std::string stagingName = staging_.substr(staging_.rfind('/') + 1);
    files_.clear();
    others_.clear();
    for (const std::string& n : directoryEntries(directory_)) {
        if (n == stagingName || ownedByTheKeyEdit(n)) continue;
        const std::string path = directory_ + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            others_.insert(n);
            continue;
        }
        const std::string second = staging_ + "/" + n;
        if (::link(path.c_str(), second.c_str()) != 0 &&
            !QFile::copy(QString::fromStdString(path), QString::fromStdString(second))) {
            logWarning("could not keep %s for the job's restore point: %s", path.c_str(),
                       std::strerror(errno));
            set_.reset(); // removes the staging folder with what it holds
            files_.clear();
            others_.clear();
            return false;
        }
        // A copy has an inode of its own: the file counts as replaced only
        // when the job renamed another over it.
        files_[n] = Kept{st.st_dev, st.st_ino};
    }
    open_ = true;
    return true;
}

bool ShotFolderRestorePoint::restore() {
    if (!open_) return true;
    open_ = false;
    bool ok = true;
    const std::string stagingName = staging_.substr(staging_.rfind('/') + 1);
    for (const std::string& n : directoryEntries(directory_)) {
        if (n == stagingName || ownedByTheKeyEdit(n)) continue;
        const std::string path = directory_ + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // A failed save of this process left its set here: its record would
            // complete the set the next time the shot is opened.
            if (!others_.count(n) && ownStagingName(n)) removeFlatFolder(path);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        const auto kept = files_.find(n);
        if (kept == files_.end()) {
            if (::unlink(path.c_str()) != 0) {
                logWarning("could not remove %s, written by the failed job: %s", path.c_str(),
                           std::strerror(errno));
                ok = false;
            }
            continue;
        }
        if (st.st_dev == kept->second.device && st.st_ino == kept->second.inode) continue; // untouched
        if (std::rename((staging_ + "/" + n).c_str(), path.c_str()) != 0) {
            logWarning("could not put back %s: %s", path.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    // Files the job removed.
    for (const auto& kept : files_) {
        const std::string path = directory_ + "/" + kept.first;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) continue;
        if (std::rename((staging_ + "/" + kept.first).c_str(), path.c_str()) != 0) {
            logWarning("could not put back %s: %s", path.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    syncDirectory(directory_);
    set_.reset(); // the second names of the untouched files go with the staging folder
    return ok;
}

void ShotFolderRestorePoint::keep() {
    if (!open_) return;
    open_ = false;
    set_.reset();
}
