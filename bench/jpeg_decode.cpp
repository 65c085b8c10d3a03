// Decoding a 1920 x 1080 JPEG straight into pool memory at full, half and quarter
// level, beside djpeg -scale decoding the same file (process start included, as a
// user running it would see). Counters: ours_ms, djpeg_ms, ratio (ours / djpeg),
// ratio_net (ours / djpeg without its start-up cost) and
// full_over_level (full-size decode time / this level's decode time).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

#include "core/image/ImageBuffer.h"

extern char** environ;

namespace {

struct JpegFile {
    std::vector<uint8_t> bytes;
    std::string path;
    explicit JpegFile(int W = 1920, int H = 1080, const char* tag = "full") {
        std::vector<uint8_t> rgb(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
                p[0] = uint8_t(40 + 180.0 * x / W + 20 * std::sin(y * 0.05));
                p[1] = uint8_t(30 + 150.0 * y / H + 40 * std::cos(x * 0.03));
                p[2] = uint8_t(128 + 100 * std::sin((x + y) * 0.01) * std::cos(x * 0.002));
            }
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, rgb.data(), W, W * 3, H, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
        bytes.assign(out, out + size);
        tjFree(out);
        tjDestroy(tj);
        path = "/tmp/orvanti_bench_" + std::to_string(::getpid()) + tag + ".jpg";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~JpegFile() { std::remove(path.c_str()); }
};

const JpegFile& jpeg() {
    static JpegFile f;
    return f;
}

// An 8 x 8 file: what djpeg costs before it decodes anything (process start, I/O).
const JpegFile& tinyJpeg() {
    static JpegFile f(8, 8, "tiny");
    return f;
}

double decodeOnceMs(int level) {
    const auto& j = jpeg();
    const uint32_t w = (1920 + (1u << level) - 1) >> level, h = (1080 + (1u << level) - 1) >> level;
    const auto t0 = std::chrono::steady_clock::now();
    ImageBuffer::Ptr img = ImageBuffer::create(w, h, false, 0, {}, level, false);
    img->decodeJpeg(j.bytes.data(), j.bytes.size(), false);
    benchmark::DoNotOptimize(img->getCpuData());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double djpegOnceMs(int level, const JpegFile& file = jpeg()) {
    const std::string scale = "1/" + std::to_string(1 << level);
    const char* argv[] = {"djpeg", "-dct", "fast", "-scale", scale.c_str(), "-ppm", "-outfile", "/dev/null",
                          file.path.c_str(), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return NAN;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return NAN;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

void BM_DecodeJpegIntoPool(benchmark::State& state) {
    const int level = int(state.range(0));
    std::vector<double> ours;
    for (auto _ : state) ours.push_back(decodeOnceMs(level));
    std::vector<double> dj, full, startup;
    for (int i = 0; i < 15; ++i) dj.push_back(djpegOnceMs(level));
    for (int i = 0; i < 15; ++i) startup.push_back(djpegOnceMs(0, tinyJpeg()));
    for (int i = 0; i < 15; ++i) full.push_back(decodeOnceMs(0));
    const double o = median(ours), d = median(dj);
    state.counters["ours_ms"] = o;
    state.counters["djpeg_ms"] = d;
    state.counters["ratio"] = o / d;
    // Against djpeg's decoding alone (its start-up cost on a tiny file taken off).
    state.counters["ratio_net"] = o / (d - median(startup));
    state.counters["full_over_level"] = median(full) / o;
    state.SetLabel(std::string("level ") + imageScaleName(level));
}
BENCHMARK(BM_DecodeJpegIntoPool)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
