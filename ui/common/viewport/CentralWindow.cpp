#include "common/viewport/CentralWindow.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/camera/CameraBase.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

bool namedBool(const char* name) {
    try {
        return NamedFlags::instance().getBool(name);
    } catch (const std::exception&) {
        return false; // never declared: off
    }
}

double flightTimeSetting() {
    try {
        return UiSettings::instance().getReal("navigation/cameraFlightTime", 0.3);
    } catch (const std::exception&) {
        return 0.3;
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

} // namespace

CentralWindow::CentralWindow(QWidget* parent) : QOpenGLWidget(parent, Qt::WindowFlags()), camera(defaultCamera()) {
    flightTime = flightTimeSetting();
    lastPaintTime = now();
    connect(&flyingCameraTimer, &QTimer::timeout, this, &CentralWindow::flyingCameraTimerTimeout);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
}

CentralWindow::~CentralWindow() = default;

double CentralWindow::now() const { return getTime() * 1e-6; }

void CentralWindow::addPlugin(std::shared_ptr<CWPlugin> plugin) {
    if (!plugin) return;
    plugins.emplace(plugin->name, plugin);
}

void CentralWindow::setActive(bool a) {
    active = a;
    paintingEnabled = a;
}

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

void CentralWindow::switchCamera(const Camera& cam, int index, bool immediate) {
    if (immediate || !flyingCameraEnabled || flightTime <= 0) {
        flyingCameraTimer.stop();
        camera = cam;
        cameraIndex = index;
        if (index >= 0) lastCameraIndex = index;
        flying = false;
        if (interface) interface->notifyCameraChanged(this);
    } else {
        if (!flying) flightFromIndex = cameraIndex;
        flightFrom = camera;
        flightTo = cam;
        flightToIndex = index;
        // The camera is free while it flies.
        cameraIndex = -1;
        if (interface) interface->notifyCameraChanged(this);
        flightStartTime = now();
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
        flying = false;
        if (interface) interface->notifyCameraChanged(this);
    } else {
        camera = interpolateCameras(flightFrom, flightTo, float(t / flightTime));
    }
    update();
}

void CentralWindow::applyPendingCamera() {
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
    switchCamera(defaultCamera(), -1, false);
    flightStartTime = 0;
    flightTime = flightTimeSetting();
    flyingCameraEnabled = flightTime != 0;
}

void CentralWindow::refresh() {
    if (isPainting) {
        logWarning("Immediate refresh not allowed while painting!");
        return;
    }
    update();
}

bool CentralWindow::allPluginsAllowCameraNavigation() const {
    for (const auto& entry : plugins)
        if (entry.second->active && !entry.second->allowsCameraNavigation()) return false;
    return true;
}

void CentralWindow::widgetToImage(float px, float py, float& x, float& y) const {
    const float w = std::max(1, width()), h = std::max(1, height());
    const float aspect = camera.getImageAspect() > 0 ? camera.getImageAspect() : h / w;
    // The whole image fitted into the widget: its width in pixels.
    const float shown = std::min(w, h / aspect);
    const float left = (w - shown) * 0.5f, top = (h - shown * aspect) * 0.5f;
    x = (px - left) / shown;
    y = (py - top) / shown;
}

void CentralWindow::imageToWidget(float x, float y, float& px, float& py) const {
    const float w = std::max(1, width()), h = std::max(1, height());
    const float aspect = camera.getImageAspect() > 0 ? camera.getImageAspect() : h / w;
    const float shown = std::min(w, h / aspect);
    px = (w - shown) * 0.5f + x * shown;
    py = (h - shown * aspect) * 0.5f + y * shown;
}

void CentralWindow::initializeGL() {
    initializeOpenGLFunctions();
    glEnable(GL_POINT_SMOOTH);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glDisable(GL_COLOR_MATERIAL);
}

void CentralWindow::resizeGL(int, int) {
    if (!isPainting) update();
}

void CentralWindow::paintGL() {
    QPainter painter(this);
    paint(&painter);
}

void CentralWindow::loadCameraMatrices() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(camera.getGLProjection().m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(camera.getGLModelView().m);
}

void CentralWindow::paint(QPainter* painter) {
    if (!paintingEnabled || namedBool("fileDialogOpen")) return;
    lastPaintTime = now();
    isPainting = true;
    try {
        const int w = width(), h = height();
        painter->beginNativePainting();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, h, 0, 1, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(30 / 255.f, 30 / 255.f, 30 / 255.f, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        painter->endNativePainting();

        for (auto& entry : plugins)
            if (entry.second->active) entry.second->paintUnderlay(this, painter);

        painter->beginNativePainting();
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_CULL_FACE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_DEPTH_BUFFER_BIT);
        loadCameraMatrices();
        for (auto& entry : plugins)
            if (entry.second->active) entry.second->paintGL(this);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopAttrib();
        painter->endNativePainting();

        for (auto& entry : plugins)
            if (entry.second->active) entry.second->paintOverlay(this, painter);

        if (interface && interface->focusedViewport == this) {
            painter->setPen(QPen(QColor("#323294"), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(painter->viewport().adjusted(1, 1, -1, -1));
        }
    } catch (const std::exception& e) {
        logWarning("viewport %d: painting failed: %s", windowIndex, e.what());
    }
    isPainting = false;
}

MouseEventRecord CentralWindow::mouseRecord(QMouseEvent* event) const {
    MouseEventRecord r;
    widgetToImage(float(event->localPos().x()), float(event->localPos().y()), r.x, r.y);
    r.modifiers = int(event->modifiers());
    r.buttons = int(event->buttons());
    r.viewport = const_cast<CentralWindow*>(this);
    return r;
}

void CentralWindow::showWarning(const char* message) {
    QMessageBox::warning(this, "Warning", QString::fromUtf8(message), QMessageBox::Ok);
}

// Panels see input first; the first that answers true consumes it. A failing
// panel hook becomes a warning box: no exception leaves an event handler.
void CentralWindow::keyPressEvent(QKeyEvent* event) {
    try {
        KeyEventRecord r{event->key(), int(event->modifiers()), this};
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->keyPressEvent(r)) return;
        event->ignore();
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport key handling failed: %s", e.what());
    }
}

void CentralWindow::mousePressEvent(QMouseEvent* event) {
    try {
        const MouseEventRecord r = mouseRecord(event);
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->mousePressEvent(r)) break;
        lastMousePos[0] = r.x;
        lastMousePos[1] = r.y;
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::mouseReleaseEvent(QMouseEvent* event) {
    try {
        const MouseEventRecord r = mouseRecord(event);
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->mouseReleaseEvent(r)) break;
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    try {
        const MouseEventRecord r = mouseRecord(event);
        bool consumed = false;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->mouseDoubleClickEvent(r)) {
                consumed = true;
                break;
            }
        if (!consumed && (event->buttons() & Qt::LeftButton) && !isPreview && interface)
            interface->toggleMaximized(this);
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::mouseMoveEvent(QMouseEvent* event) {
    try {
        const MouseEventRecord r = mouseRecord(event);
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->mouseMoveEvent(r)) break;
        lastMousePos[0] = r.x;
        lastMousePos[1] = r.y;
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    if (event->buttons() != Qt::NoButton && interface) interface->requestRefresh();
}

void CentralWindow::wheelEvent(QWheelEvent* event) {
    try {
        WheelEventRecord r;
        r.delta = event->angleDelta().y();
        widgetToImage(float(event->position().x()), float(event->position().y()), r.x, r.y);
        r.modifiers = int(event->modifiers());
        r.buttons = int(event->buttons());
        r.viewport = this;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->wheelEvent(r)) break;
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport wheel handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::dragEnterEvent(QDragEnterEvent* event) {
    try {
        if (event->mimeData()->hasFormat("x-application/skeleton") && interface) interface->activatePlugin("track");
        DropEventRecord r;
        widgetToImage(float(event->pos().x()), float(event->pos().y()), r.x, r.y);
        r.mimeData = event->mimeData();
        r.viewport = this;
        bool accepted = false;
        for (auto& entry : plugins)
            if (entry.second->active) {
                accepted = entry.second->dragEnterEvent(r, accepted);
                if (accepted) break;
            }
        if (accepted)
            event->acceptProposedAction();
        else
            event->ignore();
    } catch (const std::exception& e) {
        logWarning("viewport drag handling failed: %s", e.what());
        event->ignore();
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::dragMoveEvent(QDragMoveEvent* event) {
    try {
        DropEventRecord r;
        widgetToImage(float(event->pos().x()), float(event->pos().y()), r.x, r.y);
        r.mimeData = event->mimeData();
        r.viewport = this;
        bool accepted = false;
        for (auto& entry : plugins)
            if (entry.second->active) {
                accepted = entry.second->dragMoveEvent(r, accepted);
                if (accepted) break;
            }
        if (accepted)
            event->acceptProposedAction();
        else
            event->ignore();
    } catch (const std::exception& e) {
        logWarning("viewport drag handling failed: %s", e.what());
        event->ignore();
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::dragLeaveEvent(QDragLeaveEvent*) {
    try {
        for (auto& entry : plugins)
            if (entry.second->active) entry.second->dragLeaveEvent(this);
    } catch (const std::exception& e) {
        logWarning("viewport drag handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::dropEvent(QDropEvent* event) {
    try {
        DropEventRecord r;
        widgetToImage(float(event->pos().x()), float(event->pos().y()), r.x, r.y);
        r.mimeData = event->mimeData();
        r.viewport = this;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->dropEvent(r)) break;
        event->setDropAction(event->proposedAction());
        event->accept();
    } catch (const std::exception& e) {
        logWarning("viewport drop handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}
