#pragma once
// Shots for the chart tests: the clinical test actor walking or squatting in a
// shot held in memory, with its planned gait events, and a runner for the
// Python reference scripts.
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"

class Shot;
class Skeleton;

namespace charttest {

// A walk of the clinical test actor. Heel strikes of the left foot at frames
// k * framesPerStride, of the right half a stride later; the pelvis travels
// strideLength per stride (0 with a belt: the feet slide back at beltSpeed).
// The sole rises a little during stance (heel rise) so that a foot is lowest
// at its heel strike.
struct WalkParams {
    double frameRate = 100;
    int framesPerStride = 110;
    int cycles = 8;
    double strideLength = 1.3; // m, overground
    double beltSpeed = 0;      // m/s; above 0: on the spot
    double stance = 0.6;
    double stepWidth = 0.2;   // m
    double clearance = 0.08;  // m
    double heelRise = 0.01;   // m at toe-off
};

struct WalkTruth {
    std::vector<int> heelStrikes[2], toeOffs[2]; // [0] left, [1] right
    std::vector<std::vector<float>> poses;
};

WalkTruth makeWalk(const Skeleton& skeleton, const WalkParams& walkParams);

// Both knees bend squats times; the motion starts and ends at the bottom, so
// the squat-up positions (squats + 1) bound squats periods.
std::vector<std::vector<float>> makeSquats(const Skeleton& skeleton, int squats, int framesPerSquat);

// A shot (id, frame rate, "DurationInFrames") with one tracking actor whose
// "poses" track holds the poses from frame `offset` on. The actor id is
// written to actorId.
std::shared_ptr<Shot> makeShot(std::shared_ptr<Skeleton> skeleton, const std::vector<std::vector<float>>& poses,
                               Rational rate, uint64_t shotId, int& actorId, int offset = 0,
                               unsigned durationInFrames = 0);

// Runs /usr/bin/python3 with the script of tests/tools and the arguments;
// its standard output, or empty with ok false when it failed.
std::string runPython(const std::string& script, const std::string& arguments, bool& ok);

// Writes rows of numbers as comma-separated lines.
void writeColumns(const std::string& path, const std::vector<std::vector<double>>& rows);

} // namespace charttest
