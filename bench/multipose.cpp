// One multi-pose stage against the same work done pose by pose, in one run:
// four poses of the scaling figure, each seen by four cameras, solved
// together in one optimiser (one shared block of scale dofs, one block per
// pose; the silhouette, limit and floor terms of every pose) against four
// single-pose stages of the same terms, each with its own graph. Both run a
// fixed number of iterations. Target: <= 1.3x, i.e. gathering the poses in
// one parameter vector costs little beyond the terms themselves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BenchPairs.h"
#include "opt/actorinit/ActorInitialization.h"
#include "opt/actorinit/ScalingFigure.h"

namespace {

optimizationParams_t stage() {
    optimizationParams_t p;
    p.markerWeight = 1;
    p.silhouetteWeight = 1;
    p.bodyPartWeight = 1;
    p.limitWeight = 1;
    p.floorWeight = 4;
    p.boneGroups = 1;
    p.optimizeFlag = OPTIMIZE_POSE | OPTIMIZE_SCALING;
    p.useCuda = true;
    p.minIterations = p.maxIterations = 40;
    p.convergence = 0;
    p.similarity = 0.7f;
    p.pruning = 100;
    p.sampleResolution = 25;
    return p;
}

void BM_FourPoseStageVsFourSinglePoseStages(benchmark::State& state) {
    using namespace scalingfigure;
    auto model = makeFigure();
    const auto truths = fourPoses(*model, std::log2(1.1f), std::log2(0.95f));
    const auto starts = fourPoses(*model, 0, 0);
    trackingscene::SceneOptions o;
    o.width = 640;
    o.height = 360;
    const RenderedPoses scene = render(model, truths, starts, o);
    ActorInitialization together(500, 300), alone(500, 300);
    together.setCamerasAndBackgrounds(scene.cameras, scene.backgrounds);
    alone.setCamerasAndBackgrounds(scene.cameras, scene.backgrounds);
    const optimizationParams_t p = stage();
    bool failed = false;
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            5,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    multiposeResult_t r = together.runMultiposeOptimization(model, scene.poses, p);
                    failed = failed || !r.error.empty() || r.poses.size() != 4;
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (const multiposeData_t& pose : scene.poses) {
                        multiposeResult_t r = alone.runMultiposeOptimization(model, {pose}, p);
                        failed = failed || !r.error.empty() || r.poses.size() != 1;
                    }
                });
            });
        benchpairs::report(state, stats, "single_pose_stages");
        state.counters["ratio"] = stats.oursSeconds / stats.peerSeconds;
    }
    if (failed) state.SkipWithError("a stage failed");
}
BENCHMARK(BM_FourPoseStageVsFourSinglePoseStages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
