// The bundled default characters: read from the compiled-in resources the way
// the program reads them, they carry the joints, proxies and mirror pairs that
// joint angles, metrics, blending and name-based mapping look up by name.
#include <QtCore/QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OrvantiResources.h"
#include "core/skeleton/BodyParts.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

namespace {

std::string resourceText(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

struct Loaded {
    std::shared_ptr<Skeleton> skeleton = std::make_shared<Skeleton>();
    std::vector<float> dofs;
};

Loaded loadBundled(const std::string& name) {
    Loaded l;
    const std::string base = ":/Ravarid/data/" + name;
    const std::string skel = resourceText(base + ".skel"), dofs = resourceText(base + ".dofs");
    EXPECT_FALSE(skel.empty()) << base;
    EXPECT_FALSE(dofs.empty()) << base;
    VellimIStringStream skelIn(skel);
    loadSkeleton(*l.skeleton, skelIn, 1.0f);
    VellimIStringStream dofsIn(dofs);
    l.skeleton->loadParameters(dofsIn, l.dofs);
    return l;
}

// Segments read by name elsewhere, with their standard joint numbers.
const std::vector<std::pair<std::string, int>> middleSegments = {
    {"Root", 0}, {"Spine", 1}, {"Spine2", 1}, {"Spine3", 1}, {"Spine4", 1}, {"Neck", 2}, {"Head", 3}};
const std::vector<std::pair<std::string, int>> sideSegments = {
    // name, left number (right = left + 28 for the arm, + 5 for the leg)
    {"Shoulder", 5}, {"Arm", 6}, {"ForeArm", 7}, {"Hand", 8},
    {"UpLeg", 61},   {"Leg", 62}, {"Foot", 63},  {"ToeBase", 64}};

class DefaultSkeleton : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { initOrvantiResources(); }
};

TEST_P(DefaultSkeleton, CarriesTheStandardNames) {
    Loaded l = loadBundled(GetParam());
    const Skeleton& s = *l.skeleton;
    ASSERT_GT(s.getNumJoints(), 0);
    EXPECT_EQ(l.dofs.size(), size_t(s.getNumDofs()));
    auto has = [&](const std::string& n) { return s.getJointIndex(n) >= 0; };

    // The pelvis is "Root" with translation and rotation records; "Hips" is no joint.
    for (const char* n : {"Root_tx", "Root_ty", "Root_tz", "Root_rx", "Root_ry", "Root_rz"}) EXPECT_TRUE(has(n)) << n;
    for (int i = 0; i < s.getNumJoints(); ++i) EXPECT_NE(dofNameToJointName(s.joints[size_t(i)].name), "Hips");
    for (const auto& seg : middleSegments)
        for (const char* axis : {"_rx", "_ry", "_rz"}) EXPECT_TRUE(has(seg.first + axis)) << seg.first << axis;
    EXPECT_TRUE(has("HeadEE"));
    for (const char* side : {"Left", "Right"}) {
        const std::string S = side;
        for (const auto& seg : sideSegments)
            for (const char* axis : {"_rx", "_ry", "_rz"}) EXPECT_TRUE(has(S + seg.first + axis)) << S << seg.first << axis;
        for (const char* n : {"ForeArmRoll", "HandEE", "FootScale", "FootEE"}) EXPECT_TRUE(has(S + n)) << S << n;
        // The roll sits between the elbow and the wrist, a single record; the
        // forearm's length record follows it.
        const int roll = s.getJointIndex(S + "ForeArmRoll");
        EXPECT_EQ(s.joints[size_t(roll)].parent, s.getJointIndex(S + "ForeArm_rz"));
        EXPECT_EQ(s.joints[size_t(s.getJointIndex(S + "Hand_tx"))].parent, roll);
        EXPECT_EQ(s.joints[size_t(s.getJointIndex(S + "Hand_rx"))].parent, s.getJointIndex(S + "Hand_tx"));
    }
    // Either of these dofs would make the metrics take the skeleton for another kind.
    for (int d = 0; d < s.getNumDofs(); ++d) {
        EXPECT_NE(s.getDofName(d), "Spine1_ty");
        EXPECT_NE(s.getDofName(d), "LeftKnee_rz");
    }
    // The standard markers of the reader found their joints.
    for (const char* m : {"Nose", "LeftEar", "LeftHeelOuter", "RightFootEEInner", "LeftHand_", "RightToeBase_"})
        EXPECT_GE(s.getMarkerIndex(m), 0) << m;
}

TEST_P(DefaultSkeleton, StandardNumbersAndMirrorPairsCoverEverySegment) {
    Loaded l = loadBundled(GetParam());
    Skeleton& s = *l.skeleton;
    for (const auto& seg : middleSegments) EXPECT_EQ(standardJointId(seg.first), seg.second) << seg.first;
    for (const auto& seg : sideSegments) {
        const int right = seg.second + (seg.second < 61 ? 28 : 5);
        EXPECT_EQ(standardJointId("Left" + seg.first), seg.second) << seg.first;
        EXPECT_EQ(standardJointId("Right" + seg.first), right) << seg.first;
    }
    EXPECT_EQ(standardJointId("LeftFootEE"), 65);
    EXPECT_EQ(standardJointId("RightFootEE"), 70);

    // Every joint of one side pairs with its twin of the other; the middle has none.
    ASSERT_EQ(s.mirrorJoints.size(), size_t(s.getNumJoints()));
    int pairs = 0;
    for (int i = 0; i < s.getNumJoints(); ++i) {
        const std::string& n = s.joints[size_t(i)].name;
        const int m = s.mirrorJoints[size_t(i)];
        if (n.compare(0, 4, "Left") == 0) {
            ASSERT_GE(m, 0) << n;
            EXPECT_EQ(s.joints[size_t(m)].name, "Right" + n.substr(4));
            EXPECT_EQ(s.jointSides[size_t(i)], -1) << n;
            EXPECT_EQ(s.jointSides[size_t(m)], 1) << n;
            ++pairs;
        } else if (n.compare(0, 5, "Right") != 0) {
            EXPECT_EQ(m, -1) << n;
        }
    }
    EXPECT_GE(pairs, 28); // eight segments of three records, the roll, the scale and two end effectors

    // Body-part proxies: enough to count as a body, each with a label of its
    // part, and each side's proxy mirrored by its twin of the other side.
    EXPECT_TRUE(s.isBodySkeleton(-1));
    ASSERT_EQ(s.mirrorProxies.size(), size_t(s.getNumProxies()));
    const std::vector<std::pair<int, int>> leftRight = {{3, 1}, {4, 2}, {7, 5}, {8, 6}, {9, 9}};
    std::vector<bool> labelSeen(12, false);
    for (int k = 0; k < s.getNumProxies(); ++k) {
        Proxy& p = s.proxies[size_t(k)];
        const int label = p.getBodyPartLabel();
        ASSERT_GE(label, 1) << p.name;
        labelSeen[size_t(label)] = true;
        const int m = s.mirrorProxies[size_t(k)];
        if (p.name.compare(0, 4, "Left") == 0) {
            ASSERT_GE(m, 0) << p.name;
            Proxy& twin = s.proxies[size_t(m)];
            EXPECT_EQ(twin.name, "Right" + p.name.substr(4));
            bool mirrored = false;
            for (const auto& lr : leftRight) mirrored = mirrored || (lr.first == label && lr.second == twin.getBodyPartLabel());
            EXPECT_TRUE(mirrored) << p.name << " " << label << " " << twin.getBodyPartLabel();
        }
    }
    for (int label = 1; label <= 11; ++label) EXPECT_TRUE(labelSeen[size_t(label)]) << "no proxy of body part " << label;
}

TEST_P(DefaultSkeleton, ZeroPoseStandsUprightAtHumanHeight) {
    Loaded l = loadBundled(GetParam());
    const Skeleton& s = *l.skeleton;
    SkeletonState state(&s);
    state.resetPose();
    ASSERT_TRUE(state.valid);
    const auto& at = state.jointPositions().jointPositions;
    auto pos = [&](const std::string& n) {
        const int j = s.getJointIndex(n);
        EXPECT_GE(j, 0) << n;
        return j < 0 ? Float3{NAN, NAN, NAN} : at[size_t(j)];
    };
    const Float3 top = pos("HeadEE");
    EXPECT_NEAR(top[1], 1750.0f, 30.0f);
    EXPECT_NEAR(top[0], 0.0f, 1e-3f);
    // The chain from the floor to the top of the head rises all the way.
    float below = -1.0f;
    for (const char* n : {"LeftFoot_rx", "LeftLeg_rx", "LeftUpLeg_rx", "Root_rx", "Spine_rx", "Spine2_rx", "Spine3_rx",
                          "Spine4_rx", "Neck_rx", "Head_rx", "HeadEE"}) {
        EXPECT_GT(pos(n)[1], below) << n;
        below = pos(n)[1];
    }
    const std::vector<Float3>& markers = state.getMarkerPositions();
    EXPECT_NEAR(markers[size_t(s.getMarkerIndex("LeftHeelOuter"))][1], 0.0f, 1.0f); // on the floor
    // The left side lies at negative x, and both sides are mirror images.
    EXPECT_LT(pos("LeftHandEE")[0], -700.0f);
    for (const char* n : {"HandEE", "ForeArmRoll", "FootEE", "Shoulder_rx"}) {
        const Float3 a = pos(std::string("Left") + n), b = pos(std::string("Right") + n);
        EXPECT_NEAR(a[0], -b[0], 1e-3f) << n;
        EXPECT_NEAR(a[1], b[1], 1e-3f) << n;
        EXPECT_NEAR(a[2], b[2], 1e-3f) << n;
    }
    // The root translation moves the whole body; its dofs count in metres.
    std::vector<float> pose(size_t(s.getNumDofs()), 0.0f);
    pose[size_t(s.getDofIndex("translate_y"))] = 0.1f;
    SkeletonState raised(&s);
    raised.update(pose);
    EXPECT_NEAR(raised.jointPositions().jointPositions[size_t(s.getJointIndex("HeadEE"))][1], top[1] + 100.0f, 1e-2f);
}

// The root's dofs and the shared dofs of the body's shape: the root moves in
// metres on records that keep their names; "global_scale" scales the body
// about the hips by powers of two; each bone-length dof lengthens its bones by
// its value times their rest length, on both sides alike, and nothing else.
TEST_P(DefaultSkeleton, RootDofsInMetresAndSharedShapeDofs) {
    Loaded l = loadBundled(GetParam());
    const Skeleton& s = *l.skeleton;
    const char* const root[3][2] = {{"translate_x", "Root_tx"}, {"translate_y", "Root_ty"}, {"translate_z", "Root_tz"}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.getDofName(k), root[k][0]);
        const int j = s.getJointIndex(root[k][1]);
        ASSERT_GE(j, 0) << root[k][1];
        ASSERT_EQ(s.joints[size_t(j)].influences.size(), 1u);
        EXPECT_EQ(s.joints[size_t(j)].influences[0].dof, k);
        EXPECT_EQ(s.joints[size_t(j)].influences[0].weight, 1000.0f);
        EXPECT_LT(s.getDofIndex(root[k][1]), 0) << "the record's name is no dof any more";
    }
    for (const char* n : {"Root_rx", "Root_ry", "Root_rz"}) EXPECT_GE(s.getDofIndex(n), 0) << n;

    const std::vector<std::string> shapeDofs = {"global_scale",     "spine_stretch",    "neck_length",
                                                "hip_updown",       "hip_width",        "shoulder_width",
                                                "upper_arm_length", "lower_arm_length", "upper_leg_length",
                                                "lower_leg_length"};
    int shared = 0;
    for (const Dof& d : s.dofs) shared += d.isShared() ? 1 : 0;
    EXPECT_EQ(size_t(shared), shapeDofs.size());
    for (const std::string& n : shapeDofs) {
        const int d = s.getDofIndex(n);
        ASSERT_GE(d, 0) << n;
        EXPECT_TRUE(s.dofs[size_t(d)].isShared()) << n;
        EXPECT_TRUE(s.dofs[size_t(d)].isEnabled()) << n;
    }
    const int scale = s.getJointIndex("GlobalScale");
    ASSERT_GE(scale, 0);
    EXPECT_EQ(s.joints[size_t(scale)].type, 's');
    // Between the root's translation and its rotations: the translation is not scaled.
    EXPECT_EQ(s.joints[size_t(scale)].parent, s.getJointIndex("Root_tz"));
    EXPECT_EQ(s.joints[size_t(s.getJointIndex("Root_rx"))].parent, scale);

    const std::vector<float> zero(size_t(s.getNumDofs()), 0.0f);
    SkeletonState rest(&s, zero);
    auto at = [&](const SkeletonState& st, const std::string& n) {
        const int j = s.getJointIndex(n);
        EXPECT_GE(j, 0) << n;
        return j < 0 ? Float3{NAN, NAN, NAN} : st.jointPositions().jointPositions[size_t(j)];
    };
    auto dist = [](const Float3& a, const Float3& b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    // Scaling by 2^0.5 about the hips: every joint's distance from the root grows alike.
    std::vector<float> p = zero;
    p[size_t(s.getDofIndex("global_scale"))] = 0.5f;
    SkeletonState scaled(&s, p);
    for (const char* n : {"HeadEE", "LeftHandEE", "RightFootEE", "LeftUpLeg_rx"})
        EXPECT_NEAR(dist(at(scaled, n), at(scaled, "Root_rx")), std::sqrt(2.0f) * dist(at(rest, n), at(rest, "Root_rx")),
                    1e-2f)
            << n;
    EXPECT_NEAR(dist(at(scaled, "Root_rx"), at(rest, "Root_rx")), 0.0f, 1e-3f);

    // dof, bone (from, to) that grows by the dof's value times its length, and
    // a bone that must keep its length.
    const struct {
        const char* dof;
        const char* from;
        const char* to;
        const char* same[2];
    } bones[] = {
        {"spine_stretch", "Root_rx", "Spine4_rx", {"Spine4_rx", "Neck_rx"}},
        {"neck_length", "Spine4_rx", "Neck_rx", {"Root_rx", "Spine4_rx"}},
        {"hip_width", "LeftUpLeg_rx", "RightUpLeg_rx", {"LeftUpLeg_rx", "LeftLeg_rx"}},
        {"shoulder_width", "LeftShoulder_rx", "LeftArm_rx", {"LeftArm_rx", "LeftForeArm_rx"}},
        {"upper_arm_length", "RightArm_rx", "RightForeArm_rx", {"RightForeArm_rx", "RightHand_rx"}},
        {"lower_arm_length", "LeftForeArm_rx", "LeftHand_rx", {"LeftArm_rx", "LeftForeArm_rx"}},
        {"upper_leg_length", "RightUpLeg_rx", "RightLeg_rx", {"RightLeg_rx", "RightFoot_rx"}},
        {"lower_leg_length", "LeftLeg_rx", "LeftFoot_rx", {"LeftUpLeg_rx", "LeftLeg_rx"}},
    };
    for (const auto& b : bones) {
        p = zero;
        p[size_t(s.getDofIndex(b.dof))] = 0.2f;
        SkeletonState st(&s, p);
        EXPECT_NEAR(dist(at(st, b.from), at(st, b.to)), 1.2f * dist(at(rest, b.from), at(rest, b.to)), 1e-2f) << b.dof;
        EXPECT_NEAR(dist(at(st, b.same[0]), at(st, b.same[1])), dist(at(rest, b.same[0]), at(rest, b.same[1])), 1e-2f)
            << b.dof;
        // Both sides alike.
        for (const char* n : {"HandEE", "FootEE", "Arm_rx", "UpLeg_rx"}) {
            const Float3 left = at(st, std::string("Left") + n), right = at(st, std::string("Right") + n);
            EXPECT_NEAR(left[0], -right[0], 1e-2f) << b.dof << " " << n;
            EXPECT_NEAR(left[1], right[1], 1e-2f) << b.dof << " " << n;
        }
    }
    // The hips drop by the dof's share of their 60 mm below the pelvis.
    p = zero;
    p[size_t(s.getDofIndex("hip_updown"))] = 0.5f;
    SkeletonState dropped(&s, p);
    EXPECT_NEAR(at(dropped, "LeftUpLeg_rx")[1], at(rest, "LeftUpLeg_rx")[1] - 30.0f, 1e-2f);
    EXPECT_NEAR(at(dropped, "Root_rx")[1], at(rest, "Root_rx")[1], 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Bundled, DefaultSkeleton,
                         ::testing::Values("defaultLive", "defaultLiveHandsFace", "defaultRobo"));

TEST(DefaultSkeletonFingers, HandsCharacterHasFingerChainsWithTips) {
    initOrvantiResources();
    Loaded l = loadBundled("defaultLiveHandsFace");
    const Skeleton& s = *l.skeleton;
    for (const char* side : {"Left", "Right"})
        for (const char* finger : {"Thumb", "Index", "Middle", "Ring", "Pinky"}) {
            const std::string base = std::string(side) + "Hand" + finger;
            for (const char* k : {"1", "2", "3"}) EXPECT_GE(standardJointId(base + k), 9) << base << k;
            EXPECT_GE(s.getJointIndex(base + "1_rz"), 0) << base;
            EXPECT_GE(s.getJointIndex(base + "3_rz"), 0) << base;
            EXPECT_GE(s.getJointIndex(base + "EE"), 0) << base;
        }
    EXPECT_TRUE(s.hasThumbEndEffector());
    // The body-only characters have none.
    Loaded live = loadBundled("defaultLive");
    EXPECT_LT(live.skeleton->getJointIndex("LeftHandIndex1_rz"), 0);
}

} // namespace
