/*
 * Checks how dof names reduce to joint names, how joints are renamed and dofs matched between
 * skeletons, and how displaceJoints moves joints at rest. The naming tests build small skeletons
 * by hand, while the displacement test uses one chain carrying a proxy, a marker and a handle. It
 * poses that chain with all dofs at zero before and after the change and compares world positions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/misc/VellimException.h"
#include "core/skeleton/LabelNames.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace skeltest;

TEST(JointNames, DofNameToJointName) {
    // The suffix goes only when something is left before it, so Roll and _rx stay whole. A Scale
    // ending also steps through the leg names: LeftLowLegScale gives LeftLeg, but LeftLegScale
    // gives LeftUpLeg. The letter after the underscore counts too, as A_bz is cut and A_qx is not.
    const std::pair<const char*, const char*> cases[] = {
        {"LeftArm_rx", "LeftArm"}, {"Spine.tz", "Spine"},     {"Head_rz", "Head"},          {"Hips-x", "Hips"},
        {"Neck.s", "Neck"},        {"abc", "abc"},             {"x_y", "x"},                 {"LeftArmRoll", "LeftArm"},
        {"ArmRoll_rx", "ArmRoll"}, {"LeftLowLegScale", "LeftLeg"}, {"LowLegScale", "LowUpLeg"}, {"LeftLegScale", "LeftUpLeg"},
        {"LegScale", "Leg"},       {"LeftArmScale", "LeftArm"}, {"Roll", "Roll"},            {"_rx", "_rx"},
        {"A_bz", "A"},             {"A_qx", "A_qx"},           {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(dofNameToJointName(c.first), c.second) << c.first;
}

TEST(JointNames, StreamNamesAndDofMapping) {
    Skeleton s;
    addJoint(s, "LeftArm_rx", -1, 'r', 'x');
    addJoint(s, "LeftArm_ry", 0, 'r', 'y');
    addJoint(s, "Head_rx", 1, 'r', 'x');
    s.applyStreamJointNames();
    EXPECT_EQ(s.joints[0].name, "LeftArm_rx");
    // The key is the joint name without its suffix, so one entry renames both LeftArm joints and
    // each keeps its own _rx or _ry.
    s.streamJointNames["LeftArm"] = "L_Arm";
    s.applyStreamJointNames();
    EXPECT_EQ(s.joints[0].name, "L_Arm_rx");
    EXPECT_EQ(s.joints[1].name, "L_Arm_ry");
    EXPECT_EQ(s.joints[2].name, "Head_rx");
    EXPECT_EQ(s.joints[0].label, jointLabelCode("L_Arm_rx"));

    Skeleton other;
    other.resizeDofs(4);
    other.setDofName(0, "Head_rx");
    other.setDofName(1, "LeftArm_rx");
    other.setDofName(3, "LeftArm_rx");
    std::vector<int32_t> map;
    std::vector<float> weights;
    s.mapDofsByName(other, map, weights);
    // Entry i holds the dof of other whose name matches dof i of s. LeftArm_rx occurs there at 1
    // and 3 and the later one wins; LeftArm_ry is absent and gives -1, though its weight is still
    // 1. Renaming the joints left the dof names alone, or LeftArm_rx would find no match.
    EXPECT_EQ(map, (std::vector<int32_t>{3, -1, 0}));
    EXPECT_EQ(weights, (std::vector<float>{1, 1, 1}));
    Skeleton empty;
    empty.mapDofsByName(other, map, weights);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(weights.empty());
}

namespace {

// A chain whose middle joint has a constant rotation, so that the zero pose is
// not free of rotations.
Skeleton displacedFixture() {
    Skeleton s;
    const int root = addJoint(s, "Root_ty", -1, 't', 'y', {1, 2, 3});
    const int bend = addJoint(s, "Bend_rz", root, 'r', 'z', {0, 100, 0});
    s.joints[static_cast<size_t>(bend)].mapConstant = 0.7f;
    const int slide = addJoint(s, "Slide_tx", bend, 't', 'x', {0, 80, 0});
    s.joints[static_cast<size_t>(slide)].mapConstant = 15.0f;
    const int tip = addJoint(s, "Tip_rx", slide, 'r', 'x', {10, 60, 0});
    Proxy p;
    p.jointIndex = tip;
    p.position = {0, 20, 5};
    p.size = 8;
    s.setProxies({p}, true);
    SkeletonMarker m;
    m.parentJoint = bend;
    m.offset = {5, 5, 5};
    s.markers = {m};
    Handle h;
    h.jointIndex = slide;
    h.position = {-3, 0, 2};
    s.handles = {h};
    s.finalize();
    return s;
}

void expectNear(const Float3& a, const Float3& b, float tol = 1e-3f) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << "component " << k;
}

} // namespace

TEST(DisplaceJoints, MovesJointsAndKeepsAttachmentsInTheWorld) {
    const Skeleton s = displacedFixture();
    const std::vector<float> zero(s.dofs.size(), 0.0f);
    SkeletonState before(&s, zero);

    auto same = displaceJoints(s, std::vector<Float3>(s.joints.size(), Float3{0, 0, 0}));
    for (size_t i = 0; i < s.joints.size(); ++i) expectNear(same->joints[i].offset, s.joints[i].offset);
    expectNear(same->proxies[0].position, s.proxies[0].position);
    expectNear(same->markers[0].offset, s.markers[0].offset);
    expectNear(same->handles[0].position, s.handles[0].position);

    // One displacement per joint in world axes, not added up along the chain: the second joint
    // moves by (0, 10, 0) alone although its parent moves by (5, 0, 0). The attachments must not
    // follow, so their local offsets have to take up the difference.
    const std::vector<Float3> d = {{5, 0, 0}, {0, 10, 0}, {0, 0, -20}, {7, 7, 7}};
    auto moved = displaceJoints(s, d);
    EXPECT_NE(moved->uniqueId, s.uniqueId);
    SkeletonState after(moved.get(), zero);
    for (size_t i = 0; i < s.joints.size(); ++i) {
        SCOPED_TRACE(i);
        const Float3& b = before.jointPositions().jointPositions[i];
        expectNear(after.jointPositions().jointPositions[i], {b[0] + d[i][0], b[1] + d[i][1], b[2] + d[i][2]});
        expectNear(moved->joints[i].restPosition, after.jointPositions().jointPositions[i]);
    }
    expectNear(after.getProxyState().position[0], before.getProxyState().position[0]);
    expectNear(after.getMarkerPositions()[0], before.getMarkerPositions()[0]);
    expectNear(after.getHandleState().positions[0], before.getHandleState().positions[0]);

    EXPECT_THROW(displaceJoints(s, std::vector<Float3>(2)), VellimException);
}
