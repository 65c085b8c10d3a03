// The retargeting solver on small hand-made skeletons: rotation axes of a
// record, the hip search, the constraint rules, the cached factorisation and
// its failures, checked against a dense least-squares solve.
#include <cmath>
#include <random>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "opt/retargeting/RetargetingSolver.h"
#include "opt/retargeting/RetargetingTestUtil.h"

using rtest::StoreTest;

namespace {

Eigen::Vector3f vec(const Float3& a) { return Eigen::Vector3f(a[0], a[1], a[2]); }

// A skeleton with one rotation record per axis given (joint names r0, r1, ...).
std::shared_ptr<Skeleton> axesSkeleton(const std::vector<Float3>& axes) {
    // Chains the records, each the child of the one before. The axis is overwritten after the
    // record is added, which permits oblique and non-unit axes that the axis letter could not
    // express.
    auto s = std::make_shared<Skeleton>();
    int parent = -1;
    for (size_t i = 0; i < axes.size(); ++i) {
        parent = skeltest::addJoint(*s, "r" + std::to_string(i), parent, 'r', '-');
        s->joints.back().axis = axes[i];
    }
    return s;
}

TEST(FillRotationAxes, Cases) {
    const float s = 0.6f, c = 0.8f;
    // A single axis is completed to a frame, the third being the first cross the second: x cross z
    // gives (0, -1, 0). With two joints that product is normalised, so (0,2,0) and (0,0,1) give
    // (1,0,0), and parallel axes give zero instead of dividing by a zero length.
    struct Case {
        const char* what;
        std::vector<Float3> jointAxes;
        int rotationJoints;
        Float3 a0, a1, a2;
    } cases[] = {
        {"hinge about x", {{1, 0, 0}}, 1, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {"hinge about y", {{0, 1, 0}}, 1, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
        {"hinge about z: both products 0", {{0, 0, 1}}, 1, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
        {"oblique hinge", {{s, c, 0}}, 1, {s, c, 0}, {0, 0, -1}, {-c, s, 0}},
        {"two joints: third by cross product", {{0, 2, 0}, {0, 0, 1}}, 2, {0, 2, 0}, {0, 0, 1}, {1, 0, 0}},
        {"two parallel joints: third is zero", {{1, 0, 0}, {2, 0, 0}}, 2, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}},
        {"three joints copied as they are", {{0, 0, 3}, {1, 1, 0}, {0, 0.5f, 0}}, 3, {0, 0, 3}, {1, 1, 0}, {0, 0.5f, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto skel = axesSkeleton(k.jointAxes);
        JointRotationTarget t;
        // Slots not filled here keep their default of -1, which is how the function can tell one,
        // two and three joints apart.
        for (int i = 0; i < k.rotationJoints; ++i) t.rotJointIndices[i] = i;
        fillRotationAxes(t, skel.get());
        // The first axis is compared exactly because it is copied from the joint, without
        // normalising: (0,2,0) stays (0,2,0). The others may be computed and get a tolerance.
        EXPECT_EQ(t.axes[0], vec(k.a0));
        EXPECT_LT((t.axes[1] - vec(k.a1)).norm(), 1e-6f) << t.axes[1].transpose();
        EXPECT_LT((t.axes[2] - vec(k.a2)).norm(), 1e-6f) << t.axes[2].transpose();
    }

    // A first index outside the skeleton fails its check and leaves the record as it was.
    auto skel = axesSkeleton({{1, 0, 0}});
    // The two nearest invalid values for a skeleton with one record: just below the first index
    // and just past the last.
    for (int bad : {-1, 1}) {
        JointRotationTarget t;
        t.rotJointIndices[0] = bad;
        // A recognisable value, so that a write made before the check would be noticed afterwards.
        t.axes[1] = Eigen::Vector3f(7, 7, 7);
        try {
            fillRotationAxes(t, skel.get());
            ADD_FAILURE() << "no check for " << bad;
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
            // The message carries the text of the failed condition, so rewording that condition in
            // the solver means changing this string too.
            EXPECT_NE(std::string(e.what()).find(
                          "rotJointIndices[0] >= 0 && rotJointIndices[0] < (int) skel->getNumJoints()"),
                      std::string::npos);
        }
        EXPECT_EQ(t.axes[1], Eigen::Vector3f(7, 7, 7));
    }
}

TEST(SolverJointRecord, DefaultsAndBothCopies) {
    SolverJointRecord r;
    EXPECT_EQ(r.rotJointIndices[0], -1);
    EXPECT_EQ(r.rotJointIndices[1], -1);
    EXPECT_EQ(r.rotJointIndices[2], -1);
    EXPECT_EQ(r.firstIndex, -1);
    EXPECT_EQ(r.scaleJoint, -1);
    EXPECT_EQ(r.parentTarget, -1);
    EXPECT_FALSE(r.done);
    EXPECT_TRUE(r.targetRotation.isIdentity());
    EXPECT_TRUE(r.relativeRotation.isIdentity());
    EXPECT_TRUE(r.realisedFrame.isIdentity());

    // Every field gets a value different from its default; a field forgotten by a copy would
    // otherwise still compare equal.
    JointRotationTarget a;
    a.rotJointIndices[0] = 4;
    a.rotJointIndices[1] = 5;
    a.rotJointIndices[2] = 6;
    a.firstIndex = 3;
    a.scaleJoint = 7;
    for (int k = 0; k < 3; ++k) a.axes[k] = Eigen::Vector3f::Random();
    a.targetRotation = Eigen::Matrix3f::Random();
    a.scale = 1.5f;
    a.relativeRotation = Eigen::Matrix3f::Random();
    a.realisedFrame = Eigen::Matrix3f::Random();
    a.parentTarget = 2;
    a.done = true;
    // Compares field by field, so a field added to the record needs a line here and a value above,
    // or its copying goes untested.
    auto same = [&](const JointRotationTarget& b) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(b.rotJointIndices[k], a.rotJointIndices[k]);
            EXPECT_EQ(b.axes[k], a.axes[k]);
        }
        EXPECT_EQ(b.firstIndex, a.firstIndex);
        EXPECT_EQ(b.scaleJoint, a.scaleJoint);
        EXPECT_EQ(b.targetRotation, a.targetRotation);
        EXPECT_EQ(b.scale, a.scale);
        EXPECT_EQ(b.relativeRotation, a.relativeRotation);
        EXPECT_EQ(b.realisedFrame, a.realisedFrame);
        EXPECT_EQ(b.parentTarget, a.parentTarget);
        EXPECT_EQ(b.done, a.done);
    };
    const JointRotationTarget copied(a);
    same(copied);
    JointRotationTarget assigned;
    assigned = a;
    same(assigned);
    // The list grows by copying.
    std::vector<JointRotationTarget> list;
    // Twenty insertions without a reserve make the vector reallocate, which carries existing
    // records over to new storage several times; the first has made every such trip.
    for (int i = 0; i < 20; ++i) list.push_back(a);
    same(list.front());
}

// ---------------------------------------------------------------------------
// Hip search

// A root chain "Root" (translation and a ball joint) with the named children of its last record.
std::shared_ptr<Skeleton> rootWithChildren(const std::vector<std::string>& children) {
    // Root_tx is record 0 and the ball joint takes records 1 to 3, so the children hang from
    // record 3, the index the four-limb case expects.
    auto s = std::make_shared<Skeleton>();
    int j = skeltest::addJoint(*s, "Root_tx", -1, 't', 'x', {0, 900, 0});
    const int hip = skeltest::addBallJoint(*s, "Root", j, {0, 0, 0});
    for (const std::string& c : children) skeltest::addBallJoint(*s, c, hip, {0, 0, 100});
    s->finalize();
    return s;
}

TEST(HipJointSearch, ChildCounts) {
    // The listing of a hip with too many children is given once per process, so the flag is
    // cleared first to make the test independent of what ran before it.
    resetSkeletonHipJointWarning();
    auto humanoid = skeltest::makeHumanoid();
    // An IK helper below the hips is not a limb.
    auto withIk = std::make_shared<Skeleton>(*humanoid);
    skeltest::addJoint(*withIk, "IK_LeftFoot", withIk->getJointIndex("Hips_rz"), 'a', '-', {0, 0, 0}, false);
    withIk->finalize();
    auto chain = std::make_shared<Skeleton>();
    skeltest::addBallJoint(*chain, "Base", -1, {0, 0, 0});
    skeltest::addBallJoint(*chain, "Top", 2, {0, 100, 0});
    chain->finalize();
    // A root record with two plain children comes first in index order.
    auto earlyFork = std::make_shared<Skeleton>();
    skeltest::addJoint(*earlyFork, "Base", -1, 'r', 'x');
    skeltest::addJoint(*earlyFork, "Prop", 0, 'r', 'x', {0, 0, 50});
    int h = skeltest::addBallJoint(*earlyFork, "Hips", 0, {0, 900, 0});
    for (const char* c : {"Spine", "LeftUpLeg", "RightUpLeg"}) skeltest::addBallJoint(*earlyFork, c, h, {0, 0, 100});
    earlyFork->finalize();

    struct Case {
        const char* what;
        std::shared_ptr<Skeleton> skel;
        int expected;
        const char* warning;
    } cases[] = {
        {"hips with spine and legs", humanoid, humanoid->getJointIndex("Hips_rz"), nullptr},
        {"an IK record is not counted", withIk, withIk->getJointIndex("Hips_rz"), nullptr},
        {"four limbs", rootWithChildren({"A", "B", "C", "D"}), 3, nullptr},
        {"single chain", chain, -1, "getSkeletonHipJoint: hip joint not found, no branching joint!"},
        {"first branching record wins", earlyFork, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second round shows that the warning about a missing branch is repeated on each
        // search, unlike the five-children listing tested below.
        for (int round = 0; round < 2; ++round) {
            LogCapture log;
            EXPECT_EQ(getSkeletonHipJoint(c.skel), c.expected);
            if (c.warning)
                EXPECT_EQ(log.count(c.warning), 1) << "every search warns";
            else
                EXPECT_EQ(log.count("getSkeletonHipJoint"), 0) << log.text();
        }
    }
}

TEST(HipJointSearch, FiveChildrenAreListedOncePerProcess) {
    resetSkeletonHipJointWarning();
    // Five children is one more than the search accepts; four limbs still count as a hip.
    auto skel = rootWithChildren({"LeftUpLeg", "RightUpLeg", "Spine", "PropA", "PropB"});
    {
        LogCapture log;
        EXPECT_EQ(getSkeletonHipJoint(skel), -1);
        EXPECT_EQ(log.count("getSkeletonHipJoint: hip joint not found, first branching joint Root_rz has 5 children!"), 1)
            << log.text();
        for (const char* c : {"  LeftUpLeg_rx", "  RightUpLeg_rx", "  Spine_rx", "  PropA_rx", "  PropB_rx"})
            EXPECT_EQ(log.count(c), 1) << c;
        // One headline and one line for each of the five children, which are named by their first
        // record, hence the _rx endings.
        EXPECT_EQ(log.size(), 6u) << log.text();
    }
    {
        // The result stays -1 and just the messages are suppressed, so callers must go by the
        // return value and not by the log.
        LogCapture log;
        EXPECT_EQ(getSkeletonHipJoint(skel), -1);
        EXPECT_EQ(log.size(), 0u) << log.text();
    }
    resetSkeletonHipJointWarning();
    LogCapture log;
    EXPECT_EQ(getSkeletonHipJoint(skel), -1);
    EXPECT_EQ(log.size(), 6u);
}

TEST(HipJointSearch, ClassLists) {
    resetSkeletonHipJointWarning();
    auto humanoid = skeltest::makeHumanoid();
    const int left = humanoid->getJointIndex("LeftUpLeg_rx");
    const int right = humanoid->getJointIndex("RightUpLeg_rx");
    const int spine = humanoid->getJointIndex("Spine_rx");
    // Counted at the first record of the joint above the upper legs: the hips'
    // chain starts with the translations at record 0.
    const std::vector<std::string> classes{"spine", "upperleg", "upperleg"};
    const std::vector<int32_t> indices{spine, left, right};
    EXPECT_EQ(getSkeletonHipJoint(humanoid, &classes, &indices), 0);
    EXPECT_EQ(getSkeletonHipJoint(humanoid), humanoid->getJointIndex("Hips_rz")) << "the two ways differ";

    LogCapture log;
    // One upper leg is not enough: the class-based search needs a second one to find the joint
    // they share.
    const std::vector<std::string> one{"upperleg", "spine"};
    const std::vector<int32_t> oneIndex{left, spine};
    EXPECT_EQ(getSkeletonHipJoint(humanoid, &one, &oneIndex), -1);
    EXPECT_EQ(log.count("no branching joint!"), 1);

    // The third class has no index to go with it. The lookup is expected to throw instead of
    // reading past the end.
    const std::vector<int32_t> tooShort{spine, left};
    EXPECT_THROW(getSkeletonHipJoint(humanoid, &classes, &tooShort), std::out_of_range);
}

// ---------------------------------------------------------------------------
// The solve

// Root with translations and a ball joint, then the named ball joints in a
// chain, each 100 above its parent; a joint name ending in '+' also gets a
// scale record "<name>Scale".
std::shared_ptr<Skeleton> chainSkeleton(const std::vector<std::string>& names, bool rootTranslations = true) {
    auto s = std::make_shared<Skeleton>();
    // j holds the last record added and becomes the parent of the next; -1 makes the first record
    // a root, be it Hips_tx or, without translations, the first Hips record.
    int j = -1;
    if (rootTranslations) {
        j = skeltest::addJoint(*s, "Hips_tx", -1, 't', 'x');
        j = skeltest::addJoint(*s, "Hips_ty", j, 't', 'y');
        j = skeltest::addJoint(*s, "Hips_tz", j, 't', 'z');
    }
    j = skeltest::addBallJoint(*s, "Hips", j, {0, 0, 0});
    // Taken by value because the '+' mark is removed from the name before it is used.
    for (std::string n : names) {
        const bool scale = !n.empty() && n.back() == '+';
        if (scale) n.pop_back();
        j = skeltest::addBallJoint(*s, n, j, {0, 100, 0});
        // The scale record becomes the parent of whatever follows, so it sits between a joint's
        // rotations and the next joint.
        if (scale) j = skeltest::addJoint(*s, n + "Scale", j, 's', '-');
    }
    s->finalize();
    return s;
}

std::vector<float> poseOf(const Skeleton& s, const std::vector<std::pair<std::string, float>>& values) {
    std::vector<float> p = rtest::zeros(s);
    for (const auto& v : values) {
        // An unknown name is reported as a failure and then skipped, which keeps the -1 from being
        // used as an index.
        const int d = s.getDofIndex(v.first);
        EXPECT_GE(d, 0) << v.first;
        if (d >= 0) p[size_t(d)] = v.second;
    }
    return p;
}

float dofValue(const Skeleton& s, const std::vector<float>& pose, const std::string& name) {
    const int d = s.getDofIndex(name);
    EXPECT_GE(d, 0) << name;
    // NAN compares unequal to everything, so a missing dof also fails the caller's own value check
    // and cannot pass as 0.
    return d >= 0 && size_t(d) < pose.size() ? pose[size_t(d)] : NAN;
}

// The position weight is 0 unless given, so a plain pair transfers rotation and leaves the root
// translation alone.
RetargetingConstraint pair(const std::string& source, const std::string& target, float positionWeight = 0.0f) {
    RetargetingConstraint c;
    c.sourceJoint = source;
    c.targetJoint = target;
    c.positionWeight = positionWeight;
    return c;
}

Eigen::Vector3f position(const Skeleton& s, const std::vector<float>& pose, const std::string& joint) {
    SkeletonState st(&s, pose);
    const Float3& p = st.jointPositions().jointPositions[size_t(s.getJointIndex(joint))];
    // Copied into a new vector because p refers into the local state, which ends with this
    // function.
    return Eigen::Vector3f(p[0], p[1], p[2]);
}

class SolveTest : public StoreTest {
protected:
    // Maps source onto target (neither baked) and hands back the mapping.
    RetargetingMapping& map(std::shared_ptr<Skeleton> s, std::shared_ptr<Skeleton> t,
                            std::vector<RetargetingConstraint> constraints) {
        source = s;
        target = t;
        // The bake creates the mapping and must precede the constraints, which are then put into
        // it directly without a further bake. That works because the solve looks the pairs up by
        // name at each call.
        store->bakeRetargetingSkeletons(1, 2, source, target);
        RetargetingMapping* m = store->findMapping(1);
        EXPECT_NE(m, nullptr);
        m->constraints = std::move(constraints);
        return *m;
    }
    std::vector<float> solve(const std::vector<float>& pose) { return store->solveRetargeting(*store->findMapping(1), pose); }
    const Skeleton& baked() { return *store->findMapping(1)->bakedTargetSkel; }

    std::shared_ptr<Skeleton> source, target;
};

TEST_F(SolveTest, IdenticalSkeletonsReproduceThePose) {
    auto s = chainSkeleton({"Spine", "Chest", "Head"});
    auto t = chainSkeleton({"Spine", "Chest", "Head"});
    // Hips alone carries a position weight. The other joints reach their positions through the
    // rotations, since both skeletons have the same bone lengths.
    std::vector<RetargetingConstraint> list{pair("Hips_rz", "Hips_rz", 1.0f)};
    for (const char* n : {"Spine_rz", "Chest_rz", "Head_rz"}) list.push_back(pair(n, n));
    map(s, t, list);
    // Several joints turn about more than one axis, so splitting a rotation into three angles has
    // to return the same angles. The middle one, _ry, stays below a quarter turn (1.1 against
    // 1.57), where that split has no second answer nearby.
    const std::vector<float> pose = poseOf(*s, {{"Hips_tx", 10}, {"Hips_ty", 900}, {"Hips_tz", -30}, {"Hips_rx", 0.3f},
                                                {"Hips_ry", -0.5f}, {"Spine_rz", 0.4f}, {"Spine_rx", -0.2f},
                                                {"Chest_ry", 1.1f}, {"Head_rx", 0.7f}, {"Head_rz", -0.9f}});
    const std::vector<float> out = solve(pose);
    ASSERT_EQ(out.size(), size_t(baked().getNumDofs()));
    for (const char* n : {"Hips_rz", "Spine_rz", "Chest_rz", "Head_rz"})
        EXPECT_LT((position(baked(), out, n) - position(*s, pose, n)).norm(), 1e-3f) << n;
    for (const auto& d : s->dofs) EXPECT_NEAR(dofValue(baked(), out, d.name), dofValue(*s, pose, d.name), 2e-5f) << d.name;
}

TEST_F(SolveTest, ConstraintRules) {
    // Source: Spine and Chest each turn 0.4 about z, so Chest's global turn is 0.8.
    auto s = chainSkeleton({"Spine", "Chest"});
    const std::vector<float> pose = poseOf(*s, {{"Hips_tx", 10}, {"Hips_ty", 20}, {"Hips_tz", 30}, {"Spine_rz", 0.4f},
                                                {"Chest_rz", 0.4f}});
    struct Case {
        const char* what;
        std::vector<RetargetingConstraint> list;
        // The target has no Chest, so its Spine must take the whole global turn of whichever
        // source joint it follows: 0.4 for Spine, 0.8 for Chest.
        float spineZ;
        int cannotMap;
    };
    // The weight belongs to the source joint and the remainder to the blend joint: 0.5 gives 0.5 *
    // 0.4 + 0.5 * 0.8 = 0.6.
    auto blend = [](const char* b, float w) {
        RetargetingConstraint c = pair("Spine_rz", "Spine_rz");
        c.blendJoint = b;
        c.blendWeight = w;
        return c;
    };
    RetargetingConstraint noRotation = pair("Chest_rz", "Spine_rz", 1.0f);
    noRotation.rotationWeight = 0.0f;
    const Case cases[] = {
        {"no constraints: zero pose", {}, 0.0f, 0},
        {"blend weight 1: the source joint alone", {blend("Chest_rz", 1.0f)}, 0.4f, 0},
        {"blend weight 0: the blend joint alone", {blend("Chest_rz", 0.0f)}, 0.8f, 0},
        {"half way", {blend("Chest_rz", 0.5f)}, 0.6f, 0},
        {"a blend joint not found only disables blending", {blend("Nothing_rz", 0.0f)}, 0.4f, 0},
        {"the later rotation wins", {pair("Spine_rz", "Spine_rz"), pair("Chest_rz", "Spine_rz")}, 0.8f, 0},
        {"rotation weight 0: no rotation, the position still counts", {noRotation}, 0.0f, 0},
        {"an unknown target joint is skipped", {pair("Chest_rz", "Nothing_rz"), pair("Spine_rz", "Spine_rz")}, 0.4f, 1},
        {"an unknown source joint is skipped", {pair("Spine_rz", "Spine_rz"), pair("Nothing_rz", "Spine_rz")}, 0.4f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        map(s, chainSkeleton({"Spine"}), c.list);
        const std::vector<float> out = solve(pose);
        ASSERT_EQ(out.size(), size_t(baked().getNumDofs()));
        EXPECT_NEAR(dofValue(baked(), out, "Spine_rz"), c.spineZ, 1e-5f);
        for (const auto& d : baked().dofs) {
            // The root translations are left out because the case with a position weight moves
            // them; all other dofs must stay at 0.
            if (d.name == "Spine_rz" || d.name.compare(0, 6, "Hips_t") == 0) continue;
            EXPECT_NEAR(dofValue(baked(), out, d.name), 0.0f, 1e-5f) << d.name;
        }
        // The message is about target joints. A source joint that is not found is passed over
        // without it, so that case expects a count of 0.
        EXPECT_EQ(log.count("cannot map target joint Nothing_rz"), c.cannotMap);
    }
}

TEST_F(SolveTest, PositionTargetsMoveTheRoot) {
    auto s = chainSkeleton({"Spine", "Chest"});
    const std::vector<float> pose = poseOf(*s, {{"Hips_tx", 10}, {"Hips_ty", 20}, {"Hips_tz", 30}, {"Spine_rz", 0.4f}});
    const Eigen::Vector3f spine = position(*s, pose, "Spine_rz"), chest = position(*s, pose, "Chest_rz");
    // The target's Spine sits 100 above its untranslated root whatever it turns.
    const Eigen::Vector3f posed(0, 100, 0);

    // Two pairs on one target joint: the later rotation wins, both positions count.
    RetargetingConstraint first = pair("Spine_rz", "Spine_rz", 1.0f), second = pair("Chest_rz", "Spine_rz", 3.0f);
    map(s, chainSkeleton({"Spine"}), {first, second});
    std::vector<float> out = solve(pose);
    // With spine at (10, 120, 30) and chest near (-28.9, 212.1, 30), the offsets from the posed
    // joint are (10, 20, 30) and (-28.9, 112.1, 30). Weighted 1 to 3 they average to about (-19.2,
    // 89.1, 30).
    const Eigen::Vector3f expected = ((spine - posed) * 1.0f + (chest - posed) * 3.0f) / 4.0f;
    EXPECT_NEAR(dofValue(baked(), out, "Hips_tx"), expected.x(), 1e-3f);
    EXPECT_NEAR(dofValue(baked(), out, "Hips_ty"), expected.y(), 1e-3f);
    EXPECT_NEAR(dofValue(baked(), out, "Hips_tz"), expected.z(), 1e-3f);
    // Chest has no turn of its own in this pose, so both pairs ask for the same 0.4.
    EXPECT_NEAR(dofValue(baked(), out, "Spine_rz"), 0.4f, 1e-5f);

    // Offset and factor: a point in the source joint's frame, mirrored in z.
    RetargetingConstraint mirrored = pair("Spine_rz", "Spine_rz", 1.0f);
    mirrored.positionOffset = {0, 50, 0};
    mirrored.positionFactor = {1, 1, -1};
    map(s, chainSkeleton({"Spine"}), {mirrored});
    out = solve(pose);
    // The offset turns with the source joint: (0, 50, 0) rotated by 0.4 is about (-19.5, 46.1, 0),
    // which puts the tip near (-9.5, 166.1, 30). The factor then scales that global point, so z
    // becomes -30.
    const Eigen::Vector3f tip = position(*s, pose, "Spine_rz") +
                                Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitZ()) * Eigen::Vector3f(0, 50, 0);
    EXPECT_NEAR(dofValue(baked(), out, "Hips_tx"), tip.x() - posed.x(), 1e-3f);
    EXPECT_NEAR(dofValue(baked(), out, "Hips_ty"), tip.y() - posed.y(), 1e-3f);
    EXPECT_NEAR(dofValue(baked(), out, "Hips_tz"), -tip.z() - posed.z(), 1e-3f);

    // Weights that sum to zero: no offset, and the root translations are set to 0.
    RetargetingConstraint plus = pair("Spine_rz", "Spine_rz", 1.0f), minus = pair("Chest_rz", "Spine_rz", -1.0f);
    map(s, chainSkeleton({"Spine"}), {plus, minus});
    out = solve(pose);
    // The comparison is exact because the zero is assigned; dividing by the weight sum 1 - 1 would
    // give no finite number.
    for (const char* n : {"Hips_tx", "Hips_ty", "Hips_tz"}) EXPECT_EQ(dofValue(baked(), out, n), 0.0f) << n;

    // A root without translation joints: nothing is replaced.
    map(s, chainSkeleton({"Spine"}, false), {first});
    out = solve(pose);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(dofValue(baked(), out, "Spine_rz"), 0.4f, 1e-5f);
}

TEST_F(SolveTest, ScalesAndRecordKeys) {
    auto s = chainSkeleton({"Spine"});
    const std::vector<float> pose = poseOf(*s, {{"Spine_rx", 0.3f}});
    // The record named by the pair decides which joints are gathered, going up from it. Starting
    // at SpineScale takes in the scale record and the rotations above it.
    RetargetingConstraint keyedAtScale = pair("Spine_rz", "SpineScale");
    keyedAtScale.scale = 2.0f;
    RetargetingConstraint keyedBelow = pair("Spine_rz", "Spine_ry");
    keyedBelow.scale = 2.0f;
    struct Case {
        const char* what;
        RetargetingConstraint c;
        bool scaleToSource;
        float scaleDof, rx;
    } cases[] = {
        {"scale to source", keyedAtScale, true, 1.0f, 0.3f},
        {"scale to source off: log2(1)", keyedAtScale, false, 0.0f, 0.3f},
        // Keyed at _ry, the record takes _ry and _rx only and never sees the scale record.
        {"keyed below the last joint", keyedBelow, true, 0.0f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The option belongs to the store and outlasts a case, so each round sets it again.
        store->scaleToSource = c.scaleToSource;
        map(s, chainSkeleton({"Spine+"}), {c.c});
        const std::vector<float> out = solve(pose);
        // The scale dof holds a base-2 logarithm: a scale of 2 gives log2(2) = 1, and with the
        // option off the scale counts as 1, giving 0.
        EXPECT_NEAR(dofValue(baked(), out, "SpineScale"), c.scaleDof, 1e-6f);
        EXPECT_NEAR(dofValue(baked(), out, "Spine_rx"), c.rx, 1e-5f);
    }
}

// The mapping's baked target replaced by a skeleton of our own, mapped one to one.
void useBakedTarget(RetargetingMapping& m, std::shared_ptr<Skeleton> skel) {
    // Swaps the skeleton and its joint map but leaves m.solver alone, so the next solve has to
    // decide for itself whether the cached factorisation still fits. Target records with no
    // counterpart in skel get an index outside it.
    m.bakedTargetSkel = skel;
    m.targetBakeRecord.jointMap.resize(size_t(m.targetSkel->getNumJoints()));
    for (size_t i = 0; i < m.targetBakeRecord.jointMap.size(); ++i)
        m.targetBakeRecord.jointMap[i] = int32_t(i) < skel->getNumJoints() ? int32_t(i) : -1000;
}

TEST_F(SolveTest, FactorisationFailureThenRecovery) {
    auto s = chainSkeleton({"Spine"});
    const std::vector<float> pose = poseOf(*s, {{"Spine_rz", 0.4f}, {"Hips_tx", 5.0f}});
    RetargetingMapping& m = map(s, chainSkeleton({"Spine"}), {pair("Spine_rz", "Spine_rz", 1.0f)});

    // Two dofs that always act together with the same factors: H^T H is singular.
    auto singular = std::make_shared<Skeleton>(*m.targetSkel);
    const int extra = singular->getNumDofs();
    singular->resizeDofs(size_t(extra) + 1);
    singular->setDofName(extra, "twin");
    // The new dof drives Spine_rz with the same factor as the existing one, which gives H two
    // equal columns: any split between the two dofs fits equally well.
    singular->findJoint("Spine_rz")->influences.push_back(Influence{extra, 1.0f});
    useBakedTarget(m, singular);
    // The second call shows that a failure is not remembered as a result: it tries again, logs the
    // same two messages and again returns one zero for each dof.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        LogCapture log;
        const std::vector<float> out = solve(pose);
        EXPECT_EQ(out, std::vector<float>(size_t(singular->getNumDofs()), 0.0f));
        EXPECT_EQ(log.count("retargeting: decomposition failed!"), 2) << log.text();
        EXPECT_EQ(m.solver, nullptr);
    }

    // A sound target again: the next call rebuilds the factorisation.
    auto sound = std::make_shared<Skeleton>(*m.targetSkel);
    useBakedTarget(m, sound);
    LogCapture log;
    const std::vector<float> out = solve(pose);
    EXPECT_EQ(log.count("decomposition failed"), 0);
    // The failed calls left no solver behind, so this one was built from the sound skeleton.
    ASSERT_NE(m.solver, nullptr);
    EXPECT_NEAR(dofValue(*sound, out, "Spine_rz"), 0.4f, 1e-5f);
    EXPECT_NEAR(dofValue(*sound, out, "Hips_tx"), 5.0f, 1e-4f);
}

TEST_F(SolveTest, CachedSolverFollowsTheTargetStructure) {
    auto s = chainSkeleton({"Spine", "Chest"});
    const std::vector<float> pose = poseOf(*s, {{"Spine_rz", 0.4f}, {"Chest_rx", 0.2f}});
    RetargetingMapping& m = map(s, chainSkeleton({"Spine", "Chest"}), {pair("Spine_rz", "Spine_rz"), pair("Chest_rz", "Chest_rz")});
    solve(pose);
    ASSERT_NE(m.solver, nullptr);
    // Caches are told apart by generation: a freed cache's address may well be
    // the next one's.
    const uint64_t first = m.solver->generation;

    // A re-bake into the same structure keeps the factorisation.
    store->rebakeActor(m);
    std::vector<float> out = solve(pose);
    ASSERT_NE(m.solver, nullptr);
    EXPECT_EQ(m.solver->generation, first);
    EXPECT_NEAR(dofValue(baked(), out, "Chest_rx"), 0.2f, 1e-5f);

    // One that adds a dof (and changes an influence) drops it.
    auto grown = std::make_shared<Skeleton>(*m.bakedTargetSkel);
    // The index of the new dof: the count before the resize equals the first free index.
    const int extra = grown->getNumDofs();
    grown->resizeDofs(size_t(extra) + 1);
    grown->setDofName(extra, "unused");
    // The joint count is unchanged, so the map stays one to one; the extra dof is what makes the
    // old factorisation unusable.
    useBakedTarget(m, grown);
    out = solve(pose);
    ASSERT_NE(m.solver, nullptr);
    EXPECT_NE(m.solver->generation, first);
    ASSERT_EQ(out.size(), size_t(extra) + 1);
    EXPECT_EQ(out[size_t(extra)], 0.0f) << "a dof no joint uses is held at 0";
    EXPECT_NEAR(dofValue(*grown, out, "Chest_rx"), 0.2f, 1e-5f);
    const uint64_t second = m.solver->generation;

    auto reweighted = std::make_shared<Skeleton>(*grown);
    // The dof count stays the same here, so a cache matched by sizes alone would survive and give
    // 0.2. With factor 2 the dof must be 0.1 to make the joint turn 0.2.
    reweighted->findJoint("Chest_rx")->influences.front().weight = 2.0f;
    useBakedTarget(m, reweighted);
    out = solve(pose);
    ASSERT_NE(m.solver, nullptr);
    EXPECT_NE(m.solver->generation, second);
    EXPECT_NEAR(dofValue(*reweighted, out, "Chest_rx"), 0.1f, 1e-5f) << "the joint value is twice the dof";

    // A pair edited in place between frames is looked up afresh: the chest now
    // follows the source's spine and has no turn of its own.
    m.constraints[1].sourceJoint = "Spine_rz";
    out = solve(pose);
    EXPECT_NEAR(dofValue(*reweighted, out, "Chest_rx"), 0.0f, 1e-5f);
    EXPECT_NEAR(dofValue(*reweighted, out, "Spine_rz"), 0.4f, 1e-5f);
}

TEST_F(SolveTest, RootTranslationWithoutFactor) {
    auto s = chainSkeleton({"Spine"});
    const std::vector<float> pose = poseOf(*s, {{"Hips_tx", 7.0f}, {"Hips_ty", 8.0f}});
    RetargetingMapping& m = map(s, chainSkeleton({"Spine"}), {pair("Spine_rz", "Spine_rz", 1.0f)});
    auto t = std::make_shared<Skeleton>(*m.targetSkel);
    // Hips_tx's dof reaches it with factor 0; a helper record of its own keeps
    // the system regular.
    Joint* tx = t->findJoint("Hips_tx");
    // The position offset for Hips_tx would be divided by this factor when stored in the dof; with
    // 0 that has no finite result, so the replacement has to be left out.
    tx->influences.front().weight = 0.0f;
    const int txDof = tx->influences.front().dof;
    t->findJoint("Hips_ty")->influences.front().weight = 2.0f;
    // Hold is driven by the same dof and so gives its column in H a non-zero entry, which the
    // record with factor 0 no longer does.
    t->addJoint(skeltest::makeJoint("Hold", t->getNumJoints() - 1, 'a', '-', {0, 0, 0}, txDof));
    t->finalize();
    useBakedTarget(m, t);
    const std::vector<float> out = solve(pose);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(dofValue(*t, out, "Hips_tx"), 0.0f) << "left as the solve gave it";
    // The source's Spine lies at (7, 108, 0) and the target's at (0, 100, 0) before the root
    // moves. The y offset of 8 divided by factor 2 gives 4.
    EXPECT_NEAR(dofValue(*t, out, "Hips_ty"), 4.0f, 1e-4f) << "the offset divided by its factor";
}

// The sparse normal equations against a dense QR of H itself.
TEST(TargetSkeletonSolverTest, MatchesDenseLeastSquares) {
    auto skel = std::make_shared<Skeleton>(*skeltest::makeHumanoid());
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Make the system a real least-squares problem: joints that share dofs with
    // other factors, and dofs no joint uses.
    const int numDofs = skel->getNumDofs();
    // Every third record gets a second dof with a factor between 0 and 1. Joints then compete for
    // dofs, and the wanted values can no longer all be met exactly.
    for (int r = 0; r < skel->getNumJoints(); r += 3) {
        Joint& j = *skel->getJoint(r);
        j.influences.push_back(Influence{int32_t(rng() % numDofs), 0.5f + 0.5f * u(rng)});
    }
    skel->resizeDofs(size_t(numDofs) + 3);
    for (int d = numDofs; d < numDofs + 3; ++d) skel->setDofName(d, "spare" + std::to_string(d));

    TargetSkeletonSolver solver;
    ASSERT_TRUE(solver.build(*skel));
    // Each dof that no joint uses gets a row of its own in H; without it the column would be all
    // zeros and the factorisation would fail.
    EXPECT_EQ(solver.extraRows, 3);
    // The reference is computed in double, and by QR on H itself. That avoids forming H^T H, which
    // squares the condition number, so the reference is more accurate than the solver it checks.
    const Eigen::MatrixXd H = Eigen::MatrixXf(solver.buildH(*skel)).cast<double>();
    ASSERT_EQ(H.rows(), skel->getNumJoints() + 3);
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(H);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> desired(size_t(skel->getNumJoints()));
        for (float& v : desired) v = 3.0f * u(rng);
        std::vector<float> x;
        ASSERT_TRUE(solver.solve(desired, x));
        // The rows past the joints keep a right-hand side of 0, which holds the three spare dofs
        // at 0.
        Eigen::VectorXd b = Eigen::VectorXd::Zero(H.rows());
        for (size_t r = 0; r < desired.size(); ++r) b[Eigen::Index(r)] = desired[r];
        const Eigen::VectorXd dense = qr.solve(b);
        ASSERT_EQ(x.size(), size_t(dense.size()));
        for (Eigen::Index d = 0; d < dense.size(); ++d) EXPECT_NEAR(x[size_t(d)], dense[d], 1e-5) << d;
    }
}

// A hip that hangs from a root other than record 0: that root's translations take the offset.
TEST_F(SolveTest, TheHipsRootTakesTheOffset) {
    auto s = chainSkeleton({"Spine"});
    const std::vector<float> pose = poseOf(*s, {{"Hips_tx", 3.0f}, {"Hips_ty", -4.0f}, {"Hips_tz", 5.0f}});
    auto t = std::make_shared<Skeleton>();
    // A second root at record 0 that also has an x translation. Code that took the first root
    // instead of the hip's own would put the offset here.
    skeltest::addJoint(*t, "Prop_tx", -1, 't', 'x', {500, 0, 0});
    int j = skeltest::addJoint(*t, "Hips_tx", -1, 't', 'x');
    j = skeltest::addJoint(*t, "Hips_ty", j, 't', 'y');
    j = skeltest::addJoint(*t, "Hips_tz", j, 't', 'z');
    const int hips = skeltest::addBallJoint(*t, "Hips", j, {0, 0, 0});
    // Three children make Hips_rz a branching joint that the hip search can find; a plain chain
    // has none.
    for (const char* c : {"Spine", "LeftUpLeg", "RightUpLeg"}) skeltest::addBallJoint(*t, c, hips, {0, 100, 0});
    t->finalize();
    RetargetingMapping& m = map(s, t, {pair("Spine_rz", "Spine_rz", 1.0f)});
    // Uses the target itself as the baked skeleton, so record order and both roots are exactly as
    // built above.
    useBakedTarget(m, t);
    const std::vector<float> out = solve(pose);
    EXPECT_EQ(dofValue(*t, out, "Prop_tx"), 0.0f);
    // The source's Spine is at (3, 96, 5) and the target's at (0, 100, 0) before the root moves,
    // so the offset is (3, -4, 5).
    EXPECT_NEAR(dofValue(*t, out, "Hips_tx"), 3.0f, 1e-4f);
    EXPECT_NEAR(dofValue(*t, out, "Hips_ty"), -4.0f, 1e-4f);
    EXPECT_NEAR(dofValue(*t, out, "Hips_tz"), 5.0f, 1e-4f);
}

} // namespace
