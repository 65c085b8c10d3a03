// Re-rooting of a baked skeleton: the reversed path, the order of the joints,
// the refused cases and the poses that drive a re-rooted skeleton.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/bakeskeleton/BakeTestUtil.h"
#include "core/misc/log.h"
#include "core/mesh/Character.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "testpaths.h"

namespace {

struct JointSpec {
    const char* name;
    int parent;
    char type;
    Float3 axis;
    Float3 offset;
};

// One joint per spec, each with an enabled dof of its own.
std::shared_ptr<Skeleton> build(const std::vector<JointSpec>& specs) {
    auto s = std::make_shared<Skeleton>();
    for (const JointSpec& js : specs) {
        Joint j;
        j.setName(js.name);
        j.parent = js.parent;
        j.type = js.type;
        j.axis = js.axis;
        j.offset = js.offset;
        const int dof = s->getNumDofs();
        s->resizeDofs(static_cast<size_t>(dof) + 1);
        s->setDofName(dof, js.name);
        j.influences.push_back(Influence{dof, 1.0f});
        s->addJoint(j);
    }
    s->finalize();
    return s;
}

float distance(const Float3& a, const Float3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

std::string parentName(const Skeleton& s, int j) {
    const int p = s.joints[static_cast<size_t>(j)].parent;
    return p < 0 ? std::string("-") : s.joints[static_cast<size_t>(p)].name;
}

void expectParentsFirst(const Skeleton& s) {
    for (int j = 0; j < s.getNumJoints(); ++j) EXPECT_LT(s.joints[static_cast<size_t>(j)].parent, j) << s.joints[static_cast<size_t>(j)].name;
}

const Float3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

} // namespace

// R -> A -> B -> E with X a second child of R and Y, Z the children of E; and E
// directly under R.
TEST(BakeReroot, ReversesThePathAndMovesTheTop) {
    struct Case {
        const char* label;
        std::vector<JointSpec> joints;
        int rerootJoint;
        std::map<std::string, std::string> parents;
        std::vector<std::string> negated;
        std::vector<int> chainAttach;
    };
    const std::vector<JointSpec> chain = {
        {"R", -1, 'r', X, {0, 0, 0}},    {"A", 0, 'r', Z, {0, 100, 0}},  {"B", 1, 'r', Y, {0, 100, 0}},
        {"E", 2, 'r', X, {0, 100, 0}},   {"X", 0, 'r', X, {100, 0, 0}},  {"Y", 3, 'r', Z, {50, 50, 0}},
        {"Z", 3, 'r', Y, {-50, 50, 0}},
    };
    const std::vector<JointSpec> direct = {
        {"R", -1, 'r', X, {0, 0, 0}}, {"E", 0, 'r', Z, {0, 100, 0}}, {"X", 0, 'r', X, {100, 0, 0}},
        {"Y", 1, 'r', Y, {0, 100, 0}},
    };
    const Case cases[] = {
        {"path of three",
         chain,
         3,
         {{"R", "-"}, {"E", "R"}, {"Y", "R"}, {"Z", "R"}, {"B", "E"}, {"A", "B"}, {"X", "A"}},
         {"E", "B", "A"},
         {0, 2, 3, 0, 4, 5, 6}},
        {"E under R", direct, 1, {{"R", "-"}, {"E", "R"}, {"Y", "R"}, {"X", "E"}}, {"E"}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto input = build(c.joints);
        SkeletonState inputState{std::shared_ptr<const Skeleton>(input)};
        inputState.resetPose();
        const std::vector<Float3> inputPositions = inputState.jointPositions().jointPositions;

        bakeSkeletonOptions options;
        options.setRerootChainEnd(1);
        options.setRerootJoint(c.rerootJoint);
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        auto baked = bakeSkeleton(state, std::vector<float>(static_cast<size_t>(input->getNumDofs()), 0.0f), options, &result);

        EXPECT_EQ(result.rerootJoint, c.rerootJoint);
        ASSERT_EQ(baked->getNumJoints(), input->getNumJoints());
        expectParentsFirst(*baked);
        for (const auto& pc : c.parents) {
            const int j = baked->getJointIndex(pc.first);
            ASSERT_GE(j, 0) << pc.first;
            EXPECT_EQ(parentName(*baked, j), pc.second) << pc.first;
        }
        for (const Joint& j : baked->joints) {
            const Joint& original = input->joints[static_cast<size_t>(input->getJointIndex(j.name))];
            const bool flipped = std::find(c.negated.begin(), c.negated.end(), j.name) != c.negated.end();
            for (int a = 0; a < 3; ++a) EXPECT_EQ(j.axis[a], flipped ? -original.axis[a] : original.axis[a]) << j.name;
        }
        EXPECT_EQ(result.chainAttachMap, c.chainAttach);

        // Everything but the top stays in place; the top sits at the mean of E
        // and E's former children.
        const auto& bakedPositions = result.bakedState.jointPositions().jointPositions;
        Float3 centre{0, 0, 0};
        int members = 0;
        for (int i = 0; i < input->getNumJoints(); ++i) {
            const int k = result.jointMap[static_cast<size_t>(i)];
            ASSERT_GE(k, 0);
            EXPECT_EQ(baked->joints[static_cast<size_t>(k)].name, input->joints[static_cast<size_t>(i)].name);
            if (i == 0) continue;
            EXPECT_LT(distance(bakedPositions[static_cast<size_t>(k)], inputPositions[static_cast<size_t>(i)]), 1e-4f)
                << input->joints[static_cast<size_t>(i)].name;
            if (i == c.rerootJoint || input->joints[static_cast<size_t>(i)].parent == c.rerootJoint) {
                for (int a = 0; a < 3; ++a) centre[a] += inputPositions[static_cast<size_t>(i)][a];
                ++members;
            }
        }
        for (int a = 0; a < 3; ++a) centre[a] /= static_cast<float>(members);
        EXPECT_LT(distance(bakedPositions[0], centre), 1e-4f);
    }
}

// Random trees under a six-joint root, with zero-length joints (also several
// at one parent) and side branches along the re-rooted path, re-rooted at every
// kind of joint: parents precede children and converted poses put every joint
// where the input puts it.
TEST(BakeReroot, RandomTreesKeepOrderAndKinematics) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(-1.5f, 1.5f);
    int rerooted = 0;
    for (int tree = 0; tree < 40; ++tree) {
        std::vector<JointSpec> specs = {
            {"Root_tx", -1, 't', X, {0, 900, 0}}, {"Root_ty", 0, 't', Y, {0, 0, 0}}, {"Root_tz", 1, 't', Z, {0, 0, 0}},
            {"Root_rx", 2, 'r', X, {0, 0, 0}},    {"Root_ry", 3, 'r', Y, {0, 0, 0}}, {"Root_rz", 4, 'r', Z, {0, 0, 0}},
        };
        std::vector<std::string> names;
        const int extra = 4 + static_cast<int>(rng() % 12);
        for (int k = 0; k < extra; ++k) names.push_back("J" + std::to_string(k));
        for (int k = 0; k < extra; ++k) {
            const int parent = 5 + static_cast<int>(rng() % static_cast<unsigned>(k + 1));
            Float3 axis{0, 0, 0};
            float len = 0.0f;
            while (len < 0.1f) {
                axis = Float3{unit(rng), unit(rng), unit(rng)};
                len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            }
            for (float& a : axis) a /= len;
            const bool coincident = rng() % 3 == 0;
            const Float3 offset = coincident ? Float3{0, 0, 0} : Float3{60 * unit(rng), 60 * unit(rng), 60 * unit(rng)};
            specs.push_back({names[static_cast<size_t>(k)].c_str(), parent, 'r', axis, offset});
        }
        auto input = build(specs);
        const int exportRoot = 6 + static_cast<int>(rng() % static_cast<unsigned>(extra));
        input->setExportRoot(exportRoot);
        const bakeSkeletonOptions options = bakeSkeletonOptions::forExport(*input);

        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        std::vector<float> pose(static_cast<size_t>(input->getNumDofs()), 0.0f);
        auto baked = bakeSkeleton(state, pose, options, &result);
        SCOPED_TRACE("tree " + std::to_string(tree));
        expectParentsFirst(*baked);
        if (result.rerootJoint < 0) continue; // the export root ended the root's complex joint
        ++rerooted;
        const int top = baked->joints[0].complexJointCount;
        ASSERT_EQ(top, 6);
        // A joint at its parent's place follows the parent directly (or a
        // sibling at that place does).
        const auto& at = result.bakedState.jointPositions().jointPositions;
        auto together = [&](int a, int b) { return distance(at[static_cast<size_t>(a)], at[static_cast<size_t>(b)]) < 1e-3f; };
        for (int j = 1; j < baked->getNumJoints(); ++j) {
            const int p = baked->joints[static_cast<size_t>(j)].parent;
            if (p < 0 || !together(j, p)) continue;
            EXPECT_TRUE(j == p + 1 || (baked->joints[static_cast<size_t>(p + 1)].parent == p && together(p + 1, p)))
                << baked->joints[static_cast<size_t>(j)].name;
        }

        SkeletonState converter{std::shared_ptr<const Skeleton>(input)};
        for (int variation = 0; variation < 4; ++variation) {
            std::vector<float> moved(pose.size());
            for (size_t d = 0; d < moved.size(); ++d) moved[d] = d < 3 ? 300 * unit(rng) : (variation ? angle(rng) : 0.0f);
            SkeletonState reference(std::shared_ptr<const Skeleton>(input), moved);
            bakeScaleJoints(moved, result, converter, baked);
            std::vector<float> bakedPose(moved.size());
            for (size_t d = 0; d < moved.size(); ++d) bakedPose[static_cast<size_t>(result.dofMap[d])] = moved[d];
            SkeletonState driven(std::shared_ptr<const Skeleton>(baked), bakedPose);
            for (int k = top; k < baked->getNumJoints(); ++k) {
                const int i = input->getJointIndex(baked->joints[static_cast<size_t>(k)].name);
                EXPECT_LT(distance(driven.jointPositions().jointPositions[static_cast<size_t>(k)],
                                   reference.jointPositions().jointPositions[static_cast<size_t>(i)]),
                          1e-3f)
                    << baked->joints[static_cast<size_t>(k)].name << " variation " << variation;
            }
        }
    }
    EXPECT_GT(rerooted, 20);
}

// The chosen joints must survive the bake and R must lie above E; otherwise the
// skeleton is baked without re-rooting and a warning says why.
TEST(BakeReroot, UnreachableJointsSkipTheRerootingWithAWarning) {
    const std::vector<JointSpec> specs = {
        {"R", -1, 'r', X, {0, 0, 0}},   {"A", 0, 'r', Z, {0, 100, 0}}, {"E", 1, 'r', X, {0, 100, 0}},
        {"Gone", 0, 'r', X, {50, 0, 0}}, {"Side", 3, 'r', Y, {0, 80, 0}},
    };
    struct Case {
        const char* label;
        int chainEnd;
        int rerootJoint;
        bool disableGone;
    };
    const Case cases[] = {
        {"removed re-root joint", 1, 3, true},
        {"removed chain end", 4, 2, true},
        {"chain end not above", 4, 2, false},
        {"re-root joint outside", 1, 99, false},
        {"chain end outside", -7, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto input = build(specs);
        if (c.disableGone) input->dofs[3].flags = 0;
        const Skeleton before(*input);

        bakeSkeletonOptions plain;
        SkeletonState plainState{std::shared_ptr<const Skeleton>(input)};
        BakeResult plainResult;
        auto expected = bakeSkeleton(plainState, std::vector<float>(5, 0.0f), plain, &plainResult);

        bakeSkeletonOptions options;
        options.setRerootChainEnd(c.chainEnd + 1);
        options.setRerootJoint(c.rerootJoint);
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        BakeResult result;
        baketest::LogCapture log;
        auto baked = bakeSkeleton(state, std::vector<float>(5, 0.0f), options, &result);
        const std::vector<std::string> warnings = log.at(LOG_WARNING);

        EXPECT_EQ(result.rerootJoint, -1);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("re-rooting skipped"), std::string::npos) << warnings[0];
        EXPECT_EQ(result.jointMap, plainResult.jointMap);
        ASSERT_EQ(baked->getNumJoints(), expected->getNumJoints());
        for (int k = 0; k < baked->getNumJoints(); ++k) {
            EXPECT_EQ(baked->joints[static_cast<size_t>(k)].parent, expected->joints[static_cast<size_t>(k)].parent);
            EXPECT_EQ(baked->joints[static_cast<size_t>(k)].offset, expected->joints[static_cast<size_t>(k)].offset);
        }
        bool identical = false, sameClassifiers = false;
        areSkeletonsIdentical(input.get(), &before, identical, sameClassifiers);
        EXPECT_TRUE(identical);
    }
}

namespace {

Float3 transformed(const Transform4f& g, const Float3& p) {
    return Float3{g[0] * p[0] + g[4] * p[1] + g[8] * p[2] + g[12], g[1] * p[0] + g[5] * p[1] + g[9] * p[2] + g[13],
                  g[2] * p[0] + g[6] * p[1] + g[10] * p[2] + g[14]};
}

Float3 untransformed(const Transform4f& g, const Float3& p) {
    // Rigid transforms only: the transpose of the rotation undoes it.
    const Float3 q{p[0] - g[12], p[1] - g[13], p[2] - g[14]};
    return Float3{g[0] * q[0] + g[1] * q[1] + g[2] * q[2], g[4] * q[0] + g[5] * q[1] + g[6] * q[2],
                  g[8] * q[0] + g[9] * q[1] + g[10] * q[2]};
}

} // namespace

namespace {

// Bakes input for export, re-rooted on its left foot, and checks every kind of
// attachment against the posed input over random poses.
void checkAttachmentsOfReversedPath(const std::shared_ptr<Skeleton>& input) {
    input->setExportRoot(input->getJointIndex("LeftFoot_rz"));
    ASSERT_GE(input->exportRoot, 0);
    SkeletonState state{std::shared_ptr<const Skeleton>(input)};
    const std::vector<float> zero(static_cast<size_t>(input->getNumDofs()), 0.0f);
    BakeResult result;
    auto baked = bakeSkeleton(state, zero, bakeSkeletonOptions::forExport(*input), &result);
    ASSERT_GE(result.rerootJoint, 0);
    ASSERT_EQ(result.attachmentMap().size(), result.jointMap.size());
    EXPECT_NE(result.attachmentMap(), result.jointMap) << "the reversed path moves some attachments";
    ASSERT_FALSE(baked->markers.empty());

    // One observation and one rigidly skinned vertex 40 mm beside every input
    // joint record.
    const auto& G0 = state.jointPositions().globalTransforms;
    std::vector<Marker> observations;
    std::vector<VertexSkinning> weights;
    std::vector<Float3> vertexWorld;
    for (int j = 0; j < input->getNumJoints(); ++j) {
        Marker m;
        m.joint = j;
        m.offset = {40, 10, -20};
        observations.push_back(m);
        VertexSkinning w;
        w.jointIndices = {j};
        w.weights = {1.0f};
        weights.push_back(w);
        vertexWorld.push_back(transformed(G0[static_cast<size_t>(j)], Float3{40, 10, -20}));
    }
    auto moved = bakeMarkers(MarkerBuffer(observations, 0), state, result, 0);
    const std::vector<VertexSkinning> remapped = remapSkinningWeights(weights, result);
    const auto& B0 = result.bakedState.jointPositions().globalTransforms;

    std::mt19937 rng(17);
    std::uniform_real_distribution<float> angle(-0.8f, 0.8f), shift(-300.0f, 300.0f);
    SkeletonState converter{std::shared_ptr<const Skeleton>(input)};
    double worst = 0;
    for (int trial = 0; trial < 6; ++trial) {
        std::vector<float> pose = zero;
        for (const Joint& J : input->joints)
            for (const Influence& inf : J.influences)
                // Millimetres whatever the translation's unit; the body's shape
                // (shared dofs, folded in by the bake) stays as baked.
                if ((J.type == 'r' || J.type == 't') && !input->dofs[static_cast<size_t>(inf.dof)].isShared())
                    pose[static_cast<size_t>(inf.dof)] =
                        J.type == 't' ? shift(rng) / (inf.weight != 0.0f ? inf.weight : 1.0f) : angle(rng);
        SkeletonState reference(std::shared_ptr<const Skeleton>(input), pose);
        std::vector<float> converted = pose;
        bakeScaleJoints(converted, result, converter, baked);
        std::vector<float> bakedPose(static_cast<size_t>(baked->getNumDofs()), 0.0f);
        for (size_t d = 0; d < converted.size(); ++d)
            if (result.dofMap[d] >= 0) bakedPose[static_cast<size_t>(result.dofMap[d])] = converted[d];
        SkeletonState driven(std::shared_ptr<const Skeleton>(baked), bakedPose);
        const auto& G = reference.jointPositions().globalTransforms;
        const auto& D = driven.jointPositions().globalTransforms;
        auto check = [&](const Float3& got, const Float3& want, const std::string& what) {
            const double e = distance(got, want);
            worst = std::max(worst, e);
            EXPECT_LT(e, 0.01) << what << " trial " << trial;
        };
        for (size_t m = 0; m < baked->markers.size(); ++m)
            check(driven.getMarkerPositions()[m], reference.getMarkerPositions()[m], "marker " + baked->markers[m].name);
        for (int j = 0; j < input->getNumJoints(); ++j) {
            const std::string name = input->joints[static_cast<size_t>(j)].name;
            // The partial frames inside the root's complex joint (its translation
            // before the rotations) have no baked counterpart once the root
            // follows the foot; what hangs on the root hangs on its last record.
            const Joint& J = input->joints[static_cast<size_t>(j)];
            const bool lastRecord = j == J.complexJointIndex + J.complexJointCount - 1;
            if (J.complexJointIndex == 0 && !lastRecord) continue;
            // A record the bake removes inside a complex joint (a bone length
            // before the joint's rotations) hands what hangs on it to the next
            // kept record, whose frame turns further, re-rooted or not.
            if (!lastRecord && baked->getJointIndex(name) < 0) continue;
            const Float3 want = transformed(G[static_cast<size_t>(j)], Float3{40, 10, -20});
            const Marker& o = moved->markers[static_cast<size_t>(j)];
            if (o.joint >= 0) check(transformed(D[static_cast<size_t>(o.joint)], o.offset), want, "observation on " + name);
            const VertexSkinning& w = remapped[static_cast<size_t>(j)];
            if (w.jointIndices.size() != 1) continue; // a joint no baked joint carries
            const size_t k = static_cast<size_t>(w.jointIndices[0]);
            const Float3 local = untransformed(B0[k], vertexWorld[static_cast<size_t>(j)]);
            check(transformed(D[k], local), want, "vertex on " + name);
        }
    }
    std::printf("largest attachment error %.3g mm\n", worst);
}

} // namespace

// A skeleton re-rooted on a foot: the frames along the reversed path carry the
// neighbour's attachments. The skeleton's markers, marker observations moved by
// bakeMarkers and rigid skin weights re-indexed by remapSkinningWeights all
// follow the posed source within 0.01 mm: on the test humanoid (the root's
// translations a complex joint of their own) and on our default character
// (translations in metres, a global scale and the rotations in one root joint,
// shared bone lengths).
TEST(BakeReroot, AttachmentsFollowTheFramesOfTheReversedPath) {
    for (const char* name : {"humanoid", "defaultLive"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<Skeleton> input;
        if (std::string(name) == "humanoid") {
            input = skeltest::makeHumanoid();
        } else {
            const std::string base = orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name;
            input = std::make_shared<Skeleton>();
            VellimIFileStream in(base + ".skel");
            loadSkeleton(*input, in, 1.0f);
            std::vector<float> scaling;
            input->loadParametersFile(base + ".dofs", scaling);
        }
        if (input->markers.empty()) {
            input->addKeypointMarkers();
            input->addFootMarkers();
        }
        checkAttachmentsOfReversedPath(input);
    }
}

// A result reused for a bake that takes the simple path (an AR tag on the
// actor) holds identity maps: the frame map of an earlier re-rooted bake into
// the same result no longer moves observations and skin weights.
TEST(BakeReroot, TheSimplePathLeavesNoFrameMapOfAnEarlierBake) {
    auto input = skeltest::makeHumanoid();
    input->setExportRoot(input->getJointIndex("LeftFoot_rz"));
    const std::vector<float> zero(static_cast<size_t>(input->getNumDofs()), 0.0f);
    BakeResult result;
    {
        SkeletonState state{std::shared_ptr<const Skeleton>(input)};
        bakeSkeleton(state, zero, bakeSkeletonOptions::forExport(*input), &result);
        ASSERT_NE(result.attachmentMap(), result.jointMap);
    }
    auto tagged = std::make_shared<Skeleton>(*input);
    SkeletonMarker tag;
    tag.name = "ARTag3";
    tag.parentJoint = tagged->getJointIndex("Head_rx");
    tagged->markers.push_back(tag);
    SkeletonState state{std::shared_ptr<const Skeleton>(tagged)};
    bakeSkeleton(state, zero, bakeSkeletonOptions::forExport(*tagged), &result);
    EXPECT_EQ(result.rerootJoint, -1);
    EXPECT_EQ(result.attachmentMap(), result.jointMap);

    const int leg = tagged->getJointIndex("LeftLeg_rz");
    Marker observation;
    observation.joint = leg;
    observation.offset = {40, 10, -20};
    auto moved = bakeMarkers(MarkerBuffer({observation}, 0), state, result, 0);
    ASSERT_EQ(moved->markers.size(), 1u);
    EXPECT_EQ(moved->markers[0].joint, leg);
    VertexSkinning w;
    w.jointIndices = {leg};
    w.weights = {1.0f};
    EXPECT_EQ(remapSkinningWeights({w}, result)[0].jointIndices, std::vector<int32_t>{leg});
}
