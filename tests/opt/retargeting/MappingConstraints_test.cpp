// Bone scales estimated from the pairs and the bind pose they write, on small
// hand-made skeletons whose targets are scaled copies of their sources.
#include <cmath>
#include <map>

#include "opt/retargeting/RetargetingGeometry.h"
#include "opt/retargeting/RetargetingTestUtil.h"

using rtest::StoreTest;

namespace {
using rtest::JointSpec;
using rtest::build;

// Names the joint's last record: a scaled joint ends in its scale record ("LeftUpLegScale"), an
// unscaled one in its z rotation ("Hips_rz"). The constraints refer to joints by this name.
std::string lastRecord(const JointSpec& j) { return j.scale ? j.name + "Scale" : j.name + "_rz"; }

// Hips with both legs and arms; the upper limbs carry scale records.
const std::vector<JointSpec> LIMBS = {
    {"Hips", "", {0, 1000, 0}, false},          {"LeftUpLeg", "Hips", {90, -60, 0}, true},
    {"LeftFoot", "LeftUpLeg", {0, -800, 0}, false}, {"RightUpLeg", "Hips", {-90, -60, 0}, true},
    {"RightFoot", "RightUpLeg", {0, -800, 0}, false}, {"LeftArm", "Hips", {150, 400, 0}, true},
    {"LeftHand", "LeftArm", {300, 0, 0}, false},   {"RightArm", "Hips", {-150, 400, 0}, true},
    {"RightHand", "RightArm", {-300, 0, 0}, false},
};

// Fixture for one source and target pair. Tests call setUpPair(), adjust single constraints
// through constraint(), then call run(). Results come back in three places: the scales in the
// constraints, the shared flags on the target skeleton, and the bind pose in the store, read
// through store->getTarget().
class ScaleTest : public StoreTest {
protected:
    // One constraint per listed joint, source and target named alike.
    void setUpPair(const std::vector<JointSpec>& joints, float factor, std::vector<JointSpec> targetJoints = {}) {
        specs = joints;
        source = build(joints, 1.0f);
        // Without a target list of its own, the target is the same skeleton times factor: at 1.25
        // an 800 long leg becomes 1000, so the estimate is 800 / 1000 = 0.8. With such a list the
        // factor is ignored.
        target = build(targetJoints.empty() ? joints : targetJoints, targetJoints.empty() ? factor : 1.0f);
        // A test may call setUpPair() twice; constraints left from the first pair would otherwise
        // be found first by name.
        constraints.clear();
        for (const JointSpec& j : joints) {
            RetargetingConstraint c;
            // One name serves both sides, so a separate target list has to use the same joint
            // names and scale flags as the source.
            c.sourceJoint = c.targetJoint = lastRecord(j);
            c.sourceJointName = c.targetJointName = j.name;
            constraints.push_back(c);
        }
    }
    // Returns a reference into the list, so tests can preset a scale before run() and read the
    // estimate afterwards. The next setUpPair() invalidates it.
    RetargetingConstraint& constraint(const std::string& name) {
        for (RetargetingConstraint& c : constraints)
            if (c.sourceJointName == name) return c;
        // A wrong name fails the test but still yields a valid reference; this needs a non-empty
        // list, hence a setUpPair() beforehand.
        ADD_FAILURE() << "no constraint " << name;
        return constraints.front();
    }
    // Both skeletons are measured in the zero pose, so bone lengths come straight from the joint
    // offsets. A targetId of -1 stands for no target, and then no bind pose is stored.
    void run(int targetId, bool scaleToSource) {
        SkeletonState t{std::shared_ptr<const Skeleton>(target)};
        t.resetPose();
        SkeletonState s{std::shared_ptr<const Skeleton>(source)};
        s.resetPose();
        buildMappingConstraints(t, s, constraints, targetId, scaleToSource);
    }
    // Index of the dof that drives the joint's scale record, or -1 if there is no such record.
    // Callers turn the result into a vector index, so they ask for scaled joints alone.
    int scaleDof(const std::string& name) const {
        const Joint* j = target->findJoint((name + "Scale").c_str());
        return j ? j->influences.front().dof : -1;
    }

    std::vector<JointSpec> specs;
    std::shared_ptr<Skeleton> source, target;
    std::vector<RetargetingConstraint> constraints;
};

TEST_F(ScaleTest, LimbsOfALargerTargetShrinkToTheSource) {
    setUpPair(LIMBS, 1.25f);
    store->updateMappingFromPanel(7, rtest::stateOf(target));
    run(7, true);
    RetargetingTarget t;
    ASSERT_TRUE(store->getTarget(7, t));
    // Checked with ASSERT because the loop below indexes the pose by dof number.
    ASSERT_EQ(t.bindPose.size(), size_t(target->getNumDofs()));
    for (const JointSpec& j : LIMBS) {
        SCOPED_TRACE(j.name);
        EXPECT_NEAR(constraint(j.name).scale, j.scale ? 0.8f : 1.0f, 1e-5);
        if (!j.scale) continue;
        const int d = scaleDof(j.name);
        // A scale is held in the pose as its base 2 logarithm: 0.8 becomes about -0.32, and an
        // unscaled joint has 0.
        EXPECT_NEAR(t.bindPose[size_t(d)], std::log2(0.8f), 1e-5);
        EXPECT_TRUE(target->isDofShared(d));
    }
    // Every other dof keeps its zero-pose value.
    int nonZero = 0;
    // The loop above looks at the limb scales alone. Counting the non-zero values catches writes
    // to other dofs: the four are the two upper legs and two arms.
    for (float v : t.bindPose) nonZero += v != 0.0f;
    EXPECT_EQ(nonZero, 4);
}

TEST_F(ScaleTest, SwitchAndTargetId) {
    // Off and without target: nothing at all changes.
    setUpPair(LIMBS, 1.25f);
    // The target is 1.25 times larger here too, so an estimate made despite the switch would show
    // up as 0.8.
    run(-1, false);
    for (const JointSpec& j : LIMBS) {
        EXPECT_EQ(constraint(j.name).scale, 1.0f);
        if (j.scale) { EXPECT_FALSE(target->isDofShared(scaleDof(j.name))); }
    }
    // On without target: scales and flags, but no bind pose stored anywhere.
    store->updateMappingFromPanel(7, rtest::stateOf(build(LIMBS, 1.0f)));
    // Target 7 exists in the store at this point, so a bind pose written in spite of the -1 would
    // be visible in it.
    run(-1, true);
    EXPECT_NEAR(constraint("LeftArm").scale, 0.8f, 1e-5);
    EXPECT_TRUE(target->isDofShared(scaleDof("LeftArm")));
    RetargetingTarget t;
    ASSERT_TRUE(store->getTarget(7, t));
    for (float v : t.bindPose) EXPECT_EQ(v, 0.0f);

    // Off with a target: the stored scales go into the bind pose as they are.
    setUpPair(LIMBS, 1.25f);
    store->updateMappingFromPanel(8, rtest::stateOf(target));
    // Set between setUpPair(), which recreates the constraints, and run(). An estimate would
    // replace this 2 with 0.8.
    constraint("LeftArm").scale = 2.0f;
    run(8, false);
    ASSERT_TRUE(store->getTarget(8, t));
    // log2(2) = 1 for the preset arm, and log2(1) = 0 for the other arm, which kept its initial
    // scale.
    EXPECT_FLOAT_EQ(t.bindPose[size_t(scaleDof("LeftArm"))], 1.0f);
    EXPECT_FLOAT_EQ(t.bindPose[size_t(scaleDof("RightArm"))], 0.0f);
    EXPECT_EQ(constraint("RightArm").scale, 1.0f);
}

TEST_F(ScaleTest, Rules) {
    struct Case {
        const char* what;
        std::vector<JointSpec> joints;
        std::vector<JointSpec> target; // empty: the joints 1.25 times larger
        // Scales set before the run. A 3 matches none of the estimates, so a kept scale can be
        // told from a computed one.
        std::map<std::string, float> preset;
        std::map<std::string, std::string> blend; // blendJointName per constraint
        // Joints left out here are checked for a finite scale and nothing more.
        std::map<std::string, float> expected;
    };
    // Scales of parents count for the joints below. In the shoulder case the target's shoulder is
    // at x = 25 with its arm 125 further out, and the source's arm is at 120: 25 + 125 * s = 120
    // gives s = 0.76. The target's 250 long arm is thereby already 190 long, so reaching 200 takes
    // 200 / 190. Likewise a global scale of 0.8 leaves 1 for the limbs below it, whereas the
    // preset 3 on Hips, which has no scale record, does not affect the leg's 0.8.
    const Case cases[] = {
        {"scales compose down a chain",
         {{"Hips", "", {0, 1000, 0}, false}, {"LeftUpLeg", "Hips", {90, -60, 0}, true},
          {"LeftLeg", "LeftUpLeg", {0, -400, 0}, true}, {"LeftFoot", "LeftLeg", {0, -400, 0}, false}},
         {}, {}, {}, {{"LeftUpLeg", 0.8f}, {"LeftLeg", 1.0f}, {"LeftFoot", 1.0f}}},
        {"no scale record gives 1 and scales nothing below",
         {{"Hips", "", {0, 1000, 0}, false}, {"LeftUpLeg", "Hips", {90, -60, 0}, true},
          {"LeftFoot", "LeftUpLeg", {0, -800, 0}, false}},
         {}, {{"Hips", 3.0f}}, {}, {{"Hips", 1.0f}, {"LeftUpLeg", 0.8f}}},
        {"a scaled limb without children keeps its scale",
         {{"Hips", "", {0, 1000, 0}, false}, {"LeftUpLeg", "Hips", {90, -60, 0}, true}},
         {}, {{"LeftUpLeg", 3.0f}}, {}, {{"LeftUpLeg", 3.0f}}},
        {"children on the joint itself give scale 1",
         {{"Hips", "", {0, 1000, 0}, false}, {"LeftUpLeg", "Hips", {90, -60, 0}, true},
          {"LeftToe", "LeftUpLeg", {0, 0.0004f, 0}, false}, {"RightToe", "LeftUpLeg", {0, -0.0004f, 0}, false}},
         {}, {{"LeftUpLeg", 3.0f}}, {}, {{"LeftUpLeg", 1.0f}}},
        {"spine and neck keep theirs, limbs below still scale",
         {{"Hips", "", {0, 1000, 0}, false}, {"Spine1", "Hips", {0, 200, 0}, true},
          {"Neck", "Spine1", {0, 200, 0}, true}, {"LeftArm", "Spine1", {150, 100, 0}, true},
          {"LeftHand", "LeftArm", {300, 0, 0}, false}, {"Head", "Neck", {0, 100, 0}, false}},
         {}, {{"Spine1", 2.0f}, {"Neck", 0.5f}}, {}, {{"Spine1", 2.0f}, {"Neck", 0.5f}, {"LeftArm", 0.8f}}},
        {"the global scale goes to the first root only",
         {{"Root", "", {0, 0, 0}, false}, {"GlobalScale", "Root", {0, 1000, 0}, false},
          {"LeftUpLeg", "GlobalScale", {90, -60, 0}, true}, {"LeftFoot", "LeftUpLeg", {0, -800, 0}, false},
          {"LeftArm", "GlobalScale", {150, 400, 0}, true}, {"LeftHand", "LeftArm", {300, 0, 0}, false}},
         {}, {}, {}, {{"Root", 0.8f}, {"GlobalScale", 1.0f}, {"LeftUpLeg", 1.0f}, {"LeftArm", 1.0f}}},
        {"a blended root is passed over",
         {{"Root", "", {0, 0, 0}, false}, {"GlobalScale", "Root", {0, 1000, 0}, false},
          {"LeftUpLeg", "GlobalScale", {90, -60, 0}, true}, {"LeftFoot", "LeftUpLeg", {0, -800, 0}, false},
          {"LeftArm", "GlobalScale", {150, 400, 0}, true}, {"LeftHand", "LeftArm", {300, 0, 0}, false}},
         {}, {}, {{"Root", "Hips"}}, {{"Root", 1.0f}, {"GlobalScale", 0.8f}}},
        {"no arm: no global scale",
         {{"Root", "", {0, 1000, 0}, false}, {"LeftUpLeg", "Root", {90, -60, 0}, true},
          {"LeftFoot", "LeftUpLeg", {0, -800, 0}, false}},
         {}, {{"Root", 3.0f}}, {}, {{"Root", 3.0f}, {"LeftUpLeg", 0.8f}}},
        {"arm and leg at one height in the target: the root keeps its scale",
         {{"Root", "", {0, 1000, 0}, false}, {"LeftUpLeg", "Root", {90, -60, 0}, true},
          {"LeftArm", "Root", {150, 400, 0}, true}},
         {{"Root", "", {0, 1000, 0}, false}, {"LeftUpLeg", "Root", {90, 100, 0}, true},
          {"LeftArm", "Root", {150, 100, 0}, true}},
         {{"Root", 3.0f}}, {}, {{"Root", 3.0f}}},
        {"shoulder: the arm lands at the source's sideways position",
         {{"Hips", "", {0, 1000, 0}, false}, {"LeftShoulder", "Hips", {20, 400, 0}, true},
          {"LeftArm", "LeftShoulder", {100, 0, 0}, true}, {"LeftHand", "LeftArm", {200, 0, 0}, false}},
         {}, {}, {}, {{"LeftShoulder", 0.76f}, {"LeftArm", 200.0f / 190.0f}}},
        {"shoulder without an arm child keeps its scale",
         {{"Hips", "", {0, 1000, 0}, false}, {"LeftShoulder", "Hips", {20, 400, 0}, true},
          {"LeftHand", "LeftShoulder", {300, 0, 0}, false}},
         {}, {{"LeftShoulder", 3.0f}}, {}, {{"LeftShoulder", 3.0f}}},
        {"shoulder with an arm straight below keeps its scale",
         {{"Hips", "", {0, 1000, 0}, false}, {"LeftShoulder", "Hips", {20, 400, 0}, true},
          {"LeftArm", "LeftShoulder", {0, -100, 0}, true}, {"LeftHand", "LeftArm", {0, -200, 0}, false}},
         {}, {{"LeftShoulder", 3.0f}}, {}, {{"LeftShoulder", 3.0f}, {"LeftArm", 0.8f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setUpPair(c.joints, 1.25f, c.target);
        // Presets and blend names go in after setUpPair(), which starts from fresh constraints,
        // and before the run that reads them.
        for (const auto& p : c.preset) constraint(p.first).scale = p.second;
        for (const auto& b : c.blend) constraint(b.first).blendJointName = b.second;
        run(-1, true);
        for (const auto& e : c.expected) EXPECT_NEAR(constraint(e.first).scale, e.second, 1e-4) << e.first;
        // Covers the constraints the table does not list: a division by a zero length or height
        // would leave an infinity or NaN there.
        for (const RetargetingConstraint& k : constraints) EXPECT_TRUE(std::isfinite(k.scale)) << k.sourceJointName;
    }
}

TEST(ConstraintOffsets, SumUpTheTree) {
    // 0 <- 1 <- 2, and 3 on its own
    const std::vector<Float3> O{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {5, 5, 5}};
    // Entry i holds the children of constraint i. There are no parent links, so the way up from 2
    // has to be found through these sets.
    const std::vector<std::set<int>> children{{1}, {2}, {}, {}};
    const Float3 p = accumulateConstraintOffsets(2, O, children);
    // Each offset on the chain uses an axis of its own, so one that is skipped or added twice
    // shows in its own component.
    EXPECT_EQ(p, (Float3{1, 2, 3}));
    EXPECT_EQ(accumulateConstraintOffsets(3, O, children), (Float3{5, 5, 5}));
}

} // namespace
