// Hand edits of a mapping, the target records, the source order of the pairs,
// and the bake that starts every mapping.
#include "core/testutil/LogCapture.h"
#include "opt/retargeting/RetargetingTestUtil.h"

using rtest::StoreTest;

namespace {
// Gives a scale record of the humanoid a dof of its own.
std::shared_ptr<Skeleton> withScaleDof(std::shared_ptr<Skeleton> s, const char* record) {
    Joint* j = s->findJoint(record);
    const int d = s->getNumDofs();
    s->resizeDofs(size_t(d) + 1);
    s->setDofName(d, record);
    j->influences.push_back(Influence{d, 1.0f});
    s->finalize();
    return s;
}

RetargetingConstraint pair(const std::string& source, const std::string& target) {
    RetargetingConstraint c;
    c.sourceJoint = source;
    c.targetJoint = target;
    return c;
}

class EditTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        source = skeltest::makeHumanoid();
        target = withScaleDof(skeltest::makeHumanoid(), "LeftFootScale");
        store->updateMappingFromPanel(2, rtest::stateOf(target));
        store->bakeRetargetingSkeletons(1, 2, source, target);
        store->setActorChangedNotifier([this](int32_t id) { told.push_back(id); });
    }
    RetargetingMapping& mapping() { return *store->findMapping(1); }
    std::vector<std::string> sourceOrder() {
        std::vector<std::string> out;
        for (const RetargetingConstraint& c : mapping().constraints) out.push_back(c.sourceJoint);
        return out;
    }
    std::shared_ptr<Skeleton> source, target;
    std::vector<int32_t> told;
};

TEST_F(EditTest, AppendReplaceRemove) {
    LogCapture log;
    store->setRetargetingConstraint(1, pair("LeftHand_rz", "LeftHand_rz"));
    // Names alone find the last record of the joint.
    RetargetingConstraint byName;
    byName.sourceJointName = "LeftArm";
    byName.targetJointName = "LeftArm";
    store->setRetargetingConstraint(1, byName);
    EXPECT_EQ(sourceOrder(), (std::vector<std::string>{"LeftArm_rz", "LeftHand_rz"}));
    EXPECT_EQ(mapping().constraints[1].sourceJointName, "LeftHand");
    EXPECT_EQ(mapping().constraints[1].targetJointName, "LeftHand");
    EXPECT_EQ(mapping().mappedTargetJoints,
              (std::unordered_set<int>{target->getJointIndex("LeftArm_rz"), target->getJointIndex("LeftHand_rz")}));
    EXPECT_NE(mapping().bakedTargetSkel, nullptr);
    EXPECT_EQ(told, (std::vector<int32_t>{2, 2}));

    // The same pair again replaces it: no rebake, no notice.
    RetargetingConstraint changed = mapping().constraints[0];
    changed.rotationWeight = 0.25f;
    store->setRetargetingConstraint(1, changed);
    ASSERT_EQ(mapping().constraints.size(), 2u);
    EXPECT_FLOAT_EQ(mapping().constraints[0].rotationWeight, 0.25f);
    EXPECT_EQ(mapping().bakedTargetSkel, nullptr);
    EXPECT_EQ(told.size(), 2u);

    // A pair whose joint the skeletons lack is refused.
    store->setRetargetingConstraint(1, pair("Tail_rz", "LeftHand_rz"));
    EXPECT_EQ(log.count("Retargeting::setRetargetingConstraint: joint pair (Tail_rz -> LeftHand_rz) not found on source "
                        "and target skeleton!"),
              1);
    EXPECT_EQ(mapping().constraints.size(), 2u);

    store->removeRetargetingConstraint(1, "LeftArm", "LeftArm");
    EXPECT_EQ(sourceOrder(), (std::vector<std::string>{"LeftHand_rz"}));
    EXPECT_EQ(mapping().mappedTargetJoints, (std::unordered_set<int>{target->getJointIndex("LeftHand_rz")}));
    EXPECT_NE(mapping().bakedTargetSkel, nullptr);
    // Removing what is not there still rebakes and tells.
    store->removeRetargetingConstraint(1, "LeftArm", "LeftArm");
    EXPECT_EQ(mapping().constraints.size(), 1u);
    EXPECT_EQ(told.size(), 4u);

    store->setRetargetingConstraint(0x99, pair("LeftHand_rz", "LeftHand_rz"));
    store->removeRetargetingConstraint(0x99, "LeftHand", "LeftHand");
    EXPECT_EQ(log.count("Retargeting::setRetargetingConstraint: mapping for actor 99 not found"), 1);
    EXPECT_EQ(log.count("Retargeting::removeRetargetingConstraint: mapping for actor 99 not found"), 1);
}

TEST_F(EditTest, EditsChangeWhatIsSaved) {
    store->setRetargetingConstraint(1, pair("LeftHand_rz", "LeftHand_rz"));
    store->getConstraintsForMappping(1)[0].positionWeight = 3.5f;
    store->saveMapping(1, path("m.retarget"));
    EXPECT_NE(readFile(path("m.retarget")).find(" 3.50 "), std::string::npos);
}

TEST_F(EditTest, TargetRecords) {
    LogCapture log;
    RetargetingTarget t;
    ASSERT_TRUE(store->getTarget(2, t));
    const size_t n = size_t(target->getNumDofs());
    EXPECT_EQ(t.bindPose, std::vector<float>(n, 0.0f));
    EXPECT_EQ(t.pose, t.bindPose);
    // Registration marks the dofs of scale joints shared.
    const int footScale = target->findJoint("LeftFootScale")->influences.front().dof;
    EXPECT_TRUE(target->isDofShared(footScale));

    std::vector<float> bind(n, 0.0f);
    bind[size_t(footScale)] = 0.5f;
    store->setBindPose(2, bind);
    ASSERT_TRUE(store->getTarget(2, t));
    EXPECT_EQ(t.bindPose, bind);
    // A pose of another length resets the bind pose and tells the plug-ins.
    store->setBindPose(2, {1.0f});
    ASSERT_TRUE(store->getTarget(2, t));
    EXPECT_EQ(t.bindPose, std::vector<float>(n, 0.0f));
    EXPECT_EQ(told, std::vector<int32_t>{2});

    EXPECT_TRUE(store->setPose(2, {1, 2, 3}, 77));
    ASSERT_TRUE(store->getTarget(2, t));
    EXPECT_EQ(t.pose, std::vector<float>(n, 0.0f));
    EXPECT_EQ(t.poseTimestamp, 77);

    store->setBindPose(0x55, bind);
    EXPECT_FALSE(store->setPose(0x55, bind, 1));
    EXPECT_EQ(log.count("Retargeting: cannot set bind pose for 55. not found."), 1);
    EXPECT_EQ(log.count("Retargeting: cannot set pose for 55. not found."), 1);
}

TEST_F(EditTest, RebakeHandsTheBakedSkeletonToTheTarget) {
    store->setRetargetingConstraint(1, pair("LeftHand_rz", "LeftHand_rz"));
    RetargetingTarget t;
    ASSERT_TRUE(store->getTarget(2, t));
    EXPECT_EQ(t.skeleton, target);
    ASSERT_NE(t.state, nullptr);
    EXPECT_EQ(t.state->getSkeleton(), mapping().bakedTargetSkel);
    // Retargeted poses carry the baked skeleton's dofs.
    EXPECT_TRUE(store->setPose(2, std::vector<float>(size_t(mapping().bakedTargetSkel->getNumDofs()), 0.1f), 5));
    ASSERT_TRUE(store->getTarget(2, t));
    EXPECT_FLOAT_EQ(t.pose.back(), 0.1f);
}

TEST(SortBySourceJoint, KeysAndTies) {
    auto s = skeltest::makeHumanoid();
    auto c = [](const char* source, const char* blend = "", float w = 1.0f, const char* tag = "") {
        RetargetingConstraint k;
        k.sourceJoint = source;
        k.blendJoint = blend;
        k.blendWeight = w;
        k.targetJoint = tag;
        return k;
    };
    std::vector<RetargetingConstraint> list{c("Head_rz", "", 1, "a"), c("Spine_rz", "Neck_rz", 0.5f, "b"),
                                            c("Hips_rz", "", 1, "c"), c("Missing"),
                                            c("Hips_rz", "", 1, "d"), c("Spine_rz", "", 1, "e")};
    sortConstraintsBySourceJoint(*s, list);
    std::vector<std::string> order;
    for (const auto& k : list) order.push_back(k.targetJoint);
    // Missing -1 first; Hips twice in list order; Spine; the blend between Spine and Neck; Head.
    EXPECT_EQ(order, (std::vector<std::string>{"", "c", "d", "e", "b", "a"}));
}

TEST_F(StoreTest, BakingTheSourceForTheSolver) {
    auto source = skeltest::makeHumanoid();
    auto target = withScaleDof(skeltest::makeHumanoid(), "LeftFootScale");
    const int shared = target->findJoint("LeftFootScale")->influences.front().dof;
    target->setDofShared(shared, true);

    // Neither has an export root: a source state, no bake.
    store->bakeRetargetingSkeletons(1, 2, source, target);
    RetargetingMapping* m = store->findMapping(1);
    EXPECT_EQ(m->bakedSourceSkel, source);
    EXPECT_TRUE(m->sourceState.isValid());
    EXPECT_TRUE(m->sourceBakeRecord.jointMap.empty());
    EXPECT_TRUE(m->constraints.empty());
    // The solver must not vary the target's shared dofs.
    EXPECT_FALSE(target->dofs[size_t(shared)].isEnabled());

    // A source with an export root is baked and re-rooted.
    source->setExportRoot(source->getJointIndex("Spine_rz"));
    store->bakeRetargetingSkeletons(1, 2, source, target);
    m = store->findMapping(1);
    ASSERT_NE(m->bakedSourceSkel, nullptr);
    EXPECT_NE(m->bakedSourceSkel, source);
    EXPECT_EQ(m->bakedSourceSkel->exportRoot, -1);
    EXPECT_EQ(m->sourceBakeRecord.jointMap.size(), size_t(source->getNumJoints()));

    // A target with an export root: the source is taken as it is and no state is kept.
    target->setExportRoot(target->getJointIndex("Hips_rz"));
    store->bakeRetargetingSkeletons(1, 2, source, target);
    m = store->findMapping(1);
    EXPECT_EQ(m->bakedSourceSkel, source);
    EXPECT_FALSE(m->sourceState.isValid());
    EXPECT_TRUE(m->sourceBakeRecord.jointMap.empty());

    // Edits still rebuild against the source's zero pose.
    store->scaleToSource = true;
    RetargetingConstraint c;
    c.sourceJoint = c.targetJoint = "LeftArm_rz";
    store->setRetargetingConstraint(1, c);
    EXPECT_EQ(m->constraints.size(), 1u);
}

} // namespace
