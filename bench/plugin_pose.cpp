// The pose record a plug-in receives for every played frame of an actor
// (makePluginPose of the default character), beside one forward-kinematics
// update of the same skeleton in the same pose: the record's cost over the
// kinematics it is built from.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "BenchPairs.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "plugininterface/PluginInterface.h"

namespace {

void BM_PluginPoseOfTheDefaultCharacter(benchmark::State& state) {
    logLevel = 1;
    auto skeleton = std::make_shared<Skeleton>();
    std::vector<float> pose;
    try {
        skeleton->loadSkeletonFile(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.skel", 1.0f);
        skeleton->loadParametersFile(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.dofs", pose);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    pose.resize(size_t(skeleton->getNumDofs()), 0.0f);
    Shot* live = Shot::getLiveShot();
    const int id = live->addSkeleton(skeleton, pose, ACTOR_MODE_TRACKING);
    live->setPose(id, pose, 1);
    const std::shared_ptr<const Skeleton> posed = live->getSkeletonShared(id);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-0.6f, 0.6f);
    std::vector<std::vector<float>> poses(64, pose);
    for (auto& p : poses)
        for (size_t d = 0; d < p.size(); ++d)
            if (!posed->dofs[d].isShared()) p[d] += angle(rng);
    // The first record bakes the actor; that is paid once per actor, not per frame.
    std::free(plugininterface::makePluginPose(id, poses[0], 0, 1));
    SkeletonState kinematics(posed, pose);

    size_t k = 0;
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            41,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int r = 0; r < 20; ++r) {
                        OrvantiPose* record = plugininterface::makePluginPose(id, poses[k++ % poses.size()], 0, 1);
                        benchmark::DoNotOptimize(record);
                        std::free(record);
                    }
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int r = 0; r < 20; ++r) {
                        kinematics.update(poses[k++ % poses.size()]);
                        benchmark::DoNotOptimize(kinematics.jointPositions().globalTransforms.data());
                    }
                });
            });
        benchpairs::report(state, stats, "state_update");
        // At most three kinematics updates' worth per record.
        state.counters["cost_ratio"] = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0;
    }
}
BENCHMARK(BM_PluginPoseOfTheDefaultCharacter)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
