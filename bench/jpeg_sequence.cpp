// Playing a 100-frame 1920 x 1080 JPEG sequence through the JPEG sequence loader
// (getImage with the frame cache, as playback asks) at level 0 and level 1, beside
// a plain loop that reads each file and decodes it with TurboJPEG into one buffer,
// as interleaved pairs of whole passes; the frame cache is emptied before every
// loader pass, so that each pass decodes every frame. Counters: fps of each side
// (medians) and speed_vs_plain, the median of the per-pair ratios of the loader's
// rate to the plain loop's, with its lowest and highest value.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

#include "BenchPairs.h"
#include "io/video/VideoLoaderJpegSequence.h"

namespace {

constexpr int kFrames = 100, kW = 1920, kH = 1080;
constexpr int kRepetitions = 7;

struct Sequence {
    std::string dir, pattern;
    std::vector<std::string> files;
    Sequence() {
        char tmpl[] = "/tmp/orvanti_bench_seq_XXXXXX";
        dir = ::mkdtemp(tmpl);
        pattern = dir + "/frame_%05d.jpg";
        tjhandle tj = tjInitCompress();
        std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
        for (int f = 0; f < kFrames; ++f) {
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
                    p[0] = uint8_t(40 + 180.0 * x / kW + 20 * std::sin((y + f) * 0.05));
                    p[1] = uint8_t(30 + 150.0 * y / kH + 40 * std::cos((x - 3 * f) * 0.03));
                    p[2] = uint8_t(128 + 100 * std::sin((x + y + f) * 0.01));
                }
            unsigned char* out = nullptr;
            unsigned long size = 0;
            tjCompress2(tj, rgb.data(), kW, kW * 3, kH, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
            char name[64];
            std::snprintf(name, sizeof(name), "/frame_%05d.jpg", f);
            files.push_back(dir + name);
            FILE* file = std::fopen(files.back().c_str(), "wb");
            std::fwrite(out, 1, size, file);
            std::fclose(file);
            tjFree(out);
        }
        tjDestroy(tj);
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

// One pass of the plain loop over every file.
struct PlainTurboJpeg {
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out, bytes;
    int level, w, h;
    explicit PlainTurboJpeg(int l)
        : level(l), w((kW + (1 << l) - 1) >> l), h((kH + (1 << l) - 1) >> l) {
        out.resize(size_t(w) * size_t(h) * 3);
    }
    ~PlainTurboJpeg() { tjDestroy(tj); }
    bool pass(const Sequence& s) {
        for (const auto& name : s.files) {
            FILE* f = std::fopen(name.c_str(), "rb");
            if (!f) return false;
            std::fseek(f, 0, SEEK_END);
            bytes.resize(size_t(std::ftell(f)));
            std::fseek(f, 0, SEEK_SET);
            const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
            std::fclose(f);
            if (!read) return false;
            tjDecompress2(tj, bytes.data(), bytes.size(), out.data(), w, w * 3, h, TJPF_RGB, TJFLAG_FASTDCT);
            benchmark::DoNotOptimize(out.data());
        }
        return true;
    }
};

void BM_JpegSequenceLoaderBesidePlainLoop(benchmark::State& state) {
    const int level = int(state.range(0));
    Sequence& s = sequence();
    VideoLoaderJpegSequence loader(0, 0);
    loader.setFramerate(Rational{25, 1});
    if (!loader.open(s.pattern)) {
        state.SkipWithError("cannot open the sequence");
        return;
    }
    PlainTurboJpeg plain(level);
    int64_t maxBytes = 0;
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
                        auto img = loader.getImage(vf, false, level, true);
                        benchmark::DoNotOptimize(img.get());
                        if (!img) failed = true;
                        maxBytes = std::max<int64_t>(maxBytes, frameCacheByteTotal());
                    }
                });
            },
            [&] {
                return benchpairs::seconds([&] {
                    if (!plain.pass(s)) failed = true;
                });
            },
            &failed);
        state.counters["fps"] = r.oursSeconds > 0 ? kFrames / r.oursSeconds : 0;
        state.counters["plain_fps"] = r.peerSeconds > 0 ? kFrames / r.peerSeconds : 0;
        state.counters["speed_vs_plain"] = r.speedMedian;
        state.counters["speed_min"] = r.speedLow;
        state.counters["speed_max"] = r.speedHigh;
    }
    state.counters["max_cache_MB"] = double(maxBytes) / 1e6;
    clearFrameCache();
    if (failed) state.SkipWithError("a frame could not be read or decoded");
}

} // namespace

BENCHMARK(BM_JpegSequenceLoaderBesidePlainLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
