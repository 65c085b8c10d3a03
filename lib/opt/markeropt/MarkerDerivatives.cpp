// The gradient of the marker energy. Point markers gather their gradient per
// attachment point, which is then carried down the joint chain once;
// orientation markers are differentiated per rotational joint.
#include <cmath>
#include <memory>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "opt/markeropt/MarkerGeometry.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/Optimizer.h"

using namespace markeropt;

namespace {

// Warnings that are worth one line per process.
bool zeroWeightLogged = false;
bool missingPoseLogged = false;

// Step of the numeric derivative of orientation markers (radians).
constexpr float ROTATION_STEP = 0.005f;

// Packs the joint into the upper 32 bits and adds the point: joint 3 with point 7 gives 3 *
// 4294967296 + 7. The shift runs on an unsigned value so that it is well defined for a negative
// joint too.
int64_t pointKey(const Marker& m) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(m.joint)) << 32) +
           static_cast<int64_t>(m.pointId);
}

} // namespace

// Adds to gradient the derivatives of the negative marker cost and returns that negative cost.
// Outside polynomial mode one state serves all marker buffers; in polynomial mode each buffer is
// scored against the state at its own timestamp.
float MarkerOptimizeeNode::derivatives(std::vector<float>& gradient, const TimedStates& timestamps) {
    VELLIM_CHECK(!timestamps.empty());
    const bool polynomial = owner && owner->polyOrder != 0;
    const SkeletonState* plain = nullptr;
    if (!polynomial) {
        plain = stateOfPose(timestamps);
        if (!plain) return 0.0f;
    }

    // Image, spatial and angular costs differ in scale, so each group has its own sum and factor.
    // The sums are scaled once at the end, the gradients as they are added.
    const float k2 = IMAGE_SCALE * weight;
    const float k3 = SPATIAL_SCALE * weight;
    const float kA = ANGULAR_SCALE * weight;
    double S2 = 0.0, S3 = 0.0, SA = 0.0;
    // Posed only when a velocity marker first needs it, then reused for later markers and buffers
    // of the same skeleton.
    std::unique_ptr<SkeletonState> reference;
    const PoseBuffer* referencePose = poseReceiver.data.empty() ? nullptr : poseReceiver.data.front().get();

    for (const auto& buffer : markerReceiver.data) {
        if (!buffer) continue;
        pointGradients.clear();
        const SkeletonState* state = plain;
        size_t block = 0;
        if (polynomial) {
            // A buffer without a state at its timestamp is skipped. Sample 2 with 50 degrees of
            // freedom writes from entry 100 on.
            auto it = timestamps.find(std::make_pair(buffer->getTimestamp(), poseIndex));
            if (it == timestamps.end()) continue;
            state = it->second.state.get();
            block = state->getRawSkeleton()->dofs.size() * static_cast<size_t>(it->second.sampleIndex);
        }
        VELLIM_CHECK(state->isValid());
        const Skeleton& skel = *state->getRawSkeleton();
        const auto& G = state->joints.globalTransforms;
        const std::set<int32_t>& fixed = buffer->fixedJoints;
        bool warned = false;

        auto addAt = [&](const Joint& joint, float g) {
            for (const Influence& inf : joint.influences) {
                const size_t at = block + static_cast<size_t>(inf.dof);
                if (inf.dof >= 0 && at < gradient.size()) gradient[at] += g * inf.weight;
            }
        };
        // Markers on the same joint and point share one entry, so the chain is walked once for
        // their summed gradient. Position and stop joint are taken from the first marker, which
        // means that markers sharing a key must agree on them.
        auto addPoint = [&](const Marker& m, const Float3& g, const Float3& P) {
            auto inserted = pointGradients.emplace(pointKey(m), PointGradient());
            PointGradient& e = inserted.first->second;
            if (inserted.second) {
                e.count = 1;
                e.gradient = g;
                e.joint = m.joint;
                e.stopJoint = m.stopJoint;
                e.position = P;
            } else {
                e.gradient = add(e.gradient, g);
                ++e.count;
            }
        };

        for (const Marker& m : buffer->markers) {
            if (m.weight == 0.0f) {
                if (!zeroWeightLogged) logWarning("MarkerOpt: marker has 0 weight (node: %s)", name.c_str());
                zeroWeightLogged = true;
                continue;
            }
            if (!usable(m, skel.getNumJoints(), warned)) continue;
            const float w = m.weight;
            const Transform4f& M = G[static_cast<size_t>(m.joint)];
            const Float3 P = skelmath::transformPoint(M, m.offset);

            switch (m.type) {
            case Marker::MARKER_2D:
            case Marker::MARKER_2D_GAUSSIAN: {
                if (m.camera < 0) {
                    logWarning("MarkerOpt: orthogonal constraints not supported at the moment!");
                    break;
                }
                const Camera& C = cameras[static_cast<size_t>(m.camera)];
                const CamMat4& A = C.getProjection();
                const float hx = A(0, 0) * P[0] + A(0, 1) * P[1] + A(0, 2) * P[2] + A(0, 3);
                const float hy = A(1, 0) * P[0] + A(1, 1) * P[1] + A(1, 2) * P[2] + A(1, 3);
                const float hz = A(2, 0) * P[0] + A(2, 1) * P[1] + A(2, 2) * P[2] + A(2, 3);
                float l = 1.0f / hz;
                const float u = hx * l, v = hy * l;
                const float eu = m.target[0] - u, ev = m.target[1] - v;
                const float d = std::sqrt(eu * eu + ev * ev);
                float gu, gv, cost;
                if (m.type == Marker::MARKER_2D) {
                    // A Huber cost: quadratic within 0.05 of the target and linear beyond, so a
                    // far-off target pulls with limited force. Both branches give 0.00125 w at d =
                    // 0.05, so neither cost nor gradient jumps there.
                    if (d < 0.05f) {
                        gu = w * eu;
                        gv = w * ev;
                        cost = w * 0.5f * d * d;
                    } else {
                        const float inv = d > 1e-6f ? 1.0f / d : 0.0f;
                        gu = 0.05f * eu * inv * w;
                        gv = 0.05f * ev * inv * w;
                        cost = w * 0.05f * (d - 0.025f);
                    }
                } else {
                    // The marker's size shrinks with depth: size 50, focal length 1 and depth 1000
                    // give s = 0.05 and q = 400. A point behind the camera gets a negative s,
                    // hence q = 0 and no pull.
                    const float s = m.size * C.getFocalLength() * l;
                    const float q = s > 0.0f ? 1.0f / (s * s) : 0.0f;
                    const float x = fastExp(-d * d * q);
                    gu = 2.0f * (7.5e-7f * x) * eu * q * w;
                    gv = 2.0f * (7.5e-7f * x) * ev * q * w;
                    cost = (1.0f - x) * 7.5e-7f * w;
                }
                S2 += double(cost);
                if (!(std::fabs(hz) > 1e-8f)) l = 0.0f;
                Float3 g;
                for (int c = 0; c < 3; ++c) {
                    // Quotient rule on u = hx / hz: the derivative is (A0c - u A2c) / hz. The
                    // scale k2 goes in here, so that gradients from image and spatial markers can
                    // be summed in one entry.
                    const float dudc = (A(0, c) - u * A(2, c)) * l;
                    const float dvdc = (A(1, c) - v * A(2, c)) * l;
                    g[static_cast<size_t>(c)] = (gu * dudc + gv * dvdc) * k2;
                }
                addPoint(m, g, P);
                break;
            }
            case Marker::MARKER_3D:
            case Marker::MARKER_3D_GAUSSIAN:
            case Marker::MARKER_VELOCITY: {
                const float q = m.size > 0.0f ? 1.0f / (m.size * m.size) : 0.0f;
                Float3 D;
                if (m.type == Marker::MARKER_VELOCITY) {
                    if (!velocityMarkersCount()) break;
                    if (!speedLogged) {
                        logNote("speed %g    %.1f %.1f %.1f", double(norm(m.target)), double(m.target[0]),
                                double(m.target[1]), double(m.target[2]));
                        speedLogged = true;
                    }
                    if (!referencePose || referencePose->pose.empty()) {
                        if (!missingPoseLogged) logWarning("no pose for velocity marker for joint %d", m.joint);
                        missingPoseLogged = true;
                        break;
                    }
                    if (!reference || reference->getRawSkeleton() != &skel) {
                        reference = std::make_unique<SkeletonState>(&skel);
                        reference->update(referencePose->pose);
                    }
                    // A reference pose of another skeleton cannot be posed.
                    if (!reference->isValid()) break;
                    // Timestamps count microseconds, so dt is in seconds. A buffer 40000 after the
                    // reference pose with a target of 500 along x shifts the offset by 20 along x
                    // before the joint's transform is applied, so the velocity is read in the
                    // joint's own frame.
                    const float dt =
                        static_cast<float>(buffer->getTimestamp() - referencePose->getTimestamp()) * 1e-6f;
                    const Float3 Q = skelmath::transformPoint(
                        reference->joints.globalTransforms[static_cast<size_t>(m.joint)],
                        add(m.offset, scale(m.target, dt)));
                    D = sub(P, Q);
                } else {
                    D = sub(P, m.target);
                }
                if (std::isnan(D[0]) || std::isnan(D[1]) || std::isnan(D[2])) {
                    logWarning("marker distance is nan: %g,%g,%g %g,%g,%g", double(m.target[0]), double(m.target[1]),
                               double(m.target[2]), double(P[0]), double(P[1]), double(P[2]));
                    break;
                }
                const float r = norm(D);
                Float3 g;
                if (m.type == Marker::MARKER_3D_GAUSSIAN) {
                    const float x = fastExp(-r * r * q);
                    S3 += double((1.0f - x) * 100000.0f * w);
                    // The Gaussian cost levels off at 100000 w, so a target many sizes away hardly
                    // pulls at all.
                    g = scale(D, -200000.0f * x * q);
                } else {
                    S3 += double(pointCost(r) * w);
                    // The pull grows with distance up to 150 and stays there: an error of 300 is
                    // scaled by -0.5, which leaves a vector of length 150.
                    g = r < 150.0f ? scale(D, -1.0f) : scale(D, -150.0f * (r > 1e-6f ? 1.0f / r : 0.0f));
                }
                if (!std::isnan(S3) && m.joint < skel.getNumJoints()) addPoint(m, scale(g, w * k3), P);
                break;
            }
            case Marker::MARKER_ROTATION: {
                const Float4 q1 = jointQuaternion(M);
                const bool second = m.otherJoint != -1;
                const Float4 q2 = second ? jointQuaternion(G[static_cast<size_t>(m.otherJoint)]) : Float4{0, 0, 0, 1};
                const float alpha = rotationAngle(q1, second ? &q2 : nullptr, m.orientation);
                const float cost = (2.0f * alpha) * (2.0f * alpha);
                SA += double(cost * w);
                // Forward difference: the orientation is turned by 0.005 about the joint's global
                // axis and the cost taken again. If the angle goes from 0.1 to 0.1025, the cost
                // rises from 0.04 to 0.042025, and g is -0.405 w.
                auto step = [&](int j, const Joint& joint, bool rotateSecond) {
                    if (state->joints.jointTypes[static_cast<size_t>(j)] != 'r') return;
                    const Float4 rot = axisQuaternion(state->joints.globalAxes[static_cast<size_t>(j)], ROTATION_STEP);
                    float moved;
                    if (rotateSecond) {
                        const Float4 q2m = skelmath::multiply(rot, q2);
                        moved = rotationAngle(q1, &q2m, m.orientation);
                    } else {
                        const Float4 q1m = skelmath::multiply(rot, q1);
                        moved = rotationAngle(q1m, second ? &q2 : nullptr, m.orientation);
                    }
                    const float g = -((2.0f * moved) * (2.0f * moved) - cost) * (1.0f / ROTATION_STEP) * w;
                    addAt(joint, g * kA);
                };
                walkChain(skel, m.joint, m.stopJoint, fixed, [&](int j, const Joint& joint) { step(j, joint, false); });
                if (second && m.optimizeOtherJoint)
                    walkChain(skel, m.otherJoint, m.otherStopJoint, fixed,
                              [&](int j, const Joint& joint) { step(j, joint, true); });
                break;
            }
            case Marker::MARKER_AXIS: {
                float x;
                Float3 v, n;
                const float alpha = axisAngle(M, m.target, m.offset, x, v, n);
                SA += double(alpha * alpha * w);
                // k is the angle over its sine, which comes from differentiating alpha squared
                // through the cosine x. The ratio tends to 1 as the angle goes to 0, where the
                // division would be 0 by 0.
                const float k = x > 0.999999f ? 1.0f : alpha / std::sqrt(1.0f - x * x);
                walkChain(skel, m.joint, m.stopJoint, fixed, [&](int j, const Joint& joint) {
                    if (state->joints.jointTypes[static_cast<size_t>(j)] != 'r') return;
                    const float g = 2.0f * k * w * dot(n, cross(state->joints.globalAxes[static_cast<size_t>(j)], v));
                    addAt(joint, g * kA);
                });
                break;
            }
            case Marker::MARKER_DISTANCE: {
                // The second walk below starts at otherJoint without testing for -1, so the flag
                // must be off when there is no other joint.
                if (m.otherJoint == -1) VELLIM_CHECK(m.optimizeOtherJoint == false);
                const Float3 W = m.otherJoint == -1
                                     ? m.otherPoint
                                     : skelmath::transformPoint(G[static_cast<size_t>(m.otherJoint)], m.otherPoint);
                const Float3 delta = sub(P, W);
                const float len = norm(delta);
                // t is the excess over the wanted distance: points 120 apart with size 100 give t
                // = 20, a cost of 400 w and, before scaling, a pull of 40 w along u.
                const float t = len - m.size;
                S3 += double(t * t * w);
                // Coinciding points have no direction; a zero u keeps the division by len from
                // producing NaN and leaves the gradient at zero.
                const Float3 u = dot(delta, delta) > 0.0f ? scale(delta, 1.0f / len) : Float3{0, 0, 0};
                walkChain(skel, m.joint, m.stopJoint, fixed, [&](int j, const Joint& joint) {
                    addAt(joint, -2.0f * t * dot(u, pointDerivative(*state, j, P)) * w * k3);
                });
                if (m.optimizeOtherJoint)
                    walkChain(skel, m.otherJoint, m.otherStopJoint, fixed, [&](int j, const Joint& joint) {
                        addAt(joint, 2.0f * t * dot(u, pointDerivative(*state, j, W)) * w * k3);
                    });
                break;
            }
            case Marker::MARKER_OFFSET: {
                // The exact gradient of w |W1 - W2|^2: each point moves with
                // the joints of its own chain.
                const Float3 W1 = skelmath::transformPoint(M, add(m.offset, m.target));
                const bool second = m.otherJoint != -1;
                // The other end follows otherJoint if there is one; otherwise otherPoint is used
                // as a fixed position in the same global space as W1.
                const Float3 W2 =
                    second ? skelmath::transformPoint(G[static_cast<size_t>(m.otherJoint)], m.otherPoint) : m.otherPoint;
                const Float3 D = sub(W1, W2);
                S3 += double(dot(D, D) * w);
                walkChain(skel, m.joint, m.stopJoint, fixed, [&](int j, const Joint& joint) {
                    addAt(joint, -2.0f * dot(D, pointDerivative(*state, j, W1)) * w * k3);
                });
                if (second && m.optimizeOtherJoint)
                    walkChain(skel, m.otherJoint, m.otherStopJoint, fixed, [&](int j, const Joint& joint) {
                        addAt(joint, 2.0f * dot(D, pointDerivative(*state, j, W2)) * w * k3);
                    });
                break;
            }
            case Marker::MARKER_PLANE: {
                // With a unit normal in target this is the signed distance to the plane: normal
                // (0, 1, 0), size 100 and a height of 130 give t = 30 and a cost of 900 w. Both
                // sides of the plane are penalised.
                const float t = dot(P, m.target) - m.size;
                S3 += double(t * t * w);
                walkChain(skel, m.joint, m.stopJoint, fixed, [&](int j, const Joint& joint) {
                    addAt(joint, -2.0f * t * dot(m.target, pointDerivative(*state, j, P)) * w * k3);
                });
                break;
            }
            default: break;
            }
        }

        // Carry every attachment point's gradient down its chain.
        for (const auto& item : pointGradients) {
            const PointGradient& e = item.second;
            walkChain(skel, e.joint, e.stopJoint, fixed, [&](int j, const Joint& joint) {
                // The chain rule: how the point moves per unit of the joint value, projected on
                // the gathered gradient. Weights and scales are already inside, so the result is
                // added unchanged.
                const float g = dot(pointDerivative(*state, j, e.position), e.gradient);
                // A NaN from this step is dropped here, joint by joint, before it can spoil a
                // gradient that other contributions are added to as well.
                if (std::isnan(g)) {
                    logWarning("nan in markeropt. ignoring faulty marker");
                    return;
                }
                addAt(joint, g);
            });
        }
        pointGradients.clear();
    }
    // The sums hold costs, so the sign is turned to match the gradient, which points towards lower
    // cost.
    return static_cast<float>(-(double(k3) * S3 + double(k2) * S2 + double(kA) * SA));
}
