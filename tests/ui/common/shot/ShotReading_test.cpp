/*
 * Opens shots generated on disk through Shot::metaData and compares what was loaded with the truth
 * record the generator filled in. A suite fixture generates one shot for the tests that only read
 * it, and open() loads it anew for each of them, dropping the registry entry first. Cameras,
 * background models, actors, devices, annotations and metadata are checked this way. One test
 * generates its own shot because it needs another frame rate, and the last one compares meta.txt
 * with the output of a Python reader.
 */
#include "common/shot/Shot.h"

#include "FixtureShot.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoader.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <fstream>

namespace {

std::string resourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

// One generated shot shared by the tests that only read it.
class GeneratedShot : public ::testing::Test {
protected:
    // gtest runs this once before the first test of the suite, so the shot is generated a single
    // time. The outcome goes into ok_ and is checked in SetUp, which runs before each test.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        truth_ = new FixtureShotTruth;
        std::string error;
        ok_ = makeFixtureShot(dir_->file("shot"), resourceDir(), *truth_, error);
        // The error string is local to this function, so its text is printed here; SetUp only sees
        // the flag.
        if (!ok_) std::fprintf(stderr, "fixture: %s\n", error.c_str());
    }
    static void TearDownTestSuite() {
        delete truth_;
        delete dir_;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test reads a truth record
    // that was only partly filled.
    void SetUp() override { ASSERT_TRUE(ok_); }

    // Opens the generated shot as the program does (metadata read into entry -1).
    static std::unique_ptr<Shot> open(bool skipCameras = false) {
        // The registry is shared by the whole process and the tests use the same id, so an entry
        // left by an earlier test has to go before the file is read.
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        auto shot = std::make_unique<Shot>();
        // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function
        // returning a pointer does not allow.
        EXPECT_TRUE(shot->metaData(truth_->directory, ~shotid_t(0), skipCameras, true));
        return shot;
    }

    // Static because the suite-level functions that fill and free them have no test object; gtest
    // constructs a new one for every test.
    static ScratchDir* dir_;
    static FixtureShotTruth* truth_;
    static bool ok_;
};
ScratchDir* GeneratedShot::dir_ = nullptr;
FixtureShotTruth* GeneratedShot::truth_ = nullptr;
bool GeneratedShot::ok_ = false;

// A pose filter stand-in that records whether it was asked to run.
struct FilterCalls {
    int count = 0;
};
// The counter lives in a function-local static so that the lambda handed to setPoseFilterStarter
// can reach it without capturing anything.
FilterCalls& filterCalls() {
    static FilterCalls c;
    return c;
}

TEST_F(GeneratedShot, CamerasOpenWithTheirFramesRateAndCalibration) {
    auto shot = open();
    const FixtureShotOptions& o = truth_->options;
    // Fatal, since the loop below indexes shot->cameras up to o.cameras.
    ASSERT_EQ(shot->cameras.size(), size_t(o.cameras));
    EXPECT_EQ(shot->framerate, o.frameRate);
    EXPECT_EQ(shot->durationInFrames(), unsigned(o.frames));
    EXPECT_EQ(shot->cameraUids, (std::vector<uint64_t>{0xabc0, 0xabc1}));
    for (int c = 0; c < o.cameras; ++c) {
        VideoLoader* cam = shot->cameras[size_t(c)];
        EXPECT_EQ(cam->getFrameCount(), o.frames);
        EXPECT_EQ(cam->getFramerate(), o.frameRate);
        EXPECT_EQ(cam->getWidth(), o.width);
        EXPECT_EQ(cam->getHeight(), o.height);
        EXPECT_EQ(cam->getCurrentVideoFrame().camera, c);
        // Serial from the calibration entry; sub-frame 1/2 leaves the start alone.
        EXPECT_STREQ(cam->getSerial(), truth_->calibrations[size_t(c)].serialNumber.c_str());
        EXPECT_EQ(cam->startTime(), 0);
        const auto record = cam->getCamera(0);
        const Camera& expected = truth_->calibrations[size_t(c)];
        EXPECT_EQ(record->name, expected.name);
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(record->getIntrinsics().m[k], expected.getIntrinsics().m[k], 1e-6) << c << " K " << k;
            EXPECT_NEAR(record->getWorldToCamera().m[k], expected.getWorldToCamera().m[k], 1e-3) << c << " W " << k;
        }
        // The first two frames, one inside and the last. The number is read back out of the
        // pixels, so a loader returning a neighbouring frame fails even when its frame count is
        // right. Index 17 needs a shot of at least 18 frames.
        for (int f : {0, 1, 17, o.frames - 1}) {
            auto image = cam->getImage(videoframe_t{c, f}, false, 0, false);
            ASSERT_TRUE(image) << c << " " << f;
            EXPECT_EQ(readFrameCode(image->getCpuData(), int(image->getWidth()), int(image->getHeight())), f);
        }
    }
    // The force plate entry after the cameras places the recorded plate.
    ASSERT_EQ(shot->forcePlates.size(), 1u);
    EXPECT_TRUE(shot->forcePlates[0]->transformSet);
    EXPECT_NEAR(shot->forcePlates[0]->coverThickness, 12.5f, 1e-5);
    EXPECT_NEAR(shot->forcePlates[0]->plateToWorld.m[12], 250.0f, 1e-3);
    EXPECT_NEAR(shot->forcePlates[0]->plateToWorld.m[14], -300.0f, 1e-3);
}

TEST_F(GeneratedShot, BackgroundModelsComeFromTheImages) {
    auto shot = open();
    std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>> models;
    shot->getBackgroundModelsDistorted(models);
    ASSERT_EQ(models.size(), size_t(truth_->options.cameras));
    for (const auto& m : models) {
        const cv::Mat& bg = m.second->getBackgroundImage();
        // at<cv::Vec3b> relies on the matrix having this type. The pixel read below is row 7,
        // column 300: 300 % 256 = 44, so camera 1 must give (40, 7, 44).
        ASSERT_EQ(bg.type(), CV_8UC3);
        // Written as OpenCV's BGR (x % 256, y % 256, 40 c), held as RGB.
        EXPECT_EQ(bg.at<cv::Vec3b>(7, 300), cv::Vec3b(uint8_t(40 * m.first), 7, uint8_t(300 % 256)));
        EXPECT_EQ(m.second->getNoiseImage().at<cv::Vec4b>(0, 0), cv::Vec4b(30, 20, 10, 255));
        // Compares the area of the mask, 6000 pixels, not where it lies.
        EXPECT_EQ(cv::countNonZero(m.second->getOccluder()), 100 * 60);
        EXPECT_EQ(m.second->getCameraNumber(), int(m.first));
    }
}

TEST_F(GeneratedShot, ActorsComeBackBitEqualWithoutStartingTheFilter) {
    // The count outlives a single test, so it starts from zero here.
    filterCalls().count = 0;
    Shot::setPoseFilterStarter([](Shot&, int, int, bool) { ++filterCalls().count; });
    auto shot = open();
    // The starter is set on the class, not on one shot. It is taken out before the first
    // assertion, because a fatal one would return early and leave it installed for later tests.
    Shot::setPoseFilterStarter(nullptr);
    EXPECT_EQ(filterCalls().count, 0);
    ASSERT_EQ(shot->skeletons.size(), truth_->actors.size());
    std::string joined;
    for (auto& entry : shot->skeletons) {
        ShotActor& a = entry.second;
        // Matched by name, since the shot's map may hold the actors in another order than the
        // truth list.
        const FixtureActor* found = nullptr;
        for (const FixtureActor& t : truth_->actors)
            if (t.name == a.meta.at("Name")) found = &t;
        ASSERT_TRUE(found) << a.meta.at("Name");
        const FixtureActor& expected = *found;
        joined += (joined.empty() ? "" : ", ") + expected.name;
        EXPECT_EQ(a.meta.at("Name"), expected.name);
        EXPECT_EQ(a.skeleton->name, expected.name);
        EXPECT_EQ(a.actorMode, ACTOR_MODE_TRACKING);
        EXPECT_TRUE(a.visible);
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(a.color[size_t(c)], expected.color[size_t(c)]);
        EXPECT_EQ(a.fixedPose, expected.fixedPose);
        ASSERT_TRUE(a.character);
        for (const char* track : {"poses", "filteredPoses"}) {
            const auto& frames = std::string(track) == "poses" ? expected.poses : expected.filteredPoses;
            auto buffer = a.skeletonData->getBuffer(a.skeletonData->findTrack(track));
            ASSERT_TRUE(buffer) << track;
            ASSERT_EQ(buffer->size(), int(frames.size()));
            for (size_t f = 0; f < frames.size(); ++f) {
                // The cast gives null for a missing frame as well as for one of another type, so
                // the check below covers both before the pose is read.
                auto p = std::dynamic_pointer_cast<const PoseBuffer>(buffer->getFrame(int32_t(f)));
                ASSERT_TRUE(p) << track << " " << f;
                // Compared without a tolerance: a pose has to survive the round trip through the
                // file exactly.
                EXPECT_EQ(p->pose, frames[f]) << track << " " << f;
            }
        }
    }
    EXPECT_FALSE(shot->needsSaving);
    // The actors are the file's, in another order (the actor ids start at the
    // low 31 bits of the shot id and wrap for the id -1): no change, so the
    // entry and the file keep the file's list.
    std::map<std::string, std::string> file;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(truth_->directory + "/meta.txt", file));
    // Guards the next check: if both orders were the same, it would pass even when the loaded
    // order had replaced the file's.
    EXPECT_NE(file["Actors"], joined) << "the fixture no longer lists its actors in another order";
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(~shotid_t(0), "Actors"), file["Actors"]);
}

TEST_F(GeneratedShot, DevicesAnnotationsAndMetadataAreAsGenerated) {
    auto shot = open();
    const auto& samples = truth_->deviceSamples;
    ASSERT_EQ(shot->forcePlates.size(), 1u);
    ASSERT_EQ(shot->imus.size(), 1u);
    ASSERT_EQ(shot->emgs.size(), 1u);
    // The device loaders report one frame less than the samples generated, while the two data
    // tracks below hold the full number.
    EXPECT_EQ(shot->forcePlates[0]->getFrameCount(), samples.at("ForcePlate0") - 1);
    EXPECT_EQ(shot->imus[0]->getFrameCount(), samples.at("IMU0") - 1);
    EXPECT_EQ(shot->emgs[0]->getFrameCount(), samples.at("EMG0") - 1);
    EXPECT_EQ(shot->adBoardTrack.getBuffer(shot->adBoardTrack.findTrack("ADBoard0"))->size(), samples.at("ADBoard0"));
    EXPECT_EQ(shot->defaultTrack.getBuffer(shot->defaultTrack.findTrack("artags"))->size(), samples.at("artags"));
    // A 1000 Hz plate in a 50/1 shot: 20 samples per frame.
    auto* plate = dynamic_cast<ForcePlateLoader*>(shot->forcePlates[0]);
    ASSERT_TRUE(plate);
    EXPECT_EQ(plate->getMultiplier(), (Rational{20, 1}));
    // Frame 3 times 20 samples per frame is sample 60, and the generated force in this component
    // is 700 plus the sample index.
    EXPECT_FLOAT_EQ(plate->getForce(3)[1], 700.0f + 60.0f);

    // Equal counts together with the lookup of each expected annotation also catch a surplus one.
    ASSERT_EQ(shot->annotations.size(), truth_->annotations.size());
    for (const FixtureAnnotation& a : truth_->annotations) {
        const ShotAnnotation* found = shot->findAnnotation(a.start, a.text);
        ASSERT_TRUE(found) << a.text;
        EXPECT_EQ(found->length, a.length);
        // A written point of (0, 0, 0) would read as (1, 1, 1); none is.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(found->point[size_t(c)], a.point[size_t(c)], 1e-6);
    }

    EXPECT_EQ(shot->inPoint, 3);
    // The last frame is frames - 1, so three frames lie after the out point, as three (0 to 2) lie
    // before the in point.
    EXPECT_EQ(shot->outPoint, truth_->options.frames - 4);
    EXPECT_EQ(shot->directory, truth_->directory);
    ShotMetaData meta = ShotMetaDataRegistry::instance().get(~shotid_t(0));
    for (const auto& kv : truth_->meta)
        if (kv.first != "Actors") { EXPECT_EQ(meta[kv.first], kv.second) << kv.first; }
}

// Device loaders replay their samples against the shot's final frame rate,
// which only the cameras settle: a 1000 Hz plate in a 30000/1001 shot takes
// 1001/30 samples per frame, not the 20 of the 50/1 a new shot starts with.
TEST(ShotReading, DeviceLoadersUseTheRateTheCamerasGiveTheShot) {
    ScratchDir dir;
    FixtureShotOptions o;
    o.frameRate = Rational{30000, 1001};
    o.frames = 12;
    // Devices stay enabled, as their loaders are what is tested; actors and backgrounds play no
    // part.
    o.withActors = false;
    o.withBackgrounds = false;
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(dir.file("ntsc"), resourceDir(), truth, error, o)) << error;
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    ASSERT_TRUE(shot.metaData(truth.directory, ~shotid_t(0), false, true));
    ASSERT_EQ(shot.cameras.size(), 2u);
    EXPECT_EQ(shot.cameras[0]->getFramerate(), (Rational{30000, 1001}));
    EXPECT_EQ(shot.framerate, (Rational{30000, 1001}));
    ASSERT_EQ(shot.forcePlates.size(), 1u);
    ASSERT_EQ(shot.emgs.size(), 1u);
    ASSERT_EQ(shot.imus.size(), 1u);
    EXPECT_EQ(dynamic_cast<ForcePlateLoader*>(shot.forcePlates[0])->getMultiplier(), (Rational{1001, 30}));
    EXPECT_EQ(dynamic_cast<EMGLoader*>(shot.emgs[0])->getMultiplier(), (Rational{1001, 30}));
    // 1001/300 is a tenth of the plate's multiplier, so this stream has 100 samples per second:
    // 100 * 1001 / 30000.
    EXPECT_EQ(dynamic_cast<IMULoader*>(shot.imus[0])->getMultiplier(), (Rational{1001, 300}));
    // Frame 2 of the shot is sample trunc(2 * 1001 / 30) = 66 of the plate.
    EXPECT_FLOAT_EQ(shot.forcePlates[0]->getForce(2)[1], 700.0f + 66.0f);
}

// meta.txt as a reader written from the format sees it: the same entries, in
// the same (byte) order, as the shot's metadata after opening.
TEST_F(GeneratedShot, MetaTxtAgreesWithAnIndependentReader) {
    // Tries the interpreter with a trivial import first, so that its absence is not mistaken for a
    // failure of the reader script.
    if (std::system("/usr/bin/python3 -c 'import sys' >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no python3";
    auto shot = open();
    const std::string command = std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/meta_txt_reader.py '" +
                                truth_->directory + "/meta.txt'";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<std::pair<std::string, std::string>> read;
    // fgets stores at most 4095 characters, so an entry has to fit in that with its newline to
    // arrive as one line.
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        // Only the first tab separates key from value; further tabs stay in the value.
        const size_t tab = l.find('\t');
        ASSERT_NE(tab, std::string::npos) << l;
        read.emplace_back(l.substr(0, tab), l.substr(tab + 1));
    }
    // pclose waits for the script and returns its status, so a reader that stopped halfway with an
    // error fails here.
    ASSERT_EQ(::pclose(p), 0);
    ShotMetaData file;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(truth_->directory + "/meta.txt", file));
    // Fatal, because the loop below indexes read by the position in file.
    ASSERT_EQ(read.size(), file.size());
    size_t k = 0;
    for (const auto& kv : file) {
        EXPECT_EQ(read[k].first, kv.first) << k;
        EXPECT_EQ(read[k].second, kv.second) << kv.first;
        ++k;
    }
    for (const auto& kv : truth_->meta)
        if (kv.first != "Actors") { EXPECT_EQ(file[kv.first], kv.second) << kv.first; }
}

} // namespace
