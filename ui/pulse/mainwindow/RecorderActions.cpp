// Slots of the view toggles, camera actions, calibration and shot saving,
// workspaces, restricted mode and panel bar. Their work comes with the
// features behind them; the entries are connected already.
#include "mainwindow/Recorder.h"

#include <QAction>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/CameraBase.h"
#include "io/video/VideoLoader.h"
#include "shortcuts/ShortcutEditor.h"

namespace {

// The focused viewport shows camera `index` of the active shot, or goes back to
// the free view when it shows that camera already.
void activateCamera(CWInterface* cw, int index) {
    if (!cw) return;
    CentralWindow* v = cw->focusedViewport;
    if (!v) {
        const std::vector<CentralWindow*> all = cw->getViewports();
        if (all.empty()) return;
        v = all.front();
    }
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || index >= int(shot->cameras.size()) || !shot->cameras[size_t(index)]) return;
    if (v->cameraIndex == index) {
        v->setFreeCamera();
        cw->notifyCameraChanged(v);
        return;
    }
    std::shared_ptr<const Camera> record = shot->cameras[size_t(index)]->getCamera(-1);
    if (record) v->setCamera(index, *record);
}

} // namespace

void Recorder::actionNext_Camera_triggered() {}
void Recorder::actionPrevious_Camera_triggered() {}
void Recorder::loadCalibration() {}
void Recorder::saveCalibration() {}
void Recorder::loadBackground() {}
void Recorder::connectAndStartAllCameras() {}
void Recorder::actionSaveShot_triggered() {}
void Recorder::actionShowVideos_toggled(bool) {}
void Recorder::actionShowCameras_toggled(bool) {}
void Recorder::changeWindowMode() {
    const QObject* from = sender();
    if (!from || !cwInterface) return;
    const QString name = from->objectName();
    const char* names[] = {"actionSingle_Window", "actionMulti_Window", "actionPicture_in_Picture",
                           "actionTiled_Window"};
    for (int mode = 0; mode < 4; ++mode)
        if (name == names[mode]) cwInterface->setWindowMode(mode);
}
void Recorder::showDocumentation() {}
void Recorder::showExportPatternDialog() {}
void Recorder::setMayaMode(bool) {}
void Recorder::showReferenceShot(bool) {}
void Recorder::toggleRestrictedMode() {}
int Recorder::getPaintingMode() { return 0; }
void Recorder::setPaintingMode(int) {}
void Recorder::togglePaintProxies() {}
void Recorder::togglePaintMesh() {}
void Recorder::togglePaintSkeletonOnly() {}
void Recorder::togglePaintLineSkeleton() {}
void Recorder::togglePaintTrackingConsistency() {}
void Recorder::toggleDisplayRetrackingResults() {}
void Recorder::toggleShowFilteredPoses() {}
void Recorder::setDisplayRetrackingResults(bool) {}
void Recorder::setDisplaySkeletonName(bool) {}
void Recorder::setShowMarkers(bool) {}
void Recorder::setShowAxes(bool) {}
void Recorder::hideSkeletons() {}
void Recorder::popupMorePanels() {}
void Recorder::navBarContextMenu(QPoint) {}
void Recorder::referenceShotMatchingMethodChanged() {}
void Recorder::showPluginDialog() {}
void Recorder::activateCameraOne() { activateCamera(cwInterface, 0); }
void Recorder::activateCameraTwo() { activateCamera(cwInterface, 1); }
void Recorder::activateCameraThree() { activateCamera(cwInterface, 2); }
void Recorder::activateCameraFour() { activateCamera(cwInterface, 3); }
void Recorder::activateCameraFive() { activateCamera(cwInterface, 4); }
void Recorder::activateCameraSix() { activateCamera(cwInterface, 5); }
void Recorder::activateCameraSeven() { activateCamera(cwInterface, 6); }
void Recorder::activateCameraEight() { activateCamera(cwInterface, 7); }
void Recorder::activateCameraNine() { activateCamera(cwInterface, 8); }
void Recorder::activateXAxis() {}
void Recorder::activateYAxis() {}
void Recorder::activateZAxis() {}
void Recorder::toggleOrthographic() {}
void Recorder::focusSelectedSkeleton() {}
void Recorder::saveWorkspace1() {}
void Recorder::loadWorkspace1() {}
void Recorder::saveWorkspace2() {}
void Recorder::loadWorkspace2() {}
void Recorder::showShortcutEditor() {
    // Built anew from the registry each time; changes apply as they are made.
    ShortcutEditor editor(nullptr);
    editor.exec();
}
