#pragma once
// The global joint transforms of a skeleton for one vector of dof values, and
// nothing else: for writers that pose every frame of a take and read only the
// joints' frames. The global axes, proxies, markers and handles that a
// SkeletonState derives on every pose cost about as much again as the
// transforms themselves.
//
// The transforms are bit for bit those of a SkeletonState (without free
// rotation axes) posed with the same values: both run the one joint pass,
// defined in SkeletonState.cpp.
#include <memory>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

class Skeleton;

class JointTransforms {
public:
    explicit JointTransforms(std::shared_ptr<const Skeleton> skeleton);

    // Poses the joints. A vector whose length differs from the dof count is
    // refused with a warning and answers false; the transforms stay as they were.
    bool pose(const std::vector<float>& dofValues);
    // One per joint record; identities until the first pose.
    const std::vector<Transform4f>& globalTransforms() const { return global_; }

private:
    std::shared_ptr<const Skeleton> skeleton_;
    std::vector<float> jointValues_;
    std::vector<float> trig_;
    std::vector<Transform4f> global_;
};
