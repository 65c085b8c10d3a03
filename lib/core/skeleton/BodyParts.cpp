/*
 * Attaches meaning to a skeleton mostly through its names: it inserts standard markers that are
 * absent, pairs left with right joints, labels proxies by body part and maps segment names to
 * fixed numbers. Markers and joint pairs are resolved through getJointIndex, so a name the
 * skeleton lacks is skipped without a message. Proxy pairing is geometric instead and compares
 * positions taken from a temporary SkeletonState in its reset pose. The pairing tables are rebuilt
 * on each call, whereas a proxy's label is computed once and cached.
 */
#include "core/skeleton/BodyParts.h"

#include <cmath>
#include <unordered_map>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"

namespace {

struct StandardMarker {
    const char* name;
    const char* joint;
    Float3 offset;
};

// Head offsets of a left and right pair differ only in the sign of x, so change both together. The
// limb entries have a zero offset and sit at their joint's origin.
const StandardMarker KEYPOINT_MARKERS[] = {
    {"Nose", "Head_rx", {0.0f, 40.0f, -142.7f}},
    {"LeftEye", "Head_rx", {-30.0f, 70.0f, -112.7f}},
    {"RightEye", "Head_rx", {30.0f, 70.0f, -112.7f}},
    {"LeftEar", "Head_rx", {-85.0f, 55.0f, -22.7f}},
    {"RightEar", "Head_rx", {85.0f, 55.0f, -22.7f}},
    {"LeftArm_", "LeftArm_rz", {0, 0, 0}},
    {"LeftForeArm_", "LeftForeArm_rx", {0, 0, 0}},
    {"LeftHand_", "LeftHand_rx", {0, 0, 0}},
    {"RightArm_", "RightArm_rz", {0, 0, 0}},
    {"RightForeArm_", "RightForeArm_rx", {0, 0, 0}},
    {"RightHand_", "RightHand_rx", {0, 0, 0}},
    {"LeftUpLeg_", "LeftUpLeg_rx", {0, 0, 0}},
    {"LeftLeg_", "LeftLeg_rx", {0, 0, 0}},
    {"LeftFoot_", "LeftFoot_rx", {0, 0, 0}},
    {"LeftToeBase_", "LeftToeBase_rx", {0, 0, 0}},
    {"RightUpLeg_", "RightUpLeg_rx", {0, 0, 0}},
    {"RightLeg_", "RightLeg_rx", {0, 0, 0}},
    {"RightFoot_", "RightFoot_rx", {0, 0, 0}},
    {"RightToeBase_", "RightToeBase_rx", {0, 0, 0}},
};

// Right entries mirror the left ones in x, and each outer and inner pair is 60 units apart in x:
// -27.285 and 32.715, for example.
const StandardMarker FOOT_MARKERS[] = {
    {"LeftHeelOuter", "LeftFootScale", {-30.0f, -70.0f, 0.0f}},
    {"LeftHeelInner", "LeftFootScale", {30.0f, -70.0f, 0.0f}},
    {"RightHeelOuter", "RightFootScale", {30.0f, -70.0f, 0.0f}},
    {"RightHeelInner", "RightFootScale", {-30.0f, -70.0f, 0.0f}},
    {"LeftToeBaseOuter", "LeftFootScale", {-27.285f, -70.0f, -136.585f}},
    {"LeftToeBaseInner", "LeftFootScale", {32.715f, -70.0f, -136.585f}},
    {"RightToeBaseOuter", "RightFootScale", {27.285f, -70.0f, -136.585f}},
    {"RightToeBaseInner", "RightFootScale", {-32.715f, -70.0f, -136.585f}},
    {"LeftFootEEOuter", "LeftToeBase_rx", {-28.912f, -31.619f, -81.415f}},
    {"LeftFootEEInner", "LeftToeBase_rx", {31.088f, -31.619f, -81.415f}},
    {"RightFootEEOuter", "RightToeBase_rx", {28.912f, -31.619f, -81.415f}},
    {"RightFootEEInner", "RightToeBase_rx", {-31.088f, -31.619f, -81.415f}},
};

// The table is taken by reference to array so that N is deduced and no count has to be kept in
// step. Calling it twice adds nothing new, because a marker whose name exists is left as it is,
// with its own offset and parent.
template <size_t N>
void addStandardMarkers(Skeleton& skel, const StandardMarker (&table)[N], bool logAdded) {
    for (const StandardMarker& entry : table) {
        if (skel.getMarkerIndex(entry.name) >= 0) continue;
        const int joint = skel.getJointIndex(entry.joint);
        if (joint < 0) continue;
        SkeletonMarker mk;
        mk.name = entry.name;
        mk.offset = entry.offset;
        mk.parentJoint = joint;
        mk.locked = true;
        mk.weight = 1.0f;
        mk.color = Float3{0, 0, 0};
        skel.markers.push_back(mk);
        if (logAdded)
            logNote("adding foot marker %s to joint %s, offset %g %g %g", entry.name, entry.joint,
                    static_cast<double>(entry.offset[0]), static_cast<double>(entry.offset[1]),
                    static_cast<double>(entry.offset[2]));
    }
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

} // namespace

void Skeleton::buildLeftRightMap() {
    // -1 stands for no partner and side 0 for neither left nor right. The tables are sized here,
    // so call this again after adding joints or proxies.
    mirrorJoints.assign(joints.size(), -1);
    jointSides.assign(joints.size(), 0);
    mirrorProxies.assign(proxies.size(), -1);

    SkeletonState state(this);
    state.resetPose();
    const std::vector<Float3>& proxyWorld = state.getProxyState().position;

    // Only left names drive the loop; the right joint's entries are filled in from its left
    // partner. "LeftArm_rx" gives "RightArm_rx", and "lArm" gives "rArm". Just the first
    // occurrence is replaced.
    for (size_t d = 0; d < joints.size(); ++d) {
        const std::string& n = joints[d].name;
        std::string other;
        size_t at;
        if ((at = n.find("left")) != std::string::npos)
            other = n.substr(0, at) + "right" + n.substr(at + 4);
        else if (!n.empty() && n[0] == 'l')
            other = "r" + n.substr(1);
        else if ((at = n.find("Left")) != std::string::npos)
            other = n.substr(0, at) + "Right" + n.substr(at + 4);
        else
            continue;
        const int c = getJointIndex(other);
        // A left joint without a right counterpart keeps partner -1 and side 0.
        if (c < 0) continue;
        mirrorJoints[static_cast<size_t>(c)] = static_cast<int32_t>(d);
        mirrorJoints[d] = c;
        jointSides[static_cast<size_t>(c)] = 1;
        jointSides[d] = -1;
    }

    for (size_t i = 0; i < proxies.size(); ++i) {
        const Proxy& pi = proxies[i];
        if (pi.size < 0.0f || pi.locked) continue;
        // Mirror image in the plane x = 0: a proxy at (-12, 5, 3) looks for a partner within 0.1
        // of (12, 5, 3) whose size also differs by less than 0.1.
        const Float3 m{-proxyWorld[i][0], proxyWorld[i][1], proxyWorld[i][2]};
        // Starting at i + 1 tests each pair once and keeps a proxy on the centre plane from
        // matching itself.
        for (size_t j = i + 1; j < proxies.size(); ++j) {
            const Proxy& pj = proxies[j];
            if (pj.locked) continue;
            const float dist = std::sqrt(skelmath::squaredNorm(skelmath::sub(m, proxyWorld[j])));
            if (dist < 0.1f && std::fabs(pi.size - pj.size) < 0.1f) {
                mirrorProxies[i] = static_cast<int32_t>(j);
                mirrorProxies[j] = static_cast<int32_t>(i);
            }
        }
    }
}

void Skeleton::addKeypointMarkers() { addStandardMarkers(*this, KEYPOINT_MARKERS, false); }

void Skeleton::addFootMarkers() { addStandardMarkers(*this, FOOT_MARKERS, true); }

// Walks from one complex joint to the next and tests only the first record of each for influences.
// With counts 3 and 1 the loop visits records 0 and 3, so the result holds indices of first
// records.
std::vector<int32_t> Skeleton::getDrivenComplexJoints() const {
    std::vector<int32_t> result;
    size_t i = 0;
    while (i < joints.size()) {
        if (!joints[i].influences.empty()) result.push_back(static_cast<int32_t>(i));
        // A count below one (a skeleton not yet finalised) still moves on.
        i += static_cast<size_t>(std::max(1, joints[i].complexJointCount));
    }
    return result;
}

int16_t Proxy::getBodyPartLabel() {
    // -2 means not computed yet, while -1 is a valid cached result for a name that matches no
    // part. Renaming a proxy after the first call does not change its label.
    if (label != -2) return label;
    label = -1;
    const int lrc = contains(name, "Left") ? -1 : (contains(name, "Right") ? 1 : 0);
    int16_t result = -1;
    // The order of the tests matters, since "LeftForeArm05" also contains "Arm": here it gets 4,
    // but "LeftForeArm01" falls through to the next test and gets 3. Limb parts need a side in the
    // name; body, head and face do not.
    if (contains(name, "Hand") || contains(name, "Finger") || contains(name, "ForeArm05")) {
        VELLIM_CHECK(lrc != 0);
        result = lrc < 0 ? 4 : 2;
    } else if (contains(name, "Arm")) {
        VELLIM_CHECK(lrc != 0);
        result = lrc < 0 ? 3 : 1;
    } else if (contains(name, "Leg")) {
        VELLIM_CHECK(lrc != 0);
        result = lrc < 0 ? 7 : 5;
    } else if (contains(name, "Body") || contains(name, "Shoulder")) {
        result = 9;
    } else if (contains(name, "Foot") || contains(name, "Toes")) {
        VELLIM_CHECK(lrc != 0);
        result = lrc < 0 ? 8 : 6;
    } else if (contains(name, "Head") || contains(name, "Neck")) {
        result = 10;
    } else if (contains(name, "Face")) {
        result = 11;
    }
    label = result;
    return label;
}

// Spine and neck match by prefix, so "Spine" and "Spine2" both give 1. Other names must match a
// table key exactly, which means a joint name with an axis suffix such as "LeftArm_rx" gives -1.
int32_t standardJointId(const std::string& name) {
    if (name.compare(0, 5, "Spine") == 0) return 1;
    if (name.compare(0, 4, "Neck") == 0) return 2;
    static const std::unordered_map<std::string, int32_t> table = [] {
        std::unordered_map<std::string, int32_t> t{{"Root", 0}, {"Hips", 0}, {"Head", 3}};
        const char* sides[] = {"Left", "Right"};
        for (int s = 0; s < 2; ++s) {
            // Left arm numbers end at 31 and right ones start at 33, so the two sides do not
            // overlap.
            const int base = s == 0 ? 0 : 28;
            const std::string side = sides[s];
            t[side + "Shoulder"] = base + 5;
            t[side + "Arm"] = base + 6;
            t[side + "ForeArm"] = base + 7;
            t[side + "Hand"] = base + 8;
            t[side + "HandThumb1"] = base + 9;
            t[side + "HandThumb2"] = base + 10;
            t[side + "HandThumb3"] = base + 11;
            const char* fingers[] = {"Index", "Middle", "Ring", "Pinky"};
            for (int f = 0; f < 4; ++f) {
                // Each finger takes four numbers out of a stride of five. RightHandPinky3 is 28 +
                // 13 + 15 + 3 = 59, below the legs, which start at 61.
                const int first = base + 13 + 5 * f;
                const std::string finger = side + "Hand" + fingers[f];
                t[finger + "MC"] = first;
                t[finger + "1"] = first + 1;
                t[finger + "2"] = first + 2;
                t[finger + "3"] = first + 3;
            }
        }
        const char* legs[] = {"UpLeg", "Leg", "Foot", "ToeBase", "FootEE"};
        for (int k = 0; k < 5; ++k) {
            t[std::string("Left") + legs[k]] = 61 + k;
            t[std::string("Right") + legs[k]] = 66 + k;
        }
        return t;
    }();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}
