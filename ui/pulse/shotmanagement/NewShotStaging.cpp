#include "shotmanagement/NewShotStaging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/shot/ShotFileSets.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/TemporaryFiles.h"

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool moveStagedShotIntoPlace(const std::string& staging, const std::string& finalPath, std::string& reason) {
    if (std::rename(staging.c_str(), finalPath.c_str()) == 0) {
        syncDirectory(finalPath + "/..");
        return true;
    }
    int error = errno;
    if (error == ENOTEMPTY || error == EEXIST) {
        // The reserved directory got files of its own while the shot was
        // built: they move into the staging folder (over the staged copy of
        // the same name), which then replaces the emptied directory.
        for (const std::string& n : directoryEntries(finalPath)) {
            const std::string from = finalPath + "/" + n;
            if (isDirectory(from)) continue;
            if (std::rename(from.c_str(), (staging + "/" + n).c_str()) != 0) {
                logWarning("ShotManagement: could not move %s into the new shot: %s", from.c_str(),
                           std::strerror(errno));
            }
        }
        if (std::rename(staging.c_str(), finalPath.c_str()) == 0) {
            syncDirectory(finalPath + "/..");
            return true;
        }
        error = errno;
    }
    reason = std::strerror(error);
    return false;
}

void removeStagedShot(const std::string& staging) {
    if (!staging.empty() && isDirectory(staging)) FileSystemDatabase::deleteTree(staging);
}

bool settleStagedShot(const std::string& folder, const std::string& name, std::string* reservedRemoved) {
    platform::TemporaryOwner owner;
    std::string stem;
    // Only the pinned form is ours for sure: a folder of the user's named
    // "take.tmp1_2" stays listed.
    if (!platform::parseTemporaryName(name, owner, &stem) || !owner.pinned || stem.empty()) return false;
    const std::string path = folder + "/" + name;
    if (!isDirectory(path)) return false;
    if (platform::temporaryOwnerRunning(owner)) return true;
    // A staging folder holding the record of a save or of a job's restore
    // point is what the next open of its shot completes or undoes; removing
    // it here would leave that save half applied.
    if (holdsSetOrRestoreRecord(path)) return true;
    if (!FileSystemDatabase::deleteTree(path)) {
        logWarning("DirectoryScanner: could not remove all of %s, an unfinished new shot of a program that ended",
                   path.c_str());
        return true;
    }
    logNote("DirectoryScanner: removed %s, an unfinished new shot of a program that ended", path.c_str());
    // The reserved directory goes only while empty: rmdir refuses any other.
    const std::string reserved = folder + "/" + stem;
    if (isDirectory(reserved) && ::rmdir(reserved.c_str()) == 0) {
        logNote("DirectoryScanner: removed the empty folder %s reserved for it", reserved.c_str());
        if (reservedRemoved) *reservedRemoved = stem;
    }
    return true;
}
