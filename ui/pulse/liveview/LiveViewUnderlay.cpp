// The image behind a camera view (blended while flying and following a
// person), the reference image over it, the region-of-interest hatching, and
// the camera-number badge over the scene.
#include <QFont>
#include <QFontMetricsF>
#include <QOpenGLTexture>
#include <QPainter>

#include <algorithm>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/CameraBase.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ofImageBlending.h"
#include "core/misc/VellimTime.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/SkeletonState.h"
#include "io/video/VideoLoader.h"
#include "liveview/CWPluginLiveView.h"
#include "liveview/LiveViewSupport.h"

namespace {


struct Box {
    float left, top, right, bottom;
};

// Widget-space bounds of three image points. The extremes start inverted, so the first point
// replaces all four. Callers pass the top-left, top-right and bottom-left corners of a rectangle,
// which bound it fully while its sides stay parallel to the widget's.
Box boundingBox(CentralWindow* v, const float pts[3][2]) {
    Box b{1e30f, 1e30f, -1e30f, -1e30f};
    for (int k = 0; k < 3; ++k) {
        float px = 0, py = 0;
        v->imageToWidget(pts[k][0], pts[k][1], px, py);
        b.left = std::min(b.left, px);
        b.right = std::max(b.right, px);
        b.top = std::min(b.top, py);
        b.bottom = std::max(b.bottom, py);
    }
    return b;
}

// The followed person: the last actor, by id, that is tracked and posed.
SkeletonState followedPerson(Shot& shot) {
    SkeletonState state;
    for (auto& entry : shot.skeletons) {
        ShotActor& actor = entry.second;
        if (actor.actorMode != ACTOR_MODE_SCALING && actor.actorMode != ACTOR_MODE_TRACKING) continue;
        if (actor.currentPose.empty() || !actor.skeleton) continue;
        // Each match overwrites the one before, so the last wins; without a match the state keeps
        // no skeleton, which the caller tests with isValid().
        state.setSkeleton(actor.skeleton);
        state.update(actor.currentPose);
    }
    return state;
}

} // namespace

// Chooses the window's image, stores it in the window's slot, then draws from that slot: the view
// image first, the reference image over it, the hatching last. A return inside the try block skips
// all of the drawing, the reference image included.
void CWPluginLiveView::paintUnderlay(CentralWindow* v, QPainter* painter) {
    if (!v || !painter) return;
    const int i = v->windowIndex;
    if (i < 0) return;
    // windowIndex is the index into the per-window lists below, so they must reach it before the
    // first access.
    growLists(size_t(i) + 1);
    const int frame = liveview::namedInt("playbackShot/currentFrame", 0);
    // Every window's paint comes through here; comparing frame numbers reports a frame once, not
    // once per window.
    if (frame != upkeepFrame_) {
        upkeepFrame_ = frame;
        heapUpkeep_.frameShown();
    }

    bool blending = false;
    if (v->flying) {
        if (liveview::namedBool("cameraFollowsPerson", false))
            blending = UiSettings::instance().getBoolValue("navigation/blendWhenFlying", true);
    } else {
        // A paint outside a flight re-arms the warning, so a later flight can log its own failure.
        blendWarned_ = false;
    }

    try {
        if (blending) {
            std::shared_ptr<ImageBuffer> imageTo = getCameraImage(v, v->flightToIndex);
            std::shared_ptr<ImageBuffer> imageFrom = getCameraImage(v, v->flightFromIndex);
            // The clock is scaled by 1e-6 to the unit of flightStartTime, in double so that a
            // large clock value keeps its fraction. With a start of 10, a duration of 2 and a
            // clock of 11000000, t is 0.5. A flight without duration counts as finished, and the
            // clamp below holds late or early paints within 0 to 1.
            float t = v->flightTime > 0 ? float((double(getTime()) * 1e-6 - v->flightStartTime) / v->flightTime) : 1.f;
            t = std::min(1.f, std::max(0.f, t));
            if (!imageTo || !imageFrom) return;
            std::shared_ptr<Shot> shot = CWInterface::shownShot();
            SkeletonState state;
            if (shot) state = followedPerson(*shot);
            // Without a valid person the target image is shown unblended for the whole flight.
            std::shared_ptr<ImageBuffer> shown = imageTo;
            if (state.isValid()) {
                // Caught here so that a failed blend still shows the target image; the outer catch
                // would give up the whole paint.
                try {
                    shown = ofImageBlending(imageFrom, imageTo, t, state, v->flightFrom, v->flightTo).result;
                } catch (const VellimException& e) {
                    // A person the blend cannot use: the target image as it is.
                    if (!blendWarned_) logWarning("live view: no blended flight: %s", e.what());
                    blendWarned_ = true;
                    shown = imageTo;
                }
            }
            setViewImage(i, shown);
        } else {
            if (v->cameraIndex < 0) return;
            std::shared_ptr<ImageBuffer> image = getCameraImage(v, v->cameraIndex);
            if (!image) return;
            setViewImage(i, image);
        }
    } catch (const VellimException&) {
        // The live shot's error: this paint shows no image.
        return;
    }

    const bool showVideos = liveview::namedBool("rendering/showVideos", true);
    std::shared_ptr<ImageBuffer> image = viewImages[size_t(i)];
    if (image && showVideos) v->drawImage(viewTextures[size_t(i)].get(), painter, 1.0f);
    const float opacity = Shot::referenceVideoOpacity();
    // Drawn after the view image so that its opacity lets that image show through; an opacity of 0
    // saves the draw.
    if (referenceImages[size_t(i)] && liveview::namedBool("playbackShot/showReference", false) && opacity != 0)
        v->drawImage(referenceTextures[size_t(i)].get(), painter, opacity);
    if (image && showVideos) drawRegionOfInterest(v, painter, *image);
}

// Hatches in red what lies outside the image's region of interest, and returns early when the
// region covers the full picture.
void CWPluginLiveView::drawRegionOfInterest(CentralWindow* v, QPainter* painter, const ImageBuffer& image) {
    const int level = image.getScale();
    // The level serves as a shift count on the next line, so the two special values must not get
    // that far.
    VELLIM_CHECK(level != HIGHEST && level != INEXISTENT);
    // Size at full scale: 960 x 540 stored at level 1 counts as 1920 x 1080.
    const int W = int(image.getWidth()) << level, H = int(image.getHeight()) << level;
    if (image.roiWidth == W && image.roiHeight == H) return;
    logNote("image %d roi not full: roi %dx%d img %dx%d scale %d", image.getVideoFrame().frame, image.roiWidth,
            image.roiHeight, W, H, level);
    if (v->cameraIndex < 0) return;
    painter->setBrush(QBrush(Qt::red, Qt::FDiagPattern));
    painter->setPen(Qt::NoPen);
    // Stays 1 when the shot, the camera or its calibration record is missing.
    float a = 1;
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (shot && v->cameraIndex < int(shot->cameras.size()) && shot->cameras[size_t(v->cameraIndex)]) {
        std::shared_ptr<const Camera> rec = shot->cameras[size_t(v->cameraIndex)]->getCamera(-1);
        if (rec) a = rec->getImageAspect();
    }
    // In image coordinates x runs from 0 to 1 and y from 0 to the aspect a.
    const float imagePts[3][2] = {{0, 0}, {1, 0}, {0, a}};
    const Box img = boundingBox(v, imagePts);
    const float w = float(image.getWidth());
    const float x = float(image.roiLeft), y = float(image.roiTop), rw = float(image.roiWidth),
                rh = float(image.roiHeight);
    const float roiPts[3][2] = {{x / w, y / w}, {(x + rw) / w, y / w}, {x / w, (y + rh) / w}};
    const Box roi = boundingBox(v, roiPts);
    const float iw = img.right - img.left, rH = roi.bottom - roi.top;
    // Four strips frame the region: those above and below span the image's width, those at the
    // sides only the region's height, so no corner is hatched twice. For an image of 800 x 600 at
    // the origin and a region from (200, 150) to (600, 450), they are 800 x 150 at the top and
    // bottom and 200 x 300 at the sides.
    painter->drawRect(int(img.left), int(img.top), int(iw), int(roi.top - img.top));
    painter->drawRect(int(img.left), int(roi.bottom), int(iw), int(img.bottom - roi.bottom));
    painter->drawRect(int(img.left), int(roi.top), int(roi.left - img.left), int(rH));
    painter->drawRect(int(roi.right), int(roi.top), int(img.right - roi.right), int(rH));
}

void CWPluginLiveView::paintOverlay(CentralWindow* v, QPainter* painter) {
    if (!v || !painter) return;
    // A window without a camera gets no badge, but the upload step still runs for it.
    if (v->cameraIndex >= 0) drawCameraBadge(v, painter);
    uploadNextViewImage(v, painter);
}

void CWPluginLiveView::drawCameraBadge(CentralWindow* v, QPainter* painter) {
    const QRect r = painter->window();
    const bool focused = interface && interface->focusedViewport == v;
    QColor fill(focused ? "#323294" : "#202020");
    fill.setAlpha(128);
    // Paired with restore() at the end, so the badge's font, brush and pen don't reach later
    // drawing.
    painter->save();
    painter->setPen(Qt::NoPen);
    QFont font("Roboto Condensed");
    font.setPointSize(liveViewBadgeFontSize(r.height()));
    painter->setFont(font);
    // Numbers shown to the user start at 1: camera index 0 reads "1".
    const QString text = QString::number(v->cameraIndex + 1);
    const QFontMetricsF fm(painter->font());
    const QRectF b = fm.tightBoundingRect(text);
    // x and y are the text's baseline origin near the bottom right corner. With a right edge of
    // 799, a text width of 20 and a font height of 30, x is 799 + 3 - 20 - 10 = 772.
    const double x = r.right() + 3 - b.width() - fm.height() / 3;
    const double y = r.bottom() - fm.height() * 0.25;
    painter->setBrush(fill);
    // Digits stand on the baseline, so the box runs from 3 above their height to 3 below y; b.x()
    // shifts it to where the glyphs' ink begins.
    painter->drawRoundedRect(QRectF(b.x() + x - 3, y - b.height() - 3, b.width() + 6, b.height() + 6), 5, 5,
                             Qt::AbsoluteSize);
    // Set only after the box, which is filled without an outline; the text needs a pen to show.
    QPen pen(focused ? QColor(255, 255, 255, 255) : QColor(255, 255, 255, 128));
    pen.setWidth(1);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter->setPen(pen);
    painter->drawText(QPointF(x, y), text);
    painter->restore();
}
