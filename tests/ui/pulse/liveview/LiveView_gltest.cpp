// The live view in real viewports: camera images read back at the shown frame,
// the free view's floor, camera picking, the badge, the region-of-interest
// hatching and the listeners on live camera streams.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QOpenGLContext>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <memory>
#include <thread>

#include "FixtureShot.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/video/LiveImageStream.h"
#include "io/video/VideoLoaderFactory.h"
#include "liveview/CWPluginLiveView.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "testpaths.h"

using namespace liveview_test;

namespace {

// A recorded shot written by the fixture generator: two cameras whose frames
// show their number as a block code.
struct FixtureShot {
    QTemporaryDir dir;
    FixtureShotTruth truth;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    FixtureShot() {
        std::string error;
        FixtureShotOptions o;
        o.frames = 30;
        o.withBackgrounds = false;
        const std::string path = dir.path().toStdString() + "/shot";
        ok = makeFixtureShot(path, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error, o);
        EXPECT_TRUE(ok) << error;
        ok = ok && shot->metaData(path, 0x1234, false, false);
        // The actors are drawn over the image; the code is read without them.
        for (auto& a : shot->skeletons) a.second.visible = false;
    }
    bool ok = false;
};

TEST(LiveViewImages, ACameraViewShowsTheImageOfThePlaybackFrame) {
    LiveViewWindow w;
    FixtureShot f;
    ASSERT_TRUE(f.ok);
    ShotActivation active(w.cw(), f.shot);
    CentralWindow* v = w.viewport(0);
    v->switchCamera(*f.shot->cameras[0]->getCamera(-1), 0, true);
    for (int frame : {0, 7, 21}) {
        w.cw().updateFrameDisplay(frame);
        const QImage image = v->renderToFramebuffer(640, 360).convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(image.isNull());
        std::vector<uint8_t> rgb(size_t(640) * 360 * 3);
        for (int y = 0; y < 360; ++y) std::memcpy(&rgb[size_t(y) * 640 * 3], image.constScanLine(y), 640 * 3);
        EXPECT_EQ(readFrameCode(rgb.data(), 640, 360), frame);
        saveShot(image, "liveview_camera0_frame" + std::to_string(frame));
    }
    // The image of that viewport is the camera's at the frame's time.
    ASSERT_GT(w.panel->viewImages.size(), 0u);
    ASSERT_TRUE(w.panel->viewImages[0]);
    EXPECT_EQ(w.panel->viewImages[0]->getVideoFrame().frame, 21);
    EXPECT_EQ(w.panel->viewImages[0]->getCamera(), 0);
}

TEST(LiveViewImages, AskEveryCameraForTheFramesTime) {
    // Frame 50 of a 25/1 shot lies at 2 000 000 microseconds.
    LiveViewWindow w;
    auto shot = std::make_shared<Shot>();
    shot->framerate = Rational{25, 1};
    std::vector<RecordingCamera*> cams;
    for (int i = 0; i < 2; ++i) cams.push_back(shot->adoptCamera(std::make_unique<RecordingCamera>(i)));
    ShotActivation active(w.cw(), shot);
    w.cw().updateFrameDisplay(50);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(w.panel->getCameraImage(w.viewport(0), i));
        EXPECT_EQ(cams[size_t(i)]->lastTimestamp, 2000000);
        EXPECT_TRUE(cams[size_t(i)]->lastUndistort);
        EXPECT_EQ(cams[size_t(i)]->lastLevel, 0);
    }
    EXPECT_FALSE(w.panel->getCameraImage(w.viewport(0), 2));
    EXPECT_FALSE(w.panel->getCameraImage(w.viewport(0), -1));
}

TEST(LiveViewScene, FreeViewFloorIsACheckerboardFilledFromAboveAndOutlinedFromBelow) {
    LiveViewWindow w;
    auto shot = std::make_shared<Shot>();
    ShotActivation active(w.cw(), shot);
    CentralWindow* v = w.viewport(0);
    auto count = [](const QImage& img, int level) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                n += std::abs(qRed(p) - level) <= 1 && std::abs(qGreen(p) - level) <= 1 && std::abs(qBlue(p) - level) <= 1;
            }
        return n;
    };
    const QImage above = v->renderToFramebuffer(400, 300);
    saveShot(above, "liveview_free_above");
    const int light = count(above, 52), dark = count(above, 35);
    EXPECT_GT(light, 400 * 300 / 10);
    EXPECT_GT(dark, 400 * 300 / 10);

    Camera below = v->camera;
    below.lookAt(CamVec3{0, -3000, 6000}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.8f, 0.75f);
    v->switchCamera(below, -1, true);
    const QImage under = v->renderToFramebuffer(400, 300);
    saveShot(under, "liveview_free_below");
    // Outlines only: a few lines of the light and dark colours, the rest background.
    EXPECT_GT(count(under, 52) + count(under, 35), 0);
    EXPECT_LT(count(under, 52) + count(under, 35), (light + dark) / 5);
}

TEST(LiveViewPicking, AClickNearAProjectedCameraSwitchesToIt) {
    LiveViewWindow w;
    auto shot = std::make_shared<Shot>();
    // Camera 0 in front of the free camera, camera 1 behind it.
    CentralWindow* v = w.viewport(0);
    const Camera eye = v->camera;
    const CamVec3 at = eye.getPosition(), d = eye.getViewDirection();
    placeOpenCamera(*shot, 0, CamVec3{at.x + 3000 * d.x + 200, at.y + 3000 * d.y + 100, at.z + 3000 * d.z});
    placeOpenCamera(*shot, 1, CamVec3{at.x - 3000 * d.x, at.y - 3000 * d.y, at.z - 3000 * d.z});
    ShotActivation active(w.cw(), shot);

    float px = 0, py = 0;
    ASSERT_TRUE(projectToWidget(*v, shot->cameras[0]->getCamera(-1)->getPosition(), px, py));
    auto press = [&](float dx, int buttons = Qt::LeftButton) {
        MouseEventRecord r;
        v->widgetToImage(px + dx, py, r.x, r.y);
        r.buttons = buttons;
        r.viewport = v;
        return w.panel->mousePressEvent(r);
    };
    EXPECT_FALSE(press(10));
    EXPECT_FALSE(press(9, Qt::LeftButton | Qt::RightButton));
    EXPECT_EQ(v->cameraIndex, -1);
    EXPECT_TRUE(press(9));
    EXPECT_EQ(v->cameraIndex, 0);

    // The camera behind the viewer lands, mirrored, on the image: never picked.
    v->switchCamera(eye, -1, true);
    v->cameraIndex = -1;
    const CamVec3 behind = shot->cameras[1]->getCamera(-1)->getPosition();
    float bx = 0, by = 0;
    if (mirroredToWidget(*v, behind, bx, by)) {
        MouseEventRecord r;
        v->widgetToImage(bx, by, r.x, r.y);
        r.buttons = Qt::LeftButton;
        r.viewport = v;
        EXPECT_FALSE(w.panel->mousePressEvent(r));
    }
    EXPECT_EQ(v->cameraIndex, -1);

    // And as a user clicks it.
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(int(std::lround(px)), int(std::lround(py))));
    EXPECT_EQ(v->cameraIndex, 0);
}

TEST(LiveViewOverlay, CameraViewsCarryTheirNumberAndHatchOutsideTheRegionOfInterest) {
    LiveViewWindow w;
    auto shot = std::make_shared<Shot>();
    RecordingCamera* cam = shot->adoptCamera(std::make_unique<RecordingCamera>(0));
    cam->setCalibration(RecordingCamera::record(), false, true);
    ShotActivation active(w.cw(), shot);
    CentralWindow* v = w.viewport(0);
    v->switchCamera(*cam->getCamera(-1), 0, true);
    w.cw().updateFrameDisplay(3);

    uitest_log::Capture log;
    const QImage full = v->renderToFramebuffer(640, 480);
    saveShot(full, "liveview_badge_full_roi");
    EXPECT_EQ(log.count("roi not full"), 0);
    EXPECT_EQ(countRed(full), 0);
    // The badge sits in the lower right corner: white text on a dark box.
    EXPECT_GT(countBright(full, QRect(560, 400, 80, 80)), 5);

    cam->roi = QRect(100, 50, 400, 300);
    const QImage part = v->renderToFramebuffer(640, 480);
    saveShot(part, "liveview_roi_hatched");
    // Frame 3 at the shot's 50/1 lies at 60 000 microseconds, the camera's frame 60 000.
    EXPECT_EQ(log.count("image 60000 roi not full: roi 400x300 img 640x480 scale 0"), 1);
    // Hatching on all four sides of the region, none inside it.
    EXPECT_GT(countRed(part, QRect(0, 0, 640, 50)), 100);
    EXPECT_GT(countRed(part, QRect(0, 350, 640, 130)), 100);
    EXPECT_GT(countRed(part, QRect(0, 50, 100, 300)), 100);
    EXPECT_GT(countRed(part, QRect(500, 50, 140, 300)), 100);
    EXPECT_EQ(countRed(part, QRect(105, 55, 390, 290)), 0);
}

TEST(LiveViewListeners, QueueLengthRepaintsAndUnregistering) {
    LiveViewWindow w;
    {
        // Four viewports need a shot to lay out; the live shot comes after.
        ShotActivation recorded(w.cw(), std::make_shared<Shot>());
        w.cw().setWindowMode(WINDOW_MODE_QUAD);
    }
    ASSERT_GE(w.cw().getViewports().size(), 4u);
    for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(QTest::qWaitForWindowExposed(w.viewport(i)));
    StandInStreams streams(2);
    // The live shot lists the stream cameras; with cameras it needs no refresh timer.
    VideoLoaderDummy c0(0, 0), c1(1, 0);
    struct LiveCameras {
        explicit LiveCameras(std::vector<VideoLoader*> c) { Shot::getLiveShot()->cameras = std::move(c); }
        ~LiveCameras() { Shot::getLiveShot()->cameras.clear(); }
    } liveCameras({&c0, &c1});
    ShotActivation active(w.cw(), nullptr);
    EXPECT_FALSE(w.panel->refreshTimer.isActive());
    UiSettings::instance().setReal("rendering/liveImageQueueLengthFactor", 1.5);
    const std::vector<CentralWindow*> vs = w.cw().getViewports();
    // Viewports 0 and 2 look through camera 0, 1 through camera 1, 3 is free.
    const int cams[4] = {0, 1, 0, -1};
    for (int i = 0; i < 4; ++i) vs[size_t(i)]->cameraIndex = cams[i];
    w.panel->unregisterImageListeners();
    w.panel->registerImageListeners();
    ASSERT_EQ(w.panel->imageListeners.size(), 3u);
    for (auto& entry : w.panel->imageListeners) EXPECT_EQ(entry.second->queueLength, 16);

    // An image from the stream's own thread repaints the viewports of camera 0 only.
    std::vector<int> painted(4, 0);
    w.paintCounter = [&](CentralWindow* v) { ++painted[size_t(v->windowIndex)]; };
    // What the layout and the shot change asked for is painted first: one more
    // frame of every viewport after it.
    for (auto* v : vs) v->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *std::min_element(painted.begin(), painted.end()) > 0; }, 60000));
    QCoreApplication::processEvents();
    std::fill(painted.begin(), painted.end(), 0);
    for (auto* v : vs) v->lastPaintTime = 0;
    std::thread([&] { streams.list[0]->deliver(standInImage(0)); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted[0] > 0 && painted[2] > 0; }, 60000));
    QTest::qWait(100);
    EXPECT_EQ(painted[1], 0);
    EXPECT_EQ(painted[3], 0);
    for (auto& entry : w.panel->imageListeners) {
        VellimMutexLocker lock(entry.second->lock);
        EXPECT_EQ(entry.second->queue.size(), entry.first->cameraIndex == 0 ? 1u : 0u);
    }

    w.panel->unregisterImageListeners();
    EXPECT_TRUE(w.panel->imageListeners.empty());
    EXPECT_EQ(streams.list[0]->listenerCount(), 0u);
    EXPECT_EQ(streams.list[1]->listenerCount(), 0u);
    EXPECT_EQ(streams.changes[0].load(), 4); // two listeners, before and after each

    UiSettings::instance().setReal("rendering/liveImageQueueLengthFactor", 0);
    w.panel->registerImageListeners();
    for (auto& entry : w.panel->imageListeners) EXPECT_EQ(entry.second->queueLength, 10);
    w.panel->unregisterImageListeners();
}

} // namespace
