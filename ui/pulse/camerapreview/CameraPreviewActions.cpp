// What the user does with the devices: the context menus of the list and of
// the previews, choosing cameras for the viewports, image orientation, and the
// panel's answers to viewport focus and camera changes.
#include <QAction>
#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QTreeWidget>

#include <cstring>

#include "camerapreview/CWPluginCameraPreview.h"
#include "camerapreview/CameraPreviewView.h"
#include "camerapreview/ForcePlateSettingsDialog.h"
#include "camerapreview/IMUSettingsDialog.h"
#include "common/framework/CWInterface.h"
#include "common/framework/PreviewDialog.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/viewport/CentralWindow.h"
#include "core/devices/ADBoard.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/misc/log.h"
#include "core/tracking/TrackingNodes.h"
#include "io/video/CameraStreamer.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"

namespace {

// What a menu entry does; kept in the action's data with the entry's device.
enum MenuCommand : int {
    // Counting starts at 1 so that 0, which a default MenuData or an action without the property
    // yields, matches no case in applyMenuChoice.
    CMD_START = 1,
    CMD_STOP,
    CMD_CONNECT,
    CMD_CONNECT_START,
    CMD_DISCONNECT,
    CMD_RESET,
    CMD_ORIENTATION,
    CMD_TRACKING,
    CMD_CALIBRATION,
    CMD_SHOW_PREVIEWS,
    CMD_SHOW_LIST,
    CMD_SHOW_PREVIEW_WINDOW,
    CMD_SET_CALIBRATION_OK,
    CMD_PLATE_SETTINGS,
    CMD_PLATE_ZERO,
    CMD_BOARD_CHECK,
    CMD_NOTHING,
    CMD_DETACH,
    CMD_IMU_SETTINGS,
    CMD_ATTACH,
    CMD_ATTACH_ALL,
    CMD_DRIVE_WRISTS
};

// One instance is reused while a menu is filled: index and id stay the same and the command
// changes from entry to entry. That works because addEntry copies the values into the action.
struct MenuData {
    int command = 0;
    int index = -1;
    uint64_t id = 0;
    int actorId = 0;
    QString joint, stopJoint;
    bool fromView = false;
};

// The values travel as dynamic properties that applyMenuChoice reads back by the same names. A
// name changed on one side alone would read as 0, false or empty text there, without an error.
QAction* addEntry(QMenu& menu, const QString& text, const MenuData& data) {
    QAction* a = menu.addAction(text);
    a->setProperty("command", data.command);
    a->setProperty("index", data.index);
    a->setProperty("deviceId", QVariant::fromValue<qulonglong>(data.id));
    a->setProperty("actorId", data.actorId);
    a->setProperty("joint", data.joint);
    a->setProperty("stopJoint", data.stopJoint);
    a->setProperty("fromView", data.fromView);
    return a;
}

// Lower-case hexadecimal without prefix or padding, so id 255 gives "ff". The text is part of
// settings keys such as "cameraSettings/enableTrackingff"; another format would no longer find the
// values already stored.
QString hexId(uint64_t id) { return QString::asprintf("%zx", size_t(id)); }

void checkLive(Shot& shot) { VELLIM_CHECK(shot.isLiveShot()); }

// A group row has no kind; it still gets the separator of a row.
int groupOrKind(int kind) { return kind == 0 ? 8 : kind; }

} // namespace

// Each entry multiplies the matrix from the right, so it acts on the image as it is currently
// shown. Mirror negates the first column and Flip the second. Clockwise turns (1, 0, 0, 1) into
// (0, 1, -1, 0), a second time into (-1, 0, 0, -1), and Counterclockwise undoes one such step. An
// unknown text returns the matrix unchanged.
std::array<float, 4> orientationAfter(const char* entry, const std::array<float, 4>& m) {
    const float a = m[0], b = m[1], c = m[2], d = m[3];
    if (!std::strcmp(entry, "Mirror")) return {-a, b, -c, d};
    if (!std::strcmp(entry, "Flip")) return {a, -b, c, -d};
    if (!std::strcmp(entry, "Rotate Clockwise")) return {-b, a, -d, c};
    if (!std::strcmp(entry, "Rotate Counterclockwise")) return {b, -a, d, -c};
    return m;
}

// Sets the eight codes one after another on a scratch Camera and compares the results, so the
// relation between code and matrix is defined in Camera alone. Exact comparison works although
// orientationAfter negates zeros, because -0 equals 0.
int orientationCodeOf(const std::array<float, 4>& m) {
    Camera probe;
    for (int code = 1; code <= 8; ++code) {
        probe.setOrientation(code);
        const float* o = probe.getOrientationMatrix();
        if (o[0] == m[0] && o[1] == m[1] && o[2] == m[2] && o[3] == m[3]) return code;
    }
    return 1;
}

// The branches test shot, kind and index together. Without a shot, or with a camera, plate, glove
// or IMU index out of range, none of them applies and the menu has just its last part, the switch
// between the views.
void CWPluginCameraPreview::fillDeviceMenu(QMenu& menu, int index, int kind, bool fromView) {
    Shot_p shot = CWInterface::shownShot();
    MenuData d;
    d.index = index;
    d.fromView = fromView;
    if (shot && kind == PREVIEW_CAMERA && index >= 0 && size_t(index) < shot->cameras.size() &&
        shot->cameras[size_t(index)]) {
        VideoLoader* camera = shot->cameras[size_t(index)];
        d.id = camera->getUid();
        if (shot->isLiveShot()) {
            // A camera of a live shot that is not a CameraStreamer gets no connection entries, but
            // still the orientation and enabling entries below.
            if (auto* streamer = dynamic_cast<CameraStreamer*>(camera)) {
                if (streamer->isConnected()) {
                    d.command = streamer->isStreaming() ? CMD_STOP : CMD_START;
                    addEntry(menu, streamer->isStreaming() ? "Stop" : "Start", d);
                    d.command = CMD_DISCONNECT;
                    addEntry(menu, "Disconnect", d);
                    d.command = CMD_RESET;
                    addEntry(menu, "Reset", d);
                } else {
                    if (fromView) {
                        d.command = CMD_CONNECT_START;
                        addEntry(menu, "Connect+Start", d);
                    }
                    d.command = CMD_CONNECT;
                    addEntry(menu, "Connect", d);
                }
                menu.addSeparator();
            }
        }
        // The four entries share one command, and applyMenuChoice tells them apart by the action's
        // text, which it hands to orientationAfter. These texts must therefore stay identical to
        // the ones compared there; a reworded or translated entry would leave the image as it is.
        d.command = CMD_ORIENTATION;
        for (const char* e : {"Mirror", "Flip", "Rotate Clockwise", "Rotate Counterclockwise"}) addEntry(menu, e, d);
        menu.addSeparator();
        d.command = CMD_TRACKING;
        addEntry(menu, camera->trackingEnabled ? "Disable Tracking" : "Enable Tracking", d);
        d.command = CMD_CALIBRATION;
        addEntry(menu, camera->calibrationEnabled ? "Disable Calibration" : "Enable Calibration", d);
        if (fromView) {
            menu.addSeparator();
            d.command = CMD_SHOW_PREVIEW_WINDOW;
            addEntry(menu, "Show Preview Window", d);
            if (camera->calibrationPending) {
                d.command = CMD_SET_CALIBRATION_OK;
                addEntry(menu, "Set Calibration OK", d);
            }
        }
    } else if (shot && kind == PREVIEW_FORCE_PLATE && index >= 0 && size_t(index) < shot->forcePlates.size()) {
        d.command = CMD_PLATE_SETTINGS;
        addEntry(menu, "Settings...", d);
        d.command = CMD_PLATE_ZERO;
        addEntry(menu, "Zero", d);
    } else if (shot && kind == PREVIEW_GLOVE && !fromView && index >= 0 && size_t(index) < shot->gloves.size()) {
        d.command = CMD_DRIVE_WRISTS;
        QAction* a = addEntry(menu, "Drive Wrists", d);
        // Qt toggles a checkable action when the user triggers it, so applyMenuChoice finds the
        // new state in isChecked() and stores that, without inverting it.
        a->setCheckable(true);
        a->setChecked(UiSettings::instance().getBool("tracking/glovesDriveWrists", false));
    } else if (shot && kind == PREVIEW_IMU && index >= 0 && size_t(index) < shot->imus.size()) {
        IMU* imu = shot->imus[size_t(index)];
        d.id = imu ? imu->getUid() : 0;
        d.command = CMD_NOTHING;
        addEntry(menu, "Set Origin", d);
        if (!fromView && imu) {
            ImuAttachmentNode* node = RealTimeNodeGraph::instance().imuAttachmentNode();
            // Without a node there is no map to take an end iterator from, so a default-built one
            // fills the variable. It must not be compared, which is why the next condition tests
            // node first.
            auto found = node ? node->attachments.find(d.id) : decltype(node->attachments.end())();
            if (node && found != node->attachments.end()) {
                d.command = CMD_DETACH;
                addEntry(menu, QString("Detach from %1").arg(QString::fromStdString(found->second.jointName)), d);
            } else {
                std::vector<int> candidates;
                for (auto& actor : shot->skeletons)
                    if (actor.second.actorMode == 4 || actor.second.actorMode == 5) candidates.push_back(actor.first);
                // Attaching is offered only when a single actor is in mode 4 or 5. With two of
                // them the menu could not tell which one is meant, so the entries are left out.
                if (candidates.size() == 1) {
                    UiSettings& settings = UiSettings::instance();
                    const QString jointKey = "imuSettings/joint" + hexId(d.id);
                    const QString stopKey = "imuSettings/stopJoint" + hexId(d.id);
                    settings.defineText(jointKey, "");
                    settings.defineText(stopKey, "");
                    const QString joint = settings.getText(jointKey), stop = settings.getText(stopKey);
                    Skeleton* skeleton = shot->getSkeleton(candidates[0]);
                    if (skeleton) {
                        // The stored joint name has to exist in this actor's skeleton. If it does
                        // not, both attach entries are left out, including the one for all IMUs.
                        bool has = false;
                        for (const auto& j : skeleton->joints) has = has || j.name == joint.toStdString();
                        if (has) {
                            const QString name = QString::fromStdString(skeleton->name);
                            d.actorId = candidates[0];
                            d.joint = joint;
                            d.stopJoint = stop;
                            d.command = CMD_ATTACH;
                            addEntry(menu, QString("Attach to %1.%2").arg(name, joint), d);
                            d.command = CMD_ATTACH_ALL;
                            addEntry(menu, QString("Attach all IMUs to %1").arg(name), d);
                        }
                    }
                }
            }
        }
        d.command = fromView ? CMD_NOTHING : CMD_IMU_SETTINGS;
        addEntry(menu, "Settings...", d);
    } else if (shot && kind == PREVIEW_AD_BOARD && index >= 0) {
        d.command = CMD_BOARD_CHECK;
        addEntry(menu, "Settings...", d);
        if (fromView) {
            // The running state comes from the stream manager's live list and not from the shot.
            // An index beyond that list, or a null board, counts as not running.
            const std::vector<ADBoard*> boards = StreamManager::instance()->liveDeviceLists().adBoards;
            const bool running = size_t(index) < boards.size() && boards[size_t(index)] &&
                                 boards[size_t(index)]->isRunning();
            addEntry(menu, running ? "Stop" : "Start", d);
        }
    }
    // Kind 0 is a click beside the rows and gets just the view switch. A group row arrives as 8,
    // which matches no device branch, so its menu is a separator and "Show Previews". In the
    // preview view the separator is added only if something stands above it.
    if (kind != 0 && !fromView) menu.addSeparator();
    if (kind != 0 && fromView && !menu.isEmpty()) menu.addSeparator();
    MenuData last;
    last.fromView = fromView;
    last.command = fromView ? CMD_SHOW_LIST : CMD_SHOW_PREVIEWS;
    addEntry(menu, fromView ? "Show List" : "Show Previews", last);
}

// Carries out an entry from the properties stored on its action. Shot and camera are looked up
// anew, because the menu's event loop may have let the shown shot change since the menu was
// filled. Exceptions end here as a warning, since Qt does not support them passing through its
// event handling.
void CWPluginCameraPreview::applyMenuChoice(QAction* action) {
    try {
        const int command = action->property("command").toInt();
        const int index = action->property("index").toInt();
        const uint64_t id = action->property("deviceId").toULongLong();
        const bool fromView = action->property("fromView").toBool();
        Shot_p shot = CWInterface::shownShot();
        UiSettings& settings = UiSettings::instance();
        // Null without an interface or a "track" panel, and the IMU cases then do nothing. The
        // panel's slots are called by name, so this code needs no knowledge of its class.
        auto trackPanel = [&]() -> CWPlugin* {
            return interface ? interface->getPlugin("track").get() : nullptr;
        };
        // Computed for all commands, although for a plate or IMU entry the index counts within
        // another list. Only the camera cases may use it, and they must allow for null.
        VideoLoader* camera = shot && index >= 0 && size_t(index) < shot->cameras.size()
                                  ? shot->cameras[size_t(index)]
                                  : nullptr;
        switch (command) {
        // The five request cases address the device by its id, so they do not depend on the index
        // or on the camera pointer found above.
        case CMD_START: StreamManager::instance()->requestCamera(id, 2); break;
        case CMD_STOP: StreamManager::instance()->requestCamera(id, 3); break;
        case CMD_CONNECT: StreamManager::instance()->requestCamera(id, 0); break;
        case CMD_DISCONNECT: StreamManager::instance()->requestCamera(id, 1); break;
        case CMD_CONNECT_START: StreamManager::instance()->requestCamera(id, 4); break;
        case CMD_RESET:
            // The cast gives null for a null camera as well as for one of another type, so both
            // are ignored.
            if (auto* streamer = dynamic_cast<CameraStreamer*>(camera)) streamer->reset();
            break;
        case CMD_ORIENTATION: {
            if (!camera) break;
            // Installed records are shared and never change: change copies of
            // every record and install them again.
            std::map<int32_t, Camera> records = camera->getCalibrations();
            // A camera without records gets one under key 0, copied from its current camera, so
            // that the loop below has something to turn.
            if (records.empty()) records.emplace(0, *camera->getCamera(-1));
            const QByteArray entry = action->text().toUtf8();
            for (auto& r : records) {
                const float* o = r.second.getOrientationMatrix();
                // Each record is turned from its own matrix, so records with different
                // orientations keep their difference. The four values are copied into an array
                // before setOrientation changes the record.
                r.second.setOrientation(orientationCodeOf(orientationAfter(entry.constData(), {o[0], o[1], o[2], o[3]})));
            }
            camera->setCalibrations(records);
            if (fromView)
                emit ui.graphicsView->orientationChanged(index);
            else
                orientationChanged(index);
            break;
        }
        case CMD_TRACKING:
            if (!camera) break;
            // The flag takes effect on the camera at once and is also stored under the device's
            // id, so the setting follows the device and not its place in the list.
            camera->trackingEnabled = !camera->trackingEnabled;
            settings.setBool(("cameraSettings/enableTracking" + hexId(id)).toUtf8().constData(),
                             camera->trackingEnabled);
            break;
        case CMD_CALIBRATION:
            if (!camera) break;
            camera->calibrationEnabled = !camera->calibrationEnabled;
            settings.setBool(("cameraSettings/enableCalibration" + hexId(id)).toUtf8().constData(),
                             camera->calibrationEnabled);
            break;
        case CMD_SHOW_PREVIEWS:
            ui.deviceList->hide();
            ui.graphicsView->show();
            settings.setBool("cameraPreview/showList", false);
            break;
        case CMD_SHOW_LIST: emit ui.graphicsView->showList(); break;
        case CMD_SHOW_PREVIEW_WINDOW:
            if (interface) interface->addPreview(index);
            break;
        // Takes the detected corners over as the accepted ones in all records of the camera,
        // installs the records and then writes the calibration. The order matters, as writing
        // first would save the old corners. If writing fails, the new corners remain installed and
        // a warning is logged.
        case CMD_SET_CALIBRATION_OK: {
            if (!camera || !shot) break;
            std::map<int32_t, Camera> records = camera->getCalibrations();
            for (auto& r : records) r.second.corners = r.second.detectedCorners;
            camera->setCalibrations(records);
            if (!shot->writeCalibrationAndBackgrounds("", false, false, false))
                logWarning("camera preview: the confirmed calibration could not be written");
            break;
        }
        case CMD_PLATE_SETTINGS: openForcePlateDialog(index); break;
        case CMD_PLATE_ZERO:
            // The cast to size_t turns a negative index into a very large number, so this one
            // comparison rejects -1 too.
            if (shot && size_t(index) < shot->forcePlates.size() && shot->forcePlates[size_t(index)])
                shot->forcePlates[size_t(index)]->zero();
            break;
        case CMD_BOARD_CHECK:
            if (shot) checkLive(*shot);
            break;
        case CMD_DETACH:
            if (CWPlugin* track = trackPanel())
                QMetaObject::invokeMethod(track, "detachIMU", Q_ARG(uint64_t, uint64_t(id)));
            break;
        case CMD_ATTACH:
            if (CWPlugin* track = trackPanel())
                {
                    // The panel's slots take the sensor id and joint names in
                    // its own types; a call by name must name them exactly.
                    const uint64_t imuId = uint64_t(id);
                    const int actorId = action->property("actorId").toInt();
                    const std::string joint = action->property("joint").toString().toStdString();
                    const std::string stopJoint = action->property("stopJoint").toString().toStdString();
                    const bool setParameters = true;
                    bool attached = false;
                    QMetaObject::invokeMethod(track, "attachIMUToSkeletonAndJoint", Q_RETURN_ARG(bool, attached),
                                              Q_ARG(uint64_t, imuId), Q_ARG(int, actorId),
                                              Q_ARG(std::string, joint), Q_ARG(std::string, stopJoint),
                                              Q_ARG(bool, setParameters));
                }
            break;
        case CMD_ATTACH_ALL:
            if (CWPlugin* track = trackPanel())
                QMetaObject::invokeMethod(track, "attachAllIMUsToSkeleton",
                                          Q_ARG(int, action->property("actorId").toInt()));
            break;
        case CMD_IMU_SETTINGS: openIMUDialog(id); break;
        case CMD_DRIVE_WRISTS: settings.setBool("tracking/glovesDriveWrists", action->isChecked()); break;
        default: break;
        }
    } catch (const std::exception& e) {
        logWarning("camera preview: %s", e.what());
    }
}

void CWPluginCameraPreview::openForcePlateDialog(int index) {
    Shot_p shot = CWInterface::shownShot();
    // The menu entry may be older than the shot now shown, so the plate is checked again before
    // the dialog receives its pointer.
    if (!shot || index < 0 || size_t(index) >= shot->forcePlates.size() || !shot->forcePlates[size_t(index)]) return;
    auto* dialog = new ForcePlateSettingsDialog(shot->forcePlates[size_t(index)], interface);
    // The plate belongs to the shot: a shot change closes the dialog.
    connect(this, &CWPluginCameraPreview::shownShotChanged, dialog, &QDialog::close);
    if (dialogOpened) dialogOpened(dialog);
    dialog->show();
}

// The dialog gets the sensor's id and the attachment node instead of a pointer to an IMU of the
// shot, so it is not tied to shownShotChanged as the plate dialog is. open() returns at once, with
// the dialog still showing.
void CWPluginCameraPreview::openIMUDialog(uint64_t id) {
    auto* dialog = new IMUSettingsDialog(id, RealTimeNodeGraph::instance().imuAttachmentNode(), interface);
    if (dialogOpened) dialogOpened(dialog);
    dialog->open();
}

void CWPluginCameraPreview::openContextMenu(const QPoint& pos) {
    try {
        // A child of the list, so that it wears the window's style sheet.
        QMenu menu(ui.deviceList);
        // The position is relative to the list's viewport, which begins below the header. For that
        // reason the viewport, and not the list, converts it to global coordinates further down.
        QTreeWidgetItem* row = ui.deviceList->itemAt(pos);
        if (row)
            fillDeviceMenu(menu, row->data(0, Qt::UserRole).toInt(), groupOrKind(row->data(0, Qt::UserRole + 1).toInt()),
                           false);
        else
            fillDeviceMenu(menu, 0, 0, false);
        const QPoint global = ui.deviceList->viewport()->mapToGlobal(pos);
        QAction* chosen = execMenu ? execMenu(menu, global) : menu.exec(global);
        // The actions belong to the menu on the stack, so the choice has to be applied before this
        // block ends. A menu closed without a choice gives null.
        if (chosen) applyMenuChoice(chosen);
    } catch (const std::exception& e) {
        logWarning("camera preview: %s", e.what());
    }
}

void CWPluginCameraPreview::orientationChanged(int cam) {
    try {
        Shot_p shot = CWInterface::shownShot();
        if (!interface || !shot || cam < 0 || size_t(cam) >= shot->cameras.size()) return;
        // The first viewport showing the camera gets the changed record directly. The notification
        // after the loop goes out even if no viewport shows it.
        for (CentralWindow* v : interface->getViewports()) {
            if (v && v->cameraIndex == cam) {
                v->setCamera(cam, *shot->cameras[size_t(cam)]->getCamera(-1));
                break;
            }
        }
        interface->notifyCalibrationChanged();
    } catch (const std::exception& e) {
        logWarning("camera preview: %s", e.what());
    }
}

// Brings a camera into a viewport in one of two ways. A focused preview window that shows another
// camera takes the new one itself. Otherwise the selected entries may be laid out over the
// viewports, and the focused viewport is set when at most one entry was selected.
void CWPluginCameraPreview::cameraSelected(int cam) {
    try {
        Shot_p shot = CWInterface::shownShot();
        CentralWindow* focused = interface ? interface->focusedViewport : nullptr;
        // For an index outside the shot's cameras the viewport's own record is used again, so
        // setCamera still has a valid record to take.
        auto recordFor = [&](CentralWindow* v) -> Camera {
            if (shot && cam >= 0 && size_t(cam) < shot->cameras.size() && shot->cameras[size_t(cam)])
                return *shot->cameras[size_t(cam)]->getCamera(-1);
            return v->camera;
        };
        bool handled = false;
        if (focused && focused->cameraIndex != cam && focused->isPreview) {
            // Marks viewport changes that the panel makes itself. An exception from setCamera
            // would skip the reset two lines on, so the catch block clears the flag as well.
            changingViewports = true;
            focused->setCamera(cam, recordFor(focused));
            changingViewports = false;
            handled = true;
        }
        if (!handled) {
            size_t listed = 0;
            const int mode = interface ? interface->windowMode : 0;
            if (interface && (mode == 0 || mode == 4)) {
                // The selection is an unordered set; sorting gives the layout a fixed order, so
                // {5, 1, 3} is passed on as 1, 3, 5.
                std::vector<int> entries(ui.graphicsView->selectedEntries.begin(),
                                         ui.graphicsView->selectedEntries.end());
                std::sort(entries.begin(), entries.end());
                listed = entries.size();
                if (!entries.empty()) {
                    changingViewports = true;
                    interface->showCameraSelection(entries);
                    changingViewports = false;
                }
                currentEntry = cam;
            }
            // Read again in case showCameraSelection has moved the focus or replaced the viewport.
            focused = interface ? interface->focusedViewport : nullptr;
            // With several entries selected, the layout just made must stand, so the focused
            // viewport is left alone. In window modes other than 0 and 4 the count stays 0, and
            // the focused viewport takes the camera whatever is selected.
            if (listed <= 1 && focused && focused->cameraIndex != cam) {
                changingViewports = true;
                focused->setCamera(cam, recordFor(focused));
                changingViewports = false;
            }
        }
        showSelection();
    } catch (const std::exception& e) {
        changingViewports = false;
        logWarning("camera preview: %s", e.what());
    }
}

void CWPluginCameraPreview::selectionChanged() {
    // Positions in deviceItems are the entry numbers that the previews use, so the rows' selection
    // can be handed to the view as it is. This must happen before cameraSelected, which reads the
    // view's selection.
    std::unordered_set<int> selection;
    for (size_t i = 0; i < deviceItems.size(); ++i)
        if (deviceItems[i]->isSelected()) selection.insert(int(i));
    ui.graphicsView->selectedEntries = selection;
    QTreeWidgetItem* current = ui.deviceList->currentItem();
    // A current row of another kind still updates the selection in the previews, but leaves the
    // viewports unchanged.
    if (current && current->data(0, Qt::UserRole + 1).toInt() == PREVIEW_CAMERA)
        cameraSelected(current->data(0, Qt::UserRole).toInt());
}
