// The settings of the snap phases and the timestamp window of a snap.
#include <algorithm>

#include "core/buffer/Buffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/stream/VellimOStream.h"
#include "opt/actorinit/ActorInitialization.h"

// Builds the settings of one optimisation run. The phase number indexes the tables below, so the
// range check has to come first. snapPoseFinish asks for phases 1 and 2 when the request scales.
optimizationParams_t ActorInitialization::SnapActor(const snapParams_t& request, int phase) {
    if (phase < 0 || phase > 2) raiseError("SnapActor: unknown phase!");
    // Phase 0 finds the person, phase 1 settles the pose on the floor, phase 2
    // refines the proxies' variances with the matte.
    static const int MIN_ITERATIONS[3] = {150, 70, 50};
    static const int MAX_ITERATIONS[3] = {500, 140, 120};
    static const float CONVERGENCE[3] = {50, 20, 10};
    static const float PRUNING[3] = {400, 130, 150};
    optimizationParams_t p;
    p.imageWeight = request.hasColors ? 1.0f : 0.0f;
    p.markerWeight = 1;
    p.silhouetteWeight = 1;
    p.bodyPartWeight = 1;
    p.limitWeight = 1;
    p.collisionWeight = 0;
    p.floorWeight = phase == 0 ? 1.0f : 4.0f;
    p.boneGroups = 1;
    // Phase 2 optimises scaling and variances whatever request.doScaling says, while the other
    // phases add scaling only on request.
    if (phase == 2)
        p.optimizeFlag = OPTIMIZE_POSE | OPTIMIZE_SCALING | OPTIMIZE_AUGMENT_VARIANCES;
    else
        p.optimizeFlag = request.doScaling ? (OPTIMIZE_POSE | OPTIMIZE_SCALING) : OPTIMIZE_POSE;
    p.useCuda = true;
    p.showNodeTimes = false;
    p.matteOption = phase == 2;
    p.minIterations = MIN_ITERATIONS[phase];
    p.maxIterations = MAX_ITERATIONS[phase];
    p.convergence = CONVERGENCE[phase];
    p.similarity = 0.7f;
    p.pruning = PRUNING[phase];
    p.sampleResolution = 25;
    return p;
}

// Null buffers are skipped, and with no buffer left both outputs stay 0, which also keeps the
// division below from dividing by zero.
void ActorInitialization::meanTimestampAndWindow(const std::vector<std::shared_ptr<Buffer>>& buffers, int64_t& mean,
                                                 int64_t& window) {
    mean = 0;
    window = 0;
    int64_t sum = 0, count = 0;
    int64_t lowest = INT64_MAX, highest = INT64_MIN;
    for (const auto& b : buffers) {
        if (!b) continue;
        const int64_t t = b->getTimestamp();
        sum += t;
        ++count;
        lowest = std::min(lowest, t);
        highest = std::max(highest, t);
    }
    if (count == 0) return;
    mean = sum / count;
    // Timestamps 100, 110 and 120 give mean 110 and window 14, from (120 - 100 + 2) * 0.66 = 14.52
    // cut to an integer. The added 2 keeps the window at 1 for a single buffer.
    window = int64_t(double(highest - lowest + 2) * 0.66);
}
