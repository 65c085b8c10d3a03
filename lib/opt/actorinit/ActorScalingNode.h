#pragma once
// The scaling quests of the actors being tracked. A quest asks that one
// actor's skeleton be scaled to the person and/or coloured from several poses
// gathered while the actor is tracked.
//
// Quest processing: every interval a tracking controller pulls from the
// node's "actorScaling" port adds one entry (the interval's camera images and
// the actor's pose) to every unfinished quest. A quest with 3 x numPoses
// entries is finished: it leaves the list, the node's own ActorInitialization
// scales the quest's skeleton over every third entry, and the result goes out
// as one ActorScalingResultBuffer. One result per pulled interval at most (the
// controllers accept no more); a second finished quest waits for the next.
//
// Threads: quests are added, deleted and reported from the GUI thread and
// processed on the thread that pulls the graph. questLock guards the quest
// list and the pose lists of the quests in it; a quest is built outside the
// lock, and scaling runs outside it on a quest already taken off the list.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/Constraint.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/tracking/TrackingNodes.h"
#include "opt/actorinit/ActorInitializationTypes.h"

class ActorInitialization;

// The foot markers that give a quest its floor constraints.
extern const char* const FOOT_MARKER_NAMES[12];

// A frame waiting for a quest: its interval's images and the actor's pose.
struct pendingScalingFrame_t {
    int64_t timestamp = 0;
    std::vector<std::shared_ptr<ImageBuffer>> images;
    std::shared_ptr<PoseBuffer> pose;
};

struct actorScalingRequest_t {
    multiposeParameters parameters;
    // Filled by the quest processing; counts towards progress.
    std::vector<multiposeData_t> firstPoses;
    // Starts with the snapped pose when given; counts towards progress.
    std::vector<multiposeData_t> secondPoses;
    std::vector<multiposeData_t> thirdPoses;
    std::deque<pendingScalingFrame_t> pendingFrames;
    std::map<int64_t, std::shared_ptr<PoseBuffer>> posesByTimestamp;
    int32_t actorId = 0;
    std::shared_ptr<Skeleton> actorSkeleton;
    std::vector<float> pose;
    std::vector<std::pair<Constraint, Marker>> floorConstraints;
    std::shared_ptr<Skeleton> instrumentSkeleton;
    // 0 none, 1 prop joints, 2 a guitar (either hand) or a violin.
    int32_t instrumentMode = 0;
    // Seconds of the program clock.
    double creationTime = 0;
};

class ActorScalingNode : public ActorScalingNodeBase {
public:
    ActorScalingNode();
    ~ActorScalingNode() override;

    void addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton, std::vector<float> pose,
                              const std::shared_ptr<multiposeData_t>& snapData, const multiposeParameters& params,
                              std::shared_ptr<Skeleton> instrument) override;
    void deleteActorScalingQuest(int32_t actorId) override;
    void progressText(std::vector<ActorScalingProgress>& entries) override;

    // The shot's cameras and background models, for the masks of the scaling.
    void setCamerasAndBackgrounds(const std::unordered_map<uint32_t, Camera>& cameras,
                                  const std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>>& backgrounds);

    void process(int64_t startTime, int64_t endTime) override;

    // The queued quests, oldest first (a copy of the list, for inspection).
    std::vector<std::shared_ptr<actorScalingRequest_t>> quests();

    receiver<ImageBuffer> imageReceiver{"image", this};
    receiver<PoseBuffer> poseReceiver{"pose", this};
    EmitterBase resultEmitter{"actorScaling", this};

private:
    std::shared_ptr<ActorScalingResultBuffer> finishQuest(const std::shared_ptr<actorScalingRequest_t>& quest,
                                                          int64_t timestamp);

    VellimMutex questLock;
    std::vector<std::shared_ptr<actorScalingRequest_t>> questList;
    std::shared_ptr<ActorInitialization> initialization;
};

// How alike two poses of one skeleton are: per bone, the log of how far from
// perpendicular its two directions are, weighted by bone length. Identical
// poses give about 1.526, opposite bones push towards 0.05.
float boneDirectionCosine(const SkeletonState& a, const SkeletonState& b);
