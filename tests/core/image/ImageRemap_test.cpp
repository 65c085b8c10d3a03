// Our bilinear remap against OpenCV's own cv::remap on the same fixed-point
// maps, bit for bit, and the undistortion of a camera image against OpenCV's
// undistortion of the same lens (initUndistortRectifyMap).
#include "core/camera/Camera.h"
#include "core/camera/DistortionMap.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/image/ImageRemap.h"
#include "ImageBufferTestUtil.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

cv::Mat randomImage(int w, int h, uint64_t seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

cv::Mat cvRemap(const cv::Mat& src, const cv::Mat& m1, const cv::Mat& m2) {
    cv::Mat out;
    cv::remap(src, out, m1, m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

// The first output pixel where the two differ and the source position it
// came from, for a readable failure.
std::string firstDifference(const cv::Mat& ours, const cv::Mat& theirs, const cv::Mat& m1) {
    for (int y = 0; y < ours.rows; ++y)
        for (int x = 0; x < ours.cols; ++x)
            if (ours.at<cv::Vec3b>(y, x) != theirs.at<cv::Vec3b>(y, x)) {
                const cv::Vec2s p = m1.at<cv::Vec2s>(y, x);
                char text[160];
                std::snprintf(text, sizeof text, "output (%d, %d) from source (%d, %d): ours %d %d %d, cv::remap %d %d %d",
                              x, y, p[0], p[1], ours.at<cv::Vec3b>(y, x)[0], ours.at<cv::Vec3b>(y, x)[1],
                              ours.at<cv::Vec3b>(y, x)[2], theirs.at<cv::Vec3b>(y, x)[0], theirs.at<cv::Vec3b>(y, x)[1],
                              theirs.at<cv::Vec3b>(y, x)[2]);
                return text;
            }
    return "none";
}

struct RemapCase {
    const char* name;
    int srcW, srcH; // source size
    int mapW, mapH; // output size
    float lo, hi;   // range of the map positions, in multiples of the source size
    bool paddedSource;
    bool offsetOutput; // output rows not on 16-byte boundaries
};

void PrintTo(const RemapCase& c, std::ostream* os) { *os << c.name; }

// Random positions in every 1/32 fraction, inside, across the edges and far
// outside, plus the lens-model's mark for a failed sample.
void randomMaps(const RemapCase& c, uint64_t seed, cv::Mat& m1, cv::Mat& m2) {
    cv::Mat fx(c.mapH, c.mapW, CV_32FC1), fy(c.mapH, c.mapW, CV_32FC1);
    cv::RNG rng(seed);
    for (int y = 0; y < c.mapH; ++y)
        for (int x = 0; x < c.mapW; ++x) {
            fx.at<float>(y, x) = float(rng.uniform(double(c.lo), double(c.hi))) * float(c.srcW);
            fy.at<float>(y, x) = float(rng.uniform(double(c.lo), double(c.hi))) * float(c.srcH);
        }
    // Whole rows of positions on and next to each edge, where the border rule decides.
    for (int x = 0; x < c.mapW; ++x) {
        const float edgeX[] = {-1.0f, -0.5f, 0.0f, float(c.srcW) - 2.0f, float(c.srcW) - 1.5f, float(c.srcW) - 1.0f,
                               float(c.srcW) - 0.25f, float(c.srcW)};
        const float e = edgeX[x % 8];
        if (c.mapH > 0) fx.at<float>(0, x) = e;
        if (c.mapH > 1) fy.at<float>(1, x) = e * float(c.srcH) / float(c.srcW);
        if (c.mapH > 2) {
            fx.at<float>(2, x) = DISTORTION_MAP_INVALID;
            fy.at<float>(2, x) = float(c.srcH) / 2;
        }
    }
    cv::convertMaps(fx, fy, m1, m2, CV_16SC2, false);
}

const RemapCase kRemapCases[] = {
    {"inside", 64, 48, 64, 48, 0.0f, 0.97f, false, false},
    {"across every edge", 64, 48, 61, 45, -0.1f, 1.1f, false, false},
    {"mostly outside", 40, 30, 33, 17, -2.0f, 3.0f, false, false},
    {"padded source rows", 50, 30, 64, 40, -0.05f, 1.05f, true, false},
    {"output rows off the 16-byte grid", 64, 48, 70, 20, -0.05f, 1.05f, false, true},
    {"one pixel wide source", 1, 9, 13, 7, -1.0f, 2.0f, false, false},
    {"two by two source", 2, 2, 9, 9, -0.5f, 1.5f, false, false},
    {"one output column", 30, 30, 1, 30, -0.1f, 1.1f, false, false},
    {"full HD", 1920, 1080, 1920, 1080, -0.02f, 1.02f, false, false},
};

class FixedPointRemap : public ::testing::TestWithParam<RemapCase> {};

TEST_P(FixedPointRemap, GivesCvRemapsPixels) {
    if (!fixedPointRemapAvailable()) GTEST_SKIP() << "the processor lacks SSSE3: undistortion uses cv::remap";
    const RemapCase& c = GetParam();
    cv::Mat m1, m2;
    randomMaps(c, 7, m1, m2);
    cv::Mat src = randomImage(c.srcW, c.srcH, 3);
    cv::Mat backing;
    if (c.paddedSource) {
        backing = randomImage(c.srcW + 5, c.srcH + 2, 4);
        src.copyTo(backing(cv::Rect(2, 1, c.srcW, c.srcH)));
        src = backing(cv::Rect(2, 1, c.srcW, c.srcH));
        ASSERT_FALSE(src.isContinuous());
    }
    const cv::Mat theirs = cvRemap(src, m1, m2);
    for (bool serial : {false, true}) {
        cv::Mat store(c.mapH, c.mapW + 2, CV_8UC3, cv::Scalar::all(77));
        cv::Mat ours = c.offsetOutput ? store(cv::Rect(1, 0, c.mapW, c.mapH)) : cv::Mat(c.mapH, c.mapW, CV_8UC3);
        bool done = false;
        if (serial) {
            const SerialImageWork one;
            runImageWork([&] { done = remapBilinearFixedPoint(src, ours, m1, m2); });
        } else {
            done = remapBilinearFixedPoint(src, ours, m1, m2);
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0)
            << (serial ? "on one thread" : "with OpenCV's pool") << ", first difference: "
            << firstDifference(ours, theirs, m1);
        if (c.offsetOutput) {
            // The columns beside the output keep what they held.
            EXPECT_EQ(cv::norm(store.col(0), cv::Mat(c.mapH, 1, CV_8UC3, cv::Scalar::all(77)), cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(store.col(c.mapW + 1), cv::Mat(c.mapH, 1, CV_8UC3, cv::Scalar::all(77)), cv::NORM_INF),
                      0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, FixedPointRemap, ::testing::ValuesIn(kRemapCases),
                         [](const ::testing::TestParamInfo<RemapCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Every fraction with every pair of neighbouring bytes at its extremes: the
// weights and the rounding are remap's for each of the 1024 table entries.
TEST(FixedPointRemap, EveryFractionRoundsAsCvRemap) {
    if (!fixedPointRemapAvailable()) GTEST_SKIP() << "the processor lacks SSSE3: undistortion uses cv::remap";
    const int W = 1024, H = 16;
    cv::Mat m1(H, W, CV_16SC2), m2(H, W, CV_16UC1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            m1.at<cv::Vec2s>(y, x) = cv::Vec2s(short((x * 7 + y) % 30), short(y % 7));
            m2.at<uint16_t>(y, x) = uint16_t(x | (y << 10)); // bits above the table index are ignored
        }
    for (int pattern = 0; pattern < 4; ++pattern) {
        cv::Mat src(8, 32, CV_8UC3);
        for (int y = 0; y < src.rows; ++y)
            for (int x = 0; x < src.cols; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int v[] = {255 * ((x + y + k) & 1), 255 * ((x / 2 + k) & 1), (x * 37 + y * 11 + k * 5) & 255,
                                     254 + ((x + k) & 1)};
                    src.at<cv::Vec3b>(y, x)[k] = uint8_t(v[pattern]);
                }
        cv::Mat ours(H, W, CV_8UC3);
        ASSERT_TRUE(remapBilinearFixedPoint(src, ours, m1, m2));
        const cv::Mat theirs = cvRemap(src, m1, m2);
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0)
            << "pattern " << pattern << ", first difference: " << firstDifference(ours, theirs, m1);
    }
}

// What it does not take is left to cv::remap: the output stays as it was.
TEST(FixedPointRemap, RefusesWhatItDoesNotTake) {
    const cv::Mat src = randomImage(16, 8, 1);
    cv::Mat m1, m2;
    randomMaps({"", 16, 8, 16, 8, 0.0f, 1.0f, false, false}, 1, m1, m2);
    cv::Mat fx(8, 16, CV_32FC1, cv::Scalar(1.0f)), fy = fx.clone();
    cv::Mat grey(8, 16, CV_8UC1, cv::Scalar(9));
    struct Refused {
        const char* what;
        cv::Mat src, dst, m1, m2;
    } cases[] = {
        {"grey source", grey, cv::Mat(8, 16, CV_8UC1), m1, m2},
        {"float maps", src, cv::Mat(8, 16, CV_8UC3), fx, fy},
        {"no fraction table", src, cv::Mat(8, 16, CV_8UC3), m1, cv::Mat()},
        {"output of another size", src, cv::Mat(8, 15, CV_8UC3), m1, m2},
        {"table of another size", src, cv::Mat(8, 16, CV_8UC3), m1, m2(cv::Rect(0, 0, 15, 8))},
        {"empty source", cv::Mat(), cv::Mat(8, 16, CV_8UC3), m1, m2},
        {"output over the source", src, src, m1, m2},
    };
    for (Refused& c : cases) {
        c.dst.setTo(cv::Scalar::all(5));
        const cv::Mat before = c.dst.clone();
        EXPECT_FALSE(remapBilinearFixedPoint(c.src, c.dst, c.m1, c.m2)) << c.what;
        EXPECT_EQ(cv::norm(c.dst, before, cv::NORM_INF), 0.0) << c.what;
    }
}

// The eight-camera shot's lens (OpenCV model, k1 -0.06, k2 0.012) on a
// 1920 x 1080 camera.
Camera shotCamera() {
    Camera c("cam");
    c.setSensorSize(10.0f, 10.0f * 1080.0f / 1920.0f);
    c.setFocalLength(1.2f, 1.0f);
    c.setCenterOffset(0.02f, -0.005f);
    c.setDistortionModel("OpenCV");
    c.setDistortionParameters({-0.06f, 0.012f, 0, 0, 0, 0, 0, 0});
    return c;
}

// The undistortion the loaders' workers run (the image's own call, inside
// SerialImageWork, and the pool's) gives cv::remap's pixels for the camera's
// maps, both directions and both lookups.
TEST(FixedPointRemap, UndistortedFrameIsCvRemapsOfTheCamerasMaps) {
    const int W = 1920, H = 1080;
    auto map = buildDistortionMap(shotCamera(), W, H);
    ASSERT_TRUE(map->hasDistortion());
    ImageBuffer::Ptr frame = ImageBuffer::fromColorImage(randomImage(W, H, 21), false, 0, videoframe_t{0, 3}, FULL);
    const cv::Mat src = frame->convertToOpenCV();
    for (bool serial : {true, false})
        for (bool undistort : {true, false})
            for (bool bilinear : {true, false}) {
                ImageBuffer::Ptr out;
                if (serial) {
                    const SerialImageWork one;
                    out = frame->undistortOrDistort(*map, bilinear, undistort);
                } else {
                    out = frame->undistortOrDistort(*map, bilinear, undistort);
                }
                const cv::Mat* pair = undistort ? (bilinear ? map->undistortBilinear : map->undistortNearest)
                                                : (bilinear ? map->distortBilinear : map->distortNearest);
                cv::Mat theirs;
                cv::remap(src, theirs, pair[0], pair[1], bilinear ? cv::INTER_LINEAR : cv::INTER_NEAREST,
                          cv::BORDER_CONSTANT, cv::Scalar::all(0));
                EXPECT_EQ(out->isUndistorted(), undistort);
                EXPECT_EQ(cv::norm(out->convertToOpenCV(), theirs, cv::NORM_INF), 0.0)
                    << (serial ? "serial" : "pool") << (undistort ? " undistort" : " distort")
                    << (bilinear ? " bilinear" : " nearest");
            }
    // The matrix form (background models, exports) takes the same pass.
    const cv::Mat viaMat = remapWithDistortionMap(*map, src, true, true);
    EXPECT_EQ(cv::norm(viaMat, cvRemap(src, map->undistortBilinear[0], map->undistortBilinear[1]), cv::NORM_INF), 0.0);
}

// Against OpenCV's own undistortion of the same lens: its map from
// initUndistortRectifyMap and its remap. The two maps differ by the sampling
// of ours (lens evaluated on every second row and column) and by rounding to
// 1/32 pixel, so the images agree within what a small fraction of a pixel
// changes on a smooth picture; the edges, where either side may see the black
// border, are left out.
TEST(FixedPointRemap, UndistortionAgreesWithOpenCVsOfTheSameLens) {
    const int W = 1920, H = 1080;
    const Camera cam = shotCamera();
    CamMat3 K3;
    CamMat3 R;
    CamVec3 t;
    cam.getParameters(K3, R, t);
    const cv::Mat K = (cv::Mat_<double>(3, 3) << double(K3(0, 0)) * W, 0, double(K3(0, 2)) * W, 0,
                       double(K3(1, 1)) * W, double(K3(1, 2)) * W, 0, 0, 1);
    const cv::Mat dist = (cv::Mat_<double>(1, 5) << -0.06, 0.012, 0, 0, 0);
    cv::Mat cx, cy, c1, c2;
    cv::initUndistortRectifyMap(K, dist, cv::Mat(), K, cv::Size(W, H), CV_32FC1, cx, cy);
    cv::convertMaps(cx, cy, c1, c2, CV_16SC2, false);

    const cv::Mat picture = makeTestPicture(W, H);
    ImageBuffer::Ptr frame = ImageBuffer::fromColorImage(picture, false, 0, videoframe_t{0, 0}, FULL);
    ImageBuffer::Ptr ours;
    {
        const SerialImageWork one;
        ours = frame->undistortOrDistort(*buildDistortionMap(cam, W, H), true, true);
    }
    const cv::Mat theirs = cvRemap(picture, c1, c2);

    // The maps themselves first: the same source positions within a small
    // fraction of a pixel.
    std::vector<float> ux(size_t(W) * H), uy(size_t(W) * H);
    sampleDistortionMaps(cam, W, H, ux.data(), uy.data(), nullptr, nullptr);
    const double mapDifference = std::max(cv::norm(cv::Mat(H, W, CV_32FC1, ux.data()), cx, cv::NORM_INF),
                                          cv::norm(cv::Mat(H, W, CV_32FC1, uy.data()), cy, cv::NORM_INF));
    EXPECT_LT(mapDifference, 0.05) << "pixels between our undistortion map and initUndistortRectifyMap's";

    cv::Mat inside = (cx > 2) & (cx < W - 3) & (cy > 2) & (cy < H - 3);
    cv::Mat diff;
    cv::absdiff(ours->convertToOpenCV(), theirs, diff);
    std::vector<cv::Mat> channels;
    cv::split(diff, channels);
    // The picture changes by at most about 0.3 grey levels per pixel; with
    // the 1/32 rounding of both maps a pixel may land on the other side of a
    // rounding step: one grey level.
    for (const cv::Mat& ch : channels) {
        double worst = 0;
        cv::minMaxLoc(ch, nullptr, &worst, nullptr, nullptr, inside);
        EXPECT_LE(worst, 1.0);
    }
    EXPECT_GT(cv::countNonZero(inside), W * H * 9 / 10);
}

// Eight loader workers at once, as the eight-camera shot has them: each on
// its own camera's image with its own maps, each inside SerialImageWork, all
// released together so that their passes overlap. Every one gets cv::remap's
// pixels, and the streamed rows are all there when its call returns.
TEST(FixedPointRemapThreads, EightWorkersAtOnceEachGetCvRemapsPixels) {
    constexpr int kWorkers = 8, W = 320, H = 180;
    std::vector<std::shared_ptr<distortionMap_t>> maps;
    std::vector<ImageBuffer::Ptr> frames;
    std::vector<cv::Mat> expected;
    for (int i = 0; i < kWorkers; ++i) {
        Camera c = shotCamera();
        c.setFocalLength(1.1f + 0.1f * float(i), 1.0f);
        maps.push_back(buildDistortionMap(c, W, H));
        frames.push_back(
            ImageBuffer::fromColorImage(randomImage(W, H, uint64_t(30 + i)), false, 0, videoframe_t{i, 0}, FULL));
        expected.push_back(
            cvRemap(frames.back()->convertToOpenCV(), maps.back()->undistortBilinear[0], maps.back()->undistortBilinear[1]));
    }
    std::mutex m;
    std::condition_variable started;
    int ready = 0;
    bool go = false;
    std::vector<ImageBuffer::Ptr> results(kWorkers);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> l(m);
                ++ready;
                started.notify_all();
                started.wait(l, [&] { return go; });
            }
            const SerialImageWork serial;
            for (int round = 0; round < 3; ++round)
                results[size_t(i)] = frames[size_t(i)]->undistortOrDistort(*maps[size_t(i)], true, true);
        });
    {
        std::unique_lock<std::mutex> l(m);
        started.wait(l, [&] { return ready == kWorkers; });
        go = true;
    }
    started.notify_all();
    for (auto& t : workers) t.join();
    for (int i = 0; i < kWorkers; ++i)
        EXPECT_EQ(cv::norm(results[size_t(i)]->convertToOpenCV(), expected[size_t(i)], cv::NORM_INF), 0.0)
            << "worker " << i;
}

} // namespace
