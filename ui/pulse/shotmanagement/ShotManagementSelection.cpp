// Selecting a shot in the tree, loading it into the playback-shot slot,
// switching between the live and the recorded shot, and finding shots by id
// and by name.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QToolButton>

#include <QAbstractButton>
#include <QDir>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>

#include <climits>
#include <cstdio>
#include <fstream>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/ThreadLineRoute.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "common/widgets/SearchBox.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

namespace {

bool isLiveActive(const std::shared_ptr<Shot>& active) { return !active || active.get() == Shot::getLiveShot(); }

} // namespace

// "CurrentFrame" of a shot: 0 when absent, INT_MAX when it does not read as a number.
int CWPluginShotManagement::storedCurrentFrame(shotid_t id) {
    bool present = false;
    const std::string text = ShotMetaDataRegistry::instance().value(id, "CurrentFrame", &present);
    if (!present) return 0;
    int value = 0;
    // Only the leading number counts: "12abc" gives 12, while "abc" gives INT_MAX.
    if (std::sscanf(text.c_str(), "%d", &value) != 1) return INT_MAX;
    return value;
}

// Brings the buttons, the view and the record target in line with the new row. Folders and
// new-shot placeholders go live, since a recording may land there; a shot is opened for playback;
// other kinds go live without a record target being set. What the user left behind is tidied up
// last.
void CWPluginShotManagement::selectionChanged(QTreeWidgetItem* newTWI, QTreeWidgetItem* oldTWI) {
    UiSettings& settings = UiSettings::instance();
    if (!newTWI) {
        settings.setInt("recording/selected", 0);
        form->record->setEnabled(false);
        form->showPlaybackShot->setEnabled(false);
        emit canEnablePlayback(false);
        return;
    }
    // Recording needs something to record, so at least one of the two boxes has to be ticked.
    auto enableRecord = [this] {
        form->record->setEnabled(form->recordVideos->isChecked() || form->recordActors->isChecked());
    };
    const int kind = itemKind(newTWI);
    const shotid_t id = itemId(newTWI);
    if (kind == itemIsDir || kind == itemIsNewShot) {
        form->showPlaybackShot->setEnabled(false);
        emit canEnablePlayback(false);
        // Checked first, because toggleShowLiveShot() reads the buttons to know which view is
        // wanted.
        form->showLiveShot->setChecked(true);
        toggleShowLiveShot();
        enableRecord();
        recordTargetItem = newTWI;
    } else if (kind == itemIsShot) {
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        if (!registry.contains(id))
            logWarning("ShotManagement: %zx this id is not found at shot metadata at all!", static_cast<size_t>(id));
        // A meta.txt that another program was writing at the scan may be whole
        // by now: then its keys are known again.
        const auto pathIt = shotPaths.find(id);
        const std::string metaPath = pathIt == shotPaths.end() ? std::string() : pathIt->second + "/meta.txt";
        if (registry.isIncomplete(id) && !metaPath.empty() && registry.refreshIncomplete(id, metaPath))
            updateItemColumns(newTWI, registry.get(id));
        const ShotMetaData meta = registry.get(id);
        const auto duration = meta.find("DurationInFrames");
        const bool unfinished = !meta.count("Time") || newTWI == recordingItem;
        // Only a shot that already has frames is refused. Without "Time", a duration of "250"
        // keeps it closed, while "0" or no duration at all lets it open. The row being recorded
        // counts as unfinished even when "Time" is known.
        if (unfinished && duration != meta.end() && duration->second != "0") {
            // A shot still being written: mark it so that the next selection opens it.
            // The click shows nothing, so the log says why.
            const std::string name = newTWI->text(0).toStdString();
            const std::string incomplete = registry.incompleteReason(id);
            if (newTWI == recordingItem)
                logWarning("ShotManagement: '%s' is not opened while it is being recorded", name.c_str());
            else if (!incomplete.empty())
                logWarning("ShotManagement: '%s' is not opened: %s was not read whole (%s), so its recording time "
                           "\"Time\" is unknown and it is taken for a shot being recorded; select it again to open it",
                           name.c_str(), metaPath.c_str(), incomplete.c_str());
            else
                logWarning("ShotManagement: '%s' is not opened: its metadata holds no recording time \"Time\", so it "
                           "is taken for a shot being recorded; select it again to open it",
                           name.c_str());
            // A stand-in that lets the next selection open the shot; the shot's
            // file never gets it.
            registry.setMemoryValue(id, "Time", "2000-01-01 00:00:00");
        } else {
            std::shared_ptr<Shot> active = Shot::getActiveShot();
            std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
            // A load is needed here only if another recorded shot is on view. Coming from live,
            // toggleShowLiveShot() below does the loading. If the load fails, the old row is made
            // current again with the tree's signals blocked, so that this handler does not run for
            // the step back.
            if (active && active == slot && active->shotId != id) {
                if (!loadShot(id)) {
                    const QSignalBlocker blocker(form->shotList);
                    form->shotList->setCurrentItem(oldTWI);
                }
            }
            form->showPlaybackShot->setEnabled(true);
            form->showPlaybackShot->setChecked(true);
            emit canEnablePlayback(true);
            toggleShowLiveShot();
        }
        enableRecord();
        recordTargetItem = newTWI;
    } else {
        form->record->setEnabled(false);
        form->showLiveShot->setChecked(true);
        form->showPlaybackShot->setEnabled(false);
        emit canEnablePlayback(false);
        toggleShowLiveShot();
    }
    // Only folders and shots are remembered; anything else stores 0. The setting is a signed
    // 32-bit number, so the id's low 32 bits are kept as they are: 0x80000001 is stored as
    // -2147483647.
    settings.setInt("recording/selected",
                    kind == itemIsDir || kind == itemIsShot ? static_cast<int32_t>(static_cast<uint32_t>(id)) : 0);

    // Leaving an unnamed placeholder discards it.
    const int oldKind = itemKind(oldTWI);
    if (oldTWI && oldTWI != newTWI && (oldKind == itemIsNewDir || oldKind == itemIsNewShot) && oldTWI->parent()) {
        // The item is about to be deleted, so the record target must not go on pointing at it.
        if (recordTargetItem == oldTWI) recordTargetItem = nullptr;
        QTreeWidgetItem* parent = oldTWI->parent();
        // takeChild() only detaches the row and passes its ownership here, hence the delete.
        delete parent->takeChild(parent->indexOfChild(oldTWI));
    }
}

// Applies whichever of the two view buttons is checked; callers check the button first and then
// call this. It changes the active shot if needed, adjusts the status bar and passes the change on
// at the end. Calling it for the view already shown does no harm to the shot but still notifies.
void CWPluginShotManagement::toggleShowLiveShot() {
    bool notify = false;
    if (form->showLiveShot->isChecked()) {
        if (!isLiveActive(Shot::getActiveShot())) {
            if (interface && !interface->askSaveUnsavedChanges()) {
                // The user chose to stay, so the playback button is checked again with its signals
                // blocked and the recorded shot remains active.
                const QSignalBlocker blocker(form->showPlaybackShot);
                form->showPlaybackShot->setChecked(true);
                return;
            }
            // A null active shot means live. The recorded shot stays in the playback slot, so
            // switching back to it later needs no reading from disk.
            Shot::makeActive(nullptr);
        }
        notify = true;
        if (interface) interface->hideStatusButton("originalOrRetracked");
        showFreeSpace(true);
    } else if (form->showPlaybackShot->isChecked()) {
        QTreeWidgetItem* item = form->shotList->currentItem();
        if (itemKind(item) != itemIsShot) {
            logWarning("ShotManagement: trying to show recorded shot but no shot is selected");
            return;
        }
        const shotid_t id = itemId(item);
        std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
        if (slot && slot->shotId == id) {
            // The selected shot is already in the slot, so making it active is enough.
            if (Shot::getActiveShot() != slot) {
                if (interface && !interface->askSaveUnsavedChanges()) return;
                Shot::makeActive(slot);
            }
            notify = true;
        } else {
            // loadShot() calls this method again once the shot is in the slot. That inner call
            // sends the notification, so `notify` stays false here and shotChanged() is not run
            // twice.
            loadShot(id);
        }
        if (interface) {
            const bool retracked = UiSettings::instance().getBool("rendering/displayRetrackingResults", false);
            StatusBarWidget* button = interface->addStatusButton("originalOrRetracked", retracked ? "retracked" : "original",
                                                                 QColor(Qt::transparent), QIcon());
            // The slot is looked up by name first, so the button is connected only if the main
            // window has it. This code runs on every switch to playback; without UniqueConnection
            // the connections would add up and one click would toggle several times.
            if (button && interface->mainWindow &&
                interface->mainWindow->metaObject()->indexOfSlot("toggleDisplayRetrackingResults()") >= 0)
                connect(button, SIGNAL(clicked()), interface->mainWindow, SLOT(toggleDisplayRetrackingResults()),
                        Qt::UniqueConnection);
            interface->hideStatusButton("directorySpace");
        }
    } else {
        return;
    }
    if (interface) {
        interface->requestRefresh();
        if (notify) interface->notifyShotChanged();
    } else if (notify) {
        // Without a panel manager nobody passes the change back to this panel, so it calls its own
        // handler.
        shotChanged();
    }
}

void CWPluginShotManagement::switchToPlayback(bool yesPlayback) {
    if (yesPlayback) {
        form->showPlaybackShot->setChecked(true);
    } else {
        form->showLiveShot->setChecked(true);
    }
    toggleShowLiveShot();
}

// An unknown shot, an absent key, text that is no number and "0" all mean no.
bool CWPluginShotManagement::needsRetracking(Shot& shot) {
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    if (!registry.contains(shot.shotId)) return false;
    bool present = false;
    const std::string text = registry.value(shot.shotId, "NeedsRetracking", &present);
    int value = 0;
    return present && std::sscanf(text.c_str(), "%d", &value) == 1 && value != 0;
}

void CWPluginShotManagement::enablePlaybackControls() {
    for (QWidget* w : std::initializer_list<QWidget*>{form->jumpStart, form->jumpEnd, form->stepLeft, form->stepRight,
                                                     form->play, form->playbackRepeat})
        w->setEnabled(true);
    form->menu->setMenu(shotMenu);
}

// Opens a shot in a fixed order: ask about unsaved changes, deactivate the old shot, put a new
// Shot into the slot, read it, and make it active only once it has been read. It returns false if
// the user declines, leaving everything as it was, or if reading fails, in which case no shot is
// active.
bool CWPluginShotManagement::loadShot(shotid_t id) {
    if (interface && !interface->askSaveUnsavedChanges()) return false;
    Shot::makeActive(nullptr);
    auto shot = std::make_shared<Shot>();
    Shot::setPlaybackShot(shot);
    const auto path = shotPaths.find(id);
    // An id without a path fails like an unreadable directory; the order of the two tests keeps
    // the end iterator from being dereferenced.
    const bool read = path != shotPaths.end() && shot->metaData(path->second, id, false, true);
    if (!read) {
        form->showPlaybackShot->setEnabled(false);
        return false;
    }
    // toggleShowLiveShot() further down goes by this button. With this shot's row current it finds
    // the shot in the slot and active already, so it does not load it a second time.
    form->showPlaybackShot->setChecked(true);
    Shot::makeActive(shot);
    if (interface) interface->setNeedsSaving(false);
    if (!shot->interruptedSaveNotice.empty()) showInterruptedSave(shot->interruptedSaveNotice);
    enablePlaybackControls();
    if (needsRetracking(*shot)) logWarning("ShotManagement: need to force retracking here");
    toggleShowLiveShot();
    // Comes after the toggle, which has announced the new shot, so the stored frame is applied to
    // the new shot's timeline and not to the old one's.
    playbackPositionChanged(storedCurrentFrame(id));
    if (QTreeWidgetItem* item = findItemById(id)) {
        updateItemColumns(item, ShotMetaDataRegistry::instance().get(id));
    } else {
        logImportant("ShotManagement: shot id '%zx' loaded, but not in the shot list!", static_cast<size_t>(id));
    }
    return true;
}

void CWPluginShotManagement::showInterruptedSave(const std::string& text) {
    // Not modal: the shot is open and usable; the box says in what state.
    auto* box = new QMessageBox(QMessageBox::Information, "Interrupted save", QString::fromStdString(text),
                                QMessageBox::Ok, form && form->shotList ? form->shotList->window() : nullptr);
    box->setObjectName("interruptedSaveBox");
    // The box is not kept in any member; it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// Reads the active recorded shot again into the same Shot object, where loadShot() makes a new
// one, so pointers held elsewhere stay good. It does not ask about unsaved changes. Returns false
// if the recorded shot is not the active one.
bool CWPluginShotManagement::reloadPlaybackShot() {
    std::shared_ptr<Shot> shot = Shot::getPlaybackShot();
    if (!shot || Shot::getActiveShot() != shot) return false;
    const auto path = shotPaths.find(shot->shotId);
    // A shot whose directory cannot be read again is not reloaded: the caller
    // must not go on as if it were.
    if (path == shotPaths.end() || !shot->metaData(path->second, shot->shotId, false, true)) {
        logWarning("ShotManagement: could not reload shot '%zx'", static_cast<size_t>(shot->shotId));
        return false;
    }
    enablePlaybackControls();
    toggleShowLiveShot();
    playbackPositionChanged(storedCurrentFrame(shot->shotId));
    if (QTreeWidgetItem* item = findItemById(shot->shotId))
        updateItemColumns(item, ShotMetaDataRegistry::instance().get(shot->shotId));
    return true;
}

// Searches depth first through folders only. The invisible root has no kind of its own and is
// treated as a folder. Shots are end points, so rows beneath them are not looked at, and
// placeholders are passed over.
QTreeWidgetItem* CWPluginShotManagement::findShotItem(QTreeWidgetItem* from, shotid_t id) {
    if (!from) return nullptr;
    const bool root = from == form->shotList->invisibleRootItem();
    const int kind = root ? int(itemIsDir) : itemKind(from);
    if (kind == itemIsShot) return itemId(from) == id ? from : nullptr;
    if (kind != itemIsDir) return nullptr;
    for (int i = 0; i < from->childCount(); ++i)
        if (QTreeWidgetItem* found = findShotItem(from->child(i), id)) return found;
    return nullptr;
}

// An id of 0 stands for the shot in the playback slot. Unlike findShotItem() this compares every
// row whatever its kind, so it can also return a folder.
QTreeWidgetItem* CWPluginShotManagement::findItemById(shotid_t id) {
    if (id == 0) {
        std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
        if (!slot) return nullptr;
        id = slot->shotId;
    }
    for (QTreeWidgetItemIterator it(form->shotList); *it; ++it)
        if (itemId(*it) == id) return *it;
    return nullptr;
}

// The parents are expanded so that the selected row can be seen.
bool CWPluginShotManagement::findAndSelectShotById(shotid_t id) {
    QTreeWidgetItem* item = findShotItem(form->shotList->invisibleRootItem(), id);
    if (!item) return false;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
    item->setExpanded(true);
    form->shotList->setCurrentItem(item);
    return true;
}

// Takes a path inside the project, absolute or relative, and returns the shot's id, or 0 if it is
// not in the tree. With the project "/data/proj", both "/data/proj/day1/take2" and "day1/take2"
// lead to the same shot.
shotid_t CWPluginShotManagement::selectShot(QString shot) {
    const std::string projectDir = UiSettings::instance().getText("directories/projects").toStdString();
    // cleanPath() resolves inner steps, turning "a/../b" into "b". A ".." that is left in a
    // relative name therefore leads out of the project, and the loop below rejects it.
    std::string name = QDir::cleanPath(shot).toStdString();
    std::string prefix = projectDir;
    // The closing slash makes the comparison cover whole folder names; without it "/data/proj2/x"
    // would pass as lying inside "/data/proj".
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (QDir::isAbsolutePath(QString::fromStdString(name))) {
        if (name.compare(0, prefix.size(), prefix) != 0) {
            logImportant("ShotManagement: absolute shotName: '%s' must be inside project path: '%s'", name.c_str(),
                         prefix.c_str());
            return 0;
        }
        name = name.substr(prefix.size());
    }
    // Each folder of a nested name is escaped on its own, so that a shot in a
    // sub-folder is found; a name climbing out of the project finds nothing.
    std::string escaped;
    for (const QString& part : QString::fromStdString(name).split('/')) {
        if (part == "..") return 0;
        if (!escaped.empty()) escaped += '/';
        escaped += FileSystemDatabase::escapeName(part.toStdString());
    }
    const std::string path = prefix + escaped;
    const shotid_t id = shotIdFromPath(path);
    logNote("NUVA: ShotManagement: id: '%zx'       projectDirName: '%s'           cleanName: '%s'",
            static_cast<size_t>(id), projectDir.c_str(), name.c_str());
    // An id can be worked out for any path, so only an entry in shotPaths shows that the shot is
    // known.
    if (!shotPaths.count(id)) return 0;
    QTreeWidgetItem* item = findShotItem(form->shotList->invisibleRootItem(), id);
    if (!item) return 0;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
    item->setExpanded(true);
    {
        // What the name asked for is the caller's; the open's own lines are
        // the program's, whoever named the shot.
        const ThreadLineRouteScope programs(nullptr);
        form->shotList->setCurrentItem(item);
    }
    return id;
}

void CWPluginShotManagement::findShot() { form->search->setFocus(Qt::OtherFocusReason); }

namespace {

// The next shot item from the current one, forwards or backwards; null at the end.
QTreeWidgetItem* walkToShot(QTreeWidget* tree, QTreeWidgetItem* from, bool forwards) {
    QTreeWidgetItemIterator it(from);
    // Steps off the starting row before testing, so that row is not returned itself. The iterator
    // follows tree order through all folders, collapsed ones included, and passes over rows that
    // are not shots. `from` must not be null; both callers test for that.
    for (forwards ? ++it : --it; *it; forwards ? ++it : --it)
        if (CWPluginShotManagement::itemKind(*it) == CWPluginShotManagement::itemIsShot) return *it;
    (void)tree;
    return nullptr;
}

} // namespace

// Starts from the current row, which may also be a folder; then the first shot after it is chosen.
// At the end of the list the selection stays where it is and does not wrap round.
void CWPluginShotManagement::nextShot() {
    QTreeWidgetItem* current = form->shotList->currentItem();
    if (!current) {
        logNote("ShotManagement: Cannot switch to next shot, nothing selected.");
        return;
    }
    if (QTreeWidgetItem* next = walkToShot(form->shotList, current, true)) {
        logNote("ShotManagement: Switching to next shot");
        form->shotList->setCurrentItem(next);
    } else {
        logNote("ShotManagement: Cannot switch to next shot, shotlist end.");
    }
}

// Mirrors nextShot() backwards: from a folder row it goes to the last shot above it, and at the
// first shot it stays put.
void CWPluginShotManagement::previousShot() {
    QTreeWidgetItem* current = form->shotList->currentItem();
    if (!current) {
        logNote("ShotManagement: Cannot switch to previous shot, nothing selected.");
        return;
    }
    if (QTreeWidgetItem* previous = walkToShot(form->shotList, current, false)) {
        logNote("ShotManagement: Switching to previous shot");
        form->shotList->setCurrentItem(previous);
    } else {
        logNote("ShotManagement: Cannot switch to previous shot, shotlist end.");
    }
}
