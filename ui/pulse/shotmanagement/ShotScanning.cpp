// Shot ids, scanning the project directory and merging the scanner's subtrees
// into the shot list in time slices, so that a large project fills the tree
// while the user can work.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <vector>

#include "common/settings/UiSettings.h"
#include "common/shot/ShotPaths.h"
#include "core/misc/SanitizerHandOver.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

// The scan's end makes the widgets of this many cells, of the rows merged
// last; every row's star cells are set up as it enters the list, and its
// drop-downs once it is shown (rowsEnteredList, makeShownRowWidgets).
constexpr int MAX_FINAL_COLUMN_WIDGETS = 10;
// Upper bound on how long scanProject blocks its calling thread while the previous scan winds
// down.
constexpr int SCANNER_STUCK_MILLISECONDS = 60000;

// An explicit stack replaces recursion, so deep folder nesting costs heap and not call stack.
// Children are pushed last to first: for children A and B, B goes on before A, so A and everything
// below it is visited before B. The children are read after fn returns, so fn must not delete the
// item it is given.
template <class F> void visitPreOrder(QTreeWidgetItem* item, F&& fn) {
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        fn(it);
        for (int i = it->childCount() - 1; i >= 0; --i) stack.push_back(it->child(i));
    }
}

} // namespace

shotid_t CWPluginShotManagement::shotIdFromPath(const std::string& path) { return normalizeShotPath(path); }

void CWPluginShotManagement::scanProject(QString folder) {
    // Comes before the check for an empty folder, so a refused call also ends a running scan and
    // its merging, while the rows already listed stay.
    scanner.stopRequested = true;
    scanTimer.stop();
    if (folder.isEmpty()) {
        logNote("refusing to scan empty project directory");
        return;
    }
    UiSettings& settings = UiSettings::instance();
    settings.setString("directories/projects", folder);
    projectDirectory = folder.toStdString();
    // The members written below are shared with the scanner thread, so its last run must have
    // ended first. When the wait times out, the exception leaves the old rows in place, but the
    // settings and projectDirectory already name the new folder.
    if (!scanner.wait(SCANNER_STUCK_MILLISECONDS)) {
        logAtLevel(LOG_ERROR, "directory scanner thread is stuck.");
        throw VellimException(-1, "directory scanner thread is stuck.");
    }
    handOverAcquire(&scanner);
    // Clearing the list can change the current item and with it the stored selection. The value is
    // kept across clear() so that scanUpdate can select the same shot again.
    const int selected = settings.getInt("recording/selected");
    form->shotList->clear();
    // clear() has deleted the rows these pointers refer to.
    pendingWidgetItems.clear();
    settings.setInt("recording/selected", selected);

    scanner.projectDirectory = folder;
    scanner.columnKeys = columnNames;
    {
        // The previous scan's end must not end this one before it begins.
        VellimMutexLocker locker(&scanner.scanLock);
        scanner.scanFinished = false;
    }
    // Lowered only after the old run has ended; earlier, that run could miss the request to stop.
    scanner.stopRequested = false;
    scanner.start(QThread::InheritPriority);
    scanTimer.start();
}

QTreeWidgetItem* CWPluginShotManagement::makeRootItem(bool withIconAndActors) {
    auto* root = new QTreeWidgetItem(QStringList(QString::fromStdString(projectDirectory)));
    const shotid_t id = shotIdFromPath(projectDirectory);
    root->setData(0, SHOT_DATA_ROLE, int(itemIsDir));
    root->setData(0, SHOT_DATA_ID, QVariant::fromValue<qulonglong>(id));
    if (withIconAndActors) {
        root->setData(0, SHOT_DATA_ACTORS, 0);
        root->setIcon(0, QIcon(":/dark/folder.png"));
    }
    // Replaces Qt's default flags, which would also let the root be dragged and dropped onto.
    root->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    {
        const QSignalBlocker blocker(form->shotList);
        form->shotList->addTopLevelItem(root);
        // Expansion belongs to the view, so it takes effect only once the item is in the tree.
        root->setExpanded(true);
    }
    shotPaths[id] = projectDirectory;
    return root;
}

// Runs on every scanUpdate, so the readable case has to undo the colour and tooltip of an earlier
// denied one.
void CWPluginShotManagement::colorRootItem(QTreeWidgetItem* root, bool readable) {
    if (readable) {
        root->setForeground(0, form->shotList->palette().brush(QPalette::Text));
        root->setToolTip(0, QString());
    } else {
        root->setForeground(0, QBrush(QColor("#bea948")));
        root->setToolTip(0, "Read permission denied");
    }
}

// Merges one time slice of finished subtrees, then ends the scan once nothing is waiting and the
// scanner reports that it is done.
void CWPluginShotManagement::scanUpdate() {
    ShotTreeWidget* tree = form->shotList;
    tree->setUpdatesEnabled(false);
    try {
        const uint32_t selected = uint32_t(UiSettings::instance().getInt("recording/selected"));
        const int64_t t0 = getTime();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        if (!root) root = makeRootItem(true);
        colorRootItem(root, scanner.isProjectReadable());
        while (QTreeWidgetItem* subtree = scanner.takeItem()) {
            {
                const QSignalBlocker blocker(tree);
                // The root now owns the subtree, and clearing the list deletes it.
                root->addChild(subtree);
            }
            visitPreOrder(subtree, [&](QTreeWidgetItem* item) {
                // An item that shares its id with an earlier path is shown
                // but owns nothing the panel could act on.
                if (!(item->flags() & Qt::ItemIsEnabled)) return;
                const int kind = item->data(0, SHOT_DATA_ROLE).toInt();
                const shotid_t id = item->data(0, SHOT_DATA_ID).toULongLong();
                VELLIM_CHECK(kind != itemIsShot || id != 0);
                if (kind == itemIsDir || kind == itemIsShot) pendingWidgetItems.push_back(item);
                if (item->childCount() > 0) {
                    const QSignalBlocker blocker(tree);
                    // Reopens folders by remembered id, since a rescan builds new items. It needs
                    // the subtree to be in the tree already.
                    item->setExpanded(expandedDirIds.count(id) != 0);
                }
                const std::string path = scanner.pathOf(uint32_t(id));
                shotPaths[id] = path;
                ShotMetaData meta = scanner.metaDataOf(uint32_t(id));
                const auto uidIt = meta.find("Uid");
                if (uidIt != meta.end()) {
                    // Uids are hexadecimal text: "1f" becomes 31.
                    const uint64_t uid = std::strtoull(uidIt->second.c_str(), nullptr, 16);
                    const auto known = shotIdsByUid.find(uid);
                    // The first path seen with a uid keeps it. A later one is still registered
                    // below with its metadata, only without a uid entry.
                    if (known != shotIdsByUid.end()) {
                        // The same shot scanned again keeps its uid quietly.
                        if (known->second != id)
                            logNote("ShotManagement: found multiple shots with uid %zx. ignoring uid for %s.",
                                    size_t(uid), path.c_str());
                    } else {
                        shotIdsByUid[uid] = id;
                    }
                }
                ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
                registry.setFromFile(id, meta);
                // An entry that holds a part of its file is never written over it.
                const std::string incomplete = scanner.incompleteReasonOf(uint32_t(id));
                // A file read whole this time lifts the mark an earlier scan may have left.
                if (incomplete.empty())
                    registry.clearIncomplete(id);
                else
                    registry.markIncomplete(id, incomplete);
                if (selected != 0 && selected == uint32_t(id)) {
                    // No blocker is active here, so the tree's listeners hear of the selection.
                    tree->setCurrentItem(item);
                    tree->scrollToItem(item);
                }
            });
            // Checked after a whole subtree, so each call merges at least one if any waits, and a
            // large one may overrun the slice.
            if (getTime() - t0 > mergeSliceMicroseconds) break;
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: merging scanned shots failed: %s", e.what());
    }
    // Placed after the catch, so that a failed merge does not leave the tree without repaints.
    tree->setUpdatesEnabled(true);
    try {
        if (scanner.hasPendingItems()) return;
        if (scanner.isScanFinished()) finishedScanning();
    } catch (const std::exception& e) {
        logWarning("ShotManagement: finishing the scan failed: %s", e.what());
        // finishedScanning stops the timer only as its last step; without this, a failure there
        // would repeat at each tick.
        scanTimer.stop();
    }
}

void CWPluginShotManagement::finishedScanning() {
    ShotTreeWidget* tree = form->shotList;
    {
        const QSignalBlocker blocker(tree);
        int made = 0;
        while (made < MAX_FINAL_COLUMN_WIDGETS && !pendingWidgetItems.empty()) {
            QTreeWidgetItem* item = pendingWidgetItems.back();
            pendingWidgetItems.pop_back();
            const int kind = item->data(0, SHOT_DATA_ROLE).toInt();
            // The limit is tested before each row, not within it: with 8 made and a row adding 4,
            // the loop ends at 12.
            made += installColumnWidgets(item, kind == itemIsShot ? COLUMN_EDIT_SHOTS : COLUMN_EDIT_DIRS);
        }
    }
    if (!tree->topLevelItem(0)) {
        const bool readable = scanner.isProjectReadable();
        QTreeWidgetItem* root = makeRootItem(false);
        if (!readable) colorRootItem(root, false);
    }
    const uint32_t selected = uint32_t(UiSettings::instance().getInt("recording/selected"));
    if (selected != 0) {
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < tree->topLevelItemCount() && !found; ++i)
            visitPreOrder(tree->topLevelItem(i), [&](QTreeWidgetItem* item) {
                // The walk cannot stop early, so the test on found keeps the first match. Ids are
                // compared in 32 bits because the setting stores an int.
                if (!found && uint32_t(item->data(0, SHOT_DATA_ID).toULongLong()) == selected) found = item;
            });
        if (found) {
            {
                const QSignalBlocker blocker(tree);
                for (QTreeWidgetItem* p = found->parent(); p; p = p->parent()) {
                    // With signals blocked, no listener learns of the expansion, so the id is
                    // recorded here and a later scan reopens the folder.
                    expandedDirIds.insert(p->data(0, SHOT_DATA_ID).toULongLong());
                    p->setExpanded(true);
                }
            }
            tree->scrollToItem(found);
            // Skipped when the merge has already made this row current.
            if (tree->currentItem() != found) tree->setCurrentItem(found);
        }
    }
    scanTimer.stop();
}

void CWPluginShotManagement::scanRemoteTakes() { logFatalError("scanning remote takes without remote support"); }
