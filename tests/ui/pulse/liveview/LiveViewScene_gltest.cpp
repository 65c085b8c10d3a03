// The 3-D scene of the live view read back from a free view looking down on
// it: force lines, unplaced plates, camera drawing, the floor of far cameras
// and the IMUs.
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <string>
#include <memory>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/IMUBuffer.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/misc/VellimMutex.h"
#include "io/video/StreamManager.h"
#include "liveview/CWPluginLiveView.h"
#include "io/video/SimulatedCamera.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using namespace liveview_test;

namespace {

class TestPlate : public ForcePlate {
public:
    TestPlate() : ForcePlate(0, "plate") {}
    uint64_t getUid() override { return 0x91a7e; }
    Rational getFramerate() override { return Rational{1000, 1}; }
    int32_t getFrameCount() override { return 1; }
    Rational getNativeFramerate() override { return Rational{1000, 1}; }
    int getAverage() override { return 1; }
    bool setAverage(int) override { return false; }
    int getFilter() override { return 1; }
    int getSyncMode() override { return 0; }
    bool setSyncMode(int) override { return false; }
    int getChannelCount() override { return 6; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isStarted() override { return false; }
    bool isRecorded() override { return true; }
    void getForceAndMoment(int, Vec3f& f, Vec3f& m) override {
        f = force;
        m = moment;
    }
    Vec3f force{0, 0, 0}, moment{0, 0, 0};
};

class TestIMU : public IMU {
public:
    TestIMU() : IMU(0, "imu") {}
    uint64_t getUid() override { return 0x1e0; }
    Rational getFramerate() override { return Rational{100, 1}; }
    Rational getNativeFramerate() override { return Rational{100, 1}; }
    bool isConnected() override { return true; }
    void refreshStatus() override {}
    bool isReady() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isStarted() override { return false; }
    std::shared_ptr<const IMUBuffer> getSampleAtFrame(int) override { return sample; }
    std::shared_ptr<IMUBuffer> sample;
};

// A free view looking down on the origin, rendered at the widget's size so
// that widget pixels are image pixels.
struct TopView {
    LiveViewWindow w;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    CentralWindow* v = w.viewport(0);
    Camera eye;
    TopView() {
        eye.lookAt(CamVec3{0, 3500, 2500}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
        v->switchCamera(eye, -1, true);
        NamedFlags::instance().setInt("playbackShot/currentFrame", 0);
    }
    QImage render() { return v->renderToFramebuffer(v->width(), v->height()).convertToFormat(QImage::Format_RGB32); }
    QPoint at(const CamVec3& p) {
        float x = 0, y = 0;
        EXPECT_TRUE(projectToWidget(*v, p, x, y));
        return QPoint(int(std::lround(x)), int(std::lround(y)));
    }
};

// Pixels of exactly one colour in a square around a point.
int countColour(const QImage& img, const QPoint& c, int half, QRgb colour, int tolerance = 8) {
    int n = 0;
    for (int y = c.y() - half; y <= c.y() + half; ++y)
        for (int x = c.x() - half; x <= c.x() + half; ++x) {
            if (!img.rect().contains(x, y)) continue;
            const QRgb p = img.pixel(x, y);
            n += std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                 std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
        }
    return n;
}

TEST(LiveViewSceneReadBack, ForceLineRunsFromTheCentreOfPressureAlongTheForce) {
    TopView t;
    TestPlate* plate = t.shot->adoptForcePlate(std::make_unique<TestPlate>());
    t.shot->forcePlates = {plate};
    CamMat4 placement;
    placement(0, 3) = -600;
    placement(2, 3) = 300;
    plate->setTransform(placement);
    plate->force = {200, 700, -100};
    plate->moment = {14, 3, -21};
    ShotActivation active(t.w.cw(), t.shot);
    // By hand: x = (0 - (-21)) / 700 * 1000 = 30, z = (14 - 0) / 700 * 1000 = 20,
    // at the plate's top (y 50), in the plate frame moved by the placement.
    const CamVec3 start{-600 + 30, 50, 300 + 20}, end{start.x + 200, start.y + 700, start.z - 100};
    const QImage img = t.render();
    saveShot(img, "liveview_force_line");
    const QRgb red = qRgb(255, 0, 0);
    EXPECT_GT(countColour(img, t.at(start), 3, red), 0);
    EXPECT_GT(countColour(img, t.at(end), 3, red), 0);
    const CamVec3 mid{(start.x + end.x) / 2, (start.y + end.y) / 2, (start.z + end.z) / 2};
    EXPECT_GT(countColour(img, t.at(mid), 3, red), 0);

    const struct {
        const char* what;
        Vec3f force;
    } none[] = {{"no vertical part", {300, 0, 400}}, {"1 N", {0, 1, 0}}, {"half a newton", {0.3f, 0.4f, 0}}};
    // Each case at a frame of its own: a shown frame's plates are read once.
    int frame = 0;
    for (const auto& c : none) {
        NamedFlags::instance().setInt("playbackShot/currentFrame", ++frame);
        plate->force = c.force;
        const QImage quiet = t.render();
        EXPECT_EQ(countColour(quiet, t.at(start), 40, red), 0) << c.what;
    }
}

TEST(LiveViewSceneReadBack, AnUnplacedPlateLiesHalfTransparentOnTheFloor) {
    TopView t;
    TestPlate* plate = t.shot->adoptForcePlate(std::make_unique<TestPlate>());
    t.shot->forcePlates = {plate};
    ShotActivation active(t.w.cw(), t.shot);
    // Its surface at y 0: the edge from (-200, 0, 300) to (200, 0, 300).
    const QPoint edge = t.at(CamVec3{0, 0, 300});
    const QImage unplaced = t.render();
    saveShot(unplaced, "liveview_plate_unplaced");
    CamMat4 placement;
    placement(1, 3) = -50;
    plate->setTransform(placement);
    const QImage placed = t.render();
    saveShot(placed, "liveview_plate_placed");
    // The placed plate's edges are black; the unplaced one's let a quarter of the floor through.
    EXPECT_GT(countColour(placed, edge, 2, qRgb(0, 0, 0), 2), 0);
    EXPECT_EQ(countColour(unplaced, edge, 2, qRgb(0, 0, 0), 2), 0);
    EXPECT_GT(countColour(unplaced, edge, 2, qRgb(11, 11, 11), 6), 0);
}

TEST(LiveViewSceneReadBack, CamerasAreDrawnExceptHelmetCameras) {
    TopView t;
    placeOpenCamera(*t.shot, 0, CamVec3{1200, 800, 0});
    ShotActivation active(t.w.cw(), t.shot);
    const CamVec3 c = t.shot->cameras[0]->getCamera(-1)->getPosition();
    const QPoint p = t.at(c);
    auto axes = [&](const QImage& img) {
        return countColour(img, p, 12, qRgb(255, 0, 0)) + countColour(img, p, 12, qRgb(0, 255, 0)) +
               countColour(img, p, 12, qRgb(0, 0, 255));
    };
    const QImage drawn = t.render();
    saveShot(drawn, "liveview_camera_drawn");
    EXPECT_GT(axes(drawn), 10);
    t.shot->cameras[0]->cameraKind = 1;
    const QImage helmet = t.render();
    EXPECT_EQ(axes(helmet), 0);
    EXPECT_EQ(countColour(helmet, p, 12, qRgb(0, 0, 0), 2), 0);
}

TEST(LiveViewSceneReadBack, FarCamerasGiveTenMetreCellsAndASingleGridLine) {
    TopView t;
    placeOpenCamera(*t.shot, 0, CamVec3{-60000, 3000, 0});
    placeOpenCamera(*t.shot, 1, CamVec3{60000, 3000, 0});
    placeOpenCamera(*t.shot, 2, CamVec3{0, 3500, 2500});
    ShotActivation active(t.w.cw(), t.shot);
    auto floorPixels = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                n += (qRed(p) == 52 && qGreen(p) == 52 && qBlue(p) == 52) || (qRed(p) == 35 && qGreen(p) == 35 && qBlue(p) == 35);
            }
        return n;
    };
    // The cells along z truncate to none: no checkerboard at all.
    EXPECT_EQ(floorPixels(t.render()), 0);
    // In camera 2's view the grid has a single line, along x through z = 0.
    t.v->switchCamera(*t.shot->cameras[2]->getCamera(-1), 2, true);
    EXPECT_EQ(floorPixels(t.render()), 0) << "no grid before showFloorGrid";
    t.w.panel->showFloorGrid(true);
    const QImage grid = t.render();
    saveShot(grid, "liveview_far_cameras_grid");
    EXPECT_GT(floorPixels(grid), 20);
    EXPECT_GT(countColour(grid, t.at(CamVec3{0, 0, 0}), 3, qRgb(52, 52, 52), 0), 0);
    EXPECT_EQ(countColour(grid, t.at(CamVec3{0, 0, 1000}), 3, qRgb(52, 52, 52), 0), 0);
    t.w.panel->showFloorGrid(false);
}

TEST(LiveViewSceneReadBack, AnIMUWithoutAttachmentDrawsAtItsOwnSample) {
    TopView t;
    TestIMU* imu = t.shot->adoptIMU(std::make_unique<TestIMU>());
    t.shot->imus = {imu};
    imu->sample = std::make_shared<IMUBuffer>();
    imu->sample->orientation[3] = 1; // identity
    imu->sample->position[0] = 500;
    imu->sample->position[1] = 400;
    imu->sample->flags = 16;
    ShotActivation active(t.w.cw(), t.shot);
    const QImage img = t.render();
    saveShot(img, "liveview_imu");
    // The x axis runs 100 mm along world x from the sample's position.
    EXPECT_GT(countColour(img, t.at(CamVec3{550, 400, 0}), 2, qRgb(255, 0, 0)), 0);
    EXPECT_GT(countColour(img, t.at(CamVec3{500, 450, 0}), 2, qRgb(0, 255, 0)), 0);
    // Without the valid-position flag it sits at the origin.
    imu->sample->flags = 0;
    const QImage origin = t.render();
    EXPECT_EQ(countColour(origin, t.at(CamVec3{550, 400, 0}), 2, qRgb(255, 0, 0)), 0);
    EXPECT_GT(countColour(origin, t.at(CamVec3{50, 0, 0}), 2, qRgb(255, 0, 0)), 0);
}

// The live shot while no recorded shot is active: a streaming camera with its
// calibration, a force plate and an IMU with their latest samples. The shot
// the user sees is the live shot, so the scene and the camera image come from
// its devices.
struct LiveDevices {
    rec_test::SimulatedCamera* camera = nullptr;
    std::shared_ptr<rec_test::SimulatedCamera> owned;
    TestPlate* plate = nullptr;
    TestIMU* imu = nullptr;
    LiveDevices() {
        StreamManager::destroyInstance();
        StreamManager::instance();
        StreamManager::setStreamFrameRate(Rational{25, 1});
        StreamManager::instance()->initStartTime();
        rec_test::SimulatedCameraOptions o;
        o.id = 0xc0ffee00;
        o.kind = rec_test::FrameKind::RgbAtLevel;
        owned = std::make_shared<rec_test::SimulatedCamera>(o);
        camera = owned.get();
        camera->setCalibration(RecordingCamera::record(CamVec3{1200, 800, 0}), false, true);
        StreamManager::instance()->addCamera(owned, DeviceCallback());
        Shot* live = Shot::getLiveShot();
        live->setVideoLoaders({camera});
        plate = live->adoptForcePlate(std::make_unique<TestPlate>());
        CamMat4 placement;
        placement(0, 3) = -600;
        placement(1, 3) = -50;
        placement(2, 3) = 300;
        plate->setTransform(placement);
        plate->setLatest({200, 700, -100}, {14, 3, -21});
        imu = live->adoptIMU(std::make_unique<TestIMU>());
        auto sample = std::make_shared<IMUBuffer>();
        sample->orientation[3] = 1;
        sample->position[0] = 500;
        sample->position[1] = 400;
        sample->flags = 16;
        imu->setLatestSample(sample, 20.0f, 0);
    }
    ~LiveDevices() {
        camera->halt();
        Shot* live = Shot::getLiveShot();
        live->setVideoLoaders({});
        live->clearForcePlates();
        live->clearIMUs();
        live->needsSaving = false;
        StreamManager::destroyInstance();
    }
};

TEST(LiveViewLiveShot, TheLiveShotsCameraPlateIMUAndImageAreDrawn) {
    TopView t;
    LiveDevices d;
    Shot::makeActive(nullptr);
    t.w.cw().notifyShotChanged();
    ASSERT_EQ(CWInterface::shownShot().get(), Shot::getLiveShot());
    // One size for every picture: the status bar, and so the viewport, changes
    // with the shown shot.
    auto render = [&] { return t.v->renderToFramebuffer(800, 600).convertToFormat(QImage::Format_RGB32); };
    const QImage scene = render();
    saveShot(scene, "liveview_live_shot_scene");

    // The reference: the same devices in a recorded shot, whose drawing the
    // tests above check, with the live samples as their recorded ones; and
    // the floor alone.
    QImage reference, floor;
    {
        d.plate->force = {200, 700, -100};
        d.plate->moment = {14, 3, -21};
        d.imu->sample = d.imu->getLatestSample();
        auto recorded = std::make_shared<Shot>();
        recorded->cameras = {d.camera};
        recorded->forcePlates = {d.plate};
        recorded->imus = {d.imu};
        ShotActivation active(t.w.cw(), recorded);
        reference = render();
        recorded->cameras.clear();
        recorded->forcePlates.clear();
        recorded->imus.clear();
    }
    {
        ShotActivation active(t.w.cw(), std::make_shared<Shot>());
        floor = render();
    }
    ASSERT_EQ(scene.size(), reference.size());
    ASSERT_EQ(scene.size(), floor.size());
    int differing = 0;
    int marks[4] = {0, 0, 0, 0}; // red, green, blue, black pixels that are not floor
    for (int y = 0; y < scene.height(); ++y)
        for (int x = 0; x < scene.width(); ++x) {
            const QRgb p = scene.pixel(x, y);
            differing += p != reference.pixel(x, y);
            if (p == floor.pixel(x, y)) continue;
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            marks[0] += r > 200 && g < 40 && b < 40;
            marks[1] += g > 200 && r < 40 && b < 40;
            marks[2] += b > 200 && r < 40 && g < 40;
            marks[3] += r < 4 && g < 4 && b < 4;
        }
    EXPECT_EQ(differing, 0) << "the live shot is not drawn as the same devices of a recorded shot";
    // Camera and IMU axes, force line, pyramid and plate edges.
    for (int k = 0; k < 4; ++k) EXPECT_GT(marks[k], 20) << "colour " << k;
    // In particular the force line of the plate's latest sample runs from its
    // centre of pressure: a long red stroke away from every axis.
    EXPECT_GT(marks[0], 150);

    // Through the camera: its newest streamed image fills the view.
    t.v->switchCamera(*d.camera->getCamera(-1), 0, true);
    const QImage empty = render();
    d.camera->run();
    d.camera->waitUntilDelivered(rec_test::streamNow());
    d.camera->halt();
    const std::shared_ptr<ImageBuffer> newest = d.camera->getImage();
    ASSERT_TRUE(newest);
    const int grey = newest->getCpuData()[0];
    const QImage shown = render();
    saveShot(shown, "liveview_live_shot_camera");
    ASSERT_GT(t.w.panel->viewImages.size(), 0u);
    EXPECT_EQ(t.w.panel->viewImages[0], newest);
    const QPoint corner(80, 60);
    EXPECT_GT(countColour(shown, corner, 3, qRgb(grey, grey, grey), 3), 40) << "grey " << grey;
    EXPECT_EQ(countColour(empty, corner, 3, qRgb(grey, grey, grey), 3), 0) << "grey " << grey;
}

// A recorded plate that logs every read, as the loader of a shot's plates does.
TEST(LiveViewSceneReadBack, EachPlateIsReadOncePerShownFrame) {
    TopView t;
    DataTrack plates("ForcePlates");
    ForcePlateLoader* plate = t.shot->adoptForcePlate(std::make_unique<ForcePlateLoader>(&plates, 0, "plate", Rational{50, 1}));
    ASSERT_NE(plate, nullptr);
    ShotActivation active(t.w.cw(), t.shot);
    uitest_log::Capture log;
    struct Step {
        int frame;
        int renders;
    };
    for (const Step& s : {Step{3, 3}, Step{4, 1}, Step{3, 2}}) {
        NamedFlags::instance().setInt("playbackShot/currentFrame", s.frame);
        const int before = log.count("getting force at frame " + std::to_string(s.frame) + ":");
        for (int r = 0; r < s.renders; ++r) t.render();
        EXPECT_EQ(log.count("getting force at frame " + std::to_string(s.frame) + ":"), before + 1)
            << "frame " << s.frame << ", " << s.renders << " repaints";
    }
}

} // namespace
