// Bone directions and the orientation offset of one joint pair.
#include <cmath>

#include <Eigen/Geometry>

#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/retargeting/RetargetingGeometry.h"

namespace {
Eigen::Vector3f vec(const Float3& v) { return Eigen::Vector3f(v[0], v[1], v[2]); }

// Divides by the length when there is one; a zero vector stays zero.
Eigen::Vector3f normalised(const Eigen::Vector3f& v) {
    // A vector so short that its square underflows to 0 also comes back unscaled, so a caller's
    // squaredNorm() == 0 test finds the same vectors that were not divided here.
    const float n2 = v.squaredNorm();
    return n2 > 0.0f ? Eigen::Vector3f(v / std::sqrt(n2)) : v;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Size of the run of records that ends at (or contains) record r; at least 1.
int complexSize(const Skeleton& skel, int r) {
    const Joint* j = skel.getJoint(r);
    return j && j->complexJointCount > 0 ? j->complexJointCount : 1;
}

// The records r, r-1, ... of the run that ends at record last, rotation records only.
template <class Fn> void forRotationRecords(const Skeleton& skel, int last, Fn&& fn) {
    // With last = 7 and a run of 3 this visits 7, 6 and 5, so last has to be the final record of
    // its run. A return inside fn skips one record only; it does not end the walk.
    const int n = complexSize(skel, last);
    for (int r = last; r > last - n && r >= 0; --r) {
        const Joint* j = skel.getJoint(r);
        if (j && j->type == 'r') fn(r, *j);
    }
}

Eigen::Matrix3f rotation(const Eigen::Vector3f& axis, float angle) {
    return Eigen::AngleAxisf(angle, axis).toRotationMatrix();
}
} // namespace

// Finds the nearest mapped descendants of j in one forward pass and returns the mean of their
// positions, with the number averaged in count. One pass is enough as long as parents have lower
// record indices than their children: a run's parent is then decided before the run is reached.
// With count 0 the result is the zero vector, which is no joint position.
Float3 analyseHandChain(const SkeletonState& state, int j, int& count, const std::unordered_set<int>& mapped) {
    count = 0;
    const Skeleton* skel = state.getRawSkeleton();
    const int n = skel ? skel->getNumJoints() : 0;
    if (j < 0 || j >= n) return Float3{0, 0, 0};
    const auto& positions = state.jointPositions().jointPositions;

    std::vector<char> visited(static_cast<size_t>(n), 0);
    visited[static_cast<size_t>(j)] = 1;
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    Eigen::Vector3f thumbPos = Eigen::Vector3f::Zero();
    bool thumbFound = false;

    // complexSize is at least 1, so the step moves forward even for a record without a run count.
    for (int r = j + 1; r < n; r += complexSize(*skel, r)) {
        const int parent = skel->getJoint(r)->getParent();
        // A run without a parent is below nothing.
        if (parent < 0 || parent >= n || !visited[static_cast<size_t>(parent)]) continue;
        const int last = std::min(n - 1, r + complexSize(*skel, r) - 1);
        if (mapped.count(last)) {
            const Eigen::Vector3f p = vec(positions[static_cast<size_t>(last)]);
            sum += p;
            ++count;
            if (skel->getJoint(r)->getName().find("Thumb") != std::string::npos) {
                thumbPos = p;
                thumbFound = true;
            }
        } else {
            // Only an unmapped run opens the way to its children. Below a mapped run the parent
            // stays unmarked, so deeper mapped joints are not counted. The mark goes on the run's
            // last record, the one its children must name as parent.
            visited[static_cast<size_t>(last)] = 1;
        }
    }
    // The thumb points away from the other fingers and would tilt the mean. Five mapped fingers
    // become count 4 and the sum of the other four; a thumb that is the only child is kept, since
    // it is then the only direction.
    if (count > 1 && thumbFound) {
        --count;
        sum -= thumbPos;
    }
    if (count > 1) sum /= static_cast<float>(count);
    return Float3{sum.x(), sum.y(), sum.z()};
}

bool hasRotationAxisAlongChildren(const SkeletonState& state, int p, const std::unordered_set<int>& mapped) {
    const Skeleton* skel = state.getRawSkeleton();
    if (!skel || p < 0 || p >= skel->getNumJoints()) return false;
    // A separate state at the zero pose keeps the answer independent of how the target is posed at
    // the moment.
    SkeletonState zero(skel);
    zero.resetPose();
    int count = 0;
    const Eigen::Vector3f c = vec(analyseHandChain(zero, p, count, mapped));
    const Eigen::Vector3f d = normalised(c - vec(zero.jointPositions().jointPositions[static_cast<size_t>(p)]));
    bool along = false;
    forRotationRecords(*skel, p, [&](int, const Joint& joint) {
        // The absolute value accepts an axis pointing either way along the bone; 0.999 allows
        // about 2.6 degrees between them.
        if (std::fabs(static_cast<double>(vec(joint.axis).dot(d))) > 0.999) along = true;
    });
    return along;
}

// Builds the result by multiplying turns onto M from the left: first the shortest turn that lays
// the target bone on the source bone, then, for finger joints, a twist about that bone. The target
// direction is taken through M, the source direction directly from its posed state. M comes back
// unchanged when an index is out of range or a bone has no direction.
Eigen::Matrix3f computeJointMappingGeometry(const SkeletonState& targetState, int a, const SkeletonState& sourceState,
                                            int b, const Eigen::Matrix3f& M, const std::unordered_set<int>& mappedTarget,
                                            const std::unordered_set<int>& mappedSource) {
    const Skeleton& tSkel = *targetState.getRawSkeleton();
    const Skeleton& sSkel = *sourceState.getRawSkeleton();
    if (a < 0 || a >= tSkel.getNumJoints() || b < 0 || b >= sSkel.getNumJoints()) return M;
    const auto& pT = targetState.jointPositions().jointPositions;
    const auto& pS = sourceState.jointPositions().jointPositions;

    // Target direction, expressed through the parent's rotation.
    int nT = 0;
    const Eigen::Vector3f cT = vec(analyseHandChain(targetState, a, nT, mappedTarget));
    if (nT > 1) logNote("joint %d %s has %d children", a, tSkel.getJoint(a)->getName().c_str(), nT);
    const int p = tSkel.getComplexJointParent(a);
    const Eigen::Vector3f posA = vec(pT[static_cast<size_t>(a)]);
    Eigen::Vector3f dT;
    if (nT == 1) {
        dT = M * normalised(cT - posA);
    } else {
        // A root joint without mapped children has no bone to align.
        if (nT == 0 && p < 0) return M;
        // Several children give the direction to their mean; no child gives the bone arriving from
        // the parent. In the second case p is known to be valid, because the root case has just
        // returned.
        const Eigen::Vector3f v =
            nT > 1 ? Eigen::Vector3f(M * normalised(cT - posA)) : Eigen::Vector3f(M * normalised(posA - vec(pT[size_t(p)])));
        // When the parent can already turn about the bone, the joint's own rotation axis closest
        // to v stands in for the bone direction.
        if (p >= 0 && hasRotationAxisAlongChildren(targetState, p, mappedTarget)) {
            dT = Eigen::Vector3f(1, 0, 0);
            float best = 0.0f;
            forRotationRecords(tSkel, a, [&](int, const Joint& joint) {
                Eigen::Vector3f w = M * vec(joint.axis);
                float d = w.dot(v);
                // An axis and its opposite describe the same hinge, so the sign that points along
                // v is used. An axis exactly across v has d = 0 and never replaces the x axis set
                // as the default.
                if (d < 0) {
                    d = -d;
                    w = -w;
                }
                if (d > best) {
                    best = d;
                    dT = w;
                }
            });
        } else {
            dT = v;
        }
    }

    // Source direction, as posed.
    int nS = 0;
    const Eigen::Vector3f cS = vec(analyseHandChain(sourceState, b, nS, mappedSource));
    const Eigen::Vector3f posB = vec(pS[static_cast<size_t>(b)]);
    Eigen::Vector3f dS;
    if (nS == 0) {
        const int q = sSkel.getComplexJointParent(b);
        if (q < 0) return M;
        dS = normalised(posB - vec(pS[static_cast<size_t>(q)]));
    } else {
        dS = normalised(cS - posB);
    }

    // Shortest arc from the target bone onto the source bone.
    Eigen::Matrix3f N = M;
    // Above 0.999, about 2.6 degrees apart, the bones count as aligned and M is kept as it is.
    const float c = dT.dot(dS);
    if (!(static_cast<double>(c) > 0.999)) {
        // Rounding can push the dot product of two unit vectors just past -1, where acos would
        // return NaN; hence the clamp.
        const float theta = std::acos(std::max(-1.0f, std::min(1.0f, c)));
        if (!(std::fabs(theta) < 0.001f)) {
            Eigen::Vector3f k = normalised(dT.cross(dS));
            if (k.squaredNorm() == 0.0f) {
                // A bone of zero length has no direction to turn; opposite bones
                // turn about any axis across them.
                if (dT.squaredNorm() == 0.0f || dS.squaredNorm() == 0.0f) return M;
                // For dT = (1,0,0) and dS = (-1,0,0) the cross product is zero and theta is pi; a
                // half turn about any perpendicular axis carries one onto the other.
                k = normalised(dT.unitOrthogonal());
            }
            N = rotation(k, theta) * M;
        }
    }

    // Fingers: turn about the source bone so that a target axis meets the
    // source joint's axis.
    const std::string& name = sSkel.getJoint(b)->getName();
    const bool handPrefix = startsWith(name, "RightHand") || startsWith(name, "LeftHand");
    // The two hand joints themselves stop here; only longer names with these prefixes, such as a
    // finger joint's, go on to the twist.
    if (!handPrefix || name == "RightHand" || name == "LeftHand" || dS.squaredNorm() == 0.0f) return N;
    const Eigen::Vector3f s = vec(sourceState.jointPositions().globalAxes[static_cast<size_t>(b)]);
    // A source axis within about 26 degrees of the bone hardly moves when turned about it, so it
    // cannot fix a twist.
    if (std::fabs(static_cast<double>(s.dot(dS))) > 0.9) return N;

    float best = 0.0f;
    Eigen::Vector3f bestAxis = Eigen::Vector3f::Zero();
    bool haveCandidate = false;
    bool aligned = false;
    forRotationRecords(tSkel, a, [&](int, const Joint& joint) {
        // The walk cannot be broken off from inside the callback, so the remaining records are
        // skipped by this flag.
        if (aligned) return;
        Eigen::Vector3f J = N * vec(joint.axis);
        if (static_cast<double>(J.dot(dS)) > 0.99) return;
        float e = J.dot(s);
        if (e < 0) {
            J = -J;
            e = J.dot(s);
        }
        if (e > best) {
            best = e;
            bestAxis = J;
            haveCandidate = true;
            if (static_cast<double>(e) > 0.999) aligned = true;
        }
    });
    // Without a candidate axis there is nothing to twist.
    if (aligned || !haveCandidate) return N;
    const Eigen::Vector3f k = normalised(bestAxis.cross(s));
    const float phi = std::acos(std::min(1.0f, best));
    if (std::fabs(phi) < 0.001f) return N;
    // The twist has to be about the bone, or it would undo the alignment above; the sign makes it
    // turn towards s. With bestAxis = (0,1,0), s = (0,0.5,0.866) and dS = (-1,0,0), k is (1,0,0),
    // so t becomes -dS and a turn of 60 degrees brings the axis onto s.
    const Eigen::Vector3f t = k.dot(dS) < 0 ? Eigen::Vector3f(-dS) : dS;
    return rotation(t, phi) * N;
}
