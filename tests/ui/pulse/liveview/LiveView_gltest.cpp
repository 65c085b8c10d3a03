// The live view in real viewports: camera images read back at the shown frame,
// the free view's floor, camera picking, the badge, the region-of-interest
// hatching and the listeners on live camera streams.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QOpenGLContext>
#include <QOpenGLTexture>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
#include "io/video/VideoWriter.h"
#include "liveview/CWPluginLiveView.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "testpaths.h"

using namespace liveview_test;

namespace {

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

// The centroid of the pixels that pass the test inside a box; false when none do.
bool centroid(const QImage& img, const QRect& box, const std::function<bool(QRgb)>& test, double& x, double& y) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int j = std::max(0, box.top()); j <= std::min(img.height() - 1, box.bottom()); ++j)
        for (int i = std::max(0, box.left()); i <= std::min(img.width() - 1, box.right()); ++i)
            if (test(img.pixel(i, j))) {
                sx += i + 0.5;
                sy += j + 0.5;
                ++n;
            }
    if (n == 0) return false;
    x = sx / n;
    y = sy / n;
    return true;
}

TEST(LiveViewImages, TheShownImageIsTheUndistortedFrameAndMeetsTheScene) {
    // A lens-distorted camera video made by OpenCV's Python bindings (a dot at
    // cv2.projectPoints of a world point), encoded by our MJPEG writer; the
    // viewport's read-back against ffmpeg's decode undistorted by cv2.undistort.
    if (std::system("/usr/bin/python3 -c 'import cv2, numpy' >/dev/null 2>&1") != 0 ||
        std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "OpenCV's Python bindings or ffmpeg are missing";
    LiveViewWindow w;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const int W = 640, H = 480;
    const double fx = 560, cx = 322, cy = 236, k1 = -0.08, k2 = 0.01;
    const CamVec3 X{700, -500, 0};
    {
        std::ofstream f(folder + "/camera.txt");
        f << "size " << W << " " << H << "\nK " << fx << " 0 " << cx << " 0 " << fx << " " << cy << " 0 0 1\n"
          << "R 1 0 0 0 1 0 0 0 1\nt 0 0 3000\ndist " << k1 << " " << k2 << " 0 0 0\npoint " << X.x << " "
          << X.y << " " << X.z << "\n";
    }
    const std::string script = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/live_view_image_check.py' ";
    ASSERT_EQ(std::system((script + "make '" + folder + "'").c_str()), 0);
    {
        VideoWriterMJPEG writer(folder + "/video.avi", Rational{25, 1});
        ASSERT_TRUE(writer.isOpen());
        cv::Mat rgb;
        for (int n = 0; n < 5; ++n) {
            cv::cvtColor(cv::imread(folder + "/frame" + std::to_string(n) + ".png"), rgb, cv::COLOR_BGR2RGB);
            auto image = ImageBuffer::createFromImageData(uint32_t(W), uint32_t(H), rgb.data, false, n * 40000,
                                                          videoframe_t{0, n}, FULL, false);
            ASSERT_TRUE(writer.writeImage(image));
        }
        ASSERT_TRUE(writer.close(5));
    }
    auto shot = std::make_shared<Shot>();
    shot->framerate = Rational{25, 1};
    std::unique_ptr<VideoLoader> loader = createVideoLoader(folder + "/video.avi", 0, 0, false);
    ASSERT_TRUE(loader);
    Camera record("Camera");
    CamMat3 K, R;
    K(0, 0) = float(fx / W);
    K(1, 1) = float(fx / W);
    K(0, 2) = float(cx / W);
    K(1, 2) = float(cy / W);
    record.setSensorSize(10.0f, 10.0f * H / W);
    record.setParameters(K, R, CamVec3{0, 0, 3000});
    record.setDistortionModel("OpenCV");
    record.setDistortionParameters({float(k1), float(k2), 0, 0, 0, 0, 0, 0});
    loader->setCalibrations({{0, record}});
    shot->adoptCamera(std::move(loader));
    ShotActivation active(w.cw(), shot);
    CentralWindow* v = w.viewport(0);
    v->switchCamera(*shot->cameras[0]->getCamera(-1), 0, true);
    w.cw().updateFrameDisplay(3);

    const QImage shown = v->renderToFramebuffer(W, H).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(shown.width(), W);
    saveShot(shown, "liveview_undistorted_frame3");
    cv::Mat out(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y) std::memcpy(out.ptr(y), shown.constScanLine(y), size_t(W) * 3);
    cv::cvtColor(out, out, cv::COLOR_RGB2BGR);
    cv::imwrite(folder + "/shown.png", out);
    const std::string result = folder + "/result.txt";
    ASSERT_EQ(std::system((script + "check '" + folder + "' 3 > '" + result + "'").c_str()), 0);
    double psnr = 0, u = 0, vv = 0;
    std::ifstream(result) >> psnr >> u >> vv;
    EXPECT_GE(psnr, 30.0);

    // The dot in the shown image and the same point drawn as a GL point.
    double dx = 0, dy = 0, gx = 0, gy = 0;
    const QRect around(int(u) - 20, int(vv) - 20, 41, 41);
    ASSERT_TRUE(centroid(shown, around, [](QRgb p) { return qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235; }, dx, dy));
    w.paintCounter = [&](CentralWindow* c) {
        if (c != v) return;
        glDisable(GL_DEPTH_TEST);
        glPointSize(5);
        glColor3ub(255, 0, 255);
        glBegin(GL_POINTS);
        glVertex3f(X.x, X.y, X.z);
        glEnd();
    };
    const QImage withPoint = v->renderToFramebuffer(W, H).convertToFormat(QImage::Format_RGB888);
    w.paintCounter = nullptr;
    ASSERT_TRUE(centroid(withPoint, around, [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) > 200; }, gx, gy));
    EXPECT_LE(std::hypot(dx - gx, dy - gy), 1.5) << "dot " << dx << "," << dy << " GL point " << gx << "," << gy;
    EXPECT_LE(std::hypot(dx - u, dy - vv), 1.5) << "dot against the pinhole projection";
}

// A new frame in four viewports: while the rasteriser draws one viewport, its
// paint copies the next viewport's image (decoded already, as the read-ahead
// has it while playing) into that viewport's texture, so the next paint finds
// it there. Every image is uploaded once, and every texture holds its
// camera's image of the frame pixel for pixel.
TEST(LiveViewImages, EachPaintFillsTheNextViewportsTextureBeforeItsPaint) {
    LiveViewWindow w;
    FixtureShot f;
    ASSERT_TRUE(f.ok);
    ShotActivation active(w.cw(), f.shot);
    w.cw().setWindowMode(WINDOW_MODE_QUAD);
    const std::vector<CentralWindow*> vs = w.cw().getViewports();
    ASSERT_GE(vs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(vs[i]));
        vs[i]->switchCamera(*f.shot->cameras[i % 2]->getCamera(-1), int(i % 2), true);
    }

    // The uploads made so far when each viewport's paint begins.
    struct PaintSpy : QObject {
        std::vector<std::pair<QObject*, uint64_t>> paints;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) paints.emplace_back(o, textureUploadsSoFar().count);
            return false;
        }
    } spy;
    for (size_t i = 0; i < 4; ++i) vs[i]->installEventFilter(&spy);
    const Rational rate = f.shot->framerate;
    auto imageOf = [&](size_t i, int frame) {
        VideoLoader* camera = f.shot->cameras[i % 2];
        return camera->getImage(camera->getFrameAtTimestamp(liveViewFrameTime(frame, rate.num, rate.den)), true,
                                FULL, true);
    };
    auto repaint = [&](int frame, size_t decoded) {
        for (size_t i = 0; i < decoded; ++i) ASSERT_TRUE(imageOf(i, frame));
        w.cw().updateFrameDisplay(frame);
        spy.paints.clear();
        for (size_t i = 0; i < 4; ++i) vs[i]->update();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    };
    repaint(3, 2); // every viewport makes its texture
    // Frame 15: the second camera's image is not decoded before the paints, so
    // a paint before its viewport's may find it still on its way (it decodes
    // nothing for another viewport).
    for (int frame : {4, 9, 15}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const uint64_t before = textureUploadsSoFar().count;
        const bool allDecoded = frame != 15;
        repaint(frame, allDecoded ? 2 : 1);
        // In the window's order of painting, whichever it is.
        ASSERT_EQ(spy.paints.size(), 4u);
        for (size_t k = 0; k < 4 && allDecoded; ++k)
            EXPECT_EQ(spy.paints[k].second - before, k == 0 ? 0u : k + 1) << "uploads before paint " << k;
        EXPECT_EQ(textureUploadsSoFar().count - before, 4u);
        for (size_t i = 0; i < 4; ++i) {
            const std::shared_ptr<ImageBuffer> image = imageOf(i, frame);
            ASSERT_TRUE(image && image->getCpuData());
            const int iw = int(image->getWidth()), ih = int(image->getHeight());
            EXPECT_EQ(readFrameCode(image->getCpuData(), iw, ih), frame);
            const size_t index = size_t(vs[i]->windowIndex);
            ASSERT_LT(index, w.panel->viewTextures.size());
            QOpenGLTexture* texture = w.panel->viewTextures[index].get();
            ASSERT_TRUE(texture);
            ASSERT_EQ(texture->width(), iw);
            ASSERT_EQ(texture->height(), ih);
            vs[i]->makeCurrent();
            std::vector<uint8_t> back(size_t(iw) * size_t(ih) * 3);
            texture->bind();
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            texture->release();
            vs[i]->doneCurrent();
            const ImageBuffer::dataBlob_t& blob = image->imageData();
            const size_t step = blob.step > 0 ? size_t(blob.step) : size_t(iw) * 3;
            for (int y = 0; y < ih; ++y)
                ASSERT_EQ(std::memcmp(&back[size_t(y) * size_t(iw) * 3], image->getCpuData() + size_t(y) * step,
                                      size_t(iw) * 3),
                          0)
                    << "viewport " << i << " row " << y;
        }
    }
    for (size_t i = 0; i < 4; ++i) vs[i]->removeEventFilter(&spy);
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
    // An absence: a repaint of viewports 1 and 3 would be asked for in the
    // same delivery as 0 and 2 and painted in the passes that painted them;
    // 100 ms more of the event loop leaves room for a pass behind those.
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
