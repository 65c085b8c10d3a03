// Where each clinical measure sits in the skeleton, for the chart model's
// joint markers and neighbour lookups.
#include "core/jointangles/PhysiologicalAngles.h"

#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

namespace {

// Answers -1 when getJoint finds no such record, so the lookups can be chained without checks in
// between.
int groupStart(const Skeleton& s, int record) {
    const Joint* j = s.getJoint(record);
    return j ? j->complexJointIndex : -1;
}

// Finds the last record of the complex joint: a start of 10 with a count of 3 gives 10 + 3 - 1 =
// 12. A count of 0 is read as 1, and a group that would run past the skeleton's last record gives
// -1.
int groupEnd(const Skeleton& s, int record) {
    const Joint* j = s.getJoint(record);
    if (!j) return -1;
    const int end = j->complexJointIndex + std::max(1, j->complexJointCount) - 1;
    return end < s.getNumJoints() ? end : -1;
}

// Asks the group's first record, as a later record's parent can be a member of the same group.
int groupParent(const Skeleton& s, int record) {
    const Joint* start = s.getJoint(groupStart(s, record));
    return start ? start->parent : -1;
}

void writeNone(int* childOut, int* parentOut) {
    if (childOut) *childOut = -1;
    if (parentOut) *parentOut = -1;
}

} // namespace

// The first index is the nearest later record whose parent is this group's last record, the second
// the start of the group above. Either stays -1 if there is none, as at a leaf or at the root.
std::pair<int, int> getAdjacentJointGroups(const std::shared_ptr<const Skeleton>& skeleton, int record) {
    std::pair<int, int> result(-1, -1);
    if (!skeleton || !skeleton->getJoint(record)) return result;
    const Skeleton& s = *skeleton;
    const Joint& j = s.joints[static_cast<size_t>(record)];
    const int start = j.complexJointIndex;
    const int end = start + std::max(1, j.complexJointCount);
    const int last = end - 1;
    // For a group starting at 6 with a count of 3, the scan begins at 9 and looks for parent 8. If
    // several records hang from it, the lowest index wins.
    for (int i = end; i < s.getNumJoints(); ++i)
        if (s.joints[static_cast<size_t>(i)].parent == last) {
            result.first = i;
            break;
        }
    const Joint* first = s.getJoint(start);
    const int p = first ? first->parent : -1;
    if (p >= 0) result.second = groupStart(s, p);
    return result;
}

// Answers the record that marks the measure, or -1. The outputs are set to -1 for the centre of
// gravity and for unknown angles, but keep their old values when the skeleton or a needed record
// is missing.
int getPhysiologicalAngleDofs(int angle, std::shared_ptr<const Skeleton> skeleton, bool left, int* childOut,
                              int* parentOut) {
    if (!skeleton) return -1;
    const Skeleton& s = *skeleton;
    auto idx = [&](const char* l, const char* r) { return s.getJointIndex(left ? l : r); };
    const int footNamed = idx("LeftFoot_rx", "RightFoot_rx");
    const int foot = groupEnd(s, footNamed), footParent = groupParent(s, footNamed);
    const int toe = idx("LeftToeBase_rx", "RightToeBase_rx");
    const int knee = idx("LeftLeg_rz", "RightLeg_rz");
    const int kneeTwist = idx("LeftLeg_ry", "RightLeg_ry");
    const int hip = groupEnd(s, idx("LeftUpLeg_rx", "RightUpLeg_rx"));
    const int hipAbove = groupStart(s, groupParent(s, hip));
    const int arm = idx("LeftArm_ry", "RightArm_ry");
    const int forearm = idx("LeftForeArm_rz", "RightForeArm_rz");
    const int hand = idx("LeftHand_ry", "RightHand_ry");
    // A hand record at index 0 has no record before it.
    const int handBefore = hand >= 1 ? hand - 1 : -1;
    const int roll = idx("LeftForeArmRoll", "RightForeArmRoll");
    const int root = s.getJointIndex("Root_rx");
    const int leftGirdle = s.getJointIndex("LeftShoulder_rz"), rightGirdle = s.getJointIndex("RightShoulder_rz");
    const int head = s.getJointIndex("Head_rx"), neck = s.getJointIndex("Neck_rx");
    const int spine3 = s.getJointIndex("Spine3_rx"), spine4 = s.getJointIndex("Spine4_rx");
    const int hl = groupEnd(s, s.getJointIndex("LeftUpLeg_rx"));
    const int hrNamed = s.getJointIndex("RightUpLeg_rx");
    const int hr = groupEnd(s, hrNamed);
    const int rightHipAbove = groupStart(s, groupParent(s, hr));

    // This must come before the range chain: 54 to 56 would otherwise pass the test for 58 and
    // below and be anchored at the knee.
    if (angle >= CenterOfGravityX && angle <= CenterOfGravityZ) {
        writeNone(childOut, parentOut);
        return -1;
    }
    // Values outside the catalogue are answered like the one past its end.
    if (angle < 0 || angle >= PhysiologicalAngleCount) {
        logWarning("Unknown selected physiological angle");
        writeNone(childOut, parentOut);
        return -1;
    }

    int anchor = -1;
    bool required = true;
    // Lists only the records needed besides the anchor, which is tested on its own after the
    // chain.
    auto need = [&](std::initializer_list<int> indices) {
        for (int i : indices)
            if (i < 0) required = false;
    };
    // Each bound relies on the tests before it: 40 fails the one for 39 and so lands in the one
    // for 42. Reordering the branches would change the anchors.
    if (angle <= 5) {
        anchor = knee;
    } else if (angle <= 8) {
        anchor = kneeTwist;
    } else if (angle <= 17) {
        anchor = hip;
        need({hipAbove});
    } else if (angle <= 26) {
        anchor = foot;
        need({footParent});
    } else if (angle <= 36) {
        anchor = arm;
        need({forearm, root});
    } else if (angle <= 39) {
        anchor = forearm;
        need({hand, arm});
    } else if (angle <= 42) {
        anchor = roll;
    } else if (angle <= 45 || angle == FunctionalReach) {
        anchor = hand;
    } else if (angle <= 48) {
        anchor = handBefore;
        need({hand});
    } else if (angle <= 53 || (angle >= HeadRotation && angle <= HeadRotationRight)) {
        anchor = head;
        need({neck});
    } else if (angle <= 58) {
        anchor = knee;
        need({hl, hr, foot});
    } else if (angle == ToeIn) {
        anchor = toe;
        need({hl, hr, foot});
    } else if (angle == PelvisDrop || angle == PelvisTilt) {
        anchor = hip;
        need({hl, hr});
    } else if (angle == TorsoRotation) {
        anchor = hip;
        need({hl, hr, leftGirdle, rightGirdle});
    } else if (angle == TorsoInclination) {
        anchor = spine3;
    } else if (angle == HeadInclination) {
        anchor = head;
    } else {
        // Torso flexion is the one measure left here. It is anchored on the right side even when
        // the left was asked for.
        anchor = rightHipAbove;
        need({spine4});
    }
    if (anchor < 0 || !required) return -1;

    const std::pair<int, int> groups = getAdjacentJointGroups(skeleton, anchor);
    if (childOut) *childOut = groups.first;
    if (parentOut) *parentOut = groups.second;
    return anchor;
}

// Kind 3 selects the physiological angles, as in computeCurveValues. Other kinds answer -1 and
// leave the outputs untouched.
int getCurveSourceDofs(int angleSourceKind, int angle, std::shared_ptr<const Skeleton> skeleton, bool left,
                       int* childOut, int* parentOut) {
    if (angleSourceKind != 3) return -1;
    return getPhysiologicalAngleDofs(angle, std::move(skeleton), left, childOut, parentOut);
}
