/*
 * Binds a small tube-like arm mesh to a three-joint skeleton and checks how the vertices and
 * normals follow the joints. A Character takes a mesh and a skeleton, then skinning weights, and
 * applyToSkinning writes the mesh deformed by a skeleton state into an output buffer. That state
 * has to share the character's own skeleton object, and the output buffer is sized on its first
 * use and carries the previous positions from pass to pass. Expected values come from hand-worked
 * points, from a second character or from a separate Python computation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/AllocationCount.h"
#include "core/testutil/LogCapture.h"

namespace {

// One joint of the test arm. The offset is relative to the parent, so in the zero pose the forearm
// sits at x = -150 - 280 = -430 and the hand at -680. The same table builds the skeleton and feeds
// the Python check, which keeps the two in step.
struct ArmJoint {
    int parent;
    Float3 offset;
    char axis;
};
// Upper arm, forearm and hand of a left arm held out sideways (-x).
const ArmJoint ARM[] = {{-1, {-150, 1400, 0}, 'z'}, {0, {-280, 0, 0}, 'z'}, {1, {-250, 0, 0}, 'x'}};

std::shared_ptr<Skeleton> makeArm() {
    auto s = std::make_shared<Skeleton>();
    const char* names[] = {"LeftArm_rz", "LeftForeArm_rz", "LeftHand_rx"};
    // Parents stand before their children in the table. Each joint has one rotation, so a pose is
    // three angles in this order.
    for (int i = 0; i < 3; ++i) skeltest::addJoint(*s, names[i], ARM[i].parent, 'r', ARM[i].axis, ARM[i].offset);
    s->finalize();
    return s;
}

// Pairs of joint index and weight, stored as given: nothing is sorted, merged or scaled to a sum
// of 1.
VertexSkinning influence(std::initializer_list<std::pair<int, float>> entries) {
    VertexSkinning v;
    for (const auto& e : entries) {
        v.jointIndices.push_back(e.first);
        v.weights.push_back(e.second);
    }
    return v;
}

struct ArmMesh {
    std::shared_ptr<MeshBuffer> mesh;
    std::vector<VertexSkinning> weights;
};

// Vertices around the arm from the shoulder to the wrist; the elbow region
// blends upper arm and forearm, the last vertex has no weights.
ArmMesh makeArmMesh() {
    // Eleven rings of two vertices and one loose vertex make 23. Ring i has vertices 2i and 2i +
    // 1.
    ArmMesh a;
    std::vector<Float3> v, n;
    for (int i = 0; i <= 10; ++i) {
        const float x = -150.0f - 55.0f * float(i);
        v.push_back(Float3{x, 1440, 10});
        n.push_back(Float3{0, 1, 0});
        v.push_back(Float3{x, 1400, -40});
        n.push_back(Float3{0, 0, -1});
        const float t = float(i) / 10.0f; // 0 at the shoulder, 1 at the wrist
        // Rings 4 to 6 list both joints: ring 4 is wholly on the upper arm, ring 5 half and half,
        // ring 6 practically all on the forearm. The other rings list one joint.
        VertexSkinning w = t < 0.4f ? influence({{0, 1.0f}})
                           : t > 0.6f ? influence({{1, 1.0f}})
                                      : influence({{0, 1.0f - (t - 0.4f) / 0.2f}, {1, (t - 0.4f) / 0.2f}});
        a.weights.push_back(w);
        a.weights.push_back(w);
    }
    v.push_back(Float3{-300, 1500, 30});
    n.push_back(Float3{1, 0, 0});
    a.weights.push_back(VertexSkinning());
    std::vector<Int3> f;
    // Two triangles for each pair of neighbouring rings. The last round is i = 18, which uses
    // vertices 18 to 21, so the loose vertex 22 is in no face.
    for (int i = 0; i + 3 < int(v.size()); i += 2) {
        f.push_back(Int3{i, i + 1, i + 2});
        f.push_back(Int3{i + 1, i + 3, i + 2});
    }
    a.mesh = std::make_shared<MeshBuffer>(v, n, f, "arm", 0);
    return a;
}

// Asks the same interpreter that later runs the check script. The exit status is 0 only if numpy
// can be imported.
bool havePythonNumpy() { return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0; }

} // namespace

TEST(Character, ConstructionBindsAndRenames) {
    auto s = makeArm();
    ArmMesh a = makeArmMesh();
    Character c1(a.mesh, s, "first");
    // There is one entry per vertex before any weights are set, and they are empty.
    EXPECT_EQ(c1.skinningWeights.size(), a.mesh->vertices.size());
    EXPECT_EQ(c1.inverseBindMatrices.size(), 3u);
    // Inverse bind of the forearm: its zero-pose position moves to the origin.
    const Transform4f& ib = c1.inverseBindMatrices[1];
    // Elements 12 and 13 are the x and y translation, the negated zero-pose position (-430, 1400).
    EXPECT_NEAR(ib[12], 430.0f, 1e-3);
    EXPECT_NEAR(ib[13], -1400.0f, 1e-3);
    Character c2(nullptr, s, "second");
    EXPECT_EQ(s->name, "second");
    // The name is kept in the skeleton, so characters that share one also share its name, and the
    // latest change wins for both.
    EXPECT_EQ(c1.getName(), "second");
    c1.setName("third");
    EXPECT_EQ(c2.getName(), "third");
}

TEST(Character, SetSkinningWeightsChecks) {
    auto s = makeArm();
    ArmMesh a = makeArmMesh();
    Character c(a.mesh, s, "arm");
    std::vector<VertexSkinning> w = a.weights;
    // One entry fewer than the mesh has vertices, 22 against 23.
    w.pop_back();
    EXPECT_THROW(c.setSkinningWeights(w), VellimException);
    w = a.weights;
    // The skeleton has joints 0 to 2, so 3 is the first invalid index. It stands in the second
    // entry, hence weight 1 in the message.
    w[4] = influence({{1, 0.5f}, {3, 0.5f}});
    try {
        c.setSkinningWeights(w);
        FAIL() << "joint equal to the joint count accepted";
    } catch (const VellimException& e) {
        EXPECT_STREQ(e.what(), "Skinning weight 1 for vertex 4 has invalid parent joint 3...");
    }
    // Nothing had been accepted before, so the entry must still be empty: a refused set leaves no
    // part of itself behind.
    EXPECT_TRUE(c.skinningWeights[4].jointIndices.empty()); // previous weights kept
    c.setSkinningWeights(a.weights);
    EXPECT_EQ(c.skinningWeights[4].jointIndices, a.weights[4].jointIndices);

    Character noMesh(nullptr, s, "arm");
    LogCapture log;
    // Without a mesh there is no vertex count to check against, and the call logs a message
    // instead of throwing.
    noMesh.setSkinningWeights(a.weights);
    EXPECT_EQ(log.count("setSkinningWeights: no baseMesh!"), 1);
}

TEST(Character, ZeroPoseReproducesTheBaseMesh) {
    auto s = makeArm();
    ArmMesh a = makeArmMesh();
    Character c(a.mesh, s, "arm");
    c.setSkinningWeights(a.weights);
    SkeletonState state{std::shared_ptr<const Skeleton>(s)};
    state.resetPose();
    // Starts with one vertex on purpose, so the size does not fit the base mesh.
    auto out = std::make_shared<MeshBuffer>(1, 0, "small", 0);
    c.applyToSkinning(state, out);
    ASSERT_EQ(out->vertices.size(), a.mesh->vertices.size()); // replaced by a copy first
    for (size_t i = 0; i < out->vertices.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            // In the zero pose each joint's transform cancels its inverse bind, and the weights of
            // a weighted vertex sum to 1, so positions and normals return to rest.
            EXPECT_NEAR(out->vertices[i][k], a.mesh->vertices[i][k], 1e-3) << i;
            EXPECT_NEAR(out->normals[i][k], a.mesh->normals[i][k], 1e-5) << i;
        }
}

TEST(Character, WeightsAreNotNormalisedAndUnweightedVerticesStay) {
    auto s = makeArm();
    // Three vertices at the same place, so that any difference in the result comes from their
    // weights alone.
    auto mesh = std::make_shared<MeshBuffer>(std::vector<Float3>{{-530, 1400, 0}, {-530, 1400, 0}, {-530, 1400, 0}},
                                             std::vector<Float3>{}, std::vector<Int3>{{0, 1, 2}}, "m", 0);
    Character c(mesh, s, "arm");
    c.setSkinningWeights({influence({{1, 1.0f}}), influence({{1, 0.5f}}), VertexSkinning()});
    // Elbow bent by a quarter turn about z: the point 100 mm beyond the elbow
    // along -x swings to 100 mm below it.
    SkeletonState state(std::shared_ptr<const Skeleton>(s), std::vector<float>{0.0f, float(M_PI / 2), 0.0f});
    auto out = std::make_shared<MeshBuffer>();
    c.applyToSkinning(state, out);
    EXPECT_NEAR(out->vertices[0][0], -430.0f, 1e-3);
    EXPECT_NEAR(out->vertices[0][1], 1300.0f, 1e-3);
    // The first vertex lands on (-430, 1300). With a weight of 0.5 and no scaling up, this one
    // gets (-215, 650).
    EXPECT_NEAR(out->vertices[1][0], -215.0f, 1e-3); // half of the transformed position
    EXPECT_NEAR(out->vertices[1][1], 650.0f, 1e-3);
    EXPECT_EQ(out->vertices[2], (Float3{-530, 1400, 0})); // no weights: rest position
    EXPECT_TRUE(out->normals.empty()); // base without normals leaves them alone
    // On the first pass the output has no positions of its own yet, so the previous ones are those
    // of the base mesh.
    EXPECT_EQ(out->previousVertices[0], (Float3{-530, 1400, 0}));
}

TEST(Character, RefusesAStateOfAnotherSkeleton) {
    auto s = makeArm();
    ArmMesh a = makeArmMesh();
    Character c(a.mesh, s, "arm");
    // The copy has the same joints and offsets and is refused all the same: what counts is the
    // skeleton object, not its contents.
    auto copy = std::make_shared<Skeleton>(*s);
    SkeletonState other{std::shared_ptr<const Skeleton>(copy)};
    other.resetPose();
    auto out = std::make_shared<MeshBuffer>();
    try {
        c.applyToSkinning(other, out);
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_STREQ(e.what(), "Tried to apply wrong skeleton state to skinning...");
    }
    // This state refers to the right skeleton, but was made from a plain pointer instead of a
    // shared one, and is refused too.
    SkeletonState raw(s.get());
    raw.resetPose();
    EXPECT_THROW(c.applyToSkinning(raw, out), VellimException);
    // The refusal comes before the output is sized or written.
    EXPECT_TRUE(out->vertices.empty());
}

// The bent arm against an independent linear-blend computation in numpy.
TEST(Character, BentElbowMatchesIndependentSkinning) {
    if (!havePythonNumpy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy not available";
    auto s = makeArm();
    ArmMesh a = makeArmMesh();
    Character c(a.mesh, s, "arm");
    c.setSkinningWeights(a.weights);
    const std::vector<float> pose{0.3f, 1.2f, -0.4f};
    SkeletonState state(std::shared_ptr<const Skeleton>(s), pose);
    auto out = std::make_shared<MeshBuffer>();
    c.applyToSkinning(state, out);

    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/lbs_in.txt", res = dir + "/lbs_out.txt";
    {
        std::ofstream f(in);
        // Nine significant digits are enough to bring a float back exactly, so the script works on
        // the same input.
        f.precision(9);
        for (int j = 0; j < 3; ++j)
            f << "joint " << ARM[j].parent << " " << ARM[j].offset[0] << " " << ARM[j].offset[1] << " "
              << ARM[j].offset[2] << " " << (ARM[j].axis == 'x') << " " << (ARM[j].axis == 'y') << " "
              << (ARM[j].axis == 'z') << " " << pose[size_t(j)] << "\n";
        // Position and normal are followed by pairs of joint and weight. The loose vertex has no
        // pairs, and its line ends after the normal.
        for (size_t i = 0; i < a.mesh->vertices.size(); ++i) {
            const Float3& p = a.mesh->vertices[i];
            const Float3& n = a.mesh->normals[i];
            f << "vertex " << p[0] << " " << p[1] << " " << p[2] << " " << n[0] << " " << n[1] << " " << n[2];
            for (size_t k = 0; k < a.weights[i].jointIndices.size(); ++k)
                f << " " << a.weights[i].jointIndices[k] << " " << a.weights[i].weights[k];
            f << "\n";
        }
    }
    const std::string cmd = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/lbs_check.py < " + in + " > " + res;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream r(res);
    size_t i = 0;
    for (std::string line; std::getline(r, line); ++i) {
        // Stops before a surplus line of the result would index past the mesh. Too few lines are
        // caught by the count after the loop.
        ASSERT_LT(i, out->vertices.size());
        std::istringstream t(line);
        float e[6];
        for (float& x : e) t >> x;
        for (int k = 0; k < 3; ++k) {
            // Six numbers per line, position then normal. Positions may differ by 0.02 mm, while
            // normals, being of unit size, get a much tighter limit.
            EXPECT_NEAR(out->vertices[i][k], e[k], 0.02f) << "vertex " << i;
            EXPECT_NEAR(out->normals[i][k], e[3 + k], 1e-4f) << "normal " << i;
        }
    }
    EXPECT_EQ(i, out->vertices.size());
    // The bend really moved the forearm.
    EXPECT_GT(std::fabs(out->vertices[20][1] - a.mesh->vertices[20][1]), 100.0f);
}

TEST(Character, SkinningAFrameDoesNotAllocate) {
    auto s = makeArm();
    ArmMesh a = makeArmMesh();
    Character c(a.mesh, s, "arm");
    c.setSkinningWeights(a.weights);
    SkeletonState state(std::shared_ptr<const Skeleton>(s), std::vector<float>{0.1f, 0.2f, 0.3f});
    auto out = std::make_shared<MeshBuffer>();
    c.applyToSkinning(state, out); // sizes the output once
    std::vector<float> pose{0.1f, 0.2f, 0.3f};
    // Read after the weights, the state, the pose and the sized output exist, so only the frames
    // in the loop are counted.
    const long before = orvanti_test::allocationCount.load();
    for (int frame = 0; frame < 20; ++frame) {
        // Changed in place, since building a new pose vector here would itself allocate.
        pose[1] += 0.05f;
        state.update(pose);
        c.applyToSkinning(state, out);
    }
    EXPECT_EQ(orvanti_test::allocationCount.load() - before, 0);
}

// Replaced weights take effect at once; each pass keeps the positions of the
// one before; skinning into the base mesh itself deforms it like skinning into
// a separate mesh.
TEST(Character, NewWeightsPreviousPositionsAndSkinningInPlace) {
    auto s = makeArm();
    ArmMesh a = makeArmMesh();
    Character c(a.mesh, s, "arm");
    c.setSkinningWeights(a.weights);
    SkeletonState bent(std::shared_ptr<const Skeleton>(s), std::vector<float>{0.3f, 0.9f, -0.4f});
    SkeletonState other(std::shared_ptr<const Skeleton>(s), std::vector<float>{-0.2f, 0.5f, 0.1f});
    auto out = std::make_shared<MeshBuffer>();
    c.applyToSkinning(bent, out);
    // A copy, because the next pass overwrites the vertices and moves these to the previous
    // positions.
    const std::vector<Float3> first = out->vertices;
    c.applyToSkinning(other, out);
    EXPECT_EQ(out->previousVertices, first);
    EXPECT_NE(out->vertices, first);

    // Every vertex carried by the hand alone now.
    std::vector<VertexSkinning> hand(a.weights.size(), influence({{2, 1.0f}}));
    c.setSkinningWeights(hand);
    auto handOut = std::make_shared<MeshBuffer>();
    c.applyToSkinning(bent, handOut);
    // The second character never held the old weights, so equal results show that nothing of them
    // lingers in the first. It gets its own copy of the mesh because that copy is deformed later,
    // while a.mesh stays at rest for the comparison.
    auto fresh = std::make_shared<MeshBuffer>(*a.mesh);
    Character d(fresh, s, "arm");
    d.setSkinningWeights(hand);
    auto expected = std::make_shared<MeshBuffer>();
    d.applyToSkinning(bent, expected);
    EXPECT_EQ(handOut->vertices, expected->vertices);
    EXPECT_EQ(handOut->normals, expected->normals);

    // Into the base mesh itself.
    d.applyToSkinning(bent, fresh);
    EXPECT_EQ(fresh->vertices, expected->vertices);
    EXPECT_EQ(fresh->normals, expected->normals);
    // The previous positions must be the rest positions from before the pass, not the new ones
    // written over them.
    EXPECT_EQ(fresh->previousVertices, a.mesh->vertices);
}
