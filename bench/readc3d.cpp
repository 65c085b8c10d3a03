// Reading the markers of a C3D file of another tool (every point selected by
// its label) beside a bare read of the file's bytes into memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "io/readc3d/ReadC3D.h"

namespace {

// From the source tree, wherever the benchmark runs (a compiler cache may make
// __FILE__ a relative path).
std::string externalC3D(const char* name) { return std::string(ORVANTI_SOURCE_DIR) + "/../shared/external/c3d/" + name; }

// Seconds of one read, or -1 when it failed. The stored Optotrak sample is cut
// short, which ends the read with an exception after the frames it holds.
double ours(const std::string& path, const std::vector<std::string>& names, size_t& frames) {
    return benchpairs::seconds([&] {
        std::vector<std::shared_ptr<MarkerBuffer>> buffers;
        std::vector<std::string> labels;
        try {
            readC3D(nullptr, path, 0, -1.0, names, buffers, labels, "", nullptr);
        } catch (const VellimException&) {
        }
        frames = buffers.size();
        benchmark::DoNotOptimize(buffers.data());
    });
}

double bare(const std::string& path) {
    return benchpairs::seconds([&] {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return;
        std::vector<char> bytes(1 << 16);
        std::string all;
        size_t n;
        while ((n = std::fread(bytes.data(), 1, bytes.size(), f)) > 0) all.append(bytes.data(), n);
        std::fclose(f);
        benchmark::DoNotOptimize(all.data());
    });
}

void BM_ReadC3D(benchmark::State& state, const char* name) {
    const std::string path = externalC3D(name);
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        state.SkipWithError("the C3D file is not in ../shared/external/c3d");
        return;
    }
    const int oldLevel = logLevel.exchange(LOG_ERROR); // the reader's notes are not what is timed
    std::vector<std::string> labels;
    {
        std::vector<std::shared_ptr<MarkerBuffer>> buffers;
        try {
            readC3D(nullptr, path, 0, -1.0, {}, buffers, labels, "", nullptr);
        } catch (const VellimException&) {
        }
    }
    size_t frames = 0;
    for (auto _ : state) {
        const benchpairs::PairStats s = benchpairs::timePairs(
            15, [&] { return ours(path, labels, frames); }, [&] { return bare(path); });
        benchpairs::report(state, s, "bare_read");
        state.counters["slowdown"] = s.speedMedian > 0 ? 1.0 / s.speedMedian : 0.0;
    }
    state.counters["frames"] = double(frames);
    logLevel = oldLevel;
}

} // namespace

BENCHMARK_CAPTURE(BM_ReadC3D, Optotrak, "Optotrak.c3d")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadC3D, FP_Type1, "FP_Type1.c3d")->Iterations(1)->Unit(benchmark::kMillisecond);
