// The view toggles and camera actions of the main window: which camera the
// focused viewport looks through, the axis views, orthographic projection,
// focusing the selected actor, how skeletons are drawn and the window mode.
// Most of them only store a setting or a named value; whoever draws reacts.
#include "mainwindow/Recorder.h"

#include <QAction>
#include <QDesktopServices>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/CameraBase.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/video/VideoLoader.h"
#include "shortcuts/ShortcutEditor.h"

namespace {

bool storedBool(const char* key, bool fallback) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getBool(key) : fallback;
}

// The shot the viewports show: the active one, else the live shot.
Shot* currentShot(std::shared_ptr<Shot>& keep) {
    keep = Shot::getActiveShot();
    return keep ? keep.get() : Shot::getLiveShot();
}

int cameraCount(Shot* shot) { return shot ? int(shot->cameras.size()) : 0; }

// Shows camera index of the shot in the viewport with the camera's default
// record; false when the shot has no such camera.
bool showShotCamera(CentralWindow* v, Shot* shot, int index) {
    if (!v || !shot || index < 0 || index >= cameraCount(shot) || !shot->cameras[size_t(index)]) return false;
    std::shared_ptr<const Camera> record = shot->cameras[size_t(index)]->getCamera(-1);
    if (!record) return false;
    v->setCamera(index, *record);
    return true;
}

void setCheckedQuietly(QAction* a, bool on) {
    if (!a) return;
    const bool blocked = a->blockSignals(true);
    a->setChecked(on);
    a->blockSignals(blocked);
}

CamVec3 operator+(const CamVec3& a, const CamVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CamVec3 operator-(const CamVec3& a, const CamVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CamVec3 operator*(float s, const CamVec3& a) { return {s * a.x, s * a.y, s * a.z}; }
CamVec3 operator-(const CamVec3& a) { return {-a.x, -a.y, -a.z}; }

} // namespace

void Recorder::stepCamera(int delta) {
    CentralWindow* v = cwInterface ? cwInterface->focusedViewport : nullptr;
    if (!v) return;
    std::shared_ptr<Shot> keep;
    Shot* shot = currentShot(keep);
    const int n = cameraCount(shot);
    if (n == 0) return;
    int index = v->cameraIndex + delta;
    if (delta > 0) {
        // The free view (any negative index) goes to the first camera.
        index = std::max(index, 0);
        if (index >= n) index = 0;
    } else {
        if (v->cameraIndex < 0 || index < 0) index = n - 1;
        if (index >= n) index = n - 1;
    }
    if (!showShotCamera(v, shot, index)) return;
    cwInterface->notifyCameraChanged(v);
    cwInterface->requestRefresh();
}

void Recorder::actionNext_Camera_triggered() { stepCamera(1); }
void Recorder::actionPrevious_Camera_triggered() { stepCamera(-1); }

void Recorder::activateCamera(int index) {
    CentralWindow* v = cwInterface ? cwInterface->focusedViewport : nullptr;
    if (!v) return;
    if (v->cameraIndex == index) {
        // Back to the free view from where the camera stands; the next frame
        // must show the scene, not the camera image.
        v->setFreeCamera();
        v->refresh();
        return;
    }
    std::shared_ptr<Shot> keep;
    showShotCamera(v, currentShot(keep), index);
}

void Recorder::activateCameraOne() { activateCamera(0); }
void Recorder::activateCameraTwo() { activateCamera(1); }
void Recorder::activateCameraThree() { activateCamera(2); }
void Recorder::activateCameraFour() { activateCamera(3); }
void Recorder::activateCameraFive() { activateCamera(4); }
void Recorder::activateCameraSix() { activateCamera(5); }
void Recorder::activateCameraSeven() { activateCamera(6); }
void Recorder::activateCameraEight() { activateCamera(7); }
void Recorder::activateCameraNine() { activateCamera(8); }

void Recorder::rotateToAxis(const CamVec3& a, const CamVec3& u, const CamVec3& r) {
    CentralWindow* v = cwInterface ? cwInterface->focusedViewport : nullptr;
    if (!v) return;
    Camera view = v->camera;
    const CamVec3 t{v->orbitCentre[0], v->orbitCentre[1], v->orbitCentre[2]};
    const CamVec3 c = view.getPosition();
    const CamVec3 dir = view.getViewDirection();
    const CamVec3 tc = t - c;
    const float d = std::sqrt(tc.x * tc.x + tc.y * tc.y + tc.z * tc.z);
    const float h = a.x * dir.x + a.y * dir.y + a.z * dir.z;
    // Look along +a or -a, whichever lies on the side of the present view; a
    // view already along the axis turns to the opposite side.
    const bool flip = (h > 0.999f || h < 0) && h > -0.999f;
    const CamVec3 centre = flip ? t + d * a : t - d * a;
    const CamVec3 direction = flip ? -a : a;
    const CamVec3 right = flip ? -r : r;
    // All four at once: set one by one, the axes pass through degenerate
    // frames on the way (the old right vector may equal the new direction).
    CamMat4 cameraToWorld;
    const CamVec3 columns[4] = {right, -u, direction, centre};
    for (int col = 0; col < 4; ++col) {
        cameraToWorld(0, col) = columns[col].x;
        cameraToWorld(1, col) = columns[col].y;
        cameraToWorld(2, col) = columns[col].z;
        cameraToWorld(3, col) = col == 3 ? 1.0f : 0.0f;
    }
    view.setCameraToWorld(cameraToWorld);
    v->setCamera(-1, view);
}

void Recorder::activateXAxis() { rotateToAxis({1, 0, 0}, {0, 1, 0}, {0, 0, 1}); }
void Recorder::activateYAxis() { rotateToAxis({0, -1, 0}, {0, 0, 1}, {-1, 0, 0}); }
void Recorder::activateZAxis() { rotateToAxis({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}); }

void Recorder::toggleOrthographic() {
    CentralWindow* v = cwInterface ? cwInterface->focusedViewport : nullptr;
    if (!v) return;
    v->orthographic = !v->orthographic;
    setCheckedQuietly(actions["actionOrthographic_Camera"], v->orthographic);
    v->refresh();
}

void Recorder::focusSelectedSkeleton() {
    CentralWindow* v = cwInterface ? cwInterface->focusedViewport : nullptr;
    if (!v) return;
    int selected = -1;
    try {
        selected = NamedFlags::instance().getInt("skeletons/selected");
    } catch (const std::exception&) {
        return; // nothing was ever selected
    }
    if (selected == -1) return;
    std::shared_ptr<Shot> keep;
    Shot* shot = currentShot(keep);
    std::shared_ptr<Skeleton> skeleton = shot->getSkeletonShared(selected);
    std::vector<float>* pose = shot->getCurrentPose(selected);
    if (!skeleton || !pose) return;
    // A pose of another length leaves the state unposed: there is nothing to
    // look at, so the view stays as it is.
    const SkeletonState state(std::shared_ptr<const Skeleton>(skeleton), *pose);
    if (!state.isValid()) {
        logWarning("focus skeleton: the pose of actor %d does not fit its skeleton", selected);
        return;
    }
    const int joints = skeleton->getNumJoints();
    if (joints <= 0) return;
    int joint = skeleton->getJointIndex("Neck_rx");
    if (joint < 0) joint = std::min(joints - 1, 6);
    const std::vector<Float3>& positions = state.jointPositions().jointPositions;
    if (joint >= int(positions.size())) return;
    const Float3& p = positions[size_t(joint)];
    v->focusOn(CamVec3{p[0], p[1], p[2]});
    cwInterface->requestCameraRefresh(-1);
}

void Recorder::setMayaMode(bool on) { UiSettings::instance().setBool("navigation/mayaCamera", on); }

void Recorder::changeWindowMode() {
    const QObject* from = sender();
    if (!from || !cwInterface) return;
    const QString name = from->objectName();
    const char* names[] = {"actionSingle_Window", "actionMulti_Window", "actionPicture_in_Picture",
                           "actionTiled_Window"};
    for (int mode = 0; mode < 4; ++mode)
        if (name == names[mode]) cwInterface->setWindowMode(mode);
}

void Recorder::tickWindowMode(int mode) {
    if (!windowModeGroup) return;
    const QList<QAction*> entries = windowModeGroup->actions();
    // A chosen camera list has no entry of its own: nothing is ticked then.
    if (mode >= 0 && mode < entries.size()) {
        entries[mode]->setChecked(true);
    } else if (QAction* ticked = windowModeGroup->checkedAction()) {
        ticked->setChecked(false);
    }
}

int Recorder::getPaintingMode() {
    UiSettings& s = UiSettings::instance();
    return s.contains("rendering/skeletonPaintingMode") ? s.getInt("rendering/skeletonPaintingMode") : 0;
}

void Recorder::setPaintingMode(int mode) {
    UiSettings::instance().setInt("rendering/skeletonPaintingMode", mode);
    // Triggering the entry of the mode already set unchecks it, and the
    // unchanged setting calls no callback: mark again here.
    updatePaintingModeChecks();
}

void Recorder::togglePaintProxies() { setPaintingMode(0); }
void Recorder::togglePaintMesh() { setPaintingMode(1); }
void Recorder::togglePaintSkeletonOnly() { setPaintingMode(2); }
void Recorder::togglePaintTrackingConsistency() { setPaintingMode(3); }
void Recorder::togglePaintLineSkeleton() { setPaintingMode(5); }

void Recorder::setDisplayRetrackingResults(bool val) {
    UiSettings::instance().setBool("rendering/displayRetrackingResults", val);
    Shot* live = Shot::getLiveShot();
    std::shared_ptr<Shot> keep;
    if (currentShot(keep) == live || !cwInterface) return;
    cwInterface->addStatusButton("originalOrRetracked", val ? "retracked" : "original", QColor(Qt::transparent),
                                 QIcon());
}

void Recorder::toggleDisplayRetrackingResults() {
    setDisplayRetrackingResults(!storedBool("rendering/displayRetrackingResults", false));
}

void Recorder::toggleShowFilteredPoses() {
    const bool on = !storedBool("rendering/showFilteredPoses", false);
    UiSettings::instance().setBool("rendering/showFilteredPoses", on);
    if (cwInterface) cwInterface->setStatusButtonText("filtered", on ? "filtered" : "raw");
}

void Recorder::setDisplaySkeletonName(bool val) { UiSettings::instance().setBool("rendering/displaySkeletonName", val); }
void Recorder::setShowMarkers(bool val) { UiSettings::instance().setBool("rendering/showMarkers", val); }
void Recorder::setShowAxes(bool val) { UiSettings::instance().setBool("rendering/showAxes", val); }

void Recorder::hideSkeletons() {
    skeletonsHidden_ = !skeletonsHidden_;
    // The character panel draws the actors; it reads its "hidden" property.
    if (characterPanel) {
        characterPanel->setProperty("hidden", skeletonsHidden_);
        characterPanel->refresh();
    }
    if (hiddenSkeletonsButton) hiddenSkeletonsButton->setVisible(skeletonsHidden_);
    NamedFlags::instance().setBool("skeletons/hidden", skeletonsHidden_);
}

void Recorder::actionShowVideos_toggled(bool on) { NamedFlags::instance().setBool("rendering/showVideos", on); }
void Recorder::actionShowCameras_toggled(bool on) { NamedFlags::instance().setBool("rendering/showCameras", on); }
void Recorder::showReferenceShot(bool yes) { NamedFlags::instance().setBool("playbackShot/showReference", yes); }

void Recorder::referenceShotMatchingMethodChanged() {
    auto* from = qobject_cast<QAction*>(sender());
    if (!from) return;
    const struct {
        const char* text;
        int method;
        const char* line;
    } methods[] = {{"&Match Once (Preserve Speed)", 2, "matching using xcorr"},
                   {"Match &Once Using Markers", 1, "matching using annotations"},
                   {"Mat&ch Motion ", 3, "matching using timewarp"}};
    for (const auto& m : methods) {
        if (from->text() != m.text) continue;
        UiSettings::instance().setInt("referenceShot/matchingMethod", m.method);
        for (QAction* a : matchingMethodActions_) setCheckedQuietly(a, a == from);
        logAtLevel(6, "%s", m.line);
        return;
    }
}

void Recorder::showDocumentation() {
    const QUrl url(UiSettings::instance().getText("internet/documentationUrl"));
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        logWarning("no documentation address to open: %s", url.toString().toUtf8().constData());
        return;
    }
    QDesktopServices::openUrl(url);
}

void Recorder::showShortcutEditor() {
    // Built anew from the registry each time; changes apply as they are made.
    ShortcutEditor editor(this);
    editor.exec();
}
