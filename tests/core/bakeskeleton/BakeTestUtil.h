#pragma once
// Fixtures and an independent forward-kinematics check for the bake tests.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/skeleton/Skeleton.h"

namespace baketest {

// Collects the log lines written while it lives (one capture at a time).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // The texts of one level, in order.
    std::vector<std::string> at(int level) const;
    // True when a line of that level contains the text.
    bool has(int level, const std::string& text) const;

    std::vector<std::pair<int, std::string>> lines;
};

// The skeleton tests' humanoid with what a bake has to fold: a shared dof that
// drives both foot scale joints, disabled dofs (the elbow twist and the neck),
// proxies and markers on removed joints, and Spine3 as export root.
std::shared_ptr<Skeleton> makeBakeHumanoid();

// A pose that gives every dof a value of its joint's kind (angles, millimetres
// or log2 scales).
std::vector<float> randomPose(const Skeleton& skel, std::mt19937& rng);

// One skeleton and the poses numpy is to put it in.
struct FkCase {
    std::shared_ptr<const Skeleton> skeleton;
    std::vector<std::vector<float>> poses;
};

// World positions of every case, pose by pose: the joints, then the markers.
// Computed by tests/tools/fk_reference.py; false (and a message) when python3
// with numpy and scipy is missing.
bool numpyPositions(const std::vector<FkCase>& cases, std::vector<std::vector<std::vector<Float3>>>& out,
                    std::string& message);

} // namespace baketest
