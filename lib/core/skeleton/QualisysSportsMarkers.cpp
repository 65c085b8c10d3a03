// The built-in "Qualisys Sports" marker protocol: 41 markers placed from
// anthropometric rules and the joint positions of a reference pose.
#include <cmath>
#include <cstring>

#include <Eigen/SVD>

#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"

using skelmath::add;
using skelmath::scale;
using skelmath::sub;

namespace {

// Overall scale of a joint: the largest singular value of its linear part.
float linearScale(const Transform4f& g) {
    // The matrix is stored column by column, so element (r, c) sits at c * 4 + r and the
    // translation in elements 12 to 14 is left out. Eigen sorts singular values in decreasing
    // order, so index 0 is the largest; a pure rotation gives 1, and a uniform scale of 2 gives 2.
    Eigen::Matrix3f m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = g[static_cast<size_t>(c * 4 + r)];
    return Eigen::JacobiSVD<Eigen::Matrix3f>(m).singularValues()(0);
}

} // namespace

bool Skeleton::mapToQualisysSports(const std::string& markerSetName, std::vector<SkeletonMarker>& markerList,
                                   const std::vector<float>* pose) const {
    // P and G refer to data inside state, so state has to live until the last offset is rescaled.
    // Without a pose the reference is the reset pose.
    SkeletonState state(this);
    state.resetPose();
    if (pose) state.update(*pose);
    const std::vector<Float3>& P = state.jointPositions().jointPositions;
    const std::vector<Transform4f>& G = state.jointPositions().globalTransforms;

    if (markerSetName != "Qualisys Sports") return false;

    static const char* required[] = {
        "RightUpLeg_ry", "LeftUpLeg_ry",    "Spine_rx",        "RightLeg_rz",    "LeftLeg_rz",
        "RightFoot_rz",  "LeftFoot_rz",     "RightToeBase_rx", "LeftToeBase_rx", "Spine3_rx",
        "Head_rx",       "Neck_rx",         "LeftShoulder_rz", "LeftArm_ry",     "LeftForeArm_rx",
        "LeftHand_ry",   "RightShoulder_rz", "RightArm_ry",    "RightForeArm_rx", "RightHand_ry"};
    // Every position below needs these joints: a missing one leaves the list untouched.
    bool complete = true;
    // The loop runs on after a miss, so one call logs all the missing joints and not just the
    // first.
    for (const char* j : required)
        if (getJointIndex(j) < 0) {
            logWarning("mapToQualisysSports: joint %s not found on skeleton %s", j, name.c_str());
            complete = false;
        }
    if (!complete) return false;

    auto J = [&](const char* n) { return getJointIndex(n); };
    // There is no range check here, so call it only with the required joints or with an index
    // already tested. The two index finger joints are optional and may be -1.
    auto at = [&](int j) { return P[static_cast<size_t>(j)]; };
    const int rUpLeg = J("RightUpLeg_ry"), lUpLeg = J("LeftUpLeg_ry"), spine = J("Spine_rx");
    const int rLeg = J("RightLeg_rz"), lLeg = J("LeftLeg_rz"), rFoot = J("RightFoot_rz"), lFoot = J("LeftFoot_rz");
    const int rToe = J("RightToeBase_rx"), lToe = J("LeftToeBase_rx"), spine3 = J("Spine3_rx"), head = J("Head_rx");
    const int neck = J("Neck_rx"), lShoulder = J("LeftShoulder_rz"), lArm = J("LeftArm_ry");
    const int lForeArm = J("LeftForeArm_rx"), lHand = J("LeftHand_ry"), lIndex = J("LeftHandIndex1");
    const int rShoulder = J("RightShoulder_rz"), rArm = J("RightArm_ry"), rForeArm = J("RightForeArm_rx");
    const int rHand = J("RightHand_ry"), rIndex = J("RightHandIndex1");

    const Float3 hip = at(rUpLeg);
    // The waist is sized from the right hip's x, taken as the distance from the body's middle
    // plane. For a hip at (90, 900, 0) the full width is 90 / 0.36 = 250, and W becomes (125, 975,
    // -47.5): half the width to the side, 0.3 widths up and 0.19 widths towards negative z, which
    // is the front.
    const Float3 W{hip[0] / 0.72f, hip[1] + (hip[0] / 0.36f) * 0.3f, hip[2] - (hip[0] / 0.36f) * 0.19f};
    const Float3 o = sub(W, at(spine));
    const Float3 T{0.0f, W[1], (W[2] + at(spine)[2]) / 2.0f};
    // A is a point on the trunk 100 below Spine3, and B is the step from the neck's height to A
    // combined with 100 forwards. With Spine3 at y 1300 and the neck at 1500, A has y 1200 and B
    // has y -300, so A - B lies at neck height behind the body and A + B at y 900 in front of it.
    const Float3 A{at(neck)[0], at(spine3)[1] - 100.0f, at(neck)[2]};
    const Float3 B{0.0f, A[1] - at(neck)[1], -100.0f};
    const Float3 up = sub(A, T);
    const float upLength = std::sqrt(skelmath::squaredNorm(up));
    // D is the unit direction of the trunk from waist to chest. If both points coincide it stays
    // zero, which avoids a division by zero and puts the shoulder markers on the arm joints.
    const Float3 D = upLength > 0.0f ? scale(up, 1.0f / upLength) : Float3{0, 0, 0};
    // Height of the shoulder markers above the arm joints, from the shoulder width: a right arm at
    // x 180 gives 360 * 0.17 + 7 = 68.2. The left side uses the same value.
    const float s = (2.0f * at(rArm)[0]) * 0.17f + 7.0f;
    const Float3 dR = sub(at(rToe), at(rFoot));
    const Float3 dL = sub(at(lToe), at(lFoot));
    const Float3 h = sub(at(head), at(neck));

    auto put = [&](const char* markerName, int joint, const Float3& offset) {
        SkeletonMarker m;
        m.name = markerName;
        m.parentJoint = joint;
        m.offset = offset;
        m.locked = false;
        m.weight = 1.0f;
        m.color = Float3{0, 0, 0};
        markerList.push_back(m);
    };
    put("Q_WaistRFront", spine, {o[0], o[1], o[2]});
    put("Q_WaistLFront", spine, {-o[0], o[1], o[2]});
    put("Q_WaistL", spine, {-o[0], o[1], 0});
    put("Q_WaistR", spine, {o[0], o[1], 0});
    put("Q_WaistBack", spine, {0, o[1], 0});
    put("Q_LThighFrontLow", lUpLeg, {0, -300, -20});
    put("Q_RThighFrontLow", rUpLeg, {0, -300, -20});
    put("Q_RKneeIn", rLeg, {-70, 0, 0});
    put("Q_RKneeOut", rLeg, {70, 0, 0});
    put("Q_RShinFrontHigh", rLeg, {0, -200, -20});
    put("Q_LKneeIn", lLeg, {70, 0, 0});
    put("Q_LKneeOut", lLeg, {-70, 0, 0});
    put("Q_LShinFrontHigh", lLeg, {0, -200, -20});
    // The offset starts with the step from foot to toe, so the marker lies near the toe joint but
    // hangs on the foot and does not follow the toe's own rotation.
    put("Q_RForefoot5", rFoot, add(dR, {50, 10, 0}));
    put("Q_RForefoot2", rFoot, add(dR, {0, 10, 0}));
    put("Q_RHeelBack", rFoot, {dR[0], dR[1] + 10, 20});
    put("Q_RAnkleOut", rFoot, {50.4f, 0, 0});
    put("Q_LForefoot5", lFoot, add(dL, {-50, 10, 0}));
    put("Q_LForefoot2", lFoot, add(dL, {0, 10, 0}));
    put("Q_LHeelBack", lFoot, {dL[0], dL[1] + 10, 20});
    put("Q_LAnkleOut", lFoot, {-50.4f, 0, 0});
    const Float3 back = sub(sub(A, B), at(spine3));
    put("Q_SpineThoracic2", spine3, back);
    put("Q_Chest", spine3, sub(add(A, B), at(spine3)));
    put("Q_SpineThoracic12", spine3, back);
    put("Q_HeadL", head, add(h, {-70, 0, 0}));
    put("Q_HeadR", head, add(h, {70, 0, 0}));
    put("Q_HeadFront", head, add(h, {0, 0, -70}));
    // The target point is s along the trunk from the arm joint; subtracting the shoulder position
    // makes it an offset from the marker's parent.
    put("Q_LShoulderTop", lShoulder, sub(add(scale(D, s), at(lArm)), at(lShoulder)));
    put("Q_LArm", lArm, {-150, 0, 40});
    put("Q_LElbowOut", lForeArm, {0, 50, 0});
    put("Q_LElbowIn", lForeArm, {0, -50, 0});
    // The wrist markers sit 25 to either side of the hand joint but belong to the forearm, so
    // bending the hand leaves them in place.
    put("Q_LWristOut", lForeArm, add(sub(at(lHand), at(lForeArm)), {0, 0, 25}));
    put("Q_LWristIn", lForeArm, add(sub(at(lHand), at(lForeArm)), {0, 0, -25}));
    put("Q_LHand2", lHand, lIndex >= 0 ? sub(at(lIndex), at(lHand)) : Float3{-100, 0, -25});
    put("Q_RShoulderTop", rShoulder, sub(add(scale(D, s), at(rArm)), at(rShoulder)));
    put("Q_RArm", rArm, {150, 0, 40});
    put("Q_RElbowOut", rForeArm, {0, 50, 0});
    put("Q_RElbowIn", rForeArm, {0, -50, 0});
    put("Q_RWristOut", rForeArm, add(sub(at(rHand), at(rForeArm)), {0, 0, 25}));
    put("Q_RWristIn", rForeArm, add(sub(at(rHand), at(rForeArm)), {0, 0, -25}));
    put("Q_RHand2", rHand, rIndex >= 0 ? sub(at(rIndex), at(rHand)) : Float3{100, 0, -25});

    // Offsets are brought into the joint's unscaled frame; a marker whose joint
    // this skeleton does not have is left as it is.
    for (SkeletonMarker& m : markerList) {
        if (m.parentJoint < 0 || m.parentJoint >= static_cast<int>(G.size())) continue;
        const float k = linearScale(G[static_cast<size_t>(m.parentJoint)]);
        // Under a joint scale of 2 an offset of 50 is stored as 25, and the joint's transform
        // brings it back to 50. A zero scale leaves the offset alone instead of dividing by it.
        if (k > 0.0f) m.offset = scale(m.offset, 1.0f / k);
    }
    return true;
}
