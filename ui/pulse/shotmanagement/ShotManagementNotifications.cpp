// How the shot-management panel answers the framework's notifications: a new
// active shot, a shot about to close, detected cameras, a changed calibration,
// registration, a shot added on disk and the viewports' overlay while recording.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QToolButton>

#include <QDockWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>

#include <ctime>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/video/StreamManager.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/PluginBroadcast.h"
#include "common/widgets/SearchBox.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

void CWPluginShotManagement::shotChanged() {
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    // No active shot counts as live, so in the rest of the method `active` is dereferenced only
    // where `live` is false.
    const bool live = !active || active.get() == Shot::getLiveShot();
    QWidget* controls[] = {form->jumpStart, form->jumpEnd, form->stepLeft, form->stepRight, form->play,
                           form->playbackRepeat};
    int currentFrame = 0;
    if (live) {
        for (QWidget* w : controls) w->setEnabled(false);
        form->menu->setMenu(projectMenu);
        form->record->setEnabled(true);
        // The stream ends at its next round; the GUI thread does not wait for it.
        playbackTimer.stop();
        playback.setPlaying(false);
        tickScaleTimer.stop();
    } else {
        for (QWidget* w : controls) w->setEnabled(true);
        form->menu->setMenu(shotMenu);
        // The frame is read here but applied at the very end, once the timeline has its new
        // length, its in and out points and its scale.
        currentFrame = storedCurrentFrame(active->shotId);
        // Playback that was running goes on with the new shot. stop() has to come first, because
        // play() on an active timer would only stop; play(false) then takes a new start time and
        // frame and starts a stream on the playback shot.
        if (playbackTimer.isActive()) {
            stop();
            play(false);
        }
        form->tickLabels->reset();
        form->tickLabels->setFrameCount(storedDuration(active->shotId));
    }
    Shot* shot = live ? Shot::getLiveShot() : active.get();
    // Logs the mode every actor of the new shot starts with. shotClosing() is the counterpart and
    // logs the same actors as inactive.
    for (auto& entry : shot->skeletons) logActorStatusChange(entry.first, entry.second.actorMode);

    if (!live && active == Shot::getPlaybackShot()) {
        form->tickLabels->setInPoint(active->inPoint);
        form->tickLabels->setOutPoint(active->outPoint);
        QTreeWidgetItem* current = form->shotList->currentItem();
        // A row that is already current is left alone, as after a click in the tree. Otherwise the
        // shot was opened some other way, and the tree is made to follow: the row's parents are
        // expanded and it becomes the current one.
        if (itemKind(current) != itemIsShot || itemId(current) != active->shotId) {
            for (int i = 0; i < form->shotList->topLevelItemCount(); ++i) {
                QTreeWidgetItem* found = findShotItem(form->shotList->topLevelItem(i), active->shotId);
                if (!found) continue;
                for (QTreeWidgetItem* p = found->parent(); p; p = p->parent()) p->setExpanded(true);
                found->setExpanded(true);
                form->shotList->setCurrentItem(found);
                break;
            }
        }
    }
    updateTickScale();
    if (!live) form->tickLabels->setCurrentFrame(currentFrame);
}

// Has to run while the closing shot is still the active one, since that is where the actors are
// taken from. With no active shot the live shot's actors are logged.
void CWPluginShotManagement::shotClosing() {
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    Shot* shot = active ? active.get() : Shot::getLiveShot();
    for (auto& entry : shot->skeletons) logActorStatusChange(entry.first, ACTOR_MODE_INACTIVE);
}

void CWPluginShotManagement::streamsDetected() {
    form->showLiveShot->show();
    form->showPlaybackShot->show();
    form->record->show();
    form->timeLimit->show();
    // The spin box comes back only with its check box ticked, so a limit that is switched off
    // shows no value.
    if (form->timeLimit->isChecked()) form->recordingTimeLimit->show();
    Shot* live = Shot::getLiveShot();
    // The copies are taken under the manager's lock and handed over after it.
    const LiveDeviceLists devices = StreamManager::instance()->liveDeviceLists();
    live->setForcePlates(devices.forcePlates);
    live->setADBoards(devices.adBoards);
    live->setIMUs(devices.imus);
    live->setEMGs(devices.emgs);
    live->setOtherDevices(devices.otherDevices);
    size_t models = 0;
    {
        // The lock covers just the reading of the size; the comparison and the log call below work
        // on the copy and hold nothing up.
        VellimMutexLocker lock(live->backgroundLock);
        models = live->backgroundModelsUndistorted.size();
    }
    // No models at all is accepted without a word. With 8 cameras, 7 models give the warning and 0
    // do not. Nothing is changed either way.
    if (models != 0 && models != live->cameras.size())
        logWarning("ShotManagement: background model size (%zd) doesn't match cameras size (%zd)",
                   static_cast<ssize_t>(models), static_cast<ssize_t>(live->cameras.size()));
    // The button is set before the call because toggleShowLiveShot() takes the wanted view from
    // the buttons.
    form->showLiveShot->setChecked(true);
    toggleShowLiveShot();
}

// Writes the calibration to disk only when the playback shot is also the active one; a change made
// on the live shot leaves recorded shots untouched. The shot's own directory is preferred, and
// defaultPath serves when that is empty.
void CWPluginShotManagement::calibrationChanged() {
    std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
    if (!slot || slot != Shot::getActiveShot()) return;
    const std::string directory = !slot->directory.empty() ? slot->directory : slot->defaultPath;
    if (!slot->writeCalibrationAndBackgrounds(directory, false, false, false))
        logWarning("ShotManagement: could not write the calibration into %s", directory.c_str());
}

void CWPluginShotManagement::pluginAdded() {
    if (dock) dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
}

// The shot's metadata must be in the registry before this is called, because an unknown id is
// ignored. The row is then hung under the folder whose path is the shot's parent path, or at the
// top level when no row has that path.
void CWPluginShotManagement::shotAdded(std::string path) {
    const shotid_t id = shotIdFromPath(path);
    if (!ShotMetaDataRegistry::instance().contains(id)) return;
    // Splits at the last slash of either kind: "/p/day/take" gives the name "take" and the parent
    // "/p/day". Without a slash the whole path is the name and the parent path is empty.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parentPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(name)});
    item->setData(0, SHOT_DATA_ROLE, int(itemIsShot));
    item->setData(0, SHOT_DATA_ID, QVariant::fromValue<qulonglong>(id));
    item->setData(0, SHOT_DATA_ACTORS, 0);
    // loadShot() and selectShot() look a shot up by id in this map, so a row without its entry
    // here could not be opened.
    shotPaths[id] = path;

    QTreeWidgetItem* parent = nullptr;
    for (QTreeWidgetItemIterator it(form->shotList); *it && !parent; ++it) {
        auto p = shotPaths.find(itemId(*it));
        if (*it != item && p != shotPaths.end() && p->second == parentPath) parent = *it;
    }
    QTreeWidgetItem* container = parent ? parent : form->shotList->invisibleRootItem();
    // After the last shot that comes before the first shot with a greater path.
    int insertAt = 0;
    // Rows other than shots are passed over and do not move the insertion point. With children
    // folder, a, c and a new b, a sets insertAt to 2 and c ends the loop, so b goes between them.
    // With no smaller shot insertAt stays 0.
    for (int i = 0; i < container->childCount(); ++i) {
        QTreeWidgetItem* child = container->child(i);
        if (itemKind(child) != itemIsShot) continue;
        auto p = shotPaths.find(itemId(child));
        if (p != shotPaths.end() && p->second > path) break;
        insertAt = i + 1;
    }
    container->insertChild(insertAt, item);
    updateItemColumns(item, ShotMetaDataRegistry::instance().get(id));
    installColumnWidgets(item, COLUMN_EDIT_SHOTS);
}

// Draws a red frame while recordingItem is set and nothing otherwise. save() and restore() keep
// the pen and brush from leaking into whatever the viewport paints next.
void CWPluginShotManagement::paintOverlay(CentralWindow* viewport, QPainter* painter) {
    if (!recordingItem || !viewport || !painter) return;
    const QColor colour("#be4948");
    const int w = viewport->width(), h = viewport->height();
    painter->save();
    painter->setPen(QPen(colour, 4));
    painter->drawLine(2, 2, w - 2, 2);
    painter->drawLine(w - 2, 2, w - 2, h - 2);
    painter->drawLine(w - 2, h - 2, 2, h - 2);
    painter->drawLine(2, h - 2, 2, 2);
    // The dot is drawn in odd seconds and left out in even ones, so it blinks as long as the
    // viewport is repainted. At a width of 640 it covers x from 610 to 630, 10 pixels from the top
    // and right edges.
    if (std::time(nullptr) % 2 == 1) {
        painter->setBrush(colour);
        painter->drawEllipse(QRect(w - 30, 10, 20, 20));
    }
    painter->restore();
}

// Hiding bottomPanel takes the shot list, the side buttons and the recording controls with it. The
// timeline and the transport buttons lie outside it and stay visible.
void CWPluginShotManagement::setMinimalMode(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{form->bottomPanel, form->search, form->menu, form->showLiveShot,
                                                     form->showPlaybackShot})
        w->setVisible(!on);
}

timestamp_t CWPluginShotManagement::startRecording(bool recordVideos, bool recordMotion) {
    (void)recordVideos;
    (void)recordMotion;
    // Recording starts through the panel's record control.
    return TIMESTAMP_DUMMY_VALUE;
}
