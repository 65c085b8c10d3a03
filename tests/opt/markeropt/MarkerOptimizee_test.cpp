/*
 * Checks one marker term in isolation: its energies against hand-worked costs, its gradients
 * against numeric differences, and its handling of unusable input. A fixture poses a six-joint
 * limb, and most tests push marker buffers straight into the term's receivers, then call energy
 * and derivatives on the same state. Targets are set off from where the attachment point stands in
 * that pose, so the expected error is known beforehand. Buffers pile up in the receiver between
 * calls, so a test that wants a fresh set clears them first. Where ports matter, emitters are
 * connected and updateInputs has to run before the term sees their buffers.
 */
#include "opt/markeropt/MarkerOptimizeeNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "opt/OptTestUtil.h"

using namespace opttest;

namespace {

// A slider along x, rotations about y and z (factor 1.5), a scale joint, a
// rotation about x 300 mm further out, and a side branch rotating about z.
// Joints: 0 t, 1 ry, 2 rz, 3 s, 4 rx (the tip), 5 side.
std::shared_ptr<Skeleton> limb() {
    // Joint index and dof index coincide here because each call adds one joint with one dof, which
    // is why the tests can read g[2] as the pitch joint's entry. The tip's chain is 4, 3, 2, 1, 0;
    // the side branch joins it at joint 1.
    auto s = std::make_shared<Skeleton>();
    addDofJoint(*s, "slide", -1, 't', '-', {0, 0, 0}, {1, 0, 0});
    addDofJoint(*s, "yaw", 0, 'r', '-', {0, 0, 0}, {0, 1, 0});
    addDofJoint(*s, "pitch", 1, 'r', '-', {300, 0, 0}, {0, 0, 1}, 1.5f);
    addDofJoint(*s, "grow", 2, 's', '-', {0, 0, 0}, {1, 0, 0});
    addDofJoint(*s, "roll", 3, 'r', '-', {300, 0, 0}, {1, 0, 0});
    addDofJoint(*s, "side", 1, 'r', '-', {0, 200, 0}, {0, 0, 1});
    s->finalize();
    return s;
}

// One value per dof, in joint order. With its factor of 1.5 the pitch value 0.2 turns the joint by
// 0.3 rad, so a gradient that forgets the factor is off by a third on that dof.
const std::vector<float> POSE{20, 0.3f, 0.2f, 0.15f, 0.4f, -0.25f};

// The eye stands about 2500 mm in front of the limb, so the depth that project divides by stays
// far from zero for the points used here.
Camera frontCamera() {
    Camera c("front");
    c.lookAt(CamVec3{300, 200, 2500}, CamVec3{300, 0, 0}, CamVec3{0, 1, 0}, 0.8f, 0.6f, 0.75f);
    return c;
}

// Image position of a world point.
void project(const Camera& c, const Float3& P, float& u, float& v, float& z) {
    // Rows 0 and 1 give the image position scaled by depth and row 2 the depth itself, hence the
    // division. The point must not lie at depth zero.
    const CamMat4& A = c.getProjection();
    const float h[3] = {A(0, 0) * P[0] + A(0, 1) * P[1] + A(0, 2) * P[2] + A(0, 3),
                        A(1, 0) * P[0] + A(1, 1) * P[1] + A(1, 2) * P[2] + A(1, 3),
                        A(2, 0) * P[0] + A(2, 1) * P[1] + A(2, 2) * P[2] + A(2, 3)};
    u = h[0] / h[2];
    v = h[1] / h[2];
    z = h[2];
}

// Sets only the fields shared by the marker kinds; camera, size, orientation and the other joint
// keep Marker's defaults until the caller sets them. The type numbers, as the cases below label
// them: 0 is 2D, 1 2D Gaussian, 2 3D, 3 3D Gaussian, 4 rotation, 5 axis, 6 distance, 7 offset, 8
// plane and 9 velocity.
Marker marker(int type, int joint, Float3 offset, Float3 target, float weight = 100.0f) {
    Marker m;
    m.type = type;
    m.joint = joint;
    m.offset = offset;
    m.target = target;
    m.weight = weight;
    return m;
}

// The axis must have unit length, as (0.6, 0.8, 0) does, or the result is no unit quaternion. The
// scalar part comes last.
Float4 quaternionAbout(Float3 a, float angle) {
    const float s = std::sin(angle / 2);
    return Float4{a[0] * s, a[1] * s, a[2] * s, std::cos(angle / 2)};
}

// Member order matters: state is built from skel, so skel has to be declared first.
struct TermFixture {
    std::shared_ptr<Skeleton> skel = limb();
    std::shared_ptr<SkeletonState> state =
        std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(skel), POSE);
    MarkerOptimizeeNode term;

    // Adds one more buffer on each call and replaces nothing; two calls with the same markers
    // therefore count them twice.
    void markers(std::vector<Marker> ms, int64_t t = 0) {
        term.markerReceiver.data.push_back(std::make_shared<MarkerBuffer>(ms, t));
    }
    Float3 world(int joint, const Float3& offset) const {
        // The matrix is stored column by column: elements 0 to 2 are the image of the x axis and
        // 12 to 14 the translation.
        const Transform4f& g = state->joints.globalTransforms[size_t(joint)];
        return Float3{g[0] * offset[0] + g[4] * offset[1] + g[8] * offset[2] + g[12],
                      g[1] * offset[0] + g[5] * offset[1] + g[9] * offset[2] + g[13],
                      g[2] * offset[0] + g[6] * offset[1] + g[10] * offset[2] + g[14]};
    }
};

} // namespace

TEST(FastExp, WorkedValuesAndAccuracy) {
    // The approximation overshoots by about 0.17 percent at zero. The Gaussian case in WorkedCosts
    // relies on this same constant.
    EXPECT_FLOAT_EQ(fastExp(0.0f), 1.0017247f);
    EXPECT_GT(fastExp(-20.0f), 0.0f) << "-20 is still computed";
    EXPECT_EQ(fastExp(-20.0001f), 0.0f);
    // Comparisons with NaN are false, so a plain cut-off test could let it through; the result has
    // to be 0 all the same.
    EXPECT_EQ(fastExp(std::nanf("")), 0.0f);
    EXPECT_EQ(fastExp(200.0f), 0.0f) << "an infinite result becomes 0";
    // The ratio is compared, not the difference: near -19.5 the true value is about 3e-9, and an
    // absolute bound of 3e-3 would accept anything small.
    for (float x = -19.5f; x <= 5.0f; x += 0.37f) EXPECT_NEAR(fastExp(x) / std::exp(x), 1.0, 3e-3) << x;
}

// Energies are negated costs, so a worse fit is more negative. The node weight of 2 doubles each
// expected value, which shows that it is applied on top of the marker's own weight.
TEST(MarkerOptimizee, WorkedCosts) {
    TermFixture f;
    f.term.setWeight(2.0f);
    const Float3 tip = f.world(4, {50, 0, 0});
    f.term.cameras.push_back(frontCamera());
    float u, v, z;
    project(f.term.cameras[0], tip, u, v, z);
    const Float4 q = skelmath::quaternionFromTransform(f.state->joints.globalTransforms[4]);
    struct Case {
        const char* label;
        Marker m;
        double energy;
    } cases[] = {
        // 10 * w * cost * node weight, with w = 1.
        {"2D at distance 0.05: linear, 0.00125", [&] {
             // The two branches meet at this distance: 0.5 * 0.05 * 0.05 = 0.00125, giving an
             // energy of -0.025.
             Marker m = marker(0, 4, {50, 0, 0}, {u + 0.05f, v, 0}, 1);
             m.camera = 0;
             return m;
         }(), -10 * 0.00125 * 2},
        {"2D just below 0.05: quadratic", [&] {
             Marker m = marker(0, 4, {50, 0, 0}, {u + 0.0499f, v, 0}, 1);
             m.camera = 0;
             return m;
         }(), -10 * 0.5 * 0.0499 * 0.0499 * 2},
        {"orthographic -1 scores x and z", [&] {
             // Camera -1 compares the target's first two components with world x and z, so y plays
             // no part. The misses are 3 and 4, and the cost is 9 + 16 = 25 without a factor of
             // one half. The 99 would show up at once if the third component were read.
             Marker m = marker(0, 4, {50, 0, 0}, {tip[0] + 3, tip[2] - 4, 99}, 1);
             m.camera = -1;
             return m;
         }(), -10 * 25.0 * 2},
        {"3D at 150: 11250", marker(2, 4, {50, 0, 0}, {tip[0], tip[1] + 150, tip[2]}, 1),
         -double(1e-7f) * 11250 * 2},
        {"3D Gaussian at its target: slightly negative cost", [&] {
             // With no distance left the cost is (1 - 1.0017247) * 100000, about -172, because
             // fastExp(0) exceeds 1. The energy is then slightly positive, about 3.4e-5.
             Marker m = marker(3, 4, {50, 0, 0}, tip, 1);
             m.size = 50;
             return m;
         }(), -double(1e-7f) * double((1.0f - 1.0017247f) * 100000.0f) * 2},
        {"rotation of -q scores 0", [&] {
             // q and -q describe the same rotation, so the term must disregard the overall sign; a
             // plain componentwise difference would report a large error here.
             Marker m = marker(4, 4, {0, 0, 0}, {0, 0, 0}, 1);
             m.orientation = Float4{-q[0], -q[1], -q[2], -q[3]};
             return m;
         }(), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        f.term.markerReceiver.data.clear();
        f.markers({c.m});
        const TimedStates ts = single(f.state);
        // The absolute part of the bound serves the rotation case, whose expected energy is 0 and
        // would leave no relative margin.
        EXPECT_NEAR(f.term.energy(ts), c.energy, 1e-6 * std::fabs(c.energy) + 1e-9);
        // The orthographic 2D case is compared through energy alone.
        if (c.m.camera >= 0 || c.m.type != 0) {
            std::vector<float> g(6, 0.0f);
            EXPECT_NEAR(f.term.derivatives(g, ts), c.energy, 1e-5 * std::fabs(c.energy) + 1e-9)
                << "derivatives return the energy";
        }
    }
}

TEST(MarkerOptimizee, GradientMatchesCentralDifferences) {
    TermFixture f;
    f.term.cameras.push_back(frontCamera());
    const Float3 tip = f.world(4, {50, 20, 0});
    float u, v, z;
    project(f.term.cameras[0], tip, u, v, z);
    // Places the target at a chosen image distance from the projected point. The plain 2D pair
    // lands on either side of the 0.05 switch: (0.02, -0.01) is about 0.022 away, (0.1, 0.06)
    // about 0.117.
    auto image = [&](int type, float du, float dv, float size) {
        Marker m = marker(type, 4, {50, 20, 0}, {u + du, v + dv, 0});
        m.camera = 0;
        m.size = size;
        return m;
    };
    const Float4 q = skelmath::quaternionFromTransform(f.state->joints.globalTransforms[4]);
    // Half a radian away from the tip's current rotation, so that there is an error to pull on; at
    // the target itself the gradient would say little.
    const Float4 away = skelmath::multiply(q, quaternionAbout({0.6f, 0.8f, 0}, 0.5f));
    struct Case {
        const char* label;
        std::vector<Marker> ms;
        double tolerance;
    } cases[] = {
        {"2D perspective, both branches", {image(0, 0.02f, -0.01f, 0), image(0, 0.1f, 0.06f, 0)}, 0.01},
        // Spread 40 mm at the marker's depth, image distance about one spread.
        {"2D Gaussian", {image(1, 0.012f, -0.008f, 40)}, 0.08},
        {"3D, both branches",
         {marker(2, 4, {50, 20, 0}, {tip[0] + 30, tip[1] - 40, tip[2] + 10}),
          marker(2, 5, {20, 0, 0}, {100, 400, 300})},
         0.01},
        {"3D Gaussian", {[&] {
             // About 37 mm from the target with a spread of 40. The spread also has to lie between
             // 10 and 100, or energy throws.
             Marker m = marker(3, 4, {50, 20, 0}, {tip[0] + 30, tip[1] - 20, tip[2] + 10});
             m.size = 40;
             return m;
         }()},
         0.08},
        {"rotation, alone and against a second joint", {[&] {
             Marker m = marker(4, 4, {0, 0, 0}, {0, 0, 0});
             m.orientation = away;
             return m;
         }(), [&] {
             // The relative form: the tip is measured against joint 5, and optimizeOtherJoint lets
             // that joint's chain move too. Yaw carries both joints and leaves their relative
             // rotation alone, so the two contributions must cancel on that dof.
             Marker m = marker(4, 4, {0, 0, 0}, {0, 0, 0});
             m.otherJoint = 5;
             m.optimizeOtherJoint = true;
             m.orientation = quaternionAbout({0, 0.6f, 0.8f}, 0.7f);
             return m;
         }()},
         0.03},
        {"axis", {marker(5, 4, {0.3f, 0.5f, 0.8f}, {1, 0, 0})}, 0.01},
        {"distance to a joint and to a world point", {[&] {
             // Both ends hang below the slider and yaw, which move them together, so only the dofs
             // past the fork can change this distance.
             Marker m = marker(6, 4, {50, 20, 0}, {0, 0, 0});
             m.otherJoint = 5;
             m.otherPoint = {50, 10, 0};
             m.optimizeOtherJoint = true;
             m.size = 100;
             return m;
         }(), [&] {
             Marker m = marker(6, 4, {50, 20, 0}, {0, 0, 0});
             m.otherPoint = {100, -50, 80};
             m.size = 300;
             return m;
         }()},
         0.01},
        {"offset", {[&] {
             Marker m = marker(7, 4, {30, 0, 0}, {10, 20, 0});
             m.otherJoint = 5;
             m.otherPoint = {40, 0, 10};
             m.optimizeOtherJoint = true;
             return m;
         }()},
         0.01},
        {"plane", {[&] {
             // Here the target is a direction of unit length (0.64 + 0.36 = 1), not a point.
             Marker m = marker(8, 4, {50, 20, 0}, {0.0f, 0.8f, 0.6f});
             m.size = 50;
             return m;
         }()},
         0.01},
        {"velocity", {marker(9, 4, {50, 20, 0}, {100, -40, 30}), marker(9, 5, {20, 0, 0}, {0, 300, 0})}, 0.01},
    };
    // The reference pose of velocity markers, half a second before the markers.
    std::vector<float> reference = POSE;
    // Yaw lies above both marked joints and side moves joint 5 alone, so both velocity markers see
    // motion. Yaw's 0.1 rad over half a second amounts to 0.2 rad/s.
    reference[1] -= 0.1f;
    reference[5] += 0.2f;
    f.term.poseReceiver.data.push_back(std::make_shared<PoseBuffer>(reference, 500000, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        f.term.markerReceiver.data.clear();
        f.markers(c.ms, 1000000);
        expectGradient(checkGradient(f.term, f.state, POSE), c.tolerance);
    }
}

// A multi-pose run hands every term the states of all poses, each pose at a
// timestamp of its own: the term of pose p scores and pulls on pose p's state
// only, whatever the other poses' timestamps.
TEST(MarkerOptimizee, EachPoseOfAMultiPoseRunScoresItsOwnState) {
    for (int poses : {2, 3}) {
        SCOPED_TRACE(std::to_string(poses) + " poses");
        TermFixture f;
        std::vector<std::vector<float>> params;
        std::vector<std::shared_ptr<SkeletonState>> states;
        TimedStates all;
        for (int p = 0; p < poses; ++p) {
            std::vector<float> pose = POSE;
            // Each pose differs from the others, so reading the wrong state changes the energy and
            // fails the comparison below.
            pose[0] += 8.0f * float(p);
            pose[1] -= 0.07f * float(p);
            pose[2] += 0.04f * float(p);
            pose[4] += 0.3f * float(p);
            params.push_back(pose);
            states.push_back(std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(f.skel), pose));
            // Later poses at earlier timestamps too: key order is not pose order.
            const int64_t t = p == 0 ? 400000 : 40000 * int64_t(p);
            // With three poses the keys sort as pose 1 (40000), pose 2 (80000), pose 0 (400000). A
            // term that took the first entry, or the p-th one, would pick the wrong state.
            all[{t, p}] = TimedState{0, states.back()};
        }
        const Float3 tip = f.world(4, {50, 20, 0});
        Marker distance = marker(6, 4, {50, 20, 0}, {0, 0, 0});
        distance.otherPoint = {100, -50, 80};
        distance.size = 300;
        Marker plane = marker(8, 4, {50, 20, 0}, {0.0f, 0.8f, 0.6f});
        plane.size = 50;
        f.markers({marker(2, 4, {50, 20, 0}, {tip[0] + 30, tip[1] - 40, tip[2] + 10}),
                   marker(2, 5, {20, 0, 0}, {100, 400, 300}), distance, plane},
                  1000000);
        for (int p = 0; p < poses; ++p) {
            SCOPED_TRACE("pose " + std::to_string(p));
            f.term.setPoseIndex(p);
            // The reference run holds pose p's state and no other.
            const TimedStates alone = single(states[size_t(p)], p);
            const double own = f.term.energy(alone);
            // Without this, a term that found no state and returned 0 both times would pass the
            // equality.
            ASSERT_LT(own, 0.0);
            // Exact equality is right here: the same state gives the same sums, and the other
            // poses must add nothing, not even rounding.
            EXPECT_DOUBLE_EQ(f.term.energy(all), own) << "the energy reads pose " << p;
            std::vector<float> scratch(6, 0.0f);
            EXPECT_NEAR(f.term.derivatives(scratch, all), own, 1e-6 * std::fabs(own))
                << "the derivatives read the same pose";
            // Fourth-order differences: the energy is summed from single-precision
            // costs, whose rounding a plain difference of this step would show.
            const GradientCheck check =
                checkGradientAmong(f.term, all, states[size_t(p)], params[size_t(p)], false, 1e-2, true);
            expectGradient(check, 1e-4);
        }
    }
}

TEST(MarkerOptimizee, ChainsStopsAndFixedJoints) {
    TermFixture f;
    const Float3 tip = f.world(4, {50, 0, 0});
    auto gradientOf = [&](Marker m, std::set<int32_t> fixed) {
        f.term.markerReceiver.data.clear();
        f.markers({m});
        // The set belongs to the buffer, not to the marker, so it can be filled in only once
        // f.markers has created the buffer.
        f.term.markerReceiver.data[0]->fixedJoints = std::move(fixed);
        std::vector<float> g(6, 0.0f);
        const float e = f.term.derivatives(g, single(f.state));
        // Stops and fixed joints shape the gradient only; the marker must still be scored.
        EXPECT_LT(e, 0.0f);
        return g;
    };
    const Marker m = marker(2, 4, {50, 0, 0}, {tip[0] + 30, tip[1] - 40, tip[2] + 10});
    const std::vector<float> all = gradientOf(m, {});
    Marker stopped = m;
    stopped.stopJoint = 4;
    EXPECT_EQ(gradientOf(stopped, {}), std::vector<float>(6, 0.0f)) << "joint == stopJoint: cost, no gradient";
    // The walk ends before joint 1, so joints 4, 3 and 2 still receive their share while yaw and
    // the slider get exactly zero.
    stopped.stopJoint = 1;
    std::vector<float> g = gradientOf(stopped, {});
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[1], 0.0f);
    EXPECT_EQ(g[2], all[2]);
    EXPECT_EQ(g[4], all[4]);
    g = gradientOf(m, {2});
    EXPECT_EQ(g[2], 0.0f) << "a fixed joint gets nothing";
    EXPECT_EQ(g[1], all[1]) << "but the walk goes on to its parent";
    // Two markers on one attachment point: one walk of the summed gradient.
    f.term.markerReceiver.data.clear();
    Marker twin = m;
    twin.target = {tip[0] - 10, tip[1], tip[2] + 60};
    Marker alone = twin;
    // A different pointId keeps the two markers from sharing an attachment point, which forces two
    // separate walks. The sums then agree only up to rounding, hence the small tolerance below.
    alone.pointId = 7;
    std::vector<float> merged(6, 0.0f), apart(6, 0.0f);
    f.markers({m, twin});
    f.term.derivatives(merged, single(f.state));
    f.term.markerReceiver.data.clear();
    f.markers({m, alone});
    f.term.derivatives(apart, single(f.state));
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(merged[i], apart[i], 1e-6f * std::fabs(apart[i]) + 1e-12f);
}

TEST(MarkerOptimizee, InputsCamerasAndTimestamps) {
    EmitterNode<MarkerBuffer> markers{"markers"};
    EmitterNode<CameraBuffer> cameras{"cameras"};
    markers.setCacheSize("emitter", 8);
    cameras.setCacheSize("emitter", 8);
    MarkerOptimizeeNode term;
    connectNodes(&term, "marker", &markers, "emitter");
    connectNodes(&term, "camera", &cameras, "emitter");
    // The markers added below are stamped 10, inside this range.
    term.setTimeRange(0, 100);
    EXPECT_FALSE(term.updateInputs()) << "no marker buffer";
    TermFixture f;
    EXPECT_EQ(term.energy(single(f.state)), 0.0);
    markers.addBuffer(std::make_shared<MarkerBuffer>(std::vector<Marker>{}, 10));
    EXPECT_FALSE(term.updateInputs()) << "only empty buffers";
    markers.addBuffer(std::make_shared<MarkerBuffer>(std::vector<Marker>{marker(2, 0, {}, {})}, 10));
    cameras.addBuffer(std::make_shared<CameraBuffer>(frontCamera(), 0, 0));
    // Index 3 stretches the camera table to four entries, with 1 and 2 unfilled; the camera with
    // index -1 below gets no entry.
    cameras.addBuffer(std::make_shared<CameraBuffer>(frontCamera(), 3, 0));
    cameras.addBuffer(std::make_shared<CameraBuffer>(frontCamera(), -1, 0));
    EXPECT_TRUE(term.updateInputs());
    ASSERT_EQ(term.cameras.size(), 4u);
    EXPECT_EQ(term.cameras[1].name, "Camera") << "a default record fills the gap";
    EXPECT_EQ(term.cameras[3].name, "front");
    // The 99 is there to be lost: getTimestamps replaces the set's contents instead of adding to
    // them.
    std::set<int64_t> ts{99};
    EXPECT_TRUE(term.getTimestamps(ts));
    EXPECT_EQ(ts, std::set<int64_t>{10}) << "two buffers of one timestamp";
}

TEST(MarkerOptimizee, MarkersOfMissingJointsOrCamerasAreLeftOut) {
    TermFixture f;
    const Float3 tip = f.world(4, {50, 0, 0});
    const Marker good = marker(2, 4, {50, 0, 0}, {tip[0] + 30, tip[1], tip[2]});
    std::vector<Marker> bad;
    // Four joint fields times three values give twelve bad markers. The value 6 is the first index
    // past the limb's last joint, 5.
    for (int field = 0; field < 4; ++field)
        for (int32_t value : {-2, 6, 1 << 30}) {
            Marker m = good;
            int32_t* target[4] = {&m.joint, &m.otherJoint, &m.stopJoint, &m.otherStopJoint};
            // In the other three fields -1 stands for none and is valid, which is why they are
            // tried with -2.
            if (field == 0 && value == -2) value = -1; // -1 is no joint for the marker's own joint
            *target[field] = value;
            // The distance kind is the one here that uses otherJoint, so a bad value in that field
            // has to be tried with it.
            m.type = field == 1 ? 6 : 2;
            bad.push_back(m);
        }
    Marker noCamera = marker(0, 4, {50, 0, 0}, {0.5f, 0.5f, 0});
    // This fixture's term has no cameras, so any index from 0 up is missing.
    noCamera.camera = 2;
    bad.push_back(noCamera);

    f.markers({good});
    std::vector<float> reference(6, 0.0f);
    const double e = f.term.energy(single(f.state));
    f.term.derivatives(reference, single(f.state));

    LogCapture log;
    f.term.markerReceiver.data.clear();
    std::vector<Marker> mixed = bad;
    mixed.push_back(good);
    // Pushed twice, so the good marker counts twice and the expected energy and gradient are
    // double the reference. The warnings come to 2 buffers times 2 calls = 4, however many bad
    // markers a buffer holds.
    f.markers(mixed);
    f.markers(mixed);
    EXPECT_NEAR(f.term.energy(single(f.state)), 2 * e, 1e-9 * std::fabs(e));
    std::vector<float> g(6, 0.0f);
    EXPECT_NEAR(f.term.derivatives(g, single(f.state)), 2 * e, 1e-5 * std::fabs(e));
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(g[i], 2 * reference[i], 1e-5f * std::fabs(reference[i]) + 1e-12f);
    EXPECT_EQ(log.count("MarkerOpt: marker refers to joints outside the skeleton"), 4)
        << "one warning per buffer, in energy and in derivatives\n"
        << log.text();
}

TEST(MarkerOptimizee, VelocityMarkersOnlyWithoutFailureRecovery) {
    TermFixture f;
    std::vector<float> reference = POSE;
    reference[1] += 0.1f;
    f.term.poseReceiver.data.push_back(std::make_shared<PoseBuffer>(reference, 0, 1));
    f.markers({marker(9, 4, {50, 0, 0}, {100, 0, 0})}, 500000);
    EmitterNode<FailureRecoveryBuffer> recovery{"recovery"};
    recovery.setCacheSize("emitter", 2);
    connectNodes(&f.term, "failureRecovery", &recovery, "emitter");
    f.term.setTimeRange(400000, 600000);
    auto evaluate = [&](double& e, float& d) {
        // updateInputs is needed to fetch the failure recovery buffer, but it also refreshes the
        // marker and pose receivers, whose ports are unconnected here. Their hand-placed buffers
        // are therefore saved first and put back afterwards.
        const auto keep = f.term.markerReceiver.data;
        const auto pose = f.term.poseReceiver.data;
        f.term.updateInputs();
        f.term.markerReceiver.data = keep; // no marker emitter in this rig
        f.term.poseReceiver.data = pose;
        std::vector<float> g(6, 0.0f);
        e = f.term.energy(single(f.state));
        d = f.term.derivatives(g, single(f.state));
    };
    double e;
    float d;
    // Has to come before the recovery buffer is added: it proves that the marker scores at all, so
    // the zeros further down mean something.
    evaluate(e, d);
    EXPECT_LT(e, 0.0);
    EXPECT_NEAR(d, e, 1e-5 * std::fabs(e));
    // Time 450000 lies inside the range 400000 to 600000 set above.
    recovery.addBuffer(std::make_shared<FailureRecoveryBuffer>(450000));
    evaluate(e, d);
    EXPECT_TRUE(f.term.hasFailureRecovery);
    // Negative and positive zero compare equal, so either sign passes.
    EXPECT_EQ(e, -0.0);
    EXPECT_EQ(d, 0.0f);
}

TEST(MarkerOptimizee, RandomMarkerRecordsReadNothingOutOfBounds) {
    // Packed marker records with random fields, joints near the skeleton's
    // range and random types; under AddressSanitizer any read past the joints
    // or cameras fails the run.
    TermFixture f;
    f.term.cameras.push_back(frontCamera());
    // The fixed seed repeats the same records on each run, so a failure can be reproduced.
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> joint(-3, 9), type(-1, 11), byte(0, 255);
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 1 + uint32_t(round % 7);
        // Packing default markers first yields a valid header and size; only the records behind
        // the 16-byte header are then overwritten.
        MarkerBuffer proto(std::vector<Marker>(n), 0);
        std::vector<uint8_t> bytes(proto.getPackedSize());
        ASSERT_EQ(proto.pack(bytes.data(), uint32_t(bytes.size())), bytes.size());
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t* rec = bytes.data() + 16 + k * MarkerBuffer::MARKER_PACKED_SIZE;
            for (uint32_t b = 0; b < MarkerBuffer::MARKER_PACKED_SIZE; ++b) rec[b] = uint8_t(byte(rng));
            // In two rounds out of three the joint (byte 12) and type (byte 28) are redrawn close
            // to the valid range. Fully random integers would nearly always be far outside and be
            // left out before reaching the deeper code.
            if (round % 3 != 0) {
                const int32_t j = joint(rng), t = type(rng);
                std::memcpy(rec + 12, &j, 4);
                std::memcpy(rec + 28, &t, 4);
            }
        }
        auto buffer = std::make_shared<MarkerBuffer>(std::vector<Marker>{}, 0);
        ASSERT_GT(buffer->unpack(bytes.data(), uint32_t(bytes.size())), 0u);
        // On odd rounds the first marker's camera is drawn from -3 to 9, around the single
        // existing index 0.
        if (round % 2) buffer->markers[0].camera = joint(rng);
        f.term.markerReceiver.data = {buffer};
        std::vector<float> g(6, 0.0f);
        try {
            f.term.energy(single(f.state));
        } catch (const VellimException&) {
            // a Gaussian 3-D marker's spread outside (10, 100)
        }
        // Runs on the same buffer even when energy threw, and outside the try block, so an
        // exception from here fails the test.
        f.term.derivatives(g, single(f.state));
    }
}
