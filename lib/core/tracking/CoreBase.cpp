/*
 * Carries the energy's gradient from joints to pose parameters. computeEnergyAndGradient lets the
 * concrete core score the poses, then spreads each joint's gradient over the degrees of freedom
 * that influence it. With several poses, findNearestTimestamp first maps each frame time to an
 * existing pose entry.
 */
#include "core/tracking/CoreBase.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"

int64_t findNearestTimestamp(int64_t t, uint32_t poseIndex, const TimedStates& poses) {
    uint64_t best = std::numeric_limits<uint64_t>::max();
    int64_t result = std::numeric_limits<int64_t>::min();
    for (const auto& e : poses) {
        if (uint32_t(e.first.second) != poseIndex) continue;
        // Unsigned, so that timestamps at the ends of the range cannot overflow.
        const uint64_t d = e.first.first >= t ? uint64_t(e.first.first) - uint64_t(t) : uint64_t(t) - uint64_t(e.first.first);
        if (d < best) {
            best = d;
            result = e.first.first;
        }
    }
    return result;
}

float smoothStep(float edge0, float edge1, float x) {
    float t = (x - edge0) / (edge1 - edge0);
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) return 1.0f;
    return (3.0f - 2.0f * t) * t * t;
}

float CoreBase::computeEnergyAndGradient(uint32_t polyOrder, bool multiPose, std::vector<float>& gradient,
                                         const TimedStates& poses, float weight) {
    // Has to come first, since the loops below read the jointGradients belonging to these poses.
    const float E = computeEnergy(polyOrder, multiPose, poses);
    const Skeleton* skel = skeletonState.getRawSkeleton();
    const size_t J = skel ? skel->joints.size() : 0;
    const size_t P = skel ? skeletonState.getNumParameters() : 0;
    for (size_t t = 0; t < timestamps.size(); ++t) {
        int64_t k = timestamps[t];
        if (multiPose) k = findNearestTimestamp(timestamps[t], poseIndex, poses);
        size_t blockStart = 0;
        if (polyOrder != 0) {
            auto itt = poses.find({k, int32_t(poseIndex)});
            // Also stops the INT64_MIN that the search returns when no entry has this pose index.
            VELLIM_CHECK(itt != poses.end());
            // Each sample owns P consecutive parameters: with P = 40, sample 2 starts at 80 and
            // its dof 3 is entry 83.
            blockStart = P * size_t(itt->second.sampleIndex);
        }
        for (size_t j = 0; j < J; ++j) {
            const size_t jGradIndex = t * J + j;
            VELLIM_CHECK(jGradIndex < jointGradients.size());
            const float g = jointGradients[jGradIndex];
            // A single NaN would otherwise spread into every parameter that influences this joint.
            if (std::isnan(g)) continue;
            for (const Influence& inf : skel->joints[j].influences) {
                const size_t p = blockStart + size_t(inf.dof);
                if (p < gradient.size()) gradient[p] += g * inf.weight * weight;
            }
        }
    }
    return E * weight;
}
