// Debug output of actor initialisation: the request dump against a
// hand-written file, and the debug images read back by OpenCV's Python reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "TrackingScene.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/segmentation/PersonScene.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"
#include "core/tracking/BodyPartBuffer.h"
#include "opt/actorinit/ActorInitialization.h"

using namespace personscene;

namespace {

// Covers three debug outputs of ActorInitialization: the text dump of a request, the debug info
// file and the images written per pose and camera. Text is compared with a stored file or a
// literal. For the images the test checks names and log lines, then hands the folder to a Python
// script together with the reference masks it has written there.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True for whatever stat can reach, so a folder counts as well as a file.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Most fields get distinct values, so that a swapped or dropped one changes the text. The
// comparison is exact, and a change to the dump's format needs the stored file changed with it.
TEST(ActorInitializationDebug, RequestDump) {
    ActorInitialization ai(500, 300);
    ai.mCameras = {{0u, Camera("a")}, {1u, Camera("b")}};
    // One camera with a null background and one with a model, so that the dump meets both.
    ai.mBackgrounds = {{0u, nullptr}, {1u, std::make_shared<BackgroundModelBuffer>(0)}};
    snapParams_t r;
    r.doScaling = false;
    r.hasColors = true;
    r.histogramSize[0] = 32;
    r.histogramSize[2] = 48;
    r.location[0] = 100.5f;
    r.location[2] = -2000;
    r.radius = 1500;
    r.orientationAngle = 1.25f;
    r.simThreshold = 0.75f;
    r.foregroundWeight = 3;
    r.symmetricColoring = false;
    r.useFastOrientationFiltering = true;
    r.useOnlyProvidedMasks = true;
    auto img = ImageBuffer::create(4, 4, true, 0, videoframe_t{0, 0}, FULL, false);
    auto out = std::make_shared<VellimOStringStream>(1 << 16);
    ai.printParameters(out, {0.5f, -1.25f, 3.0f}, {{0u, img}, {3u, img}}, {{3u, img}}, {{1, 2, 3}, {4.5f, -5, 6}}, r);
    EXPECT_EQ(std::string(out->str()), fileText(std::string(ORVANTI_TEST_DATA) + "/actorinit/snap_request.txt"));

    auto empty = std::make_shared<VellimOStringStream>(1 << 16);
    ai.printParameters(empty, {}, {}, {}, {}, snapParams_t());
    const std::string text = empty->str();
    const std::string tail = "\nscaling pose:\n\ntrackedCharactersLocations:\n\n\n";
    // Must stop the test here: with a shorter text the unsigned subtraction in the next check
    // would wrap round.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The default angle is the largest float, which prints like this with six significant digits.
    EXPECT_NE(text.find("orientationAngle: 3.40282e+38\n"), std::string::npos) << text;
    // A null stream must be accepted; the check is simply that the call returns.
    ai.printParameters(nullptr, {1}, {}, {}, {}, r);
}

TEST(ActorInitializationDebug, InfoFile) {
    ActorInitialization ai(500, 300);
    const std::string dir = tempFolder("actorinit_info");
    ASSERT_FALSE(dir.empty());
    EXPECT_FALSE(ai.openDebugInfoFile(debugOutput_t{false, dir}));
    {
        auto s = ai.openDebugInfoFile(debugOutput_t{true, dir});
        ASSERT_TRUE(s);
        s->printf("x=%d\n", 4);
        // Closed before the file is read back, so that buffered text has reached it.
        s->close();
    }
    EXPECT_EQ(fileText(dir + "/debugInfo.txt"), "x=4\n");
    LogCapture log;
    // The folder is not created on demand: a missing one gives a null stream and one log line.
    EXPECT_FALSE(ai.openDebugInfoFile(debugOutput_t{true, dir + "/missing/folder"}));
    EXPECT_EQ(log.count("File " + dir + "/missing/folder/debugInfo.txt could not be created"), 1) << log.text();
}

TEST(ActorInitializationDebug, ImagesWithTheJoints) {
    ORVANTI_REQUIRE_PYTHON("cv2, numpy");
    std::vector<float> pose;
    auto skel = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), pose);
    trackingscene::SceneOptions o;
    o.width = 320;
    o.height = 240;
    const auto scene = trackingscene::renderDiscScene(skel, pose, o);
    ActorInitialization ai(500, 300);
    // Camera 3 has no calibration.
    for (uint32_t i = 0; i < 3; ++i) ai.mCameras.emplace(i, scene.cameras[i].record);
    std::vector<multiposeData_t> poses(1);
    for (size_t i = 0; i < 4; ++i) poses[0].images.push_back(trackingscene::imageBuffer(scene, i, 0));
    // A null image after the four real ones must be passed over without shifting the file names.
    poses[0].images.push_back(nullptr);
    poses[0].pose = std::make_shared<PoseBuffer>(pose, 0, 1);
    auto bp = std::make_shared<BodyPartBuffer>(0);
    bp->cameraId = 2;
    bp->imageWidth = 8;
    bp->imageHeight = 6;
    BodyPartBuffer::FeatureGroup g;
    g.featureIds = {0, 1};
    g.blockIndex = {0, 1};
    // Two blocks of 4 x 3 stacked on each other give the map matrix below its 6 rows and 4
    // columns.
    g.mapWidth = 4;
    g.mapHeight = 3;
    bp->featureGroups["bodyParts"] = g;
    BodyPartBuffer::FeatureData d;
    d.maps = cv::Mat(6, 4, CV_8UC1, cv::Scalar(200));
    bp->featureData["bodyParts"] = d;
    // Keyed by camera 2, so only image 2 gets a _bp file; the loop's end checks that image 0 has
    // none.
    poses[0].bodyParts[2] = bp;

    const std::string base = tempFolder("actorinit_debug");
    ASSERT_FALSE(base.empty());
    // dotted lists the cameras in which the script should find the joints drawn: the three
    // calibrated ones, or none without a skeleton.
    struct Case {
        const char* what;
        std::string folder;
        std::shared_ptr<Skeleton> skeleton;
        bool folderExists;
        const char* dotted;
    };
    const std::string existing = base + "/existing";
    ASSERT_EQ(std::system(("mkdir -p '" + existing + "'").c_str()), 0);
    const Case cases[] = {
        {"with the skeleton", base + "/joints", skel, false, "0,1,2"},
        {"without a skeleton", base + "/plain", nullptr, false, ""},
        {"into a folder that exists", existing, skel, true, "0,1,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(LOG_IMPORTANT);
        ai.writeDebugImages(c.folder, poses, c.skeleton);
        EXPECT_EQ(log.count("ActorInitialization::writeDebugImages!"), 1) << log.text();
        // A folder that already exists is logged as not created, yet the images are still written
        // into it.
        EXPECT_EQ(log.count("Cannot create directory " + c.folder + "!"), c.folderExists ? 1 : 0) << log.text();
        // The uncalibrated camera is reported and not added to the cameras.
        EXPECT_EQ(log.count("camera 3 has no calibration"), c.skeleton ? 1 : 0) << log.text();
        EXPECT_EQ(ai.mCameras.size(), 3u);
        for (int i = 0; i < 4; ++i) {
            const std::string n = c.folder + "/pose0_dimage" + std::to_string(i);
            EXPECT_TRUE(exists(n + ".png")) << n;
            EXPECT_TRUE(exists(n + "_RGB.png")) << n;
            // The rendered masks go beside the output as the script's reference.
            cv::imwrite(c.folder + "/truth" + std::to_string(i) + ".png", scene.views[size_t(i)].mask);
        }
        EXPECT_TRUE(exists(c.folder + "/pose0_dimage2_bp.png"));
        EXPECT_FALSE(exists(c.folder + "/pose0_dimage0_bp.png"));
        // The quotes keep an empty dotted as an argument of its own; without them the script would
        // get one argument fewer.
        const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/debug_images_check.py' '" +
                                c.folder + "' 4 '" + c.dotted + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
}
