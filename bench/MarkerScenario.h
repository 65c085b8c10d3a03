/*
 * Draws a true pose, poses the skeleton with it to compute marker targets, then disturbs a copy of
 * that pose as the solver's starting point. rms() scores any pose by posing the same skeleton
 * again, so the true pose scores about zero.
 */
#pragma once
// The marker scene the optimiser benchmarks solve: the 70-joint humanoid in a
// known pose, forty MARKER_3D markers on it, and a start pose whose rotations
// are 0.1 rad off.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"

namespace benchmarkers {

struct Scenario {
    std::shared_ptr<Skeleton> skel = skeltest::makeHumanoid();
    std::vector<float> truth, start;
    std::vector<Marker> markers;

    Scenario() {
        // The fixed seed repeats the same scene for each Scenario; adding or reordering draws
        // changes the pose and the start signs.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pose(-0.3f, 0.3f);
        truth.resize(size_t(skel->getNumDofs()));
        // The first three values span -6 to 6, the rest -0.3 to 0.3.
        for (size_t i = 0; i < truth.size(); ++i) truth[i] = i < 3 ? 20.0f * pose(rng) : pose(rng);
        SkeletonState posed(skel.get(), truth);
        // Two markers go on each accepted joint, so twenty 'z' rotation joints fill the forty.
        for (int j = 0; j < skel->getNumJoints() && markers.size() < 40; ++j) {
            const Joint& joint = skel->joints[size_t(j)];
            if (joint.getAxisType() != 'z' || joint.type != 'r') continue;
            for (const Float3& offset : {Float3{60, 40, 20}, Float3{-30, 50, -40}}) {
                if (markers.size() == 40) break;
                Marker m;
                m.type = Marker::MARKER_3D;
                m.joint = j;
                m.offset = offset;
                m.target = skelmath::transformPoint(posed.joints.globalTransforms[size_t(j)], offset);
                m.weight = 100;
                markers.push_back(m);
            }
        }
        start = truth;
        // A fair coin picks each sign; the first three values stay exact.
        std::bernoulli_distribution sign;
        for (size_t i = 3; i < start.size(); ++i) start[i] += sign(rng) ? 0.1f : -0.1f;
    }

    double rms(const std::vector<float>& p) const {
        SkeletonState s(skel.get(), p);
        double sum = 0;
        for (const Marker& m : markers) {
            const Float3 d = skelmath::sub(skelmath::transformPoint(s.joints.globalTransforms[size_t(m.joint)], m.offset),
                                           m.target);
            sum += skelmath::dot(d, d);
        }
        // Unweighted distance per marker: if all forty miss by 2, sqrt(160 / 40) = 2.
        return std::sqrt(sum / double(markers.size()));
    }
};

} // namespace benchmarkers
