#pragma once
// Working data shared by the steps of one bake (not part of the public header).
#include <string>
#include <unordered_set>
#include <vector>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/skeleton/Joint.h"
#include "core/skeleton/SkeletonTypes.h"

class Skeleton;

namespace bake {

// The inverse of an affine transform whose linear part is invertible (rotation
// times scale), applied to a point.
inline Float3 inverseTransformPoint(const Transform4f& g, const Float3& p) {
    const float a = g[0], b = g[4], c = g[8], d = g[1], e = g[5], f = g[9], h = g[2], i = g[6], k = g[10];
    const float det = a * (e * k - f * i) - b * (d * k - f * h) + c * (d * i - e * h);
    const Float3 q{p[0] - g[12], p[1] - g[13], p[2] - g[14]};
    if (det == 0.0f) return q;
    const float inv = 1.0f / det;
    return Float3{((e * k - f * i) * q[0] - (b * k - c * i) * q[1] + (b * f - c * e) * q[2]) * inv,
                  (-(d * k - f * h) * q[0] + (a * k - c * h) * q[1] - (a * f - c * d) * q[2]) * inv,
                  ((d * i - e * h) * q[0] - (a * i - b * h) * q[1] + (a * e - b * d) * q[2]) * inv};
}

struct Work {
    // Keep flag per input joint.
    std::vector<char> keep;
    int numReduced = 0;
    // The joints of the baked skeleton under construction.
    std::vector<Joint> reduced;
    // Names of the joints re-rooting moved below another joint of their path.
    std::unordered_set<std::string> movedNames;
    // Per input joint, the baked joint whose frame is the one the input joint's
    // attachments (proxies, markers) move with; empty when it is jointMap.
    // Re-rooting shifts the frames along the reversed path by one joint.
    std::vector<int32_t> attachMap;
};

// Re-roots and reorders work.reduced, renumbering result.jointMap. Answers false
// (and changes nothing) when the chosen joints cannot be re-rooted.
bool reroot(Work& work, BakeResult& result, const bakeSkeletonOptions& options, const Skeleton& input);

// Installs the reduced joints in skel and carries limits, proxies, markers,
// levels, per-joint points, actor ranges and task chains over.
// input/inputState: the skeleton before the bake and its state at the baking pose.
void carryOver(Work& work, BakeResult& result, const bakeSkeletonOptions& options, const Skeleton& input,
               const SkeletonState& inputState, const std::shared_ptr<Skeleton>& skel);

} // namespace bake
