// The live controller over stepped simulated cameras and a small graph of its
// own: a solver node that answers each frame with the number of images it
// got, and a predictor whose poses are marked as predicted. Covers the frames
// in timestamp order with a frame no camera delivered going out as a skipped
// record with the predicted pose, plug-in constraints cut to the most a
// plug-in may hand over, zeroed outputs that leave the controller's own poses
// alone, an error in each of the three loops ending the whole run with one
// error callback, a second start, and runs started through the real-time node
// graph.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/tracking/LiveTrackingController.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/tracking/LoadedPlugins.h"
#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "core/tracking/ConstraintMarkers.h"
#include "io/video/SimulatedCamera.h"
#include "io/video/StreamManager.h"
#include "TrackingScene.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <QTemporaryDir>

namespace {

// Timestamps are in microseconds, so 40000 is one frame at 25 per second.
constexpr int64_t PERIOD = 40000;
constexpr int64_t T0 = 1766016000000000 + 20000; // the epoch-based clock, mid-slot
// Solved poses carry an image count here, which cannot be negative, so this value marks a
// predicted pose beyond doubt.
constexpr float PREDICTED = -1.0f;

// Answers the trigger with a pose whose first value is PREDICTED.
class PredictorNode : public Node {
public:
    explicit PredictorNode(size_t dofs_) : trigger("trigger", this), pose("pose", this), dofs(dofs_) {
        setName("predictor");
        pose.setCacheSize(8);
    }
    void process(int64_t s, int64_t e) override {
        // The answer carries the trigger's timestamp. Without a trigger it takes the middle of the
        // interval, halving each end before adding so that two very large limits do not overflow.
        const int64_t t = trigger.data.empty() ? s / 2 + e / 2 : trigger.data[0]->getTimestamp();
        std::vector<float> v(dofs, 0.5f);
        v[0] = PREDICTED;
        pose.addData(std::make_shared<PoseBuffer>(v, t, 0));
    }
    receiver<ExtendedBuffer> trigger;
    EmitterBase pose;
    size_t dofs;
};

// Answers the trigger with a pose whose first value is the number of images
// of the frame; notes the constraint markers it was given; can throw.
class SolverNode : public Node {
public:
    explicit SolverNode(size_t dofs_)
        : trigger("trigger", this), images("images", this), markers("markers", this), pose("pose", this),
          dofs(dofs_) {
        setName("solver");
        pose.setCacheSize(8);
    }
    void process(int64_t s, int64_t e) override {
        const int64_t t = trigger.data.empty() ? s / 2 + e / 2 : trigger.data[0]->getTimestamp();
        // Solves are counted from 1, and a failing one counts too. With failAt at -1 the
        // comparison does not become true.
        if (++solves == failAt) raiseError("solver failed at frame %d", solves);
        // Summed over all marker buffers of the frame, so a frame without constraints is noted as
        // 0.
        size_t n = 0;
        for (const auto& m : markers.data) n += m->markers.size();
        markerCounts.push_back(n);
        std::vector<float> v(dofs, 2.0f);
        // With four cameras that all delivered, the pose begins 4, 2, 2 and so on.
        v[0] = float(images.data.size());
        pose.addData(std::make_shared<PoseBuffer>(v, t, 0));
    }
    receiver<ExtendedBuffer> trigger;
    receiver<ImageBuffer> images;
    receiver<MarkerBuffer> markers;
    EmitterBase pose;
    size_t dofs;
    int solves = 0;
    int failAt = -1;
    std::vector<size_t> markerCounts; // solver thread only; read after the run
};

// A node whose process throws: put in front of a loop's pull.
class FailingNode : public Node {
public:
    explicit FailingNode(const char* what_) : out("emitter", this), in("receiver", this), what(what_) {
        setName("failing");
    }
    // The text goes through "%s", so a percent sign in it is not read as a format.
    void process(int64_t, int64_t) override { raiseError("%s", what); }
    EmitterBase out;
    receiver<Buffer> in;
    const char* what;
};

// Wires a controller to the small graph. The controller puts each frame's data into the emitters,
// the solver and the predictor pull from these, and the controller's receivers pull their poses
// back. Callbacks arrive on the controller's threads and are gathered under m, with semaphores to
// wake the test.
struct LiveRig {
    explicit LiveRig(int cameras = 4) {
        // The stream manager is one per process, so cameras left by an earlier test are dropped
        // first.
        StreamManager::destroyInstance();
        for (int i = 0; i < cameras; ++i) {
            rec_test::SimulatedCameraOptions o;
            o.number = i;
            o.id = 0x500 + uint64_t(i);
            o.width = 8;
            o.height = 8;
            o.kind = rec_test::FrameKind::RgbAtLevel;
            cams.push_back(std::make_shared<rec_test::SimulatedCamera>(o));
            StreamManager::instance()->addCamera(cams.back(), DeviceCallback());
        }
        // Merging even a single skeleton gives it an actor id, here 1, the same id under which the
        // initial pose holds its values.
        skeleton = Skeleton::merge({skeltest::makeHumanoid()}, {1});
        dofs = size_t(skeleton->getNumDofs());
        predictor = std::make_unique<PredictorNode>(dofs);
        solver = std::make_unique<SolverNode>(dofs);
        for (EmitterNodeBase* e : std::initializer_list<EmitterNodeBase*>{&tracked, &trigger, &images, &constraints,
                                                                           &frameTime, &initial, &trackingSkeleton})
            e->setCacheSize("emitter", 16);
        connectNodes(predictor.get(), "trigger", &trigger, "emitter");
        connectNodes(solver.get(), "trigger", &trigger, "emitter");
        connectNodes(solver.get(), "images", &images, "emitter");
        connectNodes(solver.get(), "markers", &constraints, "emitter");

        c.framerate = Rational{25, 1};
        // Slightly more than half of the 40000 period. Around midOf, which lies 19999 into a slot,
        // it reaches from -3 to 40001 and so covers the whole slot.
        c.halfFramePeriod = 20002;
        c.setCameraReadingRate(25.0);
        c.poseSourceNode = &tracked;
        c.frameTriggerNode = &trigger;
        c.constraintsNode = &constraints;
        c.frameTimeNode = &frameTime;
        c.trackingInputNode1 = &images;
        c.initialPoseNode = &initial;
        c.trackingSkeletonNode = &trackingSkeleton;
        connectReceiverDirectly(&c.resultPoseReceiver, solver.get(), "pose");
        // The predictor serves two receivers, the pose predicted for the current frame and the
        // future pose.
        connectReceiverDirectly(&c.predictedPoseReceiver, predictor.get(), "pose");
        connectReceiverDirectly(&c.futurePoseReceiver, predictor.get(), "pose");
        c.lastSkeleton = skeleton;
        // The pose starts without values and gets them as the part of actor 1, one zero for each
        // dof.
        c.initPose = std::make_shared<PoseBuffer>(std::vector<float>(), 0, 0);
        c.initPose->addSubpose(1, std::vector<float>(dofs, 0.0f));
        c.staticData.trackingSkeleton = std::make_shared<SkeletonBuffer>(skeleton, TIMESTAMP_DUMMY_VALUE);

        // The output is copied under the lock, and the signal is given after the lock is released,
        // so the woken test can take it at once.
        c.poseCallbacks.emplace_back(1, [this](trackingOutput_t& o) {
            {
                std::lock_guard<std::mutex> l(m);
                outputs.push_back(o);
            }
            outputSignal.signal();
        });
        c.finishedCallbacks.emplace_back(1, [this] {
            {
                std::lock_guard<std::mutex> l(m);
                ++finished;
            }
            finishedSignal.signal();
        });
        // Gives no signal of its own: a test waits for the finished callback and then looks at the
        // errors.
        c.errorCallbacks.emplace_back(1, [this](const std::string& e) {
            std::lock_guard<std::mutex> l(m);
            errors.push_back(e);
        });
    }
    ~LiveRig() {
        // The callbacks use m, the vectors and the semaphores, which are declared after the
        // controller and so destroyed before it; the run has to end while they still exist. When
        // the graph has taken the controller, owned is null and the graph ends it.
        if (owned) c.finish();
        // A plug-in's function may refer to locals of the test, so none stays installed.
        setLoadedPluginsForTesting({});
        StreamManager::destroyInstance();
    }

    // Camera i delivers its frame n (jittered by up to 3 ms); the first image
    // of a run waits until the controller loop has made the tracking queues.
    void push(size_t i, int n) {
        // T0 lies 20000 into its slot, so with these offsets an image falls between 17000 and
        // 23000 of 40000 and stays in its own frame.
        static const int jitter[4][3] = {{-3000, 1000, 2900}, {2500, -2800, 0}, {-1500, 3000, -2000}, {700, -700, 1800}};
        const int64_t t = T0 + n * PERIOD + jitter[i % 4][n % 3];
        while (cams[i]->step(t) == 0) std::this_thread::yield();
    }
    // The cameras step in index order, not in time order: for frame 0, camera 1 at +2500 delivers
    // before camera 2 at -1500.
    void round(int n) {
        for (size_t i = 0; i < cams.size(); ++i) push(i, n);
    }
    // Counts over the rig's whole life, not per run. The vector is checked before each wait, so
    // outputs that are already there do not block, and a left-over signal costs only one more
    // pass.
    void waitOutputs(size_t n) {
        for (;;) {
            {
                std::lock_guard<std::mutex> l(m);
                if (outputs.size() >= n) return;
            }
            outputSignal.wait();
        }
    }
    // The integer middle of the slot 0 to 39999, counted from its start at T0 - 20000. Frame 0
    // gives 19999 and frame 1 gives 59999 after that start.
    static int64_t midOf(int n) { return T0 - 20000 + n * PERIOD + 19999; }

    std::vector<std::shared_ptr<rec_test::SimulatedCamera>> cams;
    std::shared_ptr<Skeleton> skeleton;
    size_t dofs = 0;
    EmitterNode<PoseBuffer> tracked{"tracked"};
    EmitterNode<ExtendedBuffer> trigger{"trigger"};
    EmitterNode<ImageBuffer> images{"images"};
    EmitterNode<MarkerBuffer> constraints{"constraints"};
    EmitterNode<DoubleBuffer> frameTime{"frameTime"};
    EmitterNode<PoseBuffer> initial{"initial"};
    EmitterNode<SkeletonBuffer> trackingSkeleton{"trackingSkeleton"};
    std::unique_ptr<PredictorNode> predictor;
    std::unique_ptr<SolverNode> solver;
    // Null once handed to the real-time node graph, which then owns it.
    std::unique_ptr<LiveTrackingController> owned = std::make_unique<LiveTrackingController>();
    // Moving owned passes on the pointer and not the object, so this reference stays valid after
    // the hand-over until the graph destroys the controller.
    LiveTrackingController& c = *owned;

    std::mutex m;
    // Written under m during a run; the tests read it without the lock once finish has returned.
    std::vector<trackingOutput_t> outputs;
    std::vector<std::string> errors;
    int finished = 0;
    VellimSemaphore outputSignal{0}, finishedSignal{0};
};

// The controllers carry one actor's values from pose to pose in place.
TEST(PoseSubposes, SetSubposeOverwritesOnlyAMatchingActorOfTheSameSize) {
    // Makes a fresh pose for each use, since setSubpose changes it in place. The values lie in one
    // flat vector: actor 3 at 0 and 1, actor 7 at 2 to 4.
    auto twoActors = [] {
        auto p = std::make_shared<PoseBuffer>(std::vector<float>(), 0, 0);
        p->addSubpose(3, {1, 2});
        p->addSubpose(7, {3, 4, 5});
        return p;
    };
    struct Case {
        const char* name;
        bool withSubposes;
        int32_t id;
        std::vector<float> values;
        std::vector<float> after;
    } cases[] = {
        {"an actor's values", true, 7, {9, 8, 7}, {1, 2, 9, 8, 7}},
        {"another size", true, 7, {9, 8}, {1, 2, 3, 4, 5}},
        {"an unknown actor", true, 5, {9, 8}, {1, 2, 3, 4, 5}},
        {"a pose without actors, same size", false, 0, {6, 6, 6}, {6, 6, 6}},
        {"a pose without actors, another size", false, 0, {6, 6}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = c.withSubposes ? twoActors() : std::make_shared<PoseBuffer>(std::vector<float>{1, 1, 1}, 0, 0);
        // For actor 7 the values 9, 8, 7 land at 2 to 4 and give 1, 2, 9, 8, 7; two values do not
        // fit its three and change nothing. In a pose without actors the whole vector is the
        // target, under the same size rule.
        p->setSubpose(c.id, c.values);
        EXPECT_EQ(p->pose, c.after);
    }
    EXPECT_EQ(twoActors()->subposeOf(7), (std::vector<float>{3, 4, 5}));
    EXPECT_TRUE(twoActors()->subposeOf(4).empty());
}

TEST(LiveTracking, SteppedCamerasWithJitterAndAFrameNoCameraDelivered) {
    LiveRig rig;
    rig.c.start(true);
    size_t expected = 0;
    for (int n = 0; n < 10; ++n) {
        if (n == 4) continue; // no camera delivers frame 4
        rig.round(n);
        // The gap shows only when frame 5 arrives, which then brings two outputs: the skipped
        // record for 4 and its own. The count goes from 4 to 6.
        expected += n == 5 ? 2 : 1;
        // Waiting in each round keeps the next frame out until this one is through.
        rig.waitOutputs(expected);
    }
    rig.c.finish();
    ASSERT_TRUE(rig.errors.empty()) << rig.errors[0];
    EXPECT_EQ(rig.finished, 1);
    ASSERT_EQ(rig.outputs.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        const trackingOutput_t& o = rig.outputs[size_t(n)];
        EXPECT_EQ(o.pose->getTimestamp(), LiveRig::midOf(n));
        // Taking 19999 off the middle gives the slot's first microsecond; adding the stream start
        // turns it into absolute time.
        EXPECT_EQ(o.absoluteStart, LiveRig::midOf(n) - 19999 + streamStartTime());
        // The frame no camera delivered is a skipped record: the predicted pose.
        EXPECT_EQ(o.pose->pose[0], n == 4 ? PREDICTED : 4.0f);
        // The filter is not switched on in this run, so the filtered pose repeats the tracked one.
        EXPECT_EQ(o.filteredPose->pose, o.pose->pose);
        EXPECT_EQ(o.skeleton, rig.skeleton);
    }
    // The stopped reader gave its queues back.
    for (const auto& cam : rig.cams) EXPECT_EQ(cam->trackingQueueCount(), 0u);
}

TEST(LiveTracking, APluginsHundredAndFiftyConstraintsAreCutToAHundred) {
    LiveRig rig(1);
    // A plug-in names a joint, while the skeleton's records are named by dof, so the dof's name is
    // converted first.
    const std::string joint = dofNameToJointName(rig.skeleton->joints[0].name);
    // Each record holds the actor id in bytes 0 to 3, the joint name from byte 4, seven floats in
    // bytes 28 to 55 and a flag at 56. Filling with zeros ends the name and leaves the other
    // fields unset.
    std::vector<uint8_t> records(100 * ConstraintsBuffer::REQUEST_SIZE, 0);
    for (size_t r = 0; r < 100; ++r) {
        uint8_t* p = records.data() + r * ConstraintsBuffer::REQUEST_SIZE;
        const int32_t actor = 1;
        std::memcpy(p, &actor, 4);
        std::memcpy(p + 4, joint.c_str(), joint.size());
        // The third value is the record's number, so the hundred targets differ from one another.
        const float values[7] = {0, 1000, float(r), 0, 0, 0, 1};
        std::memcpy(p + 28, values, sizeof values);
        p[56] = 1; // position
    }
    int calls = 0;
    // The first entry has no function and has to be passed over. The second claims 150 records.
    setLoadedPluginsForTesting({{"no constraints", nullptr},
                                {"too many", [&](int32_t max, uint8_t* out) {
                                     ++calls;
                                     EXPECT_EQ(max, 100);
                                     // Only 100 records are written, the most the buffer offers,
                                     // although 150 are reported; the test is about the returned
                                     // count, not about an overrun.
                                     std::memcpy(out, records.data(), records.size());
                                     return int32_t(150);
                                 }}});
    // The expected number comes from the same conversion of just the 100 records, so the test need
    // not know how many markers one constraint makes.
    const size_t markersOf100 =
        createPluginConstraints(std::make_shared<ConstraintsBuffer>(records.data(), 100, rig.skeleton, 0), 0,
                                rig.skeleton)
            ->markers.size();
    // Rules out that the final comparison holds merely because both sides are 0.
    ASSERT_GT(markersOf100, 0u);

    LogCapture log(LOG_WARNING);
    rig.c.start(true);
    rig.round(0);
    rig.waitOutputs(1);
    rig.c.finish();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.count("constraint from plugin too many has bad size 150"), 1) << log.text();
    ASSERT_EQ(rig.solver->markerCounts.size(), 1u);
    EXPECT_EQ(rig.solver->markerCounts[0], markersOf100);
}

TEST(LiveTracking, ZeroedOutputsLeaveTheControllersOwnPosesAlone) {
    // One camera, so a solved pose begins with 1 and goes on with 2, which sets it apart from the
    // zeroed output.
    LiveRig rig(1);
    rig.c.zeroOutputPoses = true;
    rig.c.start(true);
    rig.round(0);
    rig.waitOutputs(1);
    rig.round(1);
    rig.waitOutputs(2);
    rig.c.finish();
    for (const trackingOutput_t& o : rig.outputs) {
        EXPECT_EQ(o.pose->pose, std::vector<float>(rig.dofs, 0.0f));
        EXPECT_EQ(o.filteredPose->pose, std::vector<float>(rig.dofs, 0.0f));
    }
    // What the next frame starts from keeps the solved values.
    ASSERT_TRUE(rig.c.lastTrackedPose);
    EXPECT_EQ(rig.c.lastTrackedPose->pose[0], 1.0f);
    std::vector<std::shared_ptr<Buffer>> held;
    // Asks for the whole time range, so the result is what the emitter still holds.
    rig.tracked.emitter.getIntervalWithoutUpdate(TIMESTAMP_MIN, TIMESTAMP_MAX, held);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(static_cast<PoseBuffer&>(*held[0]).pose[0], 1.0f);
    EXPECT_EQ(static_cast<PoseBuffer&>(*held[0]).pose[1], 2.0f);
}

TEST(LiveTracking, AnErrorInAnyLoopEndsAllThreeWithOneErrorCallbackAndTheNextStartWorks) {
    struct Case {
        const char* loop;
        const char* message;
    } cases[] = {{"tracking", "solver failed at frame 2"},
                 {"controller", "preprocessing failed"},
                 {"filter", "filtering failed"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.loop);
        LiveRig rig(2);
        // The sink pulls from the failing node, which throws first. Should the sink itself run,
        // its own text would turn up in the error and the message check would fail.
        FailingNode failing(k.message), sink("never processed");
        EmitterNode<PoseBuffer> filterPose("filterPose"), filtered("filtered");
        EmitterNode<DoubleBuffer> filterTime("filterTime");
        EmitterNode<SkeletonBuffer> filterSkeleton("filterSkeleton");
        // A std::string, so that the comparisons below go by content and not by address.
        const std::string loop = k.loop;
        // Lets the first frame through, so the error meets a run that has already given an output.
        if (loop == "tracking") rig.solver->failAt = 2;
        if (loop == "controller") {
            // Fails on the first frame's preprocessing pull.
            connectReceiverDirectly(&rig.c.preprocessReceiver1, &failing, "emitter");
        }
        if (loop == "filter") {
            for (EmitterNodeBase* e : std::initializer_list<EmitterNodeBase*>{&filterPose, &filtered, &filterTime,
                                                                               &filterSkeleton})
                e->setCacheSize("emitter", 4);
            rig.c.filterEnabled = true;
            rig.c.filterPoseNode = &filterPose;
            rig.c.filteredPoseNode = &filtered;
            rig.c.filterTimeNode = &filterTime;
            rig.c.filterSkeletonNode = &filterSkeleton;
            // Fails on the first output.
            rig.c.filterOutputNode = &sink;
            connectNodes(&sink, "receiver", &failing, "emitter");
        }
        rig.c.start(true);
        rig.round(0);
        if (loop == "tracking") {
            // The solver fails on the second frame.
            rig.waitOutputs(1);
            rig.round(1);
        }
        // Each error has to lead to the finished callback without a call to finish; a loop that
        // stayed behind would leave the test waiting here.
        rig.finishedSignal.wait();
        {
            std::lock_guard<std::mutex> l(rig.m);
            ASSERT_EQ(rig.errors.size(), 1u);
            EXPECT_NE(rig.errors[0].find(k.message), std::string::npos) << rig.errors[0];
            EXPECT_EQ(rig.finished, 1);
        }
        {
            // Cleared right after the callbacks, under the same lock.
            VellimMutexLocker l(rig.c.callbackLock);
            EXPECT_FALSE(rig.c.running);
        }
        // All three stopped: the reader gave the cameras their queues back
        // before the run reported its end.
        for (const auto& cam : rig.cams) EXPECT_EQ(cam->trackingQueueCount(), 0u);

        // The next start needs no finish: the ended run is put away.
        if (loop == "tracking") rig.solver->failAt = -1;
        // The cause of the failure is taken away before the restart, or the next run would end the
        // same way.
        if (loop == "controller") rig.c.preprocessReceiver1.disconnect();
        if (loop == "filter") rig.c.filterEnabled = false;
        // How many outputs came before the error depends on the loop, so the new one is counted
        // from here.
        const size_t before = rig.outputs.size();
        rig.c.start(true);
        rig.round(5);
        rig.waitOutputs(before + 1);
        rig.c.finish();
        EXPECT_EQ(rig.outputs.back().pose->getTimestamp(), LiveRig::midOf(5));
        EXPECT_EQ(rig.errors.size(), 1u);
        // One finished callback for the failed run and one for the run after it, while the error
        // count stays at 1.
        EXPECT_EQ(rig.finished, 2);
    }
}

TEST(LiveTracking, ASecondStartAfterAFinishTracksAgain) {
    LiveRig rig(2);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        rig.c.start(true);
        EXPECT_TRUE(rig.c.trackingIsRunning);
        // Frame 0 in the first run and frame 3 in the second, so the last output's timestamp shows
        // which run it came from.
        rig.round(3 * run);
        rig.waitOutputs(size_t(run) + 1);
        rig.c.finish();
        EXPECT_FALSE(rig.c.trackingIsRunning);
        EXPECT_FALSE(rig.c.controllerIsRunning);
        EXPECT_FALSE(rig.c.running);
        EXPECT_EQ(rig.finished, run + 1);
        EXPECT_EQ(rig.outputs.back().pose->getTimestamp(), LiveRig::midOf(3 * run));
    }
    // While a run is active a second start is refused.
    rig.c.start(true);
    // The refused start leaves the active run going; the rig's destructor ends it.
    EXPECT_THROW(rig.c.start(true), VellimException);
}

TEST(LiveTracking, AStartThroughTheGraphRunsTheLiveControllerAtTheStreamRate) {
    LiveRig rig(2);
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    // The graph is one per process, so whatever an earlier test left in it goes first.
    g.resetForTesting();
    // The stream rate is shared by the whole process and is put back at the end.
    const Rational previousRate = streamFrameRate();
    StreamManager::setStreamFrameRate(Rational{25, 1});
    // Taken before the ownership moves, because owned is null afterwards.
    LiveTrackingController* c = rig.owned.get();
    g.setNode(RealTimeNodeGraph::SLOT_CONTROLLER, std::move(rig.owned));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The graph sets the controller's rate from the streams and starts
        // its loops; the run's frames come from the cameras.
        ASSERT_TRUE(g.startLiveTracking({}));
        EXPECT_TRUE(g.isTracking(true));
        // Here a second start is refused by returning false, whereas the controller's own start
        // throws.
        EXPECT_FALSE(g.startLiveTracking({})) << "a second start during the run";
        EXPECT_EQ(c->framerate, (Rational{25, 1}));
        EXPECT_TRUE(c->trackingIsRunning);
        const size_t before = rig.outputs.size();
        rig.round(3 * run);
        rig.round(3 * run + 1);
        rig.waitOutputs(before + 2);
        g.finishTracking();
        EXPECT_FALSE(c->running);
        EXPECT_FALSE(g.isTracking(true)) << "the ended run leaves the graph ready";
        EXPECT_EQ(rig.finished, run + 1);
        EXPECT_TRUE(rig.errors.empty());
        // The first run ends with frame 1 and the second begins with frame 3. Frame 2 gets no
        // skipped record, since the gap lies between two runs.
        EXPECT_EQ(rig.outputs[before].pose->getTimestamp(), LiveRig::midOf(3 * run));
        EXPECT_EQ(rig.outputs[before + 1].pose->getTimestamp(), LiveRig::midOf(3 * run + 1));
    }
    // The graph owns the controller: emptied before the rig's nodes go.
    g.resetForTesting();
    StreamManager::setStreamFrameRate(previousRate);
}

TEST(LiveTracking, AParameterTaskRunsOnceOnTheTrackingThreadBeforeTheNextFrame) {
    LiveRig rig(1);
    LogCapture log(LOG_NOTE);
    rig.c.start(true);
    rig.round(0);
    rig.waitOutputs(1);
    int runs = 0, solvesBefore = -1;
    // Handed over from the test's thread after frame 0 is out. The task refers to locals that are
    // destroyed before the rig, so finish is called explicitly before they go.
    rig.c.setParameterCallback([&] {
        ++runs;
        // Reads 1 when the task runs after frame 0 was solved and before frame 1 is.
        solvesBefore = rig.solver->solves;
        rig.c.framerate = Rational{50, 1};
    });
    rig.round(1);
    rig.waitOutputs(2);
    rig.c.finish();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(solvesBefore, 1);
    EXPECT_EQ(rig.solver->solves, 2);
    EXPECT_EQ(log.count("tracking controller: framerate changed 25/1 to 50/1"), 1) << log.text();
    ASSERT_EQ(rig.outputs.size(), 2u);
    // Frame 1 keeps its place on the 40000 grid although the rate was changed just before it.
    EXPECT_EQ(rig.outputs[1].pose->getTimestamp(), LiveRig::midOf(1));
}

TEST(LiveTrackingRois, EachActorsRegionIsItsProjectedProxiesAsOpenCVProjectsThem) {
    // The command fails when the interpreter or one of the two modules is missing, so one check
    // covers both.
    if (std::system("/usr/bin/python3 -c 'import cv2, numpy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV and numpy is not available";
    // Two actors of the default character side by side, seen by two cameras
    // with lens distortion that take regions of interest and one that does not.
    std::vector<float> rest;
    std::shared_ptr<Skeleton> one = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), rest);
    ASSERT_TRUE(one);
    auto two = Skeleton::merge({one, one}, {3, 7});
    std::vector<float> pose = rest;
    // The merged pose is the actors' values one after the other: actor 3 from index 0, actor 7
    // from rest.size().
    pose.insert(pose.end(), rest.begin(), rest.end());
    // 500 mm either way, in the unit the root dof's weight gives.
    const Influence& rootX = one->joints[size_t(one->getJointIndex("Root_tx"))].influences[0];
    // Actor 3 moves one way and actor 7 the other, which puts them 1000 mm apart.
    pose[size_t(rootX.dof)] -= 500.0f / rootX.weight;
    pose[rest.size() + size_t(rootX.dof)] += 500.0f / rootX.weight;
    SkeletonState state{std::shared_ptr<const Skeleton>(two)};
    state.update(pose);

    trackingscene::SceneOptions o;
    o.distortion = true;
    const std::vector<trackingscene::SceneCamera> ring = trackingscene::cameraRing(o);
    StreamManager::destroyInstance();
    std::vector<std::shared_ptr<rec_test::SimulatedCamera>> cams;
    for (int i = 0; i < 2; ++i) {
        rec_test::SimulatedCameraOptions co;
        co.number = i;
        co.id = 0x600 + uint64_t(i);
        cams.push_back(std::make_shared<rec_test::SimulatedCamera>(co));
        cams.back()->setCalibrations({{0, ring[size_t(i)].record}});
        StreamManager::instance()->addCamera(cams.back(), DeviceCallback());
    }
    auto plain = std::make_shared<LiveCameraDevice>(2, 0x700, 8, 8, Rational{25, 1});
    StreamManager::instance()->addCamera(plain, DeviceCallback());
    // Set by hand, under the id of an actor that is also tracked: the update must not touch it,
    // while dropping actor 3 must remove it.
    plain->setRoi(3, 0, 0, 1, 1, 0);

    // Neither started nor connected to a graph; the regions are worked out from the state and the
    // registered streams alone.
    LiveTrackingController c;
    c.updateCameraRois(state);

    QTemporaryDir dir;
    const std::string specPath = dir.path().toStdString() + "/rois.json";
    {
        std::ofstream f(specPath);
        // Ten significant digits instead of the stream's default six, so rounding in the text
        // stays well below the 1e-4 tolerance.
        f.precision(10);
        f << "{\"margin\": 0.05, \"cameras\": [";
        for (int i = 0; i < 2; ++i) {
            const trackingscene::SceneCamera& sc = ring[size_t(i)];
            f << (i ? "," : "") << "{\"width\": " << o.width << ", \"K\": [";
            // Written row by row: k = 5 is row 1, column 2.
            for (int k = 0; k < 9; ++k) f << (k ? "," : "") << sc.K(k / 3, k % 3);
            f << "], \"dist\": [";
            for (int k = 0; k < 5; ++k) f << (k ? "," : "") << sc.distortion.at<double>(0, k);
            f << "], \"rvec\": [" << sc.rvec[0] << "," << sc.rvec[1] << "," << sc.rvec[2] << "], \"t\": [" << sc.t[0]
              << "," << sc.t[1] << "," << sc.t[2] << "]}";
        }
        f << "], \"actors\": [";
        const SkeletonState::ProxyState& ps = state.getProxyState();
        bool firstActor = true;
        for (const auto& a : two->getSubSkeletons()) {
            f << (firstActor ? "" : ",") << "{\"id\": " << a.first << ", \"centres\": [";
            firstActor = false;
            // In the merged skeleton an actor's proxies form one run starting at its proxyOffset,
            // so p counts within the actor.
            for (int p = 0; p < a.second.numProxies; ++p) {
                const Float3& q = ps.position[size_t(a.second.proxyOffset + p)];
                f << (p ? "," : "") << "[" << q[0] << "," << q[1] << "," << q[2] << "]";
            }
            f << "], \"radii\": [";
            // The variance entries are what the script gets as the radii of the spheres.
            for (int p = 0; p < a.second.numProxies; ++p)
                f << (p ? "," : "") << ps.variance[size_t(a.second.proxyOffset + p)];
            f << "]}";
        }
        f << "]}";
    }
    const std::string outPath = dir.path().toStdString() + "/rois.txt";
    // The single quotes keep a path with spaces in one piece.
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/roi_bounds.py' '" + specPath +
                            "' > '" + outPath + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(outPath);
    std::map<std::pair<int, uint32_t>, LiveCameraDevice::Roi> expected;
    int camera;
    uint32_t id;
    LiveCameraDevice::Roi r;
    while (in >> camera >> id >> r.x >> r.y >> r.width >> r.height) expected[{camera, id}] = r;
    // Two cameras times two actors. A script that printed less, or a line that could not be read,
    // is caught here.
    ASSERT_EQ(expected.size(), 4u);

    for (int i = 0; i < 2; ++i) {
        std::vector<std::pair<uint32_t, LiveCameraDevice::Roi>> rois;
        cams[size_t(i)]->getRois(rois);
        ASSERT_EQ(rois.size(), 2u) << "camera " << i;
        for (const auto& got : rois) {
            SCOPED_TRACE(testing::Message() << "camera " << i << " actor " << got.first);
            // Throws for an actor the script did not list, so an unexpected id cannot pass
            // unnoticed.
            const LiveCameraDevice::Roi& want = expected.at({i, got.first});
            // A tenth of a pixel at 960 pixels across.
            EXPECT_NEAR(got.second.x, want.x, 1e-4);
            EXPECT_NEAR(got.second.y, want.y, 1e-4);
            EXPECT_NEAR(got.second.width, want.width, 1e-4);
            EXPECT_NEAR(got.second.height, want.height, 1e-4);
            EXPECT_EQ(got.second.flag, 0);
        }
    }
    // The two actors' regions are apart: each is its own actor's.
    EXPECT_LT(expected.at({0, 3}).x + expected.at({0, 3}).width, expected.at({0, 7}).x + expected.at({0, 7}).width);
    // A stream without regions of interest is left alone.
    std::vector<std::pair<uint32_t, LiveCameraDevice::Roi>> plainRois;
    // Still the one region set by hand, after the update has run over all streams.
    plain->getRois(plainRois);
    ASSERT_EQ(plainRois.size(), 1u);

    // Actor 3 leaves: its region goes from every stream, once noted.
    {
        LogCapture log(LOG_NOTE);
        // The old skeleton has actors 3 and 7 and the new one only 7, so 3 is the one to drop.
        c.dropSkeletonRois(two, Skeleton::merge({one}, {7}));
        EXPECT_EQ(log.count("dropping skeleton roi 3"), 1);
        // The shorter text matches a drop of any actor, so this shows that there was one note in
        // all and not one per stream.
        EXPECT_EQ(log.count("dropping skeleton roi"), 1);
    }
    for (const auto& cam : cams) {
        std::vector<std::pair<uint32_t, LiveCameraDevice::Roi>> rois;
        cam->getRois(rois);
        ASSERT_EQ(rois.size(), 1u);
        EXPECT_EQ(rois[0].first, 7u);
    }
    // The vector still held an entry from the call above; finding it empty shows that getRois
    // replaces the contents and does not append.
    plain->getRois(plainRois);
    EXPECT_TRUE(plainRois.empty());

    // No actors: only the regions of the other owners (1, 10, 11) stay.
    for (uint32_t other : {1u, 10u, 11u, 12u}) cams[0]->setRoi(other, 0.1f, 0.1f, 0.2f, 0.2f, 1);
    // The unmerged skeleton stands for a state without actors.
    SkeletonState empty{std::shared_ptr<const Skeleton>(one)};
    empty.update(rest);
    // Stream 0 holds regions of 1, 7, 10, 11 and 12 at this point. With no actors left, 7 and 12
    // go.
    c.updateCameraRois(empty);
    std::vector<std::pair<uint32_t, LiveCameraDevice::Roi>> left;
    cams[0]->getRois(left);
    std::vector<uint32_t> ids;
    for (const auto& l : left) ids.push_back(l.first);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 10, 11}));
    StreamManager::destroyInstance();
}

} // namespace
