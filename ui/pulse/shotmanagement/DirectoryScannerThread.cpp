// The scanner thread's walk of the project directory.
#include "shotmanagement/DirectoryScannerThread.h"

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QIcon>
#include <QTreeWidgetItem>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "common/shot/BatchProcessingList.h"
#include "core/misc/SanitizerHandOver.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/NewShotStaging.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

DirectoryScannerThread::DirectoryScannerThread(QObject* parent)
    : QThread(parent), takeIcon_(":/dark/take.png"), remoteTakeIcon_(":/dark/remote_take.png"),
      folderIcon_(":/dark/folder.png") {}

DirectoryScannerThread::~DirectoryScannerThread() {
    // The owner waits for the walk before it lets go of the scanner.
    wait();
    for (QTreeWidgetItem* item : pendingItems) delete item;
}

// One walk of the project folder. State of an earlier walk is dropped, the folder is checked, then
// scanDirectory builds the tree depth first. Finished top-level items go through pendingItems to
// takeItem, and paths and metadata go into maps read by id. Whatever both sides touch is guarded
// by scanLock.
void DirectoryScannerThread::run() {
    setCurrentThreadName("Scan Shot Database");
    setCurrentThreadPriority(0);
    try {
        {
            VellimMutexLocker locker(&scanLock);
            // Items of an earlier walk that nobody took still belong to the scanner. Deleting a
            // top-level item deletes its whole subtree.
            for (QTreeWidgetItem* item : pendingItems) delete item;
            pendingItems.clear();
            scanFinished = false;
        }
        // Both sets hold for one walk only. With visited_ left over, a second scan would take
        // every folder for a link back and list none.
        visited_.clear();
        idsThisScan_.clear();
        const std::string folder = projectDirectory.toStdString();
        logNote("DirectoryScanner: scanning '%s'", folder.c_str());
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0) {
            logWarning("DirectoryScanner: project directory %s is not readable", folder.c_str());
            VellimMutexLocker locker(&scanLock);
            projectReadable = false;
        } else {
            {
                VellimMutexLocker locker(&scanLock);
                projectReadable = true;
            }
            // The project folder itself is marked as visited, so that a link inside it pointing
            // back to it is recognised. The result needs no check, since visited_ has just been
            // emptied.
            enterDirectory(folder);
            scanDirectory(nullptr, folder, 0);
        }
    } catch (const std::exception& e) {
        logWarning("DirectoryScanner: scan of '%s' ended early: %s", projectDirectory.toUtf8().constData(), e.what());
    }
    {
        VellimMutexLocker locker(&scanLock);
        // Set after the last item was queued and also after an exception, so a reader waiting for
        // the end does not wait forever. Ask for this before hasPendingItems: in the other order
        // an item queued between the two calls could be missed.
        scanFinished = true;
        logNote("DirectoryScanner: directory scanning finished");
    }
    // Reset at the end and not at the start, so that a stop requested before the walk reaches its
    // first check is still obeyed.
    stopRequested = false;
    unregisterCurrentThread();
    // Whoever waits for this thread's end reads what the walk left behind.
    handOverRelease(this);
}

// Reads a folder once into name sets. False means only that the folder could not be opened; a stop
// or the entry limit leaves a partial listing and still returns true.
bool DirectoryScannerThread::listFolder(const std::string& directory, FolderListing& out) {
    out = FolderListing();
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return false;
    out.listed = true;
    struct stat self;
    // Asked of the open handle, so the identity belongs to the folder being read even if its path
    // is renamed meanwhile.
    if (::fstat(::dirfd(dir), &self) == 0) {
        out.identified = true;
        out.device = uint64_t(self.st_dev);
        out.inode = uint64_t(self.st_ino);
    }
    size_t count = 0;
    while (dirent* e = ::readdir(dir)) {
        if (stopRequested) break;
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        if (++count > MAX_DIRECTORY_ENTRIES) {
            logWarning("DirectoryScanner: directory '%s' holds more than %zu entries; the rest is not listed",
                       directory.c_str(), MAX_DIRECTORY_ENTRIES);
            break;
        }
        const std::string name(n);
        out.entries.insert(name);
        // The entry's type from the listing; only file systems that leave it
        // open, and links, cost a look at the entry itself.
        if (e->d_type == DT_REG) {
            out.files.insert(name);
        } else if (e->d_type == DT_DIR) {
            out.dirs.insert(name);
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            const std::string path = directory + "/" + name;
            struct stat st;
            // lstat does not follow links, so a link to a file stays out of files and appears in
            // entries alone. The stat below does follow them, so a link to a folder counts as a
            // folder.
            if (e->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                out.files.insert(name);
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.dirs.insert(name);
        }
    }
    ::closedir(dir);
    return true;
}

// The names to list: each folder, plus the base name of each .xcp or .proj file. The set merges
// duplicates, so a folder "walk" beside "walk.xcp" gives one item.
std::set<std::string> DirectoryScannerThread::itemNames(const FolderListing& listing) {
    std::set<std::string> names = listing.dirs;
    for (const std::string& name : listing.entries) {
        // "walk.xcp" has 8 characters and yields the first 4, "walk". The size test keeps a file
        // named just ".xcp" from yielding an empty name.
        if (name.size() > 4 && endsWith(name, ".xcp")) names.insert(name.substr(0, name.size() - 4));
        if (name.size() > 5 && endsWith(name, ".proj")) names.insert(name.substr(0, name.size() - 5));
    }
    return names;
}

// Folders are told apart by device and inode, not by path, because links can give one folder many
// paths. False means this walk has been there already.
bool DirectoryScannerThread::enterDirectory(const std::string& directory, const FolderListing* listing) {
    uint64_t device = 0, inode = 0;
    if (listing && listing->identified) {
        device = listing->device;
        inode = listing->inode;
    } else {
        struct stat st;
        if (::stat(directory.c_str(), &st) != 0) return true; // the listing reports it
        device = uint64_t(st.st_dev);
        inode = uint64_t(st.st_ino);
    }
    if (!visited_.insert({device, inode}).second) {
        logWarning("DirectoryScanner: directory '%s' was already scanned (a link back into the project); "
                   "it is not listed again",
                   directory.c_str());
        return false;
    }
    return true;
}

// Two paths with one id would share the panel's path of that id, and an
// operation on one would reach the other's directory: the later one is kept
// out of the maps and its item is listed disabled.
bool DirectoryScannerThread::claimId(uint32_t id, const std::string& path, QTreeWidgetItem* item) {
    const auto known = idsThisScan_.find(id);
    // Cleaned paths are compared, so two spellings of one path, such as "a//b" and "a/b", do not
    // count as a clash.
    if (known != idsThisScan_.end() &&
        QDir::cleanPath(QString::fromStdString(known->second)) != QDir::cleanPath(QString::fromStdString(path))) {
        logWarning("DirectoryScanner: %s has the same id %08x as %s; it is listed disabled", path.c_str(), id,
                   known->second.c_str());
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        item->setToolTip(0, "Shares its id with " + QString::fromStdString(known->second));
        return false;
    }
    idsThisScan_[id] = path;
    VellimMutexLocker locker(&scanLock);
    shotPaths[id] = path;
    return true;
}

// Builds the items of one folder and returns whether a shot lies at any level below. With a
// parent, items are attached to it at once and share its lifetime; without one they are top level
// and belong to the walk until queueItem.
bool DirectoryScannerThread::scanDirectory(QTreeWidgetItem* parent, const std::string& directory, int depth,
                                           const FolderListing* listing) {
    if (depth > MAX_DIRECTORY_DEPTH) {
        logWarning("DirectoryScanner: directory '%s' lies deeper than %d levels; not entering it", directory.c_str(),
                   MAX_DIRECTORY_DEPTH);
        return false;
    }
    FolderListing own;
    if (!listing || !listing->listed) {
        if (!listFolder(directory, own)) {
            logWarning("DirectoryScanner: directory '%s' is unreadable", directory.c_str());
            return false;
        }
        listing = &own;
    }
    // New shots still being built (or left unfinished by a program that
    // ended, which go now) are no items of the project.
    std::set<std::string> names = itemNames(*listing);
    // The loop runs over the listing while names, a separate set, is erased from, so the iteration
    // stays valid.
    for (const std::string& name : listing->dirs) {
        std::string reservedRemoved;
        if (!settleStagedShot(directory, name, &reservedRemoved)) continue;
        names.erase(name);
        if (!reservedRemoved.empty()) names.erase(reservedRemoved);
    }
    bool foundShot = false;
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(name)));
        const uint32_t id = uint32_t(CWPluginShotManagement::shotIdFromPath(path));
        item->setData(0, CWPluginShotManagement::SHOT_DATA_ID, QVariant::fromValue<qulonglong>(id));
        const bool ownsId = claimId(id, path, item);
        if (stopRequested) {
            // The item hangs on no parent and in no queue yet, so nothing else would free it.
            delete item;
            break;
        }
        // One listing of the folder tells whether it is a shot, serves the
        // reading of its files and the walk into it.
        FolderListing inner;
        if (listing->dirs.count(name)) listFolder(path, inner);
        // A folder that cannot be listed may still be entered: then the file
        // itself is looked at.
        struct stat calib;
        // A folder is a shot when it holds camera.calib, or when a .xcp or .proj file of its name
        // lies beside it. So "walk" without a calibration file is still a shot next to "walk.xcp",
        // and "walk.proj" alone makes one without any folder.
        const bool isShot = inner.entries.count("camera.calib") || listing->entries.count(name + ".xcp") ||
                            listing->entries.count(name + ".proj") ||
                            (listing->dirs.count(name) && !inner.listed &&
                             ::stat((path + "/camera.calib").c_str(), &calib) == 0);
        if (isShot) {
            item->setData(0, CWPluginShotManagement::SHOT_DATA_ROLE, int(CWPluginShotManagement::itemIsShot));
            const bool remote = (!inner.listed || inner.entries.count("stream00.remote")) &&
                                ::access((path + "/stream00.remote").c_str(), W_OK) == 0;
            item->setIcon(0, remote ? remoteTakeIcon_ : takeIcon_);
            if (item->data(0, CWPluginShotManagement::SHOT_DATA_ID).toULongLong() == 0) {
                // A hash of 0 marks "no shot" to the panel: list it, but as nothing it can act on.
                logWarning("DirectoryScanner: %s hashes to the id 0; it is not listed", path.c_str());
                delete item;
                continue;
            }
            if (::access((path + "/camera.calib").c_str(), W_OK) != 0) {
                // errno must be read before another call changes it. A missing camera.calib gives
                // ENOENT and so the second text.
                const char* text = errno == EACCES || errno == EPERM || errno == EROFS ? "Write permission denied"
                                                                                        : "Cannot open for writing";
                item->setForeground(0, QBrush(QColor("#bea948")));
                item->setToolTip(0, text);
                logWarning("DirectoryScanner: %s - %s", path.c_str(), text);
            }
            if (parent) parent->addChild(item);
            ShotMetaData meta;
            const std::string incomplete = readShotMetaData(path, meta, item, true, inner.listed ? &inner : nullptr);
            // An item that lost its id to another path must not overwrite that path's metadata.
            // The files were read before locking, so readers wait only for the copy.
            if (ownsId) {
                VellimMutexLocker locker(&scanLock);
                scanMetaData[id] = meta;
                if (incomplete.empty())
                    scanIncomplete.erase(id);
                else
                    scanIncomplete[id] = incomplete;
            }
            // Queued after its metadata is stored, so whoever takes the item finds it by id. From
            // here on another thread may own the item, and the lines below leave it alone.
            if (!parent) queueItem(item);
            const auto retrack = meta.find("NeedsRetracking");
            if (ownsId && retrack != meta.end() && retrack->second == "1")
                BatchProcessingList::instance().add(0, path, 2, 1, true);
            foundShot = true;
        } else {
            // A link back to a directory of this scan would list it again,
            // or without end for a cycle of links.
            if (!enterDirectory(path, inner.listed ? &inner : nullptr)) {
                delete item;
                continue;
            }
            item->setData(0, CWPluginShotManagement::SHOT_DATA_ROLE, int(CWPluginShotManagement::itemIsDir));
            item->setIcon(0, folderIcon_);
            if (parent) parent->addChild(item);
            ShotMetaData meta;
            const std::string incomplete = readShotMetaData(path, meta, item, false, inner.listed ? &inner : nullptr);
            if (ownsId) {
                VellimMutexLocker locker(&scanLock);
                scanMetaData[id] = meta;
                if (incomplete.empty())
                    scanIncomplete.erase(id);
                else
                    scanIncomplete[id] = incomplete;
            }
            if (scanDirectory(item, path, depth + 1, &inner)) foundShot = true;
            if (stopRequested) {
                // A half-built top-level item is dropped instead of queued. A nested one is
                // already attached and goes with its top-level ancestor.
                if (!parent) delete item;
                break;
            }
            // Queued only once the whole subtree is built, because the walk may not touch it after
            // it can be taken.
            if (!parent) queueItem(item);
        }
    }
    // Grey marks a folder with no shot at any depth. The parent is not queued yet, so it may still
    // be changed here.
    if (!foundShot && parent) parent->setForeground(0, QBrush(Qt::gray));
    return foundShot;
}

void DirectoryScannerThread::queueItem(QTreeWidgetItem* item) {
    VellimMutexLocker locker(&scanLock);
    pendingItems.push_back(item);
}

// Hands over the oldest item with its subtree, which the caller then owns. Null means that nothing
// is ready now, not that the scan has ended.
QTreeWidgetItem* DirectoryScannerThread::takeItem() {
    VellimMutexLocker locker(&scanLock);
    if (pendingItems.empty()) return nullptr;
    QTreeWidgetItem* item = pendingItems.front();
    VELLIM_CHECK(item->data(0, CWPluginShotManagement::SHOT_DATA_ROLE).toInt() != CWPluginShotManagement::itemIsShot ||
                 item->data(0, CWPluginShotManagement::SHOT_DATA_ID).toULongLong() != 0);
    pendingItems.pop_front();
    return item;
}

// True does not mean that the queue is empty: items may still wait for takeItem.
bool DirectoryScannerThread::isScanFinished() {
    VellimMutexLocker locker(&scanLock);
    return scanFinished;
}

bool DirectoryScannerThread::isProjectReadable() {
    VellimMutexLocker locker(&scanLock);
    return projectReadable;
}

bool DirectoryScannerThread::hasPendingItems() {
    VellimMutexLocker locker(&scanLock);
    return !pendingItems.empty();
}

// Returns a copy, since the walk may change the map once the lock is released. Empty for an
// unknown id.
std::string DirectoryScannerThread::pathOf(uint32_t id) {
    VellimMutexLocker locker(&scanLock);
    const auto it = shotPaths.find(id);
    return it == shotPaths.end() ? std::string() : it->second;
}

// An empty result stands both for an unknown id and for an entry without metadata.
ShotMetaData DirectoryScannerThread::metaDataOf(uint32_t id) {
    VellimMutexLocker locker(&scanLock);
    const auto it = scanMetaData.find(id);
    return it == scanMetaData.end() ? ShotMetaData() : it->second;
}

// Empty when the metadata was read completely, and also when the id is unknown.
std::string DirectoryScannerThread::incompleteReasonOf(uint32_t id) {
    VellimMutexLocker locker(&scanLock);
    const auto it = scanIncomplete.find(id);
    return it == scanIncomplete.end() ? std::string() : it->second;
}
