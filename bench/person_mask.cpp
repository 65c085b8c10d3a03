// Person masks on the default character before a textured background, in one run:
//   (a) the segmentation of a 1920 x 1080 view against the direct cut of the
//       same view reduced to 480 x 270 (the cut its coarse-to-fine path starts
//       from): target <= 2x, i.e. the reductions, the up-sampling and the band
//       refinement together cost less than the coarse cut;
//   (b) the whole estimateMaskImage with segmentation against the same cut,
//       by wall time (the data term runs on several threads): target <= 2;
//       the processor time of all threads and the calling thread's own are
//       shown beside;
//   (c) the data term against a bare loop of the noise model and the
//       normalised difference (the probability's first stage) over the
//       same pixels: target <= 1.5x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "BenchPairs.h"
#include "TrackingScene.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/segmentation/DataTerm.h"
#include "core/segmentation/Segmentation.h"
#include "opt/actorinit/ActorInitialization.h"

namespace {

struct View {
    cv::Mat rgb, background, noise;
    Camera camera;
};

View makeView(int w, int h) {
    std::vector<float> pose;
    auto skel = trackingscene::loadDefaultHandsFace(ORVANTI_SOURCE_DIR, pose);
    trackingscene::SceneOptions o;
    o.width = w;
    o.height = h;
    o.cameras = 1;
    const auto scene = trackingscene::renderDiscScene(skel, pose, o);
    View v;
    v.camera = scene.cameras[0].record;
    v.rgb = scene.views[0].rgb.clone();
    v.background.create(h, w, CV_8UC3);
    v.noise = cv::Mat(h, w, CV_8UC3, cv::Scalar::all(20));
    cv::RNG rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b b(uint8_t(128 + 60 * std::sin(x / 17.0)), uint8_t(128 + 50 * std::cos(y / 13.0)),
                              uint8_t(60 + (2 * x + y) % 190));
            v.background.at<cv::Vec3b>(y, x) = b;
            cv::Vec3b& p = v.rgb.at<cv::Vec3b>(y, x);
            if (scene.views[0].mask.at<uint8_t>(y, x) == 0) p = b;
            for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uint8_t>(p[c] + rng.gaussian(3.0));
        }
    return v;
}

const View& fullView() {
    static const View v = makeView(1920, 1080);
    return v;
}

void BM_SegmentationVsCoarseCut(benchmark::State& state) {
    const View& v = fullView();
    auto model = std::make_shared<BackgroundModelBuffer>(0, 0, v.background, v.noise);
    dataTermParams_t p;
    const cv::Mat D = computeDataTermFromBackgroundSubtraction(v.rgb, model, &p, false);
    cv::Mat smallImage, smallD;
    cv::resize(v.rgb, smallImage, cv::Size(480, 270), 0, 0, cv::INTER_AREA);
    cv::resize(D, smallD, cv::Size(480, 270), 0, 0, cv::INTER_AREA);
    const Segmentation seg;
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            7,
            [&] {
                cv::Mat mask;
                return benchpairs::cpuSeconds([&] { seg.segment(v.rgb, D, mask, segmentationParams_t{2.0f, 400}); });
            },
            [&] {
                cv::Mat mask;
                return benchpairs::cpuSeconds([&] { seg.segment(smallImage, smallD, mask, segmentationParams_t{0.5f, 400}); });
            });
        benchpairs::report(state, stats, "coarse_cut");
        state.counters["ratio"] = stats.oursSeconds / stats.peerSeconds;
    }
}
BENCHMARK(BM_SegmentationVsCoarseCut)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MaskWithSegmentationVsCoarseCut(benchmark::State& state) {
    const View& v = fullView();
    ActorInitialization ai(500, 300);
    auto model = std::make_shared<BackgroundModelBuffer>(0, 0, v.background, v.noise);
    ai.setCamerasAndBackgrounds({{0u, v.camera}}, {{0u, model}});
    auto image = ImageBuffer::fromColorImage(v.rgb, true, 0, videoframe_t{0, 0}, FULL);
    dataTermParams_t p;
    const cv::Mat D = computeDataTermFromBackgroundSubtraction(v.rgb, model, &p, false);
    cv::Mat smallImage, smallD;
    cv::resize(v.rgb, smallImage, cv::Size(480, 270), 0, 0, cv::INTER_AREA);
    cv::resize(D, smallD, cv::Size(480, 270), 0, 0, cv::INTER_AREA);
    const Segmentation seg;
    for (auto _ : state) {
        // By wall time, which the data term's threads shorten. Beside it the
        // processor time of all threads (it does not shrink with threads), and
        // the calling thread's own processor time: the serial work plus the
        // blocks of rows it took. With a core for every thread that is about
        // the wall time; on a loaded machine the calling thread takes more
        // than its share, so the figure is then an upper bound of it.
        std::vector<double> oursCpu, peerCpu, oursThread, peerThread;
        auto measure = [&](std::vector<double>& cpu, std::vector<double>& own, auto&& f) {
            double wall = 0;
            cpu.push_back(benchpairs::cpuSeconds(
                [&] { own.push_back(benchpairs::threadCpuSeconds([&] { wall = benchpairs::seconds(f); })); }));
            return wall;
        };
        const auto stats = benchpairs::timePairs(
            7,
            [&] {
                return measure(oursCpu, oursThread,
                               [&] { benchmark::DoNotOptimize(ai.estimateMaskImage(image, nullptr, true)); });
            },
            [&] {
                cv::Mat mask;
                return measure(peerCpu, peerThread,
                               [&] { seg.segment(smallImage, smallD, mask, segmentationParams_t{0.5f, 400}); });
            });
        benchpairs::report(state, stats, "coarse_cut");
        state.counters["ratio"] = stats.oursSeconds / stats.peerSeconds;
        state.counters["cpu_ratio"] = benchpairs::median(oursCpu) / benchpairs::median(peerCpu);
        state.counters["calling_thread_ratio"] = benchpairs::median(oursThread) / benchpairs::median(peerThread);
    }
}
BENCHMARK(BM_MaskWithSegmentationVsCoarseCut)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DataTermVsBareNoiseLoop(benchmark::State& state) {
    const View& v = fullView();
    auto model = std::make_shared<BackgroundModelBuffer>(0, 0, v.background, v.noise);
    dataTermParams_t p;
    cv::Mat bare(v.rgb.size(), CV_32FC1);
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            7,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    benchmark::DoNotOptimize(computeDataTermFromBackgroundSubtraction(v.rgb, model, &p, false));
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    const float x = p.minNoise;
                    for (int y = 0; y < v.rgb.rows; ++y) {
                        const uint8_t* I = v.rgb.ptr<uint8_t>(y);
                        const uint8_t* B = v.background.ptr<uint8_t>(y);
                        const uint8_t* N = v.noise.ptr<uint8_t>(y);
                        float* out = bare.ptr<float>(y);
                        for (int c0 = 0; c0 < v.rgb.cols * 3; c0 += 3) {
                            float dd = 0;
                            for (int c = 0; c < 3; ++c) {
                                const float i = float(I[c0 + c]);
                                const float s = float(N[c0 + c]) * 0.1f * 3.5f + x + (x * 0.0039215684f) * i +
                                                std::max(i - 230.0f, 0.0f) * 0.1f;
                                const float d = (i - float(B[c0 + c])) / s;
                                dd += d * d;
                            }
                            float u = (std::sqrt(dd) - 0.67f) / 0.82253724f;
                            u = std::min(std::max(u, 0.0f), 1.0f);
                            out[c0 / 3] = u * u * (3.0f - 2.0f * u);
                        }
                    }
                    benchmark::DoNotOptimize(bare.data);
                });
            });
        benchpairs::report(state, stats, "bare_loop");
        state.counters["ratio"] = stats.oursSeconds / stats.peerSeconds;
    }
}
BENCHMARK(BM_DataTermVsBareNoiseLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
