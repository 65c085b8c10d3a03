/*
 * Checks the joint-limit term's energy and gradient against hand-worked numbers and central
 * differences. The tests build a small skeleton with limits, wrap it in a SkeletonState and
 * evaluate the term on a set of timed states. That set shares the state by pointer, so a later
 * update() on the state changes what the next evaluation sees. Energies are zero or negative, and
 * a positive gradient entry means that raising the dof lessens the violation. A gradient vector is
 * zeroed before it is reused for a checked result.
 */
#include "opt/limitopt/LimitOpt.h"

#include <gtest/gtest.h>

#include "core/misc/VellimException.h"
#include "core/skeleton/JointLimits.h"
#include "core/testutil/LogCapture.h"
#include "opt/OptTestUtil.h"

using namespace opttest;

namespace {

// Sets a plain constant bound; driven bounds and grids are added by the tests on top of it.
JointLimit bounds(int joint, float lo, float hi, float w, int loss = JointLimit::QUADRATIC) {
    JointLimit l;
    l.enabled = true;
    l.jointIndex = joint;
    l.lower = lo;
    l.upper = hi;
    l.weight = w;
    l.limitLossFunction = loss;
    return l;
}

// Three single-dof rotations (x, y, z axis types when euler is set, free axes
// otherwise) whose first limit holds a 4 x 4 x 4 grid over [-1, 1] with the
// central 2 x 2 x 2 cells admissible, i.e. the cube [-0.5, 0.5]^3.
std::shared_ptr<Skeleton> gridSkeleton(bool euler, int loss = JointLimit::QUADRATIC) {
    auto s = std::make_shared<Skeleton>();
    const char types[3] = {euler ? 'x' : '-', euler ? 'y' : '-', euler ? 'z' : '-'};
    const Float3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The root takes joint 0 and dof 0, so the rotations are joints 1 to 3 and parameter vectors
    // begin with a root value. Reassigning j in the loop chains each rotation to the one before.
    int j = addDofJoint(*s, "root", -1, 't', '-', {0, 0, 0}, {0, 1, 0});
    for (int k = 0; k < 3; ++k) j = addDofJoint(*s, "b" + std::to_string(k), j, 'r', types[k], {0, 0, 0}, axes[k]);
    std::vector<JointLimit> limits;
    for (int k = 0; k < 3; ++k) limits.push_back(bounds(1 + k, -1, 1, 5, loss));
    limits[1].enabled = limits[2].enabled = false; // they only give the grid's ranges
    limits[0].gridSize = Int3{4, 4, 4};
    // Cell indices run from 0 to 63, so 64 names no cell; the loop below then gives each
    // admissible cell its own index.
    limits[0].gridCells.assign(64, GridCell{GRID_OUTSIDE, 64});
    for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b)
            for (int c = 1; c <= 2; ++c) {
                // The first axis varies slowest: a = 1, b = 2, c = 1 gives (1 * 4 + 2) * 4 + 1 =
                // 25. Cells are 2 / 4 = 0.5 wide, so indices 1 and 2 cover -0.5 to 0.5.
                const int k = (a * 4 + b) * 4 + c;
                limits[0].gridCells[size_t(k)] = GridCell{GRID_INSIDE, k};
            }
    JointLimitGrid::validate(limits, 0);
    s->setLimits(limits);
    s->finalize();
    return s;
}

} // namespace

TEST(LimitOpt, WorkedNumbersOfTheBounds) {
    // Joint value 0.1 (dof 0.05, factor 2) below a lower bound of 0.2, limit weight 10.
    for (int loss : {JointLimit::QUADRATIC, JointLimit::LINEAR}) {
        SCOPED_TRACE(loss);
        auto s = std::make_shared<Skeleton>();
        addDofJoint(*s, "j", -1, 'r', '-', {0, 0, 0}, {0, 0, 1}, 2.0f);
        s->setLimits({bounds(0, 0.2f, 1.0f, 10.0f, loss)});
        s->finalize();
        auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), std::vector<float>{0.05f});
        LimitOpt term;
        const TimedStates ts = single(state);
        // The joint is 0.1 short of the bound, which gives -0.1 * 10 * 0.1^2 = -0.01 for either
        // loss.
        EXPECT_NEAR(term.energy(ts), -0.01, 1e-7) << "the energy always squares";
        std::vector<float> g(1, 0.0f);
        const float e = term.derivatives(g, ts);
        if (loss == JointLimit::QUADRATIC) {
            EXPECT_NEAR(e, -0.01f, 1e-7f);
            // The pull on the joint value is 2 * 0.1 * 10 * 0.1 = 0.2, and the dof factor 2
            // doubles it to 0.4.
            EXPECT_NEAR(g[0], 2 * 0.2f, 1e-6f) << "factor x 0.2";
        } else {
            // With the LINEAR loss the returned value is -0.1 and the gradient is 2 * 10 * 0.1 =
            // 2.
            EXPECT_NEAR(e, -0.1f * 10 * 0.1f, 1e-6f);
            EXPECT_NEAR(g[0], 2 * 10 * 0.1f, 1e-6f) << "factor x sign x w x f";
        }
        // Exactly on the bound: no penalty.
        state->update(std::vector<float>{0.1f});
        EXPECT_EQ(term.energy(ts), 0.0);
        std::fill(g.begin(), g.end(), 0.0f);
        EXPECT_EQ(term.derivatives(g, ts), 0.0f);
        EXPECT_EQ(g[0], 0.0f);
    }
}

TEST(LimitOpt, PoseIndicesShareTheDivisorAndDoflessJoints) {
    auto s = std::make_shared<Skeleton>();
    addDofJoint(*s, "j", -1, 'r', '-', {0, 0, 0}, {0, 0, 1});
    // The dof index -1 leaves this joint without a parameter, so its value stays 0, which is 0.5
    // below its limit.
    s->addJoint(skeltest::makeJoint("fixed", 0, 'r', '-', {0, 0, 0}, -1));
    JointLimit dofless = bounds(1, 0.5f, 1.0f, 1.0f);
    s->setLimits({bounds(0, 0.2f, 1.0f, 10.0f), dofless});
    s->finalize();
    auto make = [&] {
        return std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), std::vector<float>{0.1f});
    };
    // Two states of pose 0, one of pose 1: every term divides by three.
    TimedStates ts;
    // The second part of the key is the pose index that a term selects by; the first tells the two
    // states of pose 0 apart.
    ts[{0, 0}] = TimedState{0, make()};
    ts[{10, 0}] = TimedState{0, make()};
    ts[{0, 1}] = TimedState{0, make()};
    LimitOpt pose0, pose1;
    pose1.setPoseIndex(1);
    // Joint 1 (value 0 against 0.5, no dof) counts in energy only.
    const double perState = -0.01 - 0.1 * 0.25;
    EXPECT_NEAR(pose0.energy(ts), 2 * perState / 3, 1e-7);
    EXPECT_NEAR(pose1.energy(ts), perState / 3, 1e-7);
    std::vector<float> g(1, 0.0f);
    // The value returned with the gradient leaves out the joint without a dof, so only -0.01 per
    // state remains.
    EXPECT_NEAR(pose0.derivatives(g, ts), 2 * -0.01f / 3, 1e-7f);
    EXPECT_NEAR(g[0], 2 * 0.2f / 3, 1e-6f);
}

TEST(LimitOpt, GridCellsAndBounds) {
    auto s = gridSkeleton(false);
    auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), std::vector<float>{0, 0, 0, 0});
    LimitOpt term;
    const TimedStates ts = single(state);
    std::vector<float> g(4, 0.0f);
    // Inside the admissible cube: nothing.
    state->update(std::vector<float>{0, 0.2f, -0.3f, 0.1f});
    EXPECT_EQ(term.energy(ts), 0.0);
    // 0.2 beyond the cube's face on the first axis: D = (-0.2, 0, 0), w = 5.
    state->update(std::vector<float>{0, 0.7f, 0.1f, -0.2f});
    EXPECT_NEAR(term.energy(ts), -0.1 * 5 * 0.04, 1e-6);
    EXPECT_NEAR(term.derivatives(g, ts), -0.1f * 5 * 0.04f, 1e-6f);
    EXPECT_NEAR(g[1], 2 * 5 * 0.1f * -0.2f, 1e-5f);
    EXPECT_EQ(g[2], 0.0f);

    // A driven lower bound of 0.8 (driver joint 2 clamped, slope 0) adds its
    // own pull on the first joint on top of the grid's.
    auto driven = gridSkeleton(false);
    // The bound is slope times driver plus offset, here 0 * 0.1 + 0.8, so the joint at 0.7 is 0.1
    // too low.
    driven->limits[0].polyLowerJoint = 2;
    driven->limits[0].polyLowerMin = -1;
    driven->limits[0].polyLowerMax = 1;
    driven->limits[0].polyLowerSlope = 0;
    driven->limits[0].polyLowerOffset = 0.8f;
    auto ds = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(driven),
                                              std::vector<float>{0, 0.7f, 0.1f, -0.2f});
    std::fill(g.begin(), g.end(), 0.0f);
    const float e = term.derivatives(g, single(ds));
    // Grid and bound are squared separately, 0.04 + 0.01, although their pulls oppose each other
    // and partly cancel in the gradient: -0.2 + 0.1.
    EXPECT_NEAR(e, -0.1f * 5 * (0.04f + 0.01f), 1e-6f);
    EXPECT_NEAR(g[1], 2 * 5 * 0.1f * (-0.2f + 0.1f), 1e-5f);

    // Inside an admissible cell the bounds are not tested either.
    ds->update(std::vector<float>{0, 0.3f, 0.1f, -0.2f});
    EXPECT_EQ(term.energy(single(ds)), 0.0);
}

TEST(LimitOpt, GradientMatchesCentralDifferences) {
    struct Case {
        const char* label;
        bool euler;
        int loss;
        std::vector<float> params;
        bool drivenBounds;
    } cases[] = {
        {"bounds, constant and driven", false, JointLimit::QUADRATIC, {0, 0.3f, 0.1f, 1.4f}, true},
        {"simple grid path", false, JointLimit::QUADRATIC, {0, 0.75f, 0.6f, -0.1f}, false},
        {"Euler path, the joints' own axes", true, JointLimit::QUADRATIC, {0, 0.75f, 0.62f, -0.1f}, false},
        {"LINEAR grid, one component", false, JointLimit::LINEAR, {0, 0.8f, 0.1f, -0.2f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto s = gridSkeleton(c.euler, c.loss);
        if (c.drivenBounds) {
            // Without cells, limit 0 acts as an ordinary bound on joint 1.
            s->limits[0].gridCells.clear();
            s->limits[0].lower = 0.5f; // joint 1 at 0.3 is below it
            s->limits.push_back(bounds(3, -1.0f, 1.0f, 3.0f, c.loss));
            // The reference is taken after push_back, which may move the vector's elements.
            JointLimit& d = s->limits.back();
            d.polyUpperJoint = 2;
            // The driver (0.1) is clamped to 0.5, so the bound does not move
            // with it: 2 * 0.5 - 0.3 = 0.7 < 1.4.
            d.polyUpperMin = 0.5f;
            d.polyUpperMax = 1;
            d.polyUpperSlope = 2;
            d.polyUpperOffset = -0.3f;
        }
        auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), c.params);
        if (c.euler) {
            // The Euler path reads axes and reference parameters from the state, so they are
            // filled in here from the joints' own axes and the current values.
            state->localRotationAxis.clear();
            for (const Joint& j : s->joints) state->localRotationAxis.push_back(j.axis);
            state->eulerReferenceParameters = state->jointParameters;
        }
        LimitOpt term;
        expectGradient(checkGradient(term, state, c.params, /*viaDerivatives*/ true), 0.01);
    }
}

TEST(LimitOpt, LimitsOutsideTheSkeletonAreSkippedWithOneWarning) {
    auto s = gridSkeleton(false);
    JointLimit farJoint = bounds(9, 0.5f, 1.0f, 1.0f);
    JointLimit gridEnd = s->limits[0];
    gridEnd.jointIndex = 2; // covers joints 2, 3 and 4: 4 does not exist
    JointLimit farDriver = bounds(1, -1.0f, 1.0f, 1.0f);
    farDriver.polyLowerJoint = 12;
    // A grid limit takes its other two ranges from the entries after it, so both grids are listed
    // with their followers. The unusable limits end up at indices 0, 4 and 5, and the skeleton has
    // only joints 0 to 3.
    s->limits = {farJoint, s->limits[0], s->limits[1], s->limits[2], farDriver, gridEnd, s->limits[1], s->limits[2]};
    auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s),
                                                 std::vector<float>{0, 0.7f, 0.1f, -0.2f});
    LimitOpt term;
    LogCapture log;
    const TimedStates ts = single(state);
    std::vector<float> g(4, 0.0f);
    for (int round = 0; round < 3; ++round) {
        // Only the valid grid limit remains.
        EXPECT_NEAR(term.energy(ts), -0.1 * 5 * 0.04, 1e-6);
        EXPECT_NEAR(term.derivatives(g, ts), -0.1f * 5 * 0.04f, 1e-6f);
    }
    // Six evaluations, three rounds of two calls, must yield three messages in all, one per
    // unusable limit.
    EXPECT_EQ(log.count("LimitOpt: limit"), 3) << log.text();
    EXPECT_EQ(log.count("limit 0 refers"), 1);
    EXPECT_EQ(log.count("limit 4 refers"), 1);
    EXPECT_EQ(log.count("limit 5 refers"), 1);
}

TEST(LimitOpt, EnergyRefusesCustomAxes) {
    auto s = gridSkeleton(true);
    auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), std::vector<float>{0, 0, 0, 0});
    // Fills the state with computed axes, which energy() must reject by throwing; the Euler case
    // of the gradient test goes through derivatives() instead.
    state->computeEulerAxes();
    LimitOpt term;
    EXPECT_THROW(term.energy(single(state)), VellimException);
}
