// Building a 1920x1080 undistortion map and undistorting one image with it,
// beside OpenCV's initUndistortRectifyMap + remap for the same camera.
#include "core/camera/Camera.h"
#include "core/camera/DistortionMap.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int W = 1920, H = 1080;

Camera camera() {
    Camera c("bench");
    c.setSensorSize(36, 20.25f);
    CamMat3 K;
    K(0, 0) = 0.8f;
    K(1, 1) = 0.8f;
    K(0, 2) = 0.505f;
    K(1, 2) = 0.28f;
    c.setIntrinsics(K);
    c.setDistortionParameters({-0.28f, 0.09f, 0.001f, -0.0015f, -0.02f, 0, 0, 0});
    return c;
}

void cvCamera(cv::Mat& K, cv::Mat& dist) {
    K = (cv::Mat_<double>(3, 3) << 0.8 * W, 0, 0.505 * W, 0, 0.8 * W, 0.28 * W, 0, 0, 1);
    dist = (cv::Mat_<double>(1, 5) << -0.28, 0.09, 0.001, -0.0015, -0.02);
}

cv::Mat image() {
    cv::Mat m(H, W, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    return m;
}

// Both maps (undistortion and distortion), bilinear and nearest pairs.
void BM_BuildDistortionMap(benchmark::State& state) {
    Camera c = camera();
    for (auto _ : state) benchmark::DoNotOptimize(buildDistortionMap(c, W, H));
}
BENCHMARK(BM_BuildDistortionMap)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV's one fixed-point undistortion map for the same camera.
void BM_OpenCVInitUndistortRectifyMap(benchmark::State& state) {
    cv::Mat K, dist, m1, m2;
    cvCamera(K, dist);
    for (auto _ : state) {
        cv::initUndistortRectifyMap(K, dist, cv::Mat(), K, cv::Size(W, H), CV_16SC2, m1, m2);
        benchmark::DoNotOptimize(m1.data);
    }
}
BENCHMARK(BM_OpenCVInitUndistortRectifyMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UndistortImage(benchmark::State& state) {
    auto map = buildDistortionMap(camera(), W, H);
    cv::Mat img = image();
    for (auto _ : state) benchmark::DoNotOptimize(remapWithDistortionMap(*map, img, true, true).data);
}
BENCHMARK(BM_UndistortImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVRemap(benchmark::State& state) {
    cv::Mat K, dist, m1, m2, out;
    cvCamera(K, dist);
    cv::initUndistortRectifyMap(K, dist, cv::Mat(), K, cv::Size(W, H), CV_16SC2, m1, m2);
    cv::Mat img = image();
    for (auto _ : state) {
        cv::remap(img, out, m1, m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVRemap)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
