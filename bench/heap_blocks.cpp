// The large blocks the GUI thread makes and frees at every frame (the camera
// preview's scaled image and its pixmap copy, per camera of the tiled view,
// small blocks between them that live on) with the live view's upkeep of the
// heap (the free pages go back every so many frames, and come back as fresh
// pages at the next frame) beside the peer without it, and beside a heap that
// maps every large block apart (fresh pages at every frame). Interleaved
// pairs in one process, the calling thread's processor time (page faults count
// there); each ratio is the peer's time over ours (below 1: ours costs more).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "BenchLoad.h"
#include "BenchPairs.h"
#include "platform/HeapPolicy.h"

namespace {

constexpr size_t kScaled = 2076672, kPixmap = 1556480; // as the program asks, 960 x 540 cameras
constexpr int kCameras = 4;
constexpr int kFrames = 2 * platform::HeapUpkeep::kFramesBetweenReleases;

std::deque<void*> kept; // the small blocks that live on, a window of them

double frames(platform::HeapUpkeep* upkeep) {
    return benchpairs::threadCpuSeconds([&] {
        for (int f = 0; f < kFrames; ++f) {
            for (int c = 0; c < kCameras; ++c) {
                void* scaled = std::malloc(kScaled);
                void* pixmap = std::malloc(kPixmap);
                if (!scaled || !pixmap) std::abort();
                std::memset(scaled, c + f, kScaled);
                std::memset(pixmap, c + f, kPixmap);
                benchmark::DoNotOptimize(scaled);
                benchmark::DoNotOptimize(pixmap);
                std::free(scaled);
                for (int i = 0; i < 5; ++i) kept.push_back(std::malloc(100));
                std::free(pixmap);
            }
            while (kept.size() > 20000) {
                std::free(kept.front());
                kept.pop_front();
            }
            if (upkeep) upkeep->frameShown();
        }
    });
}

void useDefaultThresholds() {
    // The defaults once a viewport's frame buffer was freed: large blocks from
    // the arenas, their freed top kept.
    ::mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

void BM_UpkeepAgainstNone(benchmark::State& state) {
    useDefaultThresholds();
    benchpairs::PairStats s;
    for (auto _ : state) {
        s = benchpairs::timePairs(
            15,
            [&] {
                platform::HeapUpkeep upkeep;
                return frames(&upkeep);
            },
            [&] { return frames(nullptr); });
    }
    benchpairs::report(state, s, "none");
    state.counters["ours_ms_per_frame"] = s.oursSeconds * 1000 / kFrames;
    state.counters["none_ms_per_frame"] = s.peerSeconds * 1000 / kFrames;
    std::printf("upkeep against none: load %s\n", benchload::loadAverage().c_str());
}
BENCHMARK(BM_UpkeepAgainstNone)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UpkeepAgainstMappingApart(benchmark::State& state) {
    benchpairs::PairStats s;
    for (auto _ : state) {
        s = benchpairs::timePairs(
            9,
            [&] {
                useDefaultThresholds();
                platform::HeapUpkeep upkeep;
                return frames(&upkeep);
            },
            [&] {
                ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
                ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
                return frames(nullptr);
            });
    }
    useDefaultThresholds();
    benchpairs::report(state, s, "mapped");
    state.counters["ours_ms_per_frame"] = s.oursSeconds * 1000 / kFrames;
    state.counters["mapped_ms_per_frame"] = s.peerSeconds * 1000 / kFrames;
    std::printf("upkeep against mapping apart: load %s\n", benchload::loadAverage().c_str());
}
BENCHMARK(BM_UpkeepAgainstMappingApart)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
