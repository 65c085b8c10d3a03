#pragma once
// Fits the skeleton of one actor of a recorded shot to the person anew: it
// snaps the actor's skeleton in frames where the person stands nearly still,
// keeps the best and most different snaps, scales the skeleton over them,
// puts the scaled skeleton into the shot and tracks the actor with it over
// the whole range.
#include <array>

#include "postprocessing/BatchTask.h"

class ActorInitialization;
class PoseBuffer;
class Skeleton;
struct ShotActor;
struct multiposeData_t;
struct debugOutput_t;

class RescalingThread : public TrackingTask {
    Q_OBJECT
public:
    // searchArea: x, 0, z and radius in millimetres; searchOrientation in
    // radians (FLT_MAX: any heading); unused: the panel passes -1.
    RescalingThread(trackingParameters parameters, std::string shotPath, shotid_t shotId,
                    std::array<float, 4> searchArea, float searchOrientation, int numScalingPoses, int unused);
    ~RescalingThread() override;

    // The candidate frames of a track: every step-th frame from first + 1 whose
    // joints moved at most 65 mm since the frame before (step at least 1).
    static int candidateStep(int framerateNum, int framerateDen);
    // How many snaps are kept after sorting, and how many are selected.
    static void keptAndSelected(int snapped, int numScalingPoses, int& kept, int& selected);

    bool tryToSnapAtFrame(int frame, std::shared_ptr<PoseBuffer> pose, std::shared_ptr<Skeleton>& snappedSkeleton,
                          multiposeData_t& data, const debugOutput_t& debug);

    int scalingActorId = -1;
    ShotActor* scalingActor = nullptr;
    int scalingStartFrame = -1;
    std::shared_ptr<Skeleton> scaledSkeleton;
    std::shared_ptr<PoseBuffer> snappedPose;
    std::shared_ptr<ActorInitialization> actorInitialization;
    std::atomic<int> scalingCancel{0};
    int unusedSetting = -1;
    std::array<float, 4> searchArea{{0, 0, 0, 0}};
    float searchOrientation = 0;
    int numScalingPoses = 4;

protected:
    void run() override;
    void onStopRequested() override { scalingCancel = 1; }

private:
    void work();
};
