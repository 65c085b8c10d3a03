// Bone directions towards mapped children and the orientation offset of one
// joint pair, on small hand-made skeletons.
#include <cmath>

#include <Eigen/Geometry>

#include "core/skeleton/SkeletonState.h"
#include "opt/OptTestUtil.h"
#include "opt/retargeting/RetargetingGeometry.h"
#include "opt/retargeting/RetargetingTestUtil.h"

namespace {
using opttest::addDofJoint;

Eigen::Vector3f v3(const Float3& f) { return Eigen::Vector3f(f[0], f[1], f[2]); }

// A ball joint of three rotation records about x, y and z; returns the last.
int ball(Skeleton& s, const std::string& name, int parent, Float3 offset) {
    // The first record alone carries the offset; the other two sit at zero distance, so all three
    // share one position. Children attach to the returned z record and thus follow all three
    // rotations.
    int j = addDofJoint(s, name + "_rx", parent, 'r', 'x', offset, {1, 0, 0});
    j = addDofJoint(s, name + "_ry", j, 'r', 'y', {0, 0, 0}, {0, 1, 0});
    return addDofJoint(s, name + "_rz", j, 'r', 'z', {0, 0, 0}, {0, 0, 1});
}

// An arm with a hand and five finger roots; the index finger has a second segment.
std::shared_ptr<Skeleton> makeHand() {
    // In the zero pose positions are sums of offsets: the hand is at x = 100, the thumb root at
    // (110, 0, 20), and the four finger roots at x = 130 with z = 10, 0, -10 and -20. The expected
    // centroids in the tests follow from these.
    auto s = std::make_shared<Skeleton>();
    const int arm = ball(*s, "LeftArm", -1, {0, 0, 0});
    const int hand = ball(*s, "LeftHand", arm, {100, 0, 0});
    const int thumb = ball(*s, "LeftHandThumb1", hand, {10, 0, 20});
    ball(*s, "LeftHandThumb2", thumb, {10, 0, 0});
    const int index = ball(*s, "LeftHandIndex1", hand, {30, 0, 10});
    ball(*s, "LeftHandIndex2", index, {10, 0, 0});
    ball(*s, "LeftHandMiddle1", hand, {30, 0, 0});
    ball(*s, "LeftHandRing1", hand, {30, 0, -10});
    ball(*s, "LeftHandPinky1", hand, {30, 0, -20});
    s->finalize();
    return s;
}

std::unordered_set<int> records(const Skeleton& s, std::initializer_list<const char*> names) {
    std::unordered_set<int> out;
    for (const char* n : names) {
        // An unknown name gives a negative index. The failure is reported here with the name, so a
        // misspelt record does not pass as an unmapped one.
        const int i = s.getJointIndex(n);
        EXPECT_GE(i, 0) << n;
        out.insert(i);
    }
    return out;
}

// The state shares ownership of the skeleton, so it stays usable when the caller's pointer goes
// away.
SkeletonState zeroState(const std::shared_ptr<Skeleton>& s) {
    SkeletonState st{std::shared_ptr<const Skeleton>(s)};
    st.resetPose();
    return st;
}
} // namespace

// The search goes down from a joint and stops on each branch at the first mapped record; the
// result is the mean position of those found. With all five roots mapped the thumb is dropped,
// giving z = (10 + 0 - 10 - 20) / 4 = -5. From the arm, the mapped hand hides the fingers behind
// it: x stays 100, where averaging all three would give 120.
TEST(AnalyseHandChain, NearestMappedDescendants) {
    auto hand = makeHand();
    const SkeletonState state = zeroState(hand);
    const std::initializer_list<const char*> allRoots = {"LeftHandThumb1_rz", "LeftHandIndex1_rz", "LeftHandMiddle1_rz",
                                                         "LeftHandRing1_rz", "LeftHandPinky1_rz"};
    struct Case {
        const char* what;
        const char* joint;
        std::unordered_set<int> mapped;
        // Number of joints that went into the centroid, not of those mapped: thumb plus one finger
        // gives 1. With 0 the point is the origin.
        int count;
        Float3 centroid;
    };
    const Case cases[] = {
        {"five finger roots, thumb left out", "LeftHand_rz", records(*hand, allRoots), 4, {130, 0, -5}},
        {"thumb and one finger", "LeftHand_rz", records(*hand, {"LeftHandThumb1_rz", "LeftHandIndex1_rz"}), 1,
         {130, 0, 10}},
        {"thumb alone stays", "LeftHand_rz", records(*hand, {"LeftHandThumb1_rz"}), 1, {110, 0, 20}},
        {"nothing mapped", "LeftHand_rz", {}, 0, {0, 0, 0}},
        {"below an unmapped joint", "LeftHand_rz", records(*hand, {"LeftHandIndex2_rz"}), 1, {140, 0, 10}},
        {"a mapped child ends its branch", "LeftHand_rz",
         records(*hand, {"LeftHandIndex1_rz", "LeftHandIndex2_rz"}), 1, {130, 0, 10}},
        {"grandchildren behind a mapped child", "LeftArm_rz",
         records(*hand, {"LeftHand_rz", "LeftHandIndex1_rz", "LeftHandMiddle1_rz"}), 1, {100, 0, 0}},
        {"joints of other branches", "LeftHandThumb1_rz", records(*hand, {"LeftHandIndex1_rz"}), 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no case expects, so a count that is never written cannot pass for a 0.
        int count = -1;
        const Float3 p = analyseHandChain(state, hand->getJointIndex(c.joint), count, c.mapped);
        EXPECT_EQ(count, c.count);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.centroid[k], 1e-4);
    }
}

TEST(AnalyseHandChain, RunsWithoutParentAreNotDescendants) {
    // A second root after the hand: it hangs from nothing and is never counted.
    auto s = std::make_shared<Skeleton>();
    const int arm = ball(*s, "LeftArm", -1, {0, 0, 0});
    ball(*s, "LeftHand", arm, {100, 0, 0});
    ball(*s, "Prop", -1, {0, 500, 0});
    s->finalize();
    int count = -1;
    // Both records are mapped, and the second root follows the arm in joint order. Taking all
    // later joints for descendants would give 2.
    analyseHandChain(zeroState(s), arm, count, records(*s, {"LeftHand_rz", "Prop_rz"}));
    EXPECT_EQ(count, 1);
}

// The axis has to lie along the line from the joint to its mapped child, in either direction; 45
// degrees off is already too far. The record must also be a rotation.
TEST(HasRotationAxisAlongChildren, Cases) {
    struct Case {
        const char* what;
        Float3 childOffset;
        Float3 axis; // of the parent's only rotation record
        char type;
        bool expected;
    };
    const Case cases[] = {
        {"axis along the child", {100, 0, 0}, {1, 0, 0}, 'r', true},
        {"either sign", {100, 0, 0}, {-1, 0, 0}, 'r', true},
        {"axis across the child", {100, 0, 0}, {0, 1, 0}, 'r', false},
        {"diagonal child", {100, 100, 0}, {1, 0, 0}, 'r', false},
        {"translation only", {100, 0, 0}, {1, 0, 0}, 't', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = std::make_shared<Skeleton>();
        const int root = ball(*s, "Root", -1, {0, 0, 0});
        // Root has an x rotation as well, which lies along the child in the across and translation
        // cases. Both expect false, so the records of the parent must not count for this joint.
        const int p = addDofJoint(*s, "Arm", root, c.type, '-', {0, 50, 0}, c.axis);
        ball(*s, "Hand", p, c.childOffset);
        s->finalize();
        // The state's pose plays no part: the test runs in the zero pose.
        SkeletonState posed{std::shared_ptr<const Skeleton>(s), std::vector<float>(size_t(s->getNumDofs()), 0.7f)};
        EXPECT_EQ(hasRotationAxisAlongChildren(posed, p, records(*s, {"Hand_rz"})), c.expected);
    }
}

namespace {
// Root -> Bone -> BoneTip at `childOffset`. The bone's rotation records have
// the given axes; its last record may carry a name of its own.
struct BoneSkeleton {
    std::shared_ptr<Skeleton> skel;
    // Index of the bone's last rotation record, the one that may be renamed and to which the tip
    // is attached.
    int bone = -1;
};
BoneSkeleton makeBone(const std::string& boneName, Float3 childOffset, std::vector<Float3> axes = {},
                      Float3 firstOffset = {100, 0, 0}, const std::string& lastName = std::string()) {
    // An empty list means the plain x, y, z axes. At most three axes are possible, since the
    // record names take their letter from "xyz".
    if (axes.empty()) axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    BoneSkeleton b;
    b.skel = std::make_shared<Skeleton>();
    // Root's -100 and the default first offset of 100 cancel out, so the bone starts at the origin
    // and runs along +x from its parent.
    int j = ball(*b.skel, "Root", -1, {-100, 0, 0});
    for (size_t k = 0; k < axes.size(); ++k) {
        std::string name = boneName + "_r" + std::string(1, "xyz"[k]);
        if (k + 1 == axes.size() && !lastName.empty()) name = lastName;
        // As in ball(), the offset belongs to the first record, so the bone's records all turn
        // about one point.
        j = addDofJoint(*b.skel, name, j, 'r', '-', k == 0 ? firstOffset : Float3{0, 0, 0}, axes[k]);
    }
    b.bone = j;
    ball(*b.skel, boneName + "Tip", j, childOffset);
    b.skel->finalize();
    return b;
}

Eigen::Matrix3f geometry(const BoneSkeleton& target, const BoneSkeleton& source, const Eigen::Matrix3f& M,
                         bool mapTips = true) {
    const SkeletonState t = zeroState(target.skel);
    const SkeletonState s = zeroState(source.skel);
    // The bones themselves are always mapped. With the tips added each bone has one mapped child
    // to point at; without them its direction has to come from its parent.
    std::unordered_set<int> mt{target.bone}, ms{source.bone};
    if (mapTips) {
        // makeBone() adds the tip last, so the highest index is the tip's z record. Joints added
        // after the tip would break this.
        mt.insert(target.skel->getNumJoints() - 1);
        ms.insert(source.skel->getNumJoints() - 1);
    }
    return computeJointMappingGeometry(t, target.bone, s, source.bone, M, mt, ms);
}

// Compares without tolerance, for the cases where M has to come back untouched and not multiplied
// by a nearly neutral turn.
bool exactlyEqual(const Eigen::Matrix3f& a, const Eigen::Matrix3f& b) { return (a.array() == b.array()).all(); }

constexpr float PI = 3.14159265358979f;
} // namespace

TEST(JointMappingGeometry, BoneAlignment) {
    const Eigen::Matrix3f I = Eigen::Matrix3f::Identity();
    const Eigen::Matrix3f turn = Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitZ()).toRotationMatrix();
    struct Case {
        const char* what;
        Float3 targetChild, sourceChild;
        bool mapTips;
        Float3 sourceFrom; // offset of the source bone from its parent
        Eigen::Matrix3f M;
        // Bone directions the result is checked against, normalized before use. In the row without
        // mapped children they are the offsets from the parents, x and y, and the tip offsets of
        // 50 and 80 play no part.
        Eigen::Vector3f targetDir, sourceDir;
    };
    const Case cases[] = {
        {"a quarter turn", {50, 0, 0}, {0, 80, 0}, true, {100, 0, 0}, I, {1, 0, 0}, {0, 1, 0}},
        {"M is applied first", {50, 0, 0}, {0, 80, 0}, true, {100, 0, 0}, turn, {1, 0, 0}, {0, 1, 0}},
        {"one mapped child is never snapped", {50, 50, 0}, {60, 60, 0}, true, {100, 0, 0}, I, {1, 1, 0}, {1, 1, 0}},
        {"opposite bones turn half round", {50, 0, 0}, {-80, 0, 0}, true, {100, 0, 0}, I, {1, 0, 0}, {-1, 0, 0}},
        {"without mapped children the bones run from their parents", {0, 50, 0}, {0, 0, 80}, false, {0, 100, 0}, I,
         {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Eigen::Matrix3f R =
            geometry(makeBone("Bone", c.targetChild), makeBone("Bone", c.sourceChild, {}, c.sourceFrom), c.M, c.mapTips);
        // R is M with the turn from the target bone (through M) onto the source bone in front.
        const Eigen::Vector3f dT = c.M * c.targetDir.normalized();
        // With R = turn * M, multiplying by the inverse of M leaves the turn alone. In the row
        // with M, the target bone x is first carried to (cos 0.3, sin 0.3, 0), and the turn covers
        // the remaining 90 degrees less 0.3 radians.
        const Eigen::Vector3f landed = (R * c.M.inverse()) * dT;
        // Compares where the bone lands rather than R itself: for opposite bones any axis across
        // the bone gives a valid half turn, so R is not unique.
        EXPECT_NEAR((landed - c.sourceDir.normalized()).norm(), 0.0f, 1e-4) << landed.transpose();
        // The landing test looks at one direction; this one rules out scaling or shearing in the
        // others.
        EXPECT_TRUE(R.isUnitary(1e-4));
    }
    // Bones within the alignment threshold give M itself.
    EXPECT_TRUE(exactlyEqual(geometry(makeBone("Bone", {50, 0, 0}), makeBone("Bone", {80, 0, 0}), I), I));
    // This child lies where M = turn carries the target's x axis, so the bones already agree once
    // M is applied, although they differ by 0.3 radians before it.
    const Float3 turned{80 * std::cos(0.3f), 80 * std::sin(0.3f), 0};
    EXPECT_TRUE(exactlyEqual(geometry(makeBone("Bone", {50, 0, 0}), makeBone("Bone", turned), turn), turn));
}

TEST(JointMappingGeometry, SnappingToAJointAxis) {
    // Two mapped children; the parent's x axis lies along its own mapped child
    // (the bone), so the bone's direction snaps to the bone's own axis nearest
    // the children's centroid.
    auto makeForked = [](float y) {
        // The tips' z offsets of 10 and -10 cancel out, so the centroid direction is (50, y, 0).
        // At y = 30 it is about 31 degrees from x; at y = 50 it is as far from x as from y.
        auto s = std::make_shared<Skeleton>();
        const int root = ball(*s, "Root", -1, {-100, 0, 0});
        const int j = ball(*s, "Bone", root, {100, 0, 0});
        ball(*s, "TipA", j, {50, y, 10});
        ball(*s, "TipB", j, {50, y, -10});
        s->finalize();
        return s;
    };
    auto target = makeForked(30); // centroid direction (50, 30, 0): nearest axis x
    auto source = makeForked(50);
    SkeletonState t = zeroState(target), s = zeroState(source);
    const std::unordered_set<int> mt = records(*target, {"Bone_rz", "TipA_rz", "TipB_rz"});
    const std::unordered_set<int> ms = records(*source, {"Bone_rz", "TipA_rz", "TipB_rz"});
    const Eigen::Matrix3f R = computeJointMappingGeometry(t, target->getJointIndex("Bone_rz"), s,
                                                          source->getJointIndex("Bone_rz"), Eigen::Matrix3f::Identity(), mt, ms);
    // The target's direction snaps to x while the source keeps its diagonal, so R turns x by the
    // full 45 degrees. Without the snap the turn would be 45 - 31 = 14 degrees, and x would land
    // well short of the diagonal.
    EXPECT_NEAR(((R * Eigen::Vector3f::UnitX()) - Eigen::Vector3f(1, 1, 0).normalized()).norm(), 0.0f, 1e-4);
}

// Both bones point along +x, so aligning them needs no turn and R consists of the twist about the
// bone alone.
TEST(JointMappingGeometry, FingerTwist) {
    const float c30 = std::cos(PI / 6), s30 = std::sin(PI / 6);
    // The y and z axes turned by 30 degrees about x. The tilted z is 30 degrees from the source's
    // z axis and the tilted y is 60 degrees from it, so z is the better match and the twist is -30
    // degrees.
    const std::vector<Float3> tilted{{1, 0, 0}, {0, c30, s30}, {0, -s30, c30}};
    struct Case {
        const char* what;
        // The source name alone decides whether a joint counts as a finger, as the target is
        // called Finger throughout. It must begin with the hand word and go on after it:
        // LeftHandIndex1 does, LeftHand and MyLeftHandIndex1 do not.
        std::string sourceName; // of the source bone's last record
        std::vector<Float3> targetAxes;
        // Axis of the source bone's last record. If it lies along the bone, nothing of it is left
        // across the bone to turn towards. The same holds for a target whose single axis is x.
        Float3 sourceAxis;
        bool twisted;
        float turnAboutBone; // signed angle about +x when twisted
    };
    const Case cases[] = {
        {"finger joint", "LeftHandIndex1", tilted, {0, 0, 1}, true, -PI / 6},
        {"the other sense", "RightHandThumb1", {{1, 0, 0}, {0, c30, -s30}, {0, s30, c30}}, {0, 0, 1}, true, PI / 6},
        {"the hand itself", "LeftHand", tilted, {0, 0, 1}, false, 0},
        {"hand word not at the start", "MyLeftHandIndex1", tilted, {0, 0, 1}, false, 0},
        {"source axis along its bone", "LeftHandIndex1", tilted, {1, 0, 0}, false, 0},
        {"a target axis already meets it", "LeftHandIndex1", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 1}, false, 0},
        {"no candidate axis", "LeftHandIndex1", {{1, 0, 0}}, {0, 0, 1}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BoneSkeleton target = makeBone("Finger", {50, 0, 0}, c.targetAxes);
        const BoneSkeleton source =
            makeBone("Source", {50, 0, 0}, {{1, 0, 0}, {0, 1, 0}, c.sourceAxis}, {100, 0, 0}, c.sourceName);
        const Eigen::Matrix3f R = geometry(target, source, Eigen::Matrix3f::Identity());
        // Rows without a twist expect the identity, since an angle of 0 gives no rotation.
        const Eigen::Matrix3f expected =
            Eigen::AngleAxisf(c.twisted ? c.turnAboutBone : 0.0f, Eigen::Vector3f::UnitX()).toRotationMatrix();
        EXPECT_TRUE(R.isApprox(expected, 1e-4)) << R;
        // The best target axis now lies along the source joint's axis.
        if (c.twisted) { EXPECT_NEAR((R * v3(c.targetAxes[2]) - v3(c.sourceAxis)).norm(), 0.0f, 1e-4); }
    }
}
