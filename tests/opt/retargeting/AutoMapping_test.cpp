// The automatic mapping: pairs by name and class, the torso by height, the
// orientation offsets and the final bake, on a motion-capture skeleton, the
// default character and small hand-made skeletons.
#include <cmath>
#include <cstdlib>
#include <set>

#include <Eigen/Core>

#include "core/bakeskeleton/JointNameClassification.h"
#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "opt/retargeting/RetargetingGeometry.h"
#include "opt/retargeting/RetargetingTestUtil.h"
#include "testpaths.h"

using rtest::StoreTest;

namespace {
std::string cmuPath() { return std::string(ORVANTI_EXTERNAL_DATA) + "/bvh/cmu_01_01.bvh"; }

std::shared_ptr<Skeleton> loadCmu() {
    auto s = std::make_shared<Skeleton>();
    std::vector<std::vector<float>> poses;
    s->loadBVHFile(cmuPath(), 1.0f, poses);
    return s;
}

// A copy with every bone `factor` times longer and every joint and dof name prefixed.
std::shared_ptr<Skeleton> scaledRenamedCopy(const Skeleton& s, float factor, const std::string& prefix) {
    auto c = std::make_shared<Skeleton>(s);
    for (Joint& j : c->joints) {
        for (float& v : j.offset) v *= factor;
        for (float& v : j.restPosition) v *= factor;
        j.setName(prefix + j.getName());
    }
    for (int d = 0; d < c->getNumDofs(); ++d) c->setDofName(d, prefix + c->getDofName(d));
    c->finalize();
    return c;
}

std::string strip(const std::string& name, const std::string& prefix) {
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

// The last record of the complex joint that starts with the joint's first record.
int lastRecordOfJoint(const Skeleton& s, const std::string& jointName) {
    for (int k = 0; k < s.getNumJoints(); ++k) {
        const Joint& j = *s.getJoint(k);
        if (dofNameToJointName(j.getName()) == jointName) return j.complexJointIndex + j.complexJointCount - 1;
    }
    return -1;
}
} // namespace

class CmuMapping : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (::access(cmuPath().c_str(), R_OK) != 0) GTEST_SKIP() << "no " << cmuPath();
        source = loadCmu();
        target = scaledRenamedCopy(*source, 1.25f, "rig:");
    }
    std::shared_ptr<Skeleton> source, target;
};

const char* const CMU_DIRECT[] = {"LHipJoint",      "LeftUpLeg",       "LeftLeg",       "LeftFoot",     "LeftToeBase",
                                  "RHipJoint",      "RightUpLeg",      "RightLeg",      "RightFoot",    "RightToeBase",
                                  "LeftShoulder",   "LeftArm",         "LeftForeArm",   "LeftHand",     "LeftFingerBase",
                                  "LFingers",       "LThumb",          "RightShoulder", "RightArm",     "RightForeArm",
                                  "RightHand",      "RightFingerBase", "RFingers",      "RThumb"};
// The torso by height. LowerBack sits on the hips and Neck on Spine1: a target
// joint at the height of two source joints takes the lower one.
const char* const CMU_TORSO[][2] = {{"Hips", "Hips"},     {"Hips", "LowerBack"}, {"Spine", "Spine"}, {"Spine1", "Spine1"},
                                    {"Spine1", "Neck"},   {"Neck1", "Neck1"},    {"Head", "Head"}};

TEST_F(CmuMapping, EveryJointPairsWithItsCounterpart) {
    std::vector<int32_t> told;
    store->setActorChangedNotifier([&](int32_t id) { told.push_back(id); });
    store->createMapping(1, 2, source, rtest::zeros(*source), target, true, true);
    const RetargetingMapping* m = store->findMapping(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(told, std::vector<int32_t>{2});
    EXPECT_NE(m->bakedTargetSkel, nullptr);

    std::multiset<std::pair<std::string, std::string>> expected, got;
    for (const char* n : CMU_DIRECT) expected.insert({n, n});
    for (auto& p : CMU_TORSO) expected.insert({p[0], p[1]});
    std::unordered_set<int> mapped;
    int previous = -1;
    for (const RetargetingConstraint& c : m->constraints) {
        SCOPED_TRACE(c.sourceJoint + " -> " + c.targetJoint);
        got.insert({c.sourceJointName, strip(c.targetJointName, "rig:")});
        // Named by the last record of each joint, in the source's joint order.
        const int index = source->getJointIndex(c.sourceJoint);
        EXPECT_EQ(index, lastRecordOfJoint(*source, c.sourceJointName));
        EXPECT_EQ(target->getJointIndex(c.targetJoint), lastRecordOfJoint(*target, c.targetJointName));
        EXPECT_GE(index, previous);
        previous = index;
        // Single source joints at full weight; no blends on matching heights.
        EXPECT_TRUE(c.blendJoint.empty());
        EXPECT_EQ(c.blendWeight, 1.0f);
        // The same rest pose on both sides: no offset.
        for (float a : c.rotationOffset) EXPECT_NEAR(a, 0.0f, 1e-5);
        const std::string cls = c.sourceJointName;
        const float weight = (cls == "LeftFoot" || cls == "RightFoot") ? 10.0f
                             : (cls == "LeftHand" || cls == "RightHand") ? 1.0f
                                                                         : 0.0f;
        EXPECT_EQ(c.positionWeight, weight);
        EXPECT_EQ(c.scale, 1.0f);
        mapped.insert(target->getJointIndex(c.targetJoint));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(m->mappedTargetJoints, mapped);

    // Without the check boxes no pair constrains a position.
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, false);
    for (const RetargetingConstraint& c : store->findMapping(1)->constraints) EXPECT_EQ(c.positionWeight, 0.0f);
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, true);
    int hands = 0;
    for (const RetargetingConstraint& c : store->findMapping(1)->constraints) hands += c.positionWeight == 1.0f;
    EXPECT_EQ(hands, 2);
}

TEST_F(CmuMapping, OffsetsFollowTheSourcePose) {
    // The source holds its left arm and left foot turned; the target rests.
    std::vector<float> pose = rtest::zeros(*source);
    pose[size_t(source->findJoint("LeftArm_rz")->influences.front().dof)] = 0.5f;
    pose[size_t(source->findJoint("LeftFoot_rz")->influences.front().dof)] = 0.4f;
    store->createMapping(1, 2, source, pose, target, false, false);
    const RetargetingMapping* m = store->findMapping(1);
    auto offset = [&](const char* name) {
        for (const RetargetingConstraint& c : m->constraints)
            if (c.sourceJointName == name) return Eigen::Vector3f(c.rotationOffset[0], c.rotationOffset[1], c.rotationOffset[2]);
        ADD_FAILURE() << name;
        return Eigen::Vector3f(0, 0, 0);
    };
    // The left arm's bone turns, so its pair carries an offset; feet are left alone.
    EXPECT_GT(offset("LeftArm").norm(), 0.1f);
    EXPECT_EQ(offset("LeftFoot").norm(), 0.0f);
    EXPECT_NEAR(offset("RightArm").norm(), 0.0f, 1e-5);
    EXPECT_EQ(offset("LeftShoulder").norm(), 0.0f);
}
