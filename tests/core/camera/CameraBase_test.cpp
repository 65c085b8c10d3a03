/*
 * Checks how a camera device keeps calibration records and lens distortion maps, using a device
 * that has no stream. Tests install records with setCalibration or setCalibrations, then read them
 * back through getCamera or send synthetic images through undistortMat and distortMat. Distortion
 * maps are shared between devices through one table, so whether a request builds a map can depend
 * on earlier requests in the same process. LogCapture makes those builds countable by collecting
 * log messages while it is in scope.
 */
#include "CameraTestUtil.h"

#include "core/camera/DistortionMap.h"
#include "core/misc/log.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <thread>

namespace {

// The log callback is a plain function without a context argument, so the messages go into this
// file-level vector. Creating a LogCapture empties it, so two of them must not overlap.
std::vector<std::string> lines;
void capture(int, const std::string& text) { lines.push_back(text); }
struct LogCapture {
    LogCapture() {
        lines.clear();
        addLogCallback(capture);
    }
    ~LogCapture() { removeLogCallback(capture); }
    // Counts messages, not occurrences: a message that holds the needle twice still adds one.
    int count(const std::string& needle) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
};

Camera named(const std::string& name, float fx = 0.9f) {
    Camera c(name);
    c.setFocalLength(fx, 1);
    return c;
}

// The second coefficient is fixed at 0.02, so the lens distorts even when k1 is 0.
Camera distorting(float k1, float fx = 0.8f) {
    Camera c;
    c.setSensorSize(36, 24);
    c.setFocalLength(fx, 1);
    c.setDistortionParameters({k1, 0.02f, 0, 0, 0, 0, 0, 0});
    return c;
}

// Gives neighbouring pixels different values so that a shifted lookup shows up. At 64x48 the first
// two channels peak at 63 * 4 = 252 and 47 * 5 = 235, while the third wraps around in the cast and
// forms sharp edges.
cv::Mat pattern(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 4), uchar(y * 5), uchar((x ^ y) * 8));
    return m;
}

} // namespace

TEST(CameraBase, DeviceDefaultsAndClock) {
    TestCamera cam(3, "videoloader");
    EXPECT_EQ(cam.deviceName(), "videoloader");
    EXPECT_EQ(cam.deviceNumber(), 3);
    EXPECT_EQ(cam.getDeviceType(), 0);
    EXPECT_EQ(cam.getHostName(), "localhost");
    EXPECT_STREQ(cam.getFirmwareVersion(), "unknown firmware version");
    EXPECT_EQ(cam.getStatus(), 0);
    EXPECT_FALSE(cam.setFramerate({30, 1}));
    EXPECT_TRUE(cam.queryFlag());
    EXPECT_TRUE(cam.trackingEnabled && cam.calibrationEnabled);
    EXPECT_EQ(cam.startTime(), 0);
    auto clock = cam.getDeviceClock();
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->owner, &cam);
    EXPECT_EQ(clock->firstReferenceTime, TIMESTAMP_DUMMY_VALUE);
    EXPECT_TRUE(clockManagerRunning());
}

// Frame 50 lies 50 frames from both records and must resolve to the earlier one; 51 is nearer to
// 100. Frames before the first or after the last record take the record at that end.
TEST(CameraBase, NearestRecordWinsAndTiesGoEarlier) {
    TestCamera cam;
    cam.setCalibrations({{0, named("zero")}, {100, named("hundred")}});
    struct {
        int frame;
        const char* name;
    } cases[] = {{49, "zero"}, {50, "zero"}, {51, "hundred"}, {1000, "hundred"}, {-1, "zero"}, {0, "zero"}, {100, "hundred"}};
    for (const auto& c : cases) EXPECT_EQ(cam.getCamera(c.frame)->name, c.name) << c.frame;
}

// Asking for a camera on a device without records has a side effect: a default record is stored
// under the requested frame, here 7. A negative frame is stored under 0.
TEST(CameraBase, PlaceholderRecordsForCamerasWithoutCalibration) {
    TestCamera a;
    EXPECT_EQ(a.getCamera(7)->name, "Camera");
    auto recs = a.getCalibrations();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs.begin()->first, 7);
    TestCamera b;
    b.getCamera(-1);
    EXPECT_EQ(b.getCalibrations().begin()->first, 0);
}

TEST(CameraBase, RecordsHandedOutSurviveReplacement) {
    TestCamera cam;
    cam.setCalibrations({{0, named("old", 0.7f)}});
    // Holds the old record across the replacement. setCalibrations must put new objects in place
    // and not write into the existing ones, or the name and focal length checked below would
    // change under the holder.
    std::shared_ptr<const Camera> held = cam.getCamera(0);
    cam.setCalibrations({{0, named("new", 0.6f)}});
    EXPECT_EQ(held->name, "old");
    EXPECT_FLOAT_EQ(held->getIntrinsics()(0, 0), 0.7f);
    EXPECT_EQ(cam.getCamera(0)->name, "new");
    // Renaming the device also has to reach the records it already stores.
    cam.setName("renamed");
    EXPECT_EQ(cam.getCamera(0)->name, "renamed");
    EXPECT_EQ(cam.deviceName(), "renamed");
}

TEST(CameraBase, ColourCorrectionActiveOnlyForNonIdentityTables) {
    TestCamera cam;
    // Three tables of 256 entries lie one after another, so channel c starts at c * 256 and index
    // 512 + 17 below is entry 17 of channel 2. Changing that one entry from 17 to 18 is enough to
    // make the correction active.
    uint8_t t[768];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) t[c * 256 + i] = uint8_t(i);
    cam.setColorCorrection(t);
    EXPECT_FALSE(cam.colorCorrectionActive());
    t[512 + 17] = 18;
    cam.setColorCorrection(t);
    EXPECT_TRUE(cam.colorCorrectionActive());
    EXPECT_EQ(cam.colorCorrectionTable(2)[17], 18);
}

TEST(CameraBase, CalibrationsAdoptSerialAndModel) {
    TestCamera cam;
    Camera rec = named("r");
    rec.serialNumber = "4711";
    rec.cameraModel = "M1";
    cam.setCalibrations({{0, rec}});
    EXPECT_EQ(cam.serial, "4711");
    EXPECT_EQ(cam.model, "M1");
}

// Whichever serial wins, device and record must end up with the same one: "200" stays on the
// device and is written into the record, while "150" and an empty serial give way to the record's.
// Name and model go one way only, from device to record.
TEST(CameraBase, SingleCalibrationSerialRules) {
    struct Case {
        const char* deviceSerial;
        const char* expectDevice;
        const char* expectRecord;
    } cases[] = {{"150", "rec-serial", "rec-serial"}, {"200", "200", "200"}, {"", "rec-serial", "rec-serial"}};
    for (const Case& c : cases) {
        TestCamera cam(0, "dev");
        cam.serial = c.deviceSerial;
        cam.model = "DeviceModel";
        Camera rec = named("r");
        rec.serialNumber = "rec-serial";
        rec.cameraModel = "RecModel";
        cam.setCalibration(rec, false, true);
        EXPECT_EQ(cam.serial, c.expectDevice) << c.deviceSerial;
        auto got = cam.getCamera(0);
        EXPECT_EQ(got->serialNumber, c.expectRecord) << c.deviceSerial;
        EXPECT_EQ(got->name, "dev");
        EXPECT_EQ(got->cameraModel, "DeviceModel");
    }
}

TEST(CameraBase, KeptTimelineMovesRigidly) {
    TestCamera cam;
    Camera a = named("a"), b = named("b");
    CamMat4 W;
    W(0, 3) = 100; // b sits 100 units away from a
    b.setWorldToCamera(W);
    cam.setCalibrations({{0, a}, {50, b}});
    Camera moved = named("m");
    CamMat4 M;
    M(1, 3) = -30;
    moved.setWorldToCamera(M);
    // The first true selects the variant that keeps the other records. Record 0 takes the new pose
    // exactly, and record 50 must undergo the same rigid motion, so the distance of 100 between
    // them has to survive.
    cam.setCalibration(moved, true, true);
    auto recs = cam.getCalibrations();
    ASSERT_EQ(recs.size(), 2u);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(recs.at(0).getWorldToCamera().m[i], M.m[i], 1e-3f) << i;
    // The relative pose of the two records is kept.
    CamVec3 p0 = recs.at(0).getPosition(), p50 = recs.at(50).getPosition();
    CamVec3 q0 = a.getPosition(), q50 = b.getPosition();
    float d1 = std::hypot(std::hypot(p0.x - p50.x, p0.y - p50.y), p0.z - p50.z);
    float d2 = std::hypot(std::hypot(q0.x - q50.x, q0.y - q50.y), q0.z - q50.z);
    EXPECT_NEAR(d1, d2, 1e-2f);
    // With a single record the keep variant is the plain one.
    TestCamera single;
    single.setCalibrations({{5, a}});
    // The only record sat at frame 5; the plain variant replaces the records with one at frame 0,
    // so key 5 is gone.
    single.setCalibration(moved, true, true);
    EXPECT_EQ(single.getCalibrations().begin()->first, 0);
}

TEST(CameraBase, EqualLensesShareAMapDifferentIntrinsicsDoNot) {
    // The count of new maps below holds only if no equal map is in the shared table yet. No other
    // test in this file uses -0.21, so keep that value unique when adding tests.
    LogCapture log;
    TestCamera a, b, c;
    a.setCalibration(distorting(-0.21f), false, true);
    b.setCalibration(distorting(-0.21f), false, true);
    c.setCalibration(distorting(-0.21f, 0.7f), false, true); // same lens values, other focal length
    cv::Mat img = pattern(64, 48);
    cv::Mat ua = a.undistortMat(0, img, true), ub = b.undistortMat(0, img, true), uc = c.undistortMat(0, img, true);
    auto ka = makeDistortionKey(64, 48, *a.getCamera(0));
    auto kc = makeDistortionKey(64, 48, *c.getCamera(0));
    EXPECT_NE(ka, kc);
    ASSERT_TRUE(a.heldDistortionMap(ka));
    // Compares pointers: both devices must hold the same map object, not two equal ones.
    EXPECT_EQ(a.heldDistortionMap(ka), b.heldDistortionMap(ka));
    EXPECT_NE(a.heldDistortionMap(ka), c.heldDistortionMap(kc));
    EXPECT_EQ(cv::norm(ua, ub, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(ua, uc, cv::NORM_L1), 0);
    // Three devices but two builds: a and b share the first map, and c needs its own because its
    // focal length differs.
    EXPECT_EQ(log.count("CameraBase: adding distortion map for 64x48 output image"), 2);

    // Changing one camera's lens gives it a new map; the other keeps its own.
    auto before = b.heldDistortionMap(ka);
    a.setCalibration(distorting(-0.1f), false, true);
    a.undistortMat(0, img, true);
    auto ka2 = makeDistortionKey(64, 48, *a.getCamera(0));
    EXPECT_NE(a.heldDistortionMap(ka2), before);
    EXPECT_EQ(b.heldDistortionMap(ka), before);
    // Other lens model with the same values: another map.
    Camera nuke = distorting(0);
    nuke.setDistortionModel("Nuke");
    Camera syn = nuke;
    // The model is chosen before the two values are set, since distorting() leaves eight values
    // and a lens model may refuse a count that doesn't suit it.
    syn.setDistortionModel("SynthEyes");
    nuke.setDistortionParameters({-0.1f, 0});
    syn.setDistortionParameters({-0.1f, 0});
    EXPECT_NE(makeDistortionKey(64, 48, nuke), makeDistortionKey(64, 48, syn));
}

TEST(CameraBase, CameraWithoutDistortionGetsEmptyMapAndTheInputBack) {
    LogCapture log;
    TestCamera cam;
    cam.setCalibration(named("plain"), false, true);
    cv::Mat img = pattern(40, 30);
    cv::Mat out = cam.undistortMat(0, img, true);
    // Equal data pointers show that the pixels were neither resampled nor copied, so the result
    // shares memory with the input and writing to one changes the other.
    EXPECT_EQ(out.data, img.data);
    EXPECT_EQ(cam.distortMat(0, img, false).data, img.data);
    EXPECT_EQ(log.count("adding distortion map"), 0);
    // The absence of distortion is remembered as a map too, one that reports hasDistortion() as
    // false and is not logged as added.
    auto map = cam.heldDistortionMap(makeDistortionKey(40, 30, *cam.getCamera(0)));
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->hasDistortion());
    EXPECT_TRUE(cam.undistortMat(0, cv::Mat(), true).empty());
}

TEST(CameraBase, OutputSizesGetTheirOwnMapsAndClearingRebuilds) {
    LogCapture log;
    TestCamera cam;
    cam.setCalibration(distorting(-0.17f), false, true);
    cam.undistortMat(0, pattern(64, 48), true);
    cam.undistortMat(0, pattern(16, 12), true); // a lower resolution level
    EXPECT_EQ(cam.heldDistortionMapCount(), 2u);
    EXPECT_EQ(log.count("adding distortion map"), 2);
    // The last argument is no part of what identifies a map, so this request reuses the 64x48 one
    // and the count stays at 2.
    cam.undistortMat(0, pattern(64, 48), false);
    EXPECT_EQ(log.count("adding distortion map"), 2);
    clearDistortionMaps(true);
    EXPECT_EQ(log.count("clearing distortion maps"), 1);
    EXPECT_EQ(distortionMapTableSize(), 0u);
    cam.undistortMat(0, pattern(64, 48), true);
    // The needle names the size, so the 16x12 build is left out: one build before the clearing and
    // one after it make 2.
    EXPECT_EQ(log.count("CameraBase: adding distortion map for 64x48 output image"), 2);
}

TEST(CameraBase, DistortUndoesUndistortInsideTheImage) {
    TestCamera cam;
    cam.setCalibration(distorting(-0.15f), false, true);
    cv::Mat img(96, 128, CV_8UC1);
    cv::randu(img, 0, 1); // smooth-ish content: blur a random field
    // A slow wave between 28 and 228 never wraps in the cast and changes little from pixel to
    // pixel, so the error from resampling twice stays small.
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) img.at<uchar>(y, x) = uchar(128 + 100 * std::sin(x * 0.1) * std::cos(y * 0.08));
    cv::Mat back = cam.distortMat(0, cam.undistortMat(0, img, true), true);
    // Leaves out 24 columns on the left and right and 18 rows at top and bottom, where the lens
    // may have pulled in pixels from outside the image. The error is the mean difference per pixel
    // over the remaining 4800.
    cv::Rect inner(24, 18, 80, 60);
    double err = cv::norm(back(inner), img(inner), cv::NORM_L1) / inner.area();
    EXPECT_LT(err, 2.0);
}

TEST(CameraBase, ConcurrentRequestsWhileCalibrationsChange) {
    TestCamera cam;
    cam.setCalibration(distorting(-0.2f), false, true);
    cv::Mat img = pattern(32, 24);
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            // Each worker keeps requesting with the flag alternating by the shared counter. Which
            // lens a result was made with is left open; only its size is checked.
            while (!stop) {
                cv::Mat out = cam.undistortMat(0, img, (done % 2) == 0);
                EXPECT_EQ(out.size(), img.size());
                ++done;
            }
        });
    // Cycles k1 through -0.2, -0.19, -0.18 and -0.17, so earlier lenses come back while the
    // workers may be using any of them.
    for (int i = 0; i < 20; ++i) cam.setCalibration(distorting(-0.2f + 0.01f * (i % 4)), false, true);
    while (done < 30) std::this_thread::yield();
    // Stopping only after 30 finished requests guarantees that the workers did run. They must be
    // joined before the function ends because they use its local variables by reference.
    stop = true;
    for (auto& w : workers) w.join();
}
