/*
 * Exercises the process-wide RealTimeNodeGraph through its public calls: callback registration,
 * parameter changes, skeleton merging and baking, constraints, and the start and end of shot and
 * live runs. The fixture resets that shared graph around each test and hands test nodes over to
 * its slots, keeping raw pointers and a ControllerLog to see what reached them. Most tests use
 * controllers that only record calls, so a started run stays active until the graph is reset. The
 * last test runs a real TrackingController against a counting solver and uses semaphores to end
 * runs at a known frame.
 */
#include "common/tracking/RealTimeNodeGraph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/settings/SettingsRegistry.h"
#include "common/shot/Shot.h"
#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/graph/Emitter.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Joint.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/StreamManager.h"
#include "opt/actorinit/ActorInitializationTypes.h"
#include "ui/common/settings/settings_testutil.h"

namespace {

// A skeleton with one joint per dof, named "<name>_j<i>" / "<name>_d<i>".
std::shared_ptr<Skeleton> makeGraphSkeleton(const std::string& name, int dofs) {
    // Each joint's parent is the one before it, so the joints form a single chain whose root has
    // parent -1. The skeleton has as many joints as dofs, which lets the merging tests expect the
    // same offsets for both.
    auto s = std::make_shared<Skeleton>();
    s->name = name;
    s->resizeDofs(static_cast<size_t>(dofs));
    for (int i = 0; i < dofs; ++i) {
        s->setDofName(i, name + "_d" + std::to_string(i));
        Joint j;
        j.setName(name + "_j" + std::to_string(i));
        j.parent = i - 1;
        s->addJoint(j);
    }
    return s;
}

// Belongs to the fixture and is filled through references held by the test controllers. A test can
// therefore read the counts although the graph owns the controller, and a replaced controller
// leaves its counts behind.
struct ControllerLog {
    int finishes = 0;
    int starts = 0;
    std::vector<std::vector<int32_t>> threads;
    double cameraRate = 0;
};

// Controller for live runs. start() counts the call and begins nothing, so a live run stays in the
// tracking state until the graph is reset.
class TestRTController : public TrackingControllerRT {
public:
    explicit TestRTController(ControllerLog& log_) : log(log_) {}
    void finish() override { ++log.finishes; }
    void start(bool) override { ++log.starts; }
    void setCameraReadingRate(double fps) override { log.cameraRate = fps; }
    ControllerLog& log;
};

// Controller for recorded shots. startThread() stores its four arguments in call order and starts
// no thread, so a started run neither produces frames nor ends by itself.
class TestShotController : public TrackingController {
public:
    explicit TestShotController(ControllerLog& log_) : log(log_) {}
    void finish() override { ++log.finishes; }
    void startThread(int32_t a, int32_t b, int32_t c, int32_t d) override { log.threads.push_back({a, b, c, d}); }
    ControllerLog& log;
};

// Keeps one row per quest: the actor id, the number of values handed over and the pose count. A
// quest for actor 4 with three values and numPoses 9 is stored as {4, 3, 9}.
class TestScalingNode : public ActorScalingNodeBase {
public:
    void addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton>, std::vector<float> values,
                              const std::shared_ptr<multiposeData_t>&, const multiposeParameters& params,
                              std::shared_ptr<Skeleton>) override {
        quests.push_back({actorId, static_cast<int32_t>(values.size()), params.numPoses});
    }
    void deleteActorScalingQuest(int32_t actorId) override { deleted.push_back(actorId); }
    // Appends a fixed line for actor 7, an id the test never queues, so finding it proves that the
    // status came from this node.
    void progressText(std::vector<ActorScalingProgress>& lines) override { lines.push_back({7, 0.5f, "Scaling..."}); }
    std::vector<std::vector<int32_t>> quests;
    std::vector<int32_t> deleted;
};

// Reports itself as running without having been started. Adding one to an input group is thus
// enough to get a live start past its refusal for lack of input.
class InputDevice : public StreamedDevice {
public:
    bool isRunning() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
};

// The log rate limit counts every line of the process: start each capture
// from a fresh writer so earlier tests cannot use up its budget.
struct ResetLog {
    ResetLog() { resetLogForTesting(); }
};
// Base classes are constructed in the order they are listed, so the log writer is reset before the
// capture opens. Swapping the two bases would reset the writer under a capture that is already
// listening.
struct FreshLogCapture : ResetLog, SettingsLogCapture {};

// Returns the text of a VellimException, or an empty string when nothing was thrown. Searching an
// empty result for a check's text finds nothing, so a missing failure also fails the caller's
// expectation. Other exception types pass through to the test framework.
std::string checkFailure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const VellimException& e) {
        return e.what();
    }
    return std::string();
}

class RealTimeNodeGraphTest : public ::testing::Test {
protected:
    // The graph, active shot and flags outlive a single test, so they are put into a known state
    // here. The default settings are registered before the graph is reset and used.
    void SetUp() override {
        settings = folder.open();
        registerDefaultSettings(*settings);
        graph().resetForTesting();
        // The merging is checked on skeletons copied as they are; the real
        // bake has a test of its own.
        RealTimeNodeGraph::setSkeletonBaker(RealTimeNodeGraph::identityBaker());
        // With no shot active the graph takes its live path. Tests of recorded shots must call
        // activateRecordedShot() first.
        Shot::makeActive(nullptr);
        NamedFlags::instance().declareBool("autoStartCameras", false);
    }
    // The graph is reset while the fixture's log still exists, because the test controllers hold a
    // reference to it. A null baker brings back the built-in bake, and destroying the stream
    // manager keeps one test's input devices from counting as live input in the next.
    void TearDown() override {
        graph().resetForTesting();
        RealTimeNodeGraph::setSkeletonBaker(nullptr);
        Shot::makeActive(nullptr);
        StreamManager::destroyInstance();
        ShotMetaDataRegistry::instance().clear();
    }
    static RealTimeNodeGraph& graph() { return RealTimeNodeGraph::instance(); }

    // A recorded shot of 100 frames at 100 fps, made active.
    std::shared_ptr<Shot> activateRecordedShot(unsigned frames = 100) {
        // The frame count is not stored in the shot: it goes into the metadata registry as text
        // under the shot id, so the id has to be set first. At 100/1 frames per second a frame
        // lasts 10000 microseconds, the base of the periods expected below.
        auto shot = std::make_shared<Shot>();
        shot->shotId = 4242;
        shot->framerate = Rational{100, 1};
        ShotMetaDataRegistry::instance().setValue(shot->shotId, "DurationInFrames", std::to_string(frames));
        Shot::makeActive(shot);
        return shot;
    }
    // The raw pointer is taken before the move, which leaves the unique_ptr empty. The graph owns
    // the controller from then on, so the pointer should not be used after the slot is refilled or
    // the graph is reset.
    TestShotController* installShotController() {
        auto c = std::make_unique<TestShotController>(log);
        TestShotController* raw = c.get();
        graph().setNode(RealTimeNodeGraph::SLOT_CONTROLLER, std::move(c));
        return raw;
    }
    // Fills the same slot as installShotController(), so the later of the two calls decides which
    // kind of controller the graph has.
    TestRTController* installLiveController() {
        auto c = std::make_unique<TestRTController>(log);
        TestRTController* raw = c.get();
        graph().setNode(RealTimeNodeGraph::SLOT_CONTROLLER, std::move(c));
        return raw;
    }
    // For nodes that need no constructor arguments. Nothing here ties T to the slot, so the caller
    // must pass the slot that belongs to the node type.
    template <class T> T* install(int slot) {
        auto n = std::make_unique<T>();
        T* raw = n.get();
        graph().setNode(slot, std::move(n));
        return raw;
    }
    // Takes pairs of actor id and dof count and gives dof i the value id * 10 + i, so a merged
    // pose shows where each number came from: actor 3 with three dofs gets 30, 31, 32. Entries
    // keep the given order and repeated ids, which the merging test depends on.
    static trackingParameters withActors(std::vector<std::pair<int32_t, int>> actors) {
        trackingParameters p;
        for (auto& a : actors) {
            std::vector<float> values(static_cast<size_t>(a.second));
            for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(a.first * 10 + int(i));
            p.trackingSkeletons.push_back({a.first, makeGraphSkeleton("a" + std::to_string(a.first), a.second), values});
        }
        return p;
    }

    // Members are destroyed in reverse order, so the settings opened from this folder go before
    // the folder does.
    TempSettingsFolder folder;
    std::unique_ptr<UiSettings> settings;
    ControllerLog log;
};

TEST_F(RealTimeNodeGraphTest, WithoutAControllerNothingIsReached) {
    // -1 stands for a registration that did not take place, and unregisterCallbacks() has to
    // accept it, as the next call shows.
    EXPECT_EQ(graph().registerCallbacks([](trackingOutput_t&) {}, nullptr, [] {}, nullptr), -1);
    graph().unregisterCallbacks(-1);
    graph().setForceTPose(true);
    graph().finishTracking();
    graph().stopTracking();
    graph().setConstraint(1, {Constraint()});
    graph().addActorScalingQuest(3, makeGraphSkeleton("s", 2), {1, 2}, nullptr, multiposeParameters(), nullptr);
    graph().deleteActorScalingQuest(3);
    // The line put in beforehand shows that, without a scaling node, the caller's vector is
    // neither cleared nor extended.
    std::vector<ActorScalingProgress> status{{1, 0.25f, "kept"}};
    graph().getScalingStatus(status);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].text, "kept");
    EXPECT_EQ(graph().imuAttachmentNode(), nullptr);
    EXPECT_FALSE(graph().isTracking(true));
    EXPECT_FALSE(graph().isTracking(false));
}

TEST_F(RealTimeNodeGraphTest, CallbackRegistrationWithAController) {
    TestRTController* c = installLiveController();
    // A null callback leaves no entry in its list. The first call fills the pose, finished and
    // error lists and the second the pose and scaling lists, hence the counts 2, 1, 1 and 1 below.
    const int32_t a = graph().registerCallbacks([](trackingOutput_t&) {}, nullptr, [] {}, [](const std::string&) {});
    const int32_t b = graph().registerCallbacks([](trackingOutput_t&) {}, [](std::shared_ptr<ActorScalingResultBuffer>) {},
                                                nullptr, nullptr);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_EQ(c->poseCallbacks.size(), 2u);
    EXPECT_EQ(c->actorScalingCallbacks.size(), 1u);
    EXPECT_EQ(c->finishedCallbacks.size(), 1u);
    EXPECT_EQ(c->errorCallbacks.size(), 1u);
    graph().unregisterCallbacks(a);
    EXPECT_EQ(c->poseCallbacks.size(), 1u);
    // Removing the first id must drop its entries from every list it was in and leave those of the
    // second registration alone.
    EXPECT_EQ(c->poseCallbacks[0].first, b);
    EXPECT_TRUE(c->finishedCallbacks.empty());
    EXPECT_TRUE(c->errorCallbacks.empty());
    // Ids are never reused.
    EXPECT_GT(graph().registerCallbacks([](trackingOutput_t&) {}, nullptr, nullptr, nullptr), b);

    graph().setForceTPose(true);
    EXPECT_TRUE(c->forceTPose);
    graph().finishTracking();
    EXPECT_EQ(log.finishes, 1);
}

// With no recorded shot and no input device, the whole record is dropped: minIterations stays at
// the 30 the graph already had instead of becoming 99, and the skeleton stays empty. The log line
// is still written, so it does not prove that parameters were applied.
TEST_F(RealTimeNodeGraphTest, LiveShotWithoutInputChangesNothing) {
    FreshLogCapture capture;
    trackingParameters p;
    p.minIterations = 99;
    p.trackingSkeletons = withActors({{1, 2}}).trackingSkeletons;
    const trackingParameters now = graph().setTrackingParameters(p, true);
    EXPECT_EQ(now.minIterations, 30);
    EXPECT_EQ(graph().getTrackingParameters().minIterations, 30);
    EXPECT_EQ(graph().getTrackingSkeleton()->getNumDofs(), 0);
    EXPECT_TRUE(capture.contains("setting tracking parameters!"));
}

TEST_F(RealTimeNodeGraphTest, RecordedShotAppliesTheRecordAndTheTwoSettings) {
    activateRecordedShot();
    // These two settings win over the caller's record: the factor 0.1 passed below comes back as
    // 0.5, and the debug directory is filled in although the record leaves it unset.
    settings->setReal("tracking/faceBBoxFilterFactor", 0.5);
    settings->setString("debuggingDirectory", "/tmp/tracking-debug");
    FreshLogCapture capture;
    trackingParameters p;
    p.minIterations = 99;
    p.faceBBoxFilterFactor = 0.1f;
    p.trackedIds = {5, 6};
    const trackingParameters now = graph().setTrackingParameters(p, false);
    EXPECT_EQ(now.minIterations, 99);
    EXPECT_FLOAT_EQ(now.faceBBoxFilterFactor, 0.5f);
    EXPECT_EQ(now.debugDirectory, "/tmp/tracking-debug");
    EXPECT_TRUE(now.trackedIds.empty()); // the graph's own set survives every change
    p.trackedIds = {7};
    EXPECT_TRUE(graph().setTrackingParameters(p, false).trackedIds.empty());
    EXPECT_TRUE(capture.contains("RealTimeNodeGraph::setTrackingParametersCallback(): do nothing"));

    // A running controller gets the parameter callback instead.
    TestShotController* c = installShotController();
    // Setting the flag by hand stands in for a run. The change must then be left with the
    // controller as a callback, which is taken out and called here because no controller thread
    // exists to do it.
    c->running = true;
    graph().setTrackingParameters(p, false);
    std::function<void()> cb = c->takeParameterCallback();
    ASSERT_TRUE(cb);
    // Opened after the callback was taken, so the line looked for below has to come from calling
    // it.
    FreshLogCapture afterwards;
    cb();
    EXPECT_TRUE(afterwards.contains("RealTimeNodeGraph::setTrackingParametersCallback(): do nothing"));
}

TEST_F(RealTimeNodeGraphTest, RebuildMergesActorsInAscendingIdOrder) {
    activateRecordedShot();
    FreshLogCapture capture;
    // Actor 7 is listed first but must be merged second. Actor 3 takes dofs and joints 0 to 2, and
    // actor 7 starts at offset 3.
    graph().setTrackingParameters(withActors({{7, 2}, {3, 3}}), true);
    auto nonbaked = graph().getTrackingSkeletonNonbaked();
    auto baked = graph().getTrackingSkeleton();
    ASSERT_EQ(nonbaked->getNumDofs(), 5);
    ASSERT_EQ(baked->getNumDofs(), 5);
    for (auto* s : {nonbaked.get(), baked.get()}) {
        EXPECT_EQ(s->getSubSkeleton(3).dofOffset, 0);
        EXPECT_EQ(s->getSubSkeleton(3).jointOffset, 0);
        EXPECT_EQ(s->getSubSkeleton(7).dofOffset, 3);
        EXPECT_EQ(s->getSubSkeleton(7).jointOffset, 3);
    }
    auto pose = graph().getInitialPose();
    ASSERT_EQ(pose->getSubposes().size(), 2u);
    EXPECT_EQ(pose->getSubposes()[0].id, 3);
    // The subposes follow the merged order, not the order of the record: three values of actor 3,
    // then two of actor 7.
    EXPECT_EQ(pose->pose, (std::vector<float>{30, 31, 32, 70, 71}));
    EXPECT_EQ(pose->getTimestamp(), 0);
    EXPECT_EQ(pose->extendedValue, 5000); // half of the 10 ms frame period
    // The identity baker removes nothing, so each index of the merged skeleton maps to itself.
    const TrackingBakeMap map = graph().getBakeMap();
    EXPECT_EQ(map.dofMap, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(map.jointMap, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(capture.contains("merging 7 (2 vs 2)"));
    EXPECT_TRUE(capture.contains("trackingSkeleton: 5 dofs"));

    // A later entry of the same actor replaces the earlier one.
    trackingParameters twice = withActors({{3, 3}, {3, 1}});
    graph().setTrackingParameters(twice, true);
    // The entries are not added up: only the later one, with one dof, is left of the two for actor
    // 3.
    EXPECT_EQ(graph().getTrackingSkeleton()->getNumDofs(), 1);
}

TEST_F(RealTimeNodeGraphTest, DroppedDofsMapToTheBakedTotal) {
    activateRecordedShot();
    // Drops dof 1 (index -1) and pushes dof 2 past the actor's baked dofs; the
    // baked skeleton lacks the last dof, and the baker changes the first value.
    RealTimeNodeGraph::setSkeletonBaker([](SkeletonState& state, std::vector<float>& values, bool keepEnd,
                                           TrackingBakeMap& map) {
        EXPECT_TRUE(keepEnd); // failure recovery mode 4
        const Skeleton* source = state.getRawSkeleton();
        // Each actor loses one dof in the bake, so actor 2 goes from 3 to 2 and actor 9 from 4 to
        // 3.
        auto baked = makeGraphSkeleton(source->name + "b", source->getNumDofs() - 1);
        for (int i = 0; i < source->getNumDofs(); ++i) map.dofMap.push_back(i);
        for (int i = 0; i < source->getNumJoints(); ++i) map.jointMap.push_back(i);
        // The indexes written here are local to one actor; the rebuild shifts them by the actor's
        // offset. Actor 2 returns {0, -1, 7} and actor 9 returns {0, -1, 8, 3}. Both a negative
        // index and one at or past the actor's own baked count mean that the dof is gone.
        if (map.dofMap.size() >= 3) {
            map.dofMap[1] = -1;
            map.dofMap[2] = baked->getNumDofs() + 5;
            map.jointMap[2] = -1000;
        }
        // Values are passed by reference, so a bake can alter the initial pose. The last
        // expectation of this test finds the 42 there.
        values[0] = 42;
        return baked;
    });
    graph().setTrackingParameters(withActors({{9, 4}, {2, 3}}), true);
    const int total = graph().getTrackingSkeleton()->getNumDofs();
    ASSERT_EQ(total, 2 + 3);
    const int joints = graph().getTrackingSkeleton()->getNumJoints();
    const TrackingBakeMap map = graph().getBakeMap();
    // actor 2: baked dofs 0..1; actor 9: baked dofs 2..4.
    // Actor 9's last dof lies past its three baked dofs once dof 1 is gone.
    EXPECT_EQ(map.dofMap, (std::vector<int32_t>{0, total, total, 2, total, total, total}));
    // Removed joints follow the same rule as dofs: -1000 becomes the baked joint count, one past
    // the last valid index. The next entry is actor 9's first joint, moved up by actor 2's two
    // baked joints.
    EXPECT_EQ(map.jointMap[2], joints);
    EXPECT_EQ(map.jointMap[3], 2);
    EXPECT_EQ(graph().getInitialPose()->pose[0], 42.0f);
}

// A chain with a disabled elbow, a shared length scale and a hand with a tip
// without dofs, posed at (0.3, 0.5, 1.0, 0.2).
trackingParameters armActor(int32_t id, std::vector<float> values = {0.3f, 0.5f, 1.0f, 0.2f}) {
    // The dof order has to match the order of the four values, and the joints below refer to dofs
    // by index. The skeleton is finalized once all joints are in.
    auto s = std::make_shared<Skeleton>();
    s->name = "arm";
    const std::pair<const char*, uint8_t> dofs[] = {{"Root_rx", Dof::ENABLED},
                                                    {"Elbow_rx", 0},
                                                    {"Length", uint8_t(Dof::ENABLED | Dof::SHARED)},
                                                    {"Hand_rx", Dof::ENABLED}};
    for (const auto& d : dofs) {
        s->resizeDofs(s->dofs.size() + 1);
        s->dofs.back().name = d.first;
        s->dofs.back().flags = d.second;
    }
    struct Spec {
        const char* name;
        int parent;
        char type;
        Float3 axis, offset;
        std::vector<Influence> influences;
    };
    const Float3 X{1, 0, 0}, Z{0, 0, 1};
    // The second field is the index of the parent within this table, so a parent must come before
    // its children. The first number of an influence is the index of the driving dof. HandTip has
    // no influence, which makes it removable in the bake.
    const Spec joints[] = {{"Root_rx", -1, 'r', X, {0, 0, 0}, {{0, 1}}},
                           {"Elbow_rx", 0, 'r', Z, {0, 100, 0}, {{1, 1}}},
                           {"LengthScale", 1, 's', X, {0, 0, 0}, {{2, 1}}},
                           {"Hand_rx", 2, 'r', X, {0, 80, 0}, {{3, 1}}},
                           {"HandTip", 3, 'a', X, {0, 20, 0}, {}}};
    for (const Spec& js : joints) {
        Joint j;
        j.setName(js.name);
        j.parent = js.parent;
        j.type = js.type;
        j.axis = js.axis;
        j.offset = js.offset;
        j.influences = js.influences;
        s->addJoint(j);
    }
    s->finalize();
    trackingParameters p;
    p.trackingSkeletons.push_back({id, s, std::move(values)});
    return p;
}

std::vector<std::string> jointNames(const Skeleton& s) {
    std::vector<std::string> names;
    for (const Joint& j : s.joints) names.push_back(j.name);
    return names;
}

// Without a baker of a test's own, the rebuild bakes: the disabled elbow and
// the shared scale fold into the hand's offset (the elbow turns it by 0.5 rad,
// the scale 2^1 doubles its length), and the tip stays only for runs that
// recover from failures.
TEST_F(RealTimeNodeGraphTest, TheRebuildBakesTheTrackedSkeletons) {
    activateRecordedShot();
    RealTimeNodeGraph::setSkeletonBaker(nullptr);
    // The elbow value 0.5 turns the hand's offset around Z. The offset of 80 is doubled to 160 by
    // the scale and then turned, giving (-160 * sin, 160 * cos); the elbow's own offset adds 100
    // in y. The hand ends up near (-76.7, 240.4, 0).
    const float s5 = std::sin(0.5f), c5 = std::cos(0.5f);
    struct Case {
        int failureRecoveryMode;
        std::vector<std::string> joints;
    };
    const Case cases[] = {{0, {"Root_rx", "Hand_rx"}}, {4, {"Root_rx", "Hand_rx", "HandTip"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failureRecoveryMode);
        // A new actor is built for each case, so neither round can see changes that the other made
        // to its source skeleton.
        trackingParameters p = armActor(5);
        p.failureRecoveryMode = c.failureRecoveryMode;
        graph().setTrackingParameters(p, true);
        const std::shared_ptr<Skeleton> baked = graph().getTrackingSkeleton();
        EXPECT_EQ(jointNames(*baked), c.joints);
        EXPECT_EQ(jointNames(*graph().getTrackingSkeletonNonbaked()),
                  (std::vector<std::string>{"Root_rx", "Elbow_rx", "LengthScale", "Hand_rx", "HandTip"}));
        const Joint* hand = baked->findJoint("Hand_rx");
        ASSERT_NE(hand, nullptr);
        EXPECT_NEAR(hand->offset[0], -160 * s5, 1e-3);
        EXPECT_NEAR(hand->offset[1], 100 + 160 * c5, 1e-3);
        EXPECT_NEAR(hand->offset[2], 0, 1e-3);
        // Folding removes joints but no dofs. The skeleton keeps all four, with the folded ones
        // disabled, so the pose and the dof map keep their layout.
        ASSERT_EQ(baked->getNumDofs(), 4);
        EXPECT_FALSE(baked->getDof(2)->isEnabled()) << "the shared scale is folded";
        EXPECT_EQ(graph().getInitialPose()->pose, (std::vector<float>{0.3f, 0.5f, 1.0f, 0.2f}));

        const TrackingBakeMap map = graph().getBakeMap();
        EXPECT_EQ(map.dofMap, (std::vector<int32_t>{0, 1, 2, 3}));
        ASSERT_EQ(map.jointMap.size(), 5u);
        // In the baked skeleton Root_rx is joint 0 and Hand_rx moves from index 3 to 1, because
        // the two joints between them are folded away.
        EXPECT_EQ(map.jointMap[0], 0);
        EXPECT_EQ(map.jointMap[3], 1);
        // Without a tip of its own the removed tip is carried by the hand.
        EXPECT_EQ(map.jointMap[4], c.failureRecoveryMode == 4 ? 2 : 1);
    }

    // Values that do not fit the skeleton are refused, and what was built stays.
    const std::shared_ptr<Skeleton> before = graph().getTrackingSkeleton();
    // The arm has four dofs and gets two values, so the rebuild throws. Holding the old skeleton
    // in a shared pointer makes the address comparison below reliable, since a new skeleton cannot
    // reuse memory that is still in use.
    const std::string message = checkFailure([&] { graph().setTrackingParameters(armActor(5, {0.1f, 0.2f}), true); });
    EXPECT_NE(message.find("has 4 dofs but 2 dof values are given"), std::string::npos) << message;
    EXPECT_EQ(graph().getTrackingSkeleton(), before);
}

TEST_F(RealTimeNodeGraphTest, FilteringDofsFollowTheLiveFilteringFlag) {
    activateRecordedShot();
    trackingParameters p = withActors({{1, 3}});
    p.trackingSkeletons[0].skeleton->setDofName(1, "Spine_filtering");
    // Dof 1 starts out disabled, so finding it enabled in the filtering skeleton can only be the
    // work of the rebuild.
    p.trackingSkeletons[0].skeleton->setDofFlags(1, 0);
    // The flag is switched on first and then off, which also shows that an earlier rebuild leaves
    // no enabled dof behind.
    for (bool on : {true, false}) {
        p.liveFilteringDofs = on;
        graph().setTrackingParameters(p, true);
        auto filtering = graph().getFilteringSkeleton();
        ASSERT_EQ(filtering->getNumDofs(), 3);
        EXPECT_EQ(filtering->getDof(1)->isEnabled(), on);
        EXPECT_TRUE(filtering->getDof(0)->isEnabled());
        EXPECT_FALSE(graph().getTrackingSkeleton()->getDof(1)->isEnabled()); // a copy is changed
    }
}

// Sets are kept by key and joined in ascending key order, whatever the order of the calls. Setting
// a key again replaces its whole set, so the total stays at three: two for key 2 and one for key
// 5.
TEST_F(RealTimeNodeGraphTest, ConstraintSetsInKeyOrder) {
    TestRTController* c = installLiveController();
    Constraint five, twoA, twoB, fiveAgain;
    five.label = "5";
    twoA.label = "2a";
    twoB.label = "2b";
    fiveAgain.label = "5'";
    FreshLogCapture capture;
    graph().setConstraint(5, {five});
    graph().setConstraint(2, {twoA, twoB});
    // Asks the controller for its constraints on each call, so that it also sees the buffer put in
    // place by a later setConstraint().
    auto labels = [&] {
        std::vector<std::string> l;
        for (const auto& k : c->getConstraints()->constraints) l.push_back(k.label);
        return l;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"2a", "2b", "5"}));
    EXPECT_EQ(c->getConstraints()->getTimestamp(), TIMESTAMP_DUMMY_VALUE);
    EXPECT_EQ(c->getConstraints()->getEndTimestamp(), TIMESTAMP_MAX);
    graph().setConstraint(5, {fiveAgain});
    EXPECT_EQ(labels(), (std::vector<std::string>{"2a", "2b", "5'"}));
    EXPECT_TRUE(capture.contains("RealTimeNodeGraph: settings 3 constraints"));
}

// A record without skeletons is refused with a log line and a false result. It does not throw,
// unlike the failed checks in the next test.
TEST_F(RealTimeNodeGraphTest, ShotRunRefusalsChangeNothing) {
    activateRecordedShot();
    FreshLogCapture capture;
    EXPECT_FALSE(graph().startShotTracking(trackingParameters(), 0, 10, {}));
    EXPECT_TRUE(capture.contains("no skeleton selected for tracking!"));
    EXPECT_FALSE(graph().isTracking(false));
}

TEST_F(RealTimeNodeGraphTest, FailedShotStartsLeaveNoRunBehind) {
    // The shot is kept in a local variable because the last case clears the active shot and the
    // final start needs it again.
    std::shared_ptr<Shot> shot = activateRecordedShot(100);
    const trackingParameters p = withActors({{1, 2}});
    // The cases build on each other: nodes installed by one prepare() stay for the following ones,
    // so each start gets one check further. Reordering them would make a different check fail
    // first. The check member holds a piece of the condition expected in the exception text.
    struct Case {
        const char* label;
        std::function<void()> prepare;
        int32_t first, last;
        const char* check;
    } cases[] = {
        {"no streamer", [] {}, 0, 10, "streamer != nullptr"},
        {"no controller", [&] { install<videoStreamerNode>(RealTimeNodeGraph::SLOT_VIDEO_STREAMER); }, 0, 10,
         "shotController != nullptr"},
        {"last frame at the frame count", [&] { installShotController(); }, 0, 100, "lastFrame_ < numFrames"},
        {"backwards from beyond the end", [] {}, 150, 10, "firstFrame_ < numFrames"},
        {"live shot active", [] { Shot::makeActive(nullptr); }, 0, 10, "shot != nullptr && shot != Shot::getLiveShot()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        const std::string err = checkFailure([&] { graph().startShotTracking(p, c.first, c.last, {}); });
        EXPECT_NE(err.find(c.check), std::string::npos) << err;
        EXPECT_FALSE(graph().isTracking(false));
        EXPECT_FALSE(graph().isTracking(true));
    }
    // After every failure a new start is accepted.
    Shot::makeActive(shot);
    // Frame numbers start at 0, so 99 is the last valid one of 100 frames, while 100 was refused
    // above. The run stays active because the test controller starts no thread.
    EXPECT_TRUE(graph().startShotTracking(p, 0, 99, {}));
    EXPECT_TRUE(graph().isTracking(false));
}

TEST_F(RealTimeNodeGraphTest, ShotRunForwardsAndBackwards) {
    activateRecordedShot(100);
    auto* streamer = install<videoStreamerNode>(RealTimeNodeGraph::SLOT_VIDEO_STREAMER);
    auto* predictor = install<Predictor>(RealTimeNodeGraph::SLOT_PREDICTOR);
    auto* periodA = install<FramePeriodNode>(RealTimeNodeGraph::SLOT_PERIOD_A);
    auto* periodB = install<FramePeriodNode>(RealTimeNodeGraph::SLOT_PERIOD_B);
    auto* runObject = install<RunObjectNode>(RealTimeNodeGraph::SLOT_RUN_OBJECT);
    TestShotController* c = installShotController();

    trackingRunOptions options;
    options.flag = true;
    auto object = std::make_shared<int>(5);
    options.sharedObject = object;
    // The first frame lies after the last, which makes the run go backwards and sets the
    // streamer's direction to -1.
    EXPECT_TRUE(graph().startShotTracking(withActors({{1, 2}}), 50, 10, options));
    EXPECT_EQ(streamer->direction, -1);
    EXPECT_EQ(c->framerate, (Rational{100, 1}));
    EXPECT_EQ(c->subsampling, (Rational{1, 1}));
    // Half of the 10000 microsecond period plus a margin of 2. The predictor and the period nodes
    // below get the full period without a margin.
    EXPECT_EQ(c->halfFramePeriod, 5002);
    EXPECT_EQ(predictor->timestep, 10000);
    EXPECT_TRUE(predictor->enabled);
    EXPECT_EQ(periodA->framePeriod, 10000);
    EXPECT_EQ(periodB->framePeriod, 10000);
    EXPECT_EQ(runObject->runObject, object);
    EXPECT_EQ(c->getValidIntervalStart(), TIMESTAMP_MIN);
    EXPECT_EQ(c->getValidIntervalEnd(), TIMESTAMP_MAX);
    // The frames are passed on as given, 50 before 10, and are not sorted for a backward run.
    EXPECT_EQ(log.threads, (std::vector<std::vector<int32_t>>{{50, 10, 0, 1}}));
    EXPECT_NE(c->getConstraints(), nullptr);
    EXPECT_EQ(graph().getTrackingSkeleton()->getNumDofs(), 2);
    EXPECT_TRUE(graph().isTracking(false));
    EXPECT_FALSE(graph().isTracking(true));

    // A second start is refused and changes nothing.
    FreshLogCapture capture;
    // This range would run forwards, so the direction still being -1 below shows that the refused
    // start did not touch the streamer.
    EXPECT_FALSE(graph().startShotTracking(withActors({{1, 2}}), 0, 20, {}));
    EXPECT_TRUE(capture.contains("already in tracking state"));
    EXPECT_EQ(streamer->direction, -1);
    EXPECT_TRUE(graph().isTracking(false));

    // The recording controller never ends its run, so the graph has to be reset before another
    // start. The nodes are installed again afterwards, and the streamer pointer is replaced with
    // them.
    graph().resetForTesting();
    streamer = install<videoStreamerNode>(RealTimeNodeGraph::SLOT_VIDEO_STREAMER);
    installShotController();
    EXPECT_TRUE(graph().startShotTracking(withActors({{1, 2}}), 10, 50, {}));
    EXPECT_EQ(streamer->direction, 1);
}

TEST_F(RealTimeNodeGraphTest, LiveRuns) {
    // No input: refused.
    EXPECT_FALSE(graph().startLiveTracking({}));
    // The device stays registered until TearDown, so every later start in this test has input and
    // reaches the checks behind that refusal.
    StreamManager::instance()->addDevice(RealTimeNodeGraph::INPUT_DEVICE_GROUP_A, std::make_shared<InputDevice>());

    // Input but no real-time controller: the check fails and no run is left.
    EXPECT_NE(checkFailure([&] { graph().startLiveTracking({}); }).find("controllerRT != nullptr"), std::string::npos);
    EXPECT_FALSE(graph().isTracking(true));
    // A controller for recorded shots in the slot is no help: a live start needs a
    // TrackingControllerRT and fails the same check as with an empty slot.
    installShotController();
    EXPECT_NE(checkFailure([&] { graph().startLiveTracking({}); }).find("controllerRT != nullptr"), std::string::npos);
    EXPECT_FALSE(graph().isTracking(true));

    TestRTController* c = installLiveController();
    auto* predictor = install<Predictor>(RealTimeNodeGraph::SLOT_PREDICTOR);
    EXPECT_TRUE(graph().startLiveTracking({}));
    EXPECT_EQ(log.starts, 1);
    // The expected rate comes from the stream manager with a cap of 250/1, so the numbers below
    // follow the stream and are not fixed here.
    const Rational stream = StreamManager::getFramerate(Rational{250, 1});
    EXPECT_EQ(c->framerate, stream);
    EXPECT_DOUBLE_EQ(log.cameraRate, rationalToDouble(stream));
    // Half a frame in microseconds plus 2, cut to a whole number. At 50 frames per second this
    // gives 10002, and the predictor's full step is 20000.
    EXPECT_EQ(c->halfFramePeriod, static_cast<int64_t>(500000.0 / rationalToDouble(stream) + 2));
    EXPECT_EQ(predictor->timestep, 1000000 * stream.den / stream.num);
    EXPECT_EQ(c->getValidIntervalEnd(), TIMESTAMP_MAX);
    EXPECT_TRUE(graph().isTracking(true));
    EXPECT_FALSE(graph().isTracking(false));
    EXPECT_FALSE(graph().startLiveTracking({}));

    // With a recorded shot active the live start fails its first check.
    graph().resetForTesting();
    // After the reset no run is active, so the start gets as far as its checks; while a run is
    // active it would only return false, as above.
    installLiveController();
    activateRecordedShot();
    EXPECT_NE(checkFailure([&] { graph().startLiveTracking({}); }).find("active == Shot::getLiveShot()"),
              std::string::npos);
    EXPECT_FALSE(graph().isTracking(true));
}

TEST_F(RealTimeNodeGraphTest, LiveParametersUseTheCappedStreamRate) {
    // Uses the second input group, where LiveRuns uses the first: a device in either one counts as
    // live input, and parameters are then applied without a recorded shot.
    StreamManager::instance()->addDevice(RealTimeNodeGraph::INPUT_DEVICE_GROUP_B, std::make_shared<InputDevice>());
    trackingParameters p = withActors({{1, 2}});
    p.maximumTrackingFramerate = Rational{25, 1};
    graph().setTrackingParameters(p, true);
    const Rational rate = StreamManager::getFramerate(Rational{25, 1});
    // Integer arithmetic from left to right: at a rate of 25/1 a frame lasts 40000 microseconds
    // and half of it is 20000. Unlike the controller's halfFramePeriod, no margin is added.
    EXPECT_EQ(graph().getInitialPose()->extendedValue, 1000000 * rate.den / rate.num / 2);
}

TEST_F(RealTimeNodeGraphTest, ScalingBenchmarkAndStatistics) {
    auto* scaling = install<TestScalingNode>(RealTimeNodeGraph::SLOT_ACTOR_SCALING);
    multiposeParameters params;
    params.numPoses = 9;
    // Three values for a skeleton with two dofs show that the quest is passed on as it is, without
    // comparing the counts.
    graph().addActorScalingQuest(4, makeGraphSkeleton("s", 2), {1, 2, 3}, nullptr, params, nullptr);
    graph().deleteActorScalingQuest(4);
    std::vector<ActorScalingProgress> status;
    graph().getScalingStatus(status);
    EXPECT_EQ(scaling->quests, (std::vector<std::vector<int32_t>>{{4, 3, 9}}));
    EXPECT_EQ(scaling->deleted, (std::vector<int32_t>{4}));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].actorId, 7);
    EXPECT_EQ(status[0].progress, 0.5f);
    EXPECT_EQ(status[0].text, "Scaling...");

    settings->setString("tracking/jitterBenchmarkFilename", "jitter.csv");
    settings->setString("tracking/optimizationInspectorPath", "/tmp/inspect");
    const trackingRunOptions o = graph().getBenchmarkSettings();
    EXPECT_EQ(o.jitterBenchmarkFilename, "jitter.csv");
    EXPECT_EQ(o.featureTrackingBenchmarkFilename, "");
    EXPECT_EQ(o.optimizationInspectorPath, "/tmp/inspect");
    EXPECT_FALSE(o.flag);
    EXPECT_EQ(o.count, 100);

    StreamManager::instance(); // the stream rate 50/1 sets the reference duration
    scaling->numCalls = 4;
    scaling->totalTime = 0.5;
    FreshLogCapture capture;
    graph().printNodeStatistics();
    EXPECT_TRUE(capture.contains("using dummy numFrames value 100 in RealTimeNodeGraph::printNodeStatistics()"));
    EXPECT_TRUE(capture.contains("Node statistics:"));
    // The time spent is followed by the reference duration in brackets: 100 dummy frames at 50 per
    // second last 2.0 seconds.
    EXPECT_TRUE(capture.contains("Total time :  0.5 ( 2.0)"));
    // Printing also clears the node's counters, so the next report starts from zero.
    EXPECT_EQ(scaling->numCalls, 0u);
    EXPECT_EQ(scaling->totalTime, 0.0);
}

// Answers every request of the shot controller with a pose at the middle of
// the requested interval, counting the requests; the first call can block.
class CountingSolver : public Node {
public:
    // The emitter's name must match the "pose" given to connectReceiverDirectly() in the test
    // below.
    CountingSolver() : pose("pose", this) {
        setName("solver");
        pose.setCacheSize(4);
    }
    void process(int64_t s, int64_t e) override {
        // Takes the index before counting up, so solves is the index of the next request. It is
        // atomic because the test reads it from outside the controller's thread.
        const int index = solves++;
        if (index == blockAt) {
            // Tells the test that the request has arrived, then holds it until the test signals
            // proceed. No pose is emitted before that, so the controller is caught in the middle
            // of a frame.
            reached.signal();
            proceed.wait();
        }
        pose.addData(std::make_shared<PoseBuffer>(std::vector<float>{float(index)}, (s + e) / 2, 0));
    }
    EmitterBase pose;
    std::atomic<int> solves{0};
    // Indexes start at 0, so -1 blocks no request. The test sets it between runs, before the next
    // start.
    int blockAt = -1;
    VellimSemaphore reached{0}, proceed{0};
};

TEST_F(RealTimeNodeGraphTest, AShotRunThatEndsOrIsFinishedAcceptsTheNextStart) {
    activateRecordedShot(100);
    install<videoStreamerNode>(RealTimeNodeGraph::SLOT_VIDEO_STREAMER);
    // The real controller is used here, so frames are processed and the finished callback arrives
    // without help from the test.
    auto controller = std::make_unique<TrackingController>();
    TrackingController* c = controller.get();
    graph().setNode(RealTimeNodeGraph::SLOT_CONTROLLER, std::move(controller));
    EmitterNode<PoseBuffer> poses("poses");
    CountingSolver solver;
    // The controller and its receiver refer to these local nodes by address, so each run must be
    // over before the test body is left.
    c->poseSourceNode = &poses;
    EmitterNode<ExtendedBuffer> trigger("trigger");
    trigger.emitter.setCacheSize(2);
    c->frameTriggerNode = &trigger;
    // Connects the solver as the source of result poses, which is why its request count advances
    // with the frames of a run.
    connectReceiverDirectly(&c->resultPoseReceiver, &solver, "pose");

    VellimSemaphore finished{0};
    std::atomic<int> outputs{0}, finishes{0}, errors{0};
    graph().registerCallbacks([&](trackingOutput_t&) { ++outputs; }, nullptr,
                              [&] {
                                  ++finishes;
                                  finished.signal();
                              },
                              [&](const std::string&) {
                                  // A failing run must not leave the test waiting.
                                  ++errors;
                                  solver.reached.signal();
                              });

    // A run to its end clears the run flags.
    ASSERT_TRUE(graph().startShotTracking(withActors({{1, 2}}), 0, 9, {}));
    finished.wait();
    // The semaphore is signalled from inside the finished callback, when the run may not have
    // wound up completely. finishTracking() comes first so that the flags are read after the run
    // is over.
    graph().finishTracking();
    // Both ends of the range are included, so frames 0 to 9 give ten outputs.
    EXPECT_EQ(outputs.load(), 10);
    EXPECT_FALSE(graph().isTracking(false));
    EXPECT_FALSE(c->running);

    // A run finished in its middle ends before its next frame, and the flags clear too.
    solver.blockAt = solver.solves.load() + 3;
    ASSERT_TRUE(graph().startShotTracking(withActors({{1, 2}}), 20, 99, {}));
    solver.reached.wait();
    EXPECT_TRUE(graph().isTracking(false));
    // The stop has to be requested while the solver is still held. After proceed the controller
    // could otherwise go on to another frame, and the output count would depend on timing.
    c->requestStop();
    solver.proceed.signal();
    graph().finishTracking();
    // Uses up this run's signal; left over, it would let the wait of the next run return at once.
    finished.wait(); // this run's finished call
    // Three solves pass and the fourth is held, then completed after the stop request, so this run
    // adds four outputs to the first ten.
    EXPECT_EQ(outputs.load(), 14);
    EXPECT_EQ(finishes.load(), 2);
    EXPECT_FALSE(graph().isTracking(false));

    // And the next start is accepted.
    ASSERT_TRUE(graph().startShotTracking(withActors({{1, 2}}), 5, 0, {}));
    // The request index is already past blockAt, so nothing holds this run. Going backwards from 5
    // to 0 gives six more frames, which brings the outputs from 14 to 20.
    finished.wait();
    graph().finishTracking();
    EXPECT_EQ(outputs.load(), 20);
    EXPECT_FALSE(graph().isTracking(false));
    EXPECT_EQ(errors.load(), 0);
}

} // namespace
