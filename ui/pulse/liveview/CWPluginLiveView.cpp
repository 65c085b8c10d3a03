// Construction, hooks and the small calculations of the live view.
#include "liveview/CWPluginLiveView.h"

#include <QOpenGLTexture>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/renderSkeleton.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Rational.h"
#include "liveview/LiveViewSupport.h"

LiveViewFloor liveViewFloorExtent(const std::vector<std::array<float, 2>>& centres) {
    LiveViewFloor f;
    float minX = 1e9f, minZ = 1e9f, maxX = -1e9f, maxZ = -1e9f;
    for (const auto& c : centres) {
        if (!std::isfinite(c[0]) || !std::isfinite(c[1])) continue;
        minX = std::min(minX, c[0]);
        maxX = std::max(maxX, c[0]);
        minZ = std::min(minZ, c[1]);
        maxZ = std::max(maxZ, c[1]);
    }
    minX = std::min(minX - 2000, -5000.f);
    maxX = std::max(maxX + 2000, 5000.f);
    minZ = std::min(minZ - 2000, -5000.f);
    maxZ = std::max(maxZ + 2000, 5000.f);
    minX = std::max(minX, -1e6f);
    minZ = std::max(minZ, -1e6f);
    maxX = std::min(maxX, 1e6f);
    maxZ = std::min(maxZ, 1e6f);
    f.minX = minX * 0.001f;
    f.maxX = maxX * 0.001f;
    f.minZ = minZ * 0.001f;
    f.maxZ = maxZ * 0.001f;
    f.cell = 1000;
    while (f.maxX - f.minX > 100 || f.maxZ - f.minZ > 100) {
        f.minX /= 10;
        f.maxX /= 10;
        f.minZ /= 10;
        f.maxZ /= 10;
        f.cell *= 10;
    }
    return f;
}

bool liveViewCentreOfPressure(const float F[3], const float M[3], float o, float& x, float& z) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(F[i]) || !std::isfinite(M[i])) return false;
    const double f2 = double(F[0]) * F[0] + double(F[1]) * F[1] + double(F[2]) * F[2];
    // A force with no vertical part has no centre of pressure on the plate.
    if (!(f2 > 1) || F[1] == 0) return false;
    const double cx = (-double(o) * F[0] - M[2]) / F[1] * 1000;
    const double cz = (double(M[0]) - double(F[2]) * o) / F[1] * 1000;
    if (!std::isfinite(cx) || !std::isfinite(cz)) return false;
    x = float(cx);
    z = float(cz);
    return true;
}

int liveViewQueueLength(int viewports, float factor) {
    const Rational limit{60, 1};
    const int64_t m = limit.num / (limit.den * 50);
    return int(float(m) * float(viewports) * factor + 10);
}

int64_t liveViewFrameTime(int64_t frame, int64_t rateNum, int64_t rateDen) {
    if (rateNum == 0) return 0;
    const Rational perFrame = multiplyRationalByInteger(makeRational(rateDen, rateNum), 1000000);
    return rationalToInteger(multiplyRationalByInteger(perFrame, frame));
}

int liveViewBadgeFontSize(int height) { return int(std::max(10.0, height * 0.04444)); }

CWPluginLiveView::CWPluginLiveView(CWInterface* interface) : CWPlugin(interface, "liveView", "") {
    connect(this, &CWPluginLiveView::newImageReceived, interface, &CWInterface::requestCameraRefresh,
            Qt::QueuedConnection);
    refreshTimer.setInterval(33);
    connect(&refreshTimer, &QTimer::timeout, interface, &CWInterface::requestRefresh);
    updateRefreshTimer();
}

CWPluginLiveView::~CWPluginLiveView() {
    unregisterImageListeners();
    refreshTimer.stop();
}

// The textures go with their viewports (viewportClosing), each in its own
// context, when the window closes.
void CWPluginLiveView::shutdown() {
    unregisterImageListeners();
    refreshTimer.stop();
}

namespace {
std::shared_ptr<QOpenGLTexture>* slotOf(std::vector<std::shared_ptr<QOpenGLTexture>>& list, size_t i) {
    return i < list.size() ? &list[i] : nullptr;
}
} // namespace

void CWPluginLiveView::releaseViewTextures() {
    const std::vector<CentralWindow*> viewports = interface ? interface->getViewports() : std::vector<CentralWindow*>();
    for (size_t i = 0; i < viewports.size(); ++i)
        releaseTexturesInContext(viewports[i], {slotOf(viewTextures, i), slotOf(referenceTextures, i)});
}

void CWPluginLiveView::viewportClosing(CentralWindow* v) {
    if (!v || v->windowIndex < 0) return;
    const size_t i = size_t(v->windowIndex);
    releaseTexturesInContext(v, {slotOf(viewTextures, i), slotOf(referenceTextures, i)});
    auto dropSlot = [i](auto& list) {
        if (i < list.size()) list.erase(list.begin() + std::ptrdiff_t(i));
    };
    dropSlot(viewImages);
    dropSlot(referenceImages);
    dropSlot(viewTextures);
    dropSlot(referenceTextures);
    // A live camera's listener feeds this viewport alone: the others are
    // registered again once it has left the list.
    if (imageListeners.count(v)) {
        unregisterImageListeners();
        // Not when the interface went meanwhile (the window closed).
        QPointer<CWInterface> owner(interface);
        QMetaObject::invokeMethod(this, [this, owner] {
            unregisterImageListeners();
            if (owner) registerImageListeners();
        }, Qt::QueuedConnection);
    }
}

void CWPluginLiveView::onActivated() {
    if (active) refresh();
}

void CWPluginLiveView::showHighResolution(bool b) { UiSettings::instance().setBool("rendering/showHighResolution", b); }

void CWPluginLiveView::showFloorGrid(bool b) {
    UiSettings::instance().setBool("rendering/showFloorGrid", b);
    floorGridVisible = b;
}

void CWPluginLiveView::growLists(size_t n) {
    if (viewImages.size() < n) viewImages.resize(n);
    if (referenceImages.size() < n) referenceImages.resize(n);
    if (viewTextures.size() < n) viewTextures.resize(n);
    if (referenceTextures.size() < n) referenceTextures.resize(n);
}

void CWPluginLiveView::viewportCameraChanged(CentralWindow* viewport) {
    if (viewport) setViewImage(viewport->windowIndex, nullptr);
    unregisterImageListeners();
    registerImageListeners();
}

void CWPluginLiveView::updateRefreshTimer() {
    // Camera images ask for their own repaints and a played shot repaints per
    // frame; only the samples of live devices shown without any camera have
    // nobody to ask. Polling in every other case kept an idle program
    // repainting thirty times a second for nothing.
    Shot* live = Shot::getLiveShot();
    const bool poll = liveview::activeIsLive() && live && live->cameras.empty() &&
                      (!live->forcePlates.empty() || !live->imus.empty() || !live->emgs.empty());
    if (poll) {
        if (!refreshTimer.isActive()) refreshTimer.start();
    } else {
        refreshTimer.stop();
    }
}

void CWPluginLiveView::streamsDetected() {
    updateRefreshTimer();
    unregisterImageListeners();
    registerImageListeners();
}

void CWPluginLiveView::shotChanged() {
    // The images of the shot before and their textures go: a viewport that
    // shows nothing of the new shot (a tile of a layout with fewer cameras
    // now) would otherwise keep a closed shot's frames, 1080p ones of eight
    // cameras among them. The shown ones are uploaded again at their paint.
    for (auto& image : viewImages) image.reset();
    for (auto& image : referenceImages) image.reset();
    releaseViewTextures();
    streamsDetected();
}
