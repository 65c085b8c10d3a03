#pragma once
// Test motions for the movement-test detectors: a record filled straight from
// analytic trajectories of the 19 segments (end points, origin and axes), in
// the library's frame (metres, x forward, y to the left, z up), with the true
// support of every frame. A foot is on the floor while its sole is at floor
// height; a sole on a box counts as off the floor, as the support labels do.
#include <functional>
#include <string>
#include <vector>

#include "metrics/cproc.h"

namespace metricstest {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Where the body is at one instant: the pelvis centre, the heading (radians
// about z, 0 facing +x) and the two soles (the floor point under each ankle).
struct Stance {
    Vec3 pelvis;
    double yaw = 0;
    Vec3 leftSole, rightSole;
    double leftPitch = 0, rightPitch = 0; // toes down when positive
    // Height of the surface that counts as support under each foot: the floor,
    // or a step that the test treats as standing ground.
    double leftGround = 0, rightGround = 0;
};

struct Motion {
    std::string name;
    double frameRate = 100;
    int frames = 0;
    std::function<Stance(double t)> at;
};

struct Recording {
    std::vector<int> truth; // true support label per frame (bit 0 left, bit 1 right)
    std::vector<Stance> stances;
};

// A zeroed record filled from the motion (cprocInitActor's descriptors, dataMode 3).
Recording fillMotion(cprocActor& actor, const Motion& motion);

// The test motions, timed in seconds so they hold at any frame rate.
Motion standing(double frameRate, double seconds);
// Starts `start` seconds into the stride: at 0 the left foot sets down while the
// right one is about to leave.
Motion walk(double frameRate, double seconds, double direction = 1.0, double start = 0.0);
Motion walkAfterBox(double frameRate);         // steps down from a box, then walks back
Motion stepOut(double frameRate, bool leftFoot); // one foot steps out and back
Motion stepInTurn(double frameRate, bool rightFirst);
Motion stepDown(double frameRate, bool rightFirst);
Motion lunge(double frameRate, bool rightFoot); // steps out, lowers the pelvis, steps back
Motion verticalJump(double frameRate);
Motion oneFootJump(double frameRate, bool rightFoot);
Motion forwardJump(double frameRate);
Motion forwardHop(double frameRate, bool rightFoot);
Motion hops(double frameRate, bool rightFoot, int count);
Motion hopOntoOther(double frameRate, bool fromLeft);
Motion doubleHopAcross(double frameRate, bool leftFirst);
Motion boxDrop(double frameRate, int feet); // 0 both, 1 left, 2 right foot lands and rebounds
Motion landing(double frameRate, bool bothFeet);
Motion sideJump(double frameRate, bool towardsLeft);

} // namespace metricstest
