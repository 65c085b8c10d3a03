// One played frame of three actors broadcast to four pose callbacks
// (broadcastPoseToPlugins: streaming checks, time base, record, scale,
// registry copy, the calls, frame statistics) beside the bare work of the
// same frame: the record built and handed to the four callbacks directly.
// The broadcast's own cost is the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "BenchPairs.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "orvanti/Orvanti.h"
#include "plugininterface/PluginCallbacks.h"
#include "plugininterface/PluginInterface.h"
#include "shotmanagement/PluginBroadcast.h"

namespace {

// Volatile makes the compiler keep each load and store, so the callbacks' reads of the record
// cannot be optimised away.
volatile int32_t sink = 0;
void callback1(OrvantiPose* p, int32_t q) { sink = sink + p->numTransforms + q; }
void callback2(OrvantiPose* p, int32_t q) { sink = sink + int32_t(p->timestamp) + q; }
// Reads the first transform unconditionally, so a record needs at least one.
void callback3(OrvantiPose* p, int32_t q) { sink = sink + int32_t(p->transforms[0].translation[1]) + q; }
void callback4(OrvantiPose* p, int32_t q) { sink = sink + p->actor + q; }
// Both timed sides go through this one table, so they run the same four functions.
const OrvantiPoseCallback callbacks[] = {callback1, callback2, callback3, callback4};

void BM_PoseBroadcastOfThreeActorsToFourCallbacks(benchmark::State& state) {
    logLevel = 1;
    auto skeleton = std::make_shared<Skeleton>();
    std::vector<float> pose;
    try {
        skeleton->loadSkeletonFile(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.skel", 1.0f);
        skeleton->loadParametersFile(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.dofs", pose);
    } catch (const std::exception& e) {
        // Returning here leaves nothing to undo, as the callbacks are registered only further
        // down.
        state.SkipWithError(e.what());
        return;
    }
    pose.resize(size_t(skeleton->getNumDofs()), 0.0f);
    Shot* live = Shot::getLiveShot();
    std::vector<int> ids;
    for (int a = 0; a < 3; ++a) {
        // A copy of the skeleton per actor, so the three do not share one object.
        const int id = live->addSkeleton(std::make_shared<Skeleton>(*skeleton), pose, ACTOR_MODE_TRACKING);
        live->setPose(id, pose, 1);
        ids.push_back(id);
    }
    // The fixed seed repeats the same pose sequence on every run with the same library.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> angle(-0.5f, 0.5f);
    std::vector<std::vector<float>> poses(48, pose);
    // The first six values of each pose stay as loaded; only the later ones are varied.
    for (auto& p : poses)
        for (size_t d = 6; d < p.size(); ++d) p[d] += angle(rng);
    UiSettings::instance().defineBool("streaming/useLiveShot", true);
    for (OrvantiPoseCallback c : callbacks) pulseRegisterPoseCallback(c);
    // Baking each actor is paid once, not per frame.
    for (int id : ids) std::free(plugininterface::makePluginPose(id, pose, 0, 1));

    // Both sides advance this one counter, 30 poses per pass (10 frames x 3 actors). As 30 and 48
    // are multiples of 3, each actor keeps to its own 16 poses: the first gets 0, 3, ... 45.
    size_t k = 0;
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            41,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int r = 0; r < 10; ++r)
                        for (int id : ids) broadcastPoseToPlugins(id, poses[k++ % poses.size()], 1000 + r, 1, true);
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int r = 0; r < 10; ++r)
                        for (int id : ids) {
                            // Same timestamp and trailing argument as the broadcast above. One
                            // record serves all four callbacks, and this loop owns it, so it is
                            // freed only after the last call.
                            OrvantiPose* record =
                                plugininterface::makePluginPose(id, poses[k++ % poses.size()], 1000 + r, 1);
                            for (OrvantiPoseCallback c : callbacks) c(record, 1);
                            std::free(record);
                        }
                });
            });
        // The ratio below inverts the median speed: 0.8 gives 1.25, and a median of 0 reports 0
        // instead of dividing by it.
        benchpairs::report(state, stats, "record_and_direct_calls");
        // At most 1.2 times the bare work.
        state.counters["cost_ratio"] = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0;
    }
    // Pairs with the registration above, so later broadcasts in this process no longer reach these
    // callbacks.
    for (OrvantiPoseCallback c : callbacks) pulseUnregisterPoseCallback(c);
}
// One iteration is enough because the repetition happens inside the timed pairs.
BENCHMARK(BM_PoseBroadcastOfThreeActorsToFourCallbacks)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
