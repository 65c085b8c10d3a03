/*
 * Penalises body spheres that reach below the plane y = 0, by a cost linear in their depth.
 * energy() and derivatives() both return the negated weighted depth sum, and the gradient is that
 * of this negated value, so with a positive weight following it upwards lifts the spheres. The two
 * must keep the same contact test and the same factor c, or gradient and value no longer belong
 * together.
 */
#include "opt/flooropt/FloorContactOptimizeeNode.h"

#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/optimizer/Optimizer.h"

namespace {
constexpr float LN2 = 0.6931472f;
}

bool FloorContactOptimizeeNode::updateInputs() {
    VELLIM_CHECK(start <= end);
    for (ReceiverBase* r : getReceivers()) r->pull(start, end);
    // The term pulls nothing; the stopwatch still shows that it was asked.
    startSecondTiming();
    endSecondTiming();
    return true;
}

double FloorContactOptimizeeNode::energy(const TimedStates& states) {
    if (states.empty()) return 0.0;
    // The divisor counts all states passed in, also those the loop skips for another poseIndex;
    // the empty check above keeps it from being zero.
    const float c = weight * FLOOR_SCALE / static_cast<float>(states.size());
    double sum = 0.0;
    for (const auto& entry : states) {
        if (entry.first.second != poseIndex) continue;
        const SkeletonState& state = *entry.second.state;
        VELLIM_CHECK(state.isValid());
        const size_t n = state.getNumProxies();
        for (size_t i = 0; i < n; ++i) {
            const float y = state.proxyState.position[i][1];
            const float r = state.proxyState.variance[i];
            // A centre at 30 with radius 50 adds 20; a sphere just touching the floor adds
            // nothing.
            if (y - r < 0.0f) sum += static_cast<double>(r - y);
        }
    }
    return -sum * static_cast<double>(c);
}

float FloorContactOptimizeeNode::derivatives(std::vector<float>& gradient, const TimedStates& states) {
    if (states.empty()) return 0.0f;
    const float c = weight * FLOOR_SCALE / static_cast<float>(states.size());
    const bool sampled = !owner || owner->polyOrder != 0;
    float sum = 0.0f;
    for (const auto& entry : states) {
        if (entry.first.second != poseIndex) continue;
        const SkeletonState& state = *entry.second.state;
        VELLIM_CHECK(state.isValid());
        const Skeleton& skel = *state.getRawSkeleton();
        // The gradient holds one block of dofs per sample: with 50 dofs, dof 7 of sample 2 lands
        // at 107. At polyOrder 0 all states add into the first block.
        const size_t slice = sampled ? static_cast<size_t>(entry.second.sampleIndex) * skel.dofs.size() : 0;
        const SkeletonState::JointArrays& J = state.joints;
        const size_t n = state.getNumProxies();
        const int numJoints = skel.getNumJoints();
        for (size_t i = 0; i < n && i < skel.proxies.size(); ++i) {
            const Float3& s = state.proxyState.position[i];
            const float r = state.proxyState.variance[i];
            if (s[1] - r >= 0.0f) continue;
            sum += r - s[1];
            const Proxy& sphere = skel.proxies[i];
            // Each ancestor joint can move the sphere, so the walk climbs to the root; l is the
            // change of the sphere's lowest point per unit of the joint's value.
            for (int g = sphere.jointIndex; g >= 0 && g < numJoints; g = skel.joints[static_cast<size_t>(g)].parent) {
                const Joint& joint = skel.joints[static_cast<size_t>(g)];
                if (joint.influences.empty()) continue;
                float l = 0.0f;
                if (joint.type == 'v') {
                    // Growth lowers the sphere's bottom, hence the minus sign.
                    l = -sphere.size;
                } else {
                    const Float3& p = J.jointPositions[static_cast<size_t>(g)];
                    const Float3& a = J.globalAxes[static_cast<size_t>(g)];
                    switch (J.jointTypes[static_cast<size_t>(g)]) {
                    // The y part of axis x (sphere - joint): about +z, a sphere 100 further along
                    // x rises 100 per radian.
                    case 'r': l = a[0] * (p[2] - s[2]) - a[2] * (p[0] - s[0]); break;
                    // Scale is an exponent of two, so its derivative brings in ln 2.
                    case 's': l = (s[1] - p[1]) * LN2; break;
                    case 't': l = a[1]; break;
                    case 'v': l = 0.0f; break;
                    default: logFatalError("computing derivative of unknown joint type is hard"); break;
                    }
                }
                for (const Influence& inf : joint.influences) {
                    const size_t at = slice + static_cast<size_t>(inf.dof);
                    // Chain rule: one dof may drive several joints, so contributions add up.
                    if (inf.dof >= 0 && at < gradient.size()) gradient[at] += l * c * inf.weight;
                }
            }
        }
    }
    return -sum * c;
}
