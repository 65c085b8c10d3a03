// The camera images of the live view: fetching them at the playback frame,
// uploading them into the viewports' textures, the reference shot's images and
// the listeners on live camera streams.
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLTexture>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/video/FrameReadAhead.h"
#include "io/video/LiveImageStream.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"
#include "liveview/CWPluginLiveView.h"
#include "liveview/LiveViewSupport.h"

namespace {

// The camera's own frame at a playback frame of the shot.
videoframe_t videoFrameAt(VideoLoader& camera, int frame, const Rational& rate) {
    return camera.getFrameAtTimestamp(liveViewFrameTime(frame, rate.num, rate.den));
}

std::shared_ptr<ImageBuffer> imageAtFrame(VideoLoader* camera, int frame, const Rational& rate, bool undistort,
                                          int level) {
    if (!camera) return nullptr;
    return camera->getImage(videoFrameAt(*camera, frame, rate), undistort, level, true);
}

// The cameras the viewports on screen show (those they fly between too): a
// hidden viewport paints nothing, and reading ahead for it would decode
// images no one sees.
std::vector<int> shownCameras(const std::vector<CentralWindow*>& viewports) {
    std::vector<int> out;
    for (CentralWindow* v : viewports) {
        if (!v || !v->paintingEnabled || !v->isVisible()) continue;
        out.push_back(v->cameraIndex);
        if (v->flying) {
            out.push_back(v->flightFromIndex);
            out.push_back(v->flightToIndex);
        }
    }
    return out;
}

} // namespace

std::shared_ptr<ImageBuffer> CWPluginLiveView::getCameraImage(CentralWindow* v, int c) {
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot || c < 0 || c >= int(shot->cameras.size())) return nullptr;
    VideoLoader* camera = shot->cameras[size_t(c)];
    // A live camera keeps no frames: its newest image is what the view shows
    // (empty until the first one arrives).
    if (shot->isLiveShot()) return camera ? camera->getImage() : nullptr;
    const int frame = liveview::namedInt("playbackShot/currentFrame", 0);
    return playedCameraImage(shot, shownCameras(interface ? interface->getViewports() : std::vector<CentralWindow*>()),
                             c, frame);
}

std::shared_ptr<ImageBuffer> CWPluginLiveView::playedCameraImage(const std::shared_ptr<Shot>& shot,
                                                                 const std::vector<int>& shown, int c, int frame) {
    if (!shot || c < 0 || c >= int(shot->cameras.size())) return nullptr;
    VideoLoader* camera = shot->cameras[size_t(c)];
    if (!camera) return nullptr;
    // While the shot plays, the frames every shown camera will paint next are
    // decoded ahead on the scheduler's workers, in the form asked for here, so
    // that the request below finds them cached. The shown frame itself is asked
    // for on all shown cameras at once: a frame the read-ahead missed is decoded
    // in parallel rather than viewport after viewport. While the clock runs
    // ahead of the paints, the frames read ahead are those it reaches at the
    // next paints (the paint period measured), not the next frames of the
    // shot, which it would skip. While stopped, the
    // same goes for the frame painted, and once its images are there the
    // first frames after it are read ahead: pressing play finds them cached
    // and reads ahead from these frames at once.
    const int64_t t = liveViewFrameTime(frame, shot->framerate.num, shot->framerate.den);
    std::vector<FrameReadAhead::Shown> frames;
    auto add = [&](int k) {
        if (k < 0 || k >= int(shot->cameras.size()) || !shot->cameras[size_t(k)]) return;
        VideoLoader* loader = shot->cameras[size_t(k)];
        for (const auto& s : frames)
            if (s.loader == loader) return;
        frames.push_back({loader, loader->getFrameAtTimestamp(t).frame});
    };
    add(c);
    for (int k : shown) add(k);
    FrameReadAhead& readAhead = FrameReadAhead::instance();
    auto aheadOf = [&](const std::vector<int32_t>& paints) {
        std::vector<std::vector<FrameReadAhead::Shown>> ahead;
        for (int32_t next : paints) {
            const int64_t tn = liveViewFrameTime(next, shot->framerate.num, shot->framerate.den);
            std::vector<FrameReadAhead::Shown> paint;
            for (const auto& s : frames) paint.push_back({s.loader, s.loader->getFrameAtTimestamp(tn).frame});
            ahead.push_back(std::move(paint));
        }
        return ahead;
    };
    readAhead.show(shot, frames, true, FULL, camera, aheadOf(readAhead.clockFrames(frame)));
    // A wait for this image puts the next paint that much later, and it may
    // show other frames than those read ahead.
    const std::vector<int32_t> moved = readAhead.clockFramesAfterWait(frame);
    if (!moved.empty()) readAhead.show(shot, frames, true, FULL, nullptr, aheadOf(moved));
    return imageAtFrame(camera, frame, shot->framerate, true, FULL);
}

void CWPluginLiveView::setViewImage(int i, std::shared_ptr<ImageBuffer> image) {
    if (i < 0) return;
    growLists(size_t(i) + 1);
    viewImages[size_t(i)] = image;
    if (!image) return;
    const std::vector<CentralWindow*> viewports = interface ? interface->getViewports() : std::vector<CentralWindow*>();
    CentralWindow* v = i < int(viewports.size()) ? viewports[size_t(i)] : nullptr;
    uploadTexture(v, viewTextures[size_t(i)], image);

    std::shared_ptr<Shot> reference = Shot::getReferenceShot();
    if (!reference) return;
    if (reference->currentFrame == -1) {
        referenceImages[size_t(i)].reset();
        return;
    }
    const int cam = image->getCamera();
    if (cam < 0 || cam >= int(reference->cameras.size()) || !reference->cameras[size_t(cam)]) return;
    std::shared_ptr<ImageBuffer> ref = imageAtFrame(reference->cameras[size_t(cam)], reference->currentFrame,
                                                    reference->framerate, image->isUndistorted(), image->getScale());
    if (!ref) return;
    referenceImages[size_t(i)] = ref;
    uploadTexture(v, referenceTextures[size_t(i)], ref);
}

void CWPluginLiveView::uploadNextViewImage(CentralWindow* painted, QPainter* painter) {
    if (!interface || !painter || !painter->isActive()) return;
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot || shot->isLiveShot()) return;
    // A window paints its widgets in the order of its widget tree, each before
    // its children and siblings in their stacking order: the viewports of the
    // area one after the other in the order of its children. The rasteriser
    // draws what this paint sent while the next one's image is copied here, so
    // that its paint finds the texture filled.
    QWidget* area = painted->parentWidget();
    if (!area) return;
    const QObjectList& siblings = area->children();
    CentralWindow* next = nullptr;
    for (int k = siblings.indexOf(painted) + 1; k > 0 && k < siblings.size() && !next; ++k) {
        auto* v = qobject_cast<CentralWindow*>(siblings[k]);
        if (v && !v->isPreview && v->paintingEnabled && v->isVisible()) next = v;
    }
    const std::vector<CentralWindow*> viewports = interface->getViewports();
    if (!next || next->flying || next->windowIndex < 0 ||
        std::find(viewports.begin(), viewports.end(), next) == viewports.end())
        return;
    const int frame = liveview::namedInt("playbackShot/currentFrame", 0);
    const int c = next->cameraIndex;
    if (c < 0 || c >= int(shot->cameras.size()) || !shot->cameras[size_t(c)]) return;
    VideoLoader* camera = shot->cameras[size_t(c)];
    // No decode here: an image still on its way is waited for by the
    // viewport's own paint, as before.
    if (!camera->isFrameCached(videoFrameAt(*camera, frame, shot->framerate).frame, true, FULL)) return;
    std::shared_ptr<ImageBuffer> image = imageAtFrame(camera, frame, shot->framerate, true, FULL);
    if (!image) return;
    growLists(size_t(next->windowIndex) + 1);
    std::shared_ptr<QOpenGLTexture>& texture = viewTextures[size_t(next->windowIndex)];
    if (textureHoldsImage(texture, image)) return;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return;
    painter->beginNativePainting();
    context->functions()->glFlush(); // the painted viewport goes to the rasteriser now
    uploadTextureAhead(next, texture, image);
    painter->endNativePainting();
}

void CWPluginLiveView::registerImageListeners() {
    const float factor = float(UiSettings::instance().getReal("rendering/liveImageQueueLengthFactor", 1.5));
    const std::vector<CentralWindow*> viewports = interface ? interface->getViewports() : std::vector<CentralWindow*>();
    if (!liveview::activeIsLive()) return;
    const Rational limit{60, 1};
    const Rational rate = StreamManager::getFramerate(limit);
    const int q = liveViewQueueLength(int(viewports.size()), factor);
    int registered = 0;
    for (size_t i = 0; i < viewports.size(); ++i) {
        CentralWindow* v = viewports[i];
        if (!v || v->cameraIndex < 0 || !v->paintingEnabled) continue;
        std::shared_ptr<LiveImageStream> stream;
        {
            VellimMutexLocker lock(LiveImageStreams::lock());
            const auto& streams = LiveImageStreams::list();
            if (v->cameraIndex >= int(streams.size())) continue;
            ++registered;
            stream = streams[size_t(v->cameraIndex)];
        }
        if (!stream) continue;
        char name[32];
        std::snprintf(name, sizeof name, "liveView%d", int(i));
        LiveImageListener* l = stream->createListener(name, 0, 5, false, Rational{1, 1});
        imageListeners[v] = l;
        VellimMutexLocker lock(l->lock);
        l->queueLength = q;
        l->frameInterval = rate.num == 0 ? Rational{0, 1}
                                         : multiplyRationalByInteger(makeRational(rate.den, rate.num), 1000000);
        l->offset = Rational{0, 1};
        l->divisor = Rational{1, 1};
        l->callback = [this](std::shared_ptr<ImageBuffer> image) { onLiveImage(std::move(image)); };
    }
    logNote("registering %d liveView callbacks (q %d fr %g)", registered, q, rate.den != 0 ? rationalToDouble(rate) : 0.0);
}

void CWPluginLiveView::unregisterImageListeners() {
    for (auto& entry : imageListeners) {
        LiveImageListener* l = entry.second;
        if (!l) continue;
        LiveImageStream* stream = nullptr;
        {
            VellimMutexLocker lock(l->lock);
            l->endTimestamp = INT64_MAX;
            stream = l->stream;
        }
        if (stream) stream->listenersChanged(true);
        {
            VellimMutexLocker lock(l->lock);
            for (size_t k = 0; k < l->queue.size(); ++k) l->queueSemaphore.signal();
            l->queue.clear();
            l->count = 0;
        }
        if (stream) {
            stream->removeListener(l);
            stream->listenersChanged(false);
        }
    }
    imageListeners.clear();
}

void CWPluginLiveView::onLiveImage(std::shared_ptr<ImageBuffer> image) {
    if (active && image) emit newImageReceived(image->getCamera());
    image.reset();
}
