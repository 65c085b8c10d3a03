// Free-axis form of Euler triples: the pose is kept, and the Euler dof values
// come back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "testpaths.h"

namespace {

using skeltest::addBallJoint;
using skeltest::addJoint;

// A humanoid, plus an arm triple whose first joint has a map constant and a
// dof weight of 2, and a lone 'y' joint outside any triple.
std::shared_ptr<Skeleton> makeSkeleton() {
    auto s = skeltest::makeHumanoid();
    const int arm = addBallJoint(*s, "Extra", s->getJointIndex("Head_rz"), {0, 80, 0});
    s->joints[static_cast<size_t>(arm - 2)].mapConstant = 0.1f;
    s->joints[static_cast<size_t>(arm - 2)].influences[0].weight = 2.0f;
    const int lone = addJoint(*s, "Lone_ry", arm, 'r', 'y', {0, 50, 0});
    addJoint(*s, "Tip_rx", lone, 'a', '-', {40, 0, 0}, false);
    s->finalize();
    return s;
}

void expectSamePositions(const SkeletonState& a, const SkeletonState& b, float tol) {
    const auto& pa = a.jointPositions().jointPositions;
    const auto& pb = b.jointPositions().jointPositions;
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t j = 0; j < pa.size(); ++j)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(pa[j][k], pb[j][k], tol) << "joint " << j;
}

TEST(EulerAxes, ConversionKeepsThePoseAndComesBack) {
    auto s = makeSkeleton();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    for (int trial = 0; trial < 5; ++trial) {
        std::vector<float> pose(static_cast<size_t>(s->getNumDofs()));
        for (float& v : pose) v = u(rng);
        const SkeletonState before(s, pose);
        SkeletonState st(s, pose);
        st.computeEulerAxes();
        expectSamePositions(before, st, 0.02f);
        for (const Int3& t : s->eulerJointTriples) {
            EXPECT_EQ(st.jointParameters[static_cast<size_t>(t[1])], 0.0f);
            EXPECT_EQ(st.jointParameters[static_cast<size_t>(t[2])], 0.0f);
        }
        const int lone = s->getJointIndex("Lone_ry");
        EXPECT_EQ(st.localRotationAxis[static_cast<size_t>(lone)], (Float3{0, 1, 0}));

        // The dof values reproduce the rotations; the reference angles are a
        // solution, so they come back themselves.
        const std::vector<float> back = st.getEulerParameters();
        const SkeletonState again(s, back);
        expectSamePositions(before, again, 0.02f);
        for (size_t d = 0; d < pose.size(); ++d) EXPECT_NEAR(back[d], pose[d], 2e-3f) << "dof " << d;
        // The state itself is unchanged by the query.
        EXPECT_EQ(st.getEulerParameters(), back);
    }
}

TEST(EulerAxes, MapConstantAndWeightAreHonoured) {
    auto s = makeSkeleton();
    std::vector<float> pose(static_cast<size_t>(s->getNumDofs()), 0.0f);
    const int x = s->getJointIndex("Extra_rx");
    const int dof = s->joints[static_cast<size_t>(x)].influences[0].dof;
    pose[static_cast<size_t>(dof)] = 0.3f; // joint value 0.1 + 2 * 0.3 = 0.7
    SkeletonState st(s, pose);
    st.computeEulerAxes();
    // The first joint carries exactly the angle of the triple's rotation.
    EXPECT_NEAR(st.jointParameters[static_cast<size_t>(x)], 0.7f, 1e-5f);
    EXPECT_NEAR(st.parameters[static_cast<size_t>(dof)], 0.3f, 1e-5f);

    s->joints[static_cast<size_t>(x)].influences[0].weight = 0.0f;
    SkeletonState zero(s, pose);
    EXPECT_THROW(zero.computeEulerAxes(), VellimException);
}

TEST(EulerAxes, ZeroTripleAndChecks) {
    auto s = std::make_shared<Skeleton>();
    addBallJoint(*s, "Ball", -1, {0, 0, 0});
    s->finalize();
    SkeletonState st(s, std::vector<float>(3, 0.0f));
    try {
        st.getEulerParameters();
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_NE(std::string(e.what()).find("localRotationAxis.size()"), std::string::npos);
    }
    st.computeEulerAxes();
    EXPECT_EQ(st.localRotationAxis[0], (Float3{1, 0, 0}));
    EXPECT_EQ(st.localRotationAxis[1], (Float3{0, 0, 1}));
    EXPECT_EQ(st.localRotationAxis[2], (Float3{0, -1, 0}));
    EXPECT_EQ(st.jointParameters[0], 0.0f);

    // An 'x' joint not followed by 'y' and 'z' fails its check.
    auto bad = std::make_shared<Skeleton>();
    addJoint(*bad, "A_rx", -1, 'r', 'x');
    addJoint(*bad, "A_rz", 0, 'r', 'z');
    addJoint(*bad, "A_ry", 1, 'r', 'y');
    bad->finalize();
    SkeletonState b(bad, std::vector<float>(3, 0.0f));
    EXPECT_THROW(b.computeEulerAxes(), VellimException);
}

// The default characters carry lone 'x' records ("LeftForeArmRoll" before the
// hand's own triple): they keep their own axes, and the rest converts and comes
// back as for any skeleton.
TEST(EulerAxes, DefaultCharactersWithLoneRollRecords) {
    for (const char* name : {"defaultLive", "defaultLiveHandsFace"}) {
        SCOPED_TRACE(name);
        auto s = std::make_shared<Skeleton>();
        VellimIFileStream in(orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name + ".skel");
        loadSkeleton(*s, in, 1.0f);
        std::vector<float> scaling;
        s->loadParametersFile(orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name + ".dofs", scaling);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-0.8f, 0.8f);
        std::vector<float> pose(static_cast<size_t>(s->getNumDofs()), 0.0f);
        for (int d = 0; d < s->getNumDofs(); ++d)
            if (s->getDofName(d).find("translate_") == std::string::npos && !s->dofs[static_cast<size_t>(d)].isShared())
                pose[static_cast<size_t>(d)] = u(rng);
        const SkeletonState before(s, pose);
        SkeletonState st(s, pose);
        ASSERT_NO_THROW(st.computeEulerAxes());
        expectSamePositions(before, st, 0.05f);
        for (const char* roll : {"LeftForeArmRoll", "RightForeArmRoll"}) {
            const int r = s->getJointIndex(roll);
            ASSERT_GE(r, 0) << roll;
            EXPECT_EQ(st.localRotationAxis[static_cast<size_t>(r)], s->joints[static_cast<size_t>(r)].axis) << roll;
            // The hand's triple that follows is converted: its second record is zero.
            const int hand = s->getJointIndex(std::string(roll).substr(0, std::string(roll).find("ForeArmRoll")) + "Hand_ry");
            ASSERT_GT(hand, r) << roll;
            EXPECT_EQ(st.jointParameters[static_cast<size_t>(hand)], 0.0f) << roll;
        }
        std::vector<float> back;
        ASSERT_NO_THROW(back = st.getEulerParameters());
        const SkeletonState again(s, back);
        expectSamePositions(before, again, 0.05f);
        for (const char* roll : {"LeftForeArmRoll", "RightForeArmRoll"}) {
            const int dof = s->joints[static_cast<size_t>(s->getJointIndex(roll))].influences[0].dof;
            EXPECT_NEAR(back[static_cast<size_t>(dof)], pose[static_cast<size_t>(dof)], 1e-5f) << roll;
        }
    }
}

} // namespace
