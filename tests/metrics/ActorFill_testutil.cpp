/*
 * Turns skeleton poses into the segment data of a metrics record, and builds the poses of a
 * synthetic treadmill walk. fillActor measures each segment once in the rest pose, stores its axes
 * in the frame of a joint record, and then carries them along with that record through each pose.
 * makeWalk goes the other way: it plans the path of each foot, solves the leg angles for it, and
 * poses the skeleton to read back where the feet really are. Skeleton positions are in
 * millimetres; lengths and the walk's measured results are in metres.
 */
#include "metrics/ActorFill.h"

#include <Eigen/Geometry>
#include <cmath>

#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace metricstest {

namespace {

using V3 = Eigen::Vector3d;

// The first record of the joint of that name ("Neck" finds "Neck_rx"), or the
// record of exactly that name.
int jointRecord(const Skeleton& s, const std::string& joint) {
    const int exact = s.getJointIndex(joint);
    if (exact >= 0) return exact;
    for (int i = 0; i < s.getNumJoints(); ++i)
        if (dofNameToJointName(s.joints[static_cast<size_t>(i)].name) == joint) return i;
    return -1;
}

// Last record of the joint's group, whose global transform is the one used for the axes. A group
// starting at 10 with 3 records gives 12; a count of 0 is treated as 1 and gives 10.
int groupEnd(const Skeleton& s, int record) {
    const Joint& j = s.joints[static_cast<size_t>(record)];
    return j.complexJointIndex + std::max(1, j.complexJointCount) - 1;
}

V3 position(const SkeletonState& st, int record) {
    const Float3& p = st.jointPositions().jointPositions[static_cast<size_t>(record)];
    return V3(p[0], p[1], p[2]);
}

// Normalising the columns takes scaling out of the transform, so axes turned by the result keep
// unit length.
Eigen::Matrix3d orientation(const SkeletonState& st, int record) {
    const Transform4f& T = st.jointPositions().globalTransforms[static_cast<size_t>(record)];
    Eigen::Matrix3d R = Eigen::Map<const Eigen::Matrix4f>(T.data()).topLeftCorner<3, 3>().cast<double>();
    for (int c = 0; c < 3; ++c) R.col(c).normalize();
    return R;
}

// Filled once from the rest pose and constant afterwards; turning the axes by the record's current
// orientation gives the world axes of a frame.
struct SegmentJoints {
    int endA = -1, endB = -1; // records; endB -1 for the pelvis centre
    int frame = -1;           // record whose orientation carries the axes
    V3 axisA, axisB, axisC;   // in that record's frame
};

} // namespace

bool fillActor(cprocActor& actor, const Skeleton& skeleton, const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
               double frameRate, std::string* missing) {
    SkeletonState rest(&skeleton);
    rest.resetPose();
    const int leftHip = jointRecord(skeleton, "LeftUpLeg"), rightHip = jointRecord(skeleton, "RightUpLeg");
    const int spine = jointRecord(skeleton, "Spine");
    const int root = jointRecord(skeleton, "Root");
    std::vector<SegmentJoints> seg(CPROC_FILLED_SEGMENTS);
    // Looks up a joint and notes its name for the caller when it is absent. The caller still has
    // to test the result for a negative index.
    auto need = [&](const char* name) {
        const int r = jointRecord(skeleton, name);
        if (r < 0 && missing) *missing = name;
        return r;
    };
    if (leftHip < 0 || rightHip < 0 || spine < 0 || root < 0) {
        if (missing) *missing = leftHip < 0 ? "LeftUpLeg" : rightHip < 0 ? "RightUpLeg" : spine < 0 ? "Spine" : "Root";
        return false;
    }
    // The mean of both hips and the spine stands in for the end point of a segment without an end
    // B joint.
    auto pelvisCentre = [&](const SkeletonState& st) {
        return V3((position(st, leftHip) + position(st, rightHip) + position(st, spine)) / 3.0);
    };
    for (int k = 0; k < CPROC_FILLED_SEGMENTS; ++k) {
        SegmentJoints& s = seg[static_cast<size_t>(k)];
        s.endA = need(cprocSegmentEndA[k]);
        if (s.endA < 0) return false;
        if (cprocSegmentEndB[k]) {
            s.endB = need(cprocSegmentEndB[k]);
            if (s.endB < 0) return false;
            s.frame = groupEnd(skeleton, s.endB);
        } else {
            s.frame = groupEnd(skeleton, root);
        }
        // Axis C along the rest bone from endB to endA; axis A lateral (to the
        // right) for the legs, trunk and head, vertical for the arms, whose bones
        // lie along the lateral axis; B completes the frame.
        const V3 b = s.endB >= 0 ? position(rest, s.endB) : pelvisCentre(rest);
        const Eigen::Matrix3d R = orientation(rest, s.frame);
        const V3 c = (R.transpose() * (position(rest, s.endA) - b)).normalized();
        // Depends on the segment numbering: indices from cprocRightShoulder on get the vertical
        // reference. A reference parallel to the bone would leave nothing after the projection
        // below.
        const V3 reference = k >= cprocRightShoulder ? V3(0, 1, 0) : V3(1, 0, 0);
        s.axisC = c;
        // Removes the part of the reference that lies along C, so A is perpendicular to it. For C
        // = (0, 1, 0) and the reference (1, 0, 0), A stays (1, 0, 0) and B = C x A = (0, 0, -1),
        // which is forward.
        s.axisA = (R.transpose() * reference - c * c.dot(R.transpose() * reference)).normalized();
        s.axisB = s.axisC.cross(s.axisA);
        actor.segments[k].length = 0.001 * (position(rest, s.endA) - b).norm();
    }
    // The segment lengths were written before this call and are read right after it for the leg
    // length, so cprocInitActor has to leave them in place.
    if (!cprocInitActor(&actor, skeleton.getName().c_str(), static_cast<int>(poses.size()), frameRate)) return false;
    actor.legLength = actor.segments[cprocLeftThigh].length + actor.segments[cprocLeftShank].length;
    if (skeleton.getDofIndex("LeftKnee_rz") >= 0) actor.skeletonKind = 2;
    // Tested last, so a skeleton with both degrees of freedom ends up as kind 3.
    if (skeleton.getDofIndex("Spine1_ty") >= 0) actor.skeletonKind = 3;

    SkeletonState st(&skeleton);
    for (size_t f = 0; f < poses.size(); ++f) {
        // The time is set before the pose is checked, so a frame without a usable pose still has
        // its place in time; its segments are not set.
        cprocSetFrameTime(&actor, static_cast<int>(f), double(f) / frameRate);
        if (!poses[f]) continue;
        st.update(poses[f]->getPose());
        if (!st.isValid()) continue;
        for (int k = 0; k < CPROC_FILLED_SEGMENTS; ++k) {
            const SegmentJoints& s = seg[static_cast<size_t>(k)];
            const Eigen::Matrix3d R = orientation(st, s.frame);
            const V3 a = position(st, s.endA), b = s.endB >= 0 ? position(st, s.endB) : pelvisCentre(st);
            const V3 A = R * s.axisA, B = R * s.axisB, C = R * s.axisC;
            // The end points go in as millimetres, unlike the segment length, which was scaled to
            // metres.
            cprocSetSegment(&actor, static_cast<int>(f), k, a.data(), b.data(), A.data(), B.data(), C.data());
        }
    }
    // Has to follow the loop, once the times and segments of the frames are in place.
    cprocFinishFrames(&actor);
    return true;
}

std::vector<std::shared_ptr<const PoseBuffer>> still(const std::vector<float>& pose, int frames) {
    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    for (int f = 0; f < frames; ++f) poses.push_back(std::make_shared<PoseBuffer>(pose, f, 0));
    return poses;
}

// The settings come in by value and the results are appended to the same object, so pass a Walk
// whose result lists are empty.
Walk makeWalk(const Skeleton& skeleton, Walk w) {
    const double L1 = 420, L2 = 400, ankle = 70; // mm: thigh, shank, ankle above the sole
    const double hipHeight = 830;                // the pelvis is lowered 60 mm
    // A stride is two steps, hence 120 and not 60: 110 steps per minute give about 1.09 s.
    const double stride = 120.0 / w.cadence;     // s
    // The distance the belt moves during one stance, about 524 mm with the defaults. Sliding the
    // foot back by just this much makes its speed equal the belt's.
    const double stanceLength = 1000 * w.beltSpeed * w.stance * stride; // mm
    // Sideways tilt that brings each foot to half the step width. A width of 0.18 m gives 90 - 90
    // = 0 and a vertical leg; the default 0.2 m gives asin(10 / 760), about 0.013 rad.
    const double abduction = std::asin((500 * w.stepWidth - 90) / (hipHeight - ankle));
    SkeletonState st(&skeleton);
    const int leftFoot = skeleton.getJointIndex("LeftFootScale"), rightFoot = skeleton.getJointIndex("RightFootScale");
    const int leftToe = skeleton.getJointIndex("LeftToeBase_rz"), rightToe = skeleton.getJointIndex("RightToeBase_rz");
    for (int f = 0; f < w.frames; ++f) {
        const double t = f / w.frameRate;
        std::vector<float> pose = clinical::zeroPose(skeleton);
        clinical::setDof(skeleton, pose, "Root_ty", -60.0f);
        for (int side = 0; side < 2; ++side) {
            const bool left = side == 0;
            // Phase within the stride: 0 heel strike, stance until w.stance, then swing.
            double phase = std::fmod(t / stride + (left ? 0.0 : 0.5), 1.0);
            double forward, lift = 0; // mm, forward along -z from under the hip
            if (phase < w.stance) {
                forward = stanceLength / 2 - stanceLength * phase / w.stance;
            } else {
                const double s = (phase - w.stance) / (1 - w.stance);
                // The half cosine runs from the rear end of the stance path to its front end, so
                // the foot position has no jump at toe-off or heel strike. The lift is zero at
                // both ends and peaks halfway.
                forward = -stanceLength / 2 + stanceLength * (1 - std::cos(M_PI * s)) / 2;
                lift = 1000 * w.clearance * std::sin(M_PI * s);
            }
            // Two-link leg in its (abducted) plane: hip flexion and knee flexion.
            const double down = (hipHeight - ankle - lift) / std::cos(abduction);
            const double d = std::sqrt(forward * forward + down * down);
            // Law of cosines for the angle between thigh and shank; knee is the bend away from
            // straight. The clamp covers rounding and targets beyond the 820 mm reach, where it
            // yields a straight leg. At mid-stance d is about 760 mm and the knee bends about 0.77
            // rad.
            const double knee = M_PI - std::acos(std::max(-1.0, std::min(1.0, (L1 * L1 + L2 * L2 - d * d) / (2 * L1 * L2))));
            // Direction to the ankle plus the angle between that line and the thigh. At mid-stance
            // the first term is 0 and the second about 0.37 rad.
            const double hip = std::atan2(forward, down) + std::asin(L2 * std::sin(knee) / d);
            const std::string S = left ? "Left" : "Right";
            // A positive turn about x brings the leg forward (-z); the knee bends
            // back; the ankle keeps the sole level.
            clinical::setDof(skeleton, pose, S + "UpLeg_rx", float(hip));
            clinical::setDof(skeleton, pose, S + "UpLeg_rz", float(left ? -abduction : abduction));
            clinical::setDof(skeleton, pose, S + "Leg_rx", float(-knee));
            // Hip, knee and ankle turns add up to zero: hip - knee + (knee - hip).
            clinical::setDof(skeleton, pose, S + "Foot_rx", float(knee - hip));
            if (left) {
                w.leftDown.push_back(phase < w.stance);
                // One frame advances the phase by 1 / (frameRate * stride), so this picks the
                // first frame after the phase wraps. With the defaults the left foot strikes at
                // frame 110 and the right at 55. Frame 0 is left out because the walk starts there
                // without a wrap.
                if (f > 0 && phase < 1.0 / (w.frameRate * stride)) w.heelStrikes.push_back(f);
            } else {
                w.rightDown.push_back(phase < w.stance);
                if (f > 0 && phase < 1.0 / (w.frameRate * stride)) w.heelStrikes.push_back(f);
            }
            // The same one-frame window, placed at the end of stance: the right foot, half a
            // stride ahead, first lifts at frame 11.
            if (phase >= w.stance && phase - w.stance < 1.0 / (w.frameRate * stride)) w.toeOffs.push_back(f);
        }
        // The truth below is measured on the posed skeleton, so it also reflects whatever the
        // skeleton does with the planned angles.
        st.update(pose);
        auto lowest = [&](int footRecord, int toeRecord) {
            const auto& P = st.jointPositions().jointPositions;
            double low = std::min(P[static_cast<size_t>(footRecord)][1], P[static_cast<size_t>(toeRecord)][1]);
            low = std::min(low, 0.5 * (P[static_cast<size_t>(footRecord)][1] + P[static_cast<size_t>(toeRecord)][1]));
            return 0.001 * low;
        };
        w.leftLowest.push_back(lowest(leftFoot, leftToe));
        w.rightLowest.push_back(lowest(rightFoot, rightToe));
        const auto& P = st.jointPositions().jointPositions;
        auto origin = [&](int footRecord, int toeRecord) {
            return Eigen::Vector2d(0.5 * (P[size_t(footRecord)][0] + P[size_t(toeRecord)][0]),
                                   0.5 * (P[size_t(footRecord)][2] + P[size_t(toeRecord)][2]));
        };
        // Distance in the x-z plane between the midpoints of foot and toe records; height plays no
        // part.
        w.footDistance.push_back(0.001 * (origin(leftFoot, leftToe) - origin(rightFoot, rightToe)).norm());
        w.poses.push_back(std::make_shared<PoseBuffer>(pose, f, 0));
    }
    return w;
}

} // namespace metricstest
