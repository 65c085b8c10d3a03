#include "opt/flooropt/FloorContactOptimizeeNode.h"

#include <gtest/gtest.h>

#include "opt/OptTestUtil.h"

using namespace opttest;

namespace {

Proxy sphere(int joint, Float3 position, float size) {
    Proxy p;
    p.jointIndex = joint;
    p.position = position;
    p.size = size;
    return p;
}

// A vertical slider, a rotation about z, a joint without dofs 200 mm out and
// a scale joint 100 mm beyond it, with spheres on the last two.
std::shared_ptr<Skeleton> body(std::vector<Proxy> spheres) {
    auto s = std::make_shared<Skeleton>();
    int j = addDofJoint(*s, "lift", -1, 't', '-', {0, 0, 0}, {0, 1, 0});
    j = addDofJoint(*s, "turn", j, 'r', '-', {0, 0, 0}, {0, 0, 1}, 0.5f);
    s->addJoint(skeltest::makeJoint("rigid", j, 'r', '-', {200, 0, 0}, -1));
    addDofJoint(*s, "grow", 2, 's', '-', {100, 0, 0}, {1, 0, 0});
    s->proxies = std::move(spheres);
    s->finalize();
    return s;
}

} // namespace

TEST(FloorContact, PenetrationEnergies) {
    struct Case {
        const char* label;
        Proxy p;
        double energy;
    } cases[] = {
        // Centre 30 above the floor, radius 50: 20 below, -20 x 4e-6.
        {"penetrating", sphere(-1, {0, 30, 0}, 50), -8e-5},
        {"touching", sphere(-1, {0, 50, 0}, 50), 0.0},
        {"above", sphere(-1, {0, 80, 0}, 50), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto s = body({c.p});
        auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), std::vector<float>{0, 0, 0});
        FloorContactOptimizeeNode term;
        EXPECT_TRUE(term.updateInputs());
        const TimedStates ts = single(state);
        EXPECT_NEAR(term.energy(ts), c.energy, 1e-12);
        std::vector<float> g(3, 0.0f);
        EXPECT_NEAR(term.derivatives(g, ts), float(c.energy), 1e-12);
        EXPECT_EQ(g, std::vector<float>(3, 0.0f)) << "a sphere without a joint moves nothing";
    }
}

TEST(FloorContact, GradientLiftsThroughTheChain) {
    // A sphere on the joint without dofs, straight out along x at height 0:
    // the lift gets c (l = 1), the rotation about z the height change of the
    // centre per radian times its factor 0.5, the scale joint beyond nothing.
    auto s = body({sphere(2, {0, 0, 0}, 10)});
    auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), std::vector<float>{0, 0, 0});
    FloorContactOptimizeeNode term;
    term.setWeight(2.0f);
    std::vector<float> g(3, 0.0f);
    const float c = 2.0f * 4e-6f;
    EXPECT_NEAR(term.derivatives(g, single(state)), -10 * c, 1e-12);
    EXPECT_NEAR(g[0], c, 1e-12);
    EXPECT_NEAR(g[1], 200 * c * 0.5f, 1e-9);
    EXPECT_EQ(g[2], 0.0f);

    // Two terms of poses 0 and 1 see only their own states but divide by both.
    TimedStates ts = single(state);
    ts[{0, 1}] = TimedState{0, std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s),
                                                               std::vector<float>{0, 0, 0})};
    FloorContactOptimizeeNode pose1;
    pose1.setPoseIndex(1);
    EXPECT_NEAR(pose1.energy(ts), -10 * 4e-6 / 2, 1e-12);
}

TEST(FloorContact, GradientMatchesCentralDifferences) {
    // Rotation and translation dofs, and the scale dof (its radius held).
    auto s = body({sphere(3, {50, -80, 10}, 60), sphere(2, {0, -30, 0}, 40), sphere(-1, {0, 10, 0}, 20)});
    FloorContactOptimizeeNode term;
    auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s), std::vector<float>{0, 0, 0});
    for (const std::vector<float>& p : {std::vector<float>{5, 0.3f, 0.2f}, std::vector<float>{-20, -0.4f, -0.3f}}) {
        expectGradient(checkGradient(term, state, p), 0.01);
    }
}
