// The marker energy of posed states, without gradient.
#include <cmath>
#include <memory>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "opt/markeropt/MarkerGeometry.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/Optimizer.h"

using namespace markeropt;

namespace {

// The two coordinates of an orthographic view: -1 (x, z), -2 (x, y), below -2 (y, z).
void orthographic(int camera, const Float3& P, float& p1, float& p2) {
    if (camera == -1) {
        p1 = P[0];
        p2 = P[2];
    } else if (camera == -2) {
        p1 = P[0];
        p2 = P[1];
    } else {
        p1 = P[1];
        p2 = P[2];
    }
}

} // namespace

const SkeletonState* MarkerOptimizeeNode::stateOfPose(const TimedStates& states) const {
    const SkeletonState* found = nullptr;
    // The loop has no early exit, so a later key overwrites an earlier match: with pose index 1
    // and keys (10, 1), (20, 0), (20, 1), the state at 20 is returned. The pointer is borrowed
    // from the map's entry and must not outlive it.
    for (const auto& entry : states)
        if (entry.first.second == poseIndex) found = entry.second.state.get();
    return found;
}

// Adds each marker's weighted cost to one of three sums, then scales and negates the total, so a
// worse fit gives a lower value when the weights are positive. A marker that cannot be scored adds
// nothing.
double MarkerOptimizeeNode::energy(const TimedStates& states) {
    const bool polynomial = owner && owner->polyOrder != 0;
    const SkeletonState* plain = nullptr;
    // Outside polynomial mode one state is scored against the markers of all buffers, whatever
    // their timestamps.
    if (!polynomial) {
        plain = stateOfPose(states);
        if (!plain) return 0.0;
    }

    double S2 = 0.0, S3 = 0.0, SA = 0.0;
    // The reference pose of velocity markers, posed once per call.
    std::unique_ptr<SkeletonState> reference;
    const PoseBuffer* referencePose = poseReceiver.data.empty() ? nullptr : poseReceiver.data.front().get();

    for (const auto& buffer : markerReceiver.data) {
        if (!buffer) continue;
        const SkeletonState* state = plain;
        if (polynomial) {
            // In polynomial mode a buffer is matched by its exact timestamp; one without a state
            // at that time is passed over.
            auto it = states.find(std::make_pair(buffer->getTimestamp(), poseIndex));
            if (it == states.end()) continue;
            state = it->second.state.get();
        }
        VELLIM_CHECK(state->isValid());
        const Skeleton& skel = *state->getRawSkeleton();
        const auto& G = state->joints.globalTransforms;
        bool warned = false;

        for (const Marker& m : buffer->markers) {
            // This must come before any indexing below: a joint of -1 cast to size_t would read
            // far outside G.
            if (!usable(m, skel.getNumJoints(), warned)) continue;
            const float w = m.weight;
            const Transform4f& M = G[static_cast<size_t>(m.joint)];
            const Float3 P = skelmath::transformPoint(M, m.offset);
            switch (m.type) {
            case Marker::MARKER_2D:
            case Marker::MARKER_2D_GAUSSIAN: {
                // Both image types take this branch, so a Gaussian marker also gets a plain
                // squared distance here. For camera -1, P (10, 20, 30) and target (7, 26) the cost
                // is 9 + 16 = 25 times the weight.
                if (m.camera < 0) {
                    float p1, p2;
                    orthographic(m.camera, P, p1, p2);
                    S2 += double(w * ((p1 - m.target[0]) * (p1 - m.target[0]) + (p2 - m.target[1]) * (p2 - m.target[1])));
                    break;
                }
                if (cameras.empty()) break;
                // The index is in range because usable() has compared it with the size of this
                // list.
                const Camera& C = cameras[static_cast<size_t>(m.camera)];
                const CamMat4& A = C.getProjection();
                const float hx = A(0, 0) * P[0] + A(0, 1) * P[1] + A(0, 2) * P[2] + A(0, 3);
                const float hy = A(1, 0) * P[0] + A(1, 1) * P[1] + A(1, 2) * P[2] + A(1, 3);
                const float hz = A(2, 0) * P[0] + A(2, 1) * P[1] + A(2, 2) * P[2] + A(2, 3);
                const float u = hx / hz, v = hy / hz;
                const float du = u - m.target[0], dv = v - m.target[1];
                const float d = std::sqrt(du * du + dv * dv);
                float cost;
                if (m.type == Marker::MARKER_2D) {
                    // Quadratic up to 0.05 and linear beyond, so outliers pull less. Both branches
                    // give 0.00125 at 0.05, which keeps the cost continuous.
                    cost = d < 0.05f ? 0.5f * d * d : 0.05f * (d - 0.025f);
                } else {
                    // The marker's size is projected into the image, so the tolerance shrinks with
                    // depth: size 50, focal length 1.5 and hz 1500 give 0.05.
                    const float s = m.size * C.getFocalLength() / hz;
                    cost = (1.0f - fastExp(-d * d / (s * s))) * 7.5e-7f;
                }
                S2 += double(w * cost);
                break;
            }
            case Marker::MARKER_3D: {
                // A distance of 100 costs 5000, one of 250 costs 150 * 175 = 26250.
                S3 += double(w * pointCost(norm(sub(P, m.target))));
                break;
            }
            case Marker::MARKER_3D_GAUSSIAN: {
                const float stddev3d = m.size;
                // Both bounds are exclusive: a size of exactly 10 fails the check.
                VELLIM_CHECK(stddev3d > 10.0f && stddev3d < 100.0f);
                const Float3 D = sub(P, m.target);
                // The cost levels off near 100000 for distant points; at a distance of one
                // stddev3d it is roughly 63000.
                S3 += double(w * ((1.0f - fastExp(-dot(D, D) / (stddev3d * stddev3d))) * 100000.0f));
                break;
            }
            case Marker::MARKER_ROTATION: {
                const Float4 q1 = jointQuaternion(M);
                float alpha;
                if (m.otherJoint != -1) {
                    const Float4 q2 = jointQuaternion(G[static_cast<size_t>(m.otherJoint)]);
                    alpha = rotationAngle(q1, &q2, m.orientation);
                } else {
                    alpha = rotationAngle(q1, nullptr, m.orientation);
                }
                // alpha comes from a quaternion dot product and is half the rotation between the
                // two, hence the doubling. A 90 degree error gives alpha pi/4 and a cost of about
                // 2.47.
                SA += double(w * ((2.0f * alpha) * (2.0f * alpha)));
                break;
            }
            case Marker::MARKER_AXIS: {
                float x;
                Float3 v, n;
                // Axis markers use the fields differently: target is the axis in the joint's frame
                // and offset the world direction. Only the returned angle is used here; x, v and n
                // are ignored.
                const float alpha = axisAngle(M, m.target, m.offset, x, v, n);
                SA += double(w * (alpha * alpha));
                break;
            }
            case Marker::MARKER_DISTANCE: {
                const Float3 W = m.otherJoint == -1
                                     ? m.otherPoint
                                     : skelmath::transformPoint(G[static_cast<size_t>(m.otherJoint)], m.otherPoint);
                // size is the wanted distance: points 120 apart with size 100 give t = 20 and a
                // cost of 400.
                const float t = norm(sub(P, W)) - m.size;
                S3 += double(w * (t * t));
                break;
            }
            case Marker::MARKER_OFFSET: {
                // Without a second joint the other point is a world point.
                const Float3 W1 = skelmath::transformPoint(M, add(m.offset, m.target));
                const Float3 W2 = m.otherJoint == -1
                                      ? m.otherPoint
                                      : skelmath::transformPoint(G[static_cast<size_t>(m.otherJoint)], m.otherPoint);
                // The target was added in the joint's frame before the transform, so the wanted
                // offset turns with the first joint.
                const Float3 D = sub(W1, W2);
                S3 += double(w * dot(D, D));
                break;
            }
            case Marker::MARKER_PLANE: {
                // target serves as the plane normal without being normalized, so its length scales
                // t. With (0, 1, 0) and size 50, a point at height 80 gives t = 30.
                const float t = dot(P, m.target) - m.size;
                S3 += double(w * (t * t));
                break;
            }
            case Marker::MARKER_VELOCITY: {
                if (!velocityMarkersCount()) break;
                if (!referencePose || referencePose->pose.empty()) break;
                // Rebuilt when the skeleton changes between buffers, because m.joint was checked
                // against skel and indexes the reference's transforms too.
                if (!reference || reference->getRawSkeleton() != &skel) {
                    reference = std::make_unique<SkeletonState>(&skel);
                    reference->update(referencePose->pose);
                }
                if (!reference->isValid()) break;
                // Subtracting before the conversion to float keeps small differences between large
                // timestamps. A difference of 33000 becomes 0.033, and it is negative for markers
                // earlier than the reference pose.
                const float dt = static_cast<float>(buffer->getTimestamp() - referencePose->getTimestamp()) * 1e-6f;
                const Float3 Q = skelmath::transformPoint(reference->joints.globalTransforms[static_cast<size_t>(m.joint)],
                                                          add(m.offset, scale(m.target, dt)));
                S3 += double(w * pointCost(norm(sub(P, Q))));
                break;
            }
            default: break;
            }
        }
    }
    return -(double(IMAGE_SCALE) * S2 + double(SPATIAL_SCALE) * S3 + double(ANGULAR_SCALE) * SA) * double(weight);
}
