// The CPU compute core on rendered scenes: its gradient against central
// differences of its own energy, the timestamp and pose-slot layouts, and the
// rules of the energy (saturation, cross-group pairs, the image border).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "core/buffer/GaussImageBuffer.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "core/tracking/GaussTestRig.h"

using namespace gausstest;

namespace {

// The pose the gradients are taken at: off the truth, so that the energy has
// a slope, by a fixed pattern per dof kind.
std::vector<float> offTruth(const Skeleton& s, const std::vector<float>& truth, uint32_t seed) {
    std::vector<float> p = truth;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const Joint& j : s.joints)
        for (const Influence& inf : j.influences) {
            float& v = p[size_t(inf.dof)];
            switch (j.type) {
            case 'r': v += 0.04f * u(rng); break;
            case 't': v += 15.0f * u(rng) / (inf.weight != 0.0f ? inf.weight : 1.0f); break; // 15 mm
            case 's': v += 0.03f * u(rng); break;
            case 'v': v += 0.05f * u(rng); break;
            default: break;
            }
        }
    return p;
}

// Every dof driven by a joint of this kind.
std::vector<int> dofsOfKind(const Skeleton& s, int kind) {
    std::vector<int> out;
    for (const Joint& j : s.joints)
        if (j.type == kind)
            for (const Influence& inf : j.influences) out.push_back(inf.dof);
    return out;
}

void expectGradientMatches(const GradientCheck& g, const std::vector<int>& dofs, const char* what) {
    ASSERT_GT(g.norm, 0.0) << what;
    for (int k : dofs)
        EXPECT_NEAR(g.analytic[size_t(k)], g.numeric[size_t(k)], 0.01 * g.norm)
            << what << " dof " << k << " (gradient norm " << g.norm << ")";
}

} // namespace

// Rotation, translation, scale and size dofs, on the figure and on the default
// character (whose size joints come from insertJoints).
TEST(GaussCoreGradient, MatchesCentralDifferences) {
    struct Case {
        const char* name;
        bool character;
        bool silhouettes;
    } cases[] = {{"figure, silhouettes", false, true},
                 {"figure, colours", false, false},
                 {"character, silhouettes", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> truth;
        auto skel = c.character ? defaultCharacter(truth, true) : makeFigure();
        if (!c.character) truth = figurePose();
        CoreRig rig;
        rig.build(trackingscene::renderDiscScene(skel, truth, {}), c.silhouettes);
        if (!c.silhouettes) {
            // Without a colour model every colour compares as -1: only the
            // negative pairs of the group remain.
            rig.core.parameters.useNegativeBlobs = true;
        }
        rig.prepare(truth);
        const std::vector<float> at = offTruth(*skel, truth, 3);
        TimedStates poses = single(rig.state(at));
        const GradientCheck g = checkGradient(rig.core, poses, {0, 0}, 0, false, 1);
        for (int kind : {'r', 't', 's', 'v'}) {
            const std::vector<int> dofs = dofsOfKind(*skel, kind);
            if (c.character && kind == 's') continue; // the character has no scale joint
            ASSERT_FALSE(dofs.empty()) << char(kind);
            expectGradientMatches(g, dofs, c.name);
        }
    }
}

// polyOrder 1: one pose per timestamp, each in its own block of the gradient.
// Without a colour model only the group's negative pairs count, an energy
// without saturation kinks.
TEST(GaussCoreGradient, PolynomialModeBlocksPerTimestamp) {
    auto skel = makeFigure();
    const std::vector<float> truth = figurePose();
    CoreRig rig;
    rig.build(trackingscene::renderDiscScene(skel, truth, {}), false, {0, 0, 40000, 40000});
    rig.core.parameters.useNegativeBlobs = true;
    rig.prepare(truth, 1);
    ASSERT_EQ(rig.core.timestamps, (std::vector<int64_t>{0, 40000}));
    TimedStates poses;
    poses[{0, 0}] = TimedState{0, rig.state(offTruth(*skel, truth, 5))};
    poses[{40000, 0}] = TimedState{1, rig.state(offTruth(*skel, truth, 6))};
    for (auto key : {std::make_pair(int64_t(0), 0), std::make_pair(int64_t(40000), 0)}) {
        SCOPED_TRACE(key.first);
        const GradientCheck g = checkGradient(rig.core, poses, key, 1, false, 2);
        expectGradientMatches(g, {0, 1, 2, 3, 4, 5, 6, 7}, "block");
    }
    // A view without a pose at its timestamp adds nothing; the others still count.
    TimedStates first;
    first[{0, 0}] = poses[{0, 0}];
    const float both = rig.core.computeEnergy(1, false, poses);
    const float one = rig.core.computeEnergy(1, false, first);
    EXPECT_LT(one, 0.0f);
    EXPECT_LT(both, one);
}

// A term of pose index 1 scores the state of that slot only; with polyOrder 0
// its gradient goes to the first block.
TEST(GaussCoreGradient, MultiPoseReadsItsOwnSlot) {
    auto skel = makeFigure();
    const std::vector<float> truth = figurePose();
    CoreRig rig;
    rig.build(trackingscene::renderDiscScene(skel, truth, {}), true);
    rig.prepare(truth, 0, 1);
    std::vector<float> far = truth;
    far[0] += 2000.0f;
    TimedStates poses;
    poses[{0, 0}] = TimedState{0, rig.state(far)};
    poses[{0, 1}] = TimedState{1, rig.state(offTruth(*skel, truth, 7))};
    TimedStates alone;
    alone[{0, 1}] = poses[{0, 1}];
    EXPECT_EQ(rig.core.computeEnergy(0, true, poses), rig.core.computeEnergy(0, true, alone));
    const GradientCheck g = checkGradient(rig.core, poses, {0, 1}, 0, true, 2);
    expectGradientMatches(g, {0, 1, 2, 3, 4, 5, 6, 7}, "slot 1");

    // No entry of the term's pose index: energy 0, joint gradients untouched.
    TimedStates other;
    other[{0, 0}] = poses[{0, 0}];
    rig.core.jointGradients.assign(rig.core.jointGradients.size(), 7.0f);
    EXPECT_EQ(rig.core.computeEnergy(0, false, other), 0.0f);
    for (float v : rig.core.jointGradients) EXPECT_EQ(v, 7.0f);
}

// Two actors standing one behind the other in camera 0: each is its own group,
// and a positive pair of a Gaussian with the other actor's proxy adds energy
// but no gradient.
TEST(GaussCoreEnergy, CrossGroupPairsAddEnergyButNoGradient) {
    auto skel = std::make_shared<Skeleton>();
    appendFigure(*skel, {-700, 950, -700}, "a.");
    appendFigure(*skel, {700, 950, 700}, "b.");
    skel->finalize();
    auto actor = [](int32_t dofs, int32_t proxies) {
        SubSkeleton a;
        a.dofOffset = dofs;
        a.numDofs = 8;
        a.jointOffset = dofs;
        a.numJoints = 8;
        a.proxyOffset = proxies;
        a.numProxies = 7;
        return a;
    };
    skel->subSkeletons[0] = actor(0, 0);
    skel->subSkeletons[1] = actor(8, 7);
    std::vector<float> truth = figurePose();
    truth.insert(truth.end(), truth.begin(), truth.end());
    CoreRig rig;
    rig.build(trackingscene::renderDiscScene(skel, truth, {}), true);
    rig.prepare(truth);
    ASSERT_EQ(rig.core.bodyPartGroups.size(), 2u);
    EXPECT_EQ(rig.core.imageCells.size(), 2 * rig.scene.views.size());

    TimedStates poses = single(rig.state(offTruth(*skel, truth, 9)));
    std::vector<float> grad(truth.size(), 0.0f);
    const float full = rig.core.computeEnergyAndGradient(0, false, grad, poses, 1.0f);

    // Keep only the positive pairs whose proxy is not in the group of the
    // cell the Gaussian came from (they are absent from the group list).
    size_t cross = 0;
    for (auto& sim : rig.core.simBuffers) {
        std::set<std::pair<uint32_t, uint32_t>> inGroup;
        for (const SimilarityEntry& e : sim->groupSimilarities) inGroup.insert({e.gauss2, e.gauss3});
        std::vector<SimilarityEntry> kept;
        for (const SimilarityEntry& e : sim->positiveSimilarities)
            if (!inGroup.count({e.gauss2, e.gauss3})) kept.push_back(e);
        cross += kept.size();
        sim->positiveSimilarities = kept;
        sim->groupSimilarities.clear();
    }
    ASSERT_GT(cross, 0u);
    std::vector<float> crossGrad(truth.size(), 0.0f);
    const float crossEnergy = rig.core.computeEnergyAndGradient(0, false, crossGrad, poses, 1.0f);
    EXPECT_GT(crossEnergy, 0.0f);
    EXPECT_LT(crossEnergy, full);
    for (float g : rig.core.jointGradients) EXPECT_EQ(g, 0.0f);
    // Each actor's gradient lands in its own dof range.
    bool a = false, b = false;
    for (size_t i = 0; i < 8; ++i) a = a || grad[i] != 0.0f;
    for (size_t i = 8; i < 16; ++i) b = b || grad[i] != 0.0f;
    EXPECT_TRUE(a && b);
}

// The pair energy's closed form and its limits.
TEST(GaussCoreEnergy, PairEnergyCases) {
    CpuCore core;
    core.parameters.usePreciseMode = true;
    const float v = 0.0004f, sigma = std::sqrt(v), w = 3.0f, maxY = 0.5625f;
    struct Case {
        const char* name;
        float px, py, gx, gy;
        bool contributes;
        double expected; // < 0: the closed form
    } cases[] = {
        {"identical: the self-overlap v w / 2", 0.5f, 0.3f, 0.5f, 0.3f, true, v * w / 2},
        {"on the left border", 0.0f, 0.3f, 0.01f, 0.3f, true, -1},
        {"on the bottom border", 0.5f, maxY, 0.5f, maxY - 0.01f, true, -1},
        {"just left of the image", -1e-6f, 0.3f, 0.01f, 0.3f, false, 0},
        {"just below the image", 0.5f, maxY + 1e-6f, 0.5f, 0.5f, false, 0},
        {"farther than exp(-20)", 0.5f, 0.3f, 0.5f + 0.09f, 0.3f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float p[2] = {c.px, c.py}, g[2] = {c.gx, c.gy};
        float e = -1.0f, grad[4] = {9, 9, 9, 9};
        ASSERT_EQ(core.computePairEnergy(p, sigma, g, v, w, 1.0f, maxY, e, grad), c.contributes);
        if (!c.contributes) {
            EXPECT_EQ(e, -1.0f);
            EXPECT_EQ(grad[0], 9.0f);
            continue;
        }
        const double d2 = double(c.gx - c.px) * (c.gx - c.px) + double(c.gy - c.py) * (c.gy - c.py);
        const double closed = v * v / (2.0 * v) * w * std::exp(-2.0 * d2 / (2.0 * v));
        EXPECT_NEAR(e, c.expected >= 0 ? c.expected : closed, 1e-6 * closed + 1e-12);
        // The gradient against central differences in x, y and sigma.
        const float h = 1e-5f;
        for (int k = 0; k < 3; ++k) {
            float pp[2] = {c.px, c.py}, pm[2] = {c.px, c.py};
            float sp = sigma, sm = sigma;
            if (k < 2) {
                pp[k] += h;
                pm[k] -= h;
            } else {
                sp += h;
                sm -= h;
            }
            float ep = 0, em = 0;
            if (!core.computePairEnergy(pp, sp, g, v, w, 1.0f, maxY, ep, nullptr) ||
                !core.computePairEnergy(pm, sm, g, v, w, 1.0f, maxY, em, nullptr))
                continue; // a step over the border
            EXPECT_NEAR(grad[k], (ep - em) / (2 * h), 2e-3 * std::fabs(grad[k]) + 2e-6) << "component " << k;
        }
    }
}

// With several proxies on one Gaussian its positive energy counts once.
TEST(GaussCoreEnergy, SaturatedGaussianCountsOnce) {
    auto skel = makeFigure();
    const std::vector<float> truth = figurePose();
    CoreRig rig;
    rig.build(trackingscene::renderDiscScene(skel, truth, {}), true);
    rig.prepare(truth);
    TimedStates poses = single(rig.state(truth));
    const float e = rig.core.computeEnergy(0, false, poses);
    // The energy never exceeds the sum of the self-overlaps of the Gaussians
    // paired positively.
    double bound = 0;
    for (const auto& sim : rig.core.simBuffers) {
        std::set<uint32_t> seen;
        for (const SimilarityEntry& s : sim->positiveSimilarities)
            if (seen.insert(s.gauss2).second)
                bound += sim->gaussImage->gaussians[s.gauss2][3] * 0.5 * sim->gaussImage->weights[s.gauss2];
    }
    EXPECT_GT(e, 0.0f);
    EXPECT_LE(e, bound * (1 + 1e-5));
    // Doubling every positive entry changes nothing once each Gaussian is saturated.
    for (auto& sim : rig.core.simBuffers) {
        auto copy = sim->positiveSimilarities;
        sim->positiveSimilarities.insert(sim->positiveSimilarities.end(), copy.begin(), copy.end());
    }
    const float doubled = rig.core.computeEnergy(0, false, poses);
    EXPECT_GE(doubled, e);
    EXPECT_LE(doubled, bound * (1 + 1e-5));
}

// A failing view does not stop the others; the failure comes at the end.
TEST(GaussCoreEnergy, FailingViewReportedAfterTheOthers) {
    auto skel = makeFigure();
    const std::vector<float> truth = figurePose();
    CoreRig rig;
    rig.build(trackingscene::renderDiscScene(skel, truth, {}), true);
    rig.prepare(truth);
    TimedStates poses = single(rig.state(truth));
    rig.core.computeEnergy(0, false, poses);
    const std::vector<float> before = rig.core.jointGradients;
    rig.core.simBuffers[1]->positiveSimilarities.push_back(SimilarityEntry{0.5f, 0, 999});
    try {
        rig.core.computeEnergy(0, false, poses);
        FAIL() << "no exception";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), 65083);
        EXPECT_NE(std::string(e.what()).find("sim.gauss3 < state->getNumProxies()"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rig.core.jointGradients, before);
}

// A joint of a kind the chain rule does not know contributes nothing, with an
// error line, and the evaluation goes on.
TEST(GaussCoreEnergy, UnknownJointKindLogsAndGoesOn) {
    auto skel = makeFigure();
    const std::vector<float> truth = figurePose();
    CoreRig rig;
    rig.build(trackingscene::renderDiscScene(skel, truth, {}), true);
    const int elbow = skel->getJointIndex("elbow");
    ASSERT_GE(elbow, 0);
    skel->joints[size_t(elbow)].type = 'q';
    rig.prepare(truth);
    TimedStates poses = single(rig.state(offTruth(*skel, truth, 3)));
    LogCapture log;
    std::vector<float> grad(truth.size(), 0.0f);
    EXPECT_NO_THROW(rig.core.computeEnergyAndGradient(0, false, grad, poses, 1.0f));
    EXPECT_GT(log.count("computing derivative of unknown joint type is hard"), 0);
    EXPECT_EQ(rig.core.jointGradients[size_t(elbow)], 0.0f);
    EXPECT_NE(rig.core.jointGradients[0], 0.0f);
}

// A proxy on the camera's own plane (depth exactly 0) counts as behind it:
// no infinite radius reaches the cells, and it is not seen.
TEST(GaussCoreFrame, ProxyOnTheCameraPlaneCountsAsBehind) {
    auto skel = std::make_shared<Skeleton>();
    const int j = addJoint(*skel, "tx", -1, 't', {0, 0, 0}, {1, 0, 0});
    addProxy(*skel, j, {0, 0, 3000}, 100, "ahead");
    addProxy(*skel, j, {1000, 0, 0}, 100, "beside");
    skel->finalize();
    Camera cam("plane");
    CamMat3 K, R;
    K(0, 0) = K(1, 1) = 0.8f;
    K(0, 2) = 0.5f;
    K(1, 2) = 0.28125f;
    cam.setSensorSize(10.0f, 5.625f);
    cam.setParameters(K, R, CamVec3{0, 0, 0});
    std::unordered_map<int32_t, const Camera*> cameras{{0, &cam}};
    std::vector<std::shared_ptr<ImageBuffer>> images{
        ImageBuffer::fromColorImage(cv::Mat(540, 960, CV_8UC3, cv::Scalar::all(200)), true, 0, videoframe_t{0, 0}, FULL)};
    CpuCore core;
    core.parameters.useSilhouettes = true;
    PoseBuffer pose(std::vector<float>{0}, 0, 1);
    core.prepareFrame(0, skel, &pose, cameras, images, {}, nullptr, 0);
    ASSERT_EQ(core.viewData.size(), 1u);
    const ViewData& vd = core.viewData[0];
    EXPECT_EQ(vd.proxies2d[1][3], -0.05f);
    EXPECT_EQ(vd.pruningRadii[1], 0.1f);
    EXPECT_GT(vd.proxies2d[0][3], 0.0f);
    EXPECT_NEAR(core.actorVisibility.at(0), 0.5f, 1e-6f); // the proxy ahead only
    for (const ImageCell& c : core.imageCells) {
        EXPECT_GE(c.rect.x, 0);
        EXPECT_LE(c.rect.x + c.rect.width, 960);
        EXPECT_LE(c.rect.y + c.rect.height, 540);
        EXPECT_GT(c.rect.width, 0);
    }
    TimedStates poses = single(std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(skel), std::vector<float>{0}));
    EXPECT_TRUE(std::isfinite(core.computeEnergy(0, false, poses)));
}

// The fast exponential of the imprecise mode: the polynomial near the true
// value, and 0 wherever its exponent would leave the float range.
TEST(GaussCoreEnergy, FastExponentialStaysFinite) {
    for (float x : {-19.5f, -3.0f, -0.7f, 0.0f}) EXPECT_NEAR(histogramFastExp(x), std::exp(x), 0.003 * std::exp(x) + 1e-9) << x;
    EXPECT_FLOAT_EQ(histogramFastExp(0.0f), 1.0017247f);
    for (float x : {-21.0f, 100.0f, 1e30f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(histogramFastExp(x), 0.0f) << x;
}

// Every step from 1 to 32 averages its blocks exactly (integer sum, truncated
// division, channels kept), on a view into a larger image as the cells are:
// random bytes, and all 255 for the largest sums.
TEST(GaussCoreFrame, DownsamplingIsTheTruncatedBlockMeanAtEveryStep) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int step = 1; step <= 32; ++step) {
        // Widths that are not a multiple of the row pass's stretch.
        const cv::Size size(1 + (37 * step) % 11, 1 + (13 * step) % 5);
        for (const bool saturated : {false, true}) {
            cv::Mat whole(size.height * step + 3, size.width * step + 5, CV_8UC3);
            for (int r = 0; r < whole.rows; ++r)
                for (int c = 0; c < whole.cols * 3; ++c)
                    whole.ptr<uint8_t>(r)[c] = uint8_t(saturated ? 255 : byte(rng));
            const cv::Mat cell = whole(cv::Rect(2, 1, size.width * step, size.height * step));
            cv::Mat small;
            downsampleImage(cell, step, size, small);
            ASSERT_EQ(small.rows, size.height);
            ASSERT_EQ(small.cols, size.width);
            ASSERT_EQ(small.type(), CV_8UC3);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        int sum = 0;
                        for (int r = y * step; r < (y + 1) * step; ++r)
                            for (int c = x * step; c < (x + 1) * step; ++c) sum += cell.ptr<uint8_t>(r)[c * 3 + ch];
                        ASSERT_EQ(int(small.ptr<uint8_t>(y)[x * 3 + ch]), sum / (step * step))
                            << "step " << step << (saturated ? " saturated" : "") << " at (" << x << ", " << y
                            << ") channel " << ch;
                    }
        }
    }
}
