// The test pipeline tracking a shot written by the tracking-shot generator:
// the walk of 30 frames before four cameras, read back as a recorded shot
// (MJPEG streams, calibration, the actor with its colour model), tracked by
// the real-time node graph's shot run from a start pose 8 degrees and 50 mm
// off, forwards and backwards; a finish in the middle of a run and a
// terminated loop both leave the graph ready for the next run; a distance
// constraint set on the graph holds the tracked hands at its length through
// the marker term; the frame times of a 30000/1001 shot.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TrackingShot.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/Constraint.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/testutil/LogCapture.h"
#include "ui/common/tracking/TrackingGraph.h"

using namespace trackinggraph;

namespace {

// A shot written once for the suite and opened again for every test.
struct WrittenShot {
    QTemporaryDir dir;
    TrackingShotTruth truth;
    std::string error;
    bool ok = false;
    explicit WrittenShot(const TrackingShotOptions& o) {
        TrackingShotTruth written;
        ok = makeTrackingShot(dir.path().toStdString(), orvanti_test::sourceDir(), o, written, error) &&
             readTrackingShotTruth(dir.path().toStdString(), truth, error);
        if (ok && written.poses != truth.poses) {
            ok = false;
            error = "truth.txt does not hold the poses written";
        }
    }
};

// What the callbacks of one run saw.
struct RunRecord {
    std::mutex m;
    std::vector<std::shared_ptr<PoseBuffer>> poses;
    std::vector<std::string> errors;
    int finished = 0;
    VellimSemaphore finishedSignal{0};
    VellimSemaphore outputSignal{0};

    int32_t registerOn(RealTimeNodeGraph& g) {
        return g.registerCallbacks(
            [this](trackingOutput_t& o) {
                {
                    std::lock_guard<std::mutex> l(m);
                    poses.push_back(o.pose);
                }
                outputSignal.signal();
            },
            nullptr,
            [this] {
                {
                    std::lock_guard<std::mutex> l(m);
                    ++finished;
                }
                finishedSignal.signal();
            },
            [this](const std::string& e) {
                std::lock_guard<std::mutex> l(m);
                errors.push_back(e);
            });
    }
};

class ShotTrackingPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { walk = new WrittenShot(TrackingShotOptions()); }
    static void TearDownTestSuite() {
        delete walk;
        walk = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(walk->ok) << walk->error;
        open(walk->dir.path().toStdString());
    }
    void TearDown() override {
        RealTimeNodeGraph::instance().finishTracking();
        uninstallPipeline();
    }

    void open(const std::string& dir) {
        shot = std::make_unique<Shot>();
        ASSERT_TRUE(shot->metaData(dir, ~shotid_t(0), false, false)) << "the tracking shot does not open";
        ASSERT_EQ(shot->cameras.size(), 4u);
        const std::vector<int> ids = shot->actorIds();
        ASSERT_EQ(ids.size(), 1u);
        actorId = ids[0];
        skeleton = shot->getActor(actorId).skeleton;
        ASSERT_TRUE(skeleton && skeleton->getClassifiers()) << "the actor has no colour model";
    }

    // The true pose of frame f, every non-finger rotation 8 degrees off either
    // way and the root 50 mm off (30 mm sideways, 40 mm in depth).
    std::vector<float> offStart(const std::vector<float>& truth) const {
        std::vector<float> start = truth;
        std::mt19937 rng(17);
        for (const Joint& j : skeleton->joints) {
            if (j.influences.empty()) continue;
            if (j.type == 'r' && !isFingerJoint(j.name))
                start[size_t(j.influences[0].dof)] += (rng() & 1 ? 1.0f : -1.0f) * 8.0f * float(M_PI) / 180.0f;
        }
        // The root dofs' weights give their unit (mm per unit).
        for (const auto& move : {std::make_pair("Root_tx", 30.0f), std::make_pair("Root_tz", -40.0f)}) {
            const Influence& in = skeleton->joints[size_t(skeleton->getJointIndex(move.first))].influences[0];
            start[size_t(in.dof)] += move.second / in.weight;
        }
        return start;
    }

    trackingParameters paramsFrom(const std::vector<float>& start) const {
        trackingParameters p;
        p.trackingSkeletons = {{actorId, skeleton, start}};
        return p;
    }

    static WrittenShot* walk;
    DefaultSettings settings;
    std::unique_ptr<Shot> shot;
    int actorId = 0;
    std::shared_ptr<Skeleton> skeleton;
};

WrittenShot* ShotTrackingPipeline::walk = nullptr;

TEST_F(ShotTrackingPipeline, TracksTheWalkForwardsAndBackwardsFromAnOffStart) {
    const auto& truth = walk->truth.poses;
    const int last = int(truth.size()) - 1;
    ASSERT_EQ(truth.size(), 30u);
    struct Case {
        const char* name;
        int first, last;
    } cases[] = {{"forwards", 0, last}, {"backwards", last, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installShotPipeline(*shot);
        RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
        RunRecord run;
        run.registerOn(g);
        const std::vector<float> start = offStart(truth[size_t(c.first)]);
        ASSERT_GT(meanBodyJointError(skeleton, start, truth[size_t(c.first)]), 100.0);

        LogCapture log(LOG_NOTE);
        ASSERT_TRUE(g.startShotTracking(paramsFrom(start), c.first, c.last, trackingRunOptions()));
        run.finishedSignal.wait();
        g.finishTracking();
        EXPECT_FALSE(g.isTracking(false));

        ASSERT_TRUE(run.errors.empty()) << run.errors[0];
        EXPECT_EQ(run.finished, 1);
        ASSERT_EQ(run.poses.size(), truth.size());
        const int step = c.first < c.last ? 1 : -1;
        double worst = 0;
        for (size_t i = 0; i < run.poses.size(); ++i) {
            const int f = c.first + step * int(i);
            EXPECT_EQ(run.poses[i]->getTimestamp(), int64_t(f) * 40000) << "output " << i;
            const double e = meanBodyJointError(skeleton, fromSolverUnits(*skeleton, run.poses[i]->pose), truth[size_t(f)]);
            EXPECT_LE(e, 25.0) << "frame " << f;
            worst = std::max(worst, e);
        }
        std::printf("%s: the worst frame's mean joint error is %.1f mm\n", c.name, worst);
        EXPECT_EQ(log.count("Tracking statistics:"), 1);
        EXPECT_EQ(log.count("   Total frames        :      30"), 1) << log.text();
        uninstallPipeline();
    }
}

// Cheap runs for the cases that do not score the poses.
PipelineOptions quickOptions() {
    PipelineOptions o;
    o.firstFrameMinIterations = o.firstFrameMaxIterations = 3;
    o.minIterations = o.maxIterations = 3;
    return o;
}

TEST_F(ShotTrackingPipeline, AFinishEndsTheRunWithinAFrameAndTheNextRunStarts) {
    Pipeline pipeline = installShotPipeline(*shot, quickOptions());
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    RunRecord run;
    run.registerOn(g);
    // The third output holds the loop until the finish has been asked for.
    VellimSemaphore reached{0}, proceed{0};
    int outputs = 0;
    pipeline.controller->poseCallbacks.emplace_back(0, [&](trackingOutput_t&) {
        if (++outputs != 3) return;
        reached.signal();
        proceed.wait();
    });
    const trackingParameters p = paramsFrom(walk->truth.poses[0]);
    ASSERT_TRUE(g.startShotTracking(p, 0, 29, trackingRunOptions()));
    reached.wait();
    std::thread finisher([&] { g.finishTracking(); });
    while (!pipeline.controller->stopRequested) std::this_thread::yield();
    proceed.signal();
    finisher.join();
    // finishTracking joined the loop: its finished callback has run, and no
    // frame was tracked after the one in hand.
    EXPECT_EQ(run.finished, 1);
    EXPECT_FALSE(g.isTracking(false));
    EXPECT_FALSE(pipeline.controller->running);
    EXPECT_EQ(run.poses.size(), 3u);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(pipeline.controller->getCurrentFrame(), -1);

    auto& list = pipeline.controller->poseCallbacks;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& e) { return e.first == 0; }), list.end());
    RunRecord next;
    next.registerOn(g);
    ASSERT_TRUE(g.startShotTracking(p, 5, 7, trackingRunOptions()));
    next.finishedSignal.wait();
    g.finishTracking();
    ASSERT_EQ(next.poses.size(), 3u);
    EXPECT_EQ(next.poses[0]->getTimestamp(), 5 * 40000);
    EXPECT_TRUE(next.errors.empty());
}

TEST_F(ShotTrackingPipeline, ATerminatedLoopEndsTheRunAndTheNextRunStarts) {
    Pipeline pipeline = installShotPipeline(*shot, quickOptions());
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    RunRecord run;
    run.registerOn(g);
    int tasks = 0;
    // The loop runs the parameter task before the frame after the first.
    pipeline.controller->poseCallbacks.emplace_back(0, [&](trackingOutput_t&) {
        if (tasks++ == 0) pipeline.controller->setParameterCallback([] { throw TerminateThreadException(); });
    });
    const trackingParameters p = paramsFrom(walk->truth.poses[0]);
    ASSERT_TRUE(g.startShotTracking(p, 0, 29, trackingRunOptions()));
    run.finishedSignal.wait();
    g.finishTracking();
    EXPECT_FALSE(g.isTracking(false));
    EXPECT_FALSE(pipeline.controller->running);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(run.poses.size(), 1u);

    auto& list = pipeline.controller->poseCallbacks;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& e) { return e.first == 0; }), list.end());
    RunRecord next;
    next.registerOn(g);
    ASSERT_TRUE(g.startShotTracking(p, 0, 1, trackingRunOptions()));
    next.finishedSignal.wait();
    g.finishTracking();
    EXPECT_EQ(next.poses.size(), 2u);
    EXPECT_EQ(next.finished, 1);
}

// Distance (mm) between the origins of two joints of a tracked pose.
double jointDistance(const std::shared_ptr<Skeleton>& skeleton, const std::vector<float>& pose, int a, int b) {
    SkeletonState s(skeleton.get(), pose);
    const Float3& p = s.jointPositions().jointPositions[size_t(a)];
    const Float3& q = s.jointPositions().jointPositions[size_t(b)];
    return std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                     double(p[2] - q[2]) * (p[2] - q[2]));
}

TEST_F(ShotTrackingPipeline, ADistanceConstraintHoldsTheTrackedHandsAtTheSetLength) {
    // The images show the hands where the walk has them, arms out; the
    // constraint set on the graph asks for them 300 mm closer together, and
    // the marker term of every frame's solve has to win over the image term.
    const int left = skeleton->getJointIndex("LeftHand_rz"), right = skeleton->getJointIndex("RightHand_rz");
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    const auto& truth = walk->truth.poses;
    const int frames = 3;
    const double length = jointDistance(skeleton, truth[0], left, right) - 300.0;
    for (int f = 0; f < frames; ++f) ASSERT_GT(std::fabs(jointDistance(skeleton, truth[size_t(f)], left, right) - length), 250.0);

    Constraint c;
    c.type = static_cast<int32_t>(ConstraintType::DISTANCE);
    c.originActor = actorId;
    c.originJoint = left; // the actor's joints come first in the merged skeleton
    c.originOffset = {0, 0, 0};
    c.targetActor = actorId;
    c.targetJoint = right;
    c.targetOffset = {0, 0, 0};
    c.value = float(length);
    c.weight = 1e5f;

    struct Case {
        const char* name;
        bool constrained;
    } cases[] = {{"without the constraint", false}, {"with the constraint", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PipelineOptions o;
        o.firstFrameMinIterations = o.firstFrameMaxIterations = 300;
        o.minIterations = o.maxIterations = 150;
        o.constraintMarkers = true;
        Pipeline pipeline = installShotPipeline(*shot, o);
        RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
        g.setConstraint(1, k.constrained ? std::vector<Constraint>{c} : std::vector<Constraint>{});
        RunRecord run;
        run.registerOn(g);
        ASSERT_TRUE(g.startShotTracking(paramsFrom(truth[0]), 0, frames - 1, trackingRunOptions()));
        run.finishedSignal.wait();
        g.finishTracking();
        ASSERT_TRUE(run.errors.empty()) << run.errors[0];
        ASSERT_EQ(run.poses.size(), size_t(frames));
        const std::shared_ptr<Skeleton> tracked = g.getTrackingSkeleton();
        ASSERT_TRUE(tracked && tracked->hasSubSkeleton(uint32_t(actorId)));
        ASSERT_EQ(tracked->getSubSkeleton(uint32_t(actorId)).jointOffset, 0);
        ASSERT_EQ(tracked->getJointIndex("LeftHand_rz"), left);
        ASSERT_EQ(tracked->getJointIndex("RightHand_rz"), right);

        // The controller pushed one marker buffer per frame, and only when constrained.
        std::vector<std::shared_ptr<Buffer>> pushed;
        pipeline.constraints->emitter.getIntervalWithoutUpdate(TIMESTAMP_MIN, TIMESTAMP_MAX, pushed);
        EXPECT_EQ(pushed.size(), k.constrained ? size_t(frames) : 0u);
        for (int f = 0; f < frames; ++f) {
            const std::vector<float> pose = fromSolverUnits(*skeleton, run.poses[size_t(f)]->pose);
            const double d = jointDistance(skeleton, pose, left, right);
            const double seen = jointDistance(skeleton, truth[size_t(f)], left, right);
            std::printf("%s, frame %d: hands %.1f mm apart (images %.1f, set %.1f)\n", k.name, f, d, seen, length);
            if (k.constrained)
                EXPECT_NEAR(d, length, 5.0) << "frame " << f;
            else
                EXPECT_NEAR(d, seen, 30.0) << "frame " << f;
        }
        uninstallPipeline();
    }
}

TEST(ShotTrackingPipelineRate, AShotAt30000Over1001FramesTracksAtItsFrameTimes) {
    DefaultSettings settings;
    TrackingShotOptions o;
    o.frames = 2;
    o.frameRate = Rational{30000, 1001};
    o.width = 320;
    o.height = 180;
    WrittenShot written(o);
    ASSERT_TRUE(written.ok) << written.error;
    Shot shot;
    ASSERT_TRUE(shot.metaData(written.dir.path().toStdString(), ~shotid_t(0), false, false));
    const std::vector<int> ids = shot.actorIds();
    ASSERT_EQ(ids.size(), 1u);
    Pipeline pipeline = installShotPipeline(shot, quickOptions());
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    RunRecord run;
    run.registerOn(g);
    trackingParameters p;
    p.trackingSkeletons = {{ids[0], shot.getActor(ids[0]).skeleton, written.truth.poses[0]}};
    ASSERT_TRUE(g.startShotTracking(p, 0, 1, trackingRunOptions()));
    run.finishedSignal.wait();
    g.finishTracking();
    EXPECT_EQ(pipeline.controller->halfFramePeriod, 16685);
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    ASSERT_EQ(run.poses.size(), 2u);
    EXPECT_EQ(run.poses[0]->getTimestamp(), 0);
    EXPECT_EQ(run.poses[1]->getTimestamp(), 33366);
    uninstallPipeline();
}

} // namespace
