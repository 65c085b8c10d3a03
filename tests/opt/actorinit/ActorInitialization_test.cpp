// The actor-initialisation object: cameras and backgrounds, person masks
// against the scene's truth and a plain OpenCV background subtraction, the
// snap phases and the timestamp window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "TrackingScene.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/segmentation/PersonScene.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "opt/actorinit/ActorInitialization.h"

using namespace personscene;

namespace {

// Takes the first n cameras and keys them 0 to n - 1; n must not exceed the number of cameras in
// the scene.
std::unordered_map<uint32_t, Camera> camerasOf(const trackingscene::Scene& s, size_t n) {
    std::unordered_map<uint32_t, Camera> m;
    for (size_t i = 0; i < n; ++i) m.emplace(uint32_t(i), s.cameras[i].record);
    return m;
}

// The buffer's identity comes from the camera and frame arguments, not from the picture, so one
// picture can stand for several cameras. It is marked as undistorted, which keeps
// estimateMaskImage from warning.
std::shared_ptr<ImageBuffer> bufferOf(const cv::Mat& rgb, int camera, int frame, int64_t t = 0) {
    return ImageBuffer::fromColorImage(rgb, true, t, videoframe_t{camera, frame}, FULL);
}

// Runs f and turns a VellimException into its message. Without an exception, code stays as it was,
// so callers start it at 0; other exception types pass through.
std::string errorOf(const std::function<void()>& f, int* code = nullptr) {
    try {
        f();
    } catch (const VellimException& e) {
        if (code) *code = e.getCode();
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(ActorInitialization, CamerasAndBackgrounds) {
    trackingscene::SceneOptions o;
    o.width = 64;
    o.height = 48;
    std::vector<float> pose;
    auto skel = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), pose);
    const auto scene = trackingscene::renderDiscScene(skel, pose, o);
    ActorInitialization ai(500, 300);
    EXPECT_EQ(ai.mSnapScaleDistance, 500.0f);
    EXPECT_EQ(ai.mSnapSimpleDistance, 300.0f);
    EXPECT_EQ(ai.mComputeDevice, -1);
    ASSERT_TRUE(ai.mSegmentation);
    EXPECT_EQ(ai.mDataTermParameters.weight, 1.0f);
    EXPECT_EQ(ai.mModelPriorParameters.erosion, 0.3f);
    EXPECT_EQ(ai.mSegmentationParameters.gamma, 400.0f);

    auto bgs = [&](size_t n) {
        std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>> m;
        for (size_t i = 0; i < n; ++i) m[uint32_t(i)] = trackingscene::backgroundBuffer(scene, i, 0);
        return m;
    };
    ai.setCamerasAndBackgrounds(camerasOf(scene, 3), bgs(3));
    const auto first = ai.mBackgrounds;
    struct Case {
        const char* what;
        size_t cameras, backgrounds;
        size_t camerasAfter, backgroundsAfter;
        bool keepsOld;
        const char* warning;
    };
    // The cases run in this order on one object, and each starts from what the last one left. The
    // first keeps the three backgrounds set above although the cameras drop to two; the second
    // empties them without a warning; the third fills them again, which the fourth needs for its
    // three kept ones.
    const Case cases[] = {
        {"two cameras, three backgrounds", 2, 3, 2, 3, true,
         "ActorInitialization: setting cameras and backgrounds don't match in size (2 != 3)"},
        {"two cameras, no backgrounds", 2, 0, 2, 0, false, nullptr},
        {"three cameras, three backgrounds", 3, 3, 3, 3, false, nullptr},
        {"three cameras, one background", 3, 1, 3, 3, true,
         "ActorInitialization: setting cameras and backgrounds don't match in size (3 != 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of the map taken before the call; the buffers themselves are shared, so equal
        // pointers afterwards mean that the old backgrounds stayed.
        const auto before = ai.mBackgrounds;
        LogCapture log(LOG_WARNING);
        ai.setCamerasAndBackgrounds(camerasOf(scene, c.cameras), bgs(c.backgrounds));
        EXPECT_EQ(ai.mCameras.size(), c.camerasAfter);
        EXPECT_EQ(ai.mBackgrounds.size(), c.backgroundsAfter);
        if (c.keepsOld) {
            for (const auto& b : before) EXPECT_EQ(ai.mBackgrounds.at(b.first), b.second);
        }
        EXPECT_EQ(log.size(), c.warning ? 1u : 0u) << log.text();
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1) << log.text();
        }
    }
}

TEST(ActorInitialization, MaskPixelValues) {
    // c0 is the graded first channel and c12 the value of the other two, which only tell whether d
    // is above 0.
    struct Row {
        float d;
        uint8_t c0, c12;
    };
    // The first channel is 25 d + 127.49 cut to an integer and held within 0 to 255: d = 1 gives
    // 152.49 and so 152, d = 0.02 gives 127.99 and so 127, d = 5.1 gives 254.99 and so 254. The
    // other channels need d above 0, so 0 itself leaves them at 0.
    const Row rows[] = {{0.0f, 127, 0},   {6.0f, 255, 255},  {-6.0f, 0, 0},    {0.02f, 127, 255}, {-0.02f, 126, 0},
                        {5.1f, 254, 255}, {-5.08f, 0, 0},    {1.0f, 152, 255}, {-1e30f, 0, 0},    {1e30f, 255, 255}};
    for (const Row& r : rows) {
        // None of these starting values is an expected result, so a channel left unwritten shows
        // up.
        uint8_t px[3] = {1, 2, 3};
        maskPixelFromDataTerm(r.d, px);
        EXPECT_EQ(px[0], r.c0) << r.d;
        EXPECT_EQ(px[1], r.c12) << r.d;
        EXPECT_EQ(px[2], r.c12) << r.d;
    }
}

TEST(ActorInitialization, MaskValuesFollowTheDataTerm) {
    const PersonView v = makePersonView(320, 240);
    ActorInitialization ai(500, 300);
    // The occluder has half the image's width and height, so it has to be enlarged before it can
    // be applied to the mask.
    cv::Mat occluder = cv::Mat::zeros(120, 160, CV_8UC1);
    occluder(cv::Rect(10, 80, 30, 20)).setTo(255);
    ai.setCamerasAndBackgrounds({{0u, v.scene.cameras[0].record}}, {{0u, model(v.background, v.noise, occluder)}});
    std::vector<float> pose;
    auto skel = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), pose);
    SkeletonState body(skel.get(), pose);

    dataTermParams_t p;
    // The reference comes from a model without the occluder; the occluded pixels are checked
    // separately, as their mask values do not follow the data term.
    const cv::Mat D0 = computeDataTermFromBackgroundSubtraction(v.rgb, model(v.background, v.noise), &p, false);
    const cv::Mat prior = computeModelPrior(body, v.scene.cameras[0].record, 320, 240, modelPriorParams_t());
    cv::Mat occBig;
    // Linear enlarging softens the edge, and every value above 0 counts as occluded: the 30 by 20
    // rectangle becomes 62 by 42 pixels instead of 60 by 40. The reference has to enlarge the same
    // way or the borders disagree.
    cv::resize(occluder, occBig, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
    for (const bool withBody : {false, true}) {
        SCOPED_TRACE(withBody ? "with the body prior" : "data term alone");
        auto image = bufferOf(v.rgb, 0, 12, 3456);
        const auto mask = ai.estimateMaskImage(image, withBody ? &body : nullptr, false);
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->getWidth(), 320u);
        EXPECT_EQ(mask->getHeight(), 240u);
        EXPECT_EQ(mask->getCamera(), 0);
        EXPECT_EQ(mask->getVideoFrame().frame, 12);
        EXPECT_EQ(mask->getTimestamp(), 3456);
        EXPECT_TRUE(mask->isUndistorted());
        EXPECT_TRUE(mask->cpuDataReady);
        const cv::Mat m = mask->convertToOpenCV();
        const cv::Mat D = withBody ? cv::Mat(D0 + prior) : D0;
        int saturated = 0, mismatches = 0, unknown = 0;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                const cv::Vec3b px = m.at<cv::Vec3b>(y, x);
                // Unknown pixels are 127 in all three channels, which differs from a data term of
                // 0 with its 127, 0, 0.
                if (occBig.at<uint8_t>(y, x) != 0) {
                    unknown += px == cv::Vec3b(127, 127, 127);
                    continue;
                }
                const float d = D.at<float>(y, x);
                // The formula is written out again here and not taken from maskPixelFromDataTerm,
                // so the check does not depend on that function.
                const float c0 = std::min(255.0f, std::max(0.0f, std::trunc(25 * d + 127 + 0.49f)));
                const uint8_t c1 = d > 0 ? 255 : 0;
                mismatches += px[0] != uint8_t(c0) || px[1] != c1 || px[2] != c1;
                saturated += px[0] == 255;
            }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(unknown, cv::countNonZero(occBig));
        // The first channel reaches 255 once 25 d + 127.49 is at least 255, at a d of about 5.1;
        // with the prior added, more than 100 pixels must get there.
        if (withBody) {
            EXPECT_GT(saturated, 100);
        }
    }
    {
        SCOPED_TRACE("with colour segmentation: the cut, grey replicated");
        const auto mask = ai.estimateMaskImage(bufferOf(v.rgb, 0, 1), &body, true);
        ASSERT_TRUE(mask);
        cv::Mat m = mask->convertToOpenCV(), grey;
        // The same sum of data term and prior goes through Segmentation with default parameters,
        // so the estimate has to use the defaults too for the pixels to agree.
        Segmentation().segment(v.rgb, D0 + prior, grey, segmentationParams_t());
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                const uint8_t g = occBig.at<uint8_t>(y, x) ? 127 : grey.at<uint8_t>(y, x);
                ASSERT_EQ(m.at<cv::Vec3b>(y, x), cv::Vec3b(g, g, g)) << x << "," << y;
            }
    }
}

TEST(ActorInitialization, MaskAgainstPlainBackgroundSubtractionAndTruth) {
    if (!pythonHas("cv2, numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV and numpy is not available";
    const PersonView v = makePersonView(480, 360);
    ActorInitialization ai(500, 300);
    ai.setCamerasAndBackgrounds({{0u, v.scene.cameras[0].record}}, {{0u, model(v.background, v.noise)}});
    const auto mask = ai.estimateMaskImage(bufferOf(v.rgb, 0, 0), nullptr, false);
    ASSERT_TRUE(mask);
    const std::string dir = tempFolder("mask_channel_check");
    ASSERT_FALSE(dir.empty());
    cv::imwrite(dir + "/image.png", v.rgb);
    cv::imwrite(dir + "/bgr.png", v.background);
    cv::imwrite(dir + "/noise.png", v.noise);
    cv::imwrite(dir + "/mask.png", mask->convertToOpenCV());
    cv::imwrite(dir + "/truth.png", v.mask);
    FILE* f = std::fopen((dir + "/patches.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %d %d %d %d %d %d %d\n", v.shadow.x, v.shadow.y, v.shadow.width, v.shadow.height, v.hue.x,
                 v.hue.y, v.hue.width, v.hue.height);
    // Closing writes out the buffered line; the script started below could otherwise find an
    // incomplete file.
    std::fclose(f);
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/mask_channel_check.py' '" +
                            dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(ActorInitialization, MaskRefusals) {
    const PersonView v = makePersonView(64, 48, 0.0);
    ActorInitialization ai(500, 300);
    ai.setCamerasAndBackgrounds({{0u, v.scene.cameras[0].record}}, {{0u, model(v.background, v.noise)}});
    {
        LogCapture log(LOG_WARNING);
        EXPECT_FALSE(ai.estimateMaskImage(nullptr, nullptr, false));
        EXPECT_EQ(log.count("ActorInitialization::estimateMaskImage input image is nullptr"), 1) << log.text();
        // Camera 3 is in neither map; the call warns with both map sizes and gives back null
        // instead of throwing.
        EXPECT_FALSE(ai.estimateMaskImage(bufferOf(v.rgb, 3, 0), nullptr, false));
        EXPECT_EQ(log.count("ActorInitialization::estimateMaskImage bad input for image 3 (1 background images, 1 "
                            "cameras)."),
                  1)
            << log.text();
    }
    {
        LogCapture log(LOG_WARNING);
        auto distorted = ImageBuffer::fromColorImage(v.rgb, false, 0, videoframe_t{0, 9}, FULL);
        // An image not marked as undistorted only draws a warning; the mask is still made.
        EXPECT_TRUE(ai.estimateMaskImage(distorted, nullptr, false));
        EXPECT_EQ(log.count("ActorInitialization::estimateMaskImage image is not undistorted! (cam = 0, frame = 9)"), 1)
            << log.text();
    }
    auto depth = bufferOf(v.rgb, 0, 0);
    depth->sourceType = SOURCE_FLOAT_IMAGE;
    int code = 0;
    EXPECT_EQ(errorOf([&] { ai.estimateMaskImage(depth, nullptr, false); }, &code),
              "ActorInitialization::estimateMaskImage not supported for depth at the moment!");
    EXPECT_EQ(code, VELLIM_ERROR_CODE);
}

TEST(ActorInitialization, UpdateMasksOrdersAndEstimates) {
    const PersonView v = makePersonView(64, 48, 0.0, 7, true, 2);
    ActorInitialization ai(500, 300);
    // Backgrounds for cameras 0 and 1; camera 2 has none.
    ai.setCamerasAndBackgrounds({{0u, v.scene.cameras[0].record}, {1u, v.scene.cameras[1].record},
                                 {2u, v.scene.cameras[2].record}},
                                {});
    // Set directly, because setCamerasAndBackgrounds given three cameras and two backgrounds would
    // warn and keep the old map, which is empty here.
    ai.mBackgrounds = {{0u, model(v.background, v.noise)}, {1u, model(v.background, v.noise)}};
    const auto img0 = bufferOf(v.rgb, 0, 5), img1 = bufferOf(v.rgb, 1, 5), img2 = bufferOf(v.rgb, 2, 5);
    const auto mask1 = bufferOf(v.rgb, 1, 5), mask2 = bufferOf(v.rgb, 2, 5);
    // Three masks that must not be assigned: camera 7 has no image, frame 6 does not match camera
    // 0's image of frame 5, and the last one repeats the key of mask1.
    const auto stray = bufferOf(v.rgb, 7, 5), otherFrame = bufferOf(v.rgb, 0, 6), second1 = bufferOf(v.rgb, 1, 5);
    for (const bool onlyProvided : {false, true}) {
        SCOPED_TRACE(onlyProvided ? "only provided masks" : "missing masks estimated");
        multiposeData_t pose;
        // The null entry and the swapped cameras 2 and 1 show that masks are matched by camera and
        // frame, not by position.
        pose.images = {img0, nullptr, img2, img1};
        pose.masks = {mask2, nullptr, stray, mask1, otherFrame, second1};
        pose.sourceMarkers3D = std::make_shared<MarkerBuffer>(std::vector<Marker>(1), 0);
        pose.sourceMarkers2D = std::make_shared<MarkerBuffer>(std::vector<Marker>(1), 0);
        pose.sourceConstraintMarkers = std::make_shared<MarkerBuffer>(std::vector<Marker>(1), 0);
        // An entry already in the set has to survive, so updateMasks may add to the set but not
        // clear it.
        std::set<std::pair<uint32_t, int32_t>> provided = {{9u, 9}};
        ai.updateMasks(pose, provided, onlyProvided);
        ASSERT_EQ(pose.masks.size(), 4u);
        if (onlyProvided) {
            EXPECT_FALSE(pose.masks[0]);
        } else {
            ASSERT_TRUE(pose.masks[0]);
            EXPECT_EQ(pose.masks[0]->getCamera(), 0);
            EXPECT_EQ(pose.masks[0]->getVideoFrame().frame, 5);
        }
        EXPECT_FALSE(pose.masks[1]);
        EXPECT_EQ(pose.masks[2], mask2);
        // The first mask of a key wins.
        EXPECT_EQ(pose.masks[3], mask1);
        // The keys of all non-null masks handed in are added, even those without an image. The
        // mask estimated for camera 0, frame 5 is not, so the set tells provided masks from
        // estimated ones.
        const std::set<std::pair<uint32_t, int32_t>> expected = {{9u, 9}, {0u, 6}, {1u, 5}, {2u, 5}, {7u, 5}};
        EXPECT_EQ(provided, expected);
        EXPECT_FALSE(pose.sourceMarkers3D);
        EXPECT_FALSE(pose.sourceMarkers2D);
        EXPECT_FALSE(pose.sourceConstraintMarkers);
    }
    {
        SCOPED_TRACE("a camera without background and no provided mask stays without");
        multiposeData_t pose;
        pose.images = {img2};
        std::set<std::pair<uint32_t, int32_t>> provided;
        ai.updateMasks(pose, provided, false);
        ASSERT_EQ(pose.masks.size(), 1u);
        EXPECT_FALSE(pose.masks[0]);
        EXPECT_TRUE(provided.empty());
    }
}

TEST(ActorInitialization, SnapPhases) {
    struct Row {
        int phase;
        bool hasColors, doScaling;
        float image, floor;
        int flag;
        bool matte;
        int minIt, maxIt;
        float convergence, pruning;
    };
    // Known colours bring the image weight from 0 to 1, and scaling adds bit 2 to the flag, 3
    // instead of 1. Phase 2 is the exception: its flag is 11 = 1 + 2 + 8 in both rows. The floor
    // weight rises from 1 to 4 after phase 0, while the convergence value falls from 50 through 20
    // to 10.
    const Row rows[] = {
        {0, false, true, 0, 1, 3, false, 150, 500, 50, 400},  {0, true, false, 1, 1, 1, false, 150, 500, 50, 400},
        {1, false, true, 0, 4, 3, false, 70, 140, 20, 130},   {1, true, false, 1, 4, 1, false, 70, 140, 20, 130},
        {2, false, true, 0, 4, 11, true, 50, 120, 10, 150},   {2, true, false, 1, 4, 11, true, 50, 120, 10, 150},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("phase " + std::to_string(r.phase) + (r.hasColors ? " colours" : "") +
                     (r.doScaling ? " scaling" : ""));
        snapParams_t req;
        req.hasColors = r.hasColors;
        req.doScaling = r.doScaling;
        const optimizationParams_t p = ActorInitialization::SnapActor(req, r.phase);
        EXPECT_EQ(p.imageWeight, r.image);
        EXPECT_EQ(p.markerWeight, 1.0f);
        EXPECT_EQ(p.silhouetteWeight, 1.0f);
        EXPECT_EQ(p.bodyPartWeight, 1.0f);
        EXPECT_EQ(p.limitWeight, 1.0f);
        EXPECT_EQ(p.collisionWeight, 0.0f);
        EXPECT_EQ(p.floorWeight, r.floor);
        EXPECT_EQ(p.boneGroups, 1);
        EXPECT_EQ(p.optimizeFlag, r.flag);
        EXPECT_TRUE(p.useCuda);
        EXPECT_FALSE(p.showNodeTimes);
        EXPECT_EQ(p.matteOption, r.matte);
        EXPECT_EQ(p.minIterations, r.minIt);
        EXPECT_EQ(p.maxIterations, r.maxIt);
        EXPECT_EQ(p.convergence, r.convergence);
        EXPECT_FLOAT_EQ(p.similarity, 0.7f);
        EXPECT_EQ(p.pruning, r.pruning);
        EXPECT_EQ(p.sampleResolution, 25.0f);
    }
    // The nearest values outside the valid phases 0 to 2, one on each side.
    for (int phase : {3, -1}) {
        int code = 0;
        EXPECT_EQ(errorOf([&] { ActorInitialization::SnapActor(snapParams_t(), phase); }, &code),
                  "SnapActor: unknown phase!");
        EXPECT_EQ(code, VELLIM_ERROR_CODE);
    }
}

TEST(ActorInitialization, TimestampWindowAndMarkerSnap) {
    struct Case {
        std::vector<int64_t> times;
        int64_t mean, window;
    };
    // The mean is the sum divided with truncation towards zero: 700 / 3 = 233 and -301 / 2 = -150.
    // The window is (latest - earliest + 2) * 0.66 cut to an integer: 302 * 0.66 = 199.32 gives
    // 199, 103 * 0.66 = 67.98 gives 67, and a single time gives 1 from 1.32. An empty list gives 0
    // for both.
    const Case cases[] = {{{100, 200, 400}, 233, 199}, {{}, 0, 0}, {{-100, -201}, -150, 67}, {{7}, 7, 1}};
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<Buffer>> buffers;
        for (int64_t t : c.times) buffers.push_back(std::make_shared<PoseBuffer>(std::vector<float>{}, t, 1));
        int64_t mean = -1, window = -1;
        ActorInitialization::meanTimestampAndWindow(buffers, mean, window);
        EXPECT_EQ(mean, c.mean);
        EXPECT_EQ(window, c.window);
    }
    ActorInitialization ai(500, 300);
    auto skel = std::make_shared<Skeleton>();
    std::weak_ptr<Skeleton> watch = skel;
    int code = 0, out = 0;
    const std::string text = errorOf(
        [&] {
            ai.snapInitialPoseWithMarkers(std::move(skel), snapParams_t(), std::vector<multiposeData_t>(1), 0, 0,
                                          debugOutput_t(), nullptr, out);
        },
        &code);
    EXPECT_NE(text.find("0 && \"ActorInitialization: Running initial snap with markers without AI\""),
              std::string::npos)
        << text;
    EXPECT_EQ(code, VELLIM_CHECK_CODE);
    // The skeleton was moved into the call, so no owner may remain once the exception has left it;
    // a reference kept by ai would keep it alive.
    EXPECT_TRUE(watch.expired());
}
