// Playing a 300-frame 1920 x 1080 JPEG sequence through the JPEG sequence loader
// (getImage with the frame cache, as playback asks) at level 0 and level 1, beside
// a plain loop that reads each file and decodes it with TurboJPEG into one buffer.
// Counter fps: frames per second; ratio_to_plain (loader fps / plain fps at the
// same level) is reported by the loader runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

#include "io/video/VideoLoaderJpegSequence.h"

namespace {

constexpr int kFrames = 300, kW = 1920, kH = 1080;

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

double plainFps[2] = {0, 0};

void BM_PlainTurboJpeg(benchmark::State& state) {
    const int level = int(state.range(0));
    Sequence& s = sequence();
    tjhandle tj = tjInitDecompress();
    const int w = (kW + (1 << level) - 1) >> level, h = (kH + (1 << level) - 1) >> level;
    std::vector<uint8_t> out(size_t(w) * h * 3);
    std::vector<uint8_t> bytes;
    int64_t frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& name : s.files) {
            FILE* f = std::fopen(name.c_str(), "rb");
            std::fseek(f, 0, SEEK_END);
            bytes.resize(size_t(std::ftell(f)));
            std::fseek(f, 0, SEEK_SET);
            if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) state.SkipWithError("read");
            std::fclose(f);
            tjDecompress2(tj, bytes.data(), bytes.size(), out.data(), w, w * 3, h, TJPF_RGB, TJFLAG_FASTDCT);
            benchmark::DoNotOptimize(out.data());
            ++frames;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tjDestroy(tj);
    plainFps[level] = frames / seconds;
    state.counters["fps"] = plainFps[level];
}

void BM_JpegSequenceLoader(benchmark::State& state) {
    const int level = int(state.range(0));
    Sequence& s = sequence();
    VideoLoaderJpegSequence loader(0, 0);
    loader.setFramerate(Rational{25, 1});
    if (!loader.open(s.pattern)) {
        state.SkipWithError("cannot open the sequence");
        return;
    }
    int64_t frames = 0, maxBytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            videoframe_t vf;
            vf.camera = 0;
            vf.frame = f;
            auto img = loader.getImage(vf, false, level, true);
            benchmark::DoNotOptimize(img.get());
            if (!img) state.SkipWithError("no image");
            maxBytes = std::max<int64_t>(maxBytes, frameCacheByteTotal());
            ++frames;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["fps"] = frames / seconds;
    if (plainFps[level] > 0) state.counters["ratio_to_plain"] = (frames / seconds) / plainFps[level];
    state.counters["max_cache_MB"] = double(maxBytes) / 1e6;
    clearFrameCache();
}

} // namespace

BENCHMARK(BM_PlainTurboJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JpegSequenceLoader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
