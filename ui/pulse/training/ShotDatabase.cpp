/*
 * Scans the project folder two levels deep and rebuilds the lists of sessions and shots. A helper
 * lists the folders of each level, and each shot's meta.txt goes into the shared metadata registry
 * under an id derived from the shot's path. The results gather in local maps and replace the
 * members together under the mutex, so a reader holding it sees either the old lists or the new
 * ones, never a mix.
 */
#include "training/ShotDatabase.h"

#include <QDir>
#include <QFileInfo>

#include "common/settings/UiSettings.h"
#include "common/shot/ShotPaths.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

// Hidden folders are left out because the filter does not ask for them. Sorting by name makes the
// cut at the limit keep the same folders each time.
QStringList subdirectories(const QString& path) {
    QDir dir(path);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (size_t(names.size()) > ShotDatabase::MAX_ENTRIES) {
        logWarning("Training: '%s' holds more than %zu folders; only the first are listed",
                   path.toUtf8().constData(), ShotDatabase::MAX_ENTRIES);
        names = names.mid(0, int(ShotDatabase::MAX_ENTRIES));
    }
    return names;
}

} // namespace

void ShotDatabase::update(bool) {
    UiSettings& settings = UiSettings::instance();
    settings.defineText("directories/projects", QString());
    const QString project = settings.getText("directories/projects");
    std::map<uint32_t, Session> foundSessions;
    std::map<uint64_t, ShotEntry> foundShots;
    if (!project.isEmpty()) {
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        for (const QString& sessionName : subdirectories(project)) {
            const QString sessionPath = project + "/" + sessionName;
            Session session;
            session.directory = sessionName.toStdString();
            for (const QString& shotName : subdirectories(sessionPath)) {
                const QString shotPath = sessionPath + "/" + shotName;
                const std::string meta = (shotPath + "/meta.txt").toStdString();
                if (!QFileInfo(QString::fromStdString(meta)).isFile()) continue;
                const uint64_t id = normalizeShotPath(shotPath.toStdString());
                if (!registry.readFile(id, meta)) continue;
                registry.setValue(id, "Filename", QDir::cleanPath(shotPath).toStdString());
                bool named = false;
                std::string name = registry.value(id, "Name", &named);
                if (name.empty()) name = shotName.toStdString();
                foundShots[id] = ShotEntry{id, name};
                session.shots.insert(id);
            }
            // A session without shots is kept too, with an empty set.
            foundSessions[normalizeShotPath(sessionPath.toStdString())] = std::move(session);
        }
    }
    // Taken only now, so that nobody waits for the mutex during the disk scan.
    VellimMutexLocker lock(mutex);
    sessions = std::move(foundSessions);
    shots = std::move(foundShots);
}
