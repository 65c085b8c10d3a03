#include "core/skeleton/SpineMapping.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/misc/VellimException.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace skeltest;

namespace {

// An upright body: hip translations at (0, hipY, 0), then the listed spine
// segments straight up (segment name, rise in mm), the legs hanging from the
// hips and the arms from the last spine segment at the given shoulder rise.
struct Body {
    float hipY = 1000;
    std::vector<std::pair<std::string, float>> spine;
    float armRise = 0; // above the last spine segment
    bool rootScale = false;
};

std::shared_ptr<Skeleton> makeBody(const Body& b, std::vector<int>* ends = nullptr) {
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Root_tx", -1, 't', 'x', {0, b.hipY, 0});
    j = addJoint(*s, "Root_ty", j, 't', 'y');
    j = addJoint(*s, "Root_tz", j, 't', 'z');
    if (b.rootScale) j = addJoint(*s, "GlobalScale", j, 'r', 'x', {0, 0, 0}, false);
    const int hips = j;
    for (const auto& seg : b.spine) {
        j = addBallJoint(*s, seg.first, j, {0, seg.second, 0});
        if (ends) ends->push_back(j);
    }
    const int top = j;
    const int shoulder = addBallJoint(*s, "LeftShoulder", top, {30, b.armRise, 0});
    addBallJoint(*s, "LeftArm", shoulder, {120, 0, 0});
    addBallJoint(*s, "RightArm", top, {-150, b.armRise, 0});
    const int leg = addBallJoint(*s, "LeftUpLeg", hips, {100, 0, 0});
    addBallJoint(*s, "LeftLeg", leg, {0, -450, 0});
    addBallJoint(*s, "RightUpLeg", hips, {-100, 0, 0});
    s->finalize();
    return s;
}

TEST(SpineMapping, JointNamesSplitAtTheSixDofSuffixes) {
    const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
        {"Spine3_rx", {"Spine3_", "rx"}}, {"Hips_tz", {"Hips_", "tz"}}, {"Head", {"Head", ""}},
        {"Arm_sx", {"Arm_sx", ""}},       {"ry", {"", "ry"}},           {"Neck_rX", {"Neck_rX", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitJointName(c.first), c.second) << c.first;
    try {
        splitJointName("A");
        ADD_FAILURE() << "one character accepted";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        EXPECT_NE(std::string(e.what()).find("jName.size() >= 2"), std::string::npos);
    }
    const std::vector<std::string> bases{"Spine_", "Spine1_", "Spine1_"};
    EXPECT_EQ(findJointBaseIndex("Spine1_rz", bases), 1);
    EXPECT_EQ(findJointBaseIndex("Spine_ty", bases), 0);
    EXPECT_EQ(findJointBaseIndex("Spine2_rx", bases), -1);
    EXPECT_EQ(findJointBaseIndex("Spine1", bases), -1);
}

TEST(SpineMapping, ActorHeightsFindTheirShareBetweenModelPoints) {
    struct Entry {
        std::string base, model, second;
        float weight;
    };
    struct Case {
        const char* name;
        Body actor, model;
        std::vector<Entry> expected;
    };
    // Actor: hip 1000, shoulder 1400 (heights 0, .2, .4, .6, .8, .95 for Root,
    // Spine..Spine4). Models: hip 800, shoulder 1400 (a span of 600).
    const Body actor5{1000, {{"Spine", 80}, {"Spine1", 80}, {"Spine2", 80}, {"Spine3", 80}, {"Spine4", 60}}, 20};
    const std::vector<Case> cases = {
        {"one to one, other heights",
         {1000, {{"Spine", 100}, {"Spine1", 100}, {"Spine2", 100}}, 50},
         {800, {{"Spine", 300}, {"Spine1", 50}, {"Spine2", 50}}, 200},
         {{"Root_", "Root_tx", "", 1}, {"Spine_", "Spine_rx", "", 1}, {"Spine1_", "Spine1_rx", "", 1},
          {"Spine2_", "Spine2_rx", "", 1}}},
        {"more actor joints",
         actor5,
         {800, {{"Spine", 180}, {"Spine1", 360}}, 60}, // model heights 0, .3, .9
         {{"Root_", "Spine_rx", "Root_tx", 0.0f},
          {"Spine_", "Spine_rx", "Root_tx", 2.0f / 3},
          {"Spine1_", "Spine1_rx", "Spine_rx", 1.0f / 6},
          {"Spine2_", "Spine1_rx", "Spine_rx", 0.5f},
          {"Spine3_", "Spine1_rx", "Spine_rx", 5.0f / 6},
          {"Spine4_", "Spine1_rx", "Arm", 0.5f}}}, // (1 - .95) / (1 - .9) of the joint, the rest the shoulders
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bases{"stale"}, models, seconds;
        std::vector<float> weights{7};
        mapSpineJoints(makeBody(c.actor), makeBody(c.model), bases, models, seconds, weights);
        ASSERT_EQ(bases.size(), c.expected.size());
        ASSERT_EQ(models.size(), c.expected.size());
        ASSERT_EQ(seconds.size(), c.expected.size());
        ASSERT_EQ(weights.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(bases[i], c.expected[i].base) << i;
            EXPECT_EQ(models[i], c.expected[i].model) << i;
            EXPECT_EQ(seconds[i], c.expected[i].second) << i;
            EXPECT_NEAR(weights[i], c.expected[i].weight, 1e-4) << i;
        }
    }
    // Below the lowest model spine joint: shared with the hip centre. The
    // model's only spine joint is its "Spine" at .5 (hip at 900, shoulder at 1500).
    {
        auto model = std::make_shared<Skeleton>();
        int j = addJoint(*model, "Pelvis_tx", -1, 't', 'x', {0, 1199, 0});
        j = addBallJoint(*model, "Spine", j, {0, 1, 0});
        addBallJoint(*model, "LeftArm", j, {150, 300, 0});
        addBallJoint(*model, "LeftUpLeg", j, {100, -300, 0});
        model->finalize();
        std::vector<std::string> bases, models, seconds;
        std::vector<float> weights;
        mapSpineJoints(makeBody(actor5), model, bases, models, seconds, weights);
        ASSERT_EQ(bases.size(), 6u);
        EXPECT_EQ(models[1], "Spine_rx");
        EXPECT_EQ(seconds[1], "UpLeg");
        EXPECT_NEAR(weights[1], 0.2f / 0.5f, 1e-5);
        EXPECT_EQ(seconds[0], "UpLeg");
        EXPECT_NEAR(weights[0], 0.0f, 1e-6);
        EXPECT_EQ(seconds[4], "Arm"); // .8 is above .5: the shoulder side
        EXPECT_NEAR(weights[4], 0.2f / 0.5f, 1e-5);
    }
    // No spine joints on either side, or none on the model: empty lists.
    {
        std::vector<std::string> bases{"x"}, models, seconds;
        std::vector<float> weights;
        auto bare = std::make_shared<Skeleton>();
        addBallJoint(*bare, "LeftArm", -1, {0, 0, 0});
        bare->finalize();
        mapSpineJoints(bare, bare, bases, models, seconds, weights);
        EXPECT_TRUE(bases.empty());
        mapSpineJoints(makeBody(actor5), bare, bases, models, seconds, weights);
        EXPECT_TRUE(bases.empty() && models.empty() && seconds.empty() && weights.empty());
    }
}

Float3 posOf(const SkeletonState& s, int joint) { return s.jointPositions().jointPositions[size_t(joint)]; }

Float3 sub(const Float3& a, const Float3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

void expectNear(const Float3& a, const Float3& b, float tol, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[size_t(k)], b[size_t(k)], tol) << what << " " << k;
}

TEST(BoneOffsets, OneToOneSpineBonesTakeTheModelsVectorsOthersKeepTheirs) {
    std::vector<int> actorEnds, modelEnds;
    auto actor = makeBody({1000, {{"Spine", 100}, {"Spine1", 100}}, 50}, &actorEnds);
    auto model = makeBody({900, {{"Spine", 150}, {"Spine1", 70}}, 80}, &modelEnds);
    const std::vector<float> dofs(size_t(actor->getNumDofs()), 0.0f);
    std::vector<float> modelDofs(size_t(model->getNumDofs()), 0.0f);
    modelDofs[0] = 25.0f; // a moved model: only bone vectors count
    const auto before = *actor;
    auto fixed = fixBoneOffsets(actor, dofs, model, modelDofs, nullptr);
    ASSERT_NE(fixed.get(), actor.get());
    EXPECT_EQ(actor->getJoint(actorEnds[0] - 2)->offset, before.getJoint(actorEnds[0] - 2)->offset); // input kept
    SkeletonState f(fixed, dofs), m(model, modelDofs);
    // Spine (from the root's end joint) and Spine1 (from Spine's end) are now the model's bones.
    expectNear(sub(posOf(f, actorEnds[0]), posOf(f, 2)), {0, 150, 0}, 1e-3f, "Spine");
    expectNear(sub(posOf(f, actorEnds[1]), posOf(f, actorEnds[0])), {0, 70, 0}, 1e-3f, "Spine1");
    // Limbs have no spine pairing: unchanged.
    const int arm = fixed->getJointIndex("LeftArm_rx");
    EXPECT_EQ(fixed->getJoint(arm)->offset, (Float3{120, 0, 0}));
    const int shoulder = fixed->getJointIndex("LeftShoulder_rx");
    EXPECT_EQ(fixed->getJoint(shoulder)->offset, (Float3{30, 50, 0}));

    // Without a model: the first 3-D markers on the two end joints give the bone.
    auto markers = std::make_shared<MarkerBuffer>(std::vector<Marker>{}, 0);
    markers->addMarker({0, 1000, 0}, 2, {0, 0, 0}, 0, 1.0f);
    markers->addMarker({10, 1130, 0}, actorEnds[0], {0, 0, 0}, 1, 1.0f);
    markers->addMarker({99, 99, 99}, actorEnds[0], {0, 0, 0}, 2, 1.0f); // not the first on that joint
    auto fromMarkers = fixBoneOffsets(actor, dofs, nullptr, {}, markers);
    SkeletonState fm(fromMarkers, dofs);
    expectNear(sub(posOf(fm, actorEnds[0]), posOf(fm, 2)), {10, 130, 0}, 1e-3f, "marker bone");
    // Spine1 has no marker on its end joint: kept.
    expectNear(sub(posOf(fm, actorEnds[1]), posOf(fm, actorEnds[0])), {0, 100, 0}, 1e-3f, "Spine1 kept");

    // A joint with an offset that does not start its complex joint is refused with a model.
    auto odd = std::make_shared<Skeleton>(*actor);
    odd->getJoint(actorEnds[0] - 1)->offset = {0, 5, 0};
    EXPECT_THROW(fixBoneOffsets(odd, dofs, model, modelDofs, nullptr), VellimException);
}

TEST(BoneOffsets, NewRootPosRescalesBonesToTheModel) {
    Body shape{1000, {{"Spine", 100}, {"Spine3", 100}, {"Spine4", 100}}, 40, true};
    auto s = makeBody(shape);
    // Markers and proxies of Spine3's end joint scale with the bone to Spine4.
    const int spine3End = s->getJointIndex("Spine3_rz");
    const int spine4 = s->getJointIndex("Spine4_rx");
    SkeletonMarker mk;
    mk.name = "CLAV";
    mk.parentJoint = spine3End;
    mk.offset = {0, 10, 5};
    s->setMarkers({mk});
    Proxy px;
    px.jointIndex = spine3End;
    px.position = {2, 4, 6};
    s->proxies.push_back(px);

    // The model: twice the bone from Spine3 to Spine4, the shoulder elsewhere.
    Body modelShape{900, {{"Spine", 120}, {"Spine3", 80}, {"Spine4", 200}}, 60};
    auto model = makeBody(modelShape);
    auto out = newRootPos(s, model);
    // Spine4 now as long as the model's Spine3 -> Spine4 (200 = 2 x 100).
    EXPECT_NEAR(out->getJoint(spine4)->offset[1], 200.0f, 1e-3);
    EXPECT_NEAR(out->markers[0].offset[1], 20.0f, 1e-4);
    EXPECT_NEAR(out->markers[0].offset[2], 10.0f, 1e-4);
    EXPECT_NEAR(out->proxies[0].position[2], 12.0f, 1e-4);
    // The shoulder hangs from Spine3 and is as far from it as on the model.
    const int shoulder = out->getJointIndex("LeftShoulder_rx");
    EXPECT_EQ(out->getJoint(shoulder)->parent, s->getJointIndex("Spine3_rx"));
    const Float3 o = out->getJoint(shoulder)->offset;
    const float modelDistance = std::sqrt(30.0f * 30 + (200.0f + 60) * (200.0f + 60));
    EXPECT_NEAR(std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]), modelDistance, 1e-2);
    EXPECT_NEAR(o[1] / o[0], (100.0f + 40) / 30, 1e-4); // direction kept: the skeleton's own
    // Spine from the root (under "Global"): the root at a/(a+c) = 200/500 of the way from the
    // model's Spine3 (1100) to its Spine4 (1300), at 1180, 160 above the model's Spine (1020).
    EXPECT_NEAR(out->getJoint(s->getJointIndex("Spine_rx"))->offset[1], 1180.0f - 1020.0f, 1e-2);
    // The input skeleton is unchanged.
    EXPECT_NEAR(s->getJoint(spine4)->offset[1], 100.0f, 0);
    EXPECT_EQ(s->markers[0].offset, (Float3{0, 10, 5}));

    // Refusals before any change: a skeleton without "GlobalScale"; a model without "Spine4".
    auto noRoot = makeBody({1000, {{"Spine", 100}, {"Spine3", 100}, {"Spine4", 100}}, 40, false});
    try {
        newRootPos(noRoot, model);
        ADD_FAILURE() << "accepted";
    } catch (const VellimException& e) {
        EXPECT_NE(std::string(e.what()).find("inRootIndex >= 0 && inSpine3Index >= 0 && inSpine4Index >= 0"),
                  std::string::npos);
    }
    EXPECT_THROW(newRootPos(s, makeBody({900, {{"Spine", 120}, {"Spine3", 80}}, 60})), VellimException);
}

} // namespace
