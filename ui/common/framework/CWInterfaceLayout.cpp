// The window modes of the viewport area: single view, two by two, picture in
// picture, a grid of the active shot's cameras and a grid of a chosen camera
// list; maximising by double click, adding and closing viewports, and the
// "viewports" setting that brings every viewport's camera back at start.
#include "common/framework/CWInterface.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QOpenGLContext>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/CameraBase.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

std::shared_ptr<Shot> activeShot() { return Shot::getActiveShot(); }

int activeCameraCount() {
    std::shared_ptr<Shot> shot = activeShot();
    return shot ? int(shot->cameras.size()) : 0;
}

bool shotCamera(int index, Camera& out) {
    std::shared_ptr<Shot> shot = activeShot();
    if (!shot || index < 0 || index >= int(shot->cameras.size()) || !shot->cameras[index]) return false;
    std::shared_ptr<const Camera> record = shot->cameras[index]->getCamera(-1);
    if (!record) return false;
    out = *record;
    return true;
}

} // namespace

void CWInterface::addViewport(CentralWindow* cw) {
    if (!cw) return;
    cw->setInterface(this);
    cw->windowIndex = int(centralWindowList.size());
    centralWindowList.push_back(cw);
    if (!focusedViewport && !cw->isPreview) focusedViewport = cw;
}

CentralWindow* CWInterface::createViewport() {
    auto* cw = new CentralWindow(viewportArea);
    cw->setActive(false);
    cw->hide();
    addViewport(cw);
    return cw;
}

namespace {

// The viewport's context is current for as long as this lives (when it has
// one: a viewport never shown has none, and nothing was made in it); then
// whatever context was current before is again.
class ViewportContextCurrent {
public:
    explicit ViewportContextCurrent(CentralWindow* cw) : cw_(cw) {
        QOpenGLContext* own = cw->context();
        if (!own || !own->isValid()) return;
        previous_ = QOpenGLContext::currentContext();
        previousSurface_ = previous_ ? previous_->surface() : nullptr;
        if (previous_ == own) return;
        cw->makeCurrent();
        switched_ = true;
    }
    ~ViewportContextCurrent() {
        if (!switched_) return;
        cw_->doneCurrent();
        if (previous_ && previousSurface_) previous_->makeCurrent(previousSurface_);
    }
    ViewportContextCurrent(const ViewportContextCurrent&) = delete;
    ViewportContextCurrent& operator=(const ViewportContextCurrent&) = delete;

private:
    CentralWindow* cw_;
    QOpenGLContext* previous_ = nullptr;
    QSurface* previousSurface_ = nullptr;
    bool switched_ = false;
};

} // namespace

void CWInterface::removeViewport(CentralWindow* cw) {
    const auto it = std::find(centralWindowList.begin(), centralWindowList.end(), cw);
    if (it == centralWindowList.end()) return;
    const int at = int(it - centralWindowList.begin());
    {
        // Every panel, active or not: an inactive one may still hold textures
        // it made while it was active. What a panel made in this context it
        // frees here and now, with the context current.
        const ViewportContextCurrent current(cw);
        for (auto& entry : plugins) {
            try {
                entry.second->viewportClosing(cw);
            } catch (const std::exception& e) {
                logWarning("%s: releasing what it held for viewport %d failed: %s", entry.first.c_str(), at,
                           e.what());
            }
        }
    }
    centralWindowList.erase(centralWindowList.begin() + at);
    for (size_t i = 0; i < centralWindowList.size(); ++i) centralWindowList[i]->windowIndex = int(i);
    if (focusedIndex > at) --focusedIndex;
    else if (focusedIndex == at) focusedIndex = 0;
    cw->setInterface(nullptr);
    if (focusedViewport != cw) return;
    focusedViewport = firstActiveMainViewport();
    if (!focusedViewport) focusedViewport = mainViewport();
    if (!focusedViewport) return;
    for (auto& entry : plugins)
        if (entry.second->active) entry.second->focusedViewportChanged(focusedViewport);
}

void CWInterface::dropSurplusViewports() {
    for (;;) {
        const std::vector<CentralWindow*> mains = mainViewports();
        if (mains.size() <= 4) return;
        CentralWindow* last = mains.back();
        if (last->getActive() || !last->isHidden() || last == focusedViewport) return;
        removeViewport(last);
        // Out of the list now, deleted later: a caller up the stack may be
        // one of its own event handlers (a shot dropped onto it).
        last->deleteLater();
    }
}

// Preview viewports share the list with the main viewports but belong to
// windows of their own: the layouts place, hide and count only the others.
std::vector<CentralWindow*> CWInterface::mainViewports() const {
    std::vector<CentralWindow*> mains;
    for (CentralWindow* cw : centralWindowList)
        if (!cw->isPreview) mains.push_back(cw);
    return mains;
}

CentralWindow* CWInterface::mainViewport() const {
    const std::vector<CentralWindow*> mains = mainViewports();
    return mains.empty() ? nullptr : mains.front();
}

CentralWindow* CWInterface::firstActiveMainViewport() const {
    for (CentralWindow* cw : centralWindowList)
        if (!cw->isPreview && cw->getActive()) return cw;
    return nullptr;
}

CentralWindow* CWInterface::focusedMainViewport() {
    focusedIndex = std::max(0, std::min(focusedIndex, int(centralWindowList.size()) - 1));
    CentralWindow* cw = centralWindowList[size_t(focusedIndex)];
    if (cw->isPreview) {
        cw = mainViewports().front();
        focusedIndex = cw->windowIndex;
    }
    return cw;
}

CentralWindow* CWInterface::insetPartner(CentralWindow* main) const {
    const std::vector<CentralWindow*> mains = mainViewports();
    const auto it = std::find(mains.begin(), mains.end(), main);
    const size_t at = it == mains.end() ? 0 : size_t(it - mains.begin());
    return mains[(at + 1) % mains.size()];
}

void CWInterface::setViewportShown(CentralWindow* cw, bool shown) {
    cw->setActive(shown);
    cw->setVisible(shown);
}

std::vector<int> CWInterface::tiledCameraList() const {
    std::vector<int> cameras;
    const int m = std::min(activeCameraCount(), MAX_TILED_CAMERAS);
    for (int i = 0; i < m; ++i) cameras.push_back(i);
    return cameras;
}

void CWInterface::layoutViewports(const std::vector<int>& cameras) {
    VELLIM_CHECK(getNumberCentralWindows() >= 4);
    auto* grid = qobject_cast<QGridLayout*>(viewportArea->layout());
    auto* inset = qobject_cast<QVBoxLayout*>(insetFrame->layout());
    if (!grid || !inset) return;

    const bool areaBlocked = viewportArea->blockSignals(true);
    const bool insetBlocked = insetFrame->blockSignals(true);
    for (CentralWindow* cw : centralWindowList)
        if (!cw->isPreview) cw->blockSignals(true);

    for (CentralWindow* cw : centralWindowList) {
        if (cw->isPreview) continue;
        grid->removeWidget(cw);
        inset->removeWidget(cw);
        if (cw->parentWidget() != viewportArea) cw->setParent(viewportArea);
    }

    const std::shared_ptr<Shot> shot = activeShot();
    // Without a shot there is one view. The mode asked for is kept and laid out
    // at the next shot change: the start lays the viewports out before any shot
    // is open, and the mode saved at the last quit must survive that.
    if (!shot) {
        if (windowMode != WINDOW_MODE_SINGLE) {
            pendingWindowMode = windowMode;
            pendingCameras = cameras;
        }
    } else {
        pendingWindowMode = -1;
        pendingCameras.clear();
    }
    if (!shot || (windowMode == WINDOW_MODE_TILED && shot->cameras.empty())) windowMode = WINDOW_MODE_SINGLE;
    const std::vector<CentralWindow*> mains = mainViewports();

    switch (windowMode) {
    case WINDOW_MODE_SINGLE: {
        CentralWindow* cw = focusedMainViewport();
        for (CentralWindow* other : mains)
            if (other != cw) setViewportShown(other, false);
        insetFrame->hide();
        grid->addWidget(cw, 0, 0);
        setViewportShown(cw, true);
        cw->raise();
        notifyCameraChanged(cw);
        break;
    }
    case WINDOW_MODE_QUAD: {
        for (size_t i = 4; i < mains.size(); ++i) setViewportShown(mains[i], false);
        insetFrame->hide();
        for (int i = 0; i < 4; ++i) {
            grid->addWidget(mains[size_t(i)], i / 2, i % 2);
            setViewportShown(mains[size_t(i)], true);
        }
        for (int i = 0; i < 4; ++i) notifyCameraChanged(mains[size_t(i)]);
        break;
    }
    case WINDOW_MODE_PICTURE_IN_PICTURE: {
        CentralWindow* main = focusedMainViewport();
        CentralWindow* small = insetPartner(main);
        for (CentralWindow* cw : mains)
            if (cw != main && cw != small) setViewportShown(cw, false);
        grid->addWidget(main, 0, 0);
        setViewportShown(main, true);
        small->setParent(insetFrame);
        inset->addWidget(small);
        setViewportShown(small, true);
        insetFrame->show();
        insetFrame->raise();
        placeInset();
        notifyCameraChanged(main);
        notifyCameraChanged(small);
        break;
    }
    case WINDOW_MODE_TILED:
    case WINDOW_MODE_SELECTION:
        layoutGrid(cameras);
        break;
    default:
        logWarning("Unknown window mode selected.");
        break;
    }

    if (focusedViewport && !focusedViewport->getActive())
        if (CentralWindow* shown = firstActiveMainViewport()) focusedViewport = shown;

    viewportArea->blockSignals(areaBlocked);
    insetFrame->blockSignals(insetBlocked);
    for (CentralWindow* cw : centralWindowList) cw->blockSignals(false);
    // Every change of the mode ends here, whichever way it came: the menu's
    // tick follows this.
    emit windowModeChanged(windowMode);
}

void CWInterface::layoutPendingWindowMode() {
    if (pendingWindowMode < 0 || !activeShot()) return;
    const int mode = pendingWindowMode;
    const std::vector<int> cameras = pendingCameras;
    pendingWindowMode = -1;
    pendingCameras.clear();
    windowMode = mode;
    layoutViewports(mode == WINDOW_MODE_TILED ? tiledCameraList() : cameras);
}

void CWInterface::layoutGrid(const std::vector<int>& cameras) {
    auto* grid = static_cast<QGridLayout*>(viewportArea->layout());
    const int n = int(cameras.size());
    std::vector<CentralWindow*> mains = mainViewports();
    while (int(mains.size()) < n) {
        CentralWindow* cw = createViewport();
        for (auto& entry : plugins) cw->addPlugin(entry.second);
        mains.push_back(cw);
    }
    insetFrame->hide();

    int gridWidth = 0, gridHeight = 0;
    gridShape(n, gridWidth, gridHeight);
    VELLIM_CHECK(gridWidth * gridHeight >= (int)cameras.size());
    gridCount = n;
    gridColumns = gridWidth;
    gridRows = gridHeight;

    for (int i = 0; i < n; ++i) {
        CentralWindow* cw = mains[size_t(i)];
        grid->addWidget(cw, i / gridWidth, i % gridWidth);
        setViewportShown(cw, true);
        const int e = cameras[i];
        Camera record;
        if (e >= 0) {
            // A grid entry beyond the shot's cameras gets a free viewport.
            if (shotCamera(e, record))
                cw->switchCamera(record, e, true);
            else
                cw->switchCamera(CentralWindow::defaultCamera(), -1, true);
        } else if (e == FREE_CAMERA) {
            cw->switchCamera(CentralWindow::defaultCamera(), -1, true);
        }
    }
    for (size_t i = size_t(n); i < mains.size(); ++i) setViewportShown(mains[i], false);
}

void CWInterface::gridShape(int n, int& gridWidth, int& gridHeight) const {
    const float A = float(viewportArea->width()) / float(std::max(1, viewportArea->height()));
    float w = 100, h = 100;
    std::shared_ptr<Shot> shot = activeShot();
    VideoLoader* first = shot && !shot->cameras.empty() ? shot->cameras[0] : nullptr;
    if (first && first->getWidth() > 0 && first->getHeight() > 0) {
        w = float(first->getWidth());
        h = float(first->getHeight());
    } else {
        std::shared_ptr<const Camera> record = first ? first->getCamera(-1) : nullptr;
        h = 100.f * (record ? record->getImageAspect() : 1.f);
    }
    const float v = A / (w / h);
    float gw = std::sqrt(n * v), gh = std::sqrt(n / v);
    gridWidth = int(std::floor(gw));
    gridHeight = int(std::floor(gh));
    while (gridWidth * gridHeight < n) {
        if (gh - std::floor(gh) > gw - std::floor(gw)) {
            gh = std::ceil(gh);
            ++gridHeight;
        } else {
            gw = std::ceil(gw);
            ++gridWidth;
        }
    }
}

// A grid laid out while the window was still small (the start lays out the
// stored mode before the restored maximise) would keep its thin tiles.
void CWInterface::followAreaWithGrid() {
    gridFollowQueued = false;
    if ((windowMode != WINDOW_MODE_TILED && windowMode != WINDOW_MODE_SELECTION) || gridCount <= 0 || !activeShot())
        return;
    int columns = 0, rows = 0;
    gridShape(gridCount, columns, rows);
    if (columns == gridColumns && rows == gridRows) return;
    layoutViewports(std::vector<int>(size_t(gridCount), KEEP_CAMERA));
}

void CWInterface::placeInset() {
    const float W = float(viewportArea->width()), H = float(viewportArea->height());
    insetFrame->move(int(std::floor(0.66f * W)), int(std::floor(0.66f * H)));
    insetFrame->resize(int(std::floor(0.3f * W)), int(std::floor(0.3f * H)));
}

bool CWInterface::eventFilter(QObject* watched, QEvent* event) {
    // The window is about to repaint and compose its viewports: whatever this
    // frame changed goes into the same composition. Layouts settle first (a
    // new status text relayouts the status bar, which would otherwise repaint
    // in a composition of its own), and a pending viewport refresh is done now
    // rather than when its timer fires, which would compose the window again.
    if (event->type() == QEvent::UpdateRequest && watched == refreshedWindow) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (refreshTimer.isActive()) {
            refreshTimer.stop();
            refreshCWs();
        }
    }
    if (watched == viewportArea && windowMode == WINDOW_MODE_PICTURE_IN_PICTURE) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show) placeInset();
    }
    // The grid follows the area once the resizes of a change have passed.
    if (watched == viewportArea && event->type() == QEvent::Resize && !gridFollowQueued &&
        (windowMode == WINDOW_MODE_TILED || windowMode == WINDOW_MODE_SELECTION)) {
        gridFollowQueued = true;
        QMetaObject::invokeMethod(this, [this] { followAreaWithGrid(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void CWInterface::setWindowMode(int mode) {
    if (mode == windowMode) {
        // The mode shown without a shot, asked for again: it replaces the one
        // kept for the next shot.
        if (pendingWindowMode >= 0) {
            pendingWindowMode = -1;
            pendingCameras.clear();
            UiSettings::instance().setInt("windowMode", mode);
            emit windowModeChanged(windowMode);
        }
        return;
    }
    windowMode = mode;
    layoutViewports(mode == WINDOW_MODE_TILED ? tiledCameraList() : std::vector<int>());
    UiSettings::instance().setInt("windowMode", mode);
}

void CWInterface::toggleMaximized(CentralWindow* viewport) {
    if (!viewport || viewport->isPreview) return;
    switch (windowMode) {
    case WINDOW_MODE_SINGLE:
        setWindowMode(lastMultiWindowMode);
        break;
    case WINDOW_MODE_QUAD:
    case WINDOW_MODE_TILED:
        lastMultiWindowMode = windowMode;
        UiSettings::instance().setInt("lastMultiWindowMode", windowMode);
        focusedIndex = viewport->windowIndex;
        setWindowMode(WINDOW_MODE_SINGLE);
        break;
    case WINDOW_MODE_SELECTION:
        setWindowMode(WINDOW_MODE_SINGLE);
        break;
    case WINDOW_MODE_PICTURE_IN_PICTURE: {
        CentralWindow* main = focusedMainViewport();
        CentralWindow* small = insetPartner(main);
        const Camera mainCamera = main->camera;
        const int mainIndex = main->cameraIndex;
        main->switchCamera(small->camera, small->cameraIndex, true);
        small->switchCamera(mainCamera, mainIndex, true);
        notifyCameraChanged(viewport);
        notifyCameraChanged(small);
        break;
    }
    default:
        break;
    }
}

void CWInterface::showCameraSelection(const std::vector<int>& cameras) {
    windowMode = cameras.size() < 2 ? WINDOW_MODE_SINGLE : WINDOW_MODE_SELECTION;
    layoutViewports(cameras);
    UiSettings::instance().setInt("windowMode", windowMode);
}

void CWInterface::addWindow() {
    windowMode = WINDOW_MODE_SELECTION;
    std::vector<int> cameras;
    for (CentralWindow* cw : mainViewports())
        if (cw->getActive()) cameras.push_back(cw->cameraIndex);
    cameras.push_back(FREE_CAMERA);
    layoutViewports(cameras);
}

void CWInterface::closeFocusedCW() {
    std::vector<int> cameras;
    int setAside = -1;
    int firstCW = -1;
    // Preview viewports are never current and lend no camera to the layout.
    const std::vector<CentralWindow*> mains = mainViewports();
    for (size_t k = 0; k < mains.size(); ++k) {
        CentralWindow* cw = mains[k];
        const int i = cw->windowIndex;
        if (cw == focusedViewport && k + 1 != mains.size()) {
            setAside = i;
            firstCW = i;
        } else if (cw->getActive()) {
            cameras.push_back(cw->cameraIndex);
            firstCW = i;
        }
    }
    if (cameras.size() <= 1) windowMode = WINDOW_MODE_SINGLE;
    VELLIM_CHECK(firstCW != -1 && firstCW < (int)centralWindowList.size());
    VELLIM_CHECK(centralWindowList[firstCW]->getActive());
    CentralWindow* next = centralWindowList[firstCW];
    if (next != focusedViewport) {
        focusedViewport = next;
        for (auto& entry : plugins)
            if (entry.second->active) entry.second->focusedViewportChanged(next);
    }
    if (!cameras.empty() && setAside >= 0) {
        CentralWindow* moved = centralWindowList[setAside];
        centralWindowList.erase(centralWindowList.begin() + setAside);
        centralWindowList.push_back(moved);
        for (int i = 0; i < int(centralWindowList.size()); ++i) centralWindowList[i]->windowIndex = i;
    }
    layoutViewports(cameras);
    requestRefresh();
}

QString CWInterface::viewportsSettingText() const {
    QString text;
    for (CentralWindow* cw : centralWindowList)
        if (!cw->isPreview) text += QString::number(cw->cameraIndex) + "; ";
    return text;
}

void CWInterface::storeViewports() { UiSettings::instance().setString("viewports", viewportsSettingText()); }

void CWInterface::restoreViewports() {
    std::shared_ptr<Shot> shot = activeShot();
    // The start asks before any shot is open: the cameras are those of the
    // shot the user opens next.
    if (!shot || shot.get() == Shot::getLiveShot()) {
        viewportsRestorePending = true;
        return;
    }
    viewportsRestorePending = false;
    const QStringList parts = UiSettings::instance().getText("viewports").split(';');
    const int cameraCount = int(shot->cameras.size());
    for (int i = 0; i < parts.size() && i < int(centralWindowList.size()); ++i) {
        bool ok = false;
        const int index = parts[i].trimmed().toInt(&ok);
        Camera record;
        if (ok && index >= 0 && index < cameraCount && shotCamera(index, record))
            centralWindowList[i]->setCamera(index, record);
    }
}
