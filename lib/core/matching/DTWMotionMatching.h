#pragma once
// Follows the poses of one actor as they arrive and keeps a running measure
// of how well the recent motion matches one reference motion: each pose is
// compared with every reference frame by the directions of a set of bones,
// and the row of costs feeds an open-begin dynamic time warping (or, in
// window mode, a window of recent best costs). DTWWorker keeps one matcher
// per actor and reference motion and logs the reference that fits best.
//
// Used from one thread; no locks.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/skeleton/SkeletonState.h"

class Skeleton;

struct MatchingRecord {
    std::shared_ptr<Skeleton> referenceSkeleton;
    std::vector<std::vector<float>> referencePoses;
    std::vector<std::pair<std::string, std::string>> bones;
    std::string rotateYJoint1;
    std::string rotateYJoint2;
    std::vector<SkeletonState> referenceStates;
    std::vector<float> boneWeights;
    std::vector<std::pair<int32_t, int32_t>> referenceJointIds;
    bool windowMode = false;
    int32_t windowLength = 0;
    float windowThreshold = 0.0f;
};

class DTWMotionMatching {
public:
    struct DTWCell {
        float cost = 0.0f;
        int32_t length = 0;
        int32_t step = 0; // 0 vertical, 1 diagonal, 2 horizontal
        float local = 0.0f;
        int32_t verticalRun = 0;
        int32_t horizontalRun = 0;
        float runMaximum = 0.0f;
    };

    explicit DTWMotionMatching(const MatchingRecord& record);

    // One arriving pose of the actor. Throws VellimException when a bone or
    // rotate-Y joint is missing from the actor's skeleton.
    void match(const std::shared_ptr<const Skeleton>& skeleton, std::vector<float> pose);
    // Lower is better.
    float score() const;

    static float poseDistance(const std::vector<std::pair<int32_t, int32_t>>& jointsA, const SkeletonState& stateA,
                              const std::vector<std::pair<int32_t, int32_t>>& jointsB, const SkeletonState& stateB,
                              const std::vector<float>& weights);

    // The most recent warping row (empty before the first pose or in window mode).
    const std::vector<DTWCell>& lastRow() const;
    // The pose after normalisation of the last match (root at the origin,
    // heading turned), for inspection.
    const std::vector<float>& normalisedPose() const { return lastNormalised; }

private:
    MatchingRecord record;
    std::deque<std::vector<DTWCell>> rows;
    std::deque<float> window;
    int32_t count = 0;
    std::vector<float> lastNormalised;
};

class DTWWorker {
public:
    std::map<std::string, MatchingRecord> referenceMotions;
    std::map<std::pair<int32_t, std::string>, std::shared_ptr<DTWMotionMatching>> matchers;

    // Matches the pose against every reference motion and logs the best
    // ("DTWWorker: %s (%g)"); answers the best name (empty when none scored
    // below 1000).
    std::string processPose(int32_t actorId, const std::shared_ptr<const Skeleton>& skeleton,
                            const std::vector<float>& pose);

    // The process-wide worker that receives every tracked pose; none unless
    // one is installed (the application installs none itself). Installing
    // none empties the slot.
    static std::shared_ptr<DTWWorker> instance();
    static void setInstance(std::shared_ptr<DTWWorker> worker);
};

// Builds the reference states and joint ids of a record from its skeleton,
// poses and bones (bones whose joints are missing throw VellimException).
void prepareMatchingRecord(MatchingRecord& record);
