// Reading the markers of a C3D file (every point selected by its label) beside
// a bare read of the file's bytes into one buffer of its size: a whole file of the program's own
// C3D writer (a humanoid's markers over a take of several thousand frames), and
// the files of other tools. Those are small, so fixed costs weigh on them, and
// the Optotrak sample is cut short, which ends its read with an exception; the
// target (at most 3 times the bare read) is the whole file's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BenchLoad.h"
#include "BenchPairs.h"
#include "BenchScratch.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/motion/C3DWriter.h"
#include "io/readc3d/ReadC3D.h"

namespace {

// From the source tree, wherever the benchmark runs (a compiler cache may make
// __FILE__ a relative path).
std::string externalC3D(const char* name) { return std::string(ORVANTI_SOURCE_DIR) + "/../shared/external/c3d/" + name; }

// Seconds of one read. The stored Optotrak sample is cut short, which ends the
// read with an exception after the frames it holds. Freeing the frames read is
// the caller's business and is left out of the time.
double ours(const std::string& path, const std::vector<std::string>& names, size_t& frames) {
    std::vector<std::shared_ptr<MarkerBuffer>> buffers;
    std::vector<std::string> labels;
    const double t = benchpairs::seconds([&] {
        try {
            readC3D(nullptr, path, 0, -1.0, names, buffers, labels, "", nullptr);
        } catch (const VellimException&) {
        }
        benchmark::DoNotOptimize(buffers.data());
    });
    frames = buffers.size();
    return t;
}

using benchload::loadAverage;

// A take of the writer: the humanoid's virtual markers over frames frames at
// 120 Hz, the body walking and swinging its joints. Written once per run into a
// scratch folder that goes at exit; empty when it could not be written.
std::string writerFile(int frames) {
    static std::string path;
    if (!path.empty()) return path;
    char folder[] = "/tmp/orvanti_bench_readc3dXXXXXX";
    if (!mkdtemp(folder)) return {};
    benchscratch::removeAtExit(folder);
    std::shared_ptr<Skeleton> s = skeltest::makeHumanoid();
    std::vector<SkeletonMarker> markers;
    makeVirtualMarkers(*s, markers);
    s->markers = markers;
    const size_t dofs = size_t(s->getNumDofs());
    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    for (int f = 0; f < frames; ++f) {
        std::vector<float> p(dofs);
        for (size_t k = 0; k < dofs; ++k) p[k] = 0.3f * std::sin(0.05f * float(f) + float(k));
        if (dofs > 0) p[0] = 10.0f * float(f); // forward along the take
        poses.push_back(std::make_shared<PoseBuffer>(p, int64_t(f) * 8333, 8333));
    }
    const std::string file = std::string(folder) + "/take.c3d";
    C3DWriter w(file, Rational{120, 1}, 1.0, 2, 1);
    w.setCharacter(s);
    if (!w.write(poses)) return {};
    path = file;
    return path;
}

// The plain read the reader is measured against: the file's bytes into one
// buffer of the file's size, in one read. Appending blocks to a growing string
// would copy the bytes again as it grows and so make the reader look faster.
double bare(const std::string& path) {
    return benchpairs::seconds([&] {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return;
        struct stat st;
        if (::fstat(::fileno(f), &st) != 0 || st.st_size <= 0) {
            std::fclose(f);
            return;
        }
        std::vector<char> bytes(size_t(st.st_size));
        size_t got = 0, n;
        while (got < bytes.size() && (n = std::fread(bytes.data() + got, 1, bytes.size() - got, f)) > 0) got += n;
        std::fclose(f);
        benchmark::DoNotOptimize(bytes.data());
    });
}

void readBesideBare(benchmark::State& state, const std::string& path, const char* name) {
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
        std::printf("readC3D %s: %zu frames of %zu points, %.3f ms beside a bare read %.3f ms, ratio %.2f (pairs %.2f "
                    "to %.2f)%s; load average %s\n",
                    name, frames, labels.size(), s.oursSeconds * 1000, s.peerSeconds * 1000,
                    state.counters["slowdown"].value, s.speedHigh > 0 ? 1.0 / s.speedHigh : 0.0,
                    s.speedLow > 0 ? 1.0 / s.speedLow : 0.0, std::string(name) == "writer" ? ", target <= 3" : "",
                    loadAverage().c_str());
    }
    state.counters["frames"] = double(frames);
    logLevel = oldLevel;
}

void BM_ReadC3D(benchmark::State& state, const char* name) {
    const std::string path = externalC3D(name);
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        state.SkipWithError("the C3D file is not in ../shared/external/c3d");
        return;
    }
    readBesideBare(state, path, name);
}

void BM_ReadC3DOfTheWriter(benchmark::State& state) {
    const std::string path = writerFile(6000);
    if (path.empty()) {
        state.SkipWithError("the writer's take could not be written");
        return;
    }
    readBesideBare(state, path, "writer");
}

} // namespace

BENCHMARK(BM_ReadC3DOfTheWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadC3D, Optotrak, "Optotrak.c3d")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadC3D, FP_Type1, "FP_Type1.c3d")->Iterations(1)->Unit(benchmark::kMillisecond);
