#pragma once
// Fills a metrics record from a skeleton and its poses the way the joint-angle
// export does before it runs the analysis: segment end points and axes from
// the posed joints, the descriptors and the analysis window.
#include <memory>
#include <string>
#include <vector>

#include "metrics/cproc.h"

class PoseBuffer;
class Skeleton;

namespace metricstest {

// False (with the missing joint's name) when a joint of the segment table is
// missing, or when the frame block cannot be allocated.
bool fillActor(cprocActor& actor, const Skeleton& skeleton, const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
               double frameRate, std::string* missing = nullptr);

// Standing still: frames copies of one pose.
std::vector<std::shared_ptr<const PoseBuffer>> still(const std::vector<float>& pose, int frames);

// A treadmill walk of the clinical test actor: the pelvis stays put, each foot
// slides back at the belt speed while it is down and swings forward with the
// given clearance. The truth is read from the posed skeleton.
struct Walk {
    double beltSpeed = 0.8;   // m/s
    double cadence = 110;     // steps per minute
    double stepWidth = 0.2;   // m between the feet
    double clearance = 0.08;  // m of swing lift
    double stance = 0.6;      // share of a stride a foot is down
    double frameRate = 100;
    int frames = 400;

    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    std::vector<int> leftDown, rightDown;        // planned contact per frame
    std::vector<double> leftLowest, rightLowest; // lowest foot point per frame, m
    std::vector<double> footDistance;            // horizontal distance of the foot origins, m
    std::vector<int> heelStrikes, toeOffs;       // frames, left then right interleaved by time
};
Walk makeWalk(const Skeleton& skeleton, Walk walk);

} // namespace metricstest
