// Thirty frames of shot tracking through the shot controller (its thread,
// frame triggers, pose source and callbacks) against the same thirty solves
// called directly on the graph, in one run as interleaved pairs. Each frame
// is one optimiser solve (50 to 100 iterations) of the 70-joint humanoid
// against 40 markers, started from the previous frame's pose by a last-pose
// predictor. Both sides are timed in processor seconds of the whole process
// (the controller's work runs on its own thread while the caller waits), the
// measure a loaded machine disturbs least. Target: controller / direct <= 1.1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "BenchPairs.h"
#include "MarkerScenario.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/tracking/TrackingNodes.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {

constexpr int FRAMES = 30;

using benchmarkers::Scenario;

// Answers the frame trigger with the tracked pose nearest in time (the start
// pose before the first frame).
class LastPosePredictor : public Node {
public:
    LastPosePredictor(EmitterNode<PoseBuffer>& tracked_, std::vector<float> start_)
        : trigger("trigger", this), pose("pose", this), tracked(tracked_), start(std::move(start_)) {
        setName("predictor");
        pose.setCacheSize(2);
    }
    void process(int64_t s, int64_t e) override {
        const int64_t t = trigger.data.empty() ? (s + e) / 2 : trigger.data[0]->getTimestamp();
        scratch.clear();
        tracked.emitter.getIntervalWithoutUpdate(TIMESTAMP_MIN, TIMESTAMP_MAX, scratch);
        const std::vector<float>* values = &start;
        int64_t best = INT64_MAX;
        for (const auto& b : scratch) {
            const int64_t d = std::llabs(b->getTimestamp() - t);
            if (d < best) {
                best = d;
                values = &static_cast<PoseBuffer&>(*b).pose;
            }
        }
        pose.addData(std::make_shared<PoseBuffer>(*values, t, 10000));
    }
    receiver<ExtendedBuffer> trigger;
    EmitterBase pose;
    EmitterNode<PoseBuffer>& tracked;
    std::vector<float> start;
    std::vector<std::shared_ptr<Buffer>> scratch;
};

struct Rig {
    EmitterNode<SkeletonBuffer> skeletons{"skeletons"};
    EmitterNode<PoseBuffer> tracked{"tracked poses"};
    EmitterNode<ExtendedBuffer> trigger{"trigger"};
    EmitterNode<MarkerBuffer> markerSource{"markers"};
    LastPosePredictor predictor;
    ls_optimizer opt;
    MarkerOptimizeeNode term;
    TrackingController controller;
    receiver<PoseBuffer> direct{"direct"};
    VellimSemaphore finished{0};
    int outputs = 0;
    // Optimiser iterations of the last run of each side (the same work on both).
    int controllerIterations = 0, directIterations = 0;

    explicit Rig(const Scenario& s) : predictor(tracked, s.start) {
        opt.setName("optimizer tracking");
        opt.setCacheSize("pose", 2);
        skeletons.setCacheSize("emitter", 2);
        markerSource.setCacheSize("emitter", 2);
        trigger.setCacheSize("emitter", 2);
        connectNodes(&predictor, "trigger", &trigger, "emitter");
        connectNodes(&opt, "skeleton", &skeletons, "emitter");
        connectNodes(&opt, "initpose", &predictor, "pose");
        connectNodes(&term, "marker", &markerSource, "emitter");
        opt.addOptimizee(&term);
        opt.setMinIterations(50);
        opt.setMaxIterations(100);
        opt.setConvergence(1);
        skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(s.skel, 0));
        markerSource.emitter.addBuffer(std::make_shared<MarkerBuffer>(s.markers, 0));

        controller.poseSourceNode = &tracked;
        controller.frameTriggerNode = &trigger;
        connectReceiverDirectly(&controller.resultPoseReceiver, &opt, "pose");
        connectReceiverDirectly(&direct, &opt, "pose");
        controller.framerate = Rational{25, 1};
        controller.halfFramePeriod = 20002;
        controller.lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        controller.validateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        controller.poseCallbacks.emplace_back(1, [this](trackingOutput_t&) {
            ++outputs;
            controllerIterations += opt.lastIterations;
        });
        controller.finishedCallbacks.emplace_back(1, [this] { finished.signal(); });
    }

    // Both sides start from an empty graph so each solves the same frames.
    void clear() {
        tracked.emitter.clearCache();
        trigger.resetEmitters();
        predictor.resetEmitters();
        opt.resetEmitters();
        outputs = 0;
    }

    double throughController() {
        clear();
        controllerIterations = 0;
        const double t = benchpairs::cpuSeconds([&] {
            controller.startThread(0, FRAMES - 1, 0, 0);
            finished.wait();
        });
        controller.finish();
        return outputs == FRAMES ? t : -1;
    }

    double directly() {
        clear();
        tracked.emitter.setCacheSize(FRAMES + 1);
        int solved = 0;
        directIterations = 0;
        const double t = benchpairs::cpuSeconds([&] {
            for (int f = 0; f < FRAMES; ++f) {
                const int64_t ts = int64_t(f) * 40000, w = 20002;
                trigger.resetEmitters();
                trigger.emitter.addBuffer(std::make_shared<ExtendedBuffer>(BUFFER_TYPE_EXTENDED_TRACKING, ts, w));
                direct.pull(ts - w, ts + w);
                if (direct.data.size() != 1) continue;
                directIterations += opt.lastIterations;
                tracked.addBuffer(direct.data[0]);
                ++solved;
            }
        });
        return solved == FRAMES ? t : -1;
    }
};

void BM_BoundedTracking(benchmark::State& state) {
    const Scenario s;
    Rig rig(s);
    benchpairs::PairStats stats;
    bool failed = false;
    for (auto _ : state) {
        stats = benchpairs::timePairs(
            6, [&] { return rig.throughController(); }, [&] { return rig.directly(); }, &failed);
    }
    if (failed) {
        state.SkipWithError("a run did not track every frame");
        return;
    }
    const double ratio = stats.oursSeconds / stats.peerSeconds;
    state.counters["controller_ms"] = stats.oursSeconds * 1e3;
    state.counters["direct_ms"] = stats.peerSeconds * 1e3;
    state.counters["ratioControllerToDirect"] = ratio;
    std::printf("%d frames: controller %.1f ms, direct %.1f ms, ratio %.3f (target <= 1.1); "
                "optimiser iterations %d and %d\n",
                FRAMES, stats.oursSeconds * 1e3, stats.peerSeconds * 1e3, ratio, rig.controllerIterations,
                rig.directIterations);
}
BENCHMARK(BM_BoundedTracking)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
