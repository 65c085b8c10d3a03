#include "postprocessing/ShotFolderRestorePoint.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/shot/ShotFileSets.h"
#include "core/misc/log.h"

namespace {

// Removes the staging folder with the second names it holds.
void removeFlatFolder(const std::string& path) {
    for (const std::string& n : directoryEntries(path)) ::unlink((path + "/" + n).c_str());
    if (::rmdir(path.c_str()) != 0) logWarning("could not remove %s: %s", path.c_str(), std::strerror(errno));
}

} // namespace

ShotFolderRestorePoint::ShotFolderRestorePoint(std::string directory) : directory_(std::move(directory)) {}

ShotFolderRestorePoint::~ShotFolderRestorePoint() {
    if (open_) restore();
}

bool ShotFolderRestorePoint::take() {
    if (open_ || directory_.empty()) return false;
    staging_ = createStagingFolder(directory_, RESTORE_POINT_NAME);
    if (staging_.empty()) return false;
    const std::string stagingName = staging_.substr(staging_.rfind('/') + 1);
    std::vector<std::string> files, others;
    const auto giveUp = [this] {
        removeFlatFolder(staging_);
        releaseStagingFolder(staging_);
        staging_.clear();
        return false;
    };
    for (const std::string& n : directoryEntries(directory_)) {
        if (n == stagingName || leftToTheKeyEdit(n)) continue;
        const std::string path = directory_ + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            others.push_back(n);
            continue;
        }
        const std::string second = staging_ + "/" + n;
        if (::link(path.c_str(), second.c_str()) != 0 &&
            !QFile::copy(QString::fromStdString(path), QString::fromStdString(second))) {
            logWarning("could not keep %s for the job's restore point: %s", path.c_str(), std::strerror(errno));
            return giveUp();
        }
        files.push_back(n);
    }
    // Nothing of the job is written before the record is on disk.
    if (!writeRestorePointRecord(directory_, staging_, files, others)) return giveUp();
    // What this thread writes from here on is the job's.
    startJournal(directory_, staging_);
    open_ = true;
    return true;
}

bool ShotFolderRestorePoint::restore() {
    if (!open_) return true;
    open_ = false;
    stopJournal();
    RestoreOutcome outcome;
    const bool ok = restoreFromRecord(directory_, staging_, &outcome);
    failure_ = ok ? std::string()
                  : "the shot could not be put back as it was (" + outcome.failure +
                        "); the next open of the shot finishes putting it back";
    // A restore that could not finish keeps its record: the next open of the
    // shot, in this process or another, completes it.
    releaseStagingFolder(staging_);
    return ok;
}

void ShotFolderRestorePoint::keep() {
    if (!open_) return;
    open_ = false;
    stopJournal();
    dropRestorePoint(directory_, staging_);
    releaseStagingFolder(staging_);
}
