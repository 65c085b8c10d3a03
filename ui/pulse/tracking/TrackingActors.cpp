// The actor list: its rows and icons, the three row buttons, mode changes,
// removing and renaming actors, the scaling status label, the search-area
// overlay on the cameras and the snapping settings.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cstdlib>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/camera/CameraBase.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/StreamManager.h"
#include "plugininterface/PluginInterface.h"
#include "shotmanagement/PluginBroadcast.h"
#include "tracking/CWPluginTracking.h"
#include "tracking/TrackingPanelSupport.h"

using tracking_panel::isActorShown;
using tracking_panel::setActorShown;

namespace {

// Keeps the actor list in step with the current shot: the shot holds each actor's mode, colour and
// name, and the rows are rebuilt or repainted from it. A click on a row goes through setStatus to
// applyActorMode, which changes the shot and may switch the general search back on, after which
// the list, search timer and tracking parameters are refreshed. The general search has no actor of
// its own; it is the row with id -1, and its state lives in the searching flag, which the icons
// and the camera overlay also read. Edits to a recorded shot mark it as needing to be saved, while
// live shots are left unmarked.
const char* const SEARCHING_ICON = ":/Ravarid/searching.png";
const char* const INACTIVE_ICON = ":/Ravarid/inactive.png";
const char* const TRACKING_ICON = ":/Ravarid/tracking.png";
const char* const TOGGLE_ON = ":/Ravarid/toggle-on.png";
const char* const TOGGLE_OFF = ":/Ravarid/toggle-off.png";
const char* const EYE_OPEN = ":/dark/eye_open.png";
const char* const EYE_CLOSED = ":/dark/eye_closed.png";

// Scaling shares the tracking icon and searching for recolor shares the searching one. Any other
// mode, preloaded included, falls through to the inactive icon.
const char* modeIcon(int mode) {
    if (mode == ACTOR_MODE_SEARCHING || mode == ACTOR_MODE_SEARCHING_FOR_RECOLOR) return SEARCHING_ICON;
    if (mode == ACTOR_MODE_SCALING || mode == ACTOR_MODE_TRACKING) return TRACKING_ICON;
    return INACTIVE_ICON;
}

// Linear search over the id stored in each row; the first match wins. The result is null when no
// row carries the id, which is the case for preloaded actors because updateActorList gives them no
// row. The pointer is good until the list is next cleared.
QListWidgetItem* rowOf(QListWidget* list, int id) {
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->data(CWPluginTracking::ACTOR_ID_ROLE).toInt() == id) return list->item(r);
    return nullptr;
}

} // namespace

// ---- modes

void CWPluginTracking::setStatus(int id, Shot::SkeletonMode status) {
    try {
        // An id without a row is ignored, so a mode can be set here for listed actors and, through
        // -1, for the search row, but not before updateActorList has built the list.
        if (ui.characters->count() == 0 || !rowOf(ui.characters, id)) return;
        std::shared_ptr<Shot> shot = currentShot();
        // The old mode has to be read before applyActorMode overwrites it, since the test for
        // leaving the scaling mode below compares old and new. For the search row it is fixed to
        // inactive, so that test cannot succeed for id -1.
        const int prev = (id == -1 || !shot) ? ACTOR_MODE_INACTIVE : shot->getSkeletonMode(id);
        if (id == -1) {
            // For the search row any status other than searching counts as stopped. The flag is
            // set first because updateSearchAreaOverlay reads it to choose between drawing and
            // clearing the region.
            searching = status == ACTOR_MODE_SEARCHING;
            ui.search->setText(searching ? "Stop Searching" : "Start Searching");
            if (QListWidgetItem* row = rowOf(ui.characters, -1))
                row->setIcon(QIcon(searching ? SEARCHING_ICON : INACTIVE_ICON));
            updateSearchAreaOverlay();
        } else {
            applyActorMode(shot.get(), id, status);
        }
        // Drops the scaling job once the actor has really left the scaling mode. The shot is asked
        // again instead of trusting the requested status, because setSkeletonEnabled may have
        // refused the change.
        if (prev == ACTOR_MODE_SCALING && shot && shot->getSkeletonMode(id) != ACTOR_MODE_SCALING)
            RealTimeNodeGraph::instance().deleteActorScalingQuest(id);
        updateSearchTimer();
        updateParameters(true, -1, nullptr);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::setStatus: %s", e.what());
    }
}

// Changes one actor's mode and then decides whether the general search should resume. An unchanged
// mode returns at once, so repeating a status has no side effects. The call back into setStatus
// uses id -1, which does not come through here again, so the recursion ends after one level.
void CWPluginTracking::applyActorMode(Shot* shot, int id, int mode) {
    if (!shot || shot->getSkeletonMode(id) == mode) return;
    // The change is logged and announced just when the shot accepts it; the search check below
    // runs either way.
    if (shot->setSkeletonEnabled(id, mode)) {
        logActorStatusChange(id, mode);
        if (interface) interface->notifySkeletonChanged(id);
    }
    UiSettings& s = UiSettings::instance();
    if (s.getBool("tracking/alwaysSearch")) {
        // Actors being scaled or tracked use up the limit; searching and inactive ones do not.
        // With a limit of 2 and one tracked actor the count is 1 and the search restarts; with two
        // it is 2, the comparison fails and the search is left as it is.
        int count = 0;
        for (int other : shot->actorIds()) {
            const int m = shot->getSkeletonMode(other);
            if (m == ACTOR_MODE_SCALING || m == ACTOR_MODE_TRACKING) ++count;
        }
        if (count < s.getInt("tracking/maxNumSkeletons")) {
            logNoteColored(2, "skeleton mode -> reactivating search");
            setStatus(-1, ACTOR_MODE_SEARCHING);
            // While the search is kept running by the setting, the button that would stop it is
            // disabled.
            ui.search->setEnabled(false);
        } else {
            logNoteColored(4, "skeleton mode -> not reactivating search, have %d skeletons", count);
        }
    }
}

// Paints the actor's colour as a filled circle on a transparent 32 by 32 image, used as the third
// button of a row. Without a shot the circle is white.
QImage CWPluginTracking::makeColorIcon(int id) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    std::shared_ptr<Shot> shot = currentShot();
    const ActorColor c = shot ? shot->getSkeletonColor(id) : ActorColor{1, 1, 1};
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Colour channels are floats from 0 to 1 and the conversion cuts off the fraction, so 0.5
    // becomes 127.
    p.setBrush(QColor(int(c[0] * 255), int(c[1] * 255), int(c[2] * 255), 255));
    p.drawEllipse(0, 0, 32, 32);
    return image;
}

// Handles the three buttons of a row: 0 toggles the actor's mode, 1 its visibility and 2 its
// colour. The id is taken from the row, and the search row or an actor that has left the shot is
// ignored.
void CWPluginTracking::clickedCharacterButton(int button, QModelIndex mi) {
    try {
        QListWidgetItem* row = ui.characters->item(mi.row());
        if (!row) return;
        const int id = row->data(ACTOR_ID_ROLE).toInt();
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot || id == -1 || shot->findActor(id) == shot->skeletons.end()) return;
        const bool live = shot->isLiveShot();
        if (button == 0) {
            int mode = ACTOR_MODE_INACTIVE;
            bool shown = false;
            // An inactive actor is switched on and shown: in a live shot it must first be searched
            // for, in a recorded one it goes straight to tracking. From any other mode the button
            // switches it off and hides it.
            if (shot->getSkeletonMode(id) == ACTOR_MODE_INACTIVE) {
                mode = live ? ACTOR_MODE_SEARCHING : ACTOR_MODE_TRACKING;
                shown = true;
            } else if (ui.deleteStoppedSkeletons->isChecked() && live) {
                logNote("deleting stopped skeleton");
                // A preloaded actor stays in the shot but is skipped by updateActorList, so its
                // row disappears from the list.
                mode = ACTOR_MODE_PRELOADED;
            }
            // Mode and visibility are both set before the list is rebuilt, because the rebuild
            // reads them for the toggle and eye pictures. The rebuild clears the widget and
            // deletes its items, so row must not be used after it in this branch.
            setStatus(id, mode);
            setActorShown(*shot, id, shown);
            updateActorList();
            if (!live) {
                shot->needsSaving = true;
                if (interface) interface->setNeedsSaving(true);
            }
        } else if (button == 1) {
            const bool shown = !isActorShown(*shot, id);
            setActorShown(*shot, id, shown);
            characterButtonDelegate->setListItemButtonPixmap(row, 1, QPixmap(shown ? EYE_OPEN : EYE_CLOSED));
        } else if (button == 2) {
            const ActorColor c = shot->getSkeletonColor(id);
            const QColor start(int(c[0] * 255), int(c[1] * 255), int(c[2] * 255), 255);
            // The flag is raised for as long as the modal colour dialog is open and lowered as
            // soon as it returns, whether or not a colour was picked.
            NamedFlags::instance().setBool("fileDialogOpen", true);
            const QColor picked = QColorDialog::getColor(
                start, interface ? static_cast<QWidget*>(interface->mainWindow) : nullptr, QString());
            NamedFlags::instance().setBool("fileDialogOpen", false);
            // A cancelled dialog returns an invalid colour, and then the actor keeps the one it
            // had. Otherwise the 0 to 255 channels are scaled back to 0 to 1, so 255 is stored as
            // 1.0.
            if (picked.isValid()) {
                shot->setSkeletonColor(id,
                                       ActorColor{float(picked.red() / 255.0), float(picked.green() / 255.0),
                                                  float(picked.blue() / 255.0)});
                characterButtonDelegate->setListItemButtonPixmap(row, 2,
                                                                 QPixmap::fromImage(makeColorIcon(id)));
                // With a static skeleton colour in use, the picked colour also becomes that shared
                // setting, so it is no longer a matter of this one actor.
                if (UiSettings::instance().getBool("rendering/staticSkeletonColor"))
                    UiSettings::instance().setColor(
                        "rendering/skeletonColor",
                        SettingsColor(picked.red(), picked.green(), picked.blue(), 255));
            }
        }
        if (interface) interface->requestRefresh();
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::clickedCharacterButton: %s", e.what());
    }
}

void CWPluginTracking::removeActor(int id) {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot || shot->findActor(id) == shot->skeletons.end()) {
            logWarning("cannot remove skeleton %x. no such skeleton", id);
            return;
        }
        // The actor leaves the shot first, so that both the parameter update and the rebuilt list
        // work from a shot without it.
        shot->removeActor(id);
        updateParameters(true, -1, nullptr);
        updateActorList();
        if (!shot->isLiveShot()) {
            shot->needsSaving = true;
            if (interface) interface->setNeedsSaving(true);
        }
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::removeActor: %s", e.what());
    }
}

void CWPluginTracking::renameActor(QListWidgetItem* item) {
    try {
        if (!item) return;
        const int id = item->data(ACTOR_ID_ROLE).toInt();
        std::shared_ptr<Shot> shot = currentShot();
        Skeleton* skel = shot ? shot->getSkeleton(id) : nullptr;
        if (!skel) return;
        const std::string text = item->text().toStdString();
        logNote("CWPluginTracking::renameActor %x, %s", id, text.c_str());
        // An edit that leaves the name as it was stops here, so the actor is not marked modified
        // and the plugins are not told of a rename.
        if (text == skel->getName()) return;
        shot->setSkeletonName(id, text);
        shot->setActorModified(id, true);
        updateActorIcons();
        plugininterface::renamePluginActor(id, text);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::renameActor: %s", e.what());
    }
}

void CWPluginTracking::rerunPostFilter() {
    std::shared_ptr<Shot> shot = currentShot();
    // Filtering applies to recorded shots, and a second run is refused while one is still going
    // on.
    if (!shot || shot->isLiveShot()) return;
    if (shot->getRunningFilter()) {
        if (interface)
            interface->showWarningMessageBox("Filter Running",
                                             "The post filter is already running.\nCheck the status bar.");
        return;
    }
    shot->startPoseFilter(-1, -1, false);
    // The shot is marked as needing to be saved when the filter is started, not when it finishes.
    shot->needsSaving = true;
    if (interface) interface->setNeedsSaving(true);
}

// ---- the list

void CWPluginTracking::updateActorList() {
    {
        // Signals stay blocked while rows are cleared, inserted and selected, so that listeners do
        // not take the rebuild for edits or selections by the user. The block ends with this
        // scope, before the icons are refreshed and the other panels are told.
        const QSignalBlocker block(ui.characters);
        ui.characters->clear();
        // Clearing the list loses the current row, so the selected actor is looked up by id and
        // made current again at the end. If it is no longer listed, current stays null and no row
        // is chosen.
        const int selected = NamedFlags::instance().getInt("skeletons/selected");
        std::shared_ptr<Shot> shot = currentShot();
        QListWidgetItem* current = nullptr;
        if (shot) {
            for (int id : shot->actorIds()) {
                const int mode = shot->getSkeletonMode(id);
                if (mode == ACTOR_MODE_PRELOADED) continue;
                Skeleton* skel = shot->getSkeleton(id);
                const QList<QPixmap> pixmaps = {QPixmap(TOGGLE_ON),
                                                QPixmap(isActorShown(*shot, id) ? EYE_OPEN : EYE_CLOSED),
                                                QPixmap::fromImage(makeColorIcon(id))};
                QListWidgetItem* row = characterButtonDelegate->makeListItem(
                    QString::fromStdString(skel ? skel->getName() : std::string()),
                    VellimItemDelegate::BUTTONS_SHOWN, pixmaps);
                row->setFlags(row->flags() | Qt::ItemIsEditable);
                row->setData(ACTOR_ID_ROLE, id);
                row->setIcon(QIcon(modeIcon(mode)));
                // Each row starts with the toggle on and an inactive actor has it replaced here.
                // updateActorIcons later blanks the toggle of actors being searched for.
                if (mode == ACTOR_MODE_INACTIVE)
                    characterButtonDelegate->setListItemButtonPixmap(row, 0, QPixmap(TOGGLE_OFF));
                const int count = ui.characters->count();
                // Each new row goes in front of the last one, so the first actor ends up at the
                // bottom: ids 1, 2, 3 give the order 2, 3, 1. The search row is then put on top of
                // them.
                ui.characters->insertItem(count == 0 ? 0 : count - 1, row);
                logNote("ui.characters->insertItem: %x", id);
                if (id == selected) current = row;
            }
        }
        QListWidgetItem* searchRow = characterButtonDelegate->makeListItem("<drag new skeleton>", 0);
        searchRow->setData(ACTOR_ID_ROLE, -1);
        searchRow->setData(SEARCH_ROW_ROLE, -1);
        searchRow->setIcon(QIcon(searching ? SEARCHING_ICON : INACTIVE_ICON));
        ui.characters->insertItem(0, searchRow);
        if (current) ui.characters->setCurrentItem(current);
    }
    updateActorIcons();
    // The other panels hear of the new list; this panel's own shotChanged
    // comes back here and is left out.
    if (interface && !notifyingShotChange) {
        notifyingShotChange = true;
        // The flag has to be cleared on an exception as well; if it stayed set, later list updates
        // would no longer notify the other panels.
        try {
            interface->notifyShotChanged();
        } catch (...) {
            notifyingShotChange = false;
            throw;
        }
        notifyingShotChange = false;
    }
}

void CWPluginTracking::updateActorIcons() {
    {
        // Changing an item's icon makes the list emit itemChanged, the same signal a rename by the
        // user gives, so signals are blocked during the repaint.
        const QSignalBlocker block(ui.characters);
        std::shared_ptr<Shot> shot = currentShot();
        for (int r = 0; r < ui.characters->count(); ++r) {
            QListWidgetItem* row = ui.characters->item(r);
            const int id = row->data(ACTOR_ID_ROLE).toInt();
            // The search row takes its mode from the searching flag, since the shot knows no actor
            // for it. It has no buttons either and is left after its icon is set.
            const int mode = id == -1 ? (searching ? ACTOR_MODE_SEARCHING : ACTOR_MODE_INACTIVE)
                                      : (shot ? shot->getSkeletonMode(id) : ACTOR_MODE_INACTIVE);
            row->setIcon(QIcon(modeIcon(mode)));
            if (id == -1) continue;
            // An actor still being searched for is neither on nor off, so its toggle picture is
            // left empty; scaling and tracking both show it as on.
            if (mode == ACTOR_MODE_SEARCHING || mode == ACTOR_MODE_SEARCHING_FOR_RECOLOR)
                characterButtonDelegate->setListItemButtonPixmap(row, 0, QPixmap());
            else if (mode == ACTOR_MODE_INACTIVE)
                characterButtonDelegate->setListItemButtonPixmap(row, 0, QPixmap(TOGGLE_OFF));
            else
                characterButtonDelegate->setListItemButtonPixmap(row, 0, QPixmap(TOGGLE_ON));
        }
    }
    updateSearchTimer();
}

// Shows one scaling job at a time in the label and moves to the next job on every third call. With
// jobs A and B and A shown last, two more calls show A, the third shows B, and B then stays for
// two further calls.
void CWPluginTracking::updateActorInitializationStatus() {
    try {
        std::vector<ActorScalingProgress> entries;
        if (scalingStatusSource) scalingStatusSource(entries);
        if (entries.empty()) {
            ui.scalingStatus->setText("Idle");
            ui.scalingStatus->setStyleSheet(
                "QLabel { font-style: bold; color: white; border-radius: 6px; padding: 2 2 "
                "2 2; background: #696969; }");
            return;
        }
        // The job shown last is found again by actor id, because the list is fetched anew and
        // positions may have shifted. If that job is gone, the display starts over at the first
        // entry.
        size_t a = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].actorId == statusLastId) a = i;
        if (++statusCounter == 3) {
            statusCounter = 0;
            // The remainder brings the last entry back to the first; the empty list has already
            // returned, so the division is never by zero.
            a = (a + 1) % entries.size();
        }
        statusLastId = entries[a].actorId;
        std::shared_ptr<Shot> shot = currentShot();
        Skeleton* skel = shot ? shot->getSkeleton(entries[a].actorId) : nullptr;
        const float progress = entries[a].progress;
        ui.scalingStatus->setText(QString::asprintf("%s: %s %d%%", skel ? skel->getName().c_str() : "",
                                                    entries[a].text.c_str(), int(progress * 100)));
        // The two middle stops lie 0.01 on either side of the progress, so 0.5 gives 0.49 and
        // 0.51. The limits keep them within 0 and 1 at the ends: progress 0 gives 0 and 0.01.
        ui.scalingStatus->setStyleSheet(QString::asprintf(
            "QLabel { font-style: bold; color: white; border-radius: 6px; padding: 2 2 2 2; background: "
            "qlineargradient( x1:0 y1:0, x2:1 y2:0, stop:0 #bebe48, stop:%f #bebe48, stop:%f #4948be stop:1 "
            "#4948be); }",
            double(std::max(0.0f, progress - 0.01f)), double(std::min(1.0f, progress + 0.01f))));
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::updateActorInitializationStatus: %s", e.what());
    }
}

// Marks the search area in each active camera's picture, or removes the mark when the general
// search is off. The area is treated as an upright box whose eight corners are projected, and the
// rectangle around the projected points becomes the region.
void CWPluginTracking::updateSearchAreaOverlay() {
    std::vector<std::shared_ptr<CameraBase>> cameras;
    StreamManager::getCameraIds(cameras);
    if (!searching) {
        for (const auto& cam : cameras)
            if (cam && cam->isActive()) cam->clearHighlightRegion(SEARCH_AREA_REGION);
        return;
    }
    float area[4];
    float heading = 0;
    getSearchArea(area, heading);
    for (const auto& cam : cameras) {
        if (!cam || !cam->isActive()) continue;
        std::shared_ptr<const Camera> record = cam->getCamera(-1);
        if (!record) continue;
        const CamMat4& P = record->getProjection();
        // The limits start far outside any picture, so the first corner replaces both the minimum
        // and the maximum.
        float minU = 1e30f, minV = 1e30f, maxU = -1e30f, maxV = -1e30f;
        for (float h : {0.0f, 2200.0f})
            for (float dx : {-1.0f, 1.0f})
                for (float dz : {-1.0f, 1.0f}) {
                    // The box reaches the radius area[3] to each side of the centre in x and z.
                    // With centre 0, 0 and radius 1000 the corners lie at plus and minus 1000,
                    // once at height 0 and once at 2200.
                    const float X[4] = {area[0] + dx * area[3], h, area[2] + dz * area[3], 1.0f};
                    float r[3] = {0, 0, 0};
                    for (int row = 0; row < 3; ++row)
                        for (int col = 0; col < 4; ++col)
                            r[row] += P(row, col) * X[col];
                    // Dividing by the third component turns the homogeneous result of the 3 by 4
                    // projection into picture coordinates.
                    const float u = r[0] / r[2], v = r[1] / r[2];
                    minU = std::min(minU, u);
                    maxU = std::max(maxU, u);
                    minV = std::min(minV, v);
                    maxV = std::max(maxV, v);
                }
        const float aspect = record->getImageAspect();
        auto clampTo = [](float x, float lo, float hi) { return std::max(lo, std::min(hi, x)); };
        // Picture coordinates run from 0 to 1 across and from 0 to the aspect value down, so v has
        // its own upper limit. A u range of -0.2 to 0.4 becomes 0 to 0.4 with width 0.4; a box
        // wholly beside the picture shrinks to width 0.
        minU = clampTo(minU, 0, 1);
        maxU = clampTo(maxU, 0, 1);
        minV = clampTo(minV, 0, aspect);
        maxV = clampTo(maxV, 0, aspect);
        cam->setHighlightRegion(SEARCH_AREA_REGION, minU, minV, maxU - minU, maxV - minV);
    }
}

// ---- snapping settings

void CWPluginTracking::skeletonChanged() {
    try {
        UiSettings& s = UiSettings::instance();
        s.setBool("actors/withFingers", ui.withFingers->isChecked());
        s.setBool("actors/withFace", ui.withFace->isChecked());
        s.setBool("actors/withRibs", ui.withRibs->isChecked());
        s.setBool("actors/withTwistBones", ui.withTwistBones->isChecked());
        const bool builtinShown =
            s.getInt("actors/selectedIndex") == 0 && ui.defaultSkeletons->currentText() == "builtin";
        // The group title names the chosen extras just while the builtin skeleton is the one on
        // display, so that the title of another skeleton is not overwritten.
        if (builtinShown) {
            const bool face = ui.withFace->isChecked(), fingers = ui.withFingers->isChecked();
            ui.skeletonOptions->setTitle(face && fingers ? "Skeleton with Face and Fingers"
                                         : face          ? "Skeleton with Face"
                                         : fingers       ? "Skeleton with Fingers"
                                                         : "Builtin Skeleton");
        }
        // The builtin skeleton is rebuilt unless the list holds a single entry that is something
        // else. With one entry of another name nothing is built; with two entries it is built even
        // if another one is selected.
        if (!(defaultSnapSkeletons.size() == 1 && ui.defaultSkeletons->itemText(0) != "builtin"))
            buildBuiltinSkeleton();
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::skeletonChanged: %s", e.what());
    }
}

void CWPluginTracking::updateActorInitializationSettings() {
    UiSettings& s = UiSettings::instance();
    // The combo box is stored as a yes or no: index 0 is off and any other index is on.
    s.setBool("actorInitialization/quickScaling", ui.quickScaling->currentIndex() != 0);
    s.setReal("actorInitialization/searchAreaRad", ui.searchAreaRadius->value());
    s.setReal("actorInitialization/searchAreaX", ui.searchAreaX->value());
    s.setReal("actorInitialization/searchAreaZ", ui.searchAreaZ->value());
    s.setReal("actorInitialization/searchOrientation", ui.searchOrientation->value());
    s.setBool("actorInitialization/useSearchOrientation", ui.useSearchOrientation->isChecked());
    s.setBool("actorInitialization/searchAreaLocked", ui.searchAreaLocked->isChecked());
    s.setInt("tracking/numScalingPoses", ui.numScalingPoses->value());
    // The lock takes precedence over the orientation check box. With neither ticked, the
    // orientation field keeps the state it had.
    if (ui.searchAreaLocked->isChecked())
        ui.searchOrientation->setEnabled(false);
    else if (ui.useSearchOrientation->isChecked())
        ui.searchOrientation->setEnabled(true);
    // The region is redrawn at once so that it follows the edited values; with the search off
    // there is no region to move.
    if (searching) updateSearchAreaOverlay();
}
