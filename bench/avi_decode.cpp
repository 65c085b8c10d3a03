// Decoding the frames of a 1920x1080 MJPEG AVI at levels 0, 1 and 2 on one thread,
// beside single-threaded ffmpeg decoding the same file in the same run
// ("ffmpeg -threads 1 -i file -f null -"; at levels 1 and 2 with "-lowres 1"
// and "-lowres 2", ffmpeg's own decoding at half and quarter size, so that both
// sides leave out the same work), as interleaved pairs. ffmpeg's own
// start-up (a run that decodes one frame) is timed next to each of its runs and
// taken off, so that both sides count decoding only. Counters: our and ffmpeg's
// frames per second (medians) and speed_vs_ffmpeg, the median of the per-pair
// ratios of our rate to ffmpeg's, with its lowest and highest value.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "BenchPairs.h"
#include "io/video/AviStreamReader.h"

namespace {

constexpr int kFrames = 120;
constexpr int kRepetitions = 7;
const std::string kPath = "/tmp/orvanti_bench_decode_" + std::to_string(::getpid()) + ".avi";

bool makeFile() {
    static const bool made = [] {
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                                 std::to_string(kFrames) + " -c:v mjpeg -q:v 3 -pix_fmt yuvj420p " + kPath;
        return std::system(make.c_str()) == 0;
    }();
    return made;
}

// Seconds of ffmpeg decoding kFrames - 1 frames: a whole run less a run that
// stops after the first frame (start-up, probing, the first frame).
double ffmpegSeconds(int level) {
    const std::string decoder = "ffmpeg -v error -nostdin -threads 1" +
                                (level > 0 ? " -lowres " + std::to_string(level) : std::string()) + " -i " + kPath;
    const double whole = benchpairs::seconds([&] {
        if (std::system((decoder + " -f null -").c_str()) != 0) throw 1;
    });
    const double startUp = benchpairs::seconds([&] {
        if (std::system((decoder + " -frames:v 1 -f null -").c_str()) != 0) throw 1;
    });
    return whole - startUp;
}

void BM_DecodeLevelBesideFfmpeg(benchmark::State& state) {
    AviStreamReader reader;
    if (!makeFile() || !reader.open(kPath)) {
        state.SkipWithError("ffmpeg is not available or the test file cannot be read");
        return;
    }
    const int level = int(state.range(0));
    bool failed = false;
    for (auto _ : state) {
        benchpairs::PairStats r;
        try {
            r = benchpairs::timePairs(
                kRepetitions,
                [&] {
                    // Frames 1 .. kFrames - 1, the frames ffmpeg's difference counts.
                    auto img = reader.decodeFrame(videoframe_t{0, 0}, level);
                    benchmark::DoNotOptimize(img);
                    return benchpairs::seconds([&] {
                        for (int f = 1; f < kFrames; ++f) {
                            auto frame = reader.decodeFrame(videoframe_t{0, f}, level);
                            if (!frame) failed = true;
                            benchmark::DoNotOptimize(frame);
                        }
                    });
                },
                [&] { return ffmpegSeconds(level); }, &failed);
        } catch (int) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double frames = kFrames - 1;
        state.counters["frames/s"] = r.oursSeconds > 0 ? frames / r.oursSeconds : 0;
        state.counters["ffmpeg_frames/s"] = r.peerSeconds > 0 ? frames / r.peerSeconds : 0;
        state.counters["speed_vs_ffmpeg"] = r.speedMedian;
        state.counters["speed_min"] = r.speedLow;
        state.counters["speed_max"] = r.speedHigh;
    }
    if (failed) state.SkipWithError("a frame failed to decode");
}
BENCHMARK(BM_DecodeLevelBesideFfmpeg)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

struct RemoveFile {
    ~RemoveFile() { std::remove(kPath.c_str()); }
} removeFile;

} // namespace
