// Decoding the frames of a 1920x1080 MJPEG AVI at levels 0, 1 and 2 on one thread,
// beside single-threaded ffmpeg decoding the same file in the same run
// ("ffmpeg -threads 1 -i file -f null -"). Counters: frames per second, and the
// ratio to ffmpeg's rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "io/video/AviStreamReader.h"

namespace {

constexpr int kFrames = 120;
const std::string kPath = "/tmp/orvanti_bench_decode.avi";

double ffmpegFps() {
    static double fps = [] {
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                                 std::to_string(kFrames) + " -c:v mjpeg -q:v 3 -pix_fmt yuvj420p " + kPath;
        if (std::system(make.c_str()) != 0) return 0.0;
        double best = 0;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            if (std::system(("ffmpeg -v error -threads 1 -i " + kPath + " -f null -").c_str()) != 0) return 0.0;
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = std::max(best, kFrames / s);
        }
        return best;
    }();
    return fps;
}

void BM_FfmpegSingleThread(benchmark::State& state) {
    const double fps = ffmpegFps();
    if (fps == 0) {
        state.SkipWithError("ffmpeg is not available");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(fps);
    state.counters["frames/s"] = fps;
}
BENCHMARK(BM_FfmpegSingleThread)->Iterations(1);

void BM_DecodeLevel(benchmark::State& state) {
    const double reference = ffmpegFps();
    AviStreamReader reader;
    if (reference == 0 || !reader.open(kPath)) {
        state.SkipWithError("no test file");
        return;
    }
    const int level = int(state.range(0));
    int64_t frames = 0;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            auto img = reader.decodeFrame(videoframe_t{0, f}, level);
            if (!img) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(img);
        }
        frames += kFrames;
    }
    const auto rate = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["frames/s"] = rate;
    state.counters["ratio_to_ffmpeg"] =
        benchmark::Counter(double(frames) / reference, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeLevel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
