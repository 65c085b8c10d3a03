/*
 * Checks that finger, rib and twist joints can be taken out of a skeleton while their neighbours
 * stay, with joint indices and poses kept in step.
 */
#include <gtest/gtest.h>

#include "SkeletonTestUtil.h"

using skeltest::addJoint;

TEST(OptionalBodyParts, FingersGoHandsStay) {
    auto s = skeltest::makeHumanoid();
    std::vector<float> untouched(s->dofs.size(), 0.5f);
    const int joints = s->getNumJoints();
    s->removeFingers(untouched);
    EXPECT_EQ(s->getNumJoints(), joints);
    EXPECT_EQ(untouched.size(), s->dofs.size());

    const int hand = s->getJointIndex("LeftHand_rz");
    const int thumb = addJoint(*s, "LeftHandThumb1_rz", hand, 'r', 'z', {-20, 0, -10});
    addJoint(*s, "LeftHandEE", thumb, 'a', '-', {-5, 0, 0}, false);
    addJoint(*s, "LeftHandScale", hand, 's', '-', {0, 0, 0}, true);
    s->finalize();
    std::vector<float> pose(s->dofs.size());
    // Each value is its own dof index, so the check at the end can tell which dof's value was
    // dropped, not just that the pose got shorter.
    for (size_t d = 0; d < pose.size(); ++d) pose[d] = static_cast<float>(d);
    const int thumbDof = s->getDofIndex("LeftHandThumb1_rz");
    s->removeFingers(pose);
    EXPECT_LT(s->getJointIndex("LeftHandThumb1_rz"), 0);
    EXPECT_LT(s->getJointIndex("LeftHandScale"), 0);
    EXPECT_GE(s->getJointIndex("LeftHandEE"), 0);
    EXPECT_GE(s->getJointIndex("LeftHand_rx"), 0);
    EXPECT_LT(s->getDofIndex("LeftHandThumb1_rz"), 0);
    // Three joints were added and two went: LeftHandEE stays although its parent, the thumb, is
    // removed.
    EXPECT_EQ(s->getNumJoints(), joints + 1);
    ASSERT_EQ(pose.size(), s->dofs.size());
    for (float v : pose) EXPECT_NE(v, static_cast<float>(thumbDof));
}

TEST(OptionalBodyParts, RibsPelvisAndTwists) {
    Skeleton s;
    const int root = addJoint(s, "Hips_rx", -1, 'r', 'x');
    const int r1 = addJoint(s, "LeftRib1_rx", root, 'r', 'x', {0, 10, 0});
    addJoint(s, "LeftRib2_rx", r1, 'r', 'x', {0, 10, 0});
    const int pelvis = addJoint(s, "LeftPelvis_tx", root, 't', 'x', {-5, 0, 0});
    const int ty = addJoint(s, "LeftUpLeg_ty", pelvis, 't', 'y', {-80, 0, 0});
    addJoint(s, "LeftUpLegTwist_rx", ty, 'r', 'x', {0, -200, 0});
    addJoint(s, "RightPelvis_tx", root, 't', 'x', {5, 0, 0});
    addJoint(s, "Lefttwist_rx", root, 'r', 'x');
    const int dofs = s.getNumDofs();

    s.removeRibs();
    EXPECT_EQ(s.getNumJoints(), 6);
    // Removing the rib joints leaves their dofs in place: eight joints become six, yet the dof
    // count is unchanged. LeftPelvis_tx moves from index 3 to 1 and takes the name LeftUpLeg_tx,
    // while RightPelvis_tx, with no leg joint below it, keeps its name.
    EXPECT_EQ(s.getNumDofs(), dofs);
    EXPECT_EQ(s.joints[1].name, "LeftUpLeg_tx");
    EXPECT_EQ(s.joints[1].offset, (Float3{5, 0, 0}));
    EXPECT_EQ(s.joints[2].offset, (Float3{0, 0, 0}));
    EXPECT_EQ(s.joints[2].parent, 1);
    EXPECT_EQ(s.getJointIndex("RightPelvis_tx"), 4);

    s.removeTwistBones();
    // The match is case-sensitive, so Lefttwist_rx survives.
    EXPECT_LT(s.getJointIndex("LeftUpLegTwist_rx"), 0);
    EXPECT_GE(s.getJointIndex("Lefttwist_rx"), 0);
    EXPECT_EQ(s.getNumJoints(), 5);
}
