/*
 * Checks what a skeleton can tell about itself from its joint tree: facing direction, bounding
 * box, bone joints, blend shape dofs, markers and rest orientations. The skeletons are built in
 * code, either joint by joint with addJoint or as the standard humanoid, so the expected numbers
 * follow from a few simple offsets. The edge cases matter as much as the values, since some
 * queries answer with a zero vector, an inverted box or -1, and one throws.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace skeltest;

namespace {

// Compares component by component, so q and -q count as different although they are the same
// rotation. The expected values therefore fix the sign as well.
void expectQuaternion(const Float4& q, const Float4& expected) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], expected[k], 1e-5f) << "component " << k;
}

// Hips -> Spine (up) -> LeftArm (+x) and RightArm (-x): faces +z.
Skeleton facingPlusZ() {
    Skeleton s;
    const int hips = addJoint(s, "Hips_rx", -1, 'r', 'x');
    const int spine = addJoint(s, "Spine_rx", hips, 'r', 'x', {0, 100, 0});
    addJoint(s, "LeftArm_rx", spine, 'r', 'x', {10, 0, 0});
    addJoint(s, "RightArm_rx", spine, 'r', 'x', {-10, 0, 0});
    s.finalize();
    return s;
}

} // namespace

TEST(SkeletonQueries, FacingDirection) {
    // With the left arm at +x and the spine going up along +y, x cross y gives +z.
    Skeleton s = facingPlusZ();
    const Float3 f = s.getFacingDirection();
    EXPECT_FLOAT_EQ(f[0], 0.0f);
    EXPECT_FLOAT_EQ(f[1], 0.0f);
    EXPECT_FLOAT_EQ(f[2], 1.0f);
    // The standard body faces -z.
    const Float3 h = makeHumanoid()->getFacingDirection();
    EXPECT_FLOAT_EQ(h[2], -1.0f);
    // Without a spine and arms no direction can be found, and the result is the zero vector, so
    // callers must not normalise it blindly.
    Skeleton none;
    addJoint(none, "Hips_rx", -1, 'r', 'x');
    EXPECT_EQ(none.getFacingDirection(), (Float3{0, 0, 0}));
}

TEST(SkeletonQueries, BoundingBox) {
    Skeleton one;
    addJoint(one, "Hips_rx", -1, 'r', 'x');
    Float3 lo, hi;
    one.getBoundingBox(lo, hi);
    EXPECT_EQ(lo, (Float3{0, 0, 0}));
    EXPECT_EQ(hi, (Float3{0, 0, 0}));
    Skeleton empty;
    empty.getBoundingBox(lo, hi);
    // With nothing to enclose, the box stays inverted: the low corner is the largest float and the
    // high corner the smallest.
    EXPECT_EQ(lo[1], 3.4028235e38f);
    EXPECT_EQ(hi[1], -3.4028235e38f);
    Proxy p;
    // The proxy hangs on the joint at the origin, so the box spans both points: y from -30 to 0
    // and z from 0 to 4.
    p.jointIndex = 0;
    p.position = {0, -30, 4};
    one.setProxies({p}, true);
    one.getBoundingBox(lo, hi);
    EXPECT_EQ(lo, (Float3{0, -30, 0}));
    EXPECT_EQ(hi, (Float3{0, 0, 4}));
}

TEST(SkeletonQueries, BoneJointsOfTheHumanoid) {
    auto s = makeHumanoid();
    std::vector<int32_t> bones;
    std::unordered_map<uint32_t, uint32_t> positions;
    s->collectBoneJoints(bones, positions);
    std::vector<std::string> names;
    for (int32_t b : bones) names.push_back(dofNameToJointName(s->joints[static_cast<size_t>(b)].name));
    const std::vector<std::string> expected = {
        "Hips",         "Spine",       "Spine3",       "Neck",          "Head",         "LeftShoulder",
        "LeftArm",      "LeftForeArm", "LeftHand",     "LeftUpLeg",     "LeftLeg",      "LeftFoot",
        "LeftToeBase",  "LeftFootEE",  "RightShoulder", "RightArm",     "RightForeArm", "RightHand",
        "RightUpLeg",   "RightLeg",    "RightFoot",    "RightToeBase",  "RightFootEE"};
    EXPECT_EQ(names, expected);
    // The map is the inverse of the list: it leads from a joint index to its place in bones.
    for (size_t i = 0; i < bones.size(); ++i) EXPECT_EQ(positions.at(static_cast<uint32_t>(bones[i])), i);
}

TEST(SkeletonQueries, BlendShapeDofsAndMarkers) {
    Skeleton s;
    s.resizeDofs(52);
    for (int d = 0; d < 52; ++d) s.setDofName(d, d >= 40 ? "shape" + std::to_string(d) + "_bs" : "dof");
    // A name that consists of the suffix alone does not count, so the result is 40 and not 10.
    s.setDofName(10, "_bs");
    EXPECT_EQ(s.firstBlendShapeDof(), 40);
    // Dofs 40 to 51 were twelve shapes. With 51 dofs at most eleven can remain, and the query
    // reports none.
    s.resizeDofs(51);
    EXPECT_EQ(s.firstBlendShapeDof(), -1);

    SkeletonMarker m;
    m.name = "Nose";
    s.markers = {m, m, m};
    s.markers[2].name = "Chin";
    // The first range covers markers 0 and 1, the second only marker 2. Results are indices into
    // the full list, and the first match wins. An absent name gives -1, but an unknown
    // sub-skeleton id throws.
    SubSkeleton a, b;
    a.numMarkers = 2;
    b.markerOffset = 2;
    b.numMarkers = 1;
    s.subSkeletons[1] = a;
    s.subSkeletons[2] = b;
    EXPECT_EQ(s.findMarker("Nose", 1), 0);
    EXPECT_EQ(s.findMarker("Chin", 2), 2);
    EXPECT_EQ(s.findMarker("Nose", 2), -1);
    EXPECT_THROW(s.findMarker("Nose", 3), VellimException);
}

// Quaternions are in x, y, z, w order. Spine's value has w = 0, a half turn about the diagonal
// between y and z: it swaps those axes and flips x.
TEST(RestOrientations, BoneDirectionsFacingAndStoredOrientations) {
    Skeleton s = facingPlusZ();
    std::vector<Float4> q;
    std::vector<std::string> names;
    s.computeRestOrientations(q, 0, &names);
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(names, (std::vector<std::string>{"Hips", "Spine", "LeftArm", "RightArm"}));
    // Hips points up with the body facing +z: frame columns (0,1,0), (0,0,1), (1,0,0).
    expectQuaternion(q[0], {0.5f, 0.5f, 0.5f, 0.5f});
    // Spine's two children cancel out.
    expectQuaternion(q[1], {0.0f, 0.7071068f, 0.7071068f, 0.0f});

    // Stored orientations replace the computed ones and are found by joint name without the dof
    // suffix. The squares add up to 0.95, so the exact comparison also shows that the values are
    // not normalised.
    for (const std::string& n : names) s.streamJointOrientations[n] = Float4{0.1f, 0.2f, 0.3f, 0.9f};
    s.computeRestOrientations(q, 0);
    for (const Float4& x : q) EXPECT_EQ(x, (Float4{0.1f, 0.2f, 0.3f, 0.9f}));
}

TEST(RestOrientations, FromRotationAxes) {
    Skeleton s;
    int j = addJoint(s, "Root_tx", -1, 't', 'x');
    j = addJoint(s, "Root_ty", j, 't', 'y');
    const int arm = addJoint(s, "Arm_rz", j, 'r', 'z', {0, 100, 0});
    addJoint(s, "Arm_rx", arm, 'r', 'x');
    s.finalize();
    std::vector<Float4> q;
    s.computeRestOrientations(q, 1);
    // Four dofs make two joints, Root and Arm. Root has only translations, hence no rotation axes,
    // and gets the identity.
    ASSERT_EQ(q.size(), 2u);
    expectQuaternion(q[0], {0, 0, 0, 1});
    // Columns z, x and z x x = y: the rotation that maps x to z, y to x and z to
    // y, in the sign the trace-based conversion gives it.
    expectQuaternion(q[1], {0.5f, 0.5f, 0.5f, -0.5f});
}
