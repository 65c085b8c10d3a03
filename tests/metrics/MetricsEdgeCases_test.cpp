// The numeric edge cases of the movement-test detectors and the derived
// joint metrics, on small records made for each rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metrics/cproc.h"
#include "metrics/cprocDetect.h"

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace metrics_edge_cases {

namespace {

struct Actor {
    cprocActor a;
    explicit Actor(int frames = 100) {
        std::memset(&a, 0, sizeof a);
        EXPECT_TRUE(cprocInitActor(&a, "edge", frames, 100.0));
        for (int f = 0; f < frames; ++f) cprocSetFrameTime(&a, f, f / 100.0);
        a.supportPhase = static_cast<int32_t*>(calloc(size_t(frames), sizeof(int32_t)));
    }
    ~Actor() { cprocFreeActor(&a); }
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;
    double* seg(int f, int k) { return cprocSegmentBlock(&a.frames[f], k); }
    void detect(int code) {
        free(a.supportPhase);
        cprocDetectEvents(code, &a, 0.0);
    }
    std::string labels(int from, int to) const {
        std::string s;
        for (int f = from; f < to; ++f) s += char('0' + a.supportPhase[f]);
        return s;
    }
};

double value(cprocActor& a, const char* name, int frame, int length = 0, int skipTail = 0) {
    if (length == 0) length = a.frameCount;
    cprocDataset ds = cprocGetDataset(length, 0, skipTail, name, "frameID", &a);
    const double v = ds[0][frame];
    cprocFree2D(ds, 2);
    return v;
}

void set3(double* p, double x, double y, double z) {
    p[0] = x;
    p[1] = y;
    p[2] = z;
}

} // namespace

// ---- Gait ----

TEST(MetricsEdgeCases, RunningLabelOfTheKneeFlexionGaitTests) {
    Actor actor(40);
    const int codes[] = {4, 3, 2, 1}, frames[] = {0, 5, 10, 15};
    cprocRunningLabels(&actor.a, codes, frames, 4);
    // 3 - 2 = 1, + 2 = 3, - 1 = 2, + 1 = 3 from window frames 0, 5, 10, 15.
    EXPECT_EQ(actor.labels(0, 40), "3333333333" "11111" "33333" "22222" "333333333333333");
    // No lower bound: two foot-offs of the right foot go below 0.
    const int down[] = {4, 4};
    const int at[] = {0, 1};
    cprocRunningLabels(&actor.a, down, at, 2);
    EXPECT_EQ(actor.a.supportPhase[12], -1);
}

TEST(MetricsEdgeCases, FootOffMidwayBetweenTheRiseAndTheDrop) {
    const int n = 80;
    std::vector<double> height(n, 0.2), rise(n, 0.0);
    for (int i = 53; i < n; ++i) height[size_t(i)] = 0.1; // below 0.13 from frame 53
    rise[45] = 1.0;
    EXPECT_EQ(cprocFootOffFrame(height.data(), rise.data(), n, 40, 60), 49); // (45 + 54) / 2
    // Without a crossing, or with q <= p, the fastest rise.
    std::vector<double> high(n, 0.2);
    EXPECT_EQ(cprocFootOffFrame(high.data(), rise.data(), n, 40, 60), 45);
    EXPECT_EQ(cprocFootOffFrame(height.data(), rise.data(), n, 45, 45), 45);
}

TEST(MetricsEdgeCases, FootHeightLimitsOfTheStrideEvents) {
    struct Case {
        int code;
        double height;
        int mode;
        bool kept;
    };
    const Case cases[] = {{3, 0.12, 0, false}, {1, 0.09, 0, true}, {2, 0.14, 0, true}, {4, 0.16, 0, false},
                          {3, 0.12, 3, true},  {1, 0.16, 3, false}, {4, 0.19, 3, true}, {2, 0.21, 3, false}};
    for (const Case& c : cases) {
        int codes[] = {2, c.code}, frames[] = {0, 7};
        const double values[] = {0.0, c.height};
        cprocValidateStrideEvents(codes, frames, values, 2, 50, c.mode);
        EXPECT_EQ(codes[1], c.kept ? c.code : 0) << c.code << " " << c.height << " mode " << c.mode;
        EXPECT_EQ(frames[1], c.kept ? 7 : 50);
    }
    // An event after the first at frame 0 is dropped, the first one is not.
    int codes[] = {2, 3}, frames[] = {0, 0};
    const double values[] = {0.0, 0.0};
    cprocValidateStrideEvents(codes, frames, values, 2, 50, 0);
    EXPECT_EQ(codes[0], 2);
    EXPECT_EQ(codes[1], 0);
}

// ---- Stepping ----

TEST(MetricsEdgeCases, SwingThresholdsOfASpeedPeak) {
    EXPECT_DOUBLE_EQ(cprocSwingStartThreshold(2.0), 0.6);
    EXPECT_DOUBLE_EQ(cprocSwingEndThreshold(2.0), 0.3);
    EXPECT_DOUBLE_EQ(cprocSwingStartThreshold(1.0), 0.4);
    EXPECT_DOUBLE_EQ(cprocSwingEndThreshold(1.0), 0.2);
}

TEST(MetricsEdgeCases, SecondSwingThatNeverEndsLastsToWindowLengthMinusWindowStart) {
    Actor actor(100); // window: 80 frames from frame 10
    for (int f = 0; f < 100; ++f) {
        const int i = f - 10; // window index
        actor.seg(f, cprocPelvis)[CPROC_SEG_ORIGIN + 2] = 0.9 - 0.1 * std::exp(-0.01 * (i - 40) * (i - 40));
        double* ankle = actor.seg(f, cprocRightShank);
        ankle[CPROC_SEG_END_B + 2] = 0.08;
        // A swing peaking at window index 20, then from index 55 a speed that stays high.
        const double speed = i < 40 ? std::exp(-0.02 * (i - 20) * (i - 20)) : (i < 55 ? 0.0 : 1.0);
        ankle[CPROC_SEG_END_B_VELOCITY] = speed;
    }
    actor.detect(13);
    // The first swing: label 1 (left foot alone) around index 20; the second
    // from index 55 to index windowLength - windowStart = 70, then 3.
    EXPECT_EQ(actor.a.supportPhase[10 + 20], 1);
    EXPECT_EQ(actor.a.supportPhase[10 + 45], 3);
    EXPECT_EQ(actor.labels(10 + 55, 10 + 70), std::string(15, '1'));
    EXPECT_EQ(actor.labels(10 + 70, 100), std::string(20, '3'));
}

// ---- Jumps ----

TEST(MetricsEdgeCases, VerticalJumpLabelsByFrameNumber) {
    Actor actor(200); // window from frame 10
    for (int f = 0; f < 200; ++f) {
        double* p = actor.seg(f, cprocPelvis);
        const int i = f - 10;
        p[CPROC_SEG_ORIGIN + 2] = 1.0 - 0.0001 * (i - 125) * (i - 125); // apex at index 125
        p[CPROC_SEG_VELOCITY + 2] = i == 109 ? 3.0 : (i == 139 ? -3.0 : 0.0);
    }
    // Take-off at frame number 120 (index 109), landing at 150 (index 139).
    actor.detect(7);
    EXPECT_EQ(actor.labels(0, 120), std::string(120, '3'));
    EXPECT_EQ(actor.labels(120, 150), std::string(30, '0'));
    EXPECT_EQ(actor.labels(150, 200), std::string(50, '3'));
}

TEST(MetricsEdgeCases, ForwardJumpFliesFromTheEarlierTakeOffToTheEarlierLanding) {
    Actor actor(300);
    cprocForwardJumpLabels(&actor.a, 200, 203, 260, 258);
    EXPECT_EQ(actor.labels(0, 200), std::string(200, '3'));
    EXPECT_EQ(actor.labels(200, 258), std::string(58, '0'));
    EXPECT_EQ(actor.labels(258, 300), std::string(42, '3'));
}

TEST(MetricsEdgeCases, TakeOffMidpointRounding) {
    EXPECT_EQ(cprocTakeOffMidpoint(100, 103, 90, 90), 102); // 101.5 up when c >= ap
    EXPECT_EQ(cprocTakeOffMidpoint(100, 103, 89, 90), 101); // and down otherwise
    EXPECT_EQ(cprocTakeOffMidpoint(100, 104, 0, 90), 102);
}

TEST(MetricsEdgeCases, FirstTouchOfTheTwoFootAndOneFootDrops) {
    // No drop frame (the ankles stay up): the searches start at the window's
    // first index. First touch at index 20, take-off 40, apex 50, landing 60.
    Actor actor(100);
    for (int f = 0; f < 100; ++f) {
        const int i = f - 10;
        actor.seg(f, cprocRightShank)[CPROC_SEG_END_B + 2] = 0.3;
        actor.seg(f, cprocLeftShank)[CPROC_SEG_END_B + 2] = 0.3;
        double* p = actor.seg(f, cprocPelvis);
        p[CPROC_SEG_ORIGIN + 2] = 1.0 - 0.0001 * (i - 50) * (i - 50);
        p[CPROC_SEG_VELOCITY + 2] = i == 20 ? -2.0 : (i == 40 ? 2.0 : (i == 60 ? -3.0 : 0.0));
    }
    const int F = 10 + 20 + 1; // the first touch's frame number
    actor.detect(19);
    EXPECT_EQ(actor.a.supportPhase[F], 0); // two feet: j <= F is still the drop
    EXPECT_EQ(actor.a.supportPhase[F + 1], 3);
    actor.detect(26);
    EXPECT_EQ(actor.a.supportPhase[F - 1], 0); // one foot: j >= F stands
    EXPECT_EQ(actor.a.supportPhase[F], 2);
    actor.detect(27);
    EXPECT_EQ(actor.a.supportPhase[F], 1);
}

TEST(MetricsEdgeCases, DropBeforeTheWindowStartsAtItsFirstIndex) {
    // The right ankle is down at frame 3, before the window (frame 10).
    Actor actor(60);
    for (int f = 0; f < 60; ++f) {
        actor.seg(f, cprocRightShank)[CPROC_SEG_END_B + 2] = f < 3 ? 0.4 : 0.08;
        double* p = actor.seg(f, cprocPelvis);
        p[CPROC_SEG_ORIGIN + 2] = 1.0 - 0.001 * (f - 35) * (f - 35);
        p[CPROC_SEG_VELOCITY + 2] = f == 15 ? -2.0 : (f == 25 ? 2.0 : (f == 45 ? -3.0 : 0.0));
    }
    actor.detect(26);
    EXPECT_EQ(actor.a.supportPhase[15], 0);
    EXPECT_EQ(actor.a.supportPhase[20], 2);
    EXPECT_EQ(actor.a.supportPhase[30], 0);
    EXPECT_EQ(actor.a.supportPhase[55], 2);
}

// ---- Landings ----

namespace {

// Vertical velocity and acceleration of every point of a foot.
void footMotion(Actor& actor, int f, int foot, double v, double a) {
    double* s = actor.seg(f, foot);
    s[CPROC_SEG_VELOCITY + 2] = s[CPROC_SEG_END_A_VELOCITY + 2] = s[CPROC_SEG_END_B_VELOCITY + 2] = v;
    s[CPROC_SEG_ACCELERATION + 2] = s[CPROC_SEG_END_A_ACCELERATION + 2] = s[CPROC_SEG_END_B_ACCELERATION + 2] = a;
}

} // namespace

TEST(MetricsEdgeCases, LandingOfBothFeetLeavesOutTheLast25Frames) {
    Actor actor(100);
    for (int f = 0; f < 100; ++f) {
        footMotion(actor, f, cprocLeftFoot, 0.1, -1.0);
        footMotion(actor, f, cprocRightFoot, 0.1, -1.0);
    }
    footMotion(actor, 20, cprocLeftFoot, 0.1, 5.0);   // the left foot leaves first
    footMotion(actor, 30, cprocRightFoot, 0.1, 5.0);
    footMotion(actor, 80, cprocRightFoot, 0.1, 50.0); // beyond frame 74: not seen
    footMotion(actor, 50, cprocRightFoot, -2.0, -1.0); // the right foot comes down first
    footMotion(actor, 55, cprocLeftFoot, -2.0, -1.0);
    footMotion(actor, 90, cprocLeftFoot, -9.0, -1.0); // not seen either
    actor.detect(39);
    EXPECT_EQ(actor.labels(0, 21), std::string(21, '3'));
    EXPECT_EQ(actor.labels(21, 31), std::string(10, '2'));
    EXPECT_EQ(actor.labels(31, 51), std::string(20, '0'));
    EXPECT_EQ(actor.labels(51, 56), std::string(5, '2'));
    EXPECT_EQ(actor.labels(56, 100), std::string(44, '3'));
    // The left foot coming down first carries alone.
    footMotion(actor, 45, cprocLeftFoot, -3.0, -1.0);
    actor.detect(39);
    EXPECT_EQ(actor.labels(46, 51), std::string(5, '1'));
}

TEST(MetricsEdgeCases, LandingOfTheRightFoot) {
    Actor actor(100);
    for (int f = 0; f < 100; ++f) footMotion(actor, f, cprocRightFoot, 0.1, -1.0);
    footMotion(actor, 30, cprocRightFoot, 0.1, 8.0);   // push-off at frame number 31
    footMotion(actor, 60, cprocRightFoot, -2.0, -1.0); // fastest descent at frame number 61
    actor.detect(40);
    EXPECT_EQ(actor.labels(0, 31), std::string(31, '2'));
    EXPECT_EQ(actor.labels(31, 60), std::string(29, '0'));
    EXPECT_EQ(actor.labels(60, 100), std::string(40, '2'));
    // The push-off after the descent: every frame 2.
    footMotion(actor, 70, cprocRightFoot, 0.1, 20.0);
    actor.detect(40);
    EXPECT_EQ(actor.labels(0, 100), std::string(100, '2'));
}

// ---- Derived joint metrics ----

TEST(MetricsEdgeCases, CentreOfMassAgainstTheFeet) {
    Actor actor(5);
    for (int f = 0; f < 5; ++f) {
        set3(actor.seg(f, cprocLeftFoot) + CPROC_SEG_ORIGIN, 0, -0.1, 0);
        set3(actor.seg(f, cprocRightFoot) + CPROC_SEG_ORIGIN, 0, 0.1, 0);
        set3(actor.a.frames[f].d + CPROC_CENTER_OF_MASS, f == 4 ? 0.0 : 0.02, f == 4 ? 0.0 : 0.05, 0.9);
    }
    const struct {
        const char* name;
        double centre, onMidpoint;
    } cases[] = {{"COMDispBilateralRL", 0.05, 0},     {"COMDispBilateralAP", -0.02, 0},
                 {"COMPctBilateralRight", 0.75, 0.5}, {"COMPctBilateralLeft", 0.25, 0.5},
                 {"COMPctBilateralRLDist", 0.25, 0},  {"COMDispRightTandemRL", 0.02, 0},
                 {"COMDispRightTandemAP", 0.05, 0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(value(actor.a, c.name, 0), c.centre, 1e-15) << c.name;
        EXPECT_NEAR(value(actor.a, c.name, 4), c.onMidpoint, 1e-15) << c.name;
    }
}

namespace {

// Straight legs under a pelvis whose axis B points along +x, each knee moved
// sideways by the given amounts (m).
void legs(Actor& actor, double rightKnee, double leftKnee) {
    for (int f = 0; f < actor.a.frameCount; ++f) {
        set3(actor.seg(f, cprocPelvis) + CPROC_SEG_AXIS_B, 1, 0, 0);
        for (int side = 0; side < 2; ++side) {
            const double y = side == 0 ? -0.1 : 0.1, shift = side == 0 ? rightKnee : leftKnee;
            const int thigh = side == 0 ? cprocRightThigh : cprocLeftThigh, shank = thigh + 1;
            set3(actor.seg(f, thigh) + CPROC_SEG_END_A, 0, y, 0.88);
            set3(actor.seg(f, thigh) + CPROC_SEG_END_B, 0, y + shift, 0.48);
            set3(actor.seg(f, shank) + CPROC_SEG_END_A, 0, y + shift, 0.48);
            set3(actor.seg(f, shank) + CPROC_SEG_END_B, 0, y, 0.08);
            actor.a.segments[thigh].length = actor.a.segments[shank].length = 0.4;
        }
    }
}

} // namespace

TEST(MetricsEdgeCases, KneeDeviationAndDynamicValgus) {
    Actor actor(30); // window: 10 frames from frame 10
    legs(actor, 0.02, -0.02);
    EXPECT_NEAR(value(actor.a, "RightKneeDev", 3), 0.02, 1e-15);
    EXPECT_NEAR(value(actor.a, "LeftKneeDev", 3), 0.02, 1e-15);
    const double valgus = 2 * std::asin(0.05) * 180 / M_PI; // about 5.732
    EXPECT_NEAR(valgus, 5.732, 1e-3);
    EXPECT_NEAR(value(actor.a, "RightDynValgusAng", 0), valgus, 1e-12);
    EXPECT_NEAR(value(actor.a, "LeftDynValgusAng", 9), valgus, 1e-12);
    // The valgus fills at most the window's 10 entries.
    EXPECT_EQ(value(actor.a, "RightDynValgusAng", 10), 0.0);
    EXPECT_EQ(value(actor.a, "RightDynValgusAng", 29), 0.0);
    // A knee on the hip-to-ankle line: no deviation, no valgus.
    Actor straight(30);
    legs(straight, 0, 0);
    EXPECT_EQ(value(straight.a, "RightKneeDev", 0), 0.0);
    EXPECT_EQ(value(straight.a, "LeftDynValgusAng", 0), 0.0);
}

namespace {

// A trunk upright, the right upper arm forward and the forearm turned by
// theta[f] about the upper arm in frame f.
void arms(Actor& actor, const std::vector<double>& theta) {
    for (int f = 0; f < actor.a.frameCount; ++f) {
        set3(actor.seg(f, cprocRightThigh) + CPROC_SEG_END_A, 0, -0.1, 0.9);
        set3(actor.seg(f, cprocLeftThigh) + CPROC_SEG_END_A, 0, 0.1, 0.9);
        set3(actor.seg(f, cprocRightUpperArm) + CPROC_SEG_END_A, 0, -0.2, 1.4);
        set3(actor.seg(f, cprocLeftUpperArm) + CPROC_SEG_END_A, 0, 0.2, 1.4);
        set3(actor.seg(f, cprocRightUpperArm) + CPROC_SEG_END_B, 0.3, -0.2, 1.4);
        set3(actor.seg(f, cprocLeftUpperArm) + CPROC_SEG_END_B, 0, 0.2, 1.1);
        const double t = theta[size_t(f)];
        // v = t x u = +y, w = u x v = +z
        set3(actor.seg(f, cprocRightForearm) + CPROC_SEG_END_B, 0.3, -0.2 + 0.25 * std::cos(t), 1.4 + 0.25 * std::sin(t));
        set3(actor.seg(f, cprocLeftForearm) + CPROC_SEG_END_B, 0.05, 0.2, 0.85);
    }
}

} // namespace

TEST(MetricsEdgeCases, ShoulderAnglesUnwrapAndFlexion) {
    Actor actor(10);
    arms(actor, {0.1, 1.8, 1.8, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
    EXPECT_NEAR(value(actor.a, "RightShoulderRotationASMI", 0), 0.1, 1e-12);
    EXPECT_NEAR(value(actor.a, "RightShoulderRotationASMI", 1), 1.8 - M_PI, 1e-12); // a jump of 1.7 corrected by pi
    EXPECT_NEAR(value(actor.a, "RightShoulderRotationASMI", 2), 1.8 - M_PI, 1e-12);
    for (const char* name : {"RightShoulderFlexionASMI", "LeftShoulderFlexionASMI"})
        for (int f = 0; f < 10; ++f) EXPECT_EQ(value(actor.a, name, f), 0.0) << name;
    // skipTail 3 on a length of 10: entries 7 to 9 are 0.
    for (int f = 7; f < 10; ++f) EXPECT_EQ(value(actor.a, "RightShoulderRotationASMI", f, 10, 3), 0.0);
    EXPECT_NEAR(value(actor.a, "RightShoulderRotationASMI", 6, 10, 3), 0.1, 1e-12);
    // An upper arm in the plane of the trunk axis and the shoulder line: no coronal deviation.
    EXPECT_NEAR(value(actor.a, "LeftShoulderCoronalDeviation", 0), 0.0, 1e-12);
}

TEST(MetricsEdgeCases, SpineAnglesOfAlignedFramesAndClampedDotProducts) {
    Actor actor(3);
    for (int f = 0; f < 3; ++f) {
        // Pelvis, mid and upper trunk with the room's axes; the lumbar and
        // thoracic lines straight up.
        for (int k : {cprocUpperTrunk, cprocMidTrunk, cprocPelvis, cprocHead}) {
            double* s = actor.seg(f, k);
            set3(s + CPROC_SEG_AXIS_A, 1, 0, 0);
            set3(s + CPROC_SEG_AXIS_B, 0, 1, 0);
            set3(s + CPROC_SEG_AXIS_C, 0, 0, 1);
        }
        set3(actor.seg(f, cprocPelvis) + CPROC_SEG_END_A, 0, 0, 1.0);
        set3(actor.seg(f, cprocMidTrunk) + CPROC_SEG_END_B, 0, 0, 1.2);
        set3(actor.seg(f, cprocUpperTrunk) + CPROC_SEG_END_A, 0, 0, 1.5);
    }
    for (const char* name : {"AltLumboPelvicFlexion", "AltLumboPelvicLateralFlexion", "AltLumboPelvicRotation"})
        EXPECT_NEAR(value(actor.a, name, 0), 0.0, 1e-12) << name;
    // The constructed global frame's pA is the room's x axis: rotation -pi/2.
    set3(actor.seg(0, cprocUpperTrunk) + CPROC_SEG_AXIS_B, 0, -1, 0);
    EXPECT_NEAR(value(actor.a, "AltTrunkGlobalRotation", 0), -M_PI / 2, 1e-12);
    // A lumbar line along a pelvis axis A slightly longer than 1: the dot
    // product 1.0000001 is clamped, not a NaN.
    set3(actor.seg(1, cprocPelvis) + CPROC_SEG_AXIS_A, 0, 0, 1.0000001);
    const double lateral = value(actor.a, "AltLumboPelvicLateralFlexion", 1);
    EXPECT_FALSE(std::isnan(lateral));
    EXPECT_NEAR(lateral, -M_PI / 2, 1e-12);
    // Below data mode 3 the lumbo-pelvic flexion is joint 1's stored flexion.
    cprocJointBlock(&actor.a.frames[2], 1)[CPROC_JOINT_FLEXION] = 0.25;
    actor.a.dataMode = 1;
    EXPECT_EQ(value(actor.a, "AltLumboPelvicFlexion", 2), 0.25);
    actor.a.dataMode = 3;
    EXPECT_NEAR(value(actor.a, "AltLumboPelvicFlexion", 2), 0.0, 1e-12);
}

TEST(MetricsEdgeCases, DegenerateGeometryGivesNaN) {
    Actor actor(3); // every point at the origin
    for (const char* name : {"RightKneeDev", "COMDispBilateralRL", "RightShoulderAbductionASMI",
                             "LeftShoulderSagittalDeviation", "CervicalLatFlexionFullBody"})
        EXPECT_TRUE(std::isnan(value(actor.a, name, 1))) << name;
}

} // namespace metrics_edge_cases
