// The shot controller over a small graph of its own: a solver node that
// answers each frame trigger with the nearest tracked pose plus one, so every
// output shows that the frame before it reached the pose source. Covers frame
// times and interval widths, both directions and the one-frame range, errors
// and thread terminations (reported once, and the controller starts again), a
// stop in the middle of a run, two poses in one frame, the parameter task and
// the statistics block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/tracking/TrackingNodes.h"
#include "core/testutil/LogCapture.h"

namespace {

// Produces one pose per request at the trigger's time (the middle of the
// interval without a trigger): the pose of the nearest tracked frame plus one.
class StepSolver : public Node {
public:
    StepSolver(EmitterNode<PoseBuffer>& poses_) : trigger("trigger", this), pose("pose", this), poses(poses_) {
        setName("solver");
        pose.setCacheSize(8);
    }
    void process(int64_t s, int64_t e) override {
        const int64_t t = trigger.data.empty() ? (s + e) / 2 : trigger.data[0]->getTimestamp();
        {
            std::lock_guard<std::mutex> l(m);
            triggers.push_back(trigger.data.empty() ? -1 : trigger.data[0]->getLength());
            order.push_back("solve");
        }
        const int index = solves++;
        if (onSolve) onSolve(index);
        std::vector<std::shared_ptr<Buffer>> tracked;
        poses.emitter.getIntervalWithoutUpdate(TIMESTAMP_MIN, TIMESTAMP_MAX, tracked);
        float value = 1;
        int64_t best = INT64_MAX;
        for (const auto& b : tracked) {
            const int64_t d = std::llabs(b->getTimestamp() - t);
            if (d < best) {
                best = d;
                value = static_cast<PoseBuffer&>(*b).pose.at(0) + 1;
            }
        }
        pose.addData(std::make_shared<PoseBuffer>(std::vector<float>{value}, t, 0));
        if (index == twoPosesAt) pose.addData(std::make_shared<PoseBuffer>(std::vector<float>{-1}, t + 1, 0));
    }
    receiver<ExtendedBuffer> trigger;
    EmitterBase pose;
    EmitterNode<PoseBuffer>& poses;
    std::function<void(int)> onSolve;
    int twoPosesAt = -1;
    int solves = 0;
    std::mutex m;
    std::vector<int64_t> triggers; // the trigger's half-width, -1 without one
    std::vector<std::string> order;
};

struct Output {
    int64_t t;
    float value;
};

// The controller wired as a pipeline builder would wire it, with callbacks
// that record every call.
struct Rig {
    Rig() : poses("poses"), trigger("trigger"), solver(poses) {
        poses.emitter.setCacheSize(4);
        trigger.emitter.setCacheSize(2);
        c.poseSourceNode = &poses;
        c.frameTriggerNode = &trigger;
        connectNodes(&solver, "trigger", &trigger, "emitter");
        connectReceiverDirectly(&c.resultPoseReceiver, &solver, "pose");
        c.framerate = Rational{30000, 1001};
        c.halfFramePeriod = 16685;
        c.lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        c.validateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        c.poseCallbacks.emplace_back(1, [this](trackingOutput_t& o) {
            outputs.push_back({o.pose->getTimestamp(), o.pose->pose.at(0)});
            EXPECT_EQ(o.pose, o.filteredPose);
            if (onOutput) onOutput(int(outputs.size()) - 1);
        });
        c.finishedCallbacks.emplace_back(1, [this] {
            ++finishedCalls;
            finished.signal();
        });
        c.errorCallbacks.emplace_back(1, [this](const std::string& text) { errors.push_back(text); });
    }
    // Runs first..last and waits for the finished callback.
    void run(int32_t first, int32_t last) {
        c.startThread(first, last, 0, 0);
        finished.wait();
        c.finish(); // joins the ended thread
    }
    std::vector<int64_t> outputTimes() const {
        std::vector<int64_t> t;
        for (const auto& o : outputs) t.push_back(o.t);
        return t;
    }
    std::vector<float> outputValues() const {
        std::vector<float> v;
        for (const auto& o : outputs) v.push_back(o.value);
        return v;
    }

    EmitterNode<PoseBuffer> poses;
    EmitterNode<ExtendedBuffer> trigger;
    StepSolver solver;
    TrackingController c;
    // Written on the loop thread while the callback lock is held; read after
    // the finished callback.
    std::vector<Output> outputs;
    std::vector<std::string> errors;
    int finishedCalls = 0;
    VellimSemaphore finished{0};
    std::function<void(int)> onOutput;
};

// Frame f at 30000/1001 fps in whole microseconds, rounded toward zero.
int64_t ntscFrameTime(int64_t f) { return f * 1001 * 1000000 / 30000; }

std::vector<float> oneToN(size_t n) {
    std::vector<float> v;
    for (size_t i = 1; i <= n; ++i) v.push_back(float(i));
    return v;
}

TEST(BoundedTracking, FrameTimesAndIntervalWidths) {
    TrackingController c;
    c.framerate = Rational{30000, 1001};
    c.halfFramePeriod = 16685;
    EXPECT_EQ(c.frameTime(0), 0);
    EXPECT_EQ(c.frameTime(1), 33366); // 33 366.67 rounded toward zero
    EXPECT_EQ(c.frameTime(-1), -33366);
    EXPECT_EQ(c.frameTime(1000000), ntscFrameTime(1000000));
    EXPECT_EQ(c.intervalHalfWidth(), 16685);
    c.intervalScale = 0.5f;
    EXPECT_EQ(c.intervalHalfWidth(), 8342);
    c.timestampOffset = 1000;
    EXPECT_EQ(c.frameTime(1), 34366);
    c.framerate = Rational{25, 1};
    EXPECT_EQ(c.frameTime(30), 1201000);
}

TEST(BoundedTracking, RunsForwardsBackwardsAndOverOneFrame) {
    const struct {
        int32_t first, last;
    } cases[] = {{0, 29}, {29, 0}, {5, 5}, {3, 4}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.first) + ".." + std::to_string(k.last));
        Rig rig;
        rig.run(k.first, k.last);
        const int32_t step = k.first <= k.last ? 1 : -1;
        std::vector<int64_t> times;
        for (int32_t f = k.first;; f += step) {
            times.push_back(ntscFrameTime(f));
            if (f == k.last) break;
        }
        EXPECT_EQ(rig.outputTimes(), times);
        // Each frame starts from the pose the frame before it tracked.
        EXPECT_EQ(rig.outputValues(), oneToN(times.size()));
        EXPECT_EQ(rig.finishedCalls, 1);
        EXPECT_TRUE(rig.errors.empty());
        EXPECT_FALSE(rig.c.running);
        EXPECT_EQ(rig.c.getCurrentFrame(), -1);
        if (k.first == k.last) {
            // No trigger, and the pose cache keeps its size.
            EXPECT_EQ(rig.solver.triggers, std::vector<int64_t>{-1});
            EXPECT_EQ(rig.poses.emitter.getCacheSize(), 4u);
        } else {
            EXPECT_EQ(rig.solver.triggers, std::vector<int64_t>(times.size(), 16685));
            EXPECT_EQ(rig.poses.emitter.getCacheSize(), unsigned(times.size() + 1));
        }
        // The trigger node is left empty.
        EXPECT_EQ(rig.trigger.emitter.getNumCacheEntries(), 0u);
    }
}

TEST(BoundedTracking, ErrorsAndTerminationsReportOnceAndTheControllerStartsAgain) {
    const struct {
        const char* what;
        std::function<void()> fail;
        const char* error; // null: no error callback
    } cases[] = {
        {"an error of the graph", [] { throw VellimException(-1, "solver broke"); }, "solver broke"},
        {"a failed check", [] { VELLIM_CHECK(1 == 2); }, "1 == 2"},
        {"a terminated thread", [] { throw TerminateThreadException(); }, nullptr},
        {"a standard exception", [] { throw std::runtime_error("out of range"); }, "out of range"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        rig.solver.onSolve = [&](int index) {
            if (index == 3) k.fail();
        };
        rig.run(0, 9);
        EXPECT_EQ(rig.outputs.size(), 3u);
        EXPECT_EQ(rig.finishedCalls, 1);
        if (k.error) {
            ASSERT_EQ(rig.errors.size(), 1u);
            EXPECT_NE(rig.errors[0].find(k.error), std::string::npos) << rig.errors[0];
        } else {
            EXPECT_TRUE(rig.errors.empty());
        }
        EXPECT_FALSE(rig.c.running);
        EXPECT_EQ(rig.c.getCurrentFrame(), -1);

        // A second run over fresh frames works.
        rig.solver.onSolve = nullptr;
        rig.outputs.clear();
        rig.run(20, 24);
        EXPECT_EQ(rig.outputs.size(), 5u);
        EXPECT_EQ(rig.finishedCalls, 2);
        EXPECT_FALSE(rig.c.running);
    }
}

TEST(BoundedTracking, AStopEndsTheRunBeforeTheNextFrame) {
    Rig rig;
    VellimSemaphore reached{0}, proceed{0};
    rig.onOutput = [&](int index) {
        if (index != 5) return;
        reached.signal();
        proceed.wait();
    };
    // A run that fails instead must not leave the test waiting.
    rig.c.errorCallbacks.emplace_back(2, [&](const std::string&) { reached.signal(); });
    rig.c.startThread(0, 29, 0, 0);
    reached.wait();
    EXPECT_TRUE(rig.c.running);
    EXPECT_EQ(rig.c.getCurrentFrame(), 5);
    rig.c.requestStop();
    proceed.signal();
    rig.c.finish();
    // finish returned only after the loop ended: no frame after the stop.
    EXPECT_EQ(rig.outputs.size(), 6u);
    EXPECT_EQ(rig.finishedCalls, 1);
    EXPECT_FALSE(rig.c.running);

    rig.onOutput = nullptr;
    rig.outputs.clear();
    rig.run(0, 2);
    EXPECT_EQ(rig.outputs.size(), 3u);
}

TEST(BoundedTracking, AFrameWithTwoPosesHasNoOutputAndTheNextFrameIsTracked) {
    Rig rig;
    rig.solver.twoPosesAt = 2;
    rig.run(0, 4);
    EXPECT_EQ(rig.outputTimes(),
              (std::vector<int64_t>{ntscFrameTime(0), ntscFrameTime(1), ntscFrameTime(3), ntscFrameTime(4)}));
    // Frame 2 added no pose: frame 3 starts from frame 2's neighbours.
    EXPECT_EQ(rig.outputValues(), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(rig.finishedCalls, 1);
    EXPECT_TRUE(rig.errors.empty());
}

TEST(BoundedTracking, TheParameterTaskRunsOnceBeforeTheNextFrame) {
    Rig rig;
    rig.onOutput = [&](int index) {
        if (index == 1)
            rig.c.setParameterCallback([&] {
                std::lock_guard<std::mutex> l(rig.solver.m);
                rig.solver.order.push_back("task");
            });
    };
    rig.run(0, 3);
    EXPECT_EQ(rig.solver.order, (std::vector<std::string>{"solve", "solve", "task", "solve", "solve"}));
    EXPECT_FALSE(rig.c.takeParameterCallback());
}

TEST(BoundedTracking, EachFrameConvertsTheConstraintsAtItsTime) {
    Rig rig;
    EmitterNode<MarkerBuffer> constraints("constraints");
    constraints.emitter.setCacheSize(8);
    rig.c.constraintsNode = &constraints;
    // The marker port shows each output the markers of its own frame.
    connectReceiverDirectly(&rig.c.markerReceiver, &constraints, "emitter");
    rig.c.lastSkeleton = Skeleton::merge({skeltest::makeHumanoid()}, {4u});
    Constraint offset;
    offset.type = static_cast<int32_t>(ConstraintType::OFFSET);
    offset.originActor = 4;
    offset.originJoint = 12;
    offset.targetActor = -1;
    offset.weight = 5;
    rig.c.setConstraints(std::make_shared<ConstraintsBuffer>(std::vector<Constraint>{offset}, 0));
    std::vector<int64_t> markerTimes;
    rig.c.poseCallbacks.emplace_back(2, [&](trackingOutput_t& o) {
        markerTimes.push_back(o.markers ? o.markers->getTimestamp() : -1);
        EXPECT_TRUE(o.markers && o.markers->markers.size() == 1);
    });
    rig.run(0, 3);
    std::vector<int64_t> times;
    for (int f = 0; f < 4; ++f) times.push_back(ntscFrameTime(f));
    EXPECT_EQ(markerTimes, times);
}

TEST(BoundedTracking, PrintsTheStatisticsBlock) {
    LogCapture log;
    Rig rig;
    rig.c.startThread(0, 9, 0, 1);
    rig.finished.wait();
    rig.c.finish();
    EXPECT_EQ(log.count("Tracking statistics:"), 1) << log.text();
    EXPECT_EQ(log.count("   Total frames        :      10"), 1) << log.text();
    EXPECT_EQ(log.count("   Average frame time  : "), 1);
    EXPECT_EQ(log.count("   Frames per second   : "), 1);
}

} // namespace
