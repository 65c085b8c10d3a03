// The viewport's camera: switching and flights, the mappings, the projection
// loaded before panels draw, mouse, wheel, key and double-click navigation, and
// the zoom window that follows a tracked person.
#include <QMouseEvent>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/CameraBase.h"
#include "io/video/VideoLoader.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/misc/log.h"

namespace {

// The catch repeats the default passed to getReal(), so a settings store that throws leaves
// flights at 0.3.
double flightTimeSetting() {
    try {
        return UiSettings::instance().getReal("navigation/cameraFlightTime", 0.3);
    } catch (const std::exception&) {
        return 0.3;
    }
}

bool upAxisFixedSetting() {
    try {
        return UiSettings::instance().getBool("navigation/cameraUpAxisFixed", true);
    } catch (const std::exception&) {
        return true;
    }
}

// The calibration record of camera i of the active shot, or false.
bool activeShotCamera(int i, Camera& out) {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || i < 0 || i >= (int)shot->cameras.size() || !shot->cameras[i]) return false;
    std::shared_ptr<const Camera> record = shot->cameras[i]->getCamera(-1);
    if (!record) return false;
    out = *record;
    return true;
}

int activeShotCameraCount() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    return shot ? (int)shot->cameras.size() : 0;
}

// Normalised image point of a world point in camera cam.
bool projectToImage(const Camera& cam, const Float3& p, float& x, float& y) {
    const CamMat4& P = cam.getProjection();
    const float h[4] = {p[0], p[1], p[2], 1};
    float q[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) q[r] += P(r, c) * h[c];
    // Written as a negation so that NaN is refused along with zero; a plain == 0 test would let
    // NaN through.
    if (!(std::fabs(q[2]) > 0)) return false;
    x = q[0] / q[2];
    y = q[1] / q[2];
    return std::isfinite(x) && std::isfinite(y);
}

} // namespace

Camera CentralWindow::defaultCamera() {
    Camera c("Camera");
    CamMat3 K;
    K(0, 0) = 0.9f;
    K(1, 1) = 0.9f;
    K(0, 2) = 0.5f;
    K(1, 2) = 0.5f;
    CamMat3 R;
    const float s = 0.707106f;
    const float rows[3][3] = {{0, 0, 1}, {-s, -s, 0}, {s, -s, 0}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) R(r, col) = rows[r][col];
    c.setParameters(K, R, CamVec3{0, 0, 4500});
    return c;
}

void CentralWindow::setCamera(int index, const Camera& cam) {
    switchCamera(cam, index, false);
    if (interface) interface->notifyCameraChanged(this);
}

// Jumps to cam at once or starts a flight that flyingCameraTimerTimeout() carries out. During a
// flight cameraIndex is -1 and the wanted index waits in flightToIndex.
void CentralWindow::switchCamera(const Camera& cam, int index, bool immediate) {
    if (immediate || !flyingCameraEnabled) {
        flyingCameraTimer.stop();
        camera = cam;
        cameraIndex = index;
        if (index >= 0) lastCameraIndex = index;
        if (interface) interface->notifyCameraChanged(this);
        flying = false;
    } else {
        // Must be read before switchToFreeCamera() sets cameraIndex to -1. When a flight is
        // redirected midway the index is already -1, so the value from the first start is kept.
        if (!flying) flightFromIndex = cameraIndex;
        // The camera is free while it flies.
        switchToFreeCamera();
        flightStartTime = now();
        flightFrom = camera;
        flightTo = cam;
        flightToIndex = index;
        flyingCameraTimer.start(20);
        flying = true;
    }
    refresh();
}

void CentralWindow::flyingCameraTimerTimeout() {
    const double t = now() - flightStartTime;
    if (flightTime < t) {
        flyingCameraTimer.stop();
        camera = flightTo;
        cameraIndex = flightToIndex;
        if (cameraIndex >= 0) lastCameraIndex = cameraIndex;
        if (interface) interface->notifyCameraChanged(this);
        flying = false;
    } else {
        // The test on flightTime avoids 0 / 0 when a tick falls on the start time of a zero-length
        // flight.
        camera = interpolateCameras(flightFrom, flightTo, float(flightTime > 0 ? t / flightTime : 1));
    }
    update();
}

void CentralWindow::setFreeCamera() {
    cameraIndex = -1;
    if (interface) interface->notifyCameraChanged(this);
}

void CentralWindow::switchToFreeCamera() {
    const CamVec3 C = camera.getPosition(), v = camera.getViewDirection();
    // Moves the orbit centre onto the viewing axis at the same depth. With C = (0,0,0), v =
    // (0,0,1) and a centre of (3,4,10), d is 10 and the new centre (0,0,10). The absolute value
    // brings a centre behind the camera to the same distance in front. This takes v to have length
    // 1.
    const float d = std::fabs((orbitCentre[0] - C.x) * v.x + (orbitCentre[1] - C.y) * v.y + (orbitCentre[2] - C.z) * v.z);
    orbitCentre[0] = C.x + v.x * d;
    orbitCentre[1] = C.y + v.y * d;
    orbitCentre[2] = C.z + v.z * d;
    cameraIndex = -1;
    if (interface) interface->notifyCameraChanged(this);
}

void CentralWindow::focusOn(const CamVec3& p) {
    // Comes first because leaving a shot camera moves orbitCentre, and the offset below is
    // measured from it. Camera and centre then shift by the same vector, so the distance between
    // them stays.
    if (cameraIndex >= 0) switchToFreeCamera();
    const CamVec3 C = camera.getPosition();
    camera.setPosition({C.x + p.x - orbitCentre[0], C.y + p.y - orbitCentre[1], C.z + p.z - orbitCentre[2]});
    orbitCentre[0] = p.x;
    orbitCentre[1] = p.y;
    orbitCentre[2] = p.z;
}

void CentralWindow::applyPendingCamera() {
    // Indices of -10 and below stand for a shot camera that could not be loaded yet: camera 3 is
    // stored as -3 - 10 = -13 and read back as 13 - 10 = 3. From -9 to -1 there is nothing to
    // fetch.
    if (cameraIndex >= -9 && cameraIndex <= -1) return;
    int i = cameraIndex;
    if (i <= -10) i = -i - 10;
    Camera record;
    if (activeShotCamera(i, record)) {
        switchCamera(record, i, false);
        if (interface) interface->notifyCameraChanged(this);
    } else {
        cameraIndex = -i - 10;
    }
}

void CentralWindow::resetCamera() {
    cameraIndex = -1;
    if (interface) interface->notifyCameraChanged(this);
    zoom = 1;
    zoomCentre[0] = zoomCentre[1] = 0.5f;
    // orbitCentre is zeroed after this call because starting a flight projects the centre onto the
    // old camera's axis and would overwrite it.
    switchCamera(defaultCamera(), -1, false);
    orbitCentre[0] = orbitCentre[1] = orbitCentre[2] = 0;
    flightStartTime = 0;
    flightTime = flightTimeSetting();
    flyingCameraEnabled = flightTime != 0;
}

bool CentralWindow::allPluginsAllowFreeCamera() const {
    for (const auto& entry : plugins)
        if (entry.second->active && !entry.second->allowsCameraNavigation()) return false;
    return true;
}

// ---- mappings

void CentralWindow::getRenderSize(int& w, int& h) const {
    if (renderingToFramebuffer) {
        w = framebufferSize[0];
        h = framebufferSize[1];
    } else {
        w = width();
        h = height();
    }
}

ViewMapping CentralWindow::mapping() const {
    int w, h;
    getRenderSize(w, h);
    return ViewMapping::of(camera, float(w), float(h), zoom, zoomCentre);
}

void CentralWindow::getImageDisplaySize(float& W, float& H) const { mapping().imageDisplaySize(W, H); }

void CentralWindow::getImageCorners(CamVec2& a, CamVec2& b) const { mapping().imageCorners(a, b); }

void CentralWindow::getVisibleImageRect(CamVec2& a, CamVec2& b) const { mapping().visibleImageRect(a, b); }

void CentralWindow::widgetToImage(float px, float py, float& x, float& y) const {
    const CamVec2 p = mapping().widgetToImage({px, py});
    x = p.x;
    y = p.y;
}

void CentralWindow::imageToWidget(float x, float y, float& px, float& py) const {
    const CamVec2 p = mapping().imageToWidget({x, y});
    px = p.x;
    py = p.y;
}

void CentralWindow::clampZoom() { clampZoomCentre(zoom, camera.getImageAspect(), zoomCentre); }

void CentralWindow::loadCameraMatrices() {
    // The orthographic view needs an index of exactly -1; shot cameras and waiting indices such as
    // -13 do not get it. GL_MODELVIEW is left as the matrix mode.
    const CamMat4 P = viewportProjectionMatrix(camera, mapping(), orthographic && cameraIndex == -1, orbitCentre);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(P.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(camera.getGLModelView().m);
}

// ---- navigation

void CentralWindow::orbit(const CamVec2& p) {
    // lastMousePos must still hold the previous pointer position, so it may be updated only after
    // the move has been handled; pan() and dolly() rely on this too.
    orbitCamera(camera, orbitCentre, mapping(), {lastMousePos[0], lastMousePos[1]}, p, upAxisFixedSetting());
}

void CentralWindow::pan(const CamVec2& p) { panCamera(camera, orbitCentre, {lastMousePos[0], lastMousePos[1]}, p); }

void CentralWindow::dolly(const CamVec2& p) {
    // Only the direction of the move counts, not its length. The factors are reciprocal (0.95 *
    // 1.0526316 = 1); a move with no vertical part takes the second.
    dollyCamera(camera, orbitCentre, lastMousePos[1] - p.y > 0 ? 0.95f : 1.0526316f);
}

void CentralWindow::zoomAround(float factor, float pixelX, float pixelY) {
    float x0, y0;
    widgetToImage(pixelX, pixelY, x0, y0);
    zoom = std::max(1.f, zoom * factor);
    // Clamped before measuring, so that x1 and y1 belong to an allowed centre. The shift below can
    // leave the range again and needs the second clamp.
    clampZoom();
    float x1, y1;
    widgetToImage(pixelX, pixelY, x1, y1);
    // The image point under the cursor stays under it.
    zoomCentre[0] -= x1 - x0;
    zoomCentre[1] -= y1 - y0;
    clampZoom();
    lastZoomTime = now();
}

// Returns true when the move is used up. The button test is an exact match, so middle together
// with another button does not navigate.
bool CentralWindow::navigateMove(const MouseEventRecord& r, float pixelX, float pixelY) {
    const CamVec2 P{r.x, r.y};
    const bool middle = r.buttons == Qt::MiddleButton;
    const bool shift = r.modifiers & Qt::ShiftModifier, alt = r.modifiers & Qt::AltModifier;
    if (!middle) return false;
    if (cameraIndex < 0) {
        navigating = true;
        // Shift pans whatever else is held, Shift+Alt included.
        if (shift)
            pan(P);
        else if (alt)
            dolly(P);
        else if (r.modifiers == Qt::NoModifier)
            orbit(P);
        return true;
    }
    if (alt) {
        // Zooming the image: the panels see the move as well.
        zoomAround(lastMousePos[1] - P.y > 0 ? 1.1111112f : 0.9f, pixelX, pixelY);
        return false;
    }
    if (zoom < 1.001f) {
        navigating = true;
        // This move only leaves the shot camera; the next one finds cameraIndex below 0 and
        // navigates. If a plugin refuses, the move is still used up.
        if (allPluginsAllowFreeCamera()) switchToFreeCamera();
        return true;
    }
    zoomCentre[0] -= P.x - lastMousePos[0];
    zoomCentre[1] -= P.y - lastMousePos[1];
    clampZoom();
    return true;
}

void CentralWindow::navigateWheel(const WheelEventRecord& r, float pixelX, float pixelY) {
    if (cameraIndex >= 0) {
        // Turning the wheel back at full view leaves the shot camera, but only 0.3 after the last
        // zoom step, so one long turn that zooms out does not run on into free navigation.
        // zoomAround() renews lastZoomTime even at zoom 1, so a pause is needed. Once freed, the
        // same wheel step goes on to the dolly below.
        if (zoom == 1 && r.delta < 0 && now() > lastZoomTime + 0.3 && allPluginsAllowFreeCamera()) switchToFreeCamera();
        if (cameraIndex >= 0) {
            zoomAround(r.delta > 0 ? 1.1111112f : 0.9f, pixelX, pixelY);
            refresh();
            return;
        }
    }
    dollyCamera(camera, orbitCentre, r.delta > 0 ? 0.9f : 1.1111112f);
    refresh();
}

void CentralWindow::navigateKey(const KeyEventRecord& r) {
    if (r.modifiers != Qt::NoModifier) return;
    if (r.key != Qt::Key_Up && r.key != Qt::Key_Down) return;
    const int n = activeShotCameraCount();
    const bool free = allPluginsAllowFreeCamera();
    int index = cameraIndex;
    if (r.key == Qt::Key_Up) {
        index = cameraIndex - 1;
        // With three cameras and free view allowed, Up runs 2, 1, 0, -1, 2; without it -1 is
        // skipped and 0 goes to 2. Down runs the other way.
        if (free && index < -1) index = n - 1;
        if (!free && index < 0) index = n - 1;
    } else {
        index = std::max(0, cameraIndex + 1);
        if (index >= n) index = free ? -1 : 0;
    }
    Camera record;
    if (index >= 0 && activeShotCamera(index, record)) {
        // Keys jump without a flight, so a running one is ended first; its next tick would
        // overwrite the camera set here.
        flyingCameraTimer.stop();
        flying = false;
        camera = record;
        cameraIndex = index;
        lastCameraIndex = index;
    } else {
        // No shot camera there: the present pose becomes the free camera.
        cameraIndex = -1;
    }
    if (interface) {
        interface->notifyCameraChanged(this);
        interface->requestRefresh();
    }
}

void CentralWindow::navigateDoubleClick(const MouseEventRecord& r, float pixelX, float pixelY) {
    if (r.buttons & Qt::LeftButton) {
        if (!isPreview && interface) interface->toggleMaximized(this);
        return;
    }
    if (cameraIndex >= 0 || !(r.buttons & Qt::MiddleButton)) return;
    makeCurrent();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    loadCameraMatrices();
    GLdouble model[16], proj[16];
    GLint view[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, view);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // The widget's own framebuffer holds the last frame with its depth.
    const qreal ratio = devicePixelRatioF();
    // Widget coordinates become device pixels, counted from the bottom as GL does: height 600,
    // pixelY 150 and ratio 2 give y = 900.
    const int x = int(pixelX * ratio), y = int((height() - pixelY) * ratio);
    GLfloat depth = 1;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    doneCurrent();
    // A depth of 1 is the cleared background, with no surface to centre on. It is also the preset
    // value, so a read that fails ends here too.
    if (!(depth < 1)) return;
    GLdouble wx, wy, wz;
    if (!gluUnProject(x + 0.5, y + 0.5, depth, model, proj, view, &wx, &wy, &wz)) return;
    const CamVec3 C = camera.getPosition();
    camera.setPosition({float(C.x + wx - orbitCentre[0]), float(C.y + wy - orbitCentre[1]),
                        float(C.z + wz - orbitCentre[2])});
    orbitCentre[0] = float(wx);
    orbitCentre[1] = float(wy);
    orbitCentre[2] = float(wz);
}

bool CentralWindow::computeFollowZoom(const Camera& cam, const SkeletonState& state, float& z, float centre[2]) const {
    if (!state.isValid()) return false;
    const SkeletonState::ProxyState& proxies = state.getProxyState();
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!skeleton) return false;
    double sum[3] = {0, 0, 0}, weights = 0;
    const size_t n = std::min(proxies.position.size(), proxies.variance.size());
    for (size_t i = 0; i < n; ++i) {
        // Larger entries count more, by their square: variances 1 and 2 at heights 0 and 1 give a
        // centre at 4 / 5 = 0.8.
        const double w = double(proxies.variance[i]) * proxies.variance[i];
        for (int k = 0; k < 3; ++k) sum[k] += w * proxies.position[i][k];
        weights += w;
    }
    // No proxy with a size: nothing to frame.
    if (!(weights > 0)) return false;
    const Float3 c{float(sum[0] / weights), float(sum[1] / weights), float(sum[2] / weights)};
    // A merged skeleton measures its first actor.
    const auto& actors = skeleton->getSubSkeletons();
    const int actorId = actors.size() > 1 ? int(actors.begin()->first) : -1;
    // The projected distance from the centre to this point tells how large the person appears;
    // hypot below keeps it right when the camera is rolled.
    const Float3 top{c[0], c[1] + 0.67f * state.getExtent(actorId), c[2]};
    float x, y, tx, ty;
    if (!projectToImage(cam, c, x, y) || !projectToImage(cam, top, tx, ty)) return false;
    return followZoomFromProjection(cam.getImageAspect(), x, y, std::hypot(tx - x, ty - y), z, centre);
}

void CentralWindow::followPerson() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return;
    SkeletonState state;
    bool found = false;
    for (auto& entry : shot->skeletons) {
        ShotActor& actor = entry.second;
        if (actor.currentPose.empty() || !actor.skeleton) continue;
        if (actor.actorMode != ACTOR_MODE_SCALING && actor.actorMode != ACTOR_MODE_TRACKING) continue;
        // A pose whose length does not match is passed over before update() sees it. Several
        // actors may qualify; the last one in the map's order is followed.
        if (actor.currentPose.size() != size_t(actor.skeleton->getNumDofs())) continue;
        state.setSkeleton(actor.skeleton);
        state.update(actor.currentPose);
        found = state.isValid();
    }
    if (!found) return;
    if (flying) {
        // Both ends of the flight are framed for the same pose and then blended, so zoom and
        // camera arrive together: z0 = 1, z1 = 3 and t = 0.25 give 1.5. If either end fails, the
        // zoom is left as it was.
        float z0, z1, c0[2], c1[2];
        if (!computeFollowZoom(flightFrom, state, z0, c0) || !computeFollowZoom(flightTo, state, z1, c1)) return;
        const float t = float(flightTime > 0 ? std::min(1.0, (now() - flightStartTime) / flightTime) : 1);
        zoom = (1 - t) * z0 + t * z1;
        zoomCentre[0] = (1 - t) * c0[0] + t * c1[0];
        zoomCentre[1] = (1 - t) * c0[1] + t * c1[1];
    } else {
        float z, c[2];
        if (!computeFollowZoom(camera, state, z, c)) return;
        zoom = z;
        zoomCentre[0] = c[0];
        zoomCentre[1] = c[1];
    }
}
