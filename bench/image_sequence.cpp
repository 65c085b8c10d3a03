// Playing a 60-frame 1920 x 1080 PNG sequence through the image sequence loader
// (getImage with the frame cache, as playback asks), which reads each frame's
// size from its header before it decodes it, beside a plain loop that decodes
// each file with OpenCV and turns it to RGB, as interleaved pairs of whole
// passes; the frame cache is emptied before every loader pass, so that each
// pass decodes every frame. Counters: fps of each side (medians) and
// speed_vs_plain, the median of the per-pair ratios of the loader's rate to the
// plain loop's, with its lowest and highest value.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchPairs.h"
#include "io/video/VideoLoaderImageSequence.h"

namespace {

constexpr int kFrames = 60, kW = 1920, kH = 1080;
constexpr int kRepetitions = 5;

struct Sequence {
    std::string dir, pattern;
    std::vector<std::string> files;
    Sequence() {
        char tmpl[] = "/tmp/orvanti_bench_pngseq_XXXXXX";
        dir = ::mkdtemp(tmpl);
        pattern = dir + "/frame_%05d.png";
        cv::Mat bgr(kH, kW, CV_8UC3);
        for (int f = 0; f < kFrames; ++f) {
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    cv::Vec3b& p = bgr.at<cv::Vec3b>(y, x);
                    p[0] = uchar(40 + 180.0 * x / kW + 20 * std::sin((y + f) * 0.05));
                    p[1] = uchar(30 + 150.0 * y / kH + 40 * std::cos((x - 3 * f) * 0.03));
                    p[2] = uchar(128 + 100 * std::sin((x + y + f) * 0.01));
                }
            char name[64];
            std::snprintf(name, sizeof(name), "/frame_%05d.png", f);
            files.push_back(dir + name);
            cv::imwrite(files.back(), bgr);
        }
    }
    ~Sequence() {
        for (const auto& f : files) std::remove(f.c_str());
        ::rmdir(dir.c_str());
    }
};

Sequence& sequence() {
    static Sequence s;
    return s;
}

bool plainPass(const Sequence& s, cv::Mat& rgb) {
    for (const auto& name : s.files) {
        const cv::Mat image = cv::imread(name, cv::IMREAD_COLOR);
        if (image.empty()) return false;
        cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(rgb.data);
    }
    return true;
}

void BM_ImageSequenceLoaderBesidePlainLoop(benchmark::State& state) {
    Sequence& s = sequence();
    VideoLoaderImageSequence loader(0, 0);
    if (!loader.open(s.pattern)) {
        state.SkipWithError("cannot open the sequence");
        return;
    }
    cv::Mat rgb;
    bool failed = false;
    for (auto _ : state) {
        const benchpairs::PairStats r = benchpairs::timePairs(
            kRepetitions,
            [&] {
                clearFrameCache();
                return benchpairs::seconds([&] {
                    for (int f = 0; f < kFrames; ++f) {
                        videoframe_t vf;
                        vf.camera = 0;
                        vf.frame = f;
                        auto img = loader.getImage(vf, false, 0, true);
                        benchmark::DoNotOptimize(img.get());
                        if (!img) failed = true;
                    }
                });
            },
            [&] {
                return benchpairs::seconds([&] {
                    if (!plainPass(s, rgb)) failed = true;
                });
            },
            &failed);
        state.counters["fps"] = r.oursSeconds > 0 ? kFrames / r.oursSeconds : 0;
        state.counters["plain_fps"] = r.peerSeconds > 0 ? kFrames / r.peerSeconds : 0;
        state.counters["speed_vs_plain"] = r.speedMedian;
        state.counters["speed_min"] = r.speedLow;
        state.counters["speed_max"] = r.speedHigh;
    }
    clearFrameCache();
    if (failed) state.SkipWithError("a frame could not be read or decoded");
}

} // namespace

BENCHMARK(BM_ImageSequenceLoaderBesidePlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1);
