// Building a 1920x1080 undistortion map and undistorting one image with it,
// beside OpenCV's initUndistortRectifyMap + remap for the same camera. The two
// directions are also timed alone in interleaved pairs of processor time: the
// undistortion map (our float sampling and fixed-point conversion) beside
// initUndistortRectifyMap, and the iterative distortion direction beside
// undistortPoints over the pixels our sampling evaluates. The undistortion map
// is compared a second time with both builders on one thread each, the figure
// its target is judged by (see BM_UndistortionMapOneThreadEach).
#include "BenchLoad.h"
#include "core/camera/Camera.h"
#include "core/camera/DistortionMap.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BenchOpenCVThreads.h"
#include "BenchPairs.h"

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

using benchload::loadAverage;

// Wall, calling-thread and whole-process processor time of one run of f().
struct Clocks {
    double wall = 0, thread = 0, process = 0;
};

template <class F> Clocks clocks(F&& f) {
    Clocks c;
    // Innermost the calling thread, so that the process figure holds all of it.
    c.wall = benchpairs::seconds([&] {
        c.process = benchpairs::cpuSeconds([&] { c.thread = benchpairs::threadCpuSeconds(f); });
    });
    return c;
}

using benchopencv::OpenCVThreads;

// A digest of the four float maps, bit for bit, at the full size and at an odd
// one: a change that should leave the maps alone can be checked across builds
// by this line.
void BM_MapDigest(benchmark::State& state) {
    const Camera c = camera();
    uint64_t digest = 1469598103934665603ull;
    for (auto _ : state) {
        for (auto [w, h] : {std::pair<int, int>{W, H}, std::pair<int, int>{W - 1, H - 1}}) {
            const size_t n = size_t(w) * size_t(h);
            std::vector<float> m(4 * n);
            sampleDistortionMaps(c, w, h, m.data(), m.data() + n, m.data() + 2 * n, m.data() + 3 * n);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(m.data());
            for (size_t i = 0; i < m.size() * sizeof(float); ++i) digest = (digest ^ b[i]) * 1099511628211ull;
        }
    }
    std::printf("float maps digest %016llx\n", static_cast<unsigned long long>(digest));
}
BENCHMARK(BM_MapDigest)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// In processor time of the whole process; speed_vs_opencv is OpenCV's time over
// ours, ratio ours over OpenCV's. Kept beside the one-thread figure below, which
// is the sound one: this one charges OpenCV's spinning pool to either side.
// Both builders of the undistortion map, each timed on all clocks: ours as a
// loader builds it (sampled, then the fixed-point tables remap takes), and
// OpenCV's into the same fixed-point form.
struct MapBuilders {
    Camera c = camera();
    cv::Mat K, dist, m1, m2;
    cv::Mat ux, uy, bilinear, table, nearest;
    MapBuilders() : ux(H, W, CV_32FC1), uy(H, W, CV_32FC1) { cvCamera(K, dist); }
    Clocks ours() {
        return clocks([&] {
            sampleDistortionMaps(c, W, H, ux.ptr<float>(), uy.ptr<float>(), nullptr, nullptr);
            toFixedPointMaps(ux, uy, bilinear, table, nearest);
            benchmark::DoNotOptimize(bilinear.data);
        });
    }
    Clocks opencv() {
        return clocks([&] {
            cv::initUndistortRectifyMap(K, dist, cv::Mat(), K, cv::Size(W, H), CV_16SC2, m1, m2);
            benchmark::DoNotOptimize(m1.data);
        });
    }
};

void BM_UndistortionDirectionBesideOpenCV(benchmark::State& state) {
    MapBuilders maps;
    for (auto _ : state) {
        std::vector<double> oursThread, peerThread, peerWall;
        const benchpairs::PairStats r = benchpairs::timePairs(
            15,
            [&] {
                const Clocks t = maps.ours();
                oursThread.push_back(t.thread);
                return t.process;
            },
            [&] {
                const Clocks t = maps.opencv();
                peerThread.push_back(t.thread);
                peerWall.push_back(t.wall);
                return t.process;
            });
        benchpairs::report(state, r, "opencv");
        state.counters["ratio"] = r.speedMedian > 0 ? 1.0 / r.speedMedian : 0.0;
        std::printf("undistortion map: %.2f ms beside initUndistortRectifyMap %.2f ms (processor time), ratio %.2f "
                    "(pairs %.2f to %.2f), target <= 2; load average %s\n",
                    r.oursSeconds * 1000, r.peerSeconds * 1000, state.counters["ratio"].value,
                    r.speedHigh > 0 ? 1.0 / r.speedHigh : 0.0, r.speedLow > 0 ? 1.0 / r.speedLow : 0.0,
                    loadAverage().c_str());
        // Where the processor time went: ours on its own thread against the
        // pool threads charged to it; OpenCV's call on its calling thread and
        // in all, and how long it took.
        std::printf("  of which ours on its thread %.2f ms; initUndistortRectifyMap %.2f ms wall, %.2f ms on the "
                    "calling thread\n",
                    benchpairs::median(oursThread) * 1000, benchpairs::median(peerWall) * 1000,
                    benchpairs::median(peerThread) * 1000);
    }
}
BENCHMARK(BM_UndistortionDirectionBesideOpenCV)->Unit(benchmark::kMillisecond)->Iterations(1);

// The fair peer for our map. Ours is built on the calling thread only, on
// purpose: it runs inside the loader scheduler's workers, which already fill
// the machine. OpenCV's builder spreads its rows over its thread pool, whose
// threads go on spinning for a while after the call returns; in process
// processor time that spinning is charged to whichever side runs next (the
// pairs above spread from about 1 to 10 for that reason), and in wall time the
// peer has every core. So both build the same map on one thread each: OpenCV
// with its thread count set to 1 for the call (its loop body then runs on the
// calling thread), and each side timed by the processor time of the calling
// thread alone, which no pool thread can add to. The time the other threads
// of the process spent meanwhile is printed beside it: about zero shows that
// neither side was helped or charged. Both sides alternate who goes first.
void BM_UndistortionMapOneThreadEach(benchmark::State& state) {
    MapBuilders maps;
    {
        // The same work: both maps send every pixel to the same source position.
        cv::Mat cx, cy;
        cv::initUndistortRectifyMap(maps.K, maps.dist, cv::Mat(), maps.K, cv::Size(W, H), CV_32FC1, cx, cy);
        sampleDistortionMaps(maps.c, W, H, maps.ux.ptr<float>(), maps.uy.ptr<float>(), nullptr, nullptr);
        std::printf("our undistortion map and OpenCV's agree within %.4f pixels\n",
                    std::max(cv::norm(maps.ux, cx, cv::NORM_INF), cv::norm(maps.uy, cy, cv::NORM_INF)));
    }
    for (auto _ : state) {
        std::vector<double> oursOthers, peerOthers;
        const benchpairs::PairStats r = benchpairs::timePairs(
            15,
            [&] {
                const Clocks t = maps.ours();
                oursOthers.push_back(t.process - t.thread);
                return t.thread;
            },
            [&] {
                OpenCVThreads one(1);
                const Clocks t = maps.opencv();
                peerOthers.push_back(t.process - t.thread);
                return t.thread;
            });
        benchpairs::report(state, r, "opencv");
        const double ratio = r.speedMedian > 0 ? 1.0 / r.speedMedian : 0.0;
        state.counters["ratio"] = ratio;
        std::printf("undistortion map, one thread each: %.2f ms beside initUndistortRectifyMap on one thread %.2f ms "
                    "(processor time of the calling thread), ratio %.2f (pairs %.2f to %.2f), target <= 2; other "
                    "threads meanwhile %.2f and %.2f ms; load average %s\n",
                    r.oursSeconds * 1000, r.peerSeconds * 1000, ratio, r.speedHigh > 0 ? 1.0 / r.speedHigh : 0.0,
                    r.speedLow > 0 ? 1.0 / r.speedLow : 0.0, benchpairs::median(oursOthers) * 1000,
                    benchpairs::median(peerOthers) * 1000, loadAverage().c_str());
    }
}
BENCHMARK(BM_UndistortionMapOneThreadEach)->Unit(benchmark::kMillisecond)->Iterations(1);

// The distortion direction inverts the lens model at every sampled pixel;
// OpenCV's undistortPoints does the same iteration for the same pixels.
void BM_DistortionDirectionBesideUndistortPoints(benchmark::State& state) {
    Camera c = camera();
    cv::Mat K, dist;
    cvCamera(K, dist);
    std::vector<cv::Point2f> pixels, out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (((y % 2) == 0 || y == H - 1) && (y == H - 1 || (x % 2) == 0 || x == W - 1))
                pixels.emplace_back(float(x), float(y));
    cv::Mat dx(H, W, CV_32FC1), dy(H, W, CV_32FC1);
    for (auto _ : state) {
        const benchpairs::PairStats r = benchpairs::timePairs(
            9,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    sampleDistortionMaps(c, W, H, nullptr, nullptr, dx.ptr<float>(), dy.ptr<float>());
                    benchmark::DoNotOptimize(dx.data);
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    cv::undistortPoints(pixels, out, K, dist, cv::noArray(), K);
                    benchmark::DoNotOptimize(out.data());
                });
            });
        benchpairs::report(state, r, "undistortPoints");
        state.counters["pixels"] = double(pixels.size());
    }
}
BENCHMARK(BM_DistortionDirectionBesideUndistortPoints)->Unit(benchmark::kMillisecond)->Iterations(1);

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
