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
#include "core/vellimmath/VellimMath.h"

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

// The measures are computed in double precision from the posed skeleton's
// single-precision frames and rounded once at the end, so that a value carries
// only the rounding of the frames themselves (a long chain such as root to
// shoulder, or a short baseline such as the shoulder girdle, already costs
// 1e-4 degrees there).
using V3 = Eigen::Vector3d;
using V2 = Eigen::Vector2d;
using M3 = Eigen::Matrix3d;
using M4 = Eigen::Matrix4d;

float nonNeg(float v) { return v < 0 ? 0.0f : v; } // NaN passes
float pos(float v) { return v > 0 ? v : 0.0f; }    // NaN gives 0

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
constexpr float ELBOW_DEGENERATE_SINE = 1e-3f;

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

const float AXIS_X[3] = {1, 0, 0};
const float AXIS_Y[3] = {0, 1, 0};
const float AXIS_Z[3] = {0, 0, 1};

struct Angles {
    float x = 0, y = 0, z = 0;
};

// One measure's computation over posed states; holds the continuity reference.
class Measure {
public:
    Measure(int angle, bool left, const Records& r, const Skeleton& skeleton)
        : angle(angle), left(left), r(r) {
        if (angle == PelvisTilt) {
            // The neutral pose does not change within a call.
            SkeletonState neutral(&skeleton);
            neutral.resetPose();
            neutralTilt = pelvisTilt(neutral);
        }
    }

    float compute(SkeletonState& state) {
        const SkeletonState::JointArrays& J = state.jointPositions();
        joints = &J;
        const float L = left ? 1.0f : -1.0f;
        if (angle <= 8) {
            const Angles t = local(r.kneeBase.groupParent, r.knee.self, true);
            return jointValue(angle, t, L);
        }
        if (angle <= 17) {
            const Angles t = local(r.hip.parent, r.hip.groupEnd, true);
            return jointValue(angle, t, L);
        }
        if (angle <= 26) {
            const Angles t = local(r.foot.groupParent, r.foot.groupEnd, true);
            return jointValue(angle, t, L);
        }
        if (angle == ShoulderTotalFlexion) return totalFlexion();
        if (angle <= 36) {
            const Angles t = local(r.root.self, r.arm.self, false);
            return jointValue(angle, t, L);
        }
        if (angle <= 39) return elbow();
        if (angle <= 53 || (angle >= HeadRotation && angle <= HeadRotationRight)) return parameter(state);
        if (angle <= 56 || angle == FunctionalReach) return gravity(state);
        if (angle == FrontalPlaneKneeAngle) return frontalKnee();
        if (angle == FrontalPlaneProjectionAngle) return frontalProjection();
        if (angle == ToeIn) return toeIn();
        if (angle == PelvisDrop) return pelvisDrop();
        if (angle == PelvisTilt) return pelvisTilt(state) - neutralTilt;
        if (angle == TorsoRotation) return torsoRotation();
        if (angle == TorsoInclination) return -worldAngles(r.spine3.self, false, true).x;
        if (angle == HeadInclination) return -worldAngles(r.headX.self, true, true).x;
        // Torso flexion: the spine's forward angle over the pelvis's.
        const float px = worldAngles(r.rightHip.parent, false, true).x;
        const float sx = worldAngles(r.spine4.self, false, false).x;
        return sx - px;
    }

private:
    int angle;
    bool left;
    const Records& r;
    const SkeletonState::JointArrays* joints = nullptr;
    float reference[3] = {0, 0, 0};
    float neutralTilt = 0;

    V3 P(int i) const {
        const Float3& p = joints->jointPositions[static_cast<size_t>(i)];
        return V3(p[0], p[1], p[2]);
    }
    M4 T(int i) const {
        return Eigen::Map<const Eigen::Matrix4f>(joints->globalTransforms[static_cast<size_t>(i)].data()).cast<double>();
    }

    // Splits R into angles about (X, Y, Z) or (Z, Y, X); with continuity the
    // solution nearest the previous one is taken and becomes the new reference.
    Angles decompose(const M3& rotation, bool xyz, bool continuity) {
        const Eigen::Matrix3f R = rotation.cast<float>();
        float zero[3] = {0, 0, 0};
        float* ref = continuity ? reference : zero;
        float first[3], second[3];
        if (xyz)
            decomposeRotation(R.data(), AXIS_X, AXIS_Y, AXIS_Z, ref, first, second);
        else
            decomposeRotation(R.data(), AXIS_Z, AXIS_Y, AXIS_X, ref, first, second);
        if (continuity)
            for (int k = 0; k < 3; ++k) reference[k] = first[k];
        Angles a;
        a.y = first[1];
        a.x = xyz ? first[0] : first[2];
        a.z = xyz ? first[2] : first[0];
        return a;
    }

    Angles local(int parent, int child, bool xyz) {
        const M4 M = Eigen::Affine3d(T(parent)).inverse().matrix() * T(child);
        return decompose(M.topLeftCorner<3, 3>(), xyz, true);
    }

    Angles worldAngles(int record, bool xyz, bool continuity) {
        return decompose(T(record).topLeftCorner<3, 3>(), xyz, continuity);
    }

    // The signed value of a joint triple and its clipped parts.
    static float jointValue(int angle, const Angles& t, float L) {
        const bool isLeft = L > 0;
        switch (angle) {
        case 0: return -t.x;
        case 1: return nonNeg(-t.x);
        case 2: return nonNeg(t.x);
        case 3: return isLeft ? t.z : -t.z;
        case 4: return nonNeg(-(isLeft ? t.z : -t.z));
        case 5: return nonNeg(isLeft ? t.z : -t.z);
        case 6: return isLeft ? -t.y : t.y;
        case 7: return nonNeg(-(isLeft ? -t.y : t.y));
        case 8: return nonNeg(isLeft ? -t.y : t.y);
        case 9: return t.x;
        case 10: return nonNeg(t.x);
        case 11: return nonNeg(-t.x);
        case 12: return isLeft ? t.z : -t.z;
        case 13: return nonNeg(-(isLeft ? t.z : -t.z));
        case 14: return nonNeg(isLeft ? t.z : -t.z);
        case 15: return isLeft ? -t.y : t.y;
        case 16: return nonNeg(isLeft ? -t.y : t.y);
        case 17: return nonNeg(-(isLeft ? -t.y : t.y));
        case 18: return t.x;
        case 19: return nonNeg(t.x);
        case 20: return nonNeg(-t.x);
        case 21: return isLeft ? t.z : -t.z;
        case 22: return nonNeg(-(isLeft ? t.z : -t.z));
        case 23: return nonNeg(isLeft ? t.z : -t.z);
        case 24: return isLeft ? -t.y : t.y;
        case 25: return nonNeg(-(isLeft ? -t.y : t.y));
        case 26: return nonNeg(isLeft ? -t.y : t.y);
        case 27: return t.y;
        case 28: return nonNeg(t.y);
        case 29: return nonNeg(-t.y);
        case 31: return isLeft ? t.x : -t.x;
        case 32: return nonNeg(-(isLeft ? t.x : -t.x));
        case 33: return nonNeg(isLeft ? t.x : -t.x);
        case 34: return isLeft ? -t.z : t.z;
        case 35: return nonNeg(-(isLeft ? -t.z : t.z));
        case 36: return nonNeg(isLeft ? -t.z : t.z);
        default: return NaN;
        }
    }

    float totalFlexion() const {
        const M4 M = Eigen::Affine3d(T(r.root.self)).inverse().matrix() * T(r.arm.self);
        const double y = std::max(-1.0, std::min(1.0, M(1, 0)));
        const double x = std::sqrt(M(0, 0) * M(0, 0) + M(2, 0) * M(2, 0));
        return float(left ? std::atan2(y, x) + double(HALF_PI_F) : double(HALF_PI_F) - std::atan2(y, x));
    }

    float elbow() const {
        const V3 pa = P(r.arm.self), pf = P(r.forearm.self), ph = P(r.hand.self);
        const V3 u = normalised(V3(pa - pf)), w = normalised(V3(ph - pf));
        const float e = float(double(PI_F) - std::acos(u.dot(w)));
        const Float3& a = joints->globalAxes[static_cast<size_t>(r.forearm.self)];
        const V3 axis(a[0], a[1], a[2]);
        const V3 n = axis.cross(pf - pa);
        double d = n.dot(ph - pf);
        if (!(n.norm() > ELBOW_DEGENERATE_SINE * axis.norm() * (pf - pa).norm())) {
            // The forearm record turns about the upper arm's bone (as on our
            // characters), so its normal is rounding noise. The bend direction
            // is then read against the body's forward direction as the forearm
            // record's frame carries it (the rest pose faces -Z): a hand bent
            // forward is flexion.
            const M3 R = T(r.forearm.self).topLeftCorner<3, 3>();
            const V3 forward = R * V3(0.0, 0.0, -1.0);
            d = -forward.dot(ph - pf);
        }
        const bool below = d < 0; // NaN counts as not below
        if (angle == ElbowFlexionExtension) return below ? e : -e;
        if (angle == ElbowFlexion) return below ? e : 0.0f;
        return below ? 0.0f : e;
    }

    float parameter(SkeletonState& state) const {
        auto q = [&](int i) { return *state.jointParameter(i); };
        switch (angle) {
        case 40: return -q(r.roll.self);
        case 41: return pos(-q(r.roll.self));
        case 42: return pos(q(r.roll.self));
        case 43: return -q(r.hand.self);
        case 44: return pos(-q(r.hand.self));
        case 45: return pos(q(r.hand.self));
        case 46: return q(r.handBefore);
        case 47: return pos(q(r.handBefore));
        case 48: return pos(-q(r.handBefore));
        case 49: return -(q(r.neckX.self) + q(r.headX.self));
        case 50: return nonNeg(-(q(r.neckX.self) + q(r.headX.self)));
        case 51: return nonNeg(q(r.neckX.self) + q(r.headX.self));
        case 52: return q(r.neckY.self);
        case 53: return std::fabs(q(r.neckZ.self) + q(r.headZ.self));
        case 63:
        case 64: return q(r.neckY.self) + q(r.headY.self);
        case 65: return -(q(r.neckY.self) + q(r.headY.self));
        default: return NaN;
        }
    }

    float gravity(const SkeletonState& state) const {
        const SkeletonState::ProxyState& proxies = state.getProxyState();
        V3 sum(0, 0, 0);
        double weights = 0;
        for (size_t i = 0; i < proxies.position.size(); ++i) {
            const double radius = proxies.variance[i];
            const double w = double(SPHERE_VOLUME_FACTOR) * radius * radius * radius;
            const Float3& c = proxies.position[i];
            sum += w * V3(c[0], c[1], c[2]);
            weights += w;
        }
        const V3 G = sum / weights; // NaN without proxies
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
        const float a = float(std::acos(d.dot(e)));
        return cross2(e, d) < 0 ? -a : a;
    }

    float frontalProjection() const {
        const V3 h = hipAxis();
        const V2 uf = frontal(P(r.foot.groupEnd), h), uk = frontal(P(r.knee.self), h);
        const V2 uh = left ? V2(0, 0) : frontal(P(r.rightHip.groupEnd), h);
        const V2 th = normalised(V2(uk - uh)), sh = normalised(V2(uf - uk));
        const float a = float(std::acos(th.dot(sh)));
        return cross2(th, sh) < 0 ? -a : a;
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

    float pelvisTilt(const SkeletonState& state) const {
        const SkeletonState::JointArrays& J = state.jointPositions();
        auto at = [&](int i) {
            const Float3& p = J.jointPositions[static_cast<size_t>(i)];
            return V3(p[0], p[1], p[2]);
        };
        const V3 hl = at(r.leftHip.groupEnd), hr = at(r.rightHip.groupEnd);
        const V3 u = normalised(levelled(hr - hl));
        const V3 v = at(r.leftHip.parent) - (hl + hr) / 2;
        const V3 fw = u.cross(V3(0, 1, 0));
        return float(std::atan2(v.y(), v.dot(fw)));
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

    for (int f = 0; f <= lastFrame; ++f) {
        if (pose) {
            state.update(pose->getPose());
        } else {
            const int index = f - track->getFrameOffset();
            std::shared_ptr<const PoseBuffer> buffer;
            if (index >= 0 && index < track->size())
                buffer = std::dynamic_pointer_cast<const PoseBuffer>(track->data[static_cast<size_t>(index)]);
            if (!buffer || !usable(buffer->getPose(), 0, buffer->getPose().size())) {
                if (!skipMissingFrames) values.push_back(NaN);
                continue;
            }
            state.update(buffer->getPose());
        }
        const bool valid = state.isValid();
        VELLIM_CHECK(valid);
        values.push_back(measure.compute(state));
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
