// Retargeting poses end to end: the per-frame entry with its failures, a
// motion-capture take carried onto a scaled copy and onto the default
// character, the sparse solve against a dense one, the filter node's marker
// targets and the optimiser path.
#include <cmath>
#include <unistd.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "core/misc/VellimException.h"
#include "core/skeleton/CmuShapedTake.h"
#include "core/testutil/LogCapture.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/retargeting/RetargetingSolver.h"
#include "opt/retargeting/RetargetingTestUtil.h"
#include "testpaths.h"

using rtest::StoreTest;

using rtest::cmuPath;
using rtest::scaledRenamedCopy;

namespace {

// Without the extension: the character's skeleton and dof files share it.
std::string defaultCharacterPath() { return orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive"; }

std::shared_ptr<Skeleton> loadCmu(std::vector<std::vector<float>>& poses) {
    auto s = std::make_shared<Skeleton>();
    s->loadBVHFile(cmuPath(), 1.0f, poses);
    return s;
}


// The last record of the named joint (-1 when absent).
int lastRecordOfJoint(const Skeleton& s, const std::string& jointName) {
    for (int k = 0; k < s.getNumJoints(); ++k) {
        const Joint& j = *s.getJoint(k);
        if (dofNameToJointName(j.getName()) == jointName) return j.complexJointIndex + j.complexJointCount - 1;
    }
    return -1;
}

Eigen::Vector3f at(const SkeletonState& st, int joint) {
    const Float3& p = st.jointPositions().jointPositions[size_t(joint)];
    return Eigen::Vector3f(p[0], p[1], p[2]);
}

} // namespace

// ---------------------------------------------------------------------------
// The entry and its failures

TEST_F(StoreTest, RetargetPoseFailures) {
    Retargeting::resetFkOnlyWarning();
    {
        LogCapture log;
        EXPECT_TRUE(store->retargetPose(0x2a, {0.0f, 1.0f}, true).empty());
        EXPECT_TRUE(store->retargetPose(0x2a, {}, true).empty());
        EXPECT_EQ(log.count("no retargeting mapping for actor 2a"), 2) << "one warning per call";
    }

    // A baked source (export root, target without one) checks the input length.
    auto source = skeltest::makeHumanoid();
    source->setExportRoot(source->getJointIndex("Hips_rz"));
    auto target = skeltest::makeHumanoid();
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, false);
    const RetargetingMapping* m = store->findMapping(1);
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE(m->sourceBakeRecord.jointMap.empty());
    const unsigned n = unsigned(source->getNumDofs());
    {
        LogCapture log;
        std::vector<float> shortPose(n - 1, 0.0f);
        EXPECT_TRUE(store->retargetPose(1, shortPose, true).empty());
        EXPECT_EQ(log.count("retargetPose: input pose has incorret size! (" + std::to_string(n) + " vs " +
                            std::to_string(n - 1) + ")"),
                  1)
            << log.text();
        EXPECT_TRUE(store->retargetPose(1, {}, true).empty());
        EXPECT_EQ(log.count("incorret size"), 1) << "no warning for an empty input";
    }
    {
        // "Retargeting only uses FK!" once per process; the result is the solver's pose.
        LogCapture log;
        std::vector<float> pose = rtest::zeros(*source);
        pose[size_t(source->getDofIndex("LeftArm_rz"))] = 0.5f;
        const std::vector<float> first = store->retargetPose(1, pose, true);
        const std::vector<float> second = store->retargetPose(1, pose, true);
        EXPECT_EQ(log.count("Retargeting only uses FK!"), 1);
        EXPECT_EQ(store->filterNode->numCalls, 0u) << "forward kinematics never pulls the graph";
        EXPECT_EQ(first, second);
        ASSERT_EQ(first.size(), size_t(store->findMapping(1)->bakedTargetSkel->getNumDofs()));
        std::vector<float> baked = pose;
        RetargetingMapping* mm = store->findMapping(1);
        bakeScaleJoints(baked, mm->sourceBakeRecord, mm->sourceState, mm->bakedSourceSkel);
        EXPECT_EQ(first, store->solveRetargeting(*mm, baked));
    }

    // An unbaked source passes any length to the solver, whose failure gives zeros.
    auto plain = skeltest::makeHumanoid();
    store->createMapping(3, 4, plain, rtest::zeros(*plain), skeltest::makeHumanoid(), false, false);
    ASSERT_TRUE(store->findMapping(3)->sourceBakeRecord.jointMap.empty());
    LogCapture log;
    const std::vector<float> out = store->retargetPose(3, {1.0f, 2.0f}, true);
    EXPECT_EQ(out, std::vector<float>(size_t(store->findMapping(3)->targetSkel->getNumDofs()), 0.0f));
    EXPECT_EQ(log.count("retargetPose: exception occured (VELLIM_CHECK ( valid )"), 1) << log.text();
}

TEST_F(StoreTest, OptimiserThatYieldsNoPoseOrTwo) {
    auto source = skeltest::makeHumanoid();
    auto target = skeltest::makeHumanoid();
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, false);
    const size_t targetDofs = size_t(target->getNumDofs());

    // No pose: the receiver listens to nothing.
    store->optimizedPoseReceiver = std::make_shared<receiver<PoseBuffer>>("pose", nullptr, 1);
    {
        LogCapture log;
        EXPECT_EQ(store->retargetPose(1, rtest::zeros(*source), false), std::vector<float>(targetDofs, 0.0f));
        EXPECT_EQ(log.count("retargetPose: exception occured (VELLIM_CHECK ( optimizedPoseReceiver->data.size() == 1 )"), 1)
            << log.text();
    }
    // Two poses: a second emitter answers the same interval.
    EmitterNode<PoseBuffer> extra("extra");
    extra.setCacheSize("emitter", 1);
    extra.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>(targetDofs, 1.0f), 0, 10000));
    connectReceiverDirectly(store->optimizedPoseReceiver.get(), store->initPoseEmitter.get(), "emitter");
    connectReceiverDirectly(store->optimizedPoseReceiver.get(), &extra, "emitter");
    {
        LogCapture log;
        EXPECT_EQ(store->retargetPose(1, rtest::zeros(*source), false), std::vector<float>(targetDofs, 0.0f));
        EXPECT_EQ(log.count("retargetPose: exception occured"), 1) << log.text();
    }
    store->optimizedPoseReceiver.reset();
}

// ---------------------------------------------------------------------------
// A recorded take

class CmuTake : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ORVANTI_REQUIRE_EXTERNAL(cmuPath());
        source = loadCmu(poses);
    }
    std::shared_ptr<Skeleton> source;
    std::vector<std::vector<float>> poses;
};

// The automatic mapping of the take onto a copy of its own skeleton, scaled
// 1.25 times and renamed: every joint's position relative to the hips, 1.25
// times the source's in every frame. Joints that sit on others (the copy's
// LowerBack on its Hips, its Neck on Spine1) pair with their namesakes, so no
// pair needs editing. Onto an identical copy, mapped with the feet constrained,
// every joint comes back where it was.
namespace {
// Retargets every `step`-th frame of the take.
void checkScaledCopy(Retargeting* store, const std::shared_ptr<Skeleton>& source,
                     const std::vector<std::vector<float>>& poses, float factor, size_t step);
} // namespace

TEST_F(CmuTake, EveryJointOfAScaledCopy) {
    ASSERT_EQ(poses.size(), 2752u);
    for (float factor : {1.0f, 1.25f}) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        checkScaledCopy(store, source, poses, factor, 4);
    }
}

// The same on a take of our own whose LowerBack sits on its Hips and whose Neck
// sits on Spine1, as in the CMU skeletons: present without the external data.
TEST_F(StoreTest, EveryJointOfAScaledCopyOfACmuShapedTake) {
    std::vector<std::vector<float>> poses;
    auto source = skeltest::loadCmuShapedTake(poses);
    ASSERT_EQ(poses.size(), 40u);
    for (float factor : {1.0f, 1.25f}) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        checkScaledCopy(store, source, poses, factor, 1);
    }
}

namespace {
void checkScaledCopy(Retargeting* store, const std::shared_ptr<Skeleton>& source,
                     const std::vector<std::vector<float>>& poses, float factor, size_t step) {
    const std::string prefix = factor == 1.0f ? "" : "rig:";
    auto target = factor == 1.0f ? std::make_shared<Skeleton>(*source) : scaledRenamedCopy(*source, factor, prefix);
    store->createMapping(1, 2, source, rtest::zeros(*source), target, factor == 1.0f, false);
    ASSERT_FALSE(store->scaleToSource);

    RetargetingMapping* m = store->findMapping(1);
    ASSERT_NE(m, nullptr);
    for (const RetargetingConstraint& c : m->constraints)
        EXPECT_EQ(prefix + c.sourceJointName, c.targetJointName) << "a pair off its namesake";
    // Every named joint of the source, by its first record (where its frame sits).
    std::vector<std::string> joints;
    for (int k = 0; k < source->getNumJoints(); ++k) {
        const Joint& j = *source->getJoint(k);
        if (j.complexJointIndex == k && !j.influences.empty()) joints.push_back(dofNameToJointName(j.getName()));
    }
    ASSERT_GE(joints.size(), 25u);
    SkeletonState src{std::shared_ptr<const Skeleton>(source)};
    std::shared_ptr<const Skeleton> bakedTarget;
    SkeletonState dst;
    int worstFrame = -1;
    double worst = 0;
    std::string worstJoint;
    for (size_t f = 0; f < poses.size(); f += step) {
        const std::vector<float> out = store->retargetPose(1, poses[f], true);
        if (!bakedTarget) {
            bakedTarget = m->bakedTargetSkel;
            dst = SkeletonState(bakedTarget);
        }
        ASSERT_EQ(out.size(), size_t(bakedTarget->getNumDofs()));
        src.update(poses[f]);
        dst.update(out);
        auto first = [](const Skeleton& s, const std::string& joint) {
            return s.getJoint(lastRecordOfJoint(s, joint))->complexJointIndex;
        };
        // The hips' own frame, after the root's translation.
        const Eigen::Vector3f srcHips = at(src, lastRecordOfJoint(*source, "Hips"));
        const Eigen::Vector3f dstHips = at(dst, lastRecordOfJoint(*bakedTarget, prefix + "Hips"));
        for (const std::string& e : joints) {
            double error = 0;
            if (factor == 1.0f) {
                // Identical copies: every joint, the hips included, where it was,
                // in units. The feet's position targets carry the root's
                // translation (without them the direct solve leaves it at zero).
                error = (at(dst, first(*bakedTarget, e)) - at(src, first(*source, e))).norm();
            } else {
                if (e == "Hips") continue; // the root's translation records
                // Offsets from the hips scaled, relative to their length.
                const Eigen::Vector3f s = (at(src, first(*source, e)) - srcHips) * factor;
                if (s.norm() < 1.0f) continue; // joints on the hips
                const Eigen::Vector3f t = at(dst, first(*bakedTarget, prefix + e)) - dstHips;
                error = (t - s).norm() / s.norm();
            }
            if (error > worst) {
                worst = error;
                worstFrame = int(f);
                worstJoint = e;
            }
        }
    }
    std::printf("largest %s %.3g (frame %d, %s)\n", factor == 1.0f ? "distance" : "relative error", worst, worstFrame,
                worstJoint.c_str());
    EXPECT_LE(worst, 1e-4) << "frame " << worstFrame << " " << worstJoint;
}
} // namespace

TEST_F(CmuTake, LimbDirectionsOnTheDefaultCharacter) {
    auto character = std::make_shared<Skeleton>();
    character->loadSkeletonFile(defaultCharacterPath() + ".skel", 1.0f);
    std::vector<float> scalingPose;
    character->loadParametersFile(defaultCharacterPath() + ".dofs", scalingPose);
    ASSERT_GT(character->getNumDofs(), 0);
    store->createMapping(1, 2, source, rtest::zeros(*source), character, false, false);
    RetargetingMapping* m = store->findMapping(1);
    ASSERT_NE(m, nullptr);
    // Bones from a joint to its child joint, named alike on both sides.
    const char* const bones[][2] = {{"LeftArm", "LeftForeArm"},  {"LeftForeArm", "LeftHand"}, {"RightArm", "RightForeArm"},
                                    {"RightForeArm", "RightHand"}, {"LeftUpLeg", "LeftLeg"},  {"LeftLeg", "LeftFoot"},
                                    {"RightUpLeg", "RightLeg"},    {"RightLeg", "RightFoot"}};
    SkeletonState src{std::shared_ptr<const Skeleton>(source)};
    double worst = 0;
    std::string worstBone;
    size_t worstFrame = 0;
    for (size_t f = 0; f < poses.size(); f += 8) {
        const std::vector<float> out = store->retargetPose(1, poses[f], true);
        SkeletonState dst(std::shared_ptr<const Skeleton>(m->bakedTargetSkel), out);
        src.update(poses[f]);
        for (const auto& b : bones) {
            auto dir = [&](const SkeletonState& st, const Skeleton& s) {
                // The first record of a joint is where its bone starts.
                const int from = s.getJoint(lastRecordOfJoint(s, b[0]))->complexJointIndex;
                const int to = s.getJoint(lastRecordOfJoint(s, b[1]))->complexJointIndex;
                return Eigen::Vector3f((at(st, to) - at(st, from)).normalized());
            };
            const Eigen::Vector3f ds = dir(src, *source), dt = dir(dst, *m->bakedTargetSkel);
            const double angle = std::acos(std::min(1.0f, std::max(-1.0f, ds.dot(dt)))) * 180.0 / M_PI;
            if (angle > worst) {
                worst = angle;
                worstBone = b[0];
                worstFrame = f;
            }
        }
    }
    EXPECT_LE(worst, 2.0) << worstBone << " frame " << worstFrame;
}

// The sparse solve of each frame against a dense QR of the same H and desired values.
TEST_F(CmuTake, SparseSolveMatchesDenseLeastSquares) {
    auto target = scaledRenamedCopy(*source, 1.25f, "rig:");
    store->createMapping(1, 2, source, rtest::zeros(*source), target, false, false);
    RetargetingMapping* m = store->findMapping(1);
    store->retargetPose(1, poses[0], true);
    ASSERT_NE(m->solver, nullptr);
    const Eigen::MatrixXd H = Eigen::MatrixXf(m->solver->buildH(*m->bakedTargetSkel)).cast<double>();
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(H);
    double worst = 0;
    for (size_t f = 0; f < poses.size(); f += 16) {
        store->retargetPose(1, poses[f], true);
        const TargetSkeletonSolver& s = *m->solver;
        Eigen::VectorXd b = Eigen::VectorXd::Zero(H.rows());
        for (size_t r = 0; r < s.desiredValues.size(); ++r) b[Eigen::Index(r)] = s.desiredValues[r];
        const Eigen::VectorXd dense = qr.solve(b);
        ASSERT_EQ(s.solution.size(), dense.size());
        worst = std::max(worst, (s.solution.cast<double>() - dense).cwiseAbs().maxCoeff());
    }
    EXPECT_LE(worst, 1e-5);
}

// ---------------------------------------------------------------------------
// The filter node

namespace {

struct FilterFixture {
    // The inputs are stamped `stamp`.
    FilterFixture(std::shared_ptr<Skeleton> s, std::shared_ptr<Skeleton> t, const std::vector<float>& pose,
                  int64_t stamp = 0) {
        connectNodes(&node, "sourceSkeleton", &sourceSkel, "emitter");
        connectNodes(&node, "targetSkeleton", &targetSkel, "emitter");
        connectNodes(&node, "sourcePose", &sourcePose, "emitter");
        connectReceiverDirectly(&markers, &node, "marker");
        for (Node* n : {static_cast<Node*>(&sourceSkel), static_cast<Node*>(&targetSkel), static_cast<Node*>(&sourcePose)})
            n->setCacheSize("emitter", 1);
        node.setCacheSize("marker", 1);
        if (s) sourceSkel.addBuffer(std::make_shared<SkeletonBuffer>(s, stamp));
        if (t) targetSkel.addBuffer(std::make_shared<SkeletonBuffer>(t, stamp));
        if (!pose.empty()) sourcePose.addBuffer(std::make_shared<PoseBuffer>(pose, stamp, 10000));
    }
    ~FilterFixture() { markers.data.clear(); }
    // The buffer of one pull, or null.
    std::shared_ptr<MarkerBuffer> pull(int64_t start, int64_t end) {
        node.resetEmitters();
        markers.pull(start, end);
        return markers.data.empty() ? nullptr : markers.data.front();
    }

    EmitterNode<SkeletonBuffer> sourceSkel{"source"};
    EmitterNode<SkeletonBuffer> targetSkel{"target"};
    EmitterNode<PoseBuffer> sourcePose{"pose"};
    RetargetingFilterNode node;
    receiver<MarkerBuffer> markers{"marker", nullptr, 1};
};

RetargetingConstraint pair(const std::string& s, const std::string& t, float rotationWeight, float positionWeight) {
    RetargetingConstraint c;
    c.sourceJoint = s;
    c.targetJoint = t;
    c.rotationWeight = rotationWeight;
    c.positionWeight = positionWeight;
    return c;
}

Eigen::Matrix3f upperOf(const Transform4f& t) {
    Eigen::Matrix3f m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m(r, c) = t[size_t(c * 4 + r)];
    return m;
}

} // namespace

TEST(RetargetingFilterNodeTest, ChainsAnchorsAndEntries) {
    auto skel = skeltest::makeHumanoid();
    std::vector<float> pose = rtest::zeros(*skel);
    pose[size_t(skel->getDofIndex("RightArm_rz"))] = 0.6f;
    pose[size_t(skel->getDofIndex("RightForeArm_ry"))] = -0.4f;
    pose[size_t(skel->getDofIndex("Hips_tz"))] = 200.0f;
    FilterFixture f(skel, skel, pose);
    // The hand by position, its chain up to the shoulder (the parent of the upper
    // arm's complex joint) by rotation; the anchor pair itself has no weights.
    RetargetingConstraint hand = pair("RightHand_rz", "RightHand_rz", 0.0f, 1.0f);
    hand.positionOffset = {0, 0, 10};
    hand.positionFactor = {1, 1, -1};
    RetargetingConstraint foreArm = pair("RightForeArm_rz", "RightForeArm_rz", 2.0f, 0.0f);
    foreArm.rotationOffset = {float(M_PI / 2), 0, 0};
    f.node.setConstraints({pair("RightArm_ry", "RightArm_ry", 0.0f, 0.0f), pair("Spine3_rz", "Spine3_rz", 1.0f, 0.0f),
                           pair("RightShoulder_rz", "RightShoulder_rz", 1.0f, 0.0f), foreArm,
                           pair("RightArm_rz", "Nothing_rz", 1.0f, 1.0f), hand});

    const std::shared_ptr<MarkerBuffer> b = f.pull(-10000, 10000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->timestamp, 0);
    ASSERT_EQ(b->markers.size(), 2u) << "fore arm orientation, hand position";
    const SkeletonState st(skel.get(), pose);
    const int shoulder = skel->getJointIndex("RightShoulder_rz");

    const Marker& o = b->markers[0];
    EXPECT_EQ(o.type, Marker::MARKER_ROTATION);
    EXPECT_EQ(o.joint, skel->getJointIndex("RightForeArm_rz"));
    EXPECT_EQ(o.weight, 2.0f);
    EXPECT_EQ(o.stopJoint, shoulder);
    EXPECT_EQ(o.target, (Float3{0, 0, 0}));
    // A quarter turn about the source joint's own x axis.
    const Eigen::Matrix3f G = upperOf(st.jointPositions().globalTransforms[size_t(o.joint)]);
    const Eigen::Quaternionf expected(Eigen::Matrix3f(G * Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitX()).toRotationMatrix()));
    const Eigen::Quaternionf got(o.orientation[3], o.orientation[0], o.orientation[1], o.orientation[2]);
    EXPECT_NEAR(std::fabs(got.dot(expected)), 1.0f, 1e-5f);

    const Marker& p = b->markers[1];
    EXPECT_EQ(p.type, Marker::MARKER_3D);
    EXPECT_EQ(p.joint, skel->getJointIndex("RightHand_rz"));
    EXPECT_EQ(p.weight, 1.0f);
    EXPECT_EQ(p.stopJoint, shoulder);
    EXPECT_EQ(p.orientation, (Float4{0, 0, 0, 1}));
    // Mirrored across the world's z = 0 plane, not across the joint.
    const Transform4f& H = st.jointPositions().globalTransforms[size_t(p.joint)];
    const Eigen::Vector3f world = upperOf(H) * Eigen::Vector3f(0, 0, 10) + Eigen::Vector3f(H[12], H[13], H[14]);
    EXPECT_NEAR(p.target[0], world.x(), 1e-3f);
    EXPECT_NEAR(p.target[1], world.y(), 1e-3f);
    EXPECT_NEAR(p.target[2], -world.z(), 1e-3f);
    EXPECT_GT(world.z(), 100.0f);
    EXPECT_EQ(p.camera, -1);
    EXPECT_EQ(p.otherJoint, -1);

    // The middle of the interval, in integer arithmetic.
    FilterFixture later(skel, skel, pose, 3);
    later.node.setConstraints({hand});
    const std::shared_ptr<MarkerBuffer> b2 = later.pull(1, 4);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2->timestamp, 2);
}

TEST(RetargetingFilterNodeTest, NothingToEmit) {
    auto skel = skeltest::makeHumanoid();
    {
        // Without position weights no chain exists: an empty buffer, rotation weights or not.
        FilterFixture f(skel, skel, rtest::zeros(*skel));
        f.node.setConstraints({pair("LeftHand_rz", "LeftHand_rz", 1.0f, 0.0f), pair("Head_rz", "Head_rz", 1.0f, 0.0f)});
        const auto b = f.pull(-10000, 10000);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->markers.empty());
    }
    {
        // Without an anchor, the chain runs to the root and the entry has no stop joint.
        FilterFixture f(skel, skel, rtest::zeros(*skel));
        f.node.setConstraints({pair("Hips_rz", "Hips_rz", 1.0f, 1.0f)});
        const auto b = f.pull(-10000, 10000);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->markers.size(), 2u);
        EXPECT_EQ(b->markers[0].stopJoint, -1);
    }
    struct Case {
        const char* what;
        bool source, target, pose;
        const char* note;
    } cases[] = {
        {"no source skeleton", false, true, true, "no skeleton for retargeting"},
        {"no target skeleton", true, false, true, "no skeleton for retargeting"},
        {"no pose", true, true, false, "no pose for retargeting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterFixture f(c.source ? skel : nullptr, c.target ? skel : nullptr,
                        c.pose ? rtest::zeros(*skel) : std::vector<float>{});
        f.node.setConstraints({pair("Hips_rz", "Hips_rz", 1.0f, 1.0f)});
        LogCapture log;
        EXPECT_EQ(f.pull(-10000, 10000), nullptr);
        EXPECT_EQ(log.count(c.note), 1) << log.text();
        EXPECT_EQ(f.node.numCalls, 0u) << "the stopwatch is not stopped";
    }
    {
        // A pose of another length: the posed state is not valid.
        FilterFixture f(skel, skel, {1.0f});
        EXPECT_THROW(f.pull(-10000, 10000), VellimException);
    }
}

// ---------------------------------------------------------------------------
// The optimiser path

namespace {
// Maps source onto its 1.25 times larger copy with both feet constrained, then
// refines the solver's pose of `pose` with the optimiser: one pull of the
// graph, one pose of the target's dof count, and no worse marker energy. Where
// the solver already meets every target (`solverExact`) the optimiser's steps
// can only wander within float noise around it: then both poses must meet the
// targets and stay together.
void checkOptimiserPath(Retargeting* store, std::shared_ptr<Skeleton> source, const std::vector<float>& pose,
                        bool solverExact) {
    Retargeting::resetFkOnlyWarning();
    auto target = scaledRenamedCopy(*source, 1.25f, "rig:");
    store->createMapping(1, 2, source, rtest::zeros(*source), target, true, false);
    RetargetingMapping* m = store->findMapping(1);
    ASSERT_NE(m, nullptr);
    int feet = 0;
    for (const RetargetingConstraint& c : m->constraints) feet += c.positionWeight > 0;
    ASSERT_EQ(feet, 2) << "both feet are constrained";

    const std::vector<float> solverPose = store->retargetPose(1, pose, true);
    const int pullsBefore = int(store->filterNode->numCalls);
    LogCapture log;
    const std::vector<float> refined = store->retargetPose(1, pose, false);
    EXPECT_EQ(log.count("retargetPose: exception occured"), 0) << log.text();
    EXPECT_EQ(int(store->filterNode->numCalls), pullsBefore + 1) << "the graph is pulled once";
    ASSERT_EQ(refined.size(), size_t(target->getNumDofs()));
    ASSERT_EQ(solverPose.size(), refined.size());

    // The marker term's energy (higher is better) at the solver's pose and at the result.
    auto energy = [&](const std::vector<float>& p) {
        TimedStates states;
        states[{0, 0}].state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(target), p);
        return store->markerOptimizee->energy(states);
    };
    ASSERT_FALSE(store->markerOptimizee->markerReceiver.data.empty());
    EXPECT_FALSE(store->markerOptimizee->markerReceiver.data.front()->markers.empty());
    if (!solverExact) {
        EXPECT_GE(energy(refined), energy(solverPose));
        return;
    }
    // The marker term is -(1e-7 * weighted squared mm + 0.001 * angular cost):
    // -1e-5 is about 3 mm on a foot of weight 10.
    EXPECT_GT(energy(solverPose), -1e-5);
    EXPECT_GT(energy(refined), -1e-5);
    for (size_t d = 0; d < refined.size(); ++d) EXPECT_NEAR(refined[d], solverPose[d], 0.01f) << target->getDofName(int(d));
}
} // namespace

TEST_F(StoreTest, OptimiserRefinesTheSolversPose) {
    auto source = skeltest::makeHumanoid();
    std::vector<float> pose = rtest::zeros(*source);
    for (const char* d : {"LeftUpLeg_rx", "RightLeg_rx", "Spine_rz", "LeftFoot_rx"})
        pose[size_t(source->getDofIndex(d))] = 0.35f;
    pose[size_t(source->getDofIndex("Hips_ty"))] = -40.0f;
    checkOptimiserPath(store, source, pose, false);
}

// The legs of the scaled copy follow exactly, so the solver's pose already meets both feet.
TEST_F(CmuTake, OptimiserKeepsAnExactSolversPose) { checkOptimiserPath(store, source, poses[500], true); }
