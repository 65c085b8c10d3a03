// What the colour-marker and occupancy panels draw in a real viewport: the
// markers' visualisation over a camera view, and the regions on the floor.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLTexture>
#include <QPointer>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>

#include "colormarker/CWPluginColorMarker.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimComboBox.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "occupancy/CWPluginOccupancy.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using namespace liveview_test;

namespace {

// A calibrated camera whose image shows three orange discs on green.
class DiscCamera : public RecordingCamera {
public:
    DiscCamera() : RecordingCamera(0) {
        cv::Mat m(480, 640, CV_8UC3, cv::Scalar(40, 120, 60));
        for (const cv::Point& c : {cv::Point(160, 120), cv::Point(420, 300), cv::Point(560, 90)})
            cv::circle(m, c, 5, cv::Scalar(230, 150, 100), cv::FILLED);
        image = ImageBuffer::fromColorImage(m, false, 0, videoframe_t{0, 0}, 0);
    }
    std::shared_ptr<ImageBuffer> getImage() override {
        ++fetched;
        return image;
    }
    std::shared_ptr<ImageBuffer> image;
    int fetched = 0;
};

// A shot of one disc camera, active in the window, and the colour-marker
// panel in the window's interface (not yet active).
struct DiscShot {
    explicit DiscShot(LiveViewWindow& w) : window(w), shot(std::make_shared<Shot>()) {
        auto discs = std::make_unique<DiscCamera>();
        camera = discs.get();
        shot->adoptCamera(std::move(discs))->setCalibration(RecordingCamera::record(), false, true);
        panel = std::make_shared<CWPluginColorMarker>(w.interface.get());
        w.interface->addPlugin(panel);
        Shot::makeActive(shot);
        w.cw().notifyShotChanged();
    }
    // The live shot again, announced unless the window's interface went
    // first (the window closed with this shot open).
    ~DiscShot() {
        Shot::makeActive(nullptr);
        if (window.interface) window.cw().notifyShotChanged();
    }
    LiveViewWindow& window;
    std::shared_ptr<Shot> shot;
    DiscCamera* camera = nullptr;
    std::shared_ptr<CWPluginColorMarker> panel;
};

int countGreenish(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qGreen(p) > 200 && qRed(p) < 80 && qBlue(p) < 80;
        }
    return n;
}

TEST(PanelOverlays, ColourMarkersAreCircledOverTheCameraView) {
    LiveViewWindow w;
    DiscShot d(w);
    const std::shared_ptr<CWPluginColorMarker>& panel = d.panel;
    panel->setActive(true);
    CentralWindow* v = w.viewport(0);
    ASSERT_TRUE(v);
    v->setCamera(0, *d.camera->getCamera(-1));
    v->applyPendingCamera();
    // The marker colour of the discs: (230, 150, 100).
    panel->markerRgb[0] = 230 / 255.0f, panel->markerRgb[1] = 150 / 255.0f, panel->markerRgb[2] = 100 / 255.0f;
    panel->detectMarkers();
    ASSERT_GE(panel->markersPerCamera.size(), 1u);
    EXPECT_EQ(panel->markersPerCamera[0].size(), 3u);
    ASSERT_GT(panel->overlayTextures.size(), size_t(v->windowIndex));
    EXPECT_TRUE(panel->overlayTextures[size_t(v->windowIndex)]);
    const QImage shown = v->renderToFramebuffer(640, 480).convertToFormat(QImage::Format_RGB32);
    saveShot(shown, "color_marker_overlay");
    EXPECT_GT(countGreenish(shown), 20) << "the circles around the markers are drawn";
    // Inactive, the panel draws nothing.
    panel->setActive(false);
    const QImage plain = v->renderToFramebuffer(640, 480).convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(countGreenish(plain), countGreenish(shown) / 4);
}

// A closed preview window takes its overlay with it, freed in its own
// context; the overlay of the preview after it moves to its new number.
TEST(PanelOverlays, AColourMarkerOverlayGoesWithItsViewport) {
    LiveViewWindow w;
    TextureWarnings warnings;
    DiscShot d(w);
    const std::shared_ptr<CWPluginColorMarker>& panel = d.panel;
    panel->setActive(true);
    w.cw().addPreview(0);
    w.cw().addPreview(0);
    ASSERT_EQ(w.cw().getViewports().size(), 6u);
    CentralWindow* first = w.viewport(4);
    CentralWindow* second = w.viewport(5);
    for (CentralWindow* v : {first, second})
        ASSERT_TRUE(QTest::qWaitFor([v] { return v->context() && v->context()->isValid(); }, 60000));
    panel->markerRgb[0] = 230 / 255.0f, panel->markerRgb[1] = 150 / 255.0f, panel->markerRgb[2] = 100 / 255.0f;
    panel->detectMarkers();
    ASSERT_EQ(panel->overlayTextures.size(), 6u);
    const std::weak_ptr<QOpenGLTexture> firsts = panel->overlayTextures[4], seconds = panel->overlayTextures[5];
    ASSERT_FALSE(firsts.expired());
    ASSERT_FALSE(seconds.expired());

    delete first->window();
    ASSERT_EQ(w.viewport(4), second);
    EXPECT_TRUE(firsts.expired()) << "the closed preview's overlay is still held";
    ASSERT_EQ(panel->overlayTextures.size(), 5u);
    EXPECT_EQ(panel->overlayTextures[4], seconds.lock());
    EXPECT_EQ(warnings.count(), 0);
    const QImage shown = second->renderToFramebuffer(640, 480).convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(countGreenish(shown), 20) << "the preview left draws its own overlay";
}

// A viewport that looks through a camera but was never shown has no context:
// the panel lays nothing over it (a texture made then would belong to
// whatever context was current). When the window closes with the shot open
// (its interface ends before its viewports), each overlay is freed in its own
// viewport's context, and no texture is left for a later free.
TEST(PanelOverlays, OverlaysAreMadeOnlyInAViewportsContextAndFreedThereWhenTheWindowCloses) {
    LiveViewWindow w;
    TextureWarnings warnings;
    DiscShot d(w);
    const std::shared_ptr<CWPluginColorMarker>& panel = d.panel;
    panel->setActive(true);
    CentralWindow* shown = w.viewport(0);
    ASSERT_TRUE(shown && shown->context());
    // A tile a grid made and never showed.
    auto* unshown = new CentralWindow(shown->parentWidget());
    unshown->setActive(false);
    unshown->hide();
    w.cw().addViewport(unshown);
    ASSERT_FALSE(unshown->context());
    for (CentralWindow* v : {shown, unshown}) {
        v->setCamera(0, *d.camera->getCamera(-1));
        v->applyPendingCamera();
    }
    panel->markerRgb[0] = 230 / 255.0f, panel->markerRgb[1] = 150 / 255.0f, panel->markerRgb[2] = 100 / 255.0f;
    panel->detectMarkers();
    panel->playbackFrameChanged();
    const size_t at = size_t(unshown->windowIndex);
    EXPECT_TRUE(at >= panel->overlayTextures.size() || !panel->overlayTextures[at])
        << "an overlay was made for a viewport without a context";
    ASSERT_GT(panel->overlayTextures.size(), size_t(shown->windowIndex));
    const std::weak_ptr<QOpenGLTexture> overlay = panel->overlayTextures[size_t(shown->windowIndex)];
    ASSERT_FALSE(overlay.expired());

    QPointer<CentralWindow> unshownAlive(unshown);
    w.interface.reset();
    ASSERT_FALSE(unshownAlive.isNull());
    EXPECT_TRUE(overlay.expired()) << "the shown viewport's overlay outlived the window's interface";
    EXPECT_TRUE(std::all_of(panel->overlayTextures.begin(), panel->overlayTextures.end(),
                            [](const std::shared_ptr<QOpenGLTexture>& t) { return !t; }));
    EXPECT_EQ(warnings.count(), 0);
    delete unshown;
    EXPECT_EQ(warnings.count(), 0);
}

// Played frames follow the markers of cameras a detection has reached; until
// then a frame change fetches (and so decodes) no camera image.
TEST(PanelOverlays, PlayedFramesFetchNoImageUntilAMarkerDetection) {
    LiveViewWindow w;
    DiscShot d(w);
    DiscCamera* camera = d.camera;
    const std::shared_ptr<CWPluginColorMarker>& panel = d.panel;
    CentralWindow* v = w.viewport(0);
    ASSERT_TRUE(v);
    v->setCamera(0, *camera->getCamera(-1));
    v->applyPendingCamera();
    const int before = camera->fetched;
    for (int i = 0; i < 3; ++i) panel->playbackFrameChanged();
    EXPECT_EQ(camera->fetched, before);
    EXPECT_TRUE(panel->markersPerCamera.empty());
    panel->markerRgb[0] = 230 / 255.0f, panel->markerRgb[1] = 150 / 255.0f, panel->markerRgb[2] = 100 / 255.0f;
    panel->detectMarkers();
    ASSERT_EQ(panel->markersPerCamera.size(), 1u);
    const int detected = camera->fetched;
    EXPECT_GT(detected, before);
    panel->playbackFrameChanged();
    EXPECT_GT(camera->fetched, detected) << "a camera the detection reached is followed on every frame";
    EXPECT_EQ(panel->markersPerCamera[0].size(), 3u);
}

TEST(PanelOverlays, OccupancyPaintsTheRegionsOnTheFloor) {
    LiveViewWindow w;
    auto shot = std::make_shared<Shot>();
    auto s = std::make_shared<Skeleton>();
    int j = skeltest::addJoint(*s, "Root_tx", -1, 't', 'x');
    j = skeltest::addJoint(*s, "Root_ty", j, 't', 'y');
    j = skeltest::addJoint(*s, "Root_tz", j, 't', 'z');
    skeltest::addBallJoint(*s, "Root", j, {0, 0, 0});
    s->finalize();
    const int id = shot->addSkeleton(s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), ACTOR_MODE_TRACKING);
    shot->getActor(id).meta["Name"] = "walker";
    DataTrack& track = *shot->getActor(id).skeletonData;
    int index = track.findTrack("poses");
    if (index < 0) index = track.addBufferTrack(BUFFER_TYPE_POSE, "poses", shot->framerate, 0);
    for (int f = 0; f < 100; ++f) {
        std::vector<float> values(size_t(s->getNumDofs()), 0.0f);
        values[0] = f < 70 ? 500.0f : 2500.0f; // most of the time in the centre
        std::unique_ptr<Buffer> b(new PoseBuffer(values, track.getBuffer(index)->timestampOf(f), 0));
        track.addFrameBuffer(index, b);
    }
    shot->getActor(id).visible = false;
    auto panel = std::make_shared<CWPluginOccupancy>(w.interface.get());
    w.interface->addPlugin(panel);
    panel->setActive(true);
    ShotActivation active(w.cw(), shot);
    panel->form.shapeType->setCurrentIndex(0);
    ASSERT_EQ(panel->regionCounts.size(), 2u);
    EXPECT_EQ(panel->regionCounts[0], 70);
    EXPECT_EQ(panel->regionCounts[1], 30);
    CentralWindow* v = w.viewport(0);
    ASSERT_TRUE(v);
    const QImage shown = v->renderToFramebuffer(800, 600).convertToFormat(QImage::Format_RGB32);
    saveShot(shown, "occupancy_floor");
    // The most-used ring is red; the other, at 30/70 of it, a purple leaning to blue.
    int reddish = 0, purple = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            reddish += qRed(p) > qBlue(p) + 60 && qRed(p) > qGreen(p) + 60;
            purple += qBlue(p) > qGreen(p) + 30 && qRed(p) > qGreen(p) + 30 && qBlue(p) > qRed(p);
        }
    EXPECT_GT(reddish, 500);
    EXPECT_GT(purple, 500);
}

} // namespace
