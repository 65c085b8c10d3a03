// The main window's file operations on the current shot: importing a camera
// calibration of any supported kind, exporting the shot's calibration,
// checking a folder of background images, saving the shot, and asking every
// camera device to connect and start.
#include "mainwindow/Recorder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/camera/CameraBase.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationFile.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"

namespace {

// Every dialog in this code opens through withFileDialogOpen in the folder stored as
// "directories/calibration", and an empty answer ends the operation before the shot is touched.
// Import and export take their shot from currentShot and then work on its cameras one by one,
// import pairing them with file records through matchCamera. Only loadCalibration writes the
// folder back, so export and the background check start where the last import was. Saving the shot
// acts on the active shot only while that is the playback shot, and its result tells a caller
// whether edits are still unsaved.
QString storedText(const char* key) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getText(key) : QString();
}

// The stored integer is taken as a set of QFileDialog option bits, and a missing key gives 0,
// which means no options. The same value serves the open and the save dialogs, so a bit meant for
// one also reaches the other.
QFileDialog::Options dialogOptions() {
    UiSettings& s = UiSettings::instance();
    return QFileDialog::Options(s.contains("qfileDialogFlags") ? s.getInt("qfileDialogFlags") : 0);
}

// Runs one modal file dialog with "fileDialogOpen" set while it is open.
template <class Run> QString withFileDialogOpen(Run run) {
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
    QString answer;
    try {
        answer = run();
    } catch (...) {
        // Without this reset an exception from the dialog would leave the flag set after the
        // dialog is gone. The exception itself goes on to the caller.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        throw;
    }
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
    return answer;
}

// The active shot wins over the live one. The caller must let "keep" live as long as it uses the
// raw pointer, because "keep" is what holds the active shot in memory; when the live shot is
// returned, "keep" is empty and holds nothing.
Shot* currentShot(std::shared_ptr<Shot>& keep) {
    keep = Shot::getActiveShot();
    return keep ? keep.get() : Shot::getLiveShot();
}

// Building a std::string from a null pointer is undefined, so null becomes an empty string, which
// is then fit for a %s in the log.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// The shot's camera for a camera of a calibration file: by id (a 32-bit id
// matches the low 32 bits), by serial number, by number (the id's low 32
// bits), by name.
VideoLoader* matchCamera(Shot& shot, uint64_t id, const Camera& record) {
    if (VideoLoader* c = shot.getVideoLoader(id)) return c;
    if (!record.serialNumber.empty())
        if (VideoLoader* c = shot.getVideoLoaderBySerial(record.serialNumber)) return c;
    // Only reached when neither id nor serial number matched. An id of 0x100000002 is masked to 2
    // and so finds the camera numbered 2, whatever the upper half says.
    if (VideoLoader* c = shot.getVideoLoaderByNumber(int(uint32_t(id & 0xffffffffull)))) return c;
    if (!record.name.empty())
        if (VideoLoader* c = shot.getVideoLoaderByName(record.name)) return c;
    return nullptr;
}

} // namespace

void Recorder::loadCalibration() {
    const QString folder = storedText("directories/calibration");
    const QString file = withFileDialogOpen([&] {
        return QFileDialog::getOpenFileName(
            this, tr("Load Calibration"), folder,
            "Calibration file (*.calib *.proj *.fbx *.FBX *.qca.txt *.xml *.xcp *.cal *.mcal *.toml *.giant "
            "*.giant_calibration camera_extrinsic.csv);;All files (*.*)",
            nullptr, dialogOptions());
    });
    if (file.isEmpty()) return;
    try {
        importCalibration(file.toStdString());
    } catch (const std::exception& e) {
        if (cwInterface) cwInterface->showWarningMessageBox("Calibration loading failed", e.what());
    }
    // Runs after a failed import too, so the next dialog opens in the folder the user just picked.
    // Only a cancelled dialog leaves the setting alone.
    UiSettings::instance().setString("directories/calibration", QFileInfo(file).absolutePath());
}

// Errors from reading are not caught here: they pass to the caller, and loadCalibration turns them
// into a message box. The file is read completely into local maps before the first change to the
// shot.
void Recorder::importCalibration(const std::string& path) {
    std::shared_ptr<Shot> keep;
    Shot* shot = currentShot(keep);
    CameraMap cameras;
    CalibrationColorTables colorTables;
    bool floorNotSet = false, unscaled = false;
    readCalibrationFile(path, cameras, colorTables, floorNotSet, unscaled);
    shot->floorNotSet = floorNotSet;

    const int shotCameras = int(shot->cameras.size());
    // A short file is logged but still applied: with 6 records for 8 cameras, the matching ones
    // are updated and the others keep the calibration they had.
    if (int(cameras.size()) < shotCameras)
        logWarning("Import calibration: wrong number of cameras (file has %d, system has %d)", int(cameras.size()),
                   shotCameras);
    bool partial = false;
    for (const auto& entry : cameras) {
        VideoLoader* target = matchCamera(*shot, entry.first, entry.second);
        // One unmatched record does not stop the import. It is skipped, and "partial" only changes
        // the wording of the summary in the log.
        if (!target) {
            logWarning("Import Calibration: failed to match calibration %zx", size_t(entry.first));
            partial = true;
            continue;
        }
        target->setCalibration(entry.second, false, true);
    }
    logNote("Import Calibration: %sFile has", partial ? "Failed to match some cameras. " : "");
    for (const auto& entry : cameras)
        logNote("  uid: %zx serial: %s name: %s", size_t(entry.first), entry.second.serialNumber.c_str(),
                entry.second.name.c_str());
    logNote("Import Calibration: System has");
    for (int i = 0; i < shotCameras; ++i) {
        VideoLoader* c = shot->cameras[size_t(i)];
        if (!c) continue;
        logNote("  uid: %zx serial: %s name: %s index: %d", size_t(c->getUid()), text(c->getSerial()).c_str(),
                text(c->getName()).c_str(), i);
    }
    // Comes after the loop, when the matched cameras already have their new calibration, and
    // before listeners are notified, so that they do not react to a half-applied import.
    clearDistortionMaps(true);
    if (cwInterface) cwInterface->notifyCalibrationChanged();
}

void Recorder::saveCalibration() {
    const QString folder = storedText("directories/calibration");
    QString file = withFileDialogOpen([&] {
        return QFileDialog::getSaveFileName(this, tr("Save Calibration"), folder,
                                            "Calibration file (*.calib);;All files (*.*)", nullptr, dialogOptions());
    });
    if (file.isEmpty()) return;
    // The test is case-sensitive: "rig" becomes "rig.calib" and "rig.calib" stays as it is.
    if (!file.endsWith(".calib")) file += ".calib";

    std::shared_ptr<Shot> keep;
    Shot* shot = currentShot(keep);
    // The list borrows its pointers from the shot and owns none of them, so "keep" has to outlive
    // the write below.
    std::vector<CameraBase*> list;
    const int n = int(shot->cameras.size());
    for (int i = 0; i < n; ++i) {
        // The file lists the cameras by number; a number no camera carries
        // has nothing to write.
        if (VideoLoader* c = shot->getVideoLoaderByNumber(i))
            list.push_back(c);
        else
            logWarning("saving calibration: no camera has number %d", i);
    }
    if (!writeCalibrationFile(file.toStdString(), list, {}, false, false)) {
        const std::string message = "The calibration could not be written to " + file.toStdString() +
                                    ".\nA calibration file there before is unchanged.";
        if (cwInterface) cwInterface->showWarningMessageBox("Saving calibration failed", message.c_str());
    }
}

void Recorder::loadBackground() {
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    Shot* live = Shot::getLiveShot();
    // Having no active shot counts as live mode. Only an active shot other than the live one is
    // refused.
    if (active && active.get() != live) {
        QMessageBox::warning(this, tr("Warning"), tr("The background cannot be changed while in playback mode!"),
                             QMessageBox::Ok);
        return;
    }
    const QString folder = storedText("directories/calibration");
    const QString file = withFileDialogOpen([&] {
        return QFileDialog::getOpenFileName(this, tr("Load Background"), folder,
                                            "Calibration file (*.png);;All files (*.*)", nullptr, dialogOptions());
    });
    if (file.isEmpty()) return;
    try {
        const QDir dir = QFileInfo(file).absoluteDir();
        const int n = int(live->cameras.size());
        for (int i = 0; i < n; ++i) {
            // Each camera index needs a pair of files: index 3 asks for background03.png and
            // noise03.png. Numbering starts at 0, so four cameras need 00 to 03.
            const QString background = QString::asprintf("background%02d.png", i);
            const QString noise = QString::asprintf("noise%02d.png", i);
            if (!dir.exists(background) || !dir.exists(noise)) {
                QMessageBox::warning(
                    this, tr("Warning"),
                    tr("There aren't enough background images in the selected folder (expected %1).").arg(n),
                    QMessageBox::Ok);
                // The first incomplete pair ends the check, so the user sees one warning and not
                // one for each camera.
                break;
            }
        }
    } catch (const std::exception& e) {
        QMessageBox::warning(this, tr("Background loading failed"), QString::fromUtf8(e.what()), QMessageBox::Ok);
    }
}

// True means there is nothing left to save, which includes having no active shot or one that is
// not the playback shot. False means the write failed; the user is then told here if cwInterface
// exists, and saveShotBeforeClose relies on that to avoid a second message.
bool Recorder::saveCurrentShot() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot != Shot::getPlaybackShot()) return true;
    if (!shot->write(std::string(), -1, -1)) {
        // The edits are still only in memory: the flag and the title say so,
        // and nothing half-saved is exported.
        shot->needsSaving = true;
        if (cwInterface) {
            cwInterface->setNeedsSaving(true);
            const std::string dir = shot->directory.empty() ? std::string(".") : shot->directory;
            // The save's own words: the file the system refused, why, and what
            // of the save is on disk (meta.txt naming itself and its reason).
            const std::string message = !shot->saveFailure.empty() ? shot->saveFailure
                                                                    : "The shot could not be saved to " + dir +
                                                                          ".\nIt stays open with its unsaved changes.";
            cwInterface->showWarningMessageBox("Saving failed", message.c_str());
        }
        return false;
    }
    // Cleared only after a successful write, because closeEvent reads this flag to decide whether
    // to ask about unsaved changes.
    shot->needsSaving = false;
    if (!cwInterface) return true;
    cwInterface->setNeedsSaving(false);
    // The panel is optional, and its meta-object is asked for the method first, so a panel without
    // an exportShot() slot is passed over quietly. The shared pointer keeps the panel alive during
    // the call.
    if (std::shared_ptr<CWPlugin> panel = cwInterface->getPlugin("shotManagement")) {
        // The panel exports the playback shot on a thread of its own.
        if (panel->metaObject()->indexOfMethod("exportShot()") >= 0)
            QMetaObject::invokeMethod(panel.get(), "exportShot");
    }
    return true;
}

void Recorder::actionSaveShot_triggered() { saveCurrentShot(); }

void Recorder::connectAndStartAllCameras() {
    std::vector<Device*> devices;
    if (!StreamManager::getCameraDevices(devices)) return;
    StreamManager* manager = StreamManager::instance();
    // Null entries in the list are skipped, and one request is made for each remaining device by
    // its id.
    for (Device* d : devices)
        if (d) manager->requestCamera(d->getUid(), 4);
}
