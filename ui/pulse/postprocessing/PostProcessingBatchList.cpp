// The queue as a list: a row per entry with its job, shot and status icon,
// the progress bar on the running row, sorting, clearing and resetting from
// the list's menu, the rows' remove button and the double click that opens a
// row's shot.
#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>

#include <exception>
#include <set>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "postprocessing/BatchTask.h"
#include "postprocessing/CWPluginPostProcessing.h"

namespace {

struct RowTexts {
    QString text, toolTip;
};

// Builds the visible text from job, name and directory, and the tooltip without the name: type 2
// with name walk in /s/walk shows "Retrack walk    /s/walk" and the tooltip "Retrack /s/walk". An
// unknown type still gets a row, labelled with its number.
RowTexts rowTexts(const BatchProcessingList::Entry& e) {
    const char* name = e.name.c_str();
    const char* path = e.directory.c_str();
    switch (e.questType) {
    case 0: return {QString::asprintf("Replace Skeleton on %s    %s", name, path), QString::asprintf("Replace Skeleton on %s", path)};
    case 1: return {QString::asprintf("Rescale %s    %s", name, path), QString::asprintf("Rescale %s", path)};
    case 2: return {QString::asprintf("Retrack %s    %s", name, path), QString::asprintf("Retrack %s", path)};
    case 3: return {QString::asprintf("Recut %s    %s", name, path), QString::asprintf("Recut %s", path)};
    case 4: return {"Quit Application", "Quit Application"};
    case 5: return {"Load Skeleton", QString::asprintf("Load Skeleton %s", path)};
    case 6: return {QString::asprintf("Remote Export %s    %s", name, path), QString::asprintf("Remote Export %s", path)};
    case 7:
        return {QString::asprintf("Download to Local %s    %s", name, path),
                QString::asprintf("Download to Local %s", path)};
    case 8: return {QString::asprintf("Re-Export %s    %s", name, path), QString::asprintf("Re-Export %s", path)};
    default: return {QString::asprintf("Task %d %s    %s", e.questType, name, path), QString::fromStdString(e.directory)};
    }
}

// Any status other than the three named here gets the finished icon.
const char* statusIcon(int status) {
    switch (status) {
    case BatchProcessingList::STATUS_FAILED: return ":/Ravarid/warning.png";
    case BatchProcessingList::STATUS_PROCESSING: return ":/Ravarid/tracking.png";
    case BatchProcessingList::STATUS_WAITING: return ":/Ravarid/inactive.png";
    default: return ":/Ravarid/finished.png";
    }
}

} // namespace

bool RetrackListWidgetItem::operator<(const QListWidgetItem& other) const {
    // Mode 2 gives role 258, the name; 3 gives 259, the path; 4 gives 260, the queue position. A
    // new sort mode therefore needs a role at mode + 256 whose text sorts correctly.
    const int role = CWPluginPostProcessing::batchSortMode + 256;
    return data(role).toString().toLower() < other.data(role).toString().toLower();
}

void CWPluginPostProcessing::updateBatchList() {
    try {
        // Keeps the list widget's own signals from reaching slots while it is half built.
        const QSignalBlocker blocker(batchList);
        batchList->clear();
        // Clearing the list deletes its items, so the old pointer must not outlive this step; it
        // is set again below if an entry is being processed.
        runningItem = nullptr;
        // One copy of the queue: the rows show one state of it even while the
        // jobs and the scanner change it.
        const std::vector<BatchProcessingList::Entry> entries = BatchProcessingList::instance().entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            const BatchProcessingList::Entry& e = entries[i];
            RowTexts texts = rowTexts(e);
            auto* item = new RetrackListWidgetItem(texts.text);
            batchListDelegate->setupListItem(item, VellimItemDelegate::BUTTONS_SHOWN);
            item->setIcon(QIcon(statusIcon(e.status)));
            if (e.status == BatchProcessingList::STATUS_FAILED)
                texts.toolTip += "\n" + QString::fromStdString(e.message);
            if (e.status == BatchProcessingList::STATUS_PROCESSING) {
                runningItem = item;
                // Kept without the pass number, so that updateProgress can append a fresh one each
                // time instead of stacking "(1) (2)" on the row's text.
                runningItemText = texts.text.toStdString();
            }
            item->setToolTip(texts.toolTip);
            // Stored as 64 bits because shot ids can have bit 32 set; the readers take it back
            // with toULongLong.
            item->setData(SHOT_ID_ROLE, QVariant::fromValue<qulonglong>(e.shotId));
            item->setData(BASE_NAME_ROLE, QString::fromStdString(e.name));
            item->setData(PATH_ROLE, QString::fromStdString(e.directory));
            // Padded with zeros because rows compare as text: "0000002" sorts before "0000010",
            // whereas "2" would come after "10".
            item->setData(POSITION_ROLE, QString::asprintf("%07d", int(i)));
            item->setData(ENTRY_ID_ROLE, e.id);
            item->setData(TASK_TYPE_ROLE, e.questType);
            batchList->addItem(item);
        }
        // The rebuilt row has no bar yet, so it is drawn now rather than at the job's next
        // progress report.
        if (runningItem && currentTask) updateProgress();
    } catch (const std::exception& e) {
        logWarning("post-processing panel: the list could not be built: %s", e.what());
    }
}

// Repaints the shared progress image and sets it as the running row's background. Does nothing
// without a job, without a running row, or while the job's pass is negative.
void CWPluginPostProcessing::updateProgress() {
    if (!currentTask || !runningItem) return;
    const int pass = currentTask->progressPass;
    if (pass < 0) return;
    float progress = currentTask->progress;
    // Jobs may report values outside 0 to 1 (the remote export can set 200), and the bar must stay
    // within its 100 pixels.
    progress = progress < 0 ? 0 : progress > 1 ? 1 : progress;
    {
        // The inner block ends the painter before the image is converted to a pixmap.
        QPainter painter(&progressImage);
        painter.setPen(Qt::NoPen);
        // The full width is filled with the list's background first; otherwise a longer bar from
        // an earlier pass would show behind a shorter one.
        painter.setBrush(batchList->palette().color(batchList->backgroundRole()));
        painter.drawRect(0, 0, 100, 10);
        // Red for passes 0 and 1, yellow for pass 2, green from pass 3 on. The text below counts
        // from 1, so pass 0 reads "(1)".
        painter.setBrush(QColor(pass <= 1 ? "#be4948" : pass == 2 ? "#bea948" : "#49be48"));
        painter.drawRect(0, 0, int(progress * 100), 10);
    }
    batchListDelegate->setItemBackground(runningItem, QPixmap::fromImage(progressImage));
    runningItem->setText(QString::asprintf("%s (%d)", runningItemText.c_str(), pass + 1));
}

void CWPluginPostProcessing::batchListContextMenu() {
    try {
        QMenu menu(batchList);
        QAction* byName = menu.addAction("Sort by Name");
        QAction* byPath = menu.addAction("Sort by Path");
        QAction* byTime = menu.addAction("Sort by Time Added");
        QAction* sorts[] = {byName, byPath, byTime};
        const int modes[] = {SORT_BY_NAME, SORT_BY_PATH, SORT_BY_TIME_ADDED};
        for (int k = 0; k < 3; ++k)
            if (modes[k] == batchSortMode) {
                sorts[k]->setCheckable(true);
                sorts[k]->setChecked(true);
            }
        menu.addSeparator();
        QAction* clear = menu.addAction(QIcon(":/Ravarid/trash.png"), "Clear");
        QAction* reset = nullptr;
        if (batchList->currentItem()) {
            menu.addSeparator();
            reset = menu.addAction(QIcon(":/Ravarid/reset.png"), "Reset Selected");
        }
        // The menu runs its own event loop, in which the list may be rebuilt, so the selected rows
        // are fetched only after it closes. A dismissed menu returns null; the checks on chosen
        // keep that from matching reset, which is null when there is no current row.
        QAction* chosen = menu.exec(QCursor::pos());
        BatchProcessingList& queue = BatchProcessingList::instance();
        for (int k = 0; k < 3; ++k)
            if (chosen && chosen == sorts[k]) batchSortMode = modes[k];
        if (chosen && chosen == clear) {
            queue.clear();
        } else if (chosen && chosen == reset) {
            // Queuing an entry again puts it back to Waiting at priority 10,
            // or leaves it with a note while it is being processed.
            for (QListWidgetItem* item : batchList->selectedItems()) {
                const std::string path = item->data(PATH_ROLE).toString().toStdString();
                const int type = item->data(TASK_TYPE_ROLE).toInt();
                // An entry that has left the queue in the meantime is skipped; adding it here
                // would queue it anew instead of resetting it.
                if (queue.find(path, type) >= 0)
                    queue.add(item->data(SHOT_ID_ROLE).toULongLong(), path, type, 10, true);
            }
        }
        // Runs after any choice, and also when the menu was dismissed, so a newly picked mode
        // takes effect here.
        batchList->sortItems(Qt::AscendingOrder);
    } catch (const std::exception& e) {
        logWarning("post-processing panel: the list's menu failed: %s", e.what());
    }
}

// Compares the stored ids instead of runningItem, so it also holds for a rebuilt or sorted list.
// The task type is needed because one shot can be queued for several jobs, such as a retrack and a
// rescale.
bool CWPluginPostProcessing::isCurrentTaskRow(const QListWidgetItem* item) const {
    return currentTask && item && item->data(SHOT_ID_ROLE).toULongLong() == currentShotId &&
           item->data(TASK_TYPE_ROLE).toInt() == currentTaskType;
}

void CWPluginPostProcessing::processBatchListButton(int button, QModelIndex index) {
    if (button != 0) return;
    try {
        // The button acts on the whole selection plus the clicked row: with rows 1 and 2 selected,
        // a click on row 4 removes all three.
        QList<QListWidgetItem*> rows = batchList->selectedItems();
        QListWidgetItem* clicked = batchList->item(index.row());
        if (clicked && !rows.contains(clicked)) rows.append(clicked);
        // The list may be sorted: the running job's row is found by its shot
        // and task type, wherever it stands.
        bool stopped = false;
        for (QListWidgetItem* row : rows)
            if (!stopped && isCurrentTaskRow(row)) {
                // The job is stopped and its thread waited for before its entry is removed, so it
                // no longer reports on an entry that is gone.
                stopCurrentTask();
                stopped = true;
            }
        // The ids are copied out before the first removal, because the row pointers become invalid
        // as soon as updateBatchList rebuilds the list.
        std::vector<int> ids;
        for (QListWidgetItem* row : rows) ids.push_back(row->data(ENTRY_ID_ROLE).toInt());
        for (int id : ids) BatchProcessingList::instance().remove(id);
        // Left until the entries are gone. The panel goes idle here; this method does not start
        // the next waiting entry.
        if (stopped) showIdle();
    } catch (const std::exception& e) {
        logWarning("post-processing panel: removing rows failed: %s", e.what());
    }
}

// Works on the list's current row, not on the item passed in. Without a current row it just
// deactivates the active shot.
void CWPluginPostProcessing::batchListItemDoubleClicked(QListWidgetItem*) {
    try {
        QListWidgetItem* current = batchList->currentItem();
        if (!current) {
            Shot::makeActive(nullptr);
            return;
        }
        const shotid_t id = shotid_t(current->data(SHOT_ID_ROLE).toULongLong());
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        // Checked before anything is changed, so for a shot the registry does not know the active
        // and playback shots stay as they are.
        if (!registry.contains(id)) {
            if (interface)
                interface->showWarningMessageBox(
                    "Warning",
                    "The requested shot is not loaded into ShotManagementPanel. Change the root directory!");
            return;
        }
        // A refusal leaves the present shot in place; without an interface the question is
        // skipped.
        if (interface && !interface->askSaveUnsavedChanges()) return;
        // The old shot is deactivated before the playback shot is replaced, and the new one
        // becomes active only after its metadata has been read.
        Shot::makeActive(nullptr);
        auto shot = std::make_shared<Shot>();
        Shot::setPlaybackShot(shot);
        if (!shot->metaData(registry.value(id, "Filename"), id, false, true))
            logWarning("post-processing panel: the shot %zx could not be opened", size_t(id));
        Shot::makeActive(shot);
        if (!interface) return;
        interface->updateFrameDisplay(0);
        // The shot-management panel shows the playback shot: reached by name.
        if (std::shared_ptr<CWPlugin> shots = interface->getPlugin("shotManagement"))
            QMetaObject::invokeMethod(shots.get(), "switchToPlayback", Qt::DirectConnection, Q_ARG(bool, true));
    } catch (const std::exception& e) {
        logWarning("post-processing panel: opening the row's shot failed: %s", e.what());
    }
}
