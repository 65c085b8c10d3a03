// New shot directories and shot items: the directory below the parent item's
// directory (numbered when the name is taken), the first metadata of a shot
// and its random uid.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QBrush>
#include <QIcon>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

// Creates one level; a missing parent is an error. The reason is copied from errno at once, before
// a later call such as logging can overwrite it, and error is left untouched on success.
bool makeDirectory(const std::string& path, int& error) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    error = errno;
    return false;
}

} // namespace

// Both halves lie between 1 and 0x7fffffff, so the uid is never 0 and its top bit is clear. Bit 32
// is set in addition: low 5 and high 2 give 0x200000005, which becomes 0x300000005.
uint64_t CWPluginShotManagement::newShotUid() {
    // The generator is shared by all calls and changes with each number drawn, so the lock covers
    // both draws.
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> half(0, 0x7ffffffeu);
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t low = uint64_t(half(generator)) + 1;
    const uint64_t high = uint64_t(half(generator)) + 1;
    return low | (high << 32) | (uint64_t(1) << 32);
}

// Makes the directory beside the item, in its parent's directory, or in the project directory for
// a top-level or null item. Success is told by a non-empty name: failure can still hold the
// message of the first attempt after a numbered name has worked. The two early returns leave
// failure empty.
CWPluginShotManagement::CreatedDirectory CWPluginShotManagement::createShotDirectory(const std::string& wanted,
                                                                                     QTreeWidgetItem* item) {
    CreatedDirectory result;
    std::string parentDirectory;
    if (item && item->parent()) {
        const shotid_t parentId = item->parent()->data(0, SHOT_DATA_ID).toULongLong();
        const auto it = shotPaths.find(parentId);
        if (it == shotPaths.end() || it->second.empty()) {
            // Without it the new directory would land at the file system's root.
            logWarning("ShotManagement: parent directory %zx does not exist", size_t(parentId));
            return result;
        }
        parentDirectory = it->second;
    } else {
        parentDirectory = projectDirectory;
    }
    if (parentDirectory.empty()) {
        logWarning("ShotManagement: no project directory to create '%s' in", wanted.c_str());
        return result;
    }
    const std::string cleaned = FileSystemDatabase::escapeName(wanted);
    // The result's name stays as it was wanted while the path uses the escaped form; this flag
    // tells the callers that the two differ.
    result.nameCleaned = cleaned != wanted;
    std::string path = parentDirectory + "/" + cleaned;
    logNote("ShotManagement: trying to create directory %s", path.c_str());
    int error = 0;
    if (makeDirectory(path, error)) {
        result.name = wanted;
        result.path = path;
        return result;
    }
    logNote("ShotManagement: creating %s failed: %s", path.c_str(), std::strerror(error));
    result.failure = path + ": " + std::strerror(error);
    // Only a taken name is numbered: a folder the system refused (a full or
    // read-only disk) is not made under another name.
    if (error != EEXIST) return result;

    std::string base = wanted;
    int counter = 2;
    const size_t n = wanted.size();
    // A name that already ends in a number counts on from it: "run_007" gives base "run" and
    // counter 7, so "run_007" is tried once more, found taken, and "run_008" follows. A plain
    // "run" goes on with "run_002".
    if (n >= 4 && wanted[n - 4] == '_' && std::isdigit((unsigned char)wanted[n - 3]) &&
        std::isdigit((unsigned char)wanted[n - 2]) && std::isdigit((unsigned char)wanted[n - 1])) {
        base = wanted.substr(0, n - 4);
        counter = std::atoi(wanted.c_str() + n - 3);
    }
    // Counters beyond three digits still give distinct names; the bound only
    // ends a search that could not succeed.
    for (int tries = 0; tries < 100000; ++tries) {
        // The counter starts at 999 at most and rises by less than 100000, so underscore, six
        // digits and the final zero fit with room to spare.
        char numbered[16];
        std::snprintf(numbered, sizeof numbered, "_%03d", counter++);
        const std::string name = base + numbered;
        path = parentDirectory + "/" + FileSystemDatabase::escapeName(name);
        logNote("ShotManagement: retrying to create directory %s", path.c_str());
        if (makeDirectory(path, error)) {
            result.name = name;
            result.path = path;
            return result;
        }
        // Another error than a taken name would meet the next number as well, so the search ends
        // and this later reason replaces the first one.
        if (error != EEXIST) {
            result.failure = path + ": " + std::strerror(error);
            break;
        }
    }
    result.name.clear();
    result.path.clear();
    return result;
}

// Turns an item that is already in the tree into a shot, and returns its id, or 0 when no
// directory could be made; the item is then unchanged. From there on, failures to write a file are
// reported but do not undo the shot.
shotid_t CWPluginShotManagement::addShotItem(QTreeWidgetItem* item, const std::string& name, bool select) {
    if (!item) return 0;
    const uint64_t uid = newShotUid();
    const CreatedDirectory created = createShotDirectory(name, item);
    if (created.name.empty()) return 0;
    logNote("ShotManagement: adding shot '%s' %lx meta data to %s", created.name.c_str(), (unsigned long)uid,
            created.path.c_str());

    const std::string calib = created.path + "/camera.calib";
    struct stat st;
    // browseForFolder knows a shot directory by this file, so even an empty one matters. The check
    // together with O_EXCL keeps a calibration that is already there from being touched.
    if (::stat(calib.c_str(), &st) != 0) {
        const int fd = ::open(calib.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::close(fd);
        else
            logWarning("ShotManagement: cannot create %s: %s", calib.c_str(), std::strerror(errno));
    }

    ShotTreeWidget* tree = form->shotList;
    // The directory may have been numbered, so the item takes the name really used. With the
    // tree's signals blocked, the new text is not announced as a change of the item.
    if (item->text(0).toStdString() != created.name) {
        const QSignalBlocker blocker(tree);
        item->setText(0, QString::fromStdString(created.name));
    }
    item->setData(0, SHOT_DATA_ROLE, int(itemIsShot));
    const shotid_t id = shotIdFromPath(created.path);
    // createShotDirectory looks up the parent's directory here and openEntryShot the shot's own,
    // so an id missing from this map has no place for children.
    shotPaths[id] = created.path;

    char uidText[32];
    std::snprintf(uidText, sizeof uidText, "%llx", (unsigned long long)uid);
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    ShotMetaData meta;
    meta["Filename"] = created.path;
    meta["Name"] = created.name;
    meta["Uid"] = uidText;
    registry.set(id, meta);
    const std::string metaPath = created.path + "/meta.txt";
    if (!registry.writeFile(id, metaPath, created.nameCleaned)) {
        // The folder is there and stays listed; what it lacks is said, and
        // the entry keeps its keys for the next write of the shot.
        std::string reason = registry.writeFailure(id);
        // The message below names the file itself, so a leading path with its colon and space, two
        // characters, is cut from the reason.
        if (reason.compare(0, metaPath.size() + 2, metaPath + ": ") == 0) reason.erase(0, metaPath.size() + 2);
        if (reason.empty()) reason = "it could not be written";
        showPanelWarning("Saving failed", QString("The shot '%1' was made in %2, but its metadata could not be "
                                                  "saved to %3:\n%4.")
                                              .arg(QString::fromStdString(created.name),
                                                   QString::fromStdString(created.path),
                                                   QString::fromStdString(metaPath), QString::fromStdString(reason)));
    }
    shotIdsByUid[uid] = id;

    // Stored as an unsigned 64-bit number because createShotDirectory reads it back with
    // toULongLong.
    item->setData(0, SHOT_DATA_ID, QVariant::fromValue<qulonglong>(id));
    item->setData(0, SHOT_DATA_ACTORS, 0);
    installColumnWidgets(item, COLUMN_EDIT_SHOTS);
    tree->scrollToItem(item);
    item->setIcon(0, QIcon(":/dark/take.png"));
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setForeground(0, QBrush(Qt::white));
    // The handler is called directly, with the item as both arguments; the tree's current item is
    // not set here.
    if (select) selectionChanged(item, item);
    return id;
}

// Makes a new shot next to the item instead of converting it. name works both ways: empty on entry
// it takes the item's text, and on success it returns the name really used, number included.
// Unlike addShotItem it fills the registry without calling writeFile. Null means nothing was made.
QTreeWidgetItem* CWPluginShotManagement::createShotEntryAfter(QTreeWidgetItem* item, bool select,
                                                              std::string& name, bool withCalibration,
                                                              std::string* failure) {
    if (!item) return nullptr;
    if (name.empty()) name = item->text(0).toStdString();
    const CreatedDirectory created = createShotDirectory(name, item);
    if (created.name.empty()) {
        // An empty failure comes from the early returns of createShotDirectory, where no directory
        // to create it in was known.
        if (failure) *failure = created.failure.empty() ? "no folder to create it in" : created.failure;
        return nullptr;
    }
    name = created.name;

    // Opened for appending: an existing calibration stays as it is, a missing one
    // becomes an empty file.
    const std::string calib = created.path + "/camera.calib";
    const int fd = withCalibration ? ::open(calib.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666) : -1;
    if (fd >= 0) ::close(fd);

    const shotid_t id = shotIdFromPath(created.path);
    auto* entry = new QTreeWidgetItem(QStringList(QString::fromStdString(created.name)));
    entry->setIcon(0, item->icon(0));
    entry->setData(0, SHOT_DATA_ROLE, int(itemIsShot));
    entry->setData(0, SHOT_DATA_ID, QVariant::fromValue<qulonglong>(id));
    entry->setData(0, SHOT_DATA_ACTORS, 0);
    shotPaths[id] = created.path;

    // The metadata comes first, so the column widgets find the shot's record.
    const uint64_t uid = newShotUid();
    char uidText[32];
    std::snprintf(uidText, sizeof uidText, "%zx", size_t(uid));
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    // Starts from the record the registry has for this id, so keys other than those set below are
    // kept.
    ShotMetaData meta = registry.get(id);
    meta["Filename"] = created.path;
    // Needed when escaping changed the name, since the path then no longer shows it as it was
    // given.
    if (created.nameCleaned && !created.name.empty()) meta["Name"] = created.name;
    meta["Uid"] = uidText;
    registry.set(id, meta);
    shotIdsByUid[uid] = id;

    ShotTreeWidget* tree = form->shotList;
    // The entry goes directly below the item, on the same level, and belongs to the tree from here
    // on; the caller must not delete the returned pointer while it is listed.
    if (QTreeWidgetItem* parent = item->parent())
        parent->insertChild(parent->indexOfChild(item) + 1, entry);
    else
        tree->insertTopLevelItem(tree->indexOfTopLevelItem(item) + 1, entry);
    installColumnWidgets(entry, COLUMN_EDIT_SHOTS);
    // Goes through the tree, so its own change signals are sent, unlike the direct call in
    // addShotItem.
    if (select) tree->setCurrentItem(entry);

    return entry;
}
