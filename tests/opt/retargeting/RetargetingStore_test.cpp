// The store: singleton, lookups, the mapped-joint description of a target,
// the graph the solver drives, and concurrent readers.
#include <atomic>
#include <thread>

#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/testutil/LogCapture.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"
#include "opt/retargeting/RetargetingTestUtil.h"

using rtest::StoreTest;

namespace {
// A mapping of source onto target with the given target records marked as mapped.
void mapWith(Retargeting& store, int source, int target, const std::shared_ptr<Skeleton>& sourceSkel,
             const std::shared_ptr<Skeleton>& targetSkel, std::initializer_list<const char*> mappedRecords) {
    // Baking goes first because it creates the entry keyed by the source id that findMapping then
    // returns. The joint indices are looked up in targetSkel, so they mean something only together
    // with that skeleton.
    store.bakeRetargetingSkeletons(source, target, sourceSkel, targetSkel);
    RetargetingMapping* m = store.findMapping(source);
    // A failed ASSERT returns from this helper alone; the calling test carries on with its next
    // line.
    ASSERT_NE(m, nullptr);
    for (const char* r : mappedRecords) m->mappedTargetJoints.insert(targetSkel->getJointIndex(r));
}
} // namespace

TEST_F(StoreTest, InstanceIsOneObjectUntilDestroyed) {
    EXPECT_EQ(Retargeting::instance(), store);
    EXPECT_FALSE(store->scaleToSource);
    EXPECT_TRUE(store->debugDirectory.empty());
    // From here until the reassignment at the end of the test, the fixture's pointer refers to a
    // deleted object and must not be used.
    Retargeting::destroyInstance();
    Retargeting::destroyInstance(); // a second shut-down finds nothing to delete
    Retargeting* again = Retargeting::instance();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->mappings.empty());
    // Hands the new instance to the fixture, so that later use of the pointer reaches a live
    // object.
    store = again;
}

TEST_F(StoreTest, LookupsOfMissingActors) {
    LogCapture log;
    EXPECT_EQ(store->getTargetActorId(7), -1);
    RetargetingTarget out;
    // 42 is a marker value: a failed lookup has to return false and leave the caller's record as
    // it was. The set of names below is checked the same way.
    out.poseTimestamp = 42;
    EXPECT_FALSE(store->getMapping(7, out));
    EXPECT_EQ(out.poseTimestamp, 42);
    std::unordered_set<std::string> names{"untouched"};
    EXPECT_FALSE(store->getActor(7, names));
    EXPECT_EQ(names.count("untouched"), 1u);

    // This lookup returns a reference, so even a miss must refer to some list. The id 0x2a shows
    // up in the log message in hexadecimal, as 2a.
    std::vector<RetargetingConstraint>& none = store->getConstraintsForMappping(0x2a);
    EXPECT_TRUE(none.empty());
    // Counted before the second miss below, so exactly one message is expected.
    EXPECT_EQ(log.count("Retargeting::getConstraintsForMappping: mapping for actor 2a not found"), 1);
    // An edit of the list handed out for a miss does not reach the next miss.
    none.push_back(RetargetingConstraint());
    EXPECT_TRUE(store->getConstraintsForMappping(0x2a).empty());

    // Removing an id that has no mapping does nothing.
    store->removeMapping(7);
    EXPECT_EQ(store->getTargetActorId(7), -1);
}

TEST_F(StoreTest, MappingReplacesAndRemoves) {
    auto a = rtest::makeArmChain();
    auto b = rtest::makeArmChain();
    // The table is keyed by source id. After these two calls it holds 1 onto 10 and 2 onto 20.
    store->bakeRetargetingSkeletons(1, 10, a, b);
    store->bakeRetargetingSkeletons(2, 20, a, b);
    EXPECT_EQ(store->getTargetActorId(1), 10);
    // Source 1 moves from target 10 to 20: the other mapping onto 20 goes.
    store->bakeRetargetingSkeletons(1, 20, a, b);
    EXPECT_EQ(store->getTargetActorId(1), 20);
    EXPECT_EQ(store->getTargetActorId(2), -1);
    // One entry remains, 1 onto 20: the old entry of source 1 was overwritten and that of source 2
    // dropped, which keeps each target with a single source.
    EXPECT_EQ(store->mappings.size(), 1u);
    // Source 3 onto 30 leaves source 1 alone.
    store->bakeRetargetingSkeletons(3, 30, a, b);
    EXPECT_EQ(store->getTargetActorId(1), 20);
    store->removeMapping(1);
    EXPECT_EQ(store->getTargetActorId(1), -1);
    store->removeMapping(1);
    EXPECT_EQ(store->getTargetActorId(3), 30);

    // Editing through the returned reference changes the stored mapping.
    store->getConstraintsForMappping(3).push_back(RetargetingConstraint());
    EXPECT_EQ(store->findMapping(3)->constraints.size(), 1u);
}

TEST_F(StoreTest, GetActorWalksUpToTheRoot) {
    auto source = rtest::makeArmChain();
    auto target = rtest::makeArmChain();
    mapWith(*store, 1, 5, source, target, {"LeftArm_rz"});
    std::unordered_set<std::string> names{"stale"};
    // On success the set is replaced and not added to, so "stale" has to be gone. On a miss, by
    // contrast, it stays untouched.
    ASSERT_TRUE(store->getActor(5, names));
    // The mapped index belongs to the record LeftArm_rz, but the result holds joint names without
    // the record suffix. The walk starts at the mapped joint itself and ends with the root.
    EXPECT_EQ(names, (std::unordered_set<std::string>{"LeftArm", "Spine", "Hips"}));

    // Two mapped joints with shared ancestors name each ancestor once; a source id is no target.
    auto human = skeltest::makeHumanoid();
    mapWith(*store, 2, 6, source, human, {"LeftHand_rz", "RightFoot_rz", "Head_rz"});
    ASSERT_TRUE(store->getActor(6, names));
    // LeftHand contributes seven names up to Hips. RightFoot adds three more before it meets Hips,
    // and Head adds itself and Neck, which makes twelve.
    EXPECT_EQ(names, (std::unordered_set<std::string>{"LeftHand", "LeftForeArm", "LeftArm", "LeftShoulder", "Spine3",
                                                      "Spine", "Hips", "RightFoot", "RightLeg", "RightUpLeg",
                                                      "Head", "Neck"}));
    EXPECT_FALSE(store->getActor(2, names));
}

TEST_F(StoreTest, GetActorTakesTheLowestSourceOfATarget) {
    // Two mappings onto one target cannot come from the store's own operations;
    // a table filled by hand shows which one is read.
    auto target = rtest::makeArmChain();
    RetargetingMapping low, high;
    low.targetActorId = high.targetActorId = 9;
    low.targetSkel = high.targetSkel = target;
    low.mappedTargetJoints = {target->getJointIndex("Hips_rz")};
    high.mappedTargetJoints = {target->getJointIndex("LeftArm_rz")};
    // The higher source id goes in first, so insertion order cannot explain the result. Reading
    // source 8 would give LeftArm, Spine and Hips; reading source 3 gives Hips alone.
    store->mappings[8] = high;
    store->mappings[3] = low;
    std::unordered_set<std::string> names;
    ASSERT_TRUE(store->getActor(9, names));
    EXPECT_EQ(names, (std::unordered_set<std::string>{"Hips"}));
}

TEST_F(StoreTest, TargetRecordsAreCopiedOut) {
    auto target = rtest::makeArmChain();
    // Registers target 4 without baking any mapping. The pose set next has one value for each
    // degree of freedom of that skeleton.
    store->updateMappingFromPanel(4, rtest::stateOf(target));
    ASSERT_TRUE(store->setPose(4, std::vector<float>(size_t(target->getNumDofs()), 0.5f), 1234));
    RetargetingTarget copy;
    ASSERT_TRUE(store->getTarget(4, copy));
    EXPECT_EQ(copy.poseTimestamp, 1234);
    EXPECT_EQ(copy.skeleton, target);
    copy.pose[0] = 9.0f;
    RetargetingTarget again;
    // getMapping is asked by target id, as getTarget is, and succeeds although no source is mapped
    // onto 4. The 9.0 written into the first copy must not show up here.
    ASSERT_TRUE(store->getMapping(4, again));
    EXPECT_FLOAT_EQ(again.pose[0], 0.5f);
}

// A rebake hands the drawn target a character of its own on the baked
// skeleton (the scale records gone), which skins the registered mesh where the
// registered character does at the matching pose; the registered character is
// left as it was, so a second rebake binds it again the same way.
TEST_F(StoreTest, RebakesBindTheTargetMeshToTheBakedSkeleton) {
    auto target = rtest::build({{"Hips", "", {0, 1000, 0}, true}, {"Spine", "Hips", {0, 100, 0}, true},
                                {"LeftArm", "Spine", {0, 100, 0}, false}},
                               1.0f);
    const int hips = target->getJointIndex("Hips_rz"), spine = target->getJointIndex("Spine_rz"),
              arm = target->getJointIndex("LeftArm_rz");
    // These indices go straight into the skinning weights, so a record that was not found has to
    // stop the test here.
    ASSERT_TRUE(hips >= 0 && spine >= 0 && arm >= 0);
    auto mesh = std::make_shared<MeshBuffer>();
    mesh->vertices = {{0, 1010, 20}, {10, 1100, -20}, {0, 1190, 5}, {-15, 1250, 0}};
    mesh->faces = {{0, 1, 2}, {1, 2, 3}};
    auto character = std::make_shared<Character>(mesh, target, "T");
    // One row for each vertex, pairing joint indices with weights that sum to one. The third
    // vertex, for example, follows Spine by 0.3 and LeftArm by 0.7. The blended rows also test
    // joints acting together.
    character->setSkinningWeights({{{hips}, {1.0f}}, {{hips, spine}, {0.5f, 0.5f}}, {{spine, arm}, {0.3f, 0.7f}}, {{arm}, {1.0f}}});
    store->updateMappingFromPanel(5, rtest::stateOf(target), character);
    // Only the shared degrees of freedom differ from zero. With an all-zero bind pose, a rebake
    // that ignored it could still pass the comparison below.
    std::vector<float> bindPose = rtest::zeros(*target);
    for (int d = 0; d < target->getNumDofs(); ++d)
        if (target->isDofShared(d)) bindPose[size_t(d)] = 0.5f;
    store->setBindPose(5, bindPose);

    // This mapping is filled by hand and never enters the store's table. rebakeActor writes the
    // baked skeleton into it and puts the new character into the record of target 5.
    RetargetingMapping m;
    m.sourceActorId = 1;
    m.targetActorId = 5;
    m.targetSkel = target;
    store->rebakeActor(m);
    RetargetingTarget t;
    ASSERT_TRUE(store->getTarget(5, t));
    ASSERT_TRUE(t.character && m.bakedTargetSkel);
    EXPECT_LT(m.bakedTargetSkel->getNumJoints(), target->getNumJoints());
    EXPECT_EQ(t.character->skeleton, m.bakedTargetSkel);
    EXPECT_EQ(t.character->baseMesh, mesh);
    EXPECT_EQ(t.registeredCharacter, character);
    EXPECT_EQ(character->skeleton, target) << "the registered character is not changed";
    EXPECT_EQ(t.skeleton, target);

    // The reference pose starts from the bind pose, so the shared values baked into the new
    // skeleton stay in force on the unbaked side too.
    std::vector<float> bakedPose = rtest::zeros(*m.bakedTargetSkel), pose = bindPose;
    for (const Joint& j : m.bakedTargetSkel->joints)
        for (const Influence& inf : j.influences) {
            // Gives values from -0.3 to 0.3 that vary by index: 9 % 7 is 2, hence -0.1. The same
            // index is written in both poses, so the comparison relies on baking keeping the
            // numbering of the degrees of freedom.
            bakedPose[size_t(inf.dof)] = 0.1f * float(inf.dof % 7) - 0.3f;
            pose[size_t(inf.dof)] = bakedPose[size_t(inf.dof)];
        }
    // Each side skins into a mesh of its own, leaving the shared base mesh as the unposed input
    // for both.
    auto expected = std::make_shared<MeshBuffer>(*mesh), got = std::make_shared<MeshBuffer>(*mesh);
    character->applyToSkinning(SkeletonState(std::shared_ptr<const Skeleton>(target), pose), expected);
    t.character->applyToSkinning(SkeletonState(std::shared_ptr<const Skeleton>(m.bakedTargetSkel), bakedPose), got);
    // Between 1024 and 2048 neighbouring floats lie about 0.00012 apart, so at such heights the
    // tolerance allows roughly eight rounding steps.
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(got->vertices[v][a], expected->vertices[v][a], 1e-3f) << v;

    const std::vector<Transform4f> first = t.character->inverseBindMatrices;
    store->rebakeActor(m);
    RetargetingTarget again;
    ASSERT_TRUE(store->getTarget(5, again));
    // A rebake builds a new character and does not edit the previous one. Since t still holds the
    // old one, its address cannot be reused and the inequality is reliable.
    EXPECT_NE(again.character, t.character);
    ASSERT_EQ(again.character->inverseBindMatrices.size(), first.size());
    for (size_t k = 0; k < first.size(); ++k)
        for (int e = 0; e < 16; ++e) EXPECT_NEAR(again.character->inverseBindMatrices[k][e], first[k][e], 1e-4f);

    // A character registered with another skeleton than the one baked: its
    // weights cannot be carried over, so the target is drawn without mesh.
    auto other = rtest::makeArmChain();
    store->updateMappingFromPanel(6, rtest::stateOf(other), character);
    RetargetingMapping n;
    n.sourceActorId = 2;
    n.targetActorId = 6;
    n.targetSkel = other;
    LogCapture log;
    store->rebakeActor(n);
    RetargetingTarget odd;
    ASSERT_TRUE(store->getTarget(6, odd));
    ASSERT_TRUE(odd.character);
    EXPECT_EQ(odd.character->skeleton, n.bakedTargetSkel);
    // The character exists even in this case and only its mesh is null, so code that draws a
    // target has to check baseMesh as well as the character.
    EXPECT_EQ(odd.character->baseMesh, nullptr);
    EXPECT_EQ(log.count("Retargeting: the character of target 6 is bound to another skeleton; its mesh is not shown"), 1);
}

TEST_F(StoreTest, GraphIsWiredAsTheSolverExpects) {
    EXPECT_EQ(store->sourceSkeletonEmitter->getName(), "emitterNode");
    EXPECT_EQ(store->initPoseEmitter->getName(), "emitterNode");
    // The casts bring the emitters to one pointer type, which a braced list in a range-based for
    // needs.
    for (Node* n : {static_cast<Node*>(store->sourceSkeletonEmitter.get()),
                    static_cast<Node*>(store->targetSkeletonEmitter.get()),
                    static_cast<Node*>(store->sourcePoseEmitter.get()), static_cast<Node*>(store->initPoseEmitter.get())})
        EXPECT_EQ(n->getEmitter("emitter")->getCacheSize(), 1u);
    EXPECT_EQ(store->filterNode->getEmitter("marker")->getCacheSize(), 1u);
    EXPECT_EQ(store->optimizer->getEmitter("pose")->getCacheSize(), 1u);
    EXPECT_EQ(store->optimizer->minIterations, 50u);
    EXPECT_EQ(store->optimizer->maxIterations, 100u);
    EXPECT_FLOAT_EQ(store->optimizer->convergence, 1.0f);
    EXPECT_FALSE(store->optimizer->multiPose);
    EXPECT_EQ(store->optimizer->polyOrder, 0u);
    EXPECT_FLOAT_EQ(store->optimizer->initialStepScale, 0.015f);
    ASSERT_EQ(store->optimizer->optimizees.size(), 1u);
    EXPECT_EQ(store->optimizer->optimizees[0], store->markerOptimizee.get());
    EXPECT_FLOAT_EQ(store->markerOptimizee->getWeight(), 1.0f);

    auto listensTo = [](Node* node, const char* port, Node* emitterNode, const char* emitterPort) {
        return node->getReceiver(port)->hasEmitter(emitterNode->getEmitter(emitterPort));
    };
    // Data runs from the skeleton and source pose emitters through the filter to the marker
    // optimizee, which the optimizer drives. The target skeleton also goes directly to the
    // optimizer, as does the initial pose.
    RetargetingFilterNode* f = store->filterNode.get();
    EXPECT_TRUE(listensTo(f, "sourceSkeleton", store->sourceSkeletonEmitter.get(), "emitter"));
    EXPECT_TRUE(listensTo(f, "targetSkeleton", store->targetSkeletonEmitter.get(), "emitter"));
    EXPECT_TRUE(listensTo(f, "sourcePose", store->sourcePoseEmitter.get(), "emitter"));
    EXPECT_TRUE(listensTo(store->markerOptimizee.get(), "marker", f, "marker"));
    EXPECT_TRUE(listensTo(store->optimizer.get(), "initpose", store->initPoseEmitter.get(), "emitter"));
    EXPECT_TRUE(listensTo(store->optimizer.get(), "skeleton", store->targetSkeletonEmitter.get(), "emitter"));
    EXPECT_TRUE(store->optimizedPoseReceiver->hasEmitter(store->optimizer->getEmitter("pose")));
    EXPECT_EQ(store->optimizedPoseReceiver->getName(), "pose");
    // The receiver at the end of the graph belongs to no node, so resetting the nodes does not
    // stand in for clearing its data.
    EXPECT_EQ(store->optimizedPoseReceiver->getOwner(), nullptr);
    // Four emitters, the filter, the marker optimizee and the optimizer make seven.
    EXPECT_EQ(store->graphNodes().size(), 7u);

    std::vector<RetargetingConstraint> list(2);
    // Only the second entry is named, so the check at index 1 also shows that order is kept.
    list[1].targetJoint = "LeftArm_rz";
    f->setConstraints(list);
    EXPECT_EQ(f->getConstraints().size(), 2u);
    EXPECT_EQ(f->getConstraints()[1].targetJoint, "LeftArm_rz");
}

TEST_F(StoreTest, ResetEmittersEmptiesEveryCache) {
    store->sourcePoseEmitter->addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{1, 2}, 100, 0));
    // Confirms that the cache was filled, so the zero after the reset means something.
    EXPECT_EQ(store->sourcePoseEmitter->emitter.getNumCacheEntries(), 1u);
    store->targetSkeletonEmitter->addBuffer(std::make_shared<SkeletonBuffer>(rtest::makeArmChain(), 100));
    for (Node* n : store->graphNodes()) n->resetEmitters();
    EXPECT_EQ(store->sourcePoseEmitter->emitter.getNumCacheEntries(), 0u);
    EXPECT_EQ(store->targetSkeletonEmitter->emitter.getNumCacheEntries(), 0u);
    for (Node* n : store->graphNodes()) EXPECT_EQ(n->getValidIntervalEnd(), TIMESTAMP_DUMMY_VALUE);
    std::vector<std::shared_ptr<Buffer>> out;
    store->sourcePoseEmitter->emitter.getIntervalWithoutUpdate(0, 1000, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(StoreTest, ReadersOnOtherThreadsWhileMappingsChange) {
    auto source = rtest::makeArmChain();
    auto target = rtest::makeArmChain();
    constexpr int READS = 10000;
    std::atomic<int> reads{0};
    std::atomic<int> found{0};
    // No ASSERT may stand between this line and the join: its early return would destroy a
    // joinable thread, which terminates the process.
    std::thread reader([&] {
        std::unordered_set<std::string> names;
        for (int i = 0; i < READS; ++i) {
            if (store->getActor(5, names)) {
                ++found;
                // Between a new mapping and its first mapped joint the set is empty.
                if (!names.empty() && names.count("Hips") != 1) ADD_FAILURE() << "an ancestor is missing";
            }
            RetargetingTarget t;
            store->getMapping(5, t);
            store->getTargetActorId(1);
            // The release store pairs with the acquire load in the loop condition below, and i + 1
            // makes the last value equal READS.
            reads.store(i + 1, std::memory_order_release);
        }
    });
    int rounds = 0;
    // Edits go on until the reader is done, so both sides overlap whatever the scheduling.
    while (reads.load(std::memory_order_acquire) < READS || rounds < 20) {
        store->bakeRetargetingSkeletons(1, 5, source, target);
        // The pointer stays usable after the lookup because this thread is the only one that
        // replaces or removes mappings.
        RetargetingMapping* m = store->findMapping(1);
        {
            // These inserts bypass the store's methods, so the test takes the store's lock itself.
            // Both happen under one lock, so a reader sees neither or both. The block releases it
            // before the next calls into the store.
            std::unique_lock<VellimMutex> guard(store->lock);
            m->mappedTargetJoints.insert(target->getJointIndex("LeftArm_rz"));
            m->mappedTargetJoints.insert(target->getJointIndex("Spine_rz"));
        }
        store->updateMappingFromPanel(5, rtest::stateOf(target));
        // Removing the mapping in each round lets the reader meet the missing case as well as the
        // present one.
        store->removeMapping(1);
        ++rounds;
    }
    reader.join();
    EXPECT_EQ(reads.load(), READS);
    EXPECT_GE(rounds, 20);
}

TEST_F(StoreTest, AnEmptyGraphYieldsNoPose) {
    // Nothing pushed: pulling the optimised pose gives no pose values, twice
    // (the optimiser answers a frame without skeleton with an empty pose).
    for (int run = 0; run < 2; ++run) {
        // Both the node caches and the receiver's own data are cleared, so the second run starts
        // from the same state as the first.
        for (Node* n : store->graphNodes()) n->resetEmitters();
        store->optimizedPoseReceiver->clearData();
        // An exception is turned into a failure with its message, and the second run still takes
        // place.
        try {
            store->optimizedPoseReceiver->pull(0, 1000);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        // Passes both when nothing was received and when the received entries hold no values.
        for (const auto& pose : store->optimizedPoseReceiver->data) EXPECT_TRUE(pose->pose.empty());
    }
}
