// The 3-D scene of the live view read back from a free view looking down on
// it: force lines, unplaced plates, camera drawing, the floor of far cameras
// and the IMUs.
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <memory>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/IMUBuffer.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/misc/VellimMutex.h"
#include "liveview/CWPluginLiveView.h"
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
    for (const auto& c : none) {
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

} // namespace
