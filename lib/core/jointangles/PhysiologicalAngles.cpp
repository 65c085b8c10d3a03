#include "core/jointangles/PhysiologicalAngles.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>
#include <limits>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/VellimMathEigen.h"

const char* const physiologicalAngleNames[PhysiologicalAngleCount] = {
    "Knee Flexion/Extension",
    "Knee Flexion",
    "Knee Extension",
    "Knee Varus/Valgus",
    "Knee Varus",
    "Knee Valgus",
    "Knee Rotation",
    "Knee Internal Rotation",
    "Knee External Rotation",
    "Hip Flexion/Extension",
    "Hip Flexion",
    "Hip Extension",
    "Hip Ab & Adduction",
    "Hip Abduction",
    "Hip Adduction",
    "Hip Rotation",
    "Hip Internal Rotation",
    "Hip External Rotation",
    "Ankle Dorsiflexion/Extension",
    "Ankle Dorsiflexion",
    "Ankle Extension",
    "Ankle Pronation/Supination",
    "Ankle Pronation",
    "Ankle Supination",
    "Ankle Rotation",
    "Ankle Internal Rotation",
    "Ankle External Rotation",
    "Shoulder Flexion/Extension",
    "Shoulder Flexion",
    "Shoulder Extension",
    "Shoulder Total Flexion",
    "Shoulder Ab & Adduction",
    "Shoulder Abduction",
    "Shoulder Adduction",
    "Shoulder Rotation",
    "Shoulder Internal Rotation",
    "Shoulder External Rotation",
    "Elbow Flexion/Extension",
    "Elbow Flexion",
    "Elbow Extension",
    "Forearm Pronation/Supination",
    "Forearm Pronation",
    "Forearm Supination",
    "Wrist Flexion/Extension",
    "Wrist Flexion",
    "Wrist Extension",
    "Wrist Radial/Ulnar Deviation",
    "Wrist Radial Deviation",
    "Wrist Ulnar Deviation",
    "Neck Flexion/Extension",
    "Neck Flexion",
    "Neck Extension",
    "Neck Rotation",
    "Neck Lateral Bending",
    "Center of Gravity X",
    "Center of Gravity Y",
    "Center of Gravity Z",
    "Frontal Plane Knee Angle",
    "Frontal Plane Projection Angle",
    "Toe In",
    "Functional Reach",
    "Pelvis Drop",
    "Pelvis Tilt",
    "Head Rotation",
    "Head Rotation Left",
    "Head Rotation Right",
    "Torso Rotation",
    "Torso Inclination",
    "Head Inclination",
    "Torso Flexion",
};

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float HALF_PI_F = 1.5707964f;
constexpr float SPHERE_VOLUME_FACTOR = 4.1887903f; // 4/3 pi
constexpr float EMPTY_POSE_LIMIT = 0.00001f;
const float NaN = std::numeric_limits<float>::quiet_NaN();

// The measures are computed in double precision from global frames that are
// posed in double precision here, and rounded once at the end. The skeleton
// state's float frames would carry the rounding of every product along a chain
// into the values (1e-4 degrees at a shoulder, at the end of the long chain
// from the root, and 5e-4 degrees across a short baseline such as the shoulder
// girdle), and splitting the rotations in float would add up to 2e-4 degrees.
using V3 = Eigen::Vector3d;
using V2 = Eigen::Vector2d;
using M3 = Eigen::Matrix3d;

double nonNeg(double v) { return v < 0 ? 0.0 : v; } // NaN passes
double pos(double v) { return v > 0 ? v : 0.0; }    // NaN gives 0

V3 normalised(const V3& v) {
    const double n2 = v.squaredNorm();
    return n2 > 0 ? V3(v / std::sqrt(n2)) : v;
}
V2 normalised(const V2& v) {
    const double n2 = v.squaredNorm();
    return n2 > 0 ? V2(v / std::sqrt(n2)) : v;
}
V3 levelled(V3 v) {
    v.y() = 0;
    return v;
}
double cross2(const V2& a, const V2& b) { return a.x() * b.y() - a.y() * b.x(); }

// The derived indices of one named record.
struct Record {
    int self = -1;
    int groupEnd = -1;    // the record whose transform is the complete joint frame
    int groupParent = -1; // the frame of the joint above
    int parent = -1;      // the named record's own parent
};

Record resolve(const Skeleton& s, const char* name) {
    Record r;
    r.self = s.getJointIndex(name);
    if (r.self < 0) return r;
    const Joint& j = s.joints[static_cast<size_t>(r.self)];
    const int start = j.complexJointIndex;
    const int size = std::max(1, j.complexJointCount);
    if (start >= 0 && start + size - 1 < s.getNumJoints()) {
        r.groupEnd = start + size - 1;
        r.groupParent = s.joints[static_cast<size_t>(start)].parent;
    }
    r.parent = j.parent;
    return r;
}

// Below this sine of the angle between the forearm record's axis and the upper
// arm, the elbow's bend normal counts as undefined.
constexpr double ELBOW_DEGENERATE_SINE = 1e-3;

struct Records {
    Record foot, toe, knee, kneeTwist, kneeBase, hip, arm, forearm, hand, roll, girdle;
    int handBefore = -1; // the record just before the hand record
    Record root, headX, neckX, headY, neckY, headZ, neckZ, spine3, spine4;
    Record leftHip, rightHip, leftGirdle, rightGirdle;

    Records(const Skeleton& s, bool left) {
        auto side = [&](const char* l, const char* r) { return resolve(s, left ? l : r); };
        foot = side("LeftFoot_rx", "RightFoot_rx");
        toe = side("LeftToeBase_rx", "RightToeBase_rx");
        knee = side("LeftLeg_rz", "RightLeg_rz");
        kneeTwist = side("LeftLeg_ry", "RightLeg_ry");
        kneeBase = side("LeftLeg_rx", "RightLeg_rx");
        hip = side("LeftUpLeg_rx", "RightUpLeg_rx");
        arm = side("LeftArm_ry", "RightArm_ry");
        forearm = side("LeftForeArm_rx", "RightForeArm_rx");
        hand = side("LeftHand_ry", "RightHand_ry");
        roll = side("LeftForeArmRoll", "RightForeArmRoll");
        girdle = side("LeftShoulder_rz", "RightShoulder_rz");
        // A hand record at index 0 has no record before it.
        handBefore = hand.self >= 1 ? hand.self - 1 : -1;
        root = resolve(s, "Root_rx");
        headX = resolve(s, "Head_rx");
        neckX = resolve(s, "Neck_rx");
        headY = resolve(s, "Head_ry");
        neckY = resolve(s, "Neck_ry");
        headZ = resolve(s, "Head_rz");
        neckZ = resolve(s, "Neck_rz");
        spine3 = resolve(s, "Spine3_rx");
        spine4 = resolve(s, "Spine4_rx");
        leftHip = resolve(s, "LeftUpLeg_rx");
        rightHip = resolve(s, "RightUpLeg_rx");
        leftGirdle = resolve(s, "LeftShoulder_rz");
        rightGirdle = resolve(s, "RightShoulder_rz");
    }
};

bool present(std::initializer_list<int> indices) {
    for (int i : indices)
        if (i < 0) return false;
    return true;
}

bool recordsPresent(int angle, const Records& r) {
    const int hl = r.leftHip.groupEnd, hr = r.rightHip.groupEnd;
    if (angle <= 5) return present({r.knee.self, r.kneeBase.groupParent});
    if (angle <= 8) return present({r.kneeTwist.self, r.knee.self, r.kneeBase.groupParent});
    if (angle <= 17) return present({r.hip.groupEnd, r.hip.parent});
    if (angle <= 26) return present({r.foot.groupEnd, r.foot.groupParent});
    if (angle <= 36) return present({r.forearm.self, r.arm.self, r.root.self});
    if (angle <= 39) return present({r.hand.self, r.forearm.self, r.arm.self});
    if (angle <= 42) return present({r.roll.self});
    if (angle <= 45) return present({r.hand.self});
    if (angle <= 48) return present({r.hand.self, r.handBefore});
    if (angle <= 51) return present({r.headX.self, r.neckX.self});
    if (angle == 52) return present({r.headY.self, r.neckY.self});
    if (angle == 53) return present({r.headZ.self, r.neckZ.self});
    if (angle <= 56) return true;
    if (angle <= 58) return present({hl, hr, r.foot.groupEnd, r.knee.self});
    if (angle == 59) return present({hl, hr, r.foot.groupEnd, r.toe.self});
    if (angle == 60) return present({r.hand.self});
    if (angle == 61) return present({hl, hr});
    if (angle == 62) return present({hl, hr, r.leftHip.parent});
    if (angle <= 65) return present({r.headY.self, r.neckY.self});
    if (angle == 66) return present({hl, hr, r.leftGirdle.self, r.rightGirdle.self});
    if (angle == 67) return present({r.spine3.self});
    if (angle == 68) return present({r.headX.self});
    return present({r.rightHip.parent, r.spine4.self});
}

// The records whose global frames a measure reads (positions, axes or
// transforms); the centre of gravity reads the proxies' records as well, and
// the parameter measures read no frame at all.
std::vector<int> framesRead(int angle, const Records& r) {
    const int hl = r.leftHip.groupEnd, hr = r.rightHip.groupEnd;
    if (angle <= 8) return {r.kneeBase.groupParent, r.knee.self};
    if (angle <= 17) return {r.hip.parent, r.hip.groupEnd};
    if (angle <= 26) return {r.foot.groupParent, r.foot.groupEnd};
    if (angle <= 36) return {r.root.self, r.arm.self};
    if (angle <= 39) return {r.arm.self, r.forearm.self, r.hand.self};
    if (angle <= 56) return {};
    if (angle <= 58) return {hl, hr, r.foot.groupEnd, r.knee.self};
    if (angle == 59) return {hl, hr, r.foot.groupEnd, r.toe.self};
    if (angle == 60) return {r.hand.self};
    if (angle == 61) return {hl, hr};
    if (angle == 62) return {hl, hr, r.leftHip.parent};
    if (angle <= 65) return {};
    if (angle == 66) return {hl, hr, r.leftGirdle.self, r.rightGirdle.self};
    if (angle == 67) return {r.spine3.self};
    if (angle == 68) return {r.headX.self};
    return {r.rightHip.parent, r.spine4.self};
}

bool readsProxies(int angle) {
    return (angle >= CenterOfGravityX && angle <= CenterOfGravityZ) || angle == FunctionalReach;
}

// The global frames of the records one measure reads and of their ancestors,
// posed in double precision by the forward kinematics of the skeleton state
// (the same joint kinds, axes, offsets and dof mapping) from a pose the state
// has accepted; no other record is posed.
class DoubleFrames {
public:
    DoubleFrames(const Skeleton& skeleton, const std::vector<int>& records, bool proxies)
        : skeleton(skeleton), rotation(skeleton.joints.size()), position(skeleton.joints.size()),
          scale(skeleton.joints.size(), 1.0) {
        const size_t n = skeleton.joints.size();
        std::vector<char> wanted(n, 0);
        auto want = [&](int i) {
            for (; i >= 0 && static_cast<size_t>(i) < n && !wanted[static_cast<size_t>(i)];
                 i = skeleton.joints[static_cast<size_t>(i)].parent)
                wanted[static_cast<size_t>(i)] = 1;
        };
        for (int i : records) want(i);
        if (proxies)
            for (const Proxy& p : skeleton.proxies) want(p.jointIndex);
        // Parents precede their children (the skeleton state checks it when it
        // poses), so index order poses every parent first.
        for (size_t j = 0; j < n; ++j)
            if (wanted[j]) order.push_back(j);
    }

    // parameters: one value per dof of the skeleton, as the skeleton state holds them.
    void pose(const std::vector<float>& parameters) {
        dofs = &parameters;
        for (size_t j : order) {
            const Joint& joint = skeleton.joints[j];
            const double v = parameter(static_cast<int>(j));
            const V3 o(joint.offset[0], joint.offset[1], joint.offset[2]);
            const int parent = joint.parent;
            M3 local = M3::Identity();
            V3 t = o;
            double f = 1.0;
            switch (joint.type) {
            case 'r': local = axisRotation(V3(joint.axis[0], joint.axis[1], joint.axis[2]), v); break;
            case 't': t = o + v * V3(joint.axis[0], joint.axis[1], joint.axis[2]); break;
            case 's': local *= std::exp2(v); break;
            case 'v': f = std::max(0.1, 1.0 + v); break;
            default: break;
            }
            if (parent >= 0) {
                const size_t p = static_cast<size_t>(parent);
                rotation[j] = joint.type == 'r' || joint.type == 's' ? M3(rotation[p] * local) : rotation[p];
                position[j] = rotation[p] * t + position[p];
                scale[j] = f * scale[p];
            } else {
                rotation[j] = local;
                position[j] = t;
                scale[j] = f;
            }
        }
    }

    // The record's value: its map constant plus its weighted dof values.
    double parameter(int i) const {
        const Joint& joint = skeleton.joints[static_cast<size_t>(i)];
        double v = joint.mapConstant;
        for (const Influence& inf : joint.influences)
            v += double((*dofs)[static_cast<size_t>(inf.dof)]) * inf.weight;
        return v;
    }
    const V3& P(int i) const { return position[static_cast<size_t>(i)]; }
    // The linear part of the record's global transform.
    const M3& R(int i) const { return rotation[static_cast<size_t>(i)]; }
    // The record's rotation axis in the world, of unit length.
    V3 axis(int i) const {
        const Joint& joint = skeleton.joints[static_cast<size_t>(i)];
        return normalised(V3(R(i) * V3(joint.axis[0], joint.axis[1], joint.axis[2])));
    }

    // The volume-weighted centre of the proxy spheres; NaN without proxies.
    V3 centreOfGravity() const {
        V3 sum(0, 0, 0);
        double weights = 0;
        for (const Proxy& p : skeleton.proxies) {
            const V3 local(p.position[0], p.position[1], p.position[2]);
            V3 centre = local;
            double radius = p.size;
            if (p.jointIndex >= 0) {
                centre = R(p.jointIndex) * local + P(p.jointIndex);
                radius *= scale[static_cast<size_t>(p.jointIndex)];
            }
            const double w = double(SPHERE_VOLUME_FACTOR) * radius * radius * radius;
            sum += w * centre;
            weights += w;
        }
        return sum / weights;
    }

private:
    const Skeleton& skeleton;
    std::vector<size_t> order;
    const std::vector<float>* dofs = nullptr;
    std::vector<M3> rotation;
    std::vector<V3> position;
    std::vector<double> scale;

    // A right-handed turn by angle about the axis as the record stores it.
    static M3 axisRotation(const V3& a, double angle) {
        const double s = std::sin(angle), c = std::cos(angle), C = 1.0 - c;
        M3 m;
        m << c + C * a.x() * a.x(), C * a.x() * a.y() - s * a.z(), C * a.x() * a.z() + s * a.y(),
            C * a.y() * a.x() + s * a.z(), c + C * a.y() * a.y(), C * a.y() * a.z() - s * a.x(),
            C * a.z() * a.x() - s * a.y(), C * a.z() * a.y() + s * a.x(), c + C * a.z() * a.z();
        return m;
    }
};

struct Angles {
    double x = 0, y = 0, z = 0;
};

// One measure's computation over posed frames; holds the continuity reference.
class Measure {
public:
    Measure(int angle, bool left, const Records& r, const Skeleton& skeleton)
        : angle(angle), left(left), r(r), frames(skeleton, framesRead(angle, r), readsProxies(angle)) {
        if (angle == PelvisTilt) {
            // The neutral pose does not change within a call.
            DoubleFrames neutral(skeleton, framesRead(angle, r), false);
            const std::vector<float> zero(skeleton.dofs.size(), 0.0f);
            neutral.pose(zero);
            neutralTilt = pelvisTilt(neutral);
        }
    }

    // parameters: the dof values of the posed skeleton state.
    float compute(const std::vector<float>& parameters) {
        frames.pose(parameters);
        const bool L = left;
        if (angle <= 8) return jointValue(angle, local(r.kneeBase.groupParent, r.knee.self, true), L);
        if (angle <= 17) return jointValue(angle, local(r.hip.parent, r.hip.groupEnd, true), L);
        if (angle <= 26) return jointValue(angle, local(r.foot.groupParent, r.foot.groupEnd, true), L);
        if (angle == ShoulderTotalFlexion) return totalFlexion();
        if (angle <= 36) return jointValue(angle, local(r.root.self, r.arm.self, false), L);
        if (angle <= 39) return elbow();
        if (angle <= 53 || (angle >= HeadRotation && angle <= HeadRotationRight)) return parameter();
        if (angle <= 56 || angle == FunctionalReach) return gravity();
        if (angle == FrontalPlaneKneeAngle) return frontalKnee();
        if (angle == FrontalPlaneProjectionAngle) return frontalProjection();
        if (angle == ToeIn) return toeIn();
        if (angle == PelvisDrop) return pelvisDrop();
        if (angle == PelvisTilt) return float(pelvisTilt(frames) - neutralTilt);
        if (angle == TorsoRotation) return torsoRotation();
        if (angle == TorsoInclination) return float(-worldAngles(r.spine3.self, false, true).x);
        if (angle == HeadInclination) return float(-worldAngles(r.headX.self, true, true).x);
        // Torso flexion: the spine's forward angle over the pelvis's.
        const double px = worldAngles(r.rightHip.parent, false, true).x;
        const double sx = worldAngles(r.spine4.self, false, false).x;
        return float(sx - px);
    }

private:
    int angle;
    bool left;
    const Records& r;
    DoubleFrames frames;
    V3 reference = V3::Zero();
    double neutralTilt = 0;

    V3 P(int i) const { return frames.P(i); }

    // Splits R into angles about (X, Y, Z) or (Z, Y, X); with continuity the
    // solution nearest the previous one is taken and becomes the new reference.
    Angles decompose(const M3& R, bool xyz, bool continuity) {
        const V3 zero = V3::Zero();
        const V3& ref = continuity ? reference : zero;
        V3 first, second;
        if (xyz)
            decomposeRotation(R, V3::UnitX(), V3::UnitY(), V3::UnitZ(), ref, first, second);
        else
            decomposeRotation(R, V3::UnitZ(), V3::UnitY(), V3::UnitX(), ref, first, second);
        if (continuity) reference = first;
        Angles a;
        a.y = first[1];
        a.x = xyz ? first[0] : first[2];
        a.z = xyz ? first[2] : first[0];
        return a;
    }

    // The rotation of the child frame in the parent frame: the linear part of
    // inverse(T(parent)) T(child).
    Angles local(int parent, int child, bool xyz) {
        return decompose(M3(frames.R(parent).inverse() * frames.R(child)), xyz, true);
    }

    Angles worldAngles(int record, bool xyz, bool continuity) {
        return decompose(frames.R(record), xyz, continuity);
    }

    // The signed value of a joint triple and its clipped parts.
    static float jointValue(int angle, const Angles& t, bool isLeft) {
        switch (angle) {
        case 0: return float(-t.x);
        case 1: return float(nonNeg(-t.x));
        case 2: return float(nonNeg(t.x));
        case 3: return float(isLeft ? t.z : -t.z);
        case 4: return float(nonNeg(-(isLeft ? t.z : -t.z)));
        case 5: return float(nonNeg(isLeft ? t.z : -t.z));
        case 6: return float(isLeft ? -t.y : t.y);
        case 7: return float(nonNeg(-(isLeft ? -t.y : t.y)));
        case 8: return float(nonNeg(isLeft ? -t.y : t.y));
        case 9: return float(t.x);
        case 10: return float(nonNeg(t.x));
        case 11: return float(nonNeg(-t.x));
        case 12: return float(isLeft ? t.z : -t.z);
        case 13: return float(nonNeg(-(isLeft ? t.z : -t.z)));
        case 14: return float(nonNeg(isLeft ? t.z : -t.z));
        case 15: return float(isLeft ? -t.y : t.y);
        case 16: return float(nonNeg(isLeft ? -t.y : t.y));
        case 17: return float(nonNeg(-(isLeft ? -t.y : t.y)));
        case 18: return float(t.x);
        case 19: return float(nonNeg(t.x));
        case 20: return float(nonNeg(-t.x));
        case 21: return float(isLeft ? t.z : -t.z);
        case 22: return float(nonNeg(-(isLeft ? t.z : -t.z)));
        case 23: return float(nonNeg(isLeft ? t.z : -t.z));
        case 24: return float(isLeft ? -t.y : t.y);
        case 25: return float(nonNeg(-(isLeft ? -t.y : t.y)));
        case 26: return float(nonNeg(isLeft ? -t.y : t.y));
        case 27: return float(t.y);
        case 28: return float(nonNeg(t.y));
        case 29: return float(nonNeg(-t.y));
        case 31: return float(isLeft ? t.x : -t.x);
        case 32: return float(nonNeg(-(isLeft ? t.x : -t.x)));
        case 33: return float(nonNeg(isLeft ? t.x : -t.x));
        case 34: return float(isLeft ? -t.z : t.z);
        case 35: return float(nonNeg(-(isLeft ? -t.z : t.z)));
        case 36: return float(nonNeg(isLeft ? -t.z : t.z));
        default: return NaN;
        }
    }

    float totalFlexion() const {
        const M3 M = frames.R(r.root.self).inverse() * frames.R(r.arm.self);
        const double y = std::max(-1.0, std::min(1.0, M(1, 0)));
        const double x = std::sqrt(M(0, 0) * M(0, 0) + M(2, 0) * M(2, 0));
        return float(left ? std::atan2(y, x) + double(HALF_PI_F) : double(HALF_PI_F) - std::atan2(y, x));
    }

    float elbow() const {
        const V3 pa = P(r.arm.self), pf = P(r.forearm.self), ph = P(r.hand.self);
        const V3 u = normalised(V3(pa - pf)), w = normalised(V3(ph - pf));
        const double e = double(PI_F) - std::acos(u.dot(w));
        const V3 axis = frames.axis(r.forearm.self);
        const V3 n = axis.cross(pf - pa);
        double d = n.dot(ph - pf);
        if (!(n.norm() > ELBOW_DEGENERATE_SINE * axis.norm() * (pf - pa).norm())) {
            // The forearm record turns about the upper arm's bone (as on our
            // characters), so its normal is rounding noise. The bend direction
            // is then read against the body's forward direction as the forearm
            // record's frame carries it (the rest pose faces -Z): a hand bent
            // forward is flexion.
            const V3 forward = frames.R(r.forearm.self) * V3(0.0, 0.0, -1.0);
            d = -forward.dot(ph - pf);
        }
        const bool below = d < 0; // NaN counts as not below
        if (angle == ElbowFlexionExtension) return float(below ? e : -e);
        if (angle == ElbowFlexion) return float(below ? e : 0.0);
        return float(below ? 0.0 : e);
    }

    float parameter() const {
        auto q = [&](int i) { return frames.parameter(i); };
        switch (angle) {
        case 40: return float(-q(r.roll.self));
        case 41: return float(pos(-q(r.roll.self)));
        case 42: return float(pos(q(r.roll.self)));
        case 43: return float(-q(r.hand.self));
        case 44: return float(pos(-q(r.hand.self)));
        case 45: return float(pos(q(r.hand.self)));
        case 46: return float(q(r.handBefore));
        case 47: return float(pos(q(r.handBefore)));
        case 48: return float(pos(-q(r.handBefore)));
        case 49: return float(-(q(r.neckX.self) + q(r.headX.self)));
        case 50: return float(nonNeg(-(q(r.neckX.self) + q(r.headX.self))));
        case 51: return float(nonNeg(q(r.neckX.self) + q(r.headX.self)));
        case 52: return float(q(r.neckY.self));
        case 53: return float(std::fabs(q(r.neckZ.self) + q(r.headZ.self)));
        case 63:
        case 64: return float(q(r.neckY.self) + q(r.headY.self));
        case 65: return float(-(q(r.neckY.self) + q(r.headY.self)));
        default: return NaN;
        }
    }

    float gravity() const {
        const V3 G = frames.centreOfGravity();
        if (angle == CenterOfGravityX) return float(G.x());
        if (angle == CenterOfGravityY) return float(G.y());
        if (angle == CenterOfGravityZ) return float(G.z());
        return float((P(r.hand.self) - G).norm());
    }

    V3 hipAxis() const { return normalised(levelled(P(r.rightHip.groupEnd) - P(r.leftHip.groupEnd))); }

    V2 frontal(const V3& p, const V3& h) const {
        const V3 d = p - P(r.leftHip.groupEnd);
        return V2(d.dot(h), d.y());
    }

    float frontalKnee() const {
        const V3 h = hipAxis();
        const V2 uf = frontal(P(r.foot.groupEnd), h), uk = frontal(P(r.knee.self), h);
        const V2 d = normalised(V2(uf - uk));
        const V2 e = normalised(V2(0, uk.y()));
        const double a = std::acos(d.dot(e));
        return float(cross2(e, d) < 0 ? -a : a);
    }

    float frontalProjection() const {
        const V3 h = hipAxis();
        const V2 uf = frontal(P(r.foot.groupEnd), h), uk = frontal(P(r.knee.self), h);
        const V2 uh = left ? V2(0, 0) : frontal(P(r.rightHip.groupEnd), h);
        const V2 th = normalised(V2(uk - uh)), sh = normalised(V2(uf - uk));
        const double a = std::acos(th.dot(sh));
        return float(cross2(th, sh) < 0 ? -a : a);
    }

    float toeIn() const {
        const V3 h = hipAxis();
        const V3 f = levelled(normalised(V3(P(r.toe.self) - P(r.foot.groupEnd))));
        const double c = std::acos(h.dot(f));
        return float(left ? c - double(HALF_PI_F) : double(HALF_PI_F) - c);
    }

    float pelvisDrop() const {
        const V3 hl = P(r.leftHip.groupEnd), hr = P(r.rightHip.groupEnd);
        const double dx = hr.x() - hl.x(), dz = hr.z() - hl.z();
        const float a = float(std::atan2(std::fabs(hr.y() - hl.y()), std::sqrt(dx * dx + dz * dz)));
        if (left) return hl.y() <= hr.y() ? a : 0.0f;
        return hr.y() <= hl.y() ? a : 0.0f;
    }

    double pelvisTilt(const DoubleFrames& f) const {
        const V3 hl = f.P(r.leftHip.groupEnd), hr = f.P(r.rightHip.groupEnd);
        const V3 u = normalised(levelled(hr - hl));
        const V3 v = f.P(r.leftHip.parent) - (hl + hr) / 2;
        const V3 fw = u.cross(V3(0, 1, 0));
        return std::atan2(v.y(), v.dot(fw));
    }

    float torsoRotation() const {
        const V3 hl = P(r.leftHip.groupEnd), hr = P(r.rightHip.groupEnd);
        const V3 sl = P(r.leftGirdle.self), sr = P(r.rightGirdle.self);
        const V3 m1 = (hl + hr) / 2, m2 = (sl + sr) / 2;
        const V3 v = normalised(V3(m2 - m1));
        const V3 s1 = normalised(V3((hl - m1).cross(v)));
        const V3 s2 = normalised(V3((sl - m2).cross(v)));
        return float(std::acos(s1.dot(s2)));
    }
};

bool usable(const std::vector<float>& values, size_t offset, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::fabs(values[offset + i]) > EMPTY_POSE_LIMIT) return true;
    return false;
}

} // namespace

bool computePhysiologicalAngle(std::vector<float>& values, int angle, const Skeleton& skeleton,
                               const DataBuffer* track, int lastFrame, const PoseBuffer* pose, bool left,
                               bool skipMissingFrames) {
    SkeletonState state(&skeleton);
    const Records records(skeleton, left);
    // Values outside the catalogue are refused like the one past its end.
    if (angle < 0 || angle >= PhysiologicalAngleCount) {
        logWarning("Unknown selected physiological angle");
        return false;
    }
    if (!recordsPresent(angle, records)) return false;

    if (!track) lastFrame = -1;
    if (pose && lastFrame == -1) lastFrame = 0;
    values.clear();
    if (lastFrame >= 0) values.reserve(static_cast<size_t>(lastFrame) + 1);
    Measure measure(angle, left, records, skeleton);

    // The measure poses the frames it reads itself, in double. The skeleton
    // state keeps the rules of posing: its first pose checks the skeleton's
    // records, and a pose of the wrong size is refused there with its warning
    // while the previous pose stays (before any pose the check "valid" fails).
    // Once it holds a pose it need not pose the float frames again.
    std::vector<float> posed;
    auto apply = [&](const std::vector<float>& dofs) {
        const bool fits = dofs.size() == state.getNumParameters();
        if (!fits || !state.isValid()) state.update(dofs);
        if (fits && state.isValid()) posed = dofs;
    };

    for (int f = 0; f <= lastFrame; ++f) {
        if (pose) {
            apply(pose->getPose());
        } else {
            const int index = f - track->getFrameOffset();
            std::shared_ptr<const PoseBuffer> buffer;
            if (index >= 0 && index < track->size())
                buffer = std::dynamic_pointer_cast<const PoseBuffer>(track->data[static_cast<size_t>(index)]);
            if (!buffer || !usable(buffer->getPose(), 0, buffer->getPose().size())) {
                if (!skipMissingFrames) values.push_back(NaN);
                continue;
            }
            apply(buffer->getPose());
        }
        const bool valid = state.isValid();
        VELLIM_CHECK(valid);
        values.push_back(measure.compute(posed));
    }
    return true;
}

bool computeCurveValues(int angleSourceKind, std::vector<float>& values, int angle, const Skeleton& skeleton,
                        const DataBuffer* track, int lastFrame, const PoseBuffer* pose, bool left,
                        bool skipMissingFrames) {
    if (angleSourceKind >= 0 && angleSourceKind <= 2) return true;
    if (angleSourceKind == 3)
        return computePhysiologicalAngle(values, angle, skeleton, track, lastFrame, pose, left, skipMissingFrames);
    return false;
}
