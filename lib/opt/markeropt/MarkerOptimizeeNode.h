#pragma once
// The marker term: how far a posed skeleton is from the markers of its
// "marker" input. A marker is attached to a joint (at an offset in the joint's
// frame) and states one observation or constraint: an image point seen by a
// camera, a 3-D point, a target orientation or direction, a distance or an
// offset to a second joint, a plane, or a point predicted from a reference
// pose and a velocity. Each cost is weighted by its marker and summed into an
// image, a spatial and an angular sum; the energy is
//     -(10 * image + 1e-7 * spatial + 0.001 * angular) * weight.
//
// Point markers get analytic derivatives: their gradients are gathered per
// attachment point (joint, pointId) and carried down the joint chain once.
// Orientation markers are differentiated per rotational joint.
//
// Markers come from files and plug-ins: a marker whose joint (or second joint,
// or stop joints) does not exist is left out of both the energy and the
// gradient with one warning per buffer, and an image marker whose camera has
// sent no record is left out of both alike.
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/buffer/PoseBuffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/graph/Receiver.h"
#include "core/skeleton/MarkerBuffer.h"
#include "opt/markeropt/FailureRecoveryBuffer.h"
#include "opt/optimizer/Optimizee.h"

// The exponential of the Gaussian costs: a quadratic in the fraction of the
// base-2 exponent, within about 0.2 % of exp (1.0017247 at 0); 0 below -20.
float fastExp(float x);

// Derivative of the world point p with respect to the value of joint j.
Float3 pointDerivative(const SkeletonState& state, int joint, const Float3& p);

class MarkerOptimizeeNode : public Optimizee {
public:
    // Gradient of the energy with respect to one attachment point.
    struct PointGradient {
        int32_t count = 0;
        Float3 gradient{0, 0, 0};
        int32_t joint = -1;
        int32_t stopJoint = -1;
        Float3 position{0, 0, 0};
    };

    MarkerOptimizeeNode();
    ~MarkerOptimizeeNode() override;

    bool updateInputs() override;
    bool getTimestamps(std::set<int64_t>& out) override;
    double energy(const TimedStates& states) override;
    float derivatives(std::vector<float>& gradient, const TimedStates& states) override;

    receiver<CameraBuffer> cameraReceiver{"camera", this, 0};
    receiver<MarkerBuffer> markerReceiver{"marker", this, 1};
    receiver<PoseBuffer> poseReceiver{"pose", this, 0};
    receiver<FailureRecoveryBuffer> failureRecoveryReceiver{"failureRecovery", this, 0};
    // Camera records by camera number; grows, never shrinks.
    std::vector<Camera> cameras;
    int64_t poseMargin = -1;
    bool hasFailureRecovery = false;
    bool speedLogged = false;
    std::unordered_map<int64_t, PointGradient> pointGradients;

private:
    // False for a marker that refers to joints the skeleton lacks, or to a
    // camera without a record; warns once per buffer.
    bool usable(const Marker& m, int numJoints, bool& warned) const;
    // Whether velocity markers count (both in energy and in derivatives).
    bool velocityMarkersCount() const { return !hasFailureRecovery; }
    // The state this term scores outside polynomial mode: of the states handed
    // over (several poses, each at a timestamp of its own, in a multi-pose
    // run) the last one of this term's pose index, in key order; null when
    // there is none. The energy and its derivatives both read this one.
    const SkeletonState* stateOfPose(const TimedStates& states) const;
};
