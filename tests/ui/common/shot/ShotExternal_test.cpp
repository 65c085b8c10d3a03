// Shots made of other tools' files: a real Vicon calibration beside split
// videos with an actor from a real BVH take, and streams of other encoders
// with a calibration converted from a real Qualisys file.
#include "common/shot/Shot.h"

#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationFile.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

namespace {

// The root comes from a macro set at build time. Callers pass the result through
// ORVANTI_REQUIRE_EXTERNAL before they use the file.
std::string external(const std::string& rel) { return std::string(ORVANTI_EXTERNAL_DATA) + "/" + rel; }

// Returns what the command prints on standard output, joined from pieces of at most 511
// characters, so longer lines stay whole. The exit status is dropped: a command that fails shows
// only as empty or short output, which the caller has to check for.
std::string run(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    return out;
}

// Writes a synthetic test pattern of exactly the given number of frames, replacing any file at
// path. The rate is text because it goes into the filter description as it stands. Returns true
// only when ffmpeg exits with 0.
bool ffmpegVideo(const std::string& path, const char* codec, int w, int h, int frames, const char* rate) {
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=" + rate + " -frames:v " + std::to_string(frames) + " -c:v " +
                            codec + " " + (std::string(codec) == "mjpeg" ? "-q:v 20" : "-pix_fmt yuv420p") + " '" +
                            path + "'";
    return std::system(cmd.c_str()) == 0;
}

} // namespace

TEST(ShotExternal, ViconCalibrationBesideSplitVideosWithABvhActor) {
    const std::string xcp = external("calibration/vicon/testCalibration.xcp");
    const std::string bvh = external("bvh/cmu_01_01.bvh");
    ORVANTI_REQUIRE_EXTERNAL(xcp);
    ORVANTI_REQUIRE_EXTERNAL(bvh);
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg");
    ORVANTI_REQUIRE_PYTHON("scipy");
    ScratchDir dir;
    // P is a name prefix, not a folder: take.xcp, take.skel, take.dofs, take.motion, take.meta and
    // the videos all start with it, and the shot is opened by it.
    const std::string P = dir.file("take");
    ASSERT_EQ(std::system(("cp '" + xcp + "' '" + P + ".xcp'").c_str()), 0);
    // The number in the middle of each name is the camera's id in the calibration; the loader's
    // serial is compared with it below. 240 frames at 120 Hz make two seconds.
    for (const char* id : {"2111270", "2111275"})
        ASSERT_TRUE(ffmpegVideo(dir.file(std::string("take.") + id + ".1.avi"), "mjpeg", 1920, 1080, 240, "120"));

    // The actor: the BVH take as skeleton, dofs and motion files.
    Skeleton skeleton;
    std::vector<std::vector<float>> poses;
    float frameTime = 0;
    skeleton.loadBVHFile(bvh, 1.0f, poses, &frameTime);
    // The take has to be longer than the videos, or the 240 poses expected after the open would
    // not show that the motion is cut to their length.
    ASSERT_GT(poses.size(), 240u);
    ASSERT_TRUE(skeleton.writeSkeletonFile(P + ".skel", true));
    ASSERT_TRUE(skeleton.writeParametersFile(P + ".dofs", std::vector<float>(size_t(skeleton.getNumDofs()), 0.0f)));
    {
        DataTrack motion("Skeleton Data");
        // ".0083333" seconds a frame: the take's 120 Hz.
        const Rational rate{int64_t(std::lround(1.0 / double(frameTime))), 1};
        // 1 / 0.0083333 is 120.0005, which rounds to 120; the exact rate matters because the
        // timestamps below are computed from it.
        ASSERT_EQ(rate, (Rational{120, 1}));
        const int i = motion.addBufferTrack(BUFFER_TYPE_POSE, "poses", rate, 0, true);
        for (size_t f = 0; f < poses.size(); ++f) {
            // Timestamps are whole microseconds. Multiplying before dividing keeps the rounding
            // from adding up: frame 1 is at 8333, frame 2 at 16666, frame 3 at exactly 25000.
            std::unique_ptr<Buffer> p(new PoseBuffer(poses[f], int64_t(f) * 1000000 * rate.den / rate.num, 0));
            motion.addBuffer(i, p);
        }
        motion.consolidateAll();
        DataBlockWriter w(P + ".motion");
        ASSERT_TRUE(motion.serialize(w, 0, -1));
        ASSERT_TRUE(w.finish());
    }
    FileSystemDatabase::writeMetaDataFile(P + ".meta", ShotMetaData{{"Name", "CMU 01_01"}}, true);

    // The registry is shared by the whole process and both tests open their shot under this same
    // id, so entries of an earlier shot are dropped first; the name read back then comes from this
    // take's meta file.
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    ASSERT_TRUE(shot.metaData(P, ~shotid_t(0), false, true));
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(~shotid_t(0), "Name"), "CMU 01_01");
    ASSERT_EQ(shot.cameras.size(), 2u);
    EXPECT_EQ(shot.durationInFrames(), 240u);

    // Focal lengths and centres in pixels from the file itself.
    std::map<std::string, std::vector<double>> reference;
    {
        // The expected values come from a separate script, not from the reader under test. Each
        // line it prints holds a camera id, the focal length and the two centre coordinates.
        std::istringstream lines(
            run(std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/vicon_xcp_reference.py '" + xcp + "'"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream s(line);
            std::string id;
            s >> id;
            std::vector<double> v(3);
            s >> v[0] >> v[1] >> v[2];
            reference[id] = v;
        }
    }
    const char* ids[] = {"2111270", "2111275"};
    for (size_t c = 0; c < 2; ++c) {
        VideoLoader* cam = shot.cameras[c];
        EXPECT_STREQ(cam->getSerial(), ids[c]);
        EXPECT_EQ(cam->getFrameCount(), 240);
        // The AVI stores whole microseconds a frame: 1000000/8333.
        EXPECT_NEAR(rationalToDouble(cam->getFramerate()), 120.0, 0.01);
        const auto record = cam->getCamera(0);
        EXPECT_NE(record->name, "Camera") << "camera " << c << " has no calibration";
        // Has to stop the test here: operator[] below would otherwise insert an empty vector for
        // an unknown id, and r[0] would read past its end.
        ASSERT_EQ(reference.count(ids[c]), 1u) << "vicon_xcp_reference.py printed no camera " << ids[c];
        {
            const auto& r = reference[ids[c]];
            const CamMat4& K = record->getIntrinsics();
            // Intrinsics are stored as fractions of the image width, the vertical centre too, so
            // all three are scaled by 1920: a centre at row 540 is stored as 0.28125. The focal
            // length may be off by one percent, the centre by half a pixel.
            EXPECT_NEAR(K(0, 0) * 1920.0, r[0], 1e-2 * r[0]) << ids[c];
            EXPECT_NEAR(K(0, 2) * 1920.0, r[1], 0.5) << ids[c];
            EXPECT_NEAR(K(1, 2) * 1920.0, r[2], 0.5) << ids[c];
        }
    }

    ASSERT_EQ(shot.skeletons.size(), 1u);
    const ShotActor& a = shot.skeletons.begin()->second;
    // The actor's meta file is P.meta too.
    EXPECT_EQ(a.meta.at("Name"), "CMU 01_01");
    // The take's 31 joints (Hips and 30 more), each one complex joint of records.
    std::set<int> complexJoints;
    std::string names;
    // Joints that share a complex joint index count once, since insert reports true only for the
    // first of them. Joints without influences are passed over. The names are gathered just for
    // the failure message.
    for (const Joint& j : a.skeleton->joints)
        if (!j.influences.empty() && complexJoints.insert(j.complexJointIndex).second) names += j.name + " ";
    EXPECT_EQ(complexJoints.size(), 31u) << names;
    EXPECT_EQ(a.skeleton->getNumDofs(), skeleton.getNumDofs());
    auto track = a.skeletonData->getBuffer(a.skeletonData->findTrack("poses"));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->size(), 240);
    EXPECT_EQ(track->getFrameRate(), (Rational{120, 1}));
    EXPECT_EQ(shot.framerate, (Rational{120, 1}));
    auto first = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(0));
    ASSERT_TRUE(first);
    // Compared without a tolerance: the pose has to come through the motion file bit for bit in
    // value.
    EXPECT_EQ(first->pose, poses[0]);
}

// Here the shot is a folder with numbered streams, one H.264 in MP4 and one MJPEG in AVI. The
// converted calibration is attached to loaders, written as camera.calib, and compared with what
// the opened shot reads back.
TEST(ShotExternal, OtherEncodersWithAConvertedQualisysCalibration) {
    const std::string qca = external("calibration/qualisys/Calib.qca.txt");
    ORVANTI_REQUIRE_EXTERNAL(qca);
    if (!haveTool("ffmpeg")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no ffmpeg";
    ScratchDir dir;
    const std::string P = dir.file("shot");
    ASSERT_EQ(::mkdir(P.c_str(), 0755), 0);
    ASSERT_TRUE(ffmpegVideo(P + "/stream00.mp4", "libx264", 1088, 1920, 10, "25"));
    ASSERT_TRUE(ffmpegVideo(P + "/stream01.avi", "mjpeg", 1088, 1920, 10, "25"));

    // The Qualisys cameras 0 and 1 become the shot's own calibration file.
    CalibrationMap converted;
    CalibrationColorTables tables;
    bool floorNotSet = false, unscaled = false;
    // Besides the cameras this fills the two flags, which are handed on to writeCalibrationFile so
    // that the new file carries the same state. The sizes match the portrait videos made above.
    readCalibration(qca, converted, tables, {1088, 1088, 1088, 1088}, {1920, 1920, 1920, 1920}, floorNotSet, unscaled);
    ASSERT_GE(converted.size(), 2u);
    // loaders owns the objects and list only points at them, so the loaders have to live until the
    // calibration file is written.
    std::vector<std::unique_ptr<VideoLoader>> loaders;
    std::vector<CameraBase*> list;
    for (int c = 0; c < 2; ++c) {
        auto l = createVideoLoader(P + (c == 0 ? "/stream00.mp4" : "/stream01.avi"), c, 0, false);
        ASSERT_TRUE(l);
        l->setCalibrations(converted.at(uint64_t(c)));
        list.push_back(l.get());
        loaders.push_back(std::move(l));
    }
    ASSERT_TRUE(writeCalibrationFile(P + "/camera.calib", list, {}, floorNotSet, unscaled));
    // The pointers in list dangle from here on. The shot below opens the streams with loaders of
    // its own.
    loaders.clear();

    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    ASSERT_TRUE(shot.metaData(P, ~shotid_t(0), false, true));
    ASSERT_EQ(shot.cameras.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(shot.cameras[c]->getWidth(), 1088);
        EXPECT_EQ(shot.cameras[c]->getHeight(), 1920);
        const auto r = shot.cameras[c]->getCamera(0);
        const Camera& e = converted.at(uint64_t(c)).begin()->second;
        EXPECT_EQ(r->name, e.name);
        // The intrinsics are small fractions and get the tight tolerance; the world-to-camera
        // matrix also holds translations, whose larger numbers need a looser one.
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(r->getIntrinsics().m[k], e.getIntrinsics().m[k], 1e-5) << c << " K " << k;
            EXPECT_NEAR(r->getWorldToCamera().m[k], e.getWorldToCamera().m[k], 1e-2) << c << " W " << k;
        }
        // Asks for frame 3 rather than the first, so each encoder's stream has to be decoded at a
        // position inside it.
        auto image = shot.cameras[c]->getImage(videoframe_t{int(c), 3}, false, 0, false);
        ASSERT_TRUE(image) << c;
        EXPECT_EQ(image->getWidth(), 1088u);
    }
}
