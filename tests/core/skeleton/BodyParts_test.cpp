/*
 * Checks the name-driven helpers of Skeleton and Proxy: left/right pairing, standard markers, body
 * part labels, standard joint ids and the walk over driven complex joints. Most tests build a
 * skeleton, either the full humanoid or a few joints added by hand, run one helper and compare its
 * result with literal tables or a plain scan of the joints. Joint indices follow the order of the
 * addJoint calls, so the expected numbers depend on that order. The marker test also collects log
 * notes in a file-level vector, which has to be cleared before the callback is registered.
 */
#include <gtest/gtest.h>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/BodyParts.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace skeltest;

namespace {
std::vector<std::string> notes;
// Other log levels are dropped, because the marker test expects an exact number of notes.
void captureNotes(int level, const std::string& text) {
    if (level == LOG_NOTE) notes.push_back(text);
}
} // namespace

TEST(LeftRightMap, PairsTheStandardJoints) {
    auto s = makeHumanoid();
    s->buildLeftRightMap();
    int pairs = 0;
    for (int i = 0; i < s->getNumJoints(); ++i) {
        const std::string& n = s->joints[static_cast<size_t>(i)].name;
        SCOPED_TRACE(n);
        // rfind with position 0 is a starts-with test. Cutting four characters turns "LeftArm_rz"
        // into "RightArm_rz".
        if (n.rfind("Left", 0) == 0) {
            const int r = s->getJointIndex("Right" + n.substr(4));
            EXPECT_EQ(s->mirrorJoints[static_cast<size_t>(i)], r);
            EXPECT_EQ(s->mirrorJoints[static_cast<size_t>(r)], i);
            EXPECT_EQ(s->jointSides[static_cast<size_t>(i)], -1);
            EXPECT_EQ(s->jointSides[static_cast<size_t>(r)], 1);
            ++pairs;
        } else if (n.rfind("Right", 0) != 0) {
            EXPECT_EQ(s->mirrorJoints[static_cast<size_t>(i)], -1);
            EXPECT_EQ(s->jointSides[static_cast<size_t>(i)], 0);
        }
    }
    // The count keeps the loop from passing without having met a pair.
    EXPECT_EQ(pairs, 26);
}

TEST(LeftRightMap, NameRulesAndProxies) {
    Skeleton s;
    const char* names[] = {"l_arm", "r_arm", "upperleftArm", "upperrightArm", "lowLeftLeg", "lowRightLeg", "rowRightLeg"};
    for (const char* n : names) addJoint(s, n, -1, 'r', 'x');
    // All seven proxies share joint -1 and the same y and z, so only x, lock and size decide.
    // Proxy 1 is 0.05 off the mirror image of proxy 0 and still pairs; proxy 2 is 0.2 off and does
    // not. Proxies 3 and 4 differ in their lock, and 5 and 6 mirror exactly but have size -1, so
    // these stay at -1.
    const float xs[] = {100.0f, -100.05f, -100.2f, 40.0f, -40.0f, 7.0f, -7.0f};
    const bool locked[] = {false, false, false, true, false, false, false};
    const float sizes[] = {10, 10, 10, 5, 5, -1, -1};
    std::vector<Proxy> proxies;
    for (int k = 0; k < 7; ++k) {
        Proxy p;
        p.jointIndex = -1;
        p.position = {xs[k], 50, 3};
        p.locked = locked[k];
        p.size = sizes[k];
        proxies.push_back(p);
    }
    s.setProxies(proxies, true);
    s.finalize();
    s.buildLeftRightMap();
    EXPECT_EQ(s.mirrorJoints[0], 1);
    EXPECT_EQ(s.mirrorJoints[2], 3);
    // "lowLeftLeg" starts with l, so its partner would be "rowLeftLeg".
    EXPECT_EQ(s.mirrorJoints[4], -1);
    EXPECT_EQ(s.jointSides[4], 0);
    // The leading letter outranks the word inside: "lowRightLeg" becomes "rowRightLeg" and counts
    // as left (-1) although its name contains Right.
    EXPECT_EQ(s.mirrorJoints[5], 6);
    EXPECT_EQ(s.jointSides[5], -1);
    EXPECT_EQ(s.mirrorProxies, (std::vector<int32_t>{1, 0, -1, -1, -1, -1, -1}));
}

TEST(StandardMarkers, KeypointAndFootMarkers) {
    auto s = makeHumanoid();
    resetLogForTesting();
    notes.clear();
    addLogCallback(captureNotes);
    s->addKeypointMarkers();
    s->addFootMarkers();
    // Removed before the first ASSERT, which would leave the test early with the callback still
    // registered.
    removeLogCallback(captureNotes);

    struct Expected {
        const char* name;
        const char* joint;
        Float3 offset;
    };
    // Compared by position, so the rows keep the order of creation: 19 keypoint markers, then 12
    // foot markers. Right-hand rows negate the x of their left partners. Outer and inner foot
    // markers lie 60 apart, not always centred on the joint: -27.285 and 32.715 are 2.715 minus
    // and plus 30.
    const Expected expected[] = {
        {"Nose", "Head_rx", {0, 40, -142.7f}},
        {"LeftEye", "Head_rx", {-30, 70, -112.7f}},
        {"RightEye", "Head_rx", {30, 70, -112.7f}},
        {"LeftEar", "Head_rx", {-85, 55, -22.7f}},
        {"RightEar", "Head_rx", {85, 55, -22.7f}},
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
        {"LeftHeelOuter", "LeftFootScale", {-30, -70, 0}},
        {"LeftHeelInner", "LeftFootScale", {30, -70, 0}},
        {"RightHeelOuter", "RightFootScale", {30, -70, 0}},
        {"RightHeelInner", "RightFootScale", {-30, -70, 0}},
        {"LeftToeBaseOuter", "LeftFootScale", {-27.285f, -70, -136.585f}},
        {"LeftToeBaseInner", "LeftFootScale", {32.715f, -70, -136.585f}},
        {"RightToeBaseOuter", "RightFootScale", {27.285f, -70, -136.585f}},
        {"RightToeBaseInner", "RightFootScale", {-32.715f, -70, -136.585f}},
        {"LeftFootEEOuter", "LeftToeBase_rx", {-28.912f, -31.619f, -81.415f}},
        {"LeftFootEEInner", "LeftToeBase_rx", {31.088f, -31.619f, -81.415f}},
        {"RightFootEEOuter", "RightToeBase_rx", {28.912f, -31.619f, -81.415f}},
        {"RightFootEEInner", "RightToeBase_rx", {-31.088f, -31.619f, -81.415f}},
    };
    ASSERT_EQ(s->markers.size(), 31u);
    for (size_t i = 0; i < 31; ++i) {
        const SkeletonMarker& m = s->markers[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_EQ(m.parentJoint, s->getJointIndex(expected[i].joint));
        EXPECT_EQ(m.offset, expected[i].offset);
        EXPECT_TRUE(m.locked);
        EXPECT_EQ(m.weight, 1.0f);
        EXPECT_EQ(m.color, (Float3{0, 0, 0}));
    }
    // One note for each foot marker. The keypoint markers came first yet left no note, so notes[0]
    // is already the first heel marker.
    ASSERT_EQ(notes.size(), 12u);
    EXPECT_EQ(notes[0], "adding foot marker LeftHeelOuter to joint LeftFootScale, offset -30 -70 0");

    // A second run finds every name present and adds nothing.
    s->addKeypointMarkers();
    s->addFootMarkers();
    EXPECT_EQ(s->markers.size(), 31u);

    // An existing marker is kept; a missing joint is skipped.
    Skeleton partial;
    addJoint(partial, "Head_rx", -1, 'r', 'x');
    SkeletonMarker nose;
    nose.name = "Nose";
    nose.offset = {1, 1, 1};
    partial.markers = {nose};
    partial.addKeypointMarkers();
    // Only Head_rx exists, so of the 19 keypoint markers just the five on the head have a joint.
    // Nose is there already, which leaves four to add.
    ASSERT_EQ(partial.markers.size(), 5u);
    EXPECT_EQ(partial.markers[0].offset, (Float3{1, 1, 1}));
    EXPECT_EQ(partial.markers[1].name, "LeftEye");
}

TEST(BodyPartLabels, ProxyNames) {
    // Left labels are the right ones plus 2: arm 1 and 3, hand 2 and 4, leg 5 and 7, foot 6 and 8.
    // A forearm name with trailing digits 05 gets the hand label 4 instead of 3, and "LeftToeBase"
    // has no label although "RightToes" has one.
    const std::pair<const char*, int> cases[] = {
        {"RightHandIndex1", 2}, {"LeftForeArm05", 4}, {"LeftFinger", 4}, {"LeftForeArm", 3}, {"RightArm", 1},
        {"LeftUpLeg", 7},       {"RightLeg", 5},      {"LeftShoulder", 9}, {"Body", 9},       {"LeftFoot", 8},
        {"RightToes", 6},       {"Head", 10},         {"Neck", 10},        {"Face", 11},      {"LeftToeBase", -1},
        {"Spine", -1},          {"blob", -1}};
    for (const auto& c : cases) {
        Proxy p;
        p.name = c.first;
        EXPECT_EQ(p.getBodyPartLabel(), c.second) << c.first;
        EXPECT_EQ(p.label, c.second);
    }
    Proxy sideless;
    sideless.name = "Hand";
    EXPECT_THROW(sideless.getBodyPartLabel(), VellimException);
    // Depends on the call before it: the first query of a sideless hand throws, the second on the
    // same proxy returns -1.
    EXPECT_EQ(sideless.getBodyPartLabel(), -1);
}

TEST(StandardJointIds, Names) {
    // Right arm and hand ids are the left ones plus 28 (5 and 33, 13 and 41, 31 and 59), leg ids
    // plus 5 (61 and 66). Matching is case sensitive, and unknown names give -1.
    const std::pair<const char*, int> cases[] = {
        {"Spine2", 1},          {"Neck1", 2},          {"Root", 0},           {"Hips", 0},
        {"Head", 3},            {"LeftShoulder", 5},   {"LeftHandThumb3", 11}, {"LeftHandThumb4", -1},
        {"LeftHandIndexMC", 13}, {"LeftHandPinky3", 31}, {"RightShoulder", 33}, {"RightHandIndexMC", 41},
        {"RightHandPinky3", 59}, {"LeftUpLeg", 61},    {"LeftFootEE", 65},    {"RightUpLeg", 66},
        {"RightFootEE", 70},    {"hips", -1},          {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(standardJointId(c.first), c.second) << c.first;
}

TEST(DrivenComplexJoints, WalksEveryComplexJointOnce) {
    auto s = makeHumanoid();
    const std::vector<int32_t> driven = s->getDrivenComplexJoints();
    std::vector<int32_t> expected;
    for (int i = 0; i < s->getNumJoints(); ++i) {
        const Joint& j = s->joints[static_cast<size_t>(i)];
        // A joint whose complexJointIndex is its own index stands for its complex joint. Scanning
        // upwards also fixes the expected order as ascending.
        if (j.complexJointIndex == i && !j.influences.empty()) expected.push_back(i);
    }
    EXPECT_EQ(driven, expected);

    // Before finalize the counts are 0; the walk still ends.
    Skeleton raw;
    addJoint(raw, "A_rx", -1, 'r', 'x');
    addJoint(raw, "B_rx", 0, 'r', 'x', {0, 0, 0}, false);
    addJoint(raw, "C_rx", 1, 'r', 'x');
    // B_rx, added with a last argument of false, is the one left out.
    EXPECT_EQ(raw.getDrivenComplexJoints(), (std::vector<int32_t>{0, 2}));
}
