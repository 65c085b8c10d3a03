#pragma once
// A skeleton posed by one vector of dof values: per-joint values, global joint
// transforms (forward kinematics) and the world positions of proxies, markers
// and handles derived from them.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

class Skeleton;

class SkeletonState {
public:
    struct JointArrays {
        std::vector<Float3> jointPositions;
        std::vector<Float3> globalAxes;
        std::vector<Transform4f> globalTransforms;
        std::vector<float> proxyScales;
        std::vector<uint32_t> jointTypes;
    };
    struct ProxyState {
        std::vector<Float3> position;
        std::vector<float> variance;
    };
    struct HandleState {
        std::vector<Float3> positions;
        std::vector<Float4> orientations;
    };

    SkeletonState();
    explicit SkeletonState(const Skeleton* skeleton);
    explicit SkeletonState(std::shared_ptr<const Skeleton> skeleton);
    SkeletonState(const Skeleton* skeleton, const std::vector<float>& dofValues);
    SkeletonState(std::shared_ptr<const Skeleton> skeleton, const std::vector<float>& dofValues);
    SkeletonState(const SkeletonState&) = default;
    SkeletonState(SkeletonState&&) noexcept = default;
    SkeletonState& operator=(const SkeletonState&) = default;
    SkeletonState& operator=(SkeletonState&&) noexcept = default;
    ~SkeletonState();

    // Binds another skeleton; nothing changes when it is the one already bound.
    void setSkeleton(std::shared_ptr<const Skeleton> skeleton);

    // Poses the skeleton. A vector whose length differs from the dof count is
    // refused with a warning and changes nothing.
    void update(const std::vector<float>& dofValues);
    void update(const float* dofValues, size_t count);
    // Forward kinematics from the values already held in the parameters.
    void setFromReferenceSkeleton();
    void resetPose();
    // Poses the state from pose poseIndex of an optimiser's parameter vector:
    // index 0 reads the first n values (n dofs); index p > 0 reads the shared
    // block (the first s values, s shared dofs) and then the n - s values of
    // block p, which start at s + p * (n - s).
    void setParameters(const std::vector<float>& params, int poseIndex);

    // Re-parameterises every x/y/z rotation triple as one rotation about a free
    // axis (kept in localRotationAxis) without changing the pose.
    void computeEulerAxes();
    // Dof values of the free-axis pose in Euler form, nearest to the angles held
    // when computeEulerAxes ran. The state is unchanged.
    std::vector<float> getEulerParameters() const;

    bool isValid() const { return valid; }
    std::shared_ptr<const Skeleton> getSkeleton() const { return sharedSkeleton; }
    const Skeleton* getRawSkeleton() const { return referenceSkeleton; }
    size_t getNumParameters() const { return parameters.size(); }

    // Guarded accessors: they fail the check "valid" on a state not yet posed.
    const std::vector<float>& getParameters() const;
    float* getParameter(int i);
    float* jointParameter(int i);
    const JointArrays& jointPositions() const;
    const ProxyState& getProxyState() const;
    const std::vector<Float3>& getMarkerPositions() const;
    const HandleState& getHandleState() const;

    size_t getNumProxies() const;
    // Proxy positions and variances of one proxy level in the current pose;
    // empty on a state not yet posed.
    ProxyState getLevelProxyState(uint32_t level) const;
    // Height measure of an actor (-1: the whole skeleton) in the neutral pose.
    float getExtent(int actorId) const;

    std::shared_ptr<const Skeleton> sharedSkeleton;
    const Skeleton* referenceSkeleton = nullptr;
    std::vector<float> parameters;
    std::vector<float> jointParameters;
    JointArrays joints;
    ProxyState proxyState;
    std::vector<Float3> markerPositions;
    HandleState handleState;
    bool valid = false;
    std::vector<Float3> localRotationAxis;
    std::vector<float> eulerReferenceParameters;

private:
    // Per-joint sines and cosines of the current pass, sized at binding.
    std::vector<float> trigScratch;

    void bind(const Skeleton* skeleton);
    void checkValid() const;
};
