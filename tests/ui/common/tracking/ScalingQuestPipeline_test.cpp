// A scaling quest queued at the real-time node graph while the test pipeline
// tracks a recorded shot: the scaling node in its slot gathers the tracked
// frames (the solver's poses and the streamer's images), and its one result
// reaches the scaling callback registered at the graph once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "TrackingShot.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/camera/CameraBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "testpaths.h"
#include "opt/actorinit/ActorScalingNode.h"
#include "opt/optimizer/LsOptimizer.h"
#include "ui/common/tracking/TrackingGraph.h"

using namespace trackinggraph;

TEST(ScalingQuestPipeline, AQuestReachesTheScalingCallbacksOnce) {
    DefaultSettings settings;
    QTemporaryDir dir;
    TrackingShotOptions o;
    o.frames = 6;
    o.cameras = 1;
    o.width = 320;
    o.height = 180;
    TrackingShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeTrackingShot(dir.path().toStdString(), orvanti_test::sourceDir(), o, truth, error)) << error;
    Shot shot;
    ASSERT_TRUE(shot.metaData(dir.path().toStdString(), ~shotid_t(0), false, false));
    const std::vector<int> ids = shot.actorIds();
    ASSERT_EQ(ids.size(), 1u);
    const int actorId = ids[0];
    const std::shared_ptr<Skeleton> skeleton = shot.getActor(actorId).skeleton;
    ASSERT_TRUE(skeleton);

    PipelineOptions quick;
    quick.firstFrameMinIterations = quick.firstFrameMaxIterations = 3;
    quick.minIterations = quick.maxIterations = 3;
    Pipeline p = installShotPipeline(shot, quick);
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    auto owned = std::make_unique<ActorScalingNode>();
    ActorScalingNode* node = owned.get();
    g.setNode(RealTimeNodeGraph::SLOT_ACTOR_SCALING, std::move(owned));
    connectNodes(node, "pose", p.solver, "pose");
    connectNodes(node, "image", p.streamer, "emitter");
    connectReceiverDirectly(&p.controller->actorScalingReceiver, node, "actorScaling");
    // The node scales with the run's cameras. The generated shot's background
    // models keep one noise level per pixel, which the mask estimation does
    // not take: the scaling here runs without masks.
    std::function<void()> pipelineStart = p.controller->onStart;
    p.controller->onStart = [&, pipelineStart] {
        pipelineStart();
        std::unordered_map<uint32_t, Camera> cameras;
        for (const auto& cb : g.getCameraBuffers()) cameras[uint32_t(cb->cameraNumber)] = cb->camera;
        node->setCamerasAndBackgrounds(cameras, {});
    };

    std::mutex m;
    std::vector<std::shared_ptr<ActorScalingResultBuffer>> results;
    std::vector<std::string> errors;
    VellimSemaphore finished{0};
    g.registerCallbacks([](trackingOutput_t&) {},
                        [&](std::shared_ptr<ActorScalingResultBuffer> r) {
                            std::lock_guard<std::mutex> l(m);
                            results.push_back(r);
                        },
                        [&] { finished.signal(); },
                        [&](const std::string& e) {
                            std::lock_guard<std::mutex> l(m);
                            errors.push_back(e);
                        });

    // The quest is for the skeleton the solver tracks (root in its units).
    multiposeParameters params;
    params.numPoses = 1;
    params.doColoring = false;
    const std::vector<float> start = toSolverUnits(*skeleton, truth.poses[0]);
    g.addActorScalingQuest(actorId, solverSkeleton(*skeleton), start, nullptr, params, nullptr);
    std::vector<ActorScalingProgress> lines;
    g.getScalingStatus(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].actorId, actorId);
    EXPECT_EQ(lines[0].progress, 0.0f);

    trackingParameters run;
    run.trackingSkeletons = {{actorId, skeleton, truth.poses[0]}};
    ASSERT_TRUE(g.startShotTracking(run, 0, o.frames - 1, trackingRunOptions()));
    finished.wait();
    g.finishTracking();

    {
        std::lock_guard<std::mutex> l(m);
        ASSERT_TRUE(errors.empty()) << errors[0];
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->actorId, actorId);
        ASSERT_TRUE(results[0]->skeleton);
        EXPECT_EQ(results[0]->pose.size(), size_t(skeleton->getNumDofs()));
    }
    g.getScalingStatus(lines);
    EXPECT_TRUE(lines.empty());
    uninstallPipeline();
}
