// A shot recorded before the default character moved its root in metres and
// gained its body-shape dofs (tests/data/shot/before_shape_dofs, written by the
// fixture generator of that time, one actor kept) opens with its own skeleton
// and dofs: the old dof names, the old dof count, and its motion as written.
#include "common/shot/Shot.h"

#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "testpaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

TEST(ShotBeforeShapeDofs, OpensWithItsOwnSkeletonDofsAndMotion) {
    ScratchDir dir;
    const std::string shotDir = dir.file("shot");
    // A copy: opening a shot may write beside its files.
    const std::string copy = "cp -r '" + std::string(ORVANTI_TEST_DATA) + "/shot/before_shape_dofs' '" + shotDir + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    ASSERT_TRUE(shot.metaData(shotDir, ~shotid_t(0), true, true));
    ASSERT_EQ(shot.skeletons.size(), 1u);
    ShotActor& a = shot.skeletons.begin()->second;
    EXPECT_EQ(a.meta.at("Name"), "Alice");
    const Skeleton& s = *a.skeleton;

    // The skeleton of its time: 74 dofs, the root's named after its records
    // and counted in millimetres, no shape dofs.
    ASSERT_EQ(s.getNumDofs(), 74);
    const char* const rootDofs[6] = {"Root_tx", "Root_ty", "Root_tz", "Root_rx", "Root_ry", "Root_rz"};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.getDofName(k), rootDofs[k]);
    EXPECT_EQ(s.joints[size_t(s.getJointIndex("Root_ty"))].influences.at(0).weight, 1.0f);
    for (const char* n : {"translate_x", "global_scale", "spine_stretch", "hip_updown"}) EXPECT_LT(s.getDofIndex(n), 0) << n;
    EXPECT_LT(s.getJointIndex("GlobalScale"), 0);
    for (const Dof& d : s.dofs) EXPECT_FALSE(d.isShared()) << d.name;
    ASSERT_EQ(a.fixedPose.size(), 74u);

    // Its motion as the generator wrote it: 0.2 sin(0.1 f + 0.37 d) on every dof.
    auto buffer = a.skeletonData->getBuffer(a.skeletonData->findTrack("poses"));
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->size(), 60);
    for (int f : {0, 17, 59}) {
        auto p = std::dynamic_pointer_cast<const PoseBuffer>(buffer->getFrame(f));
        ASSERT_TRUE(p) << f;
        ASSERT_EQ(p->pose.size(), 74u);
        for (size_t d = 0; d < 74; ++d)
            EXPECT_NEAR(p->pose[d], a.fixedPose[d] + 0.2f * std::sin(0.1f * float(f) + 0.37f * float(d)), 1e-6f) << f;
    }
    // Posed, it stands where it stood: the root a fraction of a millimetre from
    // its rest height, as the old millimetre dofs moved it.
    auto p = std::dynamic_pointer_cast<const PoseBuffer>(buffer->getFrame(0));
    SkeletonState state(&s, p->pose);
    const Float3 root = state.jointPositions().jointPositions[size_t(s.getJointIndex("Root_rx"))];
    EXPECT_NEAR(root[1], 950.0f, 1.0f);
}
