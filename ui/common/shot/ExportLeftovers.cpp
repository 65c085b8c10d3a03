/*
 * Names the part files that exports write and removes those whose writer has ended. The sweep at
 * start collects the export folders from the settings and hands each to the per-folder removal,
 * which first lists the matching names and then deletes them. What counts as a temporary name, and
 * whether its writer still runs, is decided by the platform functions, so names made here must
 * stay readable to that parser once ".part" is taken off.
 */
#include "common/shot/ExportLeftovers.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/settings/UiSettings.h"
#include "core/misc/log.h"
#include "platform/TemporaryFiles.h"

namespace {

const char* const PART_SUFFIX = ".part";
// A folder of the user's may hold many files; the look stops here.
constexpr size_t MAX_FOLDER_ENTRIES = 100000;

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The writer of a leftover name, when it is one of ours.
bool leftoverOwner(const std::string& name, platform::TemporaryOwner& owner) {
    // Both forms are recognised: "clip.avi.tmp<writer>_3.part" loses its last five characters
    // before parsing, and a name without ".part" is parsed as it stands.
    const std::string marked =
        endsWith(name, PART_SUFFIX) ? name.substr(0, name.size() - std::strlen(PART_SUFFIX)) : name;
    std::string target;
    return platform::parseTemporaryName(marked, owner, &target) && owner.pinned && !target.empty();
}

} // namespace

std::string exportPartPath(const std::string& target) { return platform::temporaryPath(target) + PART_SUFFIX; }

int removeAbandonedExportFiles(const std::string& folder) {
    if (folder.empty()) return 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> abandoned;
    size_t seen = 0;
    while (dirent* e = ::readdir(dir)) {
        // Every entry counts towards the limit, "." and ".." included. Names collected before the
        // limit are still removed.
        if (++seen > MAX_FOLDER_ENTRIES) break;
        const std::string name = e->d_name;
        platform::TemporaryOwner owner;
        if (!leftoverOwner(name, owner)) continue;
        // A running writer's names (this process's own among them) may be
        // written right now; they go once their writer has ended.
        if (platform::temporaryOwnerRunning(owner)) continue;
        abandoned.push_back(name);
    }
    ::closedir(dir);
    int removed = 0;
    // Deleting starts only after the directory is closed, so the listing is not changed while it
    // is being read.
    for (const std::string& name : abandoned) {
        const std::string path = (endsWith(folder, "/") ? folder : folder + "/") + name;
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link with a matching name is skipped and
        // not followed. A file that has vanished since the listing is skipped too.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) {
            logNote("Export: removed %s, left by an export that did not finish", path.c_str());
            ++removed;
        } else {
            logWarning("Export: could not remove %s, left by an export that did not finish: %s", path.c_str(),
                       std::strerror(errno));
        }
    }
    return removed;
}

void removeAbandonedExportFilesOfExportFolders() {
    try {
        UiSettings& settings = UiSettings::instance();
        // A set, so a folder named by both settings is searched once.
        std::set<std::string> folders;
        for (const char* key : {"directories/export", "recording/batchExportPath"}) {
            if (!settings.contains(key)) continue;
            const QString value = settings.getText(key);
            if (value.isEmpty()) continue;
            // The video export keeps its whole pattern there ("<folder>/video_%[camera].avi").
            const QFileInfo info(value);
            // With "/data/out/video_%[camera].avi", which is no directory, absolutePath() gives
            // "/data/out"; an existing directory is taken as it is.
            const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
            folders.insert(QDir::cleanPath(folder).toStdString());
        }
        for (const std::string& folder : folders) removeAbandonedExportFiles(folder);
    } catch (const std::exception& e) {
        logWarning("Export: looking for unfinished exports: %s", e.what());
    }
}
