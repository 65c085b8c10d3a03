// Slots of the view toggles, camera actions, calibration and shot saving,
// workspaces, restricted mode and panel bar. Their work comes with the
// features behind them; the entries are connected already.
#include "mainwindow/Recorder.h"
#include "shortcuts/ShortcutEditor.h"

void Recorder::actionNext_Camera_triggered() {}
void Recorder::actionPrevious_Camera_triggered() {}
void Recorder::loadCalibration() {}
void Recorder::saveCalibration() {}
void Recorder::loadBackground() {}
void Recorder::connectAndStartAllCameras() {}
void Recorder::actionSaveShot_triggered() {}
void Recorder::actionShowVideos_toggled(bool) {}
void Recorder::actionShowCameras_toggled(bool) {}
void Recorder::changeWindowMode() {}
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
void Recorder::activateCameraOne() {}
void Recorder::activateCameraTwo() {}
void Recorder::activateCameraThree() {}
void Recorder::activateCameraFour() {}
void Recorder::activateCameraFive() {}
void Recorder::activateCameraSix() {}
void Recorder::activateCameraSeven() {}
void Recorder::activateCameraEight() {}
void Recorder::activateCameraNine() {}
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
