/*
 * Checks how a shot hands out images, timestamps, poses and background models, partly against
 * external tools. The first test generates a fixture shot with video streams on disk, loads it,
 * and compares what it returns per camera with frames that ffmpeg extracts from the same streams.
 * The other tests build their state in memory: they add a skeleton without real joints, fill its
 * pose track buffer by buffer, consolidate it, and then query or edit it through the shot. The
 * metadata registry and the settings outlive a single test, so tests that write to them put them
 * back at the end.
 */
#include "common/shot/Shot.h"

#include "FixtureShot.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoader.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <fstream>

namespace {

std::string imagesResourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

// Returns the command's standard output without trailing line ends, so it compares directly with
// an expected string. The exit status is dropped: a command that cannot start or prints nothing
// gives an empty string, and callers must treat that as failure.
std::string runCommand(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Sets only a name and the number of degrees of freedom. Pose vectors passed along with it must
// have that many values.
std::shared_ptr<Skeleton> hingeSkeleton(int dofs) {
    auto s = std::make_shared<Skeleton>();
    s->name = "S";
    s->resizeDofs(size_t(dofs));
    return s;
}

} // namespace

// The shot's current images come from the frame its current frame maps to; they
// match what ffmpeg extracts and OpenCV decodes within a few levels, and the
// camera count and rate match ffprobe.
TEST(ShotImages, CurrentImagesShowTheirFrameAndMatchFfmpeg) {
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg ffprobe");
    ORVANTI_REQUIRE_PYTHON("cv2");
    ScratchDir dir;
    FixtureShotOptions o;
    o.frames = 12;
    o.withActors = false;
    o.withBackgrounds = false;
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(dir.file("shot"), imagesResourceDir(), truth, error, o)) << error;
    // The registry is shared by the process, so an entry left under this id is removed before the
    // shot is loaded under the same id.
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    ASSERT_TRUE(shot.metaData(truth.directory, ~shotid_t(0), false, true));
    ASSERT_EQ(shot.cameras.size(), 2u);
    {
        for (int c = 0; c < 2; ++c) {
            const std::string stream = truth.directory + "/stream0" + std::to_string(c) + ".avi";
            EXPECT_EQ(runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
                          stream + "'"),
                      "50/1");
            EXPECT_EQ(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                          "-of csv=p=0 '" + stream + "'"),
                      std::to_string(o.frames));
            // Copying the stream writes the compressed frames out without encoding them again, so
            // a difference found later comes from decoding alone.
            ASSERT_EQ(std::system(("ffmpeg -v error -i '" + stream + "' -c:v copy -f image2 '" + dir.path + "/c" +
                                   std::to_string(c) + "_%03d.jpg'")
                                      .c_str()),
                      0);
        }
    }
    // The first, an inner and the last of the 12 frames.
    for (int k : {0, 5, 11}) {
        shot.currentFrame = k;
        std::vector<std::shared_ptr<ImageBuffer>> images;
        std::map<int, std::shared_ptr<const Camera>> calibrations;
        shot.getImages(images, calibrations, false, false, false);
        ASSERT_EQ(images.size(), 2u);
        ASSERT_EQ(calibrations.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(images[size_t(c)]) << k;
            const ImageBuffer& img = *images[size_t(c)];
            // The frame number is read back from the pixels themselves, which proves that the
            // image content, and not just some index, belongs to frame k.
            EXPECT_EQ(readFrameCode(images[size_t(c)]->getCpuData(), int(img.getWidth()), int(img.getHeight())), k);
            EXPECT_EQ(calibrations.at(c)->name, truth.calibrations[size_t(c)].name);
            const std::string raw = dir.path + "/ours.rgb";
            {
                // The inner scope closes the stream, so all pixels are on disk before the Python
                // script reads them. At 640 x 360 with three bytes per pixel that is 691200 bytes.
                std::ofstream f(raw, std::ios::binary);
                f.write(reinterpret_cast<const char*>(images[size_t(c)]->getCpuData()),
                        std::streamsize(size_t(img.getWidth()) * img.getHeight() * 3));
            }
            char jpeg[64];
            // ffmpeg numbers its images from 1, so frame 0 of camera 1 is compared with c1_001.jpg
            // and frame 11 with c1_012.jpg.
            std::snprintf(jpeg, sizeof jpeg, "/c%d_%03d.jpg", c, k + 1);
            const std::string diff = runCommand(std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS +
                                         "/frame_difference.py '" + dir.path + jpeg + "' '" + raw + "' 640 360");
            // Empty output means the script failed; std::stoi would throw on it.
            ASSERT_FALSE(diff.empty());
            EXPECT_LE(std::stoi(diff), 4) << "camera " << c << " frame " << k;
        }
    }
    // A camera left out of tracking gets neither image nor calibration.
    shot.cameras[1]->trackingEnabled = false;
    std::vector<std::shared_ptr<ImageBuffer>> images;
    std::map<int, std::shared_ptr<const Camera>> calibrations;
    shot.getImages(images, calibrations, false, true, false);
    // The image list keeps a null slot for the untracked camera, so positions still equal camera
    // numbers, while the calibration map has no entry for it.
    EXPECT_TRUE(images[0]);
    EXPECT_FALSE(images[1]);
    EXPECT_EQ(calibrations.count(1), 0u);
}

TEST(ShotImages, FrameTimestamps) {
    Shot shot;
    shot.shotId = 501;
    ShotMetaDataRegistry::instance().set(501, ShotMetaData{{"StartTimestamp", "1000"}, {"DurationInFrames", "3"}});
    // Without actors the times come from the metadata: the start value plus 20000 microseconds per
    // frame.
    EXPECT_EQ(shot.getFrameTimestamps(-1), (std::vector<int64_t>{1000, 21000, 41000}));
    EXPECT_TRUE(shot.getFrameTimestamps(0).empty());
    ShotMetaDataRegistry::instance().set(501, ShotMetaData{{"DurationInFrames", "2"}, {"StartTimestamp", "junk"}});
    shot.framerate = Rational{30000, 1001};
    // An unreadable start counts as 0. Frame 1 at 30000/1001 frames per second falls at 33366.67
    // microseconds, cut to 33366.
    EXPECT_EQ(shot.getFrameTimestamps(-1), (std::vector<int64_t>{0, 33366}));
    // With actors the first actor's poses decide; an empty track gives nothing.
    const int id = shot.addSkeleton(hingeSkeleton(1), {0.0f}, ACTOR_MODE_TRACKING);
    EXPECT_TRUE(shot.getFrameTimestamps(-1).empty());
    DataTrack& d = *shot.getSkeletonData(id);
    const int poses = d.findTrack("poses");
    for (int f : {2, 3}) {
        // The 64-bit factor comes first because 3 * 1001000000 exceeds a 32-bit int. Frames 2 and
        // 3 give 66733 and 100100.
        std::unique_ptr<Buffer> p(new PoseBuffer({0.0f}, int64_t(f) * 1001000000 / 30000, 0));
        d.addBuffer(poses, p);
    }
    d.consolidate(poses, true);
    EXPECT_EQ(shot.getFrameTimestamps(-1), (std::vector<int64_t>{66733, 100100}));
    ShotMetaDataRegistry::instance().erase(501);
}

TEST(ShotImages, InterpolatePosesBlendsStrictlyBetweenTheKeys) {
    Shot shot;
    const int id = shot.addSkeleton(hingeSkeleton(2), {0.0f, 0.0f}, ACTOR_MODE_TRACKING);
    DataTrack& d = *shot.getSkeletonData(id);
    const int poses = d.findTrack("poses");
    for (int f = 0; f < 6; ++f) {
        // The first value is 100 except for 8 at frame 4, so a blend is visible; the second falls
        // by 1 per frame, so a linear blend must reproduce it.
        std::unique_ptr<Buffer> p(new PoseBuffer({float(f == 4 ? 8 : 100), float(-f)}, int64_t(f) * 20000, 7));
        d.addBuffer(poses, p);
    }
    d.consolidate(poses, true);
    // Fetches the buffer anew on each call, so it also sees poses that were replaced in the track.
    auto value = [&](int f) {
        return std::dynamic_pointer_cast<const PoseBuffer>(d.getFrameBuffer(poses, f))->pose;
    };
    // Frame 0 holds 100, frame 4 holds 8.
    auto first = d.getFrameBuffer(poses, 0);
    shot.needsSaving = false;
    // Neighbouring keys have no frame between them, so nothing changes and the shot is not marked
    // for saving.
    shot.interpolatePoses(0, 1);
    EXPECT_FALSE(shot.needsSaving);
    shot.interpolatePoses(0, 4);
    EXPECT_TRUE(shot.needsSaving);
    // From 100 to 8 over four frames is a step of -23: 77, 54, 31.
    EXPECT_FLOAT_EQ(value(1)[0], 77.0f);
    EXPECT_FLOAT_EQ(value(2)[0], 54.0f);
    EXPECT_FLOAT_EQ(value(3)[0], 31.0f);
    EXPECT_FLOAT_EQ(value(2)[1], -2.0f);
    EXPECT_EQ(value(5)[0], 100.0f);
    EXPECT_EQ(d.getFrameBuffer(poses, 2)->timestamp, 40000);
    // Compares pointers: the key's buffer must be the same object, not an equal copy.
    EXPECT_EQ(d.getFrameBuffer(poses, 0), first);
    // A key without a pose leaves the actor alone.
    shot.needsSaving = false;
    // The track ends at frame 5, so the second key has no pose.
    shot.interpolatePoses(2, 9);
    EXPECT_FALSE(shot.needsSaving);
}

TEST(ShotImages, ExportPosesWithTPoseAndStep) {
    DataBuffer track(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0);
    for (int f = 0; f < 5; ++f) {
        std::unique_ptr<Buffer> p(new PoseBuffer({float(f)}, int64_t(f) * 20000 + 100, 0));
        track.addBuffer(p);
    }
    track.consolidate();
    // Doubling makes baked poses distinguishable from raw ones.
    const PoseBaking twice = [](const std::vector<float>& v) {
        std::vector<float> out = v;
        for (float& x : out) x *= 2;
        return out;
    };
    for (bool tpose : {false, true}) {
        setSettingBool("recording/insertTPose", tpose);
        std::vector<std::shared_ptr<PoseBuffer>> raw, baked;
        std::vector<int64_t> intervals;
        // A step of 2 picks frames 0, 2 and 4 of the five.
        collectExportPoses(track, 2, twice, {-1.0f}, raw, baked, intervals, 30001);
        const size_t n = tpose ? 4 : 3;
        ASSERT_EQ(baked.size(), n);
        ASSERT_EQ(raw.size(), n);
        ASSERT_EQ(intervals.size(), n - 1);
        if (tpose) {
            // The inserted pose is not baked, otherwise it would be -2 here.
            EXPECT_EQ(baked[0]->pose, std::vector<float>{-1.0f});
            EXPECT_EQ(raw[0]->pose, std::vector<float>{-1.0f});
            EXPECT_EQ(baked[0]->timestamp, 0);
            EXPECT_EQ(intervals[0], 100); // the first real frame's timestamp
        }
        // Skips the inserted pose, so o + 1 is frame 2 and o + 2 is frame 4, whose time is 4 *
        // 20000 + 100.
        const size_t o = tpose ? 1 : 0;
        EXPECT_EQ(raw[o + 1]->pose, std::vector<float>{2.0f});
        EXPECT_EQ(baked[o + 1]->pose, std::vector<float>{4.0f});
        EXPECT_EQ(baked[o + 2]->timestamp, 80100);
        EXPECT_EQ(intervals.back(), 40000);
        EXPECT_EQ(baked[o]->extendedValue, 30001);
    }
    setSettingBool("recording/insertTPose", false);
}

TEST(ShotImages, FilterProgress) {
    struct Filter : RunningPoseFilter {
        void cancel() override {}
        float progress() override { return 37.0f; }
    };
    Shot shot;
    // 200 stands for no running filter; otherwise the filter's own value is passed on.
    EXPECT_EQ(shot.getFilterProgress(), 200.0f);
    shot.setRunningFilter(std::make_shared<Filter>());
    EXPECT_EQ(shot.getFilterProgress(), 37.0f);
    shot.setRunningFilter(nullptr);
}

TEST(ShotBackgrounds, OccludersAndUndistortedModels) {
    Shot shot;
    std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>> models;
    shot.getBackgroundModelsDistorted(models);
    EXPECT_TRUE(models.empty());
    EXPECT_TRUE(shot.backgroundModelsDistorted.empty());

    // An empty mask for a camera without a model changes nothing.
    shot.needsSaving = false;
    shot.setOccluder(0, cv::Mat());
    EXPECT_FALSE(shot.needsSaving);
    // The list grows to reach the camera number even when no model is made.
    EXPECT_EQ(shot.backgroundModelsDistorted.size(), 1u);
    EXPECT_FALSE(shot.backgroundModelsDistorted[0]);

    // A mask for camera 3 makes a black model there; slots 1 and 2 stay empty.
    shot.setOccluder(3, cv::Mat(48, 64, CV_8UC1, cv::Scalar(255)));
    ASSERT_EQ(shot.backgroundModelsDistorted.size(), 4u);
    EXPECT_FALSE(shot.backgroundModelsDistorted[1]);
    EXPECT_FALSE(shot.backgroundModelsDistorted[2]);
    auto model = shot.backgroundModelsDistorted[3];
    ASSERT_TRUE(model);
    EXPECT_TRUE(shot.needsSaving);
    EXPECT_EQ(model->getCameraNumber(), 3);
    // cv::Mat takes rows first and cv::Size width first, so 48 rows by 64 columns is 64 x 48.
    EXPECT_EQ(model->getBackgroundImage().size(), cv::Size(64, 48));
    EXPECT_EQ(model->getNoiseImage().channels(), 4);

    // A mask of another size is scaled to the background, with a warning; the
    // model handed out before keeps its own mask.
    LogCapture log;
    shot.setOccluder(3, cv::Mat(24, 32, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(log.count("occluder size: 32 x 24 and background size: 64 x 48"), 1);
    auto replaced = shot.backgroundModelsDistorted[3];
    // A changed mask produces a new model object instead of altering the one others may hold.
    EXPECT_NE(replaced, model);
    EXPECT_EQ(replaced->getOccluder().size(), cv::Size(64, 48));
    EXPECT_EQ(model->getOccluder().size(), cv::Size(64, 48));
    // Both models share the same background pixels; only the mask differs.
    EXPECT_EQ(replaced->getBackgroundImage().data, model->getBackgroundImage().data);
    shot.setOccluder(3, cv::Mat());
    EXPECT_TRUE(shot.backgroundModelsDistorted[3]->getOccluder().empty());
    EXPECT_FALSE(replaced->getOccluder().empty());

    // More model slots than cameras: the rebuild leaves the extra slots empty.
    shot.rebuildUndistortedBackgrounds(true);
    ASSERT_EQ(shot.backgroundModelsUndistorted.size(), 4u);
    for (const auto& m : shot.backgroundModelsUndistorted) EXPECT_FALSE(m);
}
