// The automatic mapping: pairs by name and class, the torso by height, the
// orientation offsets and the final bake, on a motion-capture skeleton, the
// default character and small hand-made skeletons.
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include <Eigen/Core>

#include "core/bakeskeleton/JointNameClassification.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/CmuShapedTake.h"
#include "core/testutil/LogCapture.h"
#include "opt/retargeting/RetargetingGeometry.h"
#include "opt/retargeting/RetargetingTestUtil.h"
#include "testpaths.h"

using rtest::StoreTest;

using rtest::cmuPath;
using rtest::scaledRenamedCopy;

namespace {

std::shared_ptr<Skeleton> loadCmu() {
    auto s = std::make_shared<Skeleton>();
    std::vector<std::vector<float>> poses;
    s->loadBVHFile(cmuPath(), 1.0f, poses);
    return s;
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
        ORVANTI_REQUIRE_EXTERNAL(cmuPath());
        source = loadCmu();
        target = scaledRenamedCopy(*source, 1.25f, "rig:");
    }
    void checkEveryJointPairsWithItsCounterpart();
    std::shared_ptr<Skeleton> source, target;
};

// Our own take of the same shape, present without the external data.
class CmuShapedMapping : public CmuMapping {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        std::vector<std::vector<float>> poses;
        source = skeltest::loadCmuShapedTake(poses);
        target = scaledRenamedCopy(*source, 1.25f, "rig:");
    }
};

const char* const CMU_DIRECT[] = {"LHipJoint",      "LeftUpLeg",       "LeftLeg",       "LeftFoot",     "LeftToeBase",
                                  "RHipJoint",      "RightUpLeg",      "RightLeg",      "RightFoot",    "RightToeBase",
                                  "LeftShoulder",   "LeftArm",         "LeftForeArm",   "LeftHand",     "LeftFingerBase",
                                  "LFingers",       "LThumb",          "RightShoulder", "RightArm",     "RightForeArm",
                                  "RightHand",      "RightFingerBase", "RFingers",      "RThumb"};
// The torso by height. LowerBack sits on the hips and Neck on Spine1: a target
// joint at the height of two source joints takes the one of its own name.
const char* const CMU_TORSO[][2] = {{"Hips", "Hips"},     {"LowerBack", "LowerBack"}, {"Spine", "Spine"},
                                    {"Spine1", "Spine1"}, {"Neck", "Neck"},           {"Neck1", "Neck1"},
                                    {"Head", "Head"}};

TEST_F(CmuMapping, EveryJointPairsWithItsCounterpart) { checkEveryJointPairsWithItsCounterpart(); }
TEST_F(CmuShapedMapping, EveryJointPairsWithItsCounterpart) { checkEveryJointPairsWithItsCounterpart(); }

void CmuMapping::checkEveryJointPairsWithItsCounterpart() {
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

namespace {
std::string defaultCharacterPath() {
    return orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel";
}
std::shared_ptr<Skeleton> loadDefaultCharacter() {
    auto s = std::make_shared<Skeleton>();
    s->loadSkeletonFile(defaultCharacterPath(), 1.0f);
    return s;
}
// The default character's joints under the names of another rig convention.
const char* const OTHER_NAMES[][2] = {
    {"Root", "pelvis"},           {"Spine", "spine_01"},        {"Spine2", "spine_02"},     {"Spine3", "spine_03"},
    {"Spine4", "spine_04"},       {"Neck", "neck_01"},          {"Head", "head"},           {"LeftShoulder", "clavicle_l"},
    {"LeftArm", "upperarm_l"},    {"LeftForeArm", "lowerarm_l"}, {"LeftHand", "hand_l"},    {"LeftUpLeg", "thigh_l"},
    {"LeftLeg", "calf_l"},        {"LeftFoot", "foot_l"},       {"LeftToeBase", "ball_l"},  {"RightShoulder", "clavicle_r"},
    {"RightArm", "upperarm_r"},   {"RightForeArm", "lowerarm_r"}, {"RightHand", "hand_r"},  {"RightUpLeg", "thigh_r"},
    {"RightLeg", "calf_r"},       {"RightFoot", "foot_r"},      {"RightToeBase", "ball_r"},
};
std::shared_ptr<Skeleton> withOtherNames(const Skeleton& s) {
    auto c = std::make_shared<Skeleton>(s);
    auto rename = [](const std::string& name) {
        const std::string base = dofNameToJointName(name);
        for (auto& p : OTHER_NAMES)
            if (base == p[0]) return p[1] + name.substr(base.size());
        return name;
    };
    for (Joint& j : c->joints) j.setName(rename(j.getName()));
    for (int d = 0; d < c->getNumDofs(); ++d) c->setDofName(d, rename(c->getDofName(d)));
    c->finalize();
    return c;
}
} // namespace

TEST_F(StoreTest, DefaultCharacterOntoOtherJointNames) {
    auto character = loadDefaultCharacter();
    auto other = withOtherNames(*character);
    store->updateMappingFromPanel(2, rtest::stateOf(other));
    store->createMapping(1, 2, character, rtest::zeros(*character), other, false, false);
    const RetargetingMapping* m = store->findMapping(1);
    ASSERT_NE(m, nullptr);
    std::set<std::pair<std::string, std::string>> expected, got;
    for (auto& p : OTHER_NAMES) expected.insert({p[0], p[1]});
    for (const RetargetingConstraint& c : m->constraints) {
        SCOPED_TRACE(c.sourceJoint);
        EXPECT_TRUE(got.insert({c.sourceJointName, c.targetJointName}).second);
        EXPECT_TRUE(c.blendJoint.empty());
        for (float a : c.rotationOffset) EXPECT_NEAR(a, 0.0f, 1e-5);
    }
    EXPECT_EQ(got, expected);
    // The forearm's twist record is a joint group of its own; the source names the last group of the joint.
    const RetargetingConstraint* foreArm = nullptr;
    for (const RetargetingConstraint& c : m->constraints)
        if (c.sourceJointName == "LeftForeArm") foreArm = &c;
    ASSERT_NE(foreArm, nullptr);
    EXPECT_EQ(foreArm->sourceJoint, "LeftForeArmRoll");

    // The target record now holds the baked skeleton; its bind pose stays at zero.
    RetargetingTarget t;
    ASSERT_TRUE(store->getTarget(2, t));
    EXPECT_EQ(t.skeleton, other);
    ASSERT_NE(t.state, nullptr);
    EXPECT_EQ(t.state->getSkeleton(), m->bakedTargetSkel);
    EXPECT_EQ(t.bindPose, std::vector<float>(size_t(other->getNumDofs()), 0.0f));
}

TEST_F(CmuMapping, OntoTheDefaultCharacter) {
    auto character = loadDefaultCharacter();
    store->createMapping(1, 2, source, rtest::zeros(*source), character, false, false);
    const RetargetingMapping* m = store->findMapping(1);
    ASSERT_NE(m, nullptr);
    const char* const sameNames[] = {"LeftUpLeg",   "LeftLeg",      "LeftFoot",     "LeftToeBase", "RightUpLeg",
                                     "RightLeg",    "RightFoot",    "RightToeBase", "LeftShoulder", "LeftArm",
                                     "LeftForeArm", "LeftHand",     "RightShoulder", "RightArm",    "RightForeArm",
                                     "RightHand",   "Head"};
    std::map<std::string, const RetargetingConstraint*> byTarget;
    for (const RetargetingConstraint& c : m->constraints) {
        EXPECT_EQ(byTarget.count(c.targetJointName), 0u) << c.targetJointName;
        byTarget[c.targetJointName] = &c;
    }
    for (const char* n : sameNames) {
        SCOPED_TRACE(n);
        ASSERT_EQ(byTarget.count(n), 1u);
        EXPECT_EQ(byTarget[n]->sourceJointName, n);
    }
    ASSERT_EQ(byTarget.count("Root"), 1u);
    EXPECT_EQ(byTarget["Root"]->sourceJointName, "Hips");
    // The character's longer spine takes blends of the source's spine joints.
    for (const char* n : {"Spine", "Spine2", "Spine3", "Spine4", "Neck"}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(byTarget.count(n), 1u);
        const RetargetingConstraint& c = *byTarget[n];
        EXPECT_GT(c.blendWeight, 0.0f);
        EXPECT_LE(c.blendWeight, 1.0f);
        if (!c.blendJoint.empty()) {
            EXPECT_LT(source->getJointIndex(c.sourceJoint), source->getJointIndex(c.blendJoint));
        }
    }
    // Legs spread wider in the character: its upper legs turn onto the source's.
    EXPECT_GT(std::fabs(byTarget["LeftUpLeg"]->rotationOffset[2]), 0.1f);
    for (const auto& entry : byTarget)
        for (float a : entry.second->rotationOffset) EXPECT_TRUE(std::isfinite(a));
}

// Where a default character's torso joint sits at the height of two source
// joints and neither carries its name (the character's Root at the hips and
// LowerBack, its Spine4 at Spine1 and Neck), the lower one pairs alone, on both
// default characters, from the CMU take and from our take of its shape.
TEST_F(StoreTest, DefaultCharactersTakeTheFirstOfTwoSourceJointsAtOneHeight) {
    std::vector<std::pair<std::string, std::shared_ptr<Skeleton>>> sources;
    std::vector<std::vector<float>> poses;
    sources.push_back({"our CMU-shaped take", skeltest::loadCmuShapedTake(poses)});
    // The CMU take itself where the external files are; without it the case
    // ends skipped (a failure under CI) naming the file once our take ran.
    if (::access(cmuPath().c_str(), R_OK) == 0) sources.push_back({cmuPath(), loadCmu()});
    const std::string data = orvanti_test::sourceDir() + "/resources/Ravarid/data/";
    for (const char* character : {"defaultLive.skel", "defaultLiveHandsFace.skel"}) {
        auto target = std::make_shared<Skeleton>();
        target->loadSkeletonFile(data + character, 1.0f);
        for (const auto& source : sources) {
            SCOPED_TRACE(source.first + " onto " + character);
            store->createMapping(1, 2, source.second, rtest::zeros(*source.second), target, false, false);
            const RetargetingMapping* m = store->findMapping(1);
            ASSERT_NE(m, nullptr);
            std::map<std::string, const RetargetingConstraint*> byTarget;
            for (const RetargetingConstraint& c : m->constraints) byTarget[c.targetJointName] = &c;
            for (const auto& pair : {std::make_pair("Root", "Hips"), std::make_pair("Spine4", "Spine1"),
                                     std::make_pair("Head", "Head")}) {
                SCOPED_TRACE(pair.first);
                ASSERT_EQ(byTarget.count(pair.first), 1u);
                EXPECT_EQ(byTarget[pair.first]->sourceJointName, pair.second);
                EXPECT_TRUE(byTarget[pair.first]->blendJoint.empty());
                EXPECT_EQ(byTarget[pair.first]->blendWeight, 1.0f);
            }
        }
    }
    ORVANTI_REQUIRE_EXTERNAL(cmuPath());
}

namespace {
std::set<std::string> targetsOf(const RetargetingMapping& m) {
    std::set<std::string> out;
    for (const RetargetingConstraint& c : m.constraints) out.insert(c.targetJointName);
    return out;
}
} // namespace

TEST_F(StoreTest, ATargetWithAnExportRootPairsByNameOnly) {
    auto source = skeltest::makeHumanoid();
    auto renamed = scaledRenamedCopy(*source, 1.0f, "rig:");
    renamed->setExportRoot(renamed->getJointIndex("rig:Hips_rz"));
    store->createMapping(1, 2, source, rtest::zeros(*source), renamed, false, false);
    // Equal classes under other names do not pair: only the torso by height remains.
    EXPECT_EQ(targetsOf(*store->findMapping(1)),
              (std::set<std::string>{"rig:Hips", "rig:Spine", "rig:Spine3", "rig:Neck", "rig:Head"}));

    // Equal names pair, the torso included, besides the torso's own pairs.
    auto same = skeltest::makeHumanoid();
    same->setExportRoot(same->getJointIndex("Hips_rz"));
    store->createMapping(1, 2, source, rtest::zeros(*source), same, false, false);
    std::multiset<std::string> targets;
    for (const RetargetingConstraint& c : store->findMapping(1)->constraints) targets.insert(c.targetJointName);
    EXPECT_EQ(targets.count("LeftArm"), 1u);
    EXPECT_EQ(targets.count("Spine"), 2u);
    EXPECT_EQ(targets.count("LeftFootEE"), 0u);
}

TEST_F(StoreTest, JointsBelowTheHeadDoNotPairByName) {
    auto addJaw = [](std::shared_ptr<Skeleton> s, const char* parent) {
        const int jaw = skeltest::addBallJoint(*s, "Jaw", s->getJointIndex(parent), {0, 0, 50});
        skeltest::addBallJoint(*s, "JawTip", jaw, {0, 0, 50});
        s->finalize();
        return s;
    };
    auto source = addJaw(skeltest::makeHumanoid(), "Neck_rz");
    auto target = addJaw(skeltest::makeHumanoid(), "Head_rz");
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, false);
    const std::set<std::string> t = targetsOf(*store->findMapping(1));
    EXPECT_EQ(t.count("Jaw"), 0u);
    EXPECT_EQ(t.count("LeftHand"), 0u); // a hand without a child joint in the target
    EXPECT_EQ(t.count("LeftForeArm"), 1u);
    EXPECT_EQ(t.count("LeftToeBase"), 1u); // toes need no children
}

TEST_F(StoreTest, DebugDumpListsThePairs) {
    auto source = skeltest::makeHumanoid();
    auto target = skeltest::makeHumanoid();
    store->debugDirectory = dir;
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, false);
    const std::string text = readFile(path("retargeting.txt"));
    EXPECT_EQ(text.rfind("constraints:\n", 0), 0u) << text;
    EXPECT_NE(text.find("LeftForeArm_rz -> LeftForeArm_rz  (1)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Hips_rz -> Hips_rz  (2)\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(StoreTest, AWrongSourcePoseIsRefused) {
    auto source = skeltest::makeHumanoid();
    auto target = skeltest::makeHumanoid();
    EXPECT_THROW(store->createMapping(1, 2, source, {0.0f, 1.0f}, target, false, false), VellimException);
}

TEST_F(StoreTest, ScaledTargetThroughTheAutomaticMapping) {
    std::vector<rtest::JointSpec> joints = {
        {"Hips", "", {0, 1000, 0}, false},          {"LeftUpLeg", "Hips", {90, -60, 0}, true},
        {"LeftFoot", "LeftUpLeg", {0, -800, 0}, false}, {"LeftToeBase", "LeftFoot", {0, -50, 100}, false},
        {"RightUpLeg", "Hips", {-90, -60, 0}, true}, {"RightFoot", "RightUpLeg", {0, -800, 0}, false},
        {"RightToeBase", "RightFoot", {0, -50, 100}, false}, {"LeftArm", "Hips", {150, 400, 0}, true},
        {"LeftHand", "LeftArm", {300, 0, 0}, false}, {"LeftHandEE", "LeftHand", {100, 0, 0}, false},
        {"RightArm", "Hips", {-150, 400, 0}, true}, {"RightHand", "RightArm", {-300, 0, 0}, false},
        {"RightHandEE", "RightHand", {-100, 0, 0}, false}};
    auto source = rtest::build(joints, 1.0f);
    auto target = rtest::build(joints, 1.25f);
    store->updateMappingFromPanel(2, rtest::stateOf(target));
    store->scaleToSource = true;
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, false);
    RetargetingTarget t;
    ASSERT_TRUE(store->getTarget(2, t));
    int limbs = 0;
    for (const RetargetingConstraint& c : store->findMapping(1)->constraints) {
        SCOPED_TRACE(c.sourceJoint);
        const Joint* scale = target->findJoint((c.targetJointName + "Scale").c_str());
        EXPECT_NEAR(c.scale, scale ? 0.8f : 1.0f, 1e-5);
        if (!scale) continue;
        ++limbs;
        const int d = scale->influences.front().dof;
        EXPECT_NEAR(t.bindPose[size_t(d)], std::log2(0.8f), 1e-5);
        EXPECT_TRUE(target->isDofShared(d));
    }
    EXPECT_EQ(limbs, 4);
}

TEST_F(StoreTest, ABentSpineBlendsFromTheUpperEntry) {
    // Source Spine1 hangs below Spine: a target joint between them takes Spine
    // as its joint and Spine1 as the blend, weighted by height.
    const std::vector<rtest::JointSpec> source = {
        {"Hips", "", {0, 1000, 0}, false},  {"Spine", "Hips", {0, 150, 0}, false}, {"Spine1", "Spine", {0, -50, 0}, false},
        {"Spine2", "Spine1", {0, 200, 0}, false}, {"Neck", "Spine2", {0, 100, 0}, false}, {"Head", "Neck", {0, 100, 0}, false}};
    const std::vector<rtest::JointSpec> target = {
        {"Hips", "", {0, 1000, 0}, false}, {"Spine", "Hips", {0, 120, 0}, false}, {"Spine2", "Spine", {0, 180, 0}, false},
        {"Neck", "Spine2", {0, 100, 0}, false}, {"Head", "Neck", {0, 100, 0}, false}};
    // Legs and arms, so that the classifier finds the hips and the shoulders.
    std::vector<rtest::JointSpec> limbs;
    for (const char* side : {"Left", "Right"}) {
        const std::string S = side;
        const float x = S == "Left" ? 1.0f : -1.0f;
        limbs.push_back({S + "UpLeg", "Hips", {x * 90, -60, 0}, false});
        limbs.push_back({S + "Leg", S + "UpLeg", {0, -400, 0}, false});
        limbs.push_back({S + "Foot", S + "Leg", {0, -400, 0}, false});
        limbs.push_back({S + "ToeBase", S + "Foot", {0, -50, 100}, false});
        limbs.push_back({S + "Shoulder", "Spine2", {x * 30, 80, 0}, false});
        limbs.push_back({S + "Arm", S + "Shoulder", {x * 120, 0, 0}, false});
        limbs.push_back({S + "ForeArm", S + "Arm", {x * 250, 0, 0}, false});
        limbs.push_back({S + "Hand", S + "ForeArm", {x * 250, 0, 0}, false});
    }
    std::vector<rtest::JointSpec> sourceAll = source, targetAll = target;
    sourceAll.insert(sourceAll.end(), limbs.begin(), limbs.end());
    targetAll.insert(targetAll.end(), limbs.begin(), limbs.end());
    auto s = rtest::build(sourceAll, 1.0f);
    auto t = rtest::build(targetAll, 1.0f);
    store->createMapping(1, 2, s, rtest::zeros(*s), t, false, false);
    const RetargetingConstraint* spine = nullptr;
    for (const RetargetingConstraint& c : store->findMapping(1)->constraints)
        if (c.targetJointName == "Spine") spine = &c;
    ASSERT_NE(spine, nullptr);
    EXPECT_EQ(spine->sourceJointName, "Spine");
    EXPECT_EQ(spine->blendJointName, "Spine1");
    EXPECT_EQ(spine->blendJoint, "Spine1_rz");
    EXPECT_NEAR(spine->blendWeight, 0.4f, 1e-4);
}
