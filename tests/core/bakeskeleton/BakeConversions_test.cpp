// Poses, marker observations, skinned meshes and skinning weights carried over
// to a baked skeleton.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/bakeskeleton/BakeTestUtil.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

using baketest::LogCapture;

namespace {

const Float3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1}, O{0, 0, 0};

// Root translations, the given root rotation axes and an optional root scale
// record, then a path Chest -> Neck -> Head with an arm on the chest.
std::shared_ptr<Skeleton> rootWith(const std::vector<Float3>& rotationAxes, int scaleRecords) {
    // Every record gets a dof of its own, named like the joint, so tests can address pose values
    // by joint name. With three rotation axes and no scale record there are 11 joints and 11 dofs.
    auto s = std::make_shared<Skeleton>();
    auto add = [&](const std::string& name, int parent, char type, Float3 axis, Float3 offset, bool dof) {
        Joint j;
        j.setName(name);
        j.parent = parent;
        j.type = type;
        j.axis = axis;
        j.offset = offset;
        if (dof) {
            // The count before resizing is the index of the new dof.
            const int d = s->getNumDofs();
            s->resizeDofs(static_cast<size_t>(d) + 1);
            s->setDofName(d, name);
            j.influences.push_back(Influence{d, 1.0f});
        }
        s->addJoint(j);
        return s->getNumJoints() - 1;
    };
    int j = add("Root_tx", -1, 't', X, {0, 950, 0}, true);
    j = add("Root_ty", j, 't', Y, O, true);
    j = add("Root_tz", j, 't', Z, O, true);
    const char* names[] = {"Root_ra", "Root_rb", "Root_rc"};
    // There are only three names, so at most three rotation axes can be passed.
    for (size_t k = 0; k < rotationAxes.size(); ++k) j = add(names[k], j, 'r', rotationAxes[k], O, true);
    for (int k = 0; k < scaleRecords; ++k) j = add(k ? "RootScale2" : "RootScale", j, 's', X, O, true);
    // The chest hangs on the last root record, whichever that is, so all root rotations and scales
    // act on everything below.
    const int chest = add("Chest_rz", j, 'r', Z, {0, 300, 0}, true);
    const int neck = add("Neck_rz", chest, 'r', Z, {0, 200, 0}, true);
    add("Head_rz", neck, 'r', Z, {0, 120, 0}, true);
    const int arm = add("Arm_rz", chest, 'r', Z, {150, 180, 0}, true);
    add("Hand_rz", arm, 'r', Z, {260, 0, 0}, true);
    // The export root is the neck and not the root of the hierarchy. With the retargeting options
    // the bake then reports a reroot joint, while the default options on the same skeleton report
    // -1.
    s->setExportRoot(neck);
    s->finalize();
    return s;
}

float distance(const Float3& a, const Float3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Largest distance between the input's joints and the baked joints of the same
// name (the root's complex joint left out) once pose is converted.
float convertedError(const std::shared_ptr<Skeleton>& input, std::vector<float> pose, bool* changed = nullptr) {
    // Compares two routes to the same picture: the input skeleton in the given pose, and the baked
    // skeleton driven by the converted pose. The bake itself is done at the zero pose, so the pose
    // enters only through the conversion.
    const bakeSkeletonOptions options = bakeSkeletonOptions::forRetargetingSource(*input);
    SkeletonState state{std::shared_ptr<const Skeleton>(input)};
    BakeResult result;
    auto baked = bakeSkeleton(state, std::vector<float>(pose.size(), 0.0f), options, &result);
    EXPECT_GE(result.rerootJoint, 0);
    // Built before the conversion, because bakeScaleJoints rewrites pose in place and the original
    // values would be gone.
    SkeletonState reference(std::shared_ptr<const Skeleton>(input), pose);
    const std::vector<float> before = pose;
    SkeletonState converter{std::shared_ptr<const Skeleton>(input)};
    bakeScaleJoints(pose, result, converter, baked);
    if (changed) *changed = pose != before;
    std::vector<float> bakedPose(pose.size());
    // dofMap[d] is the baked dof that takes input dof d. This relies on every input dof having a
    // place in the bake, as is the case for these skeletons.
    for (size_t d = 0; d < pose.size(); ++d) bakedPose[static_cast<size_t>(result.dofMap[d])] = pose[d];
    SkeletonState driven(std::shared_ptr<const Skeleton>(baked), bakedPose);
    float worst = 0.0f;
    // The first complexJointCount records belong to the baked root's complex joint, so the
    // comparison starts after them.
    for (int k = baked->joints[0].complexJointCount; k < baked->getNumJoints(); ++k) {
        // Joints are matched by name since rerooting can change their order.
        const int i = input->getJointIndex(baked->joints[static_cast<size_t>(k)].name);
        worst = std::max(worst, distance(driven.jointPositions().jointPositions[static_cast<size_t>(k)],
                                         reference.jointPositions().jointPositions[static_cast<size_t>(i)]));
    }
    return worst;
}

} // namespace

// Each case converts one pose and requires every compared joint to land within 1e-3 of its place
// in the input. Dofs that a case does not list stay 0.
TEST(BakeScaleJoints, RootFramesAndScales) {
    struct Case {
        const char* label;
        std::vector<Float3> axes;
        int scaleRecords;
        // Pose values by dof name.
        std::vector<std::pair<const char*, float>> values;
        // Text that must be logged as a warning, or null if the case must log no warning at all.
        const char* warning;
    };
    // Scale values are exponents of 2, so RootScale = 1 means a factor of 2 and 0 means no
    // scaling. In the last case only the second of the two records scales.
    const Case cases[] = {
        {"three axes", {X, Y, Z}, 0, {{"Root_tx", 40}, {"Root_ra", 0.4f}, {"Root_rb", -0.7f}, {"Root_rc", 1.1f}, {"Chest_rz", 0.3f}, {"Neck_rz", -0.5f}}, nullptr},
        // One axis: rotations about it are carried, whatever the second axis is.
        {"one axis", {Z}, 0, {{"Root_ty", -30}, {"Root_ra", 0.8f}, {"Chest_rz", 0.3f}, {"Neck_rz", -0.5f}, {"Arm_rz", 1}}, nullptr},
        {"two axes", {Y, Z}, 0, {{"Root_ra", 0.3f}, {"Root_rb", 0.6f}, {"Chest_rz", -0.2f}, {"Neck_rz", 0.4f}}, nullptr},
        // A root scale of 2 doubles the offset below the root in the translation.
        {"root scale", {X, Y, Z}, 1, {{"RootScale", 1}, {"Root_rb", 0.5f}, {"Chest_rz", 0.3f}, {"Neck_rz", 0.2f}}, nullptr},
        {"two scale records", {X, Y, Z}, 2, {{"RootScale", 0}, {"RootScale2", 1}, {"Chest_rz", 0.3f}}, "multiple scale joints when baking."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto input = rootWith(c.axes, c.scaleRecords);
        std::vector<float> pose(static_cast<size_t>(input->getNumDofs()), 0.0f);
        // Looked up by name because the index depends on the root: Chest_rz is dof 4 with one
        // rotation axis and dof 6 with three.
        for (const auto& v : c.values) pose[static_cast<size_t>(input->getDofIndex(v.first))] = v.second;
        // A new capture for each case, so a warning from one case is not counted in the next.
        LogCapture log;
        bool changed = false;
        EXPECT_LT(convertedError(input, pose, &changed), 1e-3f);
        // Makes sure that the conversion had work to do, so that a small error does not come from
        // a pose that was left as it was.
        EXPECT_TRUE(changed);
        if (c.warning) {
            EXPECT_TRUE(log.has(LOG_WARNING, c.warning));
        } else {
            EXPECT_TRUE(log.at(LOG_WARNING).empty());
        }
    }
}

// The second axis of a single-axis root is a fixed perpendicular, so one
// conversion always gives one result.
TEST(BakeScaleJoints, ConversionIsReproducible) {
    // A unit axis (0.36 + 0.64 = 1) that lies along none of the coordinate axes, so the
    // perpendicular has to be worked out.
    auto input = rootWith({{0.6f, 0.8f, 0}}, 0);
    const bakeSkeletonOptions options = bakeSkeletonOptions::forRetargetingSource(*input);
    SkeletonState state{std::shared_ptr<const Skeleton>(input)};
    BakeResult result;
    auto baked = bakeSkeleton(state, std::vector<float>(static_cast<size_t>(input->getNumDofs()), 0.0f), options, &result);
    std::vector<float> pose(static_cast<size_t>(input->getNumDofs()), 0.25f);
    std::vector<std::vector<float>> outputs;
    // Reseeding the C random generator differently each time would expose a second axis drawn from
    // rand(). Each round also starts from a fresh pose and a fresh state, as the conversion
    // changes the pose it is given.
    for (unsigned seed : {1u, 2u, 77u}) {
        std::srand(seed);
        std::vector<float> p = pose;
        SkeletonState converter{std::shared_ptr<const Skeleton>(input)};
        bakeScaleJoints(p, result, converter, baked);
        outputs.push_back(p);
    }
    // Compared exactly and not within a tolerance, since the same input must give the same bits.
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// Covers the two cases in which the pose must come back unchanged: a bake that did not reroot, and
// a pose of the wrong length, which is refused with an exception.
TEST(BakeScaleJoints, LeavesPosesAloneWithoutRerootingAndRefusesWrongLengths) {
    auto input = rootWith({X, Y, Z}, 0);
    SkeletonState state{std::shared_ptr<const Skeleton>(input)};
    BakeResult plain;
    auto baked = bakeSkeleton(state, std::vector<float>(static_cast<size_t>(input->getNumDofs()), 0.0f),
                              bakeSkeletonOptions(), &plain);
    // Precondition of the first half: without a reroot joint there is nothing to convert.
    ASSERT_EQ(plain.rerootJoint, -1);
    std::vector<float> pose(static_cast<size_t>(input->getNumDofs()), 0.5f);
    const std::vector<float> before = pose;
    bakeScaleJoints(pose, plain, state, baked);
    EXPECT_EQ(pose, before);

    BakeResult rerooted;
    SkeletonState state2{std::shared_ptr<const Skeleton>(input)};
    baked = bakeSkeleton(state2, before, bakeSkeletonOptions::forRetargetingSource(*input), &rerooted);
    ASSERT_GE(rerooted.rerootJoint, 0);
    // The skeleton has 11 dofs, so 3 values are too few.
    std::vector<float> shortPose(3, 0.5f);
    // Recorded after the bake, so the check below sees only what the failed conversion does to the
    // state. Neither the pose nor the state may be half converted when the exception leaves.
    const std::vector<float> parameters = state2.getParameters();
    EXPECT_THROW(bakeScaleJoints(shortPose, rerooted, state2, baked), VellimException);
    EXPECT_EQ(shortPose, std::vector<float>(3, 0.5f));
    EXPECT_EQ(state2.getParameters(), parameters);
}

// An observation of a removed joint ends on the kept joint that carries it, at
// the world place it had in the given state.
TEST(BakeMarkers, ObservationsFollowTheCarryingJoints) {
    auto input = rootWith({X, Y, Z}, 0);
    // With its flags cleared this dof's joint is one that the default bake removes, which the
    // assertions below confirm before anything is tested on it.
    input->dofs[static_cast<size_t>(input->getDofIndex("Neck_rz"))].flags = 0;
    SkeletonState state{std::shared_ptr<const Skeleton>(input)};
    BakeResult result;
    // A pose other than zero turns the joints, so an offset copied without being transformed would
    // end up in the wrong place.
    std::vector<float> pose(static_cast<size_t>(input->getNumDofs()), 0.2f);
    auto baked = bakeSkeleton(state, pose, bakeSkeletonOptions(), &result);
    const int neck = input->getJointIndex("Neck_rz"), hand = input->getJointIndex("Hand_rz");
    // Although the neck is removed, the map still names a joint of the baked skeleton for it: the
    // one that carries it.
    ASSERT_LT(result.jointMap[static_cast<size_t>(neck)], baked->getNumJoints());
    ASSERT_EQ(baked->getJointIndex("Neck_rz"), -1);

    // The markers store joint indices lowered by 2, and bakeMarkers is told to add it back. The
    // neck is joint 7 and is stored as 5; the hand is joint 10 and is stored as 8.
    const int jointOffset = 2;
    Marker onNeck;
    onNeck.joint = neck - jointOffset;
    onNeck.offset = {10, 20, 30};
    onNeck.otherJoint = hand - jointOffset;
    onNeck.otherPoint = {-5, 0, 8};
    Marker alone = onNeck;
    // Stored as -3, which becomes -1 once the offset is added, meaning no second joint. The output
    // carries plain indices without the offset, hence the -1 expected below.
    alone.otherJoint = -1 - jointOffset;
    MarkerBuffer buffer({onNeck, alone}, 1234);
    auto moved = bakeMarkers(buffer, state, result, jointOffset);
    ASSERT_EQ(moved->markers.size(), 2u);
    EXPECT_EQ(moved->getTimestamp(), 1234);

    const auto& G = state.jointPositions().globalTransforms;
    // Applies a column-major 4 x 4 transform to a point, with the translation in elements 12 to
    // 14.
    auto world = [](const Transform4f& g, const Float3& p) {
        return Float3{g[0] * p[0] + g[4] * p[1] + g[8] * p[2] + g[12], g[1] * p[0] + g[5] * p[1] + g[9] * p[2] + g[13],
                      g[2] * p[0] + g[6] * p[1] + g[10] * p[2] + g[14]};
    };
    const auto& B = result.bakedState.jointPositions().globalTransforms;
    const Marker& m = moved->markers[0];
    EXPECT_EQ(m.joint, result.jointMap[static_cast<size_t>(neck)]);
    // Compared in world space, because the offset itself may change: it is now relative to another
    // joint's frame.
    EXPECT_LT(distance(world(B[static_cast<size_t>(m.joint)], m.offset), world(G[static_cast<size_t>(neck)], onNeck.offset)), 1e-3f);
    EXPECT_EQ(m.otherJoint, result.jointMap[static_cast<size_t>(hand)]);
    EXPECT_LT(distance(world(B[static_cast<size_t>(m.otherJoint)], m.otherPoint), world(G[static_cast<size_t>(hand)], onNeck.otherPoint)), 1e-3f);
    // A second joint outside the map stays as it was.
    EXPECT_EQ(moved->markers[1].otherJoint, -1);
    // Without a second joint there is no frame to convert to, so the point must be passed through
    // unchanged.
    EXPECT_EQ(moved->markers[1].otherPoint, alone.otherPoint);

    // An empty buffer is valid input and keeps its timestamp.
    auto empty = bakeMarkers(MarkerBuffer(std::vector<Marker>(), 99), state, result, 0);
    EXPECT_TRUE(empty->markers.empty());
    EXPECT_EQ(empty->getTimestamp(), 99);

    // Only this marker is out of range. With offset 0 the stored indices 5 and 8 are valid joints,
    // so the error must come from 99, and the limit in the message is the input's 11 joints.
    Marker far = onNeck;
    far.joint = 99;
    try {
        bakeMarkers(MarkerBuffer({onNeck, far}, 5), state, result, 0);
        ADD_FAILURE() << "no error";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_ERROR_CODE);
        EXPECT_STREQ(e.what(), "when baking marker, joint index is too large (99 >= 11)");
    }
}

// Skins a small mesh by bakeSkinning and by the character itself in the same state, then checks
// the inputs that give no mesh and the one that throws.
TEST(BakeSkinning, EqualsTheCharactersOwnSkinning) {
    auto input = rootWith({X, Y, Z}, 0);
    const std::vector<Float3> vertices = {{0, 1300, 0}, {100, 1400, 10}, {300, 1250, -20}, {0, 1500, 30}};
    const std::vector<Float3> normals = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    auto mesh = std::make_shared<MeshBuffer>(vertices, normals, std::vector<Int3>{{0, 1, 2}, {1, 2, 3}}, "body", 0);
    auto character = std::make_shared<Character>(mesh, input, "actor");
    // Two vertices follow a single joint and two are blended; each set of weights adds up to 1.
    std::vector<VertexSkinning> weights(4);
    const int chest = input->getJointIndex("Chest_rz"), arm = input->getJointIndex("Arm_rz"), head = input->getJointIndex("Head_rz");
    weights[0] = {{chest}, {1.0f}};
    weights[1] = {{chest, arm}, {0.5f, 0.5f}};
    weights[2] = {{arm}, {1.0f}};
    weights[3] = {{head, chest}, {0.7f, 0.3f}};
    character->setSkinningWeights(weights);

    std::vector<float> pose(static_cast<size_t>(input->getNumDofs()), 0.3f);
    SkeletonState state(std::shared_ptr<const Skeleton>(input), pose);
    auto baked = bakeSkinning(state, character);
    ASSERT_TRUE(baked);
    // applyToSkinning writes into the buffer it is given, so it gets a copy and the original mesh
    // keeps its rest positions for the checks below.
    auto own = std::make_shared<MeshBuffer>(*mesh);
    character->applyToSkinning(state, own);
    // Exact equality is intended: both routes must give the same numbers, not just close ones.
    EXPECT_EQ(baked->vertices, own->vertices);
    EXPECT_EQ(baked->normals, own->normals);
    // Guards against a pass in which neither route moved a vertex.
    EXPECT_NE(baked->vertices, mesh->vertices);

    // A missing character and a character without a mesh both give a null result and not an
    // exception.
    EXPECT_FALSE(bakeSkinning(state, nullptr));
    EXPECT_FALSE(bakeSkinning(state, std::make_shared<Character>(nullptr, input, "no mesh")));
    // The copy has the same joints but is a different object, and that alone must be refused: a
    // state belongs to one skeleton instance.
    auto other = std::make_shared<Skeleton>(*input);
    SkeletonState foreign(std::shared_ptr<const Skeleton>(other), pose);
    try {
        bakeSkinning(foreign, character);
        ADD_FAILURE() << "no error";
    } catch (const VellimException& e) {
        EXPECT_STREQ(e.what(), "Tried to apply wrong skeleton state to skinning...");
    }
}

TEST(RemapSkinningWeights, FollowsTheJointMap) {
    BakeResult result;
    // Covers each kind of entry: joint 0 keeps its index, joint 1 has no target, joints 2 and 3
    // both go to joint 1, and joint 4 holds a special marker in place of an index.
    result.jointMap = {0, BakeResult::NO_JOINT, 1, 1, BakeResult::NEXT_KEPT_JOINT};
    const std::vector<VertexSkinning> weights = {
        {{0, 1, 2, 3}, {0.4f, 0.1f, 0.2f, 0.3f}},
        {{3, 9, -1, 4}, {1.0f, 0.5f, 0.5f, 0.5f}},
        {{}, {}},
    };
    const std::vector<VertexSkinning> out = remapSkinningWeights(weights, result);
    ASSERT_EQ(out.size(), 3u);
    // In the first vertex joint 1 is dropped with its 0.1, and joints 2 and 3 merge into one entry
    // of 0.2 + 0.3 = 0.5. The rest is not scaled up again, so the weights now add up to 0.9.
    EXPECT_EQ(out[0].jointIndices, (std::vector<int32_t>{0, 1}));
    EXPECT_FLOAT_EQ(out[0].weights[0], 0.4f);
    EXPECT_FLOAT_EQ(out[0].weights[1], 0.5f);
    // Only joint 3 is left in the second vertex: 9 lies beyond the map, -1 is no joint, and 4 maps
    // to a special marker. A vertex without weights stays in the list, so the vertex numbering
    // holds.
    EXPECT_EQ(out[1].jointIndices, (std::vector<int32_t>{1}));
    EXPECT_FLOAT_EQ(out[1].weights[0], 1.0f);
    EXPECT_TRUE(out[2].jointIndices.empty());
    EXPECT_EQ(weights[0].jointIndices.size(), 4u);
}

// A chain whose scale and bone-length records carry shared dofs, which a rebake
// folds into the geometry at their bind-pose values: the baked character skins
// every vertex, blended ones included, where the input character puts it at
// the matching input pose.
TEST(BakeCharacter, SkinsAsTheInputCharacterAtTheMatchingPose) {
    // Builds eight records with one dof each, numbered alike: 0 to 2 root, 3 chest, 4 scale, 5
    // bone length, 6 arm, 7 hand. The chest lies above the scale and the arm below it, so vertices
    // blended between the two mix a scaled frame with an unscaled one.
    auto input = std::make_shared<Skeleton>();
    auto add = [&](const std::string& name, int parent, char type, Float3 axis, Float3 offset, bool shared) {
        Joint j;
        j.setName(name);
        j.parent = parent;
        j.type = type;
        j.axis = axis;
        j.offset = offset;
        const int d = input->getNumDofs();
        input->resizeDofs(static_cast<size_t>(d) + 1);
        input->setDofName(d, name);
        j.influences.push_back(Influence{d, 1.0f});
        input->addJoint(j);
        return input->getNumJoints() - 1;
    };
    int j = add("Root_tx", -1, 't', X, {0, 900, 0}, false);
    j = add("Root_ty", j, 't', Y, O, false);
    j = add("Root_rz", j, 'r', Z, O, false);
    const int chest = add("Chest_rx", j, 'r', X, {0, 300, 0}, false);
    const int scale = add("ChestScale", chest, 's', X, O, true);
    const int length = add("Arm_tx", scale, 't', X, {150, 180, 0}, true);
    const int arm = add("Arm_rz", length, 'r', Z, O, false);
    const int hand = add("Hand_rz", arm, 'r', Z, {260, 0, 0}, false);
    input->finalize();
    // Marks only the dofs of the scale and bone-length records as shared; the root, chest, arm and
    // hand dofs remain free.
    for (int s : {scale, length})
        for (const Influence& inf : input->joints[size_t(s)].influences) input->setDofShared(inf.dof, true);

    auto mesh = std::make_shared<MeshBuffer>();
    // The last vertex gets no weights further down, so the comparison also covers a vertex that no
    // joint moves.
    mesh->vertices = {{0, 1000, 30}, {120, 1380, 0}, {300, 1390, -20}, {420, 1375, 10}, {500, 1400, 0}, {0, 0, 0}};
    for (size_t v = 0; v < mesh->vertices.size(); ++v) mesh->normals.push_back({0, 0, 1});
    mesh->faces = {{0, 1, 2}, {2, 3, 4}};
    auto character = std::make_shared<Character>(mesh, input, "chain");
    character->setSkinningWeights({{{j}, {1.0f}},
                                   {{chest, arm}, {0.7f, 0.3f}},
                                   {{chest, arm}, {0.4f, 0.6f}},
                                   {{arm, hand}, {0.5f, 0.5f}},
                                   {{hand}, {1.0f}},
                                   {{}, {}}});

    std::vector<float> bindPose(size_t(input->getNumDofs()), 0.0f);
    // 2^0.4 is about 1.32.
    bindPose[size_t(input->joints[size_t(scale)].influences[0].dof)] = 0.4f; // bones 2^0.4 as long
    bindPose[size_t(input->joints[size_t(length)].influences[0].dof)] = 60.0f;
    bindPose[size_t(input->joints[size_t(arm)].influences[0].dof)] = 0.5f; // kept: baked at 0
    SkeletonState bakingState{std::shared_ptr<const Skeleton>(input)};
    BakeResult result;
    std::shared_ptr<Skeleton> baked = bakeSkeleton(bakingState, bindPose, bakeSkeletonOptions::forRebake(), &result);
    // Eight records go in and six come out. The later steps rely on this, as they set no value for
    // the two folded dofs in the baked pose.
    ASSERT_EQ(baked->getNumJoints(), input->getNumJoints() - 2) << "the scale and bone-length records go";
    std::shared_ptr<Character> bound = bakeCharacter(*character, bakingState, result, baked);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->skeleton, baked);
    EXPECT_EQ(bound->baseMesh, mesh) << "the mesh is shared, not re-based";
    EXPECT_EQ(character->skeleton, input) << "the input character stays as it was";
    // The weights now have to name joints by their index in the baked skeleton.
    EXPECT_EQ(bound->skinningWeights[1].jointIndices, (std::vector<int32_t>{result.jointMap[size_t(chest)],
                                                                           result.jointMap[size_t(arm)]}));

    // Each row gives values in the order of the list below: two root translations, then root,
    // chest and arm rotation. The first row is the rest pose.
    const float frames[][5] = {{0, 0, 0, 0, 0}, {40, -25, 0.3f, -0.4f, 0.8f}, {-10, 60, -0.7f, 0.9f, -0.5f}};
    // Joints 4 and 5 are left out because the bake folds them away, and joint 7, the hand, stays
    // at 0.
    const int moving[5] = {0, 1, 2, 3, 6};
    for (const auto& f : frames) {
        // The input pose starts from the bind pose so that the scale of 0.4 and the length of 60
        // stay in force. The baked skeleton has them in its geometry and starts from zeros.
        std::vector<float> bakedPose(size_t(baked->getNumDofs()), 0.0f), inputPose(bindPose);
        for (int i = 0; i < 5; ++i) {
            const int d = input->joints[size_t(moving[i])].influences[0].dof;
            // The same value goes to both skeletons, under each one's own dof number.
            bakedPose[size_t(result.dofMap[size_t(d)])] = f[i];
            inputPose[size_t(d)] = f[i];
        }
        // The baked pose leaves the hand at 0, so the input must have it at 0 too or the last
        // vertices would differ.
        inputPose[size_t(input->joints[size_t(hand)].influences[0].dof)] = 0.0f;
        SkeletonState inputState(std::shared_ptr<const Skeleton>(input), inputPose);
        SkeletonState bakedState(std::shared_ptr<const Skeleton>(baked), bakedPose);
        // Each character skins its own copy, so neither result builds on the other and the shared
        // mesh stays at rest for the next frame.
        auto expected = std::make_shared<MeshBuffer>(*mesh);
        auto got = std::make_shared<MeshBuffer>(*mesh);
        character->applyToSkinning(inputState, expected);
        bound->applyToSkinning(bakedState, got);
        for (size_t v = 0; v < mesh->vertices.size(); ++v) {
            // The root rotation f[2] differs in every row (0, 0.3, -0.7) and so identifies the
            // frame in the message.
            EXPECT_LT(distance(got->vertices[v], expected->vertices[v]), 1e-3f) << "vertex " << v << " frame " << f[2];
            // The normals start with length 1, while positions reach into the hundreds, so they
            // can be held to a tighter bound.
            EXPECT_LT(distance(got->normals[v], expected->normals[v]), 1e-5f) << "vertex " << v;
        }
    }

    // A character of another skeleton cannot be bound to this bake.
    auto other = std::make_shared<Character>(mesh, rootWith({Z}, 0), "other");
    EXPECT_THROW(bakeCharacter(*other, bakingState, result, baked), VellimException);
}
