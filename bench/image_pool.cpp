// The image pool as playback uses it: eight decoding threads each take a
// block of a 1080p frame per frame from the pool, write it whole (as a
// decoder does) and give their oldest back, four held per camera (the frame
// cache's share). Two phases: a shot just opened, whose frame size is new to
// the pool (every block taken fresh, until the first ones come back), and
// steady playback after it (every block recycled). Ours: the pool as the
// program has it, its large blocks mapped apart; the peer: the same pool with
// its blocks from the C heap, as it took them before. Between runs the shot
// closes as the program closes one (its blocks released, the heap's free
// pages with them), so that every run opens afresh. Interleaved pairs in one
// process, wall time of all the threads; each ratio is the peer's time over
// ours (below 1: ours costs more).
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "BenchLoad.h"
#include "BenchPairs.h"
#include "core/image/vellimMemPool.h"

namespace {

constexpr int kCameras = 8;
constexpr size_t kFrameBytes = size_t(1920) * 3 * 1080;
constexpr size_t kHeld = 4;
constexpr int kOpeningFrames = 8, kSteadyFrames = 40;

void* fromTheHeap(size_t bytes) { return std::malloc(bytes); }

// Seconds of the phase's frames on all cameras; the opening's frames run
// first in both phases, timed only in the first.
double play(bool mappedApart, bool steady) {
    vellimMemPool::setHeapAllocatorForTesting(mappedApart ? nullptr : &fromTheHeap);
    std::vector<std::deque<void*>> held(kCameras);
    auto frames = [&](int count) {
        return benchpairs::seconds([&] {
            std::vector<std::thread> threads;
            for (int c = 0; c < kCameras; ++c)
                threads.emplace_back([&, c] {
                    for (int f = 0; f < count; ++f) {
                        void* b = vellimMemPool::allocate(kFrameBytes);
                        if (!b) std::abort();
                        std::memset(b, c + f, kFrameBytes);
                        held[size_t(c)].push_back(b);
                        if (held[size_t(c)].size() > kHeld) {
                            vellimMemPool::free(held[size_t(c)].front());
                            held[size_t(c)].pop_front();
                        }
                    }
                });
            for (auto& t : threads) t.join();
        });
    };
    const double opening = frames(kOpeningFrames);
    const double s = steady ? frames(kSteadyFrames) : opening;
    for (auto& h : held)
        for (void* b : h) vellimMemPool::free(b);
    vellimMemPool::releaseAfterShotClosed();
    vellimMemPool::finishReleases();
    vellimMemPool::setHeapAllocatorForTesting(nullptr);
    return s;
}

void run(benchmark::State& state, bool steady) {
    benchpairs::PairStats s;
    for (auto _ : state) s = benchpairs::timePairs(9, [&] { return play(true, steady); }, [&] { return play(false, steady); });
    benchpairs::report(state, s, "heap");
    const int frames = kCameras * (steady ? kSteadyFrames : kOpeningFrames);
    state.counters["ours_ms_per_image"] = s.oursSeconds * 1000 / frames;
    state.counters["heap_ms_per_image"] = s.peerSeconds * 1000 / frames;
    std::printf("%s, blocks mapped apart against blocks from the heap: load %s\n",
                steady ? "steady playback" : "a shot opened", benchload::loadAverage().c_str());
}

void BM_PoolShotOpened(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_PoolShotOpened)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PoolSteadyPlayback(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_PoolSteadyPlayback)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
