/*
 * Runs an optimizer that maximises energies with known maxima and checks where it ends, how many
 * iterations it takes and what each kind of frame emits. A skeleton of sliding joints makes the
 * parameters plain numbers, and the test terms supply minus squared distances with their
 * gradients. Most tests feed the optimizer through emitter nodes and pull a pose out of the graph,
 * which covers the set-up of a frame as well. Others fill its fields by hand and call the solver
 * or the gradient evaluation directly. The last part compares analytic gradients with central
 * differences for the multi-pose and the polynomial parameter layouts.
 */
#include "opt/optimizer/LsOptimizer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/FrameStatistics.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

namespace {

// A skeleton of translation joints only (one dof each): its parameters are the
// plain values the test terms pull on.
std::shared_ptr<Skeleton> slider(int dofs, std::vector<int> disabled = {}, std::vector<int> shared = {}) {
    auto s = std::make_shared<Skeleton>();
    s->name = "slider";
    // The joints form a chain: joint i hangs below i - 1, and the first gets parent -1. The last
    // argument ties each joint to the dof of the same index.
    for (int i = 0; i < dofs; ++i)
        s->addJoint(skeltest::makeJoint("t" + std::to_string(i), i - 1, 't', 'x', {0, 0, 0}, i));
    s->resizeDofs(size_t(dofs));
    for (int i = 0; i < dofs; ++i) {
        s->setDofName(i, "t" + std::to_string(i));
        // Disabling replaces the flags and sharing adds to them afterwards, so a dof in both lists
        // ends up shared but not enabled.
        uint8_t flags = Dof::ENABLED;
        for (int d : disabled)
            if (d == i) flags = 0;
        for (int d : shared)
            if (d == i) flags |= Dof::SHARED;
        s->setDofFlags(i, flags);
    }
    s->finalize();
    return s;
}

// Energy -w * sum (x_i - target_i)^2 over the posed state's parameters.
class QuadraticTerm : public Optimizee {
public:
    // The weight is a member of the base class, so it is assigned in the body and cannot stand in
    // the initialiser list.
    explicit QuadraticTerm(std::vector<float> t, float w = 1.0f) : target(std::move(t)) { weight = w; }
    bool updateInputs() override {
        ++updates;
        return ready;
    }
    void finishOptimization() override { ++finished; }
    // Reads the first timed state only, so the map must not be empty. The weight is already
    // included: target 0.3, value 0 and weight 1 give -0.09.
    double energy(const TimedStates& states) override {
        double e = 0;
        const auto& p = states.begin()->second.state->parameters;
        for (size_t i = 0; i < target.size() && i < p.size(); ++i) e -= weight * double(p[i] - target[i]) * (p[i] - target[i]);
        return e;
    }
    // Adds the derivative -2w(x - target) to what the gradient already holds, so several terms can
    // share one vector. It is positive below the target, pointing uphill in energy: target 0.3 and
    // value 0 at weight 1 add 0.6.
    float derivatives(std::vector<float>& gradient, const TimedStates& states) override {
        ++evaluations;
        const auto& p = states.begin()->second.state->parameters;
        for (size_t i = 0; i < target.size() && i < p.size() && i < gradient.size(); ++i)
            gradient[i] += -2.0f * weight * (p[i] - target[i]);
        return float(energy(states));
    }
    void prepareDerivatives(size_t, const TimedStates&) override { ++prepared; }

    std::vector<float> target;
    bool ready = true;
    int updates = 0, finished = 0, evaluations = 0, prepared = 0;
};

// An optimizer fed by two emitter nodes, pulled like any graph consumer.
struct Rig {
    // Members are destroyed in reverse order, so the receiver goes first, then the optimizer, and
    // the two emitters it is connected to last.
    EmitterNode<SkeletonBuffer> skeletons{"skeletons"};
    EmitterNode<PoseBuffer> poses{"poses"};
    ls_optimizer opt;
    receiver<PoseBuffer> out{"out"};

    explicit Rig(const std::string& name = "optimizer") {
        opt.setName(name);
        opt.setCacheSize("pose", 1);
        skeletons.setCacheSize("emitter", 4);
        poses.setCacheSize("emitter", 16);
        connectNodes(&opt, "skeleton", &skeletons, "emitter");
        connectNodes(&opt, "initpose", &poses, "emitter");
        connectReceiverDirectly(&out, &opt, "pose");
    }
    // Pulls the single timestamp t. A null result means that the receiver holds no pose, which the
    // tests read as nothing emitted.
    std::shared_ptr<PoseBuffer> frame(int64_t t) {
        out.pull(t, t);
        return out.data.empty() ? nullptr : out.data.back();
    }
};

} // namespace

TEST(LsOptimizer, ConvergesOnAQuadraticAndKeepsMaskedParameters) {
    Rig rig;
    auto skel = slider(4, /*disabled*/ {2});
    rig.skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(skel, 0));
    // Dof 2 starts at 0.5 while its target is 1.0, so the term pulls on it throughout and any
    // movement of the disabled dof would show.
    auto initial = std::make_shared<PoseBuffer>(std::vector<float>{0, 0, 0.5f, 0}, 100, 50);
    initial->setEndTimestamp(150);
    rig.poses.addBuffer(initial);
    QuadraticTerm term({0.3f, -0.2f, 1.0f, 0.05f});
    rig.opt.addOptimizee(&term);
    rig.opt.setConvergence(1);
    rig.opt.setMinIterations(50);
    rig.opt.setMaxIterations(400);
    auto pose = rig.frame(100);
    ASSERT_TRUE(pose);
    ASSERT_EQ(pose->pose.size(), 4u);
    EXPECT_NEAR(pose->pose[0], 0.3f, 1e-3);
    EXPECT_NEAR(pose->pose[1], -0.2f, 1e-3);
    // Compared exactly, unlike its neighbours, because a masked parameter has to come back
    // untouched and not merely close.
    EXPECT_EQ(pose->pose[2], 0.5f) << "a disabled dof never moves";
    EXPECT_NEAR(pose->pose[3], 0.05f, 1e-3);
    EXPECT_EQ(pose->getTimestamp(), 100);
    EXPECT_EQ(pose->getEndTimestamp(), 150) << "no horizon: the end of the initial pose";
    EXPECT_EQ(term.finished, 1);
    EXPECT_EQ(term.prepared, term.evaluations) << "prepared before every evaluation";
    EXPECT_LE(rig.opt.lastIterations, 400);
}

TEST(LsOptimizer, StepFactorsFollowTheGradientSigns) {
    // Far from the target the gradient keeps its sign: the factor grows by 1.6
    // per iteration until the step reaches 0.01 per iteration.
    Rig rig;
    rig.skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(slider(1), 0));
    rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0}, 0, 1));
    QuadraticTerm term({1000.0f}, 1e-4f); // gradient about 0.2, constant sign
    rig.opt.addOptimizee(&term);
    // With convergence 0 and equal limits the run takes exactly 12 iterations, which the sums
    // below depend on.
    rig.opt.setConvergence(0);
    rig.opt.setMinIterations(12);
    rig.opt.setMaxIterations(12);
    auto pose = rig.frame(0);
    ASSERT_TRUE(pose);
    EXPECT_EQ(rig.opt.lastIterations, 12);
    // After growth the step is capped: 0.01 / |g|.
    const float g = std::fabs(rig.opt.previousGradient[0]);
    // The factor multiplies the gradient, so the cap applies to the product: with |g| near 0.2 the
    // factor settles near 0.05. The stored gradient is signed, hence the absolute value above.
    EXPECT_NEAR(rig.opt.stepScale[0], 0.01f / g, 1e-6f);
    // 0.015 * 0.2 = 0.003, then 0.0048, 0.00768, then 0.01 each: well below 12 * 0.01.
    EXPECT_GT(pose->pose[0], 0.09f);
    // The steps add up to 0.003 + 0.0048 + 0.00768 + 9 * 0.01, about 0.105. Without growth the sum
    // would be 0.036, below the lower bound; without the cap it would be about 1.4, far above this
    // one.
    EXPECT_LT(pose->pose[0], 0.12f);
}

TEST(LsOptimizer, ExactIterationCountsAndLateFrames) {
    struct Case {
        const char* label;
        unsigned minIt, maxIt;
        float convergence;
        int expected;
    } cases[] = {
        {"200/200 without convergence runs exactly 200", 200, 200, 0.0f, 200},
        {"min above max: max decides", 300, 40, 0.0f, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new rig for each case keeps the iteration history of one case from reaching the next.
        Rig rig;
        rig.skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(slider(2), 0));
        rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0, 0}, 0, 1));
        QuadraticTerm term({0.5f, 0.5f});
        rig.opt.addOptimizee(&term);
        rig.opt.setConvergence(c.convergence);
        rig.opt.setMinIterations(c.minIt);
        rig.opt.setMaxIterations(c.maxIt);
        ASSERT_TRUE(rig.frame(0));
        EXPECT_EQ(rig.opt.lastIterations, c.expected);
    }
    // An aborted frame with an empty history stops after 10 iterations; with
    // an average of 100 recent iterations and maxIterations 500 after 60.
    for (float average : {0.0f, 100.0f}) {
        // No graph here: solve() is called directly, so the parameter count and the timed states
        // that it works on are filled in by hand.
        ls_optimizer opt;
        opt.numParams = 1;
        opt.setMaxIterations(500);
        opt.setMinIterations(500);
        opt.setConvergence(0);
        auto skel = slider(1);
        auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(skel), std::vector<float>{0});
        // The key is the time followed by the pose index; the value starts with the sample index.
        opt.timedStates[{0, 0}] = TimedState{0, state};
        QuadraticTerm term({1.0f});
        opt.addOptimizee(&term);
        opt.averageIterations = average;
        // Set before solve() starts, so the abort applies to the whole run. The minimum of 500
        // iterations does not hold it back, as both expected counts lie far below it.
        opt.timeout.abortRequested = true;
        std::vector<float> result;
        int32_t iterations = 0;
        opt.solve({0.0f}, result, {1}, &iterations, nullptr, 0, 0);
        EXPECT_EQ(iterations, average == 0.0f ? 10 : 60);
    }
}

TEST(LsOptimizer, FrameEndings) {
    FrameStatsRegistry::clearForTesting();
    {
        // No skeleton: an empty pose at the middle timestamp, and the message
        // only for a node named "optimizer".
        for (const char* name : {"optimizer", "optimizer filter motion"}) {
            Rig rig(name);
            rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0}, 40, 1));
            auto pose = rig.frame(40);
            ASSERT_TRUE(pose) << name;
            EXPECT_TRUE(pose->pose.empty());
            FrameData data;
            const bool recorded = FrameStatsRegistry::snapshot(40, data);
            const bool found = recorded && data.message.find("cannot optimize: no skeleton") != std::string::npos;
            EXPECT_EQ(found, std::string(name) == "optimizer") << name;
            // Both passes use time 40, so a message left by the first name would be found again
            // under the second and break its expectation.
            FrameStatsRegistry::clearForTesting();
        }
    }
    {
        // No initial pose: nothing is emitted.
        Rig rig;
        rig.skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(slider(1), 0));
        EXPECT_FALSE(rig.frame(10));
    }
    {
        // A required term without data: the initial pose comes back, the history is cleared.
        Rig rig;
        rig.skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(slider(1), 0));
        rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0.25f}, 20, 1));
        QuadraticTerm term({1.0f});
        term.ready = false;
        // Both settings matter: the term reports no data, and being required it ends the frame
        // before any evaluation.
        term.required = true;
        rig.opt.addOptimizee(&term);
        // A made-up entry, so that the check for an empty history below proves it was cleared and
        // not just never filled.
        rig.opt.iterationHistory.push_back({0, 77});
        auto pose = rig.frame(20);
        ASSERT_TRUE(pose);
        EXPECT_EQ(pose->pose, std::vector<float>{0.25f});
        EXPECT_TRUE(rig.opt.iterationHistory.empty());
        EXPECT_EQ(term.evaluations, 0);
    }
    {
        // A term of weight 0 is neither prepared, evaluated nor notified: no
        // timed states, nothing emitted.
        Rig rig;
        rig.skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(slider(1), 0));
        rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0}, 30, 1));
        QuadraticTerm term({1.0f}, 0.0f);
        rig.opt.addOptimizee(&term);
        // Differs from the missing required term above, where the initial pose is passed on: with
        // no active term there is no output at all.
        EXPECT_FALSE(rig.frame(30));
        // The counters only ever grow from 0, so a sum of 0 means that each of them is 0.
        EXPECT_EQ(term.updates + term.prepared + term.evaluations + term.finished, 0);
    }
}

TEST(LsOptimizer, IterationHistoryKeepsOneSecond) {
    Rig rig;
    rig.skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(slider(1), 0));
    QuadraticTerm term({1.0f});
    rig.opt.addOptimizee(&term);
    rig.opt.setMaxIterations(5);
    // Frames 10000 apart run from 0 to 1500000. The last second reaches back to 500000 with both
    // ends included, which leaves 1000000 / 10000 + 1 = 101 entries.
    for (int f = 0; f <= 150; ++f) {
        const int64_t t = int64_t(f) * 10000;
        rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0}, t, 1));
        rig.poses.emitter.clearCache();
        // After the clearing above, the emitter's cache holds just this frame's pose when the
        // frame is pulled.
        rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0}, t, 1));
        ASSERT_TRUE(rig.frame(t));
    }
    EXPECT_EQ(rig.opt.iterationHistory.size(), 101u);
    // Each kept frame ran the maximum of 5 iterations, so the average is 5 as well.
    EXPECT_FLOAT_EQ(rig.opt.averageIterations, 5.0f);
    // A seek far away leaves its own entry only.
    rig.poses.emitter.clearCache();
    rig.poses.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{0}, 90000000, 1));
    ASSERT_TRUE(rig.frame(90000000));
    EXPECT_EQ(rig.opt.iterationHistory.size(), 1u);
}

TEST(LsOptimizer, TermsUnregisterThemselves) {
    ls_optimizer opt;
    {
        // These terms die before the optimizer, so their destruction has to take them off its
        // list. Adding the first one twice must leave one entry, hence two after three calls.
        QuadraticTerm a({0}), b({0});
        opt.addOptimizee(&a);
        opt.addOptimizee(&a);
        opt.addOptimizee(&b);
        EXPECT_EQ(opt.optimizees.size(), 2u);
        EXPECT_EQ(a.getOwner(), &opt);
    }
    EXPECT_TRUE(opt.optimizees.empty());
    QuadraticTerm c({0});
    {
        // The opposite lifetime: the optimizer goes first and has to clear the term's owner, or
        // the term would keep a pointer to a destroyed object.
        ls_optimizer other;
        other.addOptimizee(&c);
    }
    EXPECT_EQ(c.getOwner(), nullptr) << "a destroyed optimizer releases its terms";
    EXPECT_THROW(c.setTimeRange(5, 4), VellimException);
}

TEST(EvaluateDofPolynomial, ValuesOverTime) {
    // Two dofs, order 2: v(s) = c0 + c1 s + c2 s^2 with s = (t - centre) / halfRange.
    const std::vector<float> c{1, 2, 0.5f, -1, 0.25f, 0};
    // The coefficients lie in blocks by power, one value per dof: {1, 2}, {0.5, -1}, {0.25, 0}. At
    // the centre s is 0 and only the first block counts.
    EXPECT_EQ(evaluateDofPolynomial(c, 2, 2, 100, 100, 50), (std::vector<float>{1, 2}));
    // Here s = (150 - 100) / 50 = 1, so each dof is the plain sum of its three coefficients: 1.75
    // and 1.
    const auto v = evaluateDofPolynomial(c, 2, 2, 150, 100, 50);
    EXPECT_FLOAT_EQ(v[0], 1 + 0.5f + 0.25f);
    EXPECT_FLOAT_EQ(v[1], 2 - 1);
    EXPECT_EQ(evaluateDofPolynomial({3, 4}, 2, 0, 7, 0, 1), (std::vector<float>{3, 4}));
    // Two dofs at order 1 need 2 * (1 + 1) = 4 coefficients; three are refused.
    EXPECT_THROW(evaluateDofPolynomial({1, 2, 3}, 2, 1, 0, 0, 1), VellimException);
}

TEST(SkeletonStateSetParameters, PoseBlocksOfAMultiPoseVector) {
    auto skel = slider(3, {}, /*shared*/ {0});
    SkeletonState state(skel.get(), std::vector<float>{0, 0, 0});
    // shared block {9}, pose 0 {1, 2}, pose 1 {3, 4}
    const std::vector<float> params{9, 1, 2, 3, 4};
    state.setParameters(params, 1);
    // The pose's block starts after the shared one at 1 + 1 * 2 = 3, so values 3 and 4 follow the
    // shared 9.
    EXPECT_EQ(state.parameters, (std::vector<float>{9, 3, 4}));
    // Going back to pose 0 on the same state shows that every call overwrites the whole parameter
    // vector.
    state.setParameters(params, 0);
    EXPECT_EQ(state.parameters, (std::vector<float>{9, 1, 2}));
    EXPECT_THROW(state.setParameters({1, 2}, 0), VellimException);
}

namespace {

// Sums -(x_i - target_i)^2 over every timed state of its pose index (all
// states in polynomial mode, each writing at its sample's offset).
class SpreadTerm : public Optimizee {
public:
    SpreadTerm(std::vector<float> t, int pose, bool poly) : target(std::move(t)), polynomial(poly) { poseIndex = pose; }
    bool updateInputs() override { return true; }
    double energy(const TimedStates& states) override {
        double e = 0;
        for (const auto& entry : states) {
            if (!polynomial && entry.first.second != poseIndex) continue;
            const auto& p = entry.second.state->parameters;
            for (size_t i = 0; i < p.size(); ++i) e -= double(p[i] - target[i]) * (p[i] - target[i]);
        }
        return e;
    }
    // Outside polynomial mode the term writes in the layout of a single state, from index 0, and
    // leaves it to the optimizer to move the values to their pose block. In polynomial mode each
    // sample has its own stretch: sample 2 of a two-dof skeleton writes at 4 and 5. The vector
    // must already be large enough, as nothing is resized here.
    float derivatives(std::vector<float>& gradient, const TimedStates& states) override {
        for (const auto& entry : states) {
            if (!polynomial && entry.first.second != poseIndex) continue;
            const auto& p = entry.second.state->parameters;
            const size_t offset = polynomial ? size_t(entry.second.sampleIndex) * p.size() : 0;
            for (size_t i = 0; i < p.size(); ++i) gradient[offset + i] += -2.0f * (p[i] - target[i]);
        }
        return float(energy(states));
    }
    std::vector<float> target;
    bool polynomial;
};

// Central differences of the optimizer's energy.
std::vector<double> numericGradient(Optimizer& opt, std::vector<float> params) {
    std::vector<double> g(params.size());
    std::vector<float> scratch;
    for (size_t i = 0; i < params.size(); ++i) {
        // The value is kept and written back, since adding and subtracting the step in float could
        // leave a small drift that spoils the later entries.
        const float keep = params[i];
        params[i] = keep + 1e-3f;
        const double up = opt.evaluateEnergyAndGradient(params, scratch);
        params[i] = keep - 1e-3f;
        const double down = opt.evaluateEnergyAndGradient(params, scratch);
        params[i] = keep;
        // For a quadratic energy central differences have no truncation error. What remains is
        // float rounding divided by 2e-3, which the absolute part of the tolerances below has to
        // absorb.
        g[i] = (up - down) / 2e-3;
    }
    return g;
}

} // namespace

TEST(OptimizerGradient, TwoPoseAndPolynomialLayouts) {
    {
        // Two poses over a skeleton with one shared dof: pose blocks exact, the
        // shared block the sum divided by the number of poses.
        ls_optimizer opt;
        opt.setMultiPose(true);
        auto skel = slider(3, {}, {0});
        opt.numSharedParams = 1;
        opt.numPoseParams = 2;
        // One shared value plus two poses of two values each: 1 + 2 * 2 = 5.
        opt.numParams = 5;
        for (int p = 0; p < 2; ++p)
            opt.timedStates[{int64_t(p) * 10, p}] =
                TimedState{0, std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(skel),
                                                              std::vector<float>{0, 0, 0})};
        SpreadTerm a({1, 2, 3}, 0, false), b({-1, 0.5f, 4}, 1, false);
        opt.addOptimizee(&a);
        opt.addOptimizee(&b);
        const std::vector<float> params{0.2f, 0.4f, -0.1f, 0.3f, 0.6f};
        std::vector<float> gradient;
        opt.evaluateEnergyAndGradient(params, gradient);
        const auto fd = numericGradient(opt, params);
        ASSERT_EQ(gradient.size(), 5u);
        // The shared value 0.2 gets 1.6 from the first term (target 1) and -2.4 from the second
        // (target -1). The energy's true slope is the sum, -0.8, and the optimizer reports half of
        // it, -0.4.
        EXPECT_NEAR(gradient[0], fd[0] / 2, 1e-2 * std::fabs(fd[0]) + 1e-3) << "shared block scaled by 1/(P+1)";
        for (size_t i = 1; i < 5; ++i) EXPECT_NEAR(gradient[i], fd[i], 1e-2 * std::fabs(fd[i]) + 1e-3) << i;
    }
    {
        // Order-2 polynomial over three sample times.
        ls_optimizer opt;
        opt.setPolyOrder(2);
        auto skel = slider(2);
        // Counts the dofs, not the coefficients: order 2 over two dofs makes the parameter vector
        // 2 * 3 = 6 long.
        opt.numParams = 2;
        opt.centerTime = 100;
        opt.halfRange = 50;
        int m = 0;
        for (int64_t t : {50, 100, 150})
            opt.timedStates[{t, 0}] = TimedState{m++, std::make_shared<SkeletonState>(
                                                         std::shared_ptr<const Skeleton>(skel), std::vector<float>{0, 0})};
        SpreadTerm term({0.5f, -0.5f}, 0, true);
        opt.addOptimizee(&term);
        const std::vector<float> coeffs{0.1f, 0.2f, 0.3f, -0.2f, 0.05f, 0.1f};
        std::vector<float> gradient;
        opt.evaluateEnergyAndGradient(coeffs, gradient);
        const auto fd = numericGradient(opt, coeffs);
        ASSERT_EQ(gradient.size(), 6u);
        // Sample gradients have to be folded back with the powers of s. For the linear coefficient
        // of dof 0, index 2, the values -0.15 and 0.45 at s = -1 and 1 give -1.3 + 0.1 = -1.2,
        // while the centre adds nothing.
        for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(gradient[i], fd[i], 1e-2 * std::fabs(fd[i]) + 1e-3) << i;
    }
}
