// The image energy term in the optimiser's graph: parameter corrections, the
// frame's admission, the scaling of the core's energy and gradient, and poses
// recovered from rendered views.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>

#include <opencv2/core.hpp>

#include "core/buffer/GaussImageBuffer.h"
#include "core/camera/DistortionMap.h"
#include "core/mesh/Character.h"

#include "core/graph/Emitter.h"
#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "core/tracking/ColorEstimation.h"
#include "core/tracking/GaussTestRig.h"
#include "opt/gaussopt/GaussOptCommon.h"
#include "opt/limitopt/LimitOpt.h"
#include "opt/optimizer/LsOptimizer.h"

using namespace gausstest;

namespace {

// The term's inputs as emitter nodes, fed from a scene.
struct TermRig {
    EmitterNode<CameraBuffer> cameras{"cameras"};
    EmitterNode<SkeletonBuffer> skeletons{"skeletons"};
    EmitterNode<PoseBuffer> poses{"poses"};
    EmitterNode<ImageBuffer> images{"images"};
    EmitterNode<BackgroundModelBuffer> backgrounds{"backgrounds"};
    GaussOptCommon term;

    TermRig() {
        for (EmitterNodeBase* e : std::initializer_list<EmitterNodeBase*>{&cameras, &skeletons, &poses, &images, &backgrounds})
            e->setCacheSize("emitter", 16);
        connectNodes(&term, "camera", &cameras, "emitter");
        connectNodes(&term, "skeleton", &skeletons, "emitter");
        connectNodes(&term, "pose", &poses, "emitter");
        connectNodes(&term, "image", &images, "emitter");
        connectNodes(&term, "background", &backgrounds, "emitter");
        term.createCore(-1, false, "test");
        term.setName("gaussOpt 0");
    }
    void feed(const trackingscene::Scene& scene, const std::vector<float>& pose, size_t numCameras, size_t numImages) {
        for (size_t i = 0; i < numCameras; ++i) cameras.addBuffer(trackingscene::cameraBuffer(scene, i % scene.views.size(), 0));
        for (size_t i = 0; i < numImages; ++i) images.addBuffer(trackingscene::imageBuffer(scene, i % scene.views.size(), 0));
        skeletons.addBuffer(std::make_shared<SkeletonBuffer>(scene.skeleton, 0));
        poses.addBuffer(std::make_shared<PoseBuffer>(pose, 0, 1));
    }
};

// Extra cameras of the ring get numbers past the scene's own.
std::shared_ptr<CameraBuffer> renumbered(const trackingscene::Scene& scene, size_t i, int32_t number) {
    auto c = trackingscene::cameraBuffer(scene, i % scene.views.size(), 0);
    c->cameraNumber = number;
    return c;
}

} // namespace

TEST(GaussOptCommon, ParametersAreCorrectedNotRefused) {
    struct Case {
        float pruning;
        bool silhouettes;
        float colour;
        float expectedPruning;
        bool warned;
        bool negativeBlobs;
    } cases[] = {
        {100, false, 1, 150, true, true},  {300, false, 1, 250, true, true}, {300, true, 1, 300, false, true},
        {150, false, 1, 150, false, true}, {250, false, 1, 250, false, true}, {200, false, 0.0f, 200, false, false},
        {200, false, -0.0f, 200, false, false}, {200, false, 1e-6f, 200, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pruning);
        GaussOptCommon term;
        term.createCore(-1, false, "test");
        gaussOptParameters p;
        p.pruningThreshold = c.pruning;
        p.useSilhouettes = c.silhouettes;
        p.colorRelativeWeight = c.colour;
        p.usePreciseMode = false;
        LogCapture log;
        term.setParameters(p);
        EXPECT_EQ(term.parameters.pruningThreshold, c.expectedPruning);
        EXPECT_EQ(log.count("GaussOpt: pruning threshold"), c.warned ? 1 : 0) << log.text();
        EXPECT_TRUE(term.parameters.usePreciseMode); // a synchronous core always computes precisely
        EXPECT_EQ(term.parameters.useNegativeBlobs, c.negativeBlobs);
    }
    // The term weight follows the relative weights.
    GaussOptCommon term;
    gaussOptParameters p;
    p.colorRelativeWeight = p.bodyPartRelativeWeight = p.markerRelativeWeight = 0;
    term.parameters = p;
    term.useSilhouetteOnly();
    EXPECT_EQ(term.getWeight(), 0.0f);
    term.parameters.markerRelativeWeight = 20;
    term.useSilhouetteOnly();
    EXPECT_EQ(term.getWeight(), 1.0f);
    // Only the CPU exists.
    try {
        term.createCore(0, false, "test");
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_STREQ(e.what(), "Compiled without Cuda. This should never happen!");
    }
}

// A frame needs images from more than 0.6 of its cameras.
TEST(GaussOptCommon, FramesNeedImagesFromMostCameras) {
    auto skel = makeFigure();
    const trackingscene::Scene scene = trackingscene::renderDiscScene(skel, figurePose(), {});
    struct Case {
        size_t cameras, images;
        bool ok;
    } cases[] = {{5, 3, false}, {5, 4, true}, {10, 6, false}, {10, 7, true}, {2, 1, false}, {2, 2, true}, {1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cameras) + " cameras, " + std::to_string(c.images) + " images");
        TermRig rig;
        for (size_t i = 0; i < c.cameras; ++i) rig.cameras.addBuffer(renumbered(scene, i, int32_t(i)));
        for (size_t i = 0; i < c.images; ++i) {
            auto im = trackingscene::imageBuffer(scene, i % scene.views.size(), 0);
            im->setVideoFrame(videoframe_t{int32_t(i), 0});
            rig.images.addBuffer(im);
        }
        rig.skeletons.addBuffer(std::make_shared<SkeletonBuffer>(scene.skeleton, 0));
        rig.poses.addBuffer(std::make_shared<PoseBuffer>(figurePose(), 0, 1));
        LogCapture log;
        EXPECT_EQ(rig.term.updateInputs(), c.ok);
        EXPECT_EQ(log.count("gaussOptCommon: not enough images for optimization (" + std::to_string(c.images) + ")"),
                  c.ok ? 0 : 1);
    }
    // No camera at all: false without a message, and no energy.
    TermRig rig;
    rig.skeletons.addBuffer(std::make_shared<SkeletonBuffer>(scene.skeleton, 0));
    rig.poses.addBuffer(std::make_shared<PoseBuffer>(figurePose(), 0, 1));
    LogCapture log;
    EXPECT_FALSE(rig.term.updateInputs());
    EXPECT_EQ(log.count("GaussOpt"), 0);
    std::vector<float> g(8, 1.0f);
    EXPECT_EQ(rig.term.derivatives(g, single(std::make_shared<SkeletonState>(skel.get(), figurePose()))), 0.0f);
    EXPECT_EQ(g, std::vector<float>(8, 1.0f));
}

// Energy = weight x core's energy / cameras; gradient = the core's weighted
// gradient / max(visibility, 2.5).
TEST(GaussOptCommon, ScalesTheCoreByCamerasAndVisibility) {
    auto skel = makeFigure();
    const std::vector<float> truth = figurePose();
    const trackingscene::Scene scene = trackingscene::renderDiscScene(skel, truth, {});
    struct Case {
        const char* name;
        bool blindBackgrounds; // occluders over every pixel: nothing counts as seen
        float weight;
    } cases[] = {{"seen by all cameras", false, 0.5f}, {"seen by none", true, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TermRig rig;
        rig.feed(scene, truth, 4, 4);
        if (c.blindBackgrounds)
            for (size_t i = 0; i < 4; ++i) {
                auto b = trackingscene::backgroundBuffer(scene, i, 0);
                b->setOccluder(cv::Mat(540, 960, CV_8UC1, cv::Scalar(255)));
                rig.backgrounds.addBuffer(b);
            }
        gaussOptParameters p;
        p.useSilhouettes = true;
        rig.term.setParameters(p);
        rig.term.setWeight(c.weight);
        ASSERT_TRUE(rig.term.updateInputs());
        const float visibility = rig.term.core->actorVisibility.at(0);
        if (c.blindBackgrounds) {
            EXPECT_EQ(visibility, 0.0f);
        } else {
            EXPECT_NEAR(visibility, 4.0f, 0.3f);
        }

        // The same core on its own.
        CpuCore alone;
        alone.parameters = rig.term.parameters;
        PoseBuffer initial(truth, 0, 1);
        std::unordered_map<int32_t, const Camera*> cams;
        for (const auto& cb : rig.term.cameraReceiver.data) cams[cb->cameraNumber] = &cb->camera;
        alone.prepareFrame(0, skel, &initial, cams, rig.term.images, rig.term.backgroundsById, nullptr, 0);

        std::vector<float> at = truth;
        at[0] += 12;
        at[5] += 0.05f;
        TimedStates poses = single(std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(skel), at));
        std::vector<float> expected(8, 0.0f), got(8, 0.0f);
        const float coreEnergy = alone.computeEnergyAndGradient(0, false, expected, poses, c.weight);
        const float energy = rig.term.derivatives(got, poses);
        EXPECT_FLOAT_EQ(energy, coreEnergy / 4.0f);
        EXPECT_FLOAT_EQ(float(rig.term.energy(poses)), energy);
        const float normaliser = 1.0f / std::max(visibility, 2.5f);
        ASSERT_NE(expected[0], 0.0f);
        for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(got[i], expected[i] * normaliser) << i;
    }
}

// The "similarity" output carries the core's buffers of the frame, one per view.
TEST(GaussOptCommon, PublishesOneSimilarityBufferPerView) {
    auto skel = makeFigure();
    const trackingscene::Scene scene = trackingscene::renderDiscScene(skel, figurePose(), {});
    TermRig rig;
    rig.feed(scene, figurePose(), 4, 4);
    std::vector<std::shared_ptr<Buffer>> out;
    {
        // Before its ports were pulled the term has nothing to publish.
        LogCapture log;
        rig.term.process(0, 1);
        EXPECT_EQ(log.count("gaussOpt received 0 images"), 1);
        rig.term.similarityEmitter.getIntervalWithoutUpdate(0, 1, out);
        EXPECT_TRUE(out.empty());
    }
    ASSERT_TRUE(rig.term.updateInputs());
    rig.term.process(0, 1);
    rig.term.similarityEmitter.getIntervalWithoutUpdate(0, 1, out);
    ASSERT_EQ(out.size(), 4u);
    std::set<int32_t> cameras;
    for (const auto& b : out) {
        auto sim = std::dynamic_pointer_cast<SimilarityBuffer>(b);
        ASSERT_TRUE(sim);
        EXPECT_FALSE(sim->positiveSimilarities.empty() && sim->groupSimilarities.empty());
        cameras.insert(sim->getVideoFrame().camera);
    }
    EXPECT_EQ(cameras.size(), 4u);
}

// Shared by the recovery tests (a named namespace: the test files of this
// folder are compiled together).
namespace recovery {

// The solver moves a parameter by at most 0.01 per iteration: the root
// translation is driven in decimetres so that 50 mm take 50 iterations.
constexpr float ROOT_UNIT = 100.0f;

void driveRootInDecimetres(Skeleton& skel, std::vector<float>& truth) {
    for (const char* name : {"Root_tx", "Root_ty", "Root_tz"}) {
        Joint& j = skel.joints[size_t(skel.getJointIndex(name))];
        ASSERT_EQ(j.influences.size(), 1u);
        truth[size_t(j.influences[0].dof)] *= j.influences[0].weight / ROOT_UNIT;
        j.influences[0].weight = ROOT_UNIT;
    }
}

bool isFinger(const std::string& n) {
    for (const char* f : {"Thumb", "Index", "Middle", "Ring", "Pinky"})
        if (n.find(f) != std::string::npos) return true;
    return false;
}

// Body joints: the rotation records of every joint but the fingers' (end
// effectors and scale records sit on them or beyond).
bool isBodyJoint(const Joint& j) { return j.type == 'r' && !isFinger(j.name); }

// 8 degrees on every body rotation dof (seeded signs), fingers at the truth,
// 50 mm on the root.
std::vector<float> perturbedStart(const Skeleton& skel, const std::vector<float>& truth) {
    std::vector<float> start = truth;
    std::mt19937 rng(17);
    for (const Joint& j : skel.joints) {
        if (j.influences.empty()) continue;
        const size_t d = size_t(j.influences[0].dof);
        if (isBodyJoint(j)) start[d] += (rng() & 1 ? 1.0f : -1.0f) * 8.0f * float(M_PI) / 180.0f;
    }
    start[size_t(skel.getDofIndex("translate_x"))] += 30.0f / ROOT_UNIT;
    start[size_t(skel.getDofIndex("translate_z"))] -= 40.0f / ROOT_UNIT;
    return start;
}

// One ls_optimizer frame with the image term alone, from the given pose.
std::vector<float> solveOneFrame(const trackingscene::Scene& scene, const std::vector<float>& from) {
    TermRig rig;
    rig.feed(scene, from, 4, 4);
    ls_optimizer opt;
    opt.setName("optimizer test");
    opt.setCacheSize("pose", 1);
    connectNodes(&opt, "skeleton", &rig.skeletons, "emitter");
    connectNodes(&opt, "initpose", &rig.poses, "emitter");
    receiver<PoseBuffer> out{"out"};
    connectReceiverDirectly(&out, &opt, "pose");
    gaussOptParameters p;
    // Samples 15 mm apart on the body (3 pixels here) rather than 25: the
    // optimum of the sampled energy then lies within a few mm of the truth.
    p.pixelResolution = 15;
    rig.term.setParameters(p);
    opt.addOptimizee(&rig.term);
    // The adaptive steps settle early on the slow parts (feet, hands):
    // a fixed run of 700 iterations reaches them too.
    opt.setMinIterations(700);
    opt.setMaxIterations(800);
    out.pull(0, 0);
    EXPECT_EQ(out.data.size(), 1u);
    return out.data.empty() ? from : out.data.back()->pose;
}

// Distances (mm) of the body joints from where the truth puts them.
std::vector<double> jointErrors(const std::shared_ptr<Skeleton>& skel, const std::vector<float>& pose,
                                const std::vector<float>& truth) {
    SkeletonState a(skel.get(), pose), b(skel.get(), truth);
    std::vector<double> e;
    for (size_t j = 0; j < skel->joints.size(); ++j) {
        if (!isBodyJoint(skel->joints[j])) continue;
        const Float3& p = a.jointPositions().jointPositions[j];
        const Float3& q = b.jointPositions().jointPositions[j];
        e.push_back(std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                              double(p[2] - q[2]) * (p[2] - q[2])));
    }
    return e;
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / double(v.size());
}

} // namespace recovery

// One optimiser frame from a pose off the truth comes back to it.
TEST(GaussOptCommon, RecoversThePoseFromRenderedViews) {
    std::vector<float> truth;
    auto skel = defaultCharacter(truth, false);
    recovery::driveRootInDecimetres(*skel, truth);
    const trackingscene::Scene scene = trackingscene::renderDiscScene(skel, truth, {});
    std::vector<ColorEstimationView> views;
    for (size_t i = 0; i < scene.views.size(); ++i)
        views.push_back({trackingscene::imageBuffer(scene, i, 0), trackingscene::maskBuffer(scene, i, 0), cv::Mat(),
                         scene.cameras[i].record, truth});
    skel->setClassifiers(estimateColors(*skel, views, ColoringOptions(), nullptr, nullptr, nullptr));

    const std::vector<float> start = recovery::perturbedStart(*skel, truth);
    const std::vector<double> before = recovery::jointErrors(skel, start, truth);
    const std::vector<double> after = recovery::jointErrors(skel, recovery::solveOneFrame(scene, start), truth);
    EXPECT_GT(recovery::mean(before), 100.0); // the start is far off
    EXPECT_LE(recovery::mean(after), 20.0) << "mean error before " << recovery::mean(before);
    EXPECT_LE(*std::max_element(after.begin(), after.end()), 50.0);

    const std::vector<double> still = recovery::jointErrors(skel, recovery::solveOneFrame(scene, truth), truth);
    EXPECT_LE(*std::max_element(still.begin(), still.end()), 5.0);
}

// The same frame on the character's box mesh seen through a lens: the images
// go through the program's undistortion first, as a tracker's would, and the
// body model (spheres) only approximates the boxes, so the pose is expected to
// come much closer to the truth rather than onto it.
TEST(GaussOptCommon, ComesCloserOnTheBoxMeshThroughTheLens) {
    std::vector<float> truth;
    auto character = trackingscene::loadDefaultHandsFaceMesh(orvanti_test::sourceDir(), truth);
    ASSERT_TRUE(character);
    auto skel = character->skeleton;
    recovery::driveRootInDecimetres(*skel, truth);
    // Off the ring's centre, where the lens bends the picture by several pixels.
    truth[size_t(skel->getDofIndex("translate_x"))] += 1500.0f / recovery::ROOT_UNIT;
    trackingscene::SceneOptions options;
    options.distortion = true;
    trackingscene::Scene scene = trackingscene::renderBoxScene(character, truth, options);
    std::vector<ColorEstimationView> views;
    int moved = 0;
    for (size_t i = 0; i < scene.views.size(); ++i) {
        trackingscene::SceneView& v = scene.views[i];
        const auto map = buildDistortionMap(scene.cameras[i].record, v.rgb.cols, v.rgb.rows);
        ASSERT_TRUE(map);
        ASSERT_TRUE(map->hasDistortion());
        const cv::Mat distorted = v.rgb, distortedMask = v.mask;
        v.rgb = remapWithDistortionMap(*map, distorted, true, true);
        v.mask = remapWithDistortionMap(*map, distortedMask, false, true);
        moved += cv::countNonZero(v.mask != distortedMask);
        views.push_back({trackingscene::imageBuffer(scene, i, 0), trackingscene::maskBuffer(scene, i, 0), cv::Mat(),
                         scene.cameras[i].record, truth});
    }
    // The lens bends the picture: undistortion moves the person's outline.
    EXPECT_GT(moved, 400);
    skel->setClassifiers(estimateColors(*skel, views, ColoringOptions(), nullptr, nullptr, nullptr));

    const std::vector<float> start = recovery::perturbedStart(*skel, truth);
    const std::vector<double> before = recovery::jointErrors(skel, start, truth);
    const std::vector<double> after = recovery::jointErrors(skel, recovery::solveOneFrame(scene, start), truth);
    EXPECT_GT(recovery::mean(before), 100.0);
    EXPECT_LE(recovery::mean(after), 0.5 * recovery::mean(before))
        << "mean error before " << recovery::mean(before) << " mm, after " << recovery::mean(after) << " mm";
    // For the record: how close the spheres come to the boxes.
    std::printf("box mesh through the lens: mean body-joint error %.1f mm before, %.1f mm after\n",
                recovery::mean(before), recovery::mean(after));
}
