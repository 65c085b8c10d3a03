// 1000 frames pulled one at a time through a three-node chain (a source that
// makes one pose per frame and two pass-throughs, caches of 8 entries) by a
// free-standing pose receiver, next to a bare loop that makes the same poses
// and hands the shared pointers through three calls. The ratio is the cost of
// the graph's locking, interval arithmetic and caching per frame (target at
// most 3).
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Node.h"
#include "core/graph/Receiver.h"
#include "core/misc/log.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int FRAMES = 1000;
constexpr int DOFS = 60;
constexpr unsigned CACHE = 8;

std::shared_ptr<PoseBuffer> makePose(int64_t t) {
    std::vector<float> v(DOFS, static_cast<float>(t));
    return std::make_shared<PoseBuffer>(v, t, 0);
}

class Source : public Node {
public:
    Source() : out("out", this) {
        setName("source");
        out.setCacheSize(CACHE);
    }
    void process(int64_t s, int64_t e) override {
        for (int64_t t = s; t <= e; ++t) out.addData(makePose(t));
    }
    EmitterBase out;
};

class Pass : public Node {
public:
    explicit Pass(const char* n) : in("in", this), out("out", this) {
        setName(n);
        out.setCacheSize(CACHE);
    }
    void process(int64_t, int64_t) override {
        for (auto& b : in.data) out.addData(b);
    }
    receiver<PoseBuffer> in;
    EmitterBase out;
};

struct Chain {
    Source source;
    Pass first{"first"};
    Pass second{"second"};
    receiver<PoseBuffer> sink{"sink"};
    Chain() {
        connectNodes(&first, "in", &source, "out");
        connectNodes(&second, "in", &first, "out");
        connectReceiverDirectly(&sink, &second, "out");
    }
};

double pullThroughGraph() {
    Chain chain;
    double checksum = 0;
    for (int64_t f = 0; f < FRAMES; ++f) {
        chain.sink.pull(f, f);
        checksum += chain.sink.data.front()->pose[0];
    }
    return checksum;
}

// The bare peer: the same poses, three hand-overs of the shared pointer.
__attribute__((noinline)) std::shared_ptr<PoseBuffer> handOver1(std::shared_ptr<PoseBuffer> p) { return p; }
__attribute__((noinline)) std::shared_ptr<PoseBuffer> handOver2(std::shared_ptr<PoseBuffer> p) {
    return handOver1(std::move(p));
}
__attribute__((noinline)) std::shared_ptr<PoseBuffer> handOver3(std::shared_ptr<PoseBuffer> p) {
    return handOver2(std::move(p));
}

double bareLoop() {
    double checksum = 0;
    std::vector<std::shared_ptr<PoseBuffer>> data;
    for (int64_t f = 0; f < FRAMES; ++f) {
        data.clear();
        data.push_back(handOver3(makePose(f)));
        checksum += data.front()->pose[0];
    }
    return checksum;
}

template <class F> double secondsOf(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_GraphPull1000Frames(benchmark::State& state) {
    logLevel = 1;
    for (auto _ : state) benchmark::DoNotOptimize(pullThroughGraph());
    // The two sides run in turn, the one that goes first alternating, so that
    // a change of the machine's load weighs on both alike: the best run of each
    // side, and the median of the ratios of the pairs.
    double bare = 1e30, graph = 1e30;
    std::vector<double> ratios;
    for (int r = 0; r < 50; ++r) {
        double b, g;
        if (r % 2 == 0) {
            b = secondsOf(bareLoop);
            g = secondsOf(pullThroughGraph);
        } else {
            g = secondsOf(pullThroughGraph);
            b = secondsOf(bareLoop);
        }
        bare = std::min(bare, b);
        graph = std::min(graph, g);
        ratios.push_back(g / b);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["bare_us"] = bare * 1e6;
    state.counters["graph_us"] = graph * 1e6;
    state.counters["ratioToBare"] = graph / bare;
    state.counters["ratioPairsMedian"] = 0.5 * (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]);
}
BENCHMARK(BM_GraphPull1000Frames)->Unit(benchmark::kMicrosecond);

void BM_BareLoop1000Frames(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bareLoop());
}
BENCHMARK(BM_BareLoop1000Frames)->Unit(benchmark::kMicrosecond);

} // namespace
