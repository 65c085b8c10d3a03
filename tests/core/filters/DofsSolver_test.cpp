/*
 * Checks the way back from joint values to degrees of freedom, and the reach of each joint in a
 * skeleton. A joint's value is its offset plus the sum of factor times dof over its influences;
 * DofsSolver inverts this in the least-squares sense and takes dofs that no joint names from the
 * pose passed in. If the decomposition fails, isReady is false and solveDofs hands the pose back.
 * computeJointReach is tested on its own with small finalized chains.
 */
#include "core/filters/DofsSolver.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "../testutil/LogCapture.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"

namespace {

struct JointSpec {
    float offset;
    std::vector<Influence> entries;
};

// A chain of rotation joints about x, each with the given dof-mapping entries.
std::shared_ptr<Skeleton> mappedSkeleton(int numDofs, const std::vector<JointSpec>& spec) {
    auto s = std::make_shared<Skeleton>();
    s->resizeDofs(size_t(numDofs));
    for (int d = 0; d < numDofs; ++d) s->setDofName(d, "d" + std::to_string(d));
    // Joint i hangs below joint i - 1; the first one gets parent -1 and is the root.
    for (size_t i = 0; i < spec.size(); ++i) {
        Joint j = skeltest::makeJoint("j" + std::to_string(i), int(i) - 1, 'r', 'x', {0, 10, 0});
        j.mapConstant = spec[i].offset;
        j.influences = spec[i].entries;
        s->addJoint(j);
    }
    return s;
}

TEST(DofsSolver, SolvesTheLeastSquaresDofs) {
    struct Case {
        const char* what;
        int numDofs;
        std::vector<JointSpec> joints;
        std::vector<float> wanted, pose, expected;
    };
    // Sharing one dof between the wanted values 1 and 3 gives their mean, 2. With offset -1 and
    // factor 0.5 a wanted 0 needs dof 2, since -1 + 0.5 * 2 = 0. The coupled case solves d1 = 1
    // and d0 + d1 = 3, hence d0 = 2.
    const std::vector<Case> cases = {
        {"one distinct dof per joint", 3, {{0, {{0, 1}}}, {0, {{1, 1}}}, {0, {{2, 1}}}},
         {0.5f, -1.0f, 2.0f}, {9, 9, 9}, {0.5f, -1.0f, 2.0f}},
        {"a dof no joint names keeps its value", 3, {{0, {{0, 1}}}, {0, {{2, 1}}}},
         {1.0f, 2.0f}, {7, 8, 9}, {1.0f, 8.0f, 2.0f}},
        {"two joints share a dof", 1, {{0, {{0, 1}}}, {0, {{0, 1}}}}, {1.0f, 3.0f}, {0}, {2.0f}},
        {"wanted values of unmapped joints are ignored", 2, {{0, {{0, 1}}}, {0, {}}, {0, {{1, 2}}}},
         {1.5f, 100.0f, 3.0f}, {0, 0}, {1.5f, 1.5f}},
        {"the joint's offset yields zero", 2, {{0.25f, {{0, 1}}}, {-1, {{1, 0.5f}}}},
         {0.25f, 0.0f}, {4, 4}, {0.0f, 2.0f}},
        {"a joint coupled to two dofs", 2, {{0, {{0, 1}, {1, 1}}}, {0, {{1, 1}}}}, {3.0f, 1.0f}, {0, 0}, {2.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DofsSolver solver(mappedSkeleton(c.numDofs, c.joints));
        ASSERT_TRUE(solver.isReady());
        const std::vector<float> out = solver.solveDofs(c.wanted, c.pose);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-5f) << "dof " << i;
    }
}

TEST(DofsSolver, SingularNormalMatrixLeavesThePoseAlone) {
    // Both joints use d0 and d1 with the same factors: only their sum is defined.
    LogCapture log;
    // The rows (1, 1) and (2, 2) give a normal matrix with 5 in all four places, whose determinant
    // is zero.
    const DofsSolver solver(mappedSkeleton(2, {{0, {{0, 1}, {1, 1}}}, {0, {{0, 2}, {1, 2}}}}));
    EXPECT_FALSE(solver.isReady());
    EXPECT_EQ(log.count("DofsSolver: decomposition failed!"), 1) << log.text();
    const std::vector<float> pose = {0.3f, -0.7f};
    EXPECT_EQ(solver.solveDofs({1.0f, 2.0f}, pose), pose);
    EXPECT_EQ(log.count("DofsSolver::solveDofs failed!"), 1) << log.text();
}

TEST(JointReach, LargestDistanceToADescendantSharedByTheGroup) {
    {
        // root -> a -> b along one line, bones 10 and 20.
        Skeleton s;
        const int root = skeltest::addJoint(s, "root", -1, 't', 'y', {0, 0, 0});
        const int a = skeltest::addJoint(s, "a_rx", root, 'r', 'x', {0, 10, 0});
        skeltest::addJoint(s, "b_rx", a, 'r', 'x', {0, 20, 0});
        s.finalize();
        const JointReach r = computeJointReach(s);
        ASSERT_EQ(r.reach.size(), 3u);
        // The root reaches past a to b, 10 + 20 = 30, while b has no descendant and gets 0.
        EXPECT_NEAR(r.reach[0], 30.0f, 1e-4f);
        EXPECT_NEAR(r.reach[1], 20.0f, 1e-4f);
        EXPECT_NEAR(r.reach[2], 0.0f, 1e-4f);
        EXPECT_EQ(r.weight, std::vector<float>(3, 1.0f));
    }
    {
        // a and b form one group at one place; c hangs 5 below b.
        Skeleton s;
        const int root = skeltest::addJoint(s, "root", -1, 't', 'y', {0, 0, 0});
        const int a = skeltest::addJoint(s, "Knee_rx", root, 'r', 'x', {0, 10, 0});
        const int b = skeltest::addJoint(s, "Knee_ry", a, 'r', 'y', {0, 0, 0});
        skeltest::addJoint(s, "Ankle_rx", b, 'r', 'x', {0, 5, 0});
        s.finalize();
        // The expected numbers rely on b being grouped with a, so this is asserted first. Both get
        // the distance 5 to the ankle joint, and the root gets 10 + 5 = 15.
        ASSERT_EQ(s.joints[size_t(b)].complexJointIndex, a);
        const JointReach r = computeJointReach(s);
        EXPECT_NEAR(r.reach[size_t(root)], 15.0f, 1e-4f);
        EXPECT_NEAR(r.reach[size_t(a)], 5.0f, 1e-4f);
        EXPECT_NEAR(r.reach[size_t(b)], 5.0f, 1e-4f);
        EXPECT_NEAR(r.reach[3], 0.0f, 1e-4f);
    }
}

} // namespace
