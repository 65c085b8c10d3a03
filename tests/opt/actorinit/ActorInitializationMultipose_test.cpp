// The multi-pose optimisation and its graph: one shared bone length and a
// pose of its own per pose, solved together from 3-D markers; which dofs
// are free by flag; the graph's nodes, reused or rebuilt by pose count; and
// the person's colour model from the poses' views.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgcodecs.hpp>

#include "ScalingFigure.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/testutil/LogCapture.h"
#include "opt/actorinit/ActorInitialization.h"
#include "opt/actorinit/ActorInitializationController.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "opt/gaussopt/GaussOptCommon.h"
#include "opt/limitopt/LimitOpt.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"
#include "testpaths.h"

namespace {

using scalingfigure::addDofJoint;
using scalingfigure::addJoint;

// A two-bone arm: a turn about y, the upper bone (300 mm + 100 mm x
// "bone_length", shared), a bend about z and the lower bone (the same shared
// length); the tip marker sits 300 mm down the lower bone.
std::shared_ptr<Skeleton> sharedLengthArm() {
    auto s = std::make_shared<Skeleton>();
    s->name = "arm";
    s->resizeDofs(1);
    s->setDofName(0, "bone_length");
    s->setDofFlags(0, Dof::ENABLED | Dof::SHARED);
    int j = addDofJoint(*s, "turn", -1, 'r', {0, 0, 0}, {0, 1, 0});
    j = addJoint(*s, "upper", j, 't', {300, 0, 0}, {1, 0, 0}, 0, 100.0f);
    j = addDofJoint(*s, "bend", j, 'r', {0, 0, 0}, {0, 0, 1});
    addJoint(*s, "lower", j, 't', {300, 0, 0}, {1, 0, 0}, 0, 100.0f);
    s->finalize();
    return s;
}

// Markers at the elbow and the tip of the arm posed with truth, and a start 0.3 off.
multiposeData_t armPose(const std::shared_ptr<Skeleton>& s, const std::vector<float>& truth, int64_t t) {
    SkeletonState posed(s.get(), truth);
    std::vector<Marker> ms;
    for (int j : {s->getJointIndex("upper"), s->getJointIndex("lower")}) {
        Marker m;
        m.type = Marker::MARKER_3D;
        m.joint = j;
        m.offset = {0, 0, 0};
        m.target = posed.jointPositions().jointPositions[size_t(j)];
        m.weight = 100;
        ms.push_back(m);
    }
    multiposeData_t p;
    std::vector<float> start = truth;
    start[0] = 0;
    for (size_t i = 1; i < start.size(); ++i) start[i] += 0.3f;
    p.pose = std::make_shared<PoseBuffer>(start, t, 1);
    p.sourceMarkers3D = std::make_shared<MarkerBuffer>(ms, t);
    return p;
}

optimizationParams_t markerStage(int flag) {
    optimizationParams_t p;
    p.markerWeight = 1;
    p.limitWeight = 1;
    p.floorWeight = 0;
    p.optimizeFlag = flag;
    p.useCuda = true;
    p.minIterations = 100;
    p.maxIterations = 300;
    p.convergence = 0;
    p.similarity = 0.7f;
    p.pruning = 100;
    p.sampleResolution = 25;
    return p;
}

std::unordered_map<uint32_t, Camera> oneCamera() { return {{0u, Camera("Camera")}}; }

} // namespace

TEST(MultiposeOptimization, SharedLengthAndEachPoseSolvedTogether) {
    auto arm = sharedLengthArm();
    const float truthLength = 0.5f; // +50 mm on both bones
    const std::vector<std::vector<float>> truths = {
        {truthLength, 0.2f, 0.3f}, {truthLength, -0.4f, 0.9f}, {truthLength, 1.0f, -0.5f}};
    std::vector<multiposeData_t> poses;
    for (size_t k = 0; k < truths.size(); ++k) poses.push_back(armPose(arm, truths[k], int64_t(k) * 1000));

    ActorInitialization ai(400, 300);
    ai.setCamerasAndBackgrounds(oneCamera(), {});
    LogCapture log;
    multiposeResult_t r = ai.runMultiposeOptimization(arm, poses, markerStage(OPTIMIZE_POSE | OPTIMIZE_SCALING));
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.poses.size(), 3u);
    ASSERT_TRUE(r.skeleton);
    EXPECT_NE(r.skeleton, arm);
    EXPECT_EQ(r.skeleton->getNumDofs(), arm->getNumDofs());
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(r.poses[k]->pose.size(), 3u);
        // Header fields of the pose as it came in.
        EXPECT_EQ(r.poses[k]->getTimestamp(), int64_t(k) * 1000);
        EXPECT_EQ(r.poses[k]->getLength(), 1);
        // One length for all, each its own angles.
        EXPECT_NEAR(r.poses[k]->pose[0], truthLength, 5e-3);
        EXPECT_NEAR(r.poses[k]->pose[1], truths[k][1], 5e-3);
        EXPECT_NEAR(r.poses[k]->pose[2], truths[k][2], 5e-3);
    }
    EXPECT_EQ(r.poses[0]->pose[0], r.poses[2]->pose[0]);
    // The input poses are the caller's and stay as they were.
    EXPECT_EQ(poses[1].pose->pose[1], truths[1][1] + 0.3f);
    EXPECT_EQ(log.count("runMultiposeOptimization finished!"), 1) << log.text();
    EXPECT_EQ(log.count("multipose params:\nimage weight: 0\nsilhouette weight: 0"), 1) << log.text();

    // Without the scaling flag the length stays where the poses start it.
    multiposeResult_t fixed = ai.runMultiposeOptimization(arm, poses, markerStage(OPTIMIZE_POSE));
    ASSERT_EQ(fixed.error, "");
    for (const auto& p : fixed.poses) EXPECT_EQ(p->pose[0], 0.0f);
    EXPECT_FALSE(ai.mAugmentedSkeleton->dofs[0].flags & Dof::ENABLED);
    EXPECT_TRUE(ai.mAugmentedSkeleton->dofs[1].flags & Dof::ENABLED);
}

TEST(MultiposeOptimization, GraphNodesByPoseCountAndRelease) {
    auto arm = sharedLengthArm();
    auto posesOf = [&](size_t n) {
        std::vector<multiposeData_t> poses;
        for (size_t k = 0; k < n; ++k) poses.push_back(armPose(arm, {0.1f, 0.1f * float(k), 0.2f}, int64_t(k) * 1000));
        return poses;
    };
    ActorInitialization ai(400, 300);
    ai.setCamerasAndBackgrounds(oneCamera(), {});
    optimizationParams_t p = markerStage(OPTIMIZE_POSE | OPTIMIZE_SCALING);
    p.minIterations = p.maxIterations = 2;

    ASSERT_EQ(ai.runMultiposeOptimization(arm, posesOf(3), p).error, "");
    ASSERT_EQ(ai.mMatteNodes.size(), 3u);
    const std::vector<std::string> names = {"ai controller", "ai lsOptimizer", "gaussOpt 0", "gaussOptMatte 0",
                                            "limitOpt 0", "floorOpt 0", "markerOpt 0", "gaussOpt 1"};
    ASSERT_EQ(ai.mAllNodes.size(), 2u + 5u * 3u);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ai.mAllNodes[i]->getName(), names[i]);
    // Silhouette and image terms without weight are not the optimiser's.
    EXPECT_EQ(ai.mOptimizer->optimizees.size(), 3u * 3u);
    EXPECT_EQ(ai.mMarkerNodes[2]->start, 2000 - 1 - 1);
    EXPECT_EQ(ai.mMarkerNodes[2]->end, 2000 + 1 + 1);
    EXPECT_EQ(ai.mMarkerNodes[2]->getPoseIndex(), 2);
    EXPECT_EQ(ai.mOptimizer->getEmitter("pose")->getCacheSize(), 3u);
    const GaussOptCommon* matte = ai.mMatteNodes[1].get();
    ActorInitializationController* controller = ai.mController.get();

    // Same count: the same nodes, fresh parameters.
    p.limitWeight = 3;
    ASSERT_EQ(ai.runMultiposeOptimization(arm, posesOf(3), p).error, "");
    EXPECT_EQ(ai.mMatteNodes[1].get(), matte);
    EXPECT_EQ(ai.mController.get(), controller);
    EXPECT_EQ(ai.mLimitNodes[0]->getWeight(), 3.0f);
    // Another count: new nodes.
    ASSERT_EQ(ai.runMultiposeOptimization(arm, posesOf(4), p).error, "");
    ASSERT_EQ(ai.mMatteNodes.size(), 4u);
    EXPECT_EQ(ai.mAllNodes.size(), 2u + 5u * 4u);
    EXPECT_EQ(ai.mOptimizer->optimizees.size(), 3u * 4u);

    ai.releaseOptimizationGraph();
    EXPECT_FALSE(ai.mController || ai.mOptimizer);
    EXPECT_TRUE(ai.mImageNodes.empty() && ai.mMatteNodes.empty() && ai.mLimitNodes.empty() && ai.mFloorNodes.empty() &&
                ai.mMarkerNodes.empty() && ai.mAllNodes.empty());
}

TEST(MultiposeOptimization, Refusals) {
    auto arm = sharedLengthArm();
    ActorInitialization ai(400, 300);
    ai.setCamerasAndBackgrounds(oneCamera(), {});
    std::vector<multiposeData_t> poses{armPose(arm, {0, 0.1f, 0.2f}, 0)};

    // Two actors in one skeleton.
    auto two = Skeleton::merge({arm, arm}, {1, 2});
    {
        LogCapture log;
        try {
            ai.runMultiposeOptimization(two, poses, markerStage(3));
            ADD_FAILURE() << "two actors accepted";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -12345);
            EXPECT_NE(std::string(e.what()).find("initSkeleton->getSubSkeletons().size() <= 1"), std::string::npos);
        }
        EXPECT_EQ(log.count("multipose params:"), 0) << log.text();
    }
    // The graph runs only on the program's compute path.
    optimizationParams_t noCuda = markerStage(3);
    noCuda.useCuda = false;
    EXPECT_THROW(ai.runMultiposeOptimization(arm, poses, noCuda), VellimException);
    // No poses: an error result, nothing thrown.
    EXPECT_EQ(ai.runMultiposeOptimization(arm, {}, markerStage(3)).error, "runMultiposeOptimization: no poses");

    // Flag 8 without 1: every dof of the model fixed, only the added ones free.
    auto figure = scalingfigure::makeFigure();
    std::vector<multiposeData_t> fp(1);
    fp[0].pose = std::make_shared<PoseBuffer>(scalingfigure::fourPoses(*figure, 0, 0)[0], 0, 1);
    optimizationParams_t variances = markerStage(OPTIMIZE_AUGMENT_VARIANCES);
    variances.minIterations = variances.maxIterations = 1;
    ASSERT_EQ(ai.runMultiposeOptimization(figure, fp, variances).error, "");
    ASSERT_GT(ai.mAugmentedSkeleton->dofs.size(), figure->dofs.size());
    for (size_t d = 0; d < ai.mAugmentedSkeleton->dofs.size(); ++d)
        EXPECT_EQ(bool(ai.mAugmentedSkeleton->dofs[d].flags & Dof::ENABLED), d >= figure->dofs.size())
            << ai.mAugmentedSkeleton->dofs[d].name;
}

TEST(ActorColorModel, ViewsWithImageMaskAndCalibrationAreColoured) {
    using namespace scalingfigure;
    auto model = makeFigure();
    const auto truths = fourPoses(*model, 0, 0);
    trackingscene::SceneOptions o;
    o.cameras = 2;
    o.width = 320;
    o.height = 180;
    RenderedPoses scene = render(model, {truths[0], truths[1]}, {truths[0], truths[1]}, o);
    ActorInitialization ai(400, 300);
    // Camera 1 has no calibration.
    ai.setCamerasAndBackgrounds({{0u, scene.cameras.at(0)}}, {});
    const std::string dir = orvanti_test::binaryDir() + "/actorinit_colours";
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);

    colorParams_t ecp;
    {
        LogCapture log;
        ai.colorActor(model, scene.poses, ecp, dir, nullptr);
        EXPECT_EQ(log.count("ActorInitialization::colorActor: camera 1 has no calibration, its view is not used"), 2)
            << log.text();
    }
    EXPECT_EQ(ai.mCameras.size(), 1u);
    ASSERT_TRUE(model->getClassifiers());
    EXPECT_EQ(model->getClassifiers()->size(), model->proxies.size());
    // Files named by view only: the second pose's first mask is the one left.
    const cv::Mat written = cv::imread(dir + "/colorMask0.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(cv::countNonZero(written != scene.scenes[1].views[0].mask), 0);
    EXPECT_FALSE(cv::imread(dir + "/colorImage1.jpg").empty());

    // Histogram sizes must be positive multiples of 16.
    for (Int3 size : {Int3{16, 24, 16}, Int3{0, 16, 16}, Int3{16, 16, -16}}) {
        colorParams_t bad;
        for (int i = 0; i < 3; ++i) bad.histogramSize[i] = size[size_t(i)];
        try {
            ai.colorActor(model, scene.poses, bad, std::string(), nullptr);
            ADD_FAILURE() << "histogram size accepted";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -12345);
            EXPECT_NE(std::string(e.what()).find("(ecp.histogramSize[i] & 15) == 0 && ecp.histogramSize[i] > 0"),
                      std::string::npos);
        }
    }
}
