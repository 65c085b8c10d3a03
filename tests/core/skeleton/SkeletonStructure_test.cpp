/*
 * Checks how Skeleton derives and repairs its structure: the joint groups and Euler triples found
 * by finalize, the references that insertJoint and removeJoint renumber, and the storing and
 * loading of proxy levels. Joint indices follow the order of the addJoint calls, so most
 * expectations are plain index lists. Derived data comes from finalize, which is called again
 * after joints are edited and before a new SkeletonState is bound. The removal tests share a
 * fixture with proxies, markers, limits and handles on both a removed and a renumbered joint.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace skeltest;

namespace {

// Root Hips_tx, _ty, _tz (zero offsets) followed by Hips_rx, _ry, _rz.
Skeleton hipsSkeleton(char translationAxisType) {
    // All three translations get the same axis type; '-' gives them no x, y or z slot that could
    // compete with the rotations.
    Skeleton s;
    int j = addJoint(s, "Hips_tx", -1, 't', translationAxisType);
    j = addJoint(s, "Hips_ty", j, 't', translationAxisType);
    j = addJoint(s, "Hips_tz", j, 't', translationAxisType);
    addBallJoint(s, "Hips", j, {0, 0, 0});
    s.finalize();
    return s;
}

std::vector<int> complexIndices(const Skeleton& s) {
    std::vector<int> r;
    for (const Joint& j : s.joints) r.push_back(j.complexJointIndex);
    return r;
}

} // namespace

TEST(Finalize, RootWithTranslationsAndRotationsIsOneComplexJoint) {
    Skeleton s = hipsSkeleton('-');
    for (const Joint& j : s.joints) {
        SCOPED_TRACE(j.name);
        // A complex joint is named by the index of its first joint, and each member carries the
        // totals of the group: 3 rotations among 6 joints.
        EXPECT_EQ(j.complexJointIndex, 0);
        EXPECT_EQ(j.complexRotationCount, 3);
        EXPECT_EQ(j.complexJointCount, 6);
    }
    // Only the last joint of the triple is listed here, while eulerJointTriples holds all three.
    EXPECT_EQ(s.eulerJoints, (std::vector<int32_t>{5}));
    ASSERT_EQ(s.eulerJointTriples.size(), 1u);
    EXPECT_EQ(s.eulerJointTriples[0], (Int3{3, 4, 5}));
    EXPECT_EQ(s.isJointEuler, (std::vector<int32_t>{0, 0, 0, 1, 1, 1}));
    ASSERT_EQ(s.ballJoints.size(), 1u);
    EXPECT_EQ(s.ballJoints[0], (Int3{3, 4, 5}));
    EXPECT_EQ(s.ballJointsDof[0], (Int3{3, 4, 5}));
    EXPECT_EQ(s.isDofBallJoint, (std::vector<int32_t>{0, 0, 0, 1, 1, 1}));
}

TEST(Finalize, TranslationAxisTypesStayMarked) {
    Skeleton s = hipsSkeleton('x');
    // Re-type the translations as x, y, z: each slot ends with the rotation met last.
    s.joints[1].axisType = 'y';
    // The second finalize works on a skeleton that was finalized before. The single ball joint
    // expected below shows that its lists are rebuilt, not appended to.
    s.joints[2].axisType = 'z';
    s.finalize();
    ASSERT_EQ(s.ballJoints.size(), 1u);
    EXPECT_EQ(s.ballJoints[0], (Int3{3, 4, 5}));
    // Translations 0 to 2 fill the x, y and z slots first and rotations 3 to 5 replace them, but a
    // dof once marked stays marked. With '-' translations, as in the test above, the first three
    // remain 0.
    EXPECT_EQ(s.isDofBallJoint, (std::vector<int32_t>{1, 1, 1, 1, 1, 1}));
}

TEST(Finalize, GroupingRules) {
    struct Case {
        const char* what;
        std::function<void(Skeleton&)> build;
        // Holds the expected group of each joint in joint order, so {0, 0, 0, 3} means that joint
        // 3 opens a group of its own.
        std::vector<int> complexIndex;
    };
    const std::vector<Case> cases = {
        {"fourth rotation starts a new complex joint",
         [](Skeleton& s) {
             // addBallJoint returns its last rotation, so the extra one continues the chain and
             // only the limit of three rotations can split it.
             int j = addBallJoint(s, "Arm", -1, {0, 0, 0});
             addJoint(s, "Arm_rx2", j, 'r', 'x');
         },
         {0, 0, 0, 3}},
        {"60 mm offset with the same base name starts a new one",
         [](Skeleton& s) {
             int j = addJoint(s, "Arm_rx", -1, 'r', 'x');
             addJoint(s, "Arm_ry", j, 'r', 'y', {0, 60, 0});
         },
         {0, 1}},
        {"10 mm offset with the same base name continues",
         [](Skeleton& s) {
             // Together with the case above, this places the allowed offset for equal base names
             // between 10 and 60 mm.
             int j = addJoint(s, "Arm_rx", -1, 'r', 'x');
             addJoint(s, "Arm_ry", j, 'r', 'y', {0, 10, 0});
         },
         {0, 0}},
        {"10 mm offset with another base name starts a new one",
         [](Skeleton& s) {
             // The same 10 mm as before, so only the changed base name can cause the split.
             int j = addJoint(s, "Arm_rx", -1, 'r', 'x');
             addJoint(s, "Hand_ry", j, 'r', 'y', {0, 10, 0});
         },
         {0, 1}},
        {"a parent with two children ends its complex joint",
         [](Skeleton& s) {
             // j stays at the first joint, so ry and rz are siblings. Neither may join a parent
             // that branches, and all three stand alone.
             int j = addJoint(s, "Hips_rx", -1, 'r', 'x');
             addJoint(s, "Hips_ry", j, 'r', 'y');
             addJoint(s, "Hips_rz", j, 'r', 'z');
         },
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Skeleton s;
        c.build(s);
        s.finalize();
        EXPECT_EQ(complexIndices(s), c.complexIndex);
    }
}

TEST(Finalize, IncompleteBallJointAndOddAxisTypes) {
    Skeleton s;
    int j = addJoint(s, "Arm_rx", -1, 'r', 'x');
    j = addJoint(s, "Arm_ry", j, 'r', 'y');
    // The offset of 100 and the new base name keep the elbow out of the arm's group, which is left
    // with x and y only.
    j = addJoint(s, "Elbow_rd", j, 'r', 'd', {0, 100, 0});
    s.finalize();
    EXPECT_TRUE(s.ballJoints.empty());
    EXPECT_EQ(s.isDofBallJoint, (std::vector<int32_t>{0, 0, 0}));
    // finalize rewrites an axis type other than x, y or z to '-', so the elbow cannot fill the
    // missing z slot.
    EXPECT_EQ(s.joints[2].axisType, '-');
    EXPECT_TRUE(s.eulerJoints.empty());
}

TEST(Finalize, ProxyMarkerAndSizeJointsAreLeftOut) {
    Skeleton s;
    int j = addJoint(s, "Arm_rx", -1, 'r', 'x');
    for (const char* name : {"__proxy0_ty", "__marker0_ty", "size"}) {
        Joint x = makeJoint(name, j, std::string(name) == "size" ? 'v' : 't', 'y');
        // Marker values that finalize would not produce here; finding them unchanged afterwards
        // shows that these joints were skipped rather than given equal results.
        x.complexJointIndex = 77;
        x.complexRotationCount = 5;
        x.complexJointCount = 9;
        s.addJoint(x);
    }
    // The flag alone puts the dof on the list of virtual dofs, here with dof 0 as its own source,
    // which gives the pair (0, 0).
    s.dofs[0].flags |= Dof::VIRTUAL;
    s.dofs[0].virtualSource = 0;
    s.finalize();
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(s.joints[static_cast<size_t>(i)].complexJointIndex, 77);
        EXPECT_EQ(s.joints[static_cast<size_t>(i)].complexJointCount, 9);
    }
    ASSERT_EQ(s.virtualDofs.size(), 1u);
    EXPECT_EQ(s.virtualDofs[0], (std::pair<int32_t, int32_t>{0, 0}));
}

TEST(InsertJoint, RenumbersEveryJointReference) {
    Skeleton s;
    addJoint(s, "A_rx", -1, 'r', 'x');
    addJoint(s, "B_rx", 0, 'r', 'x', {0, 100, 0});
    addJoint(s, "C_rx", 1, 'r', 'x', {0, 100, 0});
    Proxy p;
    p.jointIndex = 2;
    s.setProxies({p}, true);
    // The level keeps its own copy of the proxies, so it has to be renumbered separately from
    // s.proxies.
    s.hierarchy[0].proxies = {p};
    SkeletonMarker m;
    m.parentJoint = 2;
    s.markers = {m};
    Joint::limit_t l;
    l.jointIndex = 2;
    l.polyLowerJoint = 1;
    l.polyUpperJoint = 2;
    s.limits = {l};
    s.exportRoot = 2;
    Handle h;
    h.jointIndex = 2;
    s.handles = {h};
    Constraint c;
    c.originJoint = 2;
    c.targetJoint = 0;
    s.namedPoseConstraints["pose"] = {c};
    SubSkeleton sub;
    sub.numJoints = 3;
    sub.ballJoints = {Int3{0, 1, 2}};
    s.subSkeletons[1] = sub;

    // The second argument decides the parent; the 7 given to makeJoint is overwritten. The new
    // joint goes directly behind its parent, at index 2.
    s.insertJoint(makeJoint("New_rx", 7, 'r', 'x'), 1);
    ASSERT_EQ(s.getNumJoints(), 4);
    EXPECT_EQ(s.joints[2].name, "New_rx");
    EXPECT_EQ(s.joints[2].parent, 1);
    EXPECT_EQ(s.joints[3].name, "C_rx");
    // C keeps A's child B as its parent and becomes a sibling of the new joint, not its child.
    EXPECT_EQ(s.joints[3].parent, 1);
    EXPECT_EQ(s.proxies[0].jointIndex, 3);
    EXPECT_EQ(s.hierarchy[0].proxies[0].jointIndex, 3);
    EXPECT_EQ(s.markers[0].parentJoint, 3);
    EXPECT_EQ(s.limits[0].jointIndex, 3);
    // Indices up to the insertion parent keep their value, and those from the new index on go up
    // by one, so 1 stays and 2 becomes 3.
    EXPECT_EQ(s.limits[0].polyLowerJoint, 1);
    EXPECT_EQ(s.limits[0].polyUpperJoint, 3);
    EXPECT_EQ(s.exportRoot, 3);
    EXPECT_EQ(s.handles[0].jointIndex, 3);
    EXPECT_EQ(s.namedPoseConstraints["pose"][0].originJoint, 3);
    EXPECT_EQ(s.namedPoseConstraints["pose"][0].targetJoint, 0);
    EXPECT_EQ(s.subSkeletons[1].numJoints, 4);
    EXPECT_EQ(s.subSkeletons[1].ballJoints[0], (Int3{0, 1, 3}));

    // A parent of -1 puts the new joint at the front, so every old index goes up by one. A_rx
    // remains a root next to it.
    s.insertJoint(makeJoint("Root_rx", 7, 'r', 'x'), -1);
    EXPECT_EQ(s.joints[0].parent, -1);
    EXPECT_EQ(s.joints[1].parent, -1);
    EXPECT_EQ(s.joints[1].name, "A_rx");
    EXPECT_EQ(s.joints[2].parent, 1);
    // The sub-skeleton takes in the new first joint: its offset stays 0 and its count grows from 4
    // to 5.
    EXPECT_EQ(s.subSkeletons[1].jointOffset, 0);
    EXPECT_EQ(s.subSkeletons[1].numJoints, 5);
    // With five joints the accepted parents are -1 to 4, so 5 and -2 are the nearest values
    // outside.
    EXPECT_THROW(s.insertJoint(Joint(), 5), VellimException);
    EXPECT_THROW(s.insertJoint(Joint(), -2), VellimException);
}

// Chain root -> A -> B -> C -> D with everything that can refer to a joint
// attached to B (removed) and D (renumbered).
class RemoveJoint : public ::testing::Test {
protected:
    // Runs anew for each test, so a removal in one does not reach another. In the zero pose x is 5
    // throughout and y is 0 for the root, 10 for A, 110 for B, 160 for C and 200 for D.
    void SetUp() override {
        addJoint(s, "Root_tx", -1, 't', 'x', {5, 0, 0});
        addJoint(s, "A_rx", 0, 'r', 'x', {0, 10, 0});
        addJoint(s, "B_rz", 1, 'r', 'z', {0, 100, 0});
        addJoint(s, "C_rx", 2, 'r', 'x', {0, 50, 0});
        addJoint(s, "D_rx", 3, 'r', 'x', {0, 40, 0});
        Proxy onB, onD;
        onB.jointIndex = B;
        onB.position = {1, 2, 3};
        onB.size = 10;
        onD.jointIndex = D;
        onD.position = {0, 5, 0};
        s.setProxies({onB, onD}, true);
        s.hierarchy[0].proxies = {onB, onD};
        SkeletonMarker mB, mD;
        mB.parentJoint = B;
        mB.offset = {0, 7, 0};
        mD.parentJoint = D;
        s.markers = {mB, mD};
        Joint::limit_t lB, lD;
        lB.jointIndex = B;
        lD.jointIndex = D;
        lD.polyLowerJoint = B;
        lD.polyUpperJoint = D;
        s.limits = {lB, lD};
        Handle hB, hD;
        hB.jointIndex = B;
        hB.position = {0, 0, 4};
        hD.jointIndex = D;
        s.handles = {hB, hD};
        Constraint c;
        c.originJoint = B;
        c.originOffset = {0, 1, 0};
        c.targetJoint = D;
        s.namedPoseConstraints["pose"] = {c};
        s.exportRoot = B;
        SubSkeleton sub;
        sub.numJoints = 5;
        // One triple contains B and one does not, which covers both outcomes: dropped or
        // renumbered.
        sub.ballJoints = {Int3{1, 2, 3}, Int3{0, 3, 4}};
        sub.ballJointsDof = {Int3{1, 2, 3}, Int3{0, 3, 4}};
        s.subSkeletons[3] = sub;
        s.finalize();
    }

    static Float3 worldPoint(const SkeletonState& st, int joint, const Float3& local) {
        // The matrix is stored column by column, with the translation in elements 12 to 14. The
        // result is the matrix times (local, 1).
        const Transform4f& g = st.jointPositions().globalTransforms[static_cast<size_t>(joint)];
        return Float3{g[0] * local[0] + g[4] * local[1] + g[8] * local[2] + g[12],
                      g[1] * local[0] + g[5] * local[1] + g[9] * local[2] + g[13],
                      g[2] * local[0] + g[6] * local[1] + g[10] * local[2] + g[14]};
    }

    static void expectNear(const Float3& a, const Float3& b) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-4f) << "component " << k;
    }

    // These must match the call order in SetUp and hold only until the removal; afterwards D is 3.
    static constexpr int B = 2;
    static constexpr int D = 4;
    Skeleton s;
};

TEST_F(RemoveJoint, MovesReferencesToTheParentAndRenumbersTheRest) {
    SkeletonState before(&s, std::vector<float>(s.dofs.size(), 0.0f));
    // A copy taken while B still exists, so old indices 3 and 4 can be read after the removal.
    const std::vector<Float3> jointsBefore = before.jointPositions().jointPositions;
    // B stands at (5, 110, 0), so the point is (5, 111, 0).
    const Float3 constraintPoint = worldPoint(before, B, {0, 1, 0});

    s.removeJoint(B);
    ASSERT_EQ(s.getNumJoints(), 4);
    EXPECT_EQ(s.joints[2].name, "C_rx");
    // C moves up to B's parent A. The parent of D drops from 3 to 2 only because C itself was
    // renumbered.
    EXPECT_EQ(s.joints[2].parent, 1);
    EXPECT_EQ(s.joints[3].parent, 2);

    EXPECT_EQ(s.proxies[0].jointIndex, 1);
    // A proxy moved to the parent takes on B's offset: (1, 2, 3) + (0, 100, 0).
    EXPECT_EQ(s.proxies[0].position, (Float3{1, 102, 3}));
    EXPECT_EQ(s.proxies[1].jointIndex, 3);
    EXPECT_EQ(s.hierarchy[0].proxies[0].jointIndex, 1);
    EXPECT_EQ(s.hierarchy[0].proxies[0].position, (Float3{1, 102, 3}));
    EXPECT_EQ(s.markers[0].parentJoint, 1);
    // Markers differ from proxies and handles: the joint changes but the offset is kept.
    EXPECT_EQ(s.markers[0].offset, (Float3{0, 7, 0}));
    EXPECT_EQ(s.markers[1].parentJoint, 3);
    // A limit on the removed joint is deleted, while one that merely refers to it is redirected to
    // the parent, so the lower joint becomes 1.
    ASSERT_EQ(s.limits.size(), 1u);
    EXPECT_EQ(s.limits[0].jointIndex, 3);
    EXPECT_EQ(s.limits[0].polyLowerJoint, 1);
    EXPECT_EQ(s.limits[0].polyUpperJoint, 3);
    EXPECT_EQ(s.handles[0].jointIndex, 1);
    EXPECT_EQ(s.handles[0].position, (Float3{0, 100, 4}));
    EXPECT_EQ(s.handles[1].jointIndex, 3);
    const Constraint& c = s.namedPoseConstraints["pose"][0];
    EXPECT_EQ(c.originJoint, 1);
    EXPECT_EQ(c.targetJoint, 3);
    EXPECT_EQ(s.exportRoot, 1);
    EXPECT_EQ(s.subSkeletons[3].numJoints, 4);
    ASSERT_EQ(s.subSkeletons[3].ballJoints.size(), 1u);
    // The triple with B is gone, and {0, 3, 4} becomes {0, 2, 3}.
    EXPECT_EQ(s.subSkeletons[3].ballJoints[0], (Int3{0, 2, 3}));
    // The matching dof triple is dropped as well, but the one left keeps its numbers, since
    // removing a joint does not renumber dofs.
    EXPECT_EQ(s.subSkeletons[3].ballJointsDof[0], (Int3{0, 3, 4}));

    // In the zero pose the remaining joints and everything moved to the parent
    // stay where they were.
    s.finalize();
    SkeletonState after(&s, std::vector<float>(s.dofs.size(), 0.0f));
    const auto& jointsAfter = after.jointPositions().jointPositions;
    // C was 50 from B and B 100 from A, so C must now be 150 from A to stay at y = 160.
    expectNear(jointsAfter[2], jointsBefore[3]);
    expectNear(jointsAfter[3], jointsBefore[4]);
    expectNear(after.getProxyState().position[0], before.getProxyState().position[0]);
    expectNear(after.getHandleState().positions[0], before.getHandleState().positions[0]);
    // A stands at (5, 10, 0), so the constraint's offset must have grown to (0, 101, 0) to reach
    // the same point.
    expectNear(worldPoint(after, 1, c.originOffset), constraintPoint);
}

TEST_F(RemoveJoint, RefusesBadIndicesAndLimits) {
    EXPECT_THROW(s.removeJoint(-1), VellimException);
    EXPECT_THROW(s.removeJoint(5), VellimException);
    // Index 9 lies beyond the five joints. The call below names a valid joint, so only this limit
    // can make it fail.
    s.limits[0].jointIndex = 9;
    try {
        s.removeJoint(1);
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_NE(std::string(e.what()).find("limits[n].jointIndex < (int)joints.size()"), std::string::npos);
    }
    // The limits are checked before anything is erased, so a refused call leaves all joints in
    // place.
    EXPECT_EQ(s.getNumJoints(), 5);
}

TEST(ProxyLevels, SelectStoresAndLoads) {
    Skeleton s;
    addJoint(s, "A_rx", -1, 'r', 'x');
    Proxy a, b;
    a.name = "a";
    b.name = "b";
    s.setProxies({a}, true);
    // Has two proxies and no originals, so sizes alone tell which level is loaded.
    s.hierarchy.push_back(ProxyLevel{{b, b}, nullptr, {}});
    s.selectProxyLevel(1);
    EXPECT_EQ(s.currentLevel, 1u);
    ASSERT_EQ(s.proxies.size(), 2u);
    EXPECT_EQ(s.proxies[0].name, "b");
    EXPECT_TRUE(s.origProxies.empty());
    // Switching first stores the current proxies and their originals in the level being left, then
    // loads the new one.
    ASSERT_EQ(s.hierarchy[0].proxies.size(), 1u);
    EXPECT_EQ(s.hierarchy[0].origProxies.size(), 1u);
    s.selectProxyLevel(0);
    EXPECT_EQ(s.proxies.size(), 1u);
    EXPECT_EQ(s.origProxies.size(), 1u);
    EXPECT_THROW(s.selectProxyLevel(2), VellimException);

    s.proxies[0].position = {9, 9, 9};
    s.proxies[0].size = 3;
    // An original holds the position in its first three values and the size in the fourth.
    s.origProxies[0] = {1, 2, 3, 4};
    s.resetProxiesToOrig();
    EXPECT_EQ(s.proxies[0].position, (Float3{1, 2, 3}));
    EXPECT_EQ(s.proxies[0].size, 4.0f);
    // Without a stored original for the proxy the reset changes nothing, so the size stays 8.
    s.origProxies.clear();
    s.proxies[0].size = 8;
    s.resetProxiesToOrig();
    EXPECT_EQ(s.proxies[0].size, 8.0f);
}
