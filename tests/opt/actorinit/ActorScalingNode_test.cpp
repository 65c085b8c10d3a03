// The scaling node: quests with their floor constraints, progress lines and
// deletion; the quest processing from pulled frames to one result; and the
// pose similarity against a numpy reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "ScalingFigure.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "opt/actorinit/ActorScalingNode.h"
#include "testpaths.h"

namespace {

// The foot markers on the humanoid's foot and toe joints (the first n names).
std::shared_ptr<Skeleton> humanoidWithFootMarkers(size_t n) {
    // The marker for name i lands at index i of the skeleton's marker list, which the
    // twelve-marker case uses to match constraint i with marker i. FOOT_MARKER_NAMES is indexed
    // without a check, so n must stay within it; the callers pass 0, 7 and 12.
    auto s = skeltest::makeHumanoid();
    for (size_t i = 0; i < n; ++i) {
        const std::string name = FOOT_MARKER_NAMES[i];
        const bool left = name.compare(0, 4, "Left") == 0;
        // "FootEE" counts as a toe name although it contains "Foot", so such a marker goes on the
        // ToeBase joint and not on the foot joint.
        const bool toe = name.find("Toe") != std::string::npos || name.find("FootEE") != std::string::npos;
        const std::string joint = std::string(left ? "Left" : "Right") + (toe ? "ToeBase_rz" : "Foot_rz");
        SkeletonMarker m;
        m.name = name;
        m.parentJoint = s->getJointIndex(joint);
        // The offset differs for each i, for example {3, -10, 6} for i = 3, so a constraint built
        // from the wrong marker shows up in the comparison.
        m.offset = {float(i), -10.0f, float(2 * i)};
        // A joint name the skeleton lacks is reported here with the name itself; the expectation
        // does not stop the build of the skeleton.
        EXPECT_GE(m.parentJoint, 0) << joint;
        s->markers.push_back(m);
    }
    // A marker elsewhere, whose name is no foot marker's.
    SkeletonMarker other;
    // It is appended after the foot markers, so their indices do not move. It sits on a foot joint
    // on purpose: twelve constraints out of thirteen markers prove that the name decides, not the
    // joint.
    other.name = "LeftHeel";
    other.parentJoint = s->getJointIndex("LeftFoot_rz");
    s->markers.push_back(other);
    return s;
}

Constraint snapConstraint(ConstraintType type, int joint) {
    Constraint c;
    c.type = int32_t(type);
    c.originJoint = joint;
    c.vector = {0, 1, 0};
    // Seven is unlike the 20 that marker-based constraints get, so the weight tells which source a
    // floor constraint came from.
    c.weight = 7;
    return c;
}

// Gives null for an empty list, so callers assert the pointer before using it. With more than one
// quest the size check fails, yet the first is still returned.
std::shared_ptr<actorScalingRequest_t> onlyQuest(ActorScalingNode& node) {
    auto q = node.quests();
    EXPECT_EQ(q.size(), 1u);
    return q.empty() ? nullptr : q[0];
}

} // namespace

TEST(ActorScalingNode, FloorConstraintsFromFootMarkersOrTheSnapPose) {
    // Twelve foot markers: twelve half-planes on the floor, weight 20.
    {
        ActorScalingNode node;
        // The capture starts before the quest is added, because the message under test is logged
        // during that call.
        LogCapture log;
        auto skel = humanoidWithFootMarkers(12);
        node.addActorScalingQuest(5, skel, {}, nullptr, multiposeParameters(), nullptr);
        auto q = onlyQuest(node);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->floorConstraints.size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            const Constraint& c = q->floorConstraints[i].first;
            const Marker& m = q->floorConstraints[i].second;
            EXPECT_EQ(c.type, int32_t(ConstraintType::HALFPLANE));
            EXPECT_EQ(c.originActor, 5);
            // Constraint i has to belong to marker i, so the order of the markers must be kept by
            // the node.
            EXPECT_EQ(c.originJoint, skel->markers[i].parentJoint);
            EXPECT_EQ(c.originOffset, (std::array<float, 3>{float(i), -10.0f, float(2 * i)}));
            EXPECT_EQ(c.targetActor, -1);
            EXPECT_EQ(c.targetJoint, -1);
            EXPECT_EQ(c.vector, (std::array<float, 3>{0, 1, 0}));
            EXPECT_EQ(c.value, 0.0f);
            EXPECT_EQ(c.weight, 20.0f);
            EXPECT_EQ(c.label, "");
            EXPECT_EQ(m.type, Marker::MARKER_PLANE);
            // The second half of the pair restates the constraint as a plane marker: same joint,
            // same offset, and the constraint's vector as the target.
            EXPECT_EQ(m.joint, c.originJoint);
            EXPECT_EQ(m.target, (Float3{0, 1, 0}));
            EXPECT_EQ(m.offset, (Float3{float(i), -10.0f, float(2 * i)}));
        }
        EXPECT_EQ(log.count("using legacy floor constraints!"), 0) << log.text();
        // The quest holds a copy of its own, made the actor's sub-skeleton.
        EXPECT_NE(q->actorSkeleton, skel);
        EXPECT_TRUE(q->actorSkeleton->hasSubSkeleton(5));
        EXPECT_TRUE(skel->getSubSkeletons().empty());
        EXPECT_EQ(q->instrumentMode, 0);
    }
    // Seven: the "Snap" pose's constraints, of which only half-planes on foot
    // or toe joints stay.
    struct Case {
        const char* what;
        bool snapPose;
        size_t floor;
    };
    // Seven foot markers are too few for the marker path in both cases. Without a snap pose the
    // fallback still logs its line and queues the quest, just with an empty list of floor
    // constraints.
    for (const Case& c : {Case{"with a snap pose", true, 2}, Case{"without one", false, 0}}) {
        SCOPED_TRACE(c.what);
        ActorScalingNode node;
        auto skel = humanoidWithFootMarkers(7);
        if (c.snapPose) {
            skel->namedPoses["Snap"] = std::vector<float>(skel->dofs.size(), 0.0f);
            // Entries 0 and 3 pass the filter. Entry 1 is a half-plane on the spine and entry 2 is
            // a distance on a toe, so each fails one of the two conditions alone.
            skel->namedPoseConstraints["Snap"] = {
                snapConstraint(ConstraintType::HALFPLANE, skel->getJointIndex("LeftFoot_rx")),
                snapConstraint(ConstraintType::HALFPLANE, skel->getJointIndex("Spine_rx")),
                snapConstraint(ConstraintType::DISTANCE, skel->getJointIndex("RightToeBase_rx")),
                snapConstraint(ConstraintType::HALFPLANE, skel->getJointIndex("RightToeBase_ry")),
            };
        }
        LogCapture log;
        node.addActorScalingQuest(2, skel, {}, nullptr, multiposeParameters(), nullptr);
        EXPECT_EQ(log.count("ActorScalingNode::addActorScalingQuest: using legacy floor constraints!"), 1) << log.text();
        auto q = onlyQuest(node);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->floorConstraints.size(), c.floor);
        if (c.floor == 2) {
            // The survivors keep the order they had in the snap list, so source entry 3 becomes
            // floor constraint 1, still with its own weight of 7.
            EXPECT_EQ(q->floorConstraints[0].first.originJoint, skel->getJointIndex("LeftFoot_rx"));
            EXPECT_EQ(q->floorConstraints[1].first.originJoint, skel->getJointIndex("RightToeBase_ry"));
            EXPECT_EQ(q->floorConstraints[1].first.weight, 7.0f);
            EXPECT_EQ(q->floorConstraints[1].second.type, Marker::MARKER_PLANE);
        }
    }
    // A constraint past the last joint is refused and nothing is queued.
    {
        ActorScalingNode node;
        auto skel = humanoidWithFootMarkers(0);
        skel->namedPoses["Snap"] = std::vector<float>(skel->dofs.size(), 0.0f);
        // Joint indices run from 0 to getNumJoints() - 1, so this is the smallest index that is
        // out of range, and it tests the exact limit of the check.
        skel->namedPoseConstraints["Snap"] = {snapConstraint(ConstraintType::HALFPLANE, skel->getNumJoints())};
        try {
            node.addActorScalingQuest(2, skel, {}, nullptr, multiposeParameters(), nullptr);
            // Reached when the call returns normally; without it, a missing exception would let
            // the test pass.
            ADD_FAILURE() << "accepted";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -12345);
            // The text of the failed condition is part of what is tested, so rewording that check
            // in the node breaks this line.
            EXPECT_NE(std::string(e.what()).find("constr[i].originJoint < (int)quest->actorSkeleton->getNumJoints()"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(node.quests().empty());
    }
}

TEST(ActorScalingNode, ProgressLinesAndDeletion) {
    ActorScalingNode node;
    auto skel = scalingfigure::makeFigure();
    // A value other than zero in each dof makes it visible below which parameters are reset and
    // which are carried over.
    const std::vector<float> pose(size_t(skel->getNumDofs()), 0.25f);
    multiposeParameters scale, colour, neither, none;
    colour.doScaling = false;
    neither.doScaling = false;
    neither.doColoring = false;
    // With no poses asked for, the quest must report progress 1 instead of dividing by zero.
    none.numPoses = 0;
    scale.numPoses = colour.numPoses = neither.numPoses = 4;

    auto snap = std::make_shared<multiposeData_t>();
    snap->pose = std::make_shared<PoseBuffer>(pose, 4000, 1);
    // The order of these four calls is the order of the progress lines and of the quest list
    // checked below.
    node.addActorScalingQuest(7, skel, pose, nullptr, scale, nullptr);  // older quest of actor 7
    node.addActorScalingQuest(7, skel, pose, snap, colour, nullptr);    // with snap data
    node.addActorScalingQuest(9, skel, pose, nullptr, neither, nullptr);
    node.addActorScalingQuest(11, skel, pose, nullptr, none, nullptr);

    // The list starts with a stale entry. Four lines afterwards, not five, prove that progressText
    // replaces the contents and does not append.
    std::vector<ActorScalingProgress> lines{{99, 0.5f, "old"}};
    node.progressText(lines);
    ASSERT_EQ(lines.size(), 4u);
    struct Want {
        int32_t id;
        float progress;
        const char* text;
    };
    // A quest needs three entries per pose, so numPoses = 4 makes 12, and the one entry seeded by
    // the snap data gives 1/12. The text is "Coloring..." when scaling is off but colouring is on;
    // with both off it stays "Scaling...".
    const Want want[4] = {{7, 0.0f, "Scaling..."}, {7, 1.0f / 12.0f, "Coloring..."}, {9, 0.0f, "Scaling..."},
                          {11, 1.0f, "Scaling..."}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].actorId, want[i].id) << i;
        EXPECT_FLOAT_EQ(lines[i].progress, want[i].progress) << i;
        EXPECT_EQ(lines[i].text, want[i].text) << i;
    }
    // The snapped pose seeds the second list, its state posed at the origin.
    auto quests = node.quests();
    ASSERT_EQ(quests.size(), 4u);
    EXPECT_TRUE(quests[0]->secondPoses.empty() && quests[0]->posesByTimestamp.empty());
    ASSERT_EQ(quests[1]->secondPoses.size(), 1u);
    // The seeded entry is also filed under the timestamp of the snap's pose buffer, 4000.
    EXPECT_EQ(quests[1]->posesByTimestamp.count(4000), 1u);
    const SkeletonState& state = quests[1]->secondPoses[0].skeletonState;
    ASSERT_TRUE(state.isValid());
    // The input was 0.25 throughout, so the zeros in parameters 0 to 5 were put there by the node,
    // while the rest come from the snapped pose unchanged.
    for (size_t d = 0; d < state.parameters.size(); ++d) EXPECT_EQ(state.parameters[d], d < 6 ? 0.0f : 0.25f) << d;
    EXPECT_GT(quests[1]->creationTime, 0.0);

    // One delete removes the older quest of the actor only.
    node.deleteActorScalingQuest(7);
    node.progressText(lines);
    ASSERT_EQ(lines.size(), 3u);
    // Two quests belonged to actor 7. The colouring one is left, which shows that the first one
    // added was taken.
    EXPECT_EQ(lines[0].actorId, 7);
    EXPECT_EQ(lines[0].text, "Coloring...");
    {
        LogCapture log;
        // No quest has this id. The log prints it in hexadecimal without a prefix, so 0x3a appears
        // as "3a" and not as 58.
        node.deleteActorScalingQuest(0x3a);
        EXPECT_EQ(log.count("ActorScalingNode::deleteActorScalingQuest: could not delete scaling quest for actor 3a"), 1)
            << log.text();
    }
    node.progressText(lines);
    EXPECT_EQ(lines.size(), 3u);
}

namespace {

// The controller's side of the quest processing: frames of poses and images
// pulled through the node's result port.
struct QuestRig {
    ActorScalingNode node;
    EmitterNode<PoseBuffer> poses{"poses"};
    EmitterNode<ImageBuffer> images{"images"};
    receiver<ActorScalingResultBuffer> results{"actorScaling"};
    QuestRig() {
        // Buffers are added before the pull asks for them, so the emitters have to hold on to them
        // in between.
        poses.emitter.setCacheSize(16);
        images.emitter.setCacheSize(16);
        connectNodes(&node, "pose", &poses, "emitter");
        connectNodes(&node, "image", &images, "emitter");
        connectReceiverDirectly(&results, &node, "actorScaling");
    }
    // One tracked frame at t: the images and the pose, then the pull.
    size_t frame(int64_t t, const std::vector<float>& pose, const std::vector<std::shared_ptr<ImageBuffer>>& views) {
        // Pose and images must be in their emitters before the pull, since the pull is what makes
        // the node process the frame.
        poses.addBuffer(std::make_shared<PoseBuffer>(pose, t, 1));
        for (const auto& v : views) images.addBuffer(v);
        // The window is t plus or minus 20000. The tests step by 40000, so the windows of
        // neighbouring frames, such as 20000 to 60000 and 60000 to 100000, meet at their edges
        // without taking in each other's frame. The return value counts the results of this pull.
        results.pull(t - 20000, t + 20000);
        return results.data.size();
    }
};

} // namespace

TEST(ActorScalingNode, AQuestGathersItsFramesAndSendsOneResult) {
    using namespace scalingfigure;
    auto model = makeFigure();
    // The images show a figure with factors of 1.1 and 0.95, given as base-2 logarithms, while the
    // quest starts from zeros, which stand for a factor of 1. The scaling therefore has a real
    // difference to work on.
    const auto truths = fourPoses(*model, std::log2(1.1f), std::log2(0.95f));
    const auto starts = fourPoses(*model, 0, 0);
    trackingscene::SceneOptions o;
    o.cameras = 1;
    o.width = 320;
    o.height = 180;
    const trackingscene::Scene scene = trackingscene::renderDiscScene(model, truths[0], o);

    QuestRig rig;
    rig.node.setCamerasAndBackgrounds({{0u, scene.cameras[0].record}},
                                      {{0u, backgroundOf(scene, 0, 0)}});
    multiposeParameters p;
    // One pose means three frames, so the loop below leaves the quest one frame short of
    // completion.
    p.numPoses = 1;
    p.doColoring = false;
    rig.node.addActorScalingQuest(3, model, starts[0], nullptr, p, nullptr);

    std::vector<ActorScalingProgress> lines;
    for (int f = 0; f < 2; ++f) {
        const int64_t t = 40000 * f;
        EXPECT_EQ(rig.frame(t, starts[0], {trackingscene::imageBuffer(scene, 0, t)}), 0u) << f;
        rig.node.progressText(lines);
        ASSERT_EQ(lines.size(), 1u);
        // Each frame adds one entry of the three needed: 1/3 after the first, 2/3 after the
        // second.
        EXPECT_FLOAT_EQ(lines[0].progress, float(f + 1) / 3.0f);
    }
    // The third frame completes the quest: scaled from its first entry, sent
    // once, and the quest leaves the list.
    ASSERT_EQ(rig.frame(80000, starts[0], {trackingscene::imageBuffer(scene, 0, 80000)}), 1u);
    const auto& r = rig.results.data[0];
    EXPECT_EQ(r->actorId, 3);
    ASSERT_TRUE(r->skeleton);
    // The result carries a skeleton object of its own, not the one the quest was created with.
    EXPECT_NE(r->skeleton, model);
    EXPECT_EQ(r->pose.size(), size_t(model->getNumDofs()));
    EXPECT_FALSE(r->startTracking);
    // The result must be stamped inside the window of the pull that produced it, here 60000 to
    // 100000.
    EXPECT_GE(r->getTimestamp(), 80000 - 20000);
    EXPECT_LE(r->getTimestamp(), 80000 + 20000);
    rig.node.progressText(lines);
    EXPECT_TRUE(lines.empty());
    // A further frame yields nothing, because the finished quest is gone and cannot send a second
    // result.
    EXPECT_EQ(rig.frame(120000, starts[0], {trackingscene::imageBuffer(scene, 0, 120000)}), 0u);
}

TEST(ActorScalingNode, AFailedScalingGivesUpTheQuestWithoutAResult) {
    QuestRig rig;
    auto model = scalingfigure::makeFigure();
    const std::vector<float> pose(size_t(model->getNumDofs()), 0.0f);
    multiposeParameters p;
    p.numPoses = 1;
    rig.node.addActorScalingQuest(3, model, pose, nullptr, p, nullptr);
    LogCapture log;
    // A pose of another skeleton adds no entry.
    EXPECT_EQ(rig.frame(0, {1, 2, 3}, {}), 0u);
    std::vector<ActorScalingProgress> lines;
    rig.node.progressText(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].progress, 0.0f);
    // These are entries one and two; the frame at 120000 brings the third and starts the scaling.
    EXPECT_EQ(rig.frame(40000, pose, {}), 0u);
    EXPECT_EQ(rig.frame(80000, pose, {}), 0u);
    // No cameras: the scaling fails its check on the tracking thread, which
    // carries on.
    EXPECT_EQ(rig.frame(120000, pose, {}), 0u);
    // The failure ends up in the log, not as an exception out of the pull, and the quest is
    // dropped so that later frames do not try it again.
    EXPECT_EQ(log.count("ActorScalingNode: scaling actor 3 failed"), 1) << log.text();
    rig.node.progressText(lines);
    EXPECT_TRUE(lines.empty());
}

TEST(BoneDirectionCosine, AgreesWithNumpy) {
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy is not available";
    auto skel = skeltest::makeHumanoid();
    // The fixed seed makes the random poses repeat from run to run, so a failing pair can be
    // reproduced.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> angle(-1.2f, 1.2f);
    auto randomPose = [&] {
        std::vector<float> v(size_t(skel->getNumDofs()));
        for (float& x : v) x = angle(rng);
        return v;
    };
    std::vector<std::pair<SkeletonState, SkeletonState>> pairs;
    const std::vector<float> zero(size_t(skel->getNumDofs()), 0.0f);
    // Pair 0 compares a pose with itself, which has a value known in advance; the six random pairs
    // after it rest on the numpy reference.
    pairs.emplace_back(SkeletonState(skel.get(), zero), SkeletonState(skel.get(), zero));
    for (int i = 0; i < 6; ++i) pairs.emplace_back(SkeletonState(skel.get(), randomPose()), SkeletonState(skel.get(), randomPose()));
    const std::string path = orvanti_test::binaryDir() + "/bone_direction_cosine.txt";
    {
        // The enclosing block closes the stream, and so flushes the file, before the script reads
        // it.
        std::ofstream out(path);
        // Nine significant digits are enough to carry a float through text without loss, so both
        // sides work from the same positions.
        out.precision(9);
        for (const auto& p : pairs) {
            const auto& a = p.first.jointPositions().jointPositions;
            const auto& b = p.second.jointPositions().jointPositions;
            // Each pair is written as a joint count followed by one row per joint: the parent
            // index, the position in the first state, then the position in the second.
            out << skel->getNumJoints() << "\n";
            for (int j = 0; j < skel->getNumJoints(); ++j)
                out << skel->joints[size_t(j)].parent << " " << a[size_t(j)][0] << " " << a[size_t(j)][1] << " "
                    << a[size_t(j)][2] << " " << b[size_t(j)][0] << " " << b[size_t(j)][1] << " " << b[size_t(j)][2]
                    << "\n";
        }
    }
    const std::string cmd =
        "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/bone_direction_cosine.py' '" + path + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    // The exit status is checked before parsing, so a script that broke off is reported as such
    // and not as a wrong number.
    ASSERT_EQ(pclose(f), 0) << cmd;
    std::istringstream values(text);
    for (size_t i = 0; i < pairs.size(); ++i) {
        double expected = 0;
        ASSERT_TRUE(values >> expected) << text;
        const float got = boneDirectionCosine(pairs[i].first, pairs[i].second);
        // The tolerance is absolute for expected values up to 1 and grows with them beyond that.
        EXPECT_NEAR(got, expected, 1e-5 * std::max(1.0, expected)) << "pair " << i;
        // Identical poses do not reach pi/2, about 1.5708: the expected value is the one for a
        // cosine of 0.999, about 1.5261.
        if (i == 0) { EXPECT_NEAR(got, float(M_PI / 2 - std::acos(0.999)), 1e-5); }
        // Differing poses must stay below the value for identical ones, so a larger result means
        // more alike.
        if (i > 0) { EXPECT_LT(got, 1.5f); }
    }
}

TEST(BoneDirectionCosine, DegenerateAndMismatchedSkeletons) {
    // Every bone of zero length: no bones, 1.
    auto flat = std::make_shared<Skeleton>();
    // Each joint hangs on the one before it: the parent is -1 for "a", 0 for "b" and 1 for "c".
    // The zero offsets put all three at the same point, whatever the angles.
    for (const char* n : {"a", "b", "c"}) scalingfigure::addDofJoint(*flat, n, flat->getNumJoints() - 1, 'r', {0, 0, 0}, {0, 1, 0});
    flat->finalize();
    const SkeletonState f(flat.get(), std::vector<float>{0.1f, 0.2f, 0.3f});
    EXPECT_EQ(boneDirectionCosine(f, f), 1.0f);

    auto humanoid = skeltest::makeHumanoid();
    const SkeletonState h(humanoid.get(), std::vector<float>(size_t(humanoid->getNumDofs()), 0.0f));
    try {
        // The states have different numbers of dofs, three against the humanoid's, and the
        // comparison must throw instead of reading past the shorter one.
        boneDirectionCosine(f, h);
        ADD_FAILURE() << "different skeletons compared";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), -12345);
        EXPECT_NE(std::string(e.what()).find("getNumDofs() == "), std::string::npos) << e.what();
    }
}

// Quests added, reported and deleted on one thread while another pulls
// frames: every frame reaches each quest queued at that moment, at most once.
TEST(ActorScalingNodeThreads, QuestsChangeWhileFramesArePulled) {
    QuestRig rig;
    auto model = scalingfigure::makeFigure();
    const std::vector<float> pose(size_t(model->getNumDofs()), 0.0f);
    multiposeParameters p;
    p.numPoses = 1000; // never complete
    constexpr int FRAMES = 150;
    std::thread gui([&] {
        std::vector<ActorScalingProgress> lines;
        for (int i = 0; i < 60; ++i) {
            // Sixty adds and a delete on every third step, 20 in all, leave the 40 quests expected
            // below. A delete always finds a quest, as one for the same actor was added just
            // before; at i = 5 it takes the quest of actor 1 from i = 1.
            rig.node.addActorScalingQuest(i % 4, model, pose, nullptr, p, nullptr);
            rig.node.progressText(lines);
            if (i % 3 == 2) rig.node.deleteActorScalingQuest(i % 4);
        }
    });
    for (int f = 0; f < FRAMES; ++f) EXPECT_EQ(rig.frame(40000 * int64_t(f), pose, {}), 0u);
    // The join comes before the list is read, so the count is final and no quest is still being
    // added or deleted.
    gui.join();
    const auto quests = rig.node.quests();
    EXPECT_EQ(quests.size(), 40u);
    for (const auto& q : quests) {
        EXPECT_LE(q->firstPoses.size(), size_t(FRAMES));
        // The frames have distinct timestamps, so the two containers must grow together, one entry
        // each per frame.
        EXPECT_EQ(q->posesByTimestamp.size(), q->firstPoses.size());
    }
}

namespace {

// Answers every frame with the actor's pose at the trigger's time.
class FixedPoseSolver : public Node {
public:
    explicit FixedPoseSolver(std::vector<float> values_) : trigger("trigger", this), pose("pose", this), values(std::move(values_)) {
        setName("solver");
        pose.setCacheSize(8);
    }
    void process(int64_t s, int64_t e) override {
        // With no trigger in the window the pose is stamped at its middle, for example 20000 for a
        // window from 0 to 40000.
        const int64_t t = trigger.data.empty() ? (s + e) / 2 : trigger.data[0]->getTimestamp();
        pose.addData(std::make_shared<PoseBuffer>(values, t, 0));
    }
    receiver<ExtendedBuffer> trigger;
    EmitterBase pose;
    std::vector<float> values;
};

} // namespace

// The shot controller pulls the node once per frame; the finished quest's
// result reaches its scaling callback once, on the tracking thread.
TEST(ActorScalingNode, AQuestThroughTheShotControllerReachesTheCallbackOnce) {
    using namespace scalingfigure;
    auto model = makeFigure();
    const auto starts = fourPoses(*model, 0, 0);
    const auto truths = fourPoses(*model, std::log2(1.1f), std::log2(0.95f));
    trackingscene::SceneOptions o;
    o.cameras = 1;
    o.width = 320;
    o.height = 180;
    const trackingscene::Scene scene = trackingscene::renderDiscScene(model, truths[0], o);

    EmitterNode<PoseBuffer> tracked("poses");
    EmitterNode<ExtendedBuffer> trigger("trigger");
    EmitterNode<ImageBuffer> images("images");
    tracked.emitter.setCacheSize(8);
    trigger.emitter.setCacheSize(2);
    images.emitter.setCacheSize(8);
    FixedPoseSolver solver(starts[0]);
    ActorScalingNode node;
    TrackingController c;
    c.poseSourceNode = &tracked;
    c.frameTriggerNode = &trigger;
    c.framerate = Rational{25, 1};
    // Slightly more than half of the 40000 between two images.
    c.halfFramePeriod = 20002;
    connectNodes(&solver, "trigger", &trigger, "emitter");
    connectReceiverDirectly(&c.resultPoseReceiver, &solver, "pose");
    // The solver's pose port feeds two receivers, the controller's and this node's, so both work
    // from the same pose.
    connectNodes(&node, "pose", &solver, "pose");
    connectNodes(&node, "image", &images, "emitter");
    connectReceiverDirectly(&c.actorScalingReceiver, &node, "actorScaling");
    c.lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
    c.validateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
    // All six images are queued before the loop starts and fit in the cache of 8. The quest needs
    // three frames, which leaves images over for a second, unwanted result to show itself.
    for (int f = 0; f < 6; ++f) images.addBuffer(trackingscene::imageBuffer(scene, 0, 40000 * f));

    std::vector<std::shared_ptr<ActorScalingResultBuffer>> results;
    VellimSemaphore finished{0};
    c.actorScalingCallbacks.emplace_back(1, [&](std::shared_ptr<ActorScalingResultBuffer> r) { results.push_back(r); });
    c.finishedCallbacks.emplace_back(1, [&] { finished.signal(); });

    node.setCamerasAndBackgrounds({{0u, scene.cameras[0].record}}, {{0u, backgroundOf(scene, 0, 0)}});
    multiposeParameters p;
    p.numPoses = 1;
    p.doColoring = false;
    node.addActorScalingQuest(6, model, starts[0], nullptr, p, nullptr);

    c.startThread(0, 5, 0, 0);
    finished.wait();
    // The callbacks refer to local variables of this test, so the loop has to be over before they
    // are read or go out of scope.
    c.finish();
    // Written on the loop thread under the callback lock; read after it ended.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->actorId, 6);
    ASSERT_TRUE(results[0]->skeleton);
    EXPECT_EQ(results[0]->pose.size(), size_t(model->getNumDofs()));
    std::vector<ActorScalingProgress> lines;
    node.progressText(lines);
    EXPECT_TRUE(lines.empty());
}
