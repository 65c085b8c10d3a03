#pragma once
// The project scanner: a worker thread that walks the project directory, reads
// every folder's and shot's metadata and builds detached tree items, which the
// panel adopts on the GUI thread one finished top-level subtree at a time.
//
// Across threads: the inputs (projectDirectory, columnKeys) are written only
// while the thread is not running; stopRequested is atomic; every other field
// is touched only under scanLock, which is held for single accesses and never
// across file-system work. A queued item belongs to the GUI thread: the walk
// never touches an item after queueing it.
//
// The walk lists directories sorted by name, so that the tree (and the order
// of a shot's actors) does not depend on the file system's listing order. It
// enters no directory twice in one scan (a link to an ancestor or a cycle of
// links is warned about and skipped), and it bounds what it reads of a
// meta.txt or a system file (ShotMetaDataReading.cpp).
#include <QIcon>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/shot/ShotDuration.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"

class QTreeWidgetItem;

class DirectoryScannerThread : public QThread {
    Q_OBJECT
public:
    // Limits of what one scan reads.
    static constexpr size_t MAX_META_FILE_BYTES = size_t(4) << 20;     // a meta.txt beyond this is not read
    static constexpr size_t MAX_META_LINE_BYTES = size_t(1) << 20;     // nor one with a longer line
    static constexpr size_t MAX_SYSTEM_FILE_BYTES = size_t(64) << 20;  // Vicon system files
    static constexpr size_t MAX_DIRECTORY_ENTRIES = 1000000;            // per listed directory
    static constexpr int MAX_DIRECTORY_DEPTH = 256;

    explicit DirectoryScannerThread(QObject* parent = nullptr);
    ~DirectoryScannerThread() override;

    // The oldest finished top-level item, or null; the caller owns it.
    QTreeWidgetItem* takeItem();
    bool isScanFinished();
    bool isProjectReadable();
    bool hasPendingItems();
    // Path and metadata of an id, empty when the scan made none.
    std::string pathOf(uint32_t id);
    ShotMetaData metaDataOf(uint32_t id);

    // Shows a value in every column of the item whose key equals key.
    void setColumnValue(QTreeWidgetItem* item, const std::string& key, const std::string& value);
    // What one listing of a folder found: every name, the regular files and the
    // directories (links followed), and the folder's device and inode.
    struct FolderListing {
        bool listed = false;
        std::set<std::string> entries, files, dirs;
        bool identified = false;
        uint64_t device = 0, inode = 0;
    };
    // Fills the map and the item's columns from a folder's or shot's files;
    // with the folder's listing, files it does not hold are not looked for.
    // Answers empty when the map holds the folder's meta.txt whole (or there
    // is none), else why not: such a map is a part of the file and must never
    // be written over it.
    std::string readShotMetaData(const std::string& path, ShotMetaData& metaData, QTreeWidgetItem* item,
                                 bool isShot, const FolderListing* listing = nullptr);
    // Why the id's meta.txt was not read whole in this scan; empty when it was.
    std::string incompleteReasonOf(uint32_t id);

    // Inputs, set by the panel before each start.
    QString projectDirectory;
    std::vector<std::string> columnKeys;
    std::atomic<bool> stopRequested{false};

    // Shared fields, under scanLock.
    VellimMutex scanLock;
    bool scanFinished = false;
    std::list<QTreeWidgetItem*> pendingItems;
    bool projectReadable = true;
    std::map<uint32_t, ShotMetaData> scanMetaData;
    std::map<uint32_t, std::string> scanIncomplete;
    std::map<uint32_t, std::string> shotPaths;

protected:
    void run() override;

private:
    // listing: the directory's, when the caller listed it already.
    bool scanDirectory(QTreeWidgetItem* parent, const std::string& directory, int depth,
                       const FolderListing* listing = nullptr);
    // One pass over the directory; false when it cannot be listed.
    bool listFolder(const std::string& directory, FolderListing& listing);
    // The names the walk makes items of, sorted (directories, and the bases of
    // ".xcp" and ".proj" files).
    static std::set<std::string> itemNames(const FolderListing& listing);
    // False (with a warning) for a directory already entered in this scan.
    bool enterDirectory(const std::string& directory, const FolderListing* listing = nullptr);
    bool claimId(uint32_t id, const std::string& path, QTreeWidgetItem* item);
    void queueItem(QTreeWidgetItem* item);
    // Directories entered in this scan, by device and inode.
    std::set<std::pair<uint64_t, uint64_t>> visited_;
    // The path each id was given in this scan.
    std::map<uint32_t, std::string> idsThisScan_;
    // Made once on the owner's thread; every item shares them.
    QIcon takeIcon_, remoteTakeIcon_, folderIcon_;
};
