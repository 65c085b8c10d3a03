// The keep rule, the folded values, the maps and the carried-over data of a
// bake, and its refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/bakeskeleton/BakeTestUtil.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

const uint8_t ON = Dof::ENABLED, OFF = 0, SHARED = static_cast<uint8_t>(Dof::ENABLED | Dof::SHARED);

struct DofSpec {
    const char* name;
    uint8_t flags;
};
struct JointSpec {
    const char* name;
    int parent;
    char type;
    Float3 axis;
    Float3 offset;
    std::vector<Influence> dofs;
};

std::shared_ptr<Skeleton> build(const std::vector<DofSpec>& dofs, const std::vector<JointSpec>& joints) {
    auto s = std::make_shared<Skeleton>();
    for (const DofSpec& d : dofs) {
        s->resizeDofs(s->dofs.size() + 1);
        s->dofs.back().name = d.name;
        s->dofs.back().flags = d.flags;
    }
    for (const JointSpec& js : joints) {
        Joint j;
        j.setName(js.name);
        j.parent = js.parent;
        j.type = js.type;
        j.axis = js.axis;
        j.offset = js.offset;
        j.influences = js.dofs;
        s->addJoint(j);
    }
    s->finalize();
    return s;
}

const Float3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1}, O{0, 0, 0};

std::vector<std::string> names(const Skeleton& s) {
    std::vector<std::string> out;
    for (const Joint& j : s.joints) out.push_back(j.name);
    return out;
}

SubSkeleton makeActor(int dofOffset, int numDofs, int jointOffset, int numJoints) {
    SubSkeleton s;
    s.dofOffset = dofOffset;
    s.numDofs = numDofs;
    s.jointOffset = jointOffset;
    s.numJoints = numJoints;
    return s;
}

float distance(const Float3& a, const Float3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A chain with a disabled elbow, a shared length scale and a hand leaf.
std::shared_ptr<Skeleton> arm() {
    return build({{"Root_rx", ON}, {"Elbow_rx", OFF}, {"Length", SHARED}, {"Hand_rx", ON}},
                 {{"Root_rx", -1, 'r', X, {0, 0, 0}, {{0, 1}}},
                  {"Elbow_rx", 0, 'r', Z, {0, 100, 0}, {{1, 1}}},
                  {"LengthScale", 1, 's', X, {0, 0, 0}, {{2, 1}}},
                  {"Hand_rx", 2, 'r', X, {0, 80, 0}, {{3, 1}}},
                  {"HandTip", 3, 'a', X, {0, 20, 0}, {}}});
}

} // namespace

// Props and AR tags take the simple path: nothing is reduced, the maps are
// identities, the shared dofs are disabled, the options play no part.
TEST(BakeSkeleton, PropsAndTagsAreNeverReduced) {
    struct Case {
        const char* marker;
        float x;
        bool simple;
    };
    const Case cases[] = {
        {"ARTag12", 0.0f, true}, {"GuitarTailLeft", 3.0f, true}, {"GuitarTailLeft", -3.0f, true},
        {"ViolinBottom", 0.0f, true}, {"GuitarTailLeft", 0.0f, false}, {"Tag", 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.marker) + " x " + std::to_string(c.x));
        auto input = arm();
        SkeletonMarker m;
        m.name = c.marker;
        m.offset = {c.x, 0, 0};
        m.parentJoint = 1;
        input->markers.push_back(m);
        bakeSkeletonOptions options;
        options.jointFilter = {"Root"};
        options.setKeepEndJoints(true);
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        auto baked = bakeSkeleton(state, {0.3f, 0.5f, 1.0f, 0.2f}, options, &result);
        if (!c.simple) {
            EXPECT_LT(baked->getNumJoints(), input->getNumJoints());
            continue;
        }
        EXPECT_EQ(names(*baked), names(*input));
        EXPECT_EQ(result.jointMap, (std::vector<int32_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(result.dofMap, (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(result.rerootJoint, -1);
        EXPECT_FALSE(baked->dofs[2].isEnabled());
        EXPECT_TRUE(baked->dofs[2].isShared());
        EXPECT_TRUE(baked->dofs[0].isEnabled());
        // The state is posed with every non-shared dof at zero.
        EXPECT_EQ(state.getParameters(), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}));
        EXPECT_EQ(result.bakedState.getRawSkeleton(), input.get());
    }
}

// Which joints stay and how their values fold, for one option at a time.
TEST(BakeSkeleton, KeepRuleAndFoldedValues) {
    const std::vector<float> pose{0.3f, 0.5f, 1.0f, 0.2f};
    struct Case {
        const char* label;
        void (*set)(bakeSkeletonOptions&);
        std::vector<std::string> kept;
        // Baked joint offsets, by name.
        std::vector<std::pair<std::string, Float3>> offsets;
    };
    // The elbow turns what lies below it by 0.5 rad about z; folding the shared
    // scale (2^1) doubles the lengths below it.
    const float s5 = std::sin(0.5f), c5 = std::cos(0.5f);
    const Case cases[] = {
        // The elbow's only dof is disabled: it goes, and so does the tip without
        // dofs; the shared scale stays with its joint.
        {"defaults", [](bakeSkeletonOptions&) {}, {"Root_rx", "LengthScale", "Hand_rx"},
         {{"LengthScale", {0, 100, 0}}, {"Hand_rx", {-80 * s5, 80 * c5, 0}}}},
        {"keepDisabledDofs", [](bakeSkeletonOptions& o) { o.setKeepDisabledDofs(true); },
         {"Root_rx", "Elbow_rx", "LengthScale", "Hand_rx", "HandTip"}, {{"Elbow_rx", {0, 100, 0}}, {"Hand_rx", {0, 80, 0}}}},
        {"shared dofs folded", [](bakeSkeletonOptions& o) { o.setKeepSharedDofs(false); }, {"Root_rx", "Hand_rx"},
         {{"Hand_rx", {-160 * s5, 100 + 160 * c5, 0}}}},
        {"end joints", [](bakeSkeletonOptions& o) {
             o.setKeepSharedDofs(false);
             o.setKeepEndJoints(true);
         },
         {"Root_rx", "Hand_rx", "HandTip"}, {{"HandTip", {-40 * s5, 40 * c5, 0}}}},
        {"joint filter", [](bakeSkeletonOptions& o) { o.jointFilter = {"Root", "Hand"}; }, {"Root_rx", "Hand_rx"},
         {{"Hand_rx", {-160 * s5, 100 + 160 * c5, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto input = arm();
        bakeSkeletonOptions options;
        c.set(options);
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        auto baked = bakeSkeleton(state, pose, options, &result);
        EXPECT_EQ(names(*baked), c.kept);
        for (const auto& o : c.offsets) {
            const Joint* j = baked->findJoint(o.first.c_str());
            ASSERT_NE(j, nullptr) << o.first;
            EXPECT_LT(distance(j->offset, o.second), 1e-3f) << o.first;
        }
        // Kept joints' dofs are zero in the baking pose; folded ones keep their values.
        const std::vector<float>& baking = state.getParameters();
        for (const Joint& j : baked->joints)
            for (const Influence& inf : j.influences) EXPECT_EQ(baking[static_cast<size_t>(inf.dof)], 0.0f) << j.name;
        if (!options.keepDisabledDofs) {
            EXPECT_EQ(baking[1], 0.5f);
        }
    }
}

// The translation factors below removed scale joints, the "_bs" joints, the
// named root dofs, the dof order and the placeholder for the next kept joint.
TEST(BakeSkeleton, ScalesRootDofsAndMaps) {
    // A removed scale joint with value 1 doubles the translation below it; a
    // "_bs" joint between starts the scale again from 1, and, mapped onto the
    // translation joint above it, does not change that joint's factor.
    auto scaled = build({{"Grow", OFF}, {"Slide_tx", ON}, {"Shape_bs", ON}, {"Push_tx", ON}},
                        {{"Base_rx", -1, 'r', X, O, {}},
                         {"Grow", 0, 's', X, O, {{0, 1}}},
                         {"Slide_tx", 1, 't', X, {0, 10, 0}, {{1, 1.5f}}},
                         {"Shape_bs", 2, 's', X, {0, 10, 0}, {{2, 1}}},
                         {"Push_tx", 3, 't', Y, {0, 10, 0}, {{3, 1}}}});
    {
        auto input = scaled;
        input->dofs[0].flags = OFF;
        bakeSkeletonOptions o;
        o.setKeepEndJoints(true);
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        auto baked = bakeSkeleton(state, {1.0f, 0.0f, 0.7f, 0.0f}, o, &result);
        EXPECT_EQ(names(*baked), (std::vector<std::string>{"Slide_tx", "Push_tx"}));
        EXPECT_FLOAT_EQ(baked->joints[0].influences[0].weight, 3.0f);
        EXPECT_FLOAT_EQ(baked->joints[1].influences[0].weight, 1.0f);
        // Removed "_bs" joint: carried by its parent, never an end joint.
        EXPECT_EQ(result.jointMap[3], 0);
    }

    // Named root dofs keep the root even when disabled, and come back with the
    // input's enabled bits.
    std::vector<DofSpec> rootDofs = {{"translate_x", OFF}, {"translate_y", OFF}, {"translate_z", ON},
                                     {"rotate_y", OFF},    {"rotate_z", OFF},    {"rotate_x", OFF},
                                     {"Spine", ON}};
    std::vector<JointSpec> rootJoints = {
        {"Hips_tx", -1, 't', X, O, {{0, 1}}}, {"Hips_ty", 0, 't', Y, O, {{1, 1}}}, {"Hips_tz", 1, 't', Z, O, {{2, 1}}},
        {"Hips_ry", 2, 'r', Y, O, {{3, 1}}},  {"Hips_rz", 3, 'r', Z, O, {{4, 1}}}, {"Hips_rx", 4, 'r', X, O, {{5, 1}}},
        {"Spine_rx", 5, 'r', X, {0, 100, 0}, {{6, 1}}}};
    {
        auto input = build(rootDofs, rootJoints);
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        auto baked = bakeSkeleton(state, std::vector<float>(7, 0.1f), bakeSkeletonOptions(), &result);
        EXPECT_EQ(baked->getNumJoints(), 7);
        for (int d = 0; d < 7; ++d) EXPECT_EQ(baked->dofs[static_cast<size_t>(d)].flags, input->dofs[static_cast<size_t>(d)].flags) << d;
        // Renamed dofs lose the rule: the disabled root records go.
        input->dofs[0].name = "tx";
        SkeletonState other{std::shared_ptr<const Skeleton>(input)};
        EXPECT_EQ(bakeSkeleton(other, std::vector<float>(7, 0.1f), bakeSkeletonOptions(), nullptr)->getNumJoints(), 2);
    }

    // The removed first joint of a complex joint maps to the next kept joint of
    // it, not to its parent; shared dofs first renumbers the dofs and their
    // virtual sources.
    {
        auto input = build({{"Root", ON}, {"Knee_tx", OFF}, {"Knee_rx", ON}, {"Shape", SHARED}, {"Copy", ON}},
                           {{"Root_rx", -1, 'r', X, O, {{0, 1}}},
                            {"Knee_tx", 0, 't', X, {0, -400, 0}, {{1, 1}}},
                            {"Knee_rx", 1, 'r', X, O, {{2, 1}, {4, 0.5f}}},
                            {"Foot_s", 2, 's', X, {0, -400, 0}, {{3, 1}}}});
        input->dofs[4].flags = static_cast<uint8_t>(Dof::ENABLED | Dof::VIRTUAL);
        input->dofs[4].virtualSource = 3;
        bakeSkeletonOptions o;
        o.sharedDofsFirst = true;
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        auto baked = bakeSkeleton(state, std::vector<float>(5, 0.0f), o, &result);
        EXPECT_EQ(names(*baked), (std::vector<std::string>{"Root_rx", "Knee_rx", "Foot_s"}));
        EXPECT_EQ(result.jointMap, (std::vector<int32_t>{0, 1, 1, 2}));
        EXPECT_EQ(result.dofMap, (std::vector<int32_t>{1, 2, 3, 0, 4}));
        EXPECT_EQ(baked->dofs[0].name, "Shape");
        EXPECT_EQ(baked->dofs[4].virtualSource, 0);
        EXPECT_EQ(baked->joints[1].influences[0].dof, 3);
        EXPECT_EQ(baked->joints[1].influences[1].dof, 4);
        EXPECT_EQ(baked->joints[2].influences[0].dof, 0);
    }
}

// Limits, proxies with their classifier histograms, hierarchy levels, markers,
// per-joint points and task chains follow the kept joints.
TEST(BakeSkeleton, CarriesSkeletonDataOver) {
    auto input = arm();
    Joint::limit_t onElbow;
    onElbow.enabled = true;
    onElbow.jointIndex = 1;
    Joint::limit_t onHand = onElbow;
    onHand.jointIndex = 3;
    onHand.polyLowerJoint = 1;
    onHand.polyUpperJoint = -1;
    input->limits = {onElbow, onHand};

    for (int i = 0; i < 6; ++i) {
        Proxy p;
        p.jointIndex = i % 5;
        p.position = {float(i), 5, 0};
        p.size = (i == 3 || i == 4) ? 0.0f : 10.0f + i;
        input->proxies.push_back(p);
    }
    auto classifiers = std::make_shared<HistogramClassifiers>(6);
    for (int i = 0; i < 6; ++i) classifiers->histograms[static_cast<size_t>(i)].color = {float(i), 0, 0};
    input->setClassifiers(classifiers);
    input->hierarchy.resize(1);
    Proxy levelProxy;
    levelProxy.jointIndex = 1;
    levelProxy.position = {0, 30, 0};
    levelProxy.size = 4;
    input->hierarchy[0].proxies = {levelProxy};
    input->jointScales = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}};
    GlobalOptTask task;
    task.chains = {{3, 0}};
    input->globalOptTasks = {task};
    const Skeleton before(*input);

    for (bool levels : {true, false}) {
        SCOPED_TRACE(levels ? "levels baked" : "levels kept");
        bakeSkeletonOptions options;
        options.dropEmptyProxies = true;
        options.bakeProxyLevels = levels;
        options.setKeepSharedDofs(false);
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        auto baked = bakeSkeleton(state, {0.3f, 0.5f, 1.0f, 0.2f}, options, &result);
        ASSERT_EQ(names(*baked), (std::vector<std::string>{"Root_rx", "Hand_rx"}));

        // The elbow's limit is gone; the hand's refers to the joint carrying the elbow.
        ASSERT_EQ(baked->limits.size(), 1u);
        EXPECT_EQ(baked->limits[0].jointIndex, 1);
        EXPECT_EQ(baked->limits[0].polyLowerJoint, 0);
        EXPECT_EQ(baked->limits[0].polyUpperJoint, -1);

        // Proxies 3 and 4 are empty: histograms 3 and then 3 again are removed.
        ASSERT_EQ(baked->proxies.size(), 4u);
        ASSERT_EQ(baked->classifiers->histograms.size(), 4u);
        const float remaining[] = {0, 1, 2, 5};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(baked->classifiers->histograms[static_cast<size_t>(i)].color[0], remaining[i]);
        EXPECT_EQ(input->classifiers->histograms.size(), 6u);
        SkeletonState bakedPose{std::shared_ptr<const Skeleton>(baked)};
        bakedPose.resetPose();
        const int kept[] = {0, 1, 2, 5};
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(distance(bakedPose.getProxyState().position[static_cast<size_t>(i)],
                               state.getProxyState().position[static_cast<size_t>(kept[i])]),
                      1e-3f);

        const Proxy& lp = baked->hierarchy[0].proxies[0];
        if (levels) {
            EXPECT_EQ(lp.jointIndex, 0);
            EXPECT_LT(distance(bakedPose.getLevelProxyState(0).position[0], state.getLevelProxyState(0).position[0]), 1e-3f);
        } else {
            EXPECT_EQ(lp.jointIndex, 1);
            EXPECT_EQ(lp.position, levelProxy.position);
        }
        // Per-joint points: the last input joint on a baked joint decides.
        EXPECT_EQ(baked->jointScales, (std::vector<Float3>{{3, 3, 3}, {5, 5, 5}}));
        EXPECT_EQ(baked->globalOptTasks[0].chains[0], (std::vector<int32_t>{3, 0}));
    }
    bool identical = false, same = false;
    areSkeletonsIdentical(input.get(), &before, identical, same);
    EXPECT_TRUE(identical);
}

// Bad input is refused before the state, the result or the skeleton changes.
TEST(BakeSkeleton, RefusesBadInputAndChangesNothing) {
    auto input = arm();
    auto tagged = arm();
    SkeletonMarker tag;
    tag.name = "ARTag1";
    tag.parentJoint = 0;
    tagged->markers.push_back(tag);

    struct Case {
        const char* label;
        std::shared_ptr<Skeleton> skeleton;
        std::vector<float> pose;
        const char* message;
        int code;
    };
    auto twoActors = arm();
    twoActors->subSkeletons[1] = makeActor(0, 2, 0, 2);
    twoActors->subSkeletons[2] = makeActor(2, 2, 2, 3);
    auto noDofs = arm();
    noDofs->subSkeletons[1] = makeActor(0, 0, 0, 5);
    auto loop = arm();
    loop->joints[1].parent = 3;
    auto farDof = arm();
    farDof->joints[3].influences[0].dof = 9;
    const Case cases[] = {
        {"short pose", input, {0.1f}, "dofs.size() = 1, numDofs = 4\nmultipose", VELLIM_ERROR_CODE},
        {"multipose", input, std::vector<float>(8, 0.1f), "dofs.size() = 8, numDofs = 4\nmultipose", VELLIM_ERROR_CODE},
        {"short pose, simple path", tagged, {}, "dofs.size() = 0, numDofs = 4", VELLIM_ERROR_CODE},
        {"two actors", twoActors, std::vector<float>(4, 0.1f), "skel->getSubSkeletons().size() <= 1", VELLIM_CHECK_CODE},
        {"actor without dofs", noDofs, std::vector<float>(4, 0.1f), "lastDofPerCurrentSubskel >= 0", VELLIM_CHECK_CODE},
        {"parent after child", loop, std::vector<float>(4, 0.1f), "J.parent < static_cast<int>(j)", VELLIM_CHECK_CODE},
        {"dof outside", farDof, std::vector<float>(4, 0.1f), "inf.dof < numDofs", VELLIM_CHECK_CODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Skeleton before(*c.skeleton);
        SkeletonState state{std::shared_ptr<const Skeleton>(c.skeleton)};
        if (c.skeleton != loop && c.skeleton != farDof) state.update(std::vector<float>{0.4f, 0.3f, 0.2f, 0.1f});
        BakeResult result;
        result.rerootJoint = 77;
        try {
            bakeSkeleton(state, c.pose, bakeSkeletonOptions(), &result);
            ADD_FAILURE() << "no error";
        } catch (const VellimException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.getCode(), c.code);
        }
        bool identical = false, same = false;
        areSkeletonsIdentical(c.skeleton.get(), &before, identical, same);
        EXPECT_TRUE(identical);
        EXPECT_EQ(result.rerootJoint, 77);
        EXPECT_TRUE(result.jointMap.empty());
        if (c.skeleton == loop || c.skeleton == farDof) {
            // Refused before the state is posed.
            EXPECT_FALSE(state.isValid());
        } else if (c.code == VELLIM_ERROR_CODE) {
            EXPECT_EQ(state.getParameters(), (std::vector<float>{0.4f, 0.3f, 0.2f, 0.1f}));
        }
    }
}

// The callers' option sets, field by field (flag bytes in field order), and the
// re-rooting they read from the export root.
TEST(BakeSkeleton, CallerPresets) {
    auto humanoid = baketest::makeBakeHumanoid();
    const int spine3 = humanoid->getJointIndex("Spine3_rz");
    auto flags = [](const bakeSkeletonOptions& o) {
        return std::vector<int>{o.keepSharedDofs,  o.keepEndJoints,   o.keepDisabledDofs,  o.dropEmptyProxies,
                                o.bakeProxyLevels, o.sharedDofsFirst, o.keepFilteringDofs, o.keepExtraJoints};
    };
    struct Case {
        const char* label;
        bakeSkeletonOptions options;
        std::vector<int> flags;
        int chainEnd, rerootJoint;
    };
    const Case cases[] = {
        {"export", bakeSkeletonOptions::forExport(*humanoid), {0, 1, 0, 0, 1, 0, 0, 1}, 6, spine3},
        {"actor record", bakeSkeletonOptions::forActorRecord(*humanoid, {"Hips"}), {0, 0, 1, 0, 0, 0, 0, 1}, 6, spine3},
        {"chart", bakeSkeletonOptions::forChart(*humanoid), {0, 1, 0, 0, 1, 0, 0, 0}, 6, spine3},
        {"retargeting source", bakeSkeletonOptions::forRetargetingSource(*humanoid), {1, 1, 1, 0, 1, 0, 0, 0}, 6, spine3},
        {"rebake", bakeSkeletonOptions::forRebake(), {0, 0, 1, 0, 0, 0, 0, 0}, 0, 0},
        {"tracking", bakeSkeletonOptions::forTrackingSetup(true), {0, 1, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"defaults", bakeSkeletonOptions(), {1, 0, 0, 0, 1, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(flags(c.options), c.flags);
        EXPECT_EQ(c.options.rerootChainEnd, c.chainEnd);
        EXPECT_EQ(c.options.rerootJoint, c.rerootJoint);
    }
    EXPECT_EQ(bakeSkeletonOptions::forActorRecord(*humanoid, {"Hips"}).jointFilter.count("Hips"), 1u);
    humanoid->setExportRoot(-1);
    const bakeSkeletonOptions none = bakeSkeletonOptions::forExport(*humanoid);
    EXPECT_EQ(none.rerootChainEnd, 0);
    EXPECT_EQ(none.rerootJoint, 0);
}
