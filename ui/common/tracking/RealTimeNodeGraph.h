#pragma once
// The process-wide holder of the tracking pipeline: its node slots (the
// tracking controller and the nodes around it), the current tracking
// parameters, the merged skeletons and starting pose of the tracked actors,
// the cameras' calibration buffers and the constraint sets panels contribute.
//
// This build's pipeline builder creates no nodes, so every slot stays empty
// and the graph keeps parameters, skeletons and flags; every operation guards
// the use of an empty slot. Pipelines (and tests) install nodes with setNode.
//
// Threads: the graph is created once, thread-safely, on first use and never
// destroyed. paramsMutex guards the parameters and the merged skeletons while
// they change; starts are serialised among themselves; the two run flags may
// be read from any thread. The controller's own locks guard its callback
// lists, parameter callback and constraints; the graph never takes them while
// it holds paramsMutex.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/Constraint.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/TrackingNodes.h"
#include "core/tracking/TrackingParameters.h"

class CameraBuffer;
class Node;
class PoseBuffer;
class Shot;
class Skeleton;

// The options of one run. The start operations clear their copy before they
// return, also on failure.
struct trackingRunOptions {
    bool flag = false;
    std::shared_ptr<void> sharedObject; // handed to the run-object slot when flag is set
    std::string featureTrackingBenchmarkFilename;
    std::string jitterBenchmarkFilename;
    std::string optimizationInspectorPath;
    int32_t count = 100;
    std::vector<int32_t> list;

    void clear();
};

// Maps every dof and joint of a skeleton to its baked counterpart; an index
// outside the baked skeleton's range means there is none.
struct TrackingBakeMap {
    std::vector<int32_t> dofMap;
    std::vector<int32_t> jointMap;
    SkeletonState referenceState;
};

// Bakes the skeleton state is bound to at the given dof values (which the
// baker may change); fills map and returns the baked skeleton. keepEndJoints
// is set for runs that recover from failures (mode 4) or carry a run object.
using TrackingSkeletonBaker = std::function<std::shared_ptr<Skeleton>(
    SkeletonState& state, std::vector<float>& dofValues, bool keepEndJoints, TrackingBakeMap& map)>;

class RealTimeNodeGraph {
public:
    static constexpr int NODE_SLOT_COUNT = 25;
    enum Slot {
        SLOT_CONTROLLER = 0,
        SLOT_VIDEO_STREAMER = 1,
        SLOT_PREDICTOR = 2,
        SLOT_PERIOD_A = 4,
        SLOT_PERIOD_B = 5,
        SLOT_IMU_ATTACHMENT = 14,
        SLOT_RUN_OBJECT = 16,
        SLOT_ACTOR_SCALING = 21
    };
    // The stream-manager device groups that count as tracking input besides cameras.
    static constexpr int INPUT_DEVICE_GROUP_A = 1;
    static constexpr int INPUT_DEVICE_GROUP_B = 2;

    static RealTimeNodeGraph& instance();

    // Without a controller: -1, and nothing is registered.
    int32_t registerCallbacks(TrackingPoseCallback pose, TrackingActorScalingCallback actorScaling,
                              TrackingFinishedCallback finished, TrackingErrorCallback error);
    void unregisterCallbacks(int32_t id);

    // Applies the record (the graph's trackedIds survive) and answers a copy
    // of the parameters in force. With rebuild set, the tracked actors'
    // skeletons are baked and merged in ascending actor id order.
    trackingParameters setTrackingParameters(const trackingParameters& p, bool rebuild);
    trackingParameters getTrackingParameters();

    void setConstraint(uint32_t key, const std::vector<Constraint>& constraints);
    // A copy of the set stored under the key (empty when none is).
    std::vector<Constraint> getConstraint(uint32_t key);
    void collectConstraints();

    bool startLiveTracking(trackingRunOptions options);
    bool startShotTracking(const trackingParameters& p, int32_t firstFrame, int32_t lastFrame,
                           trackingRunOptions options);
    void finishTracking();
    // Has no effect in this build.
    void stopTracking();
    void setForceTPose(bool on);

    // Forwarded unchanged to the scaling node of the slot (nothing without one).
    void addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton, std::vector<float> pose,
                              const std::shared_ptr<multiposeData_t>& snapData, const multiposeParameters& params,
                              std::shared_ptr<Skeleton> instrument);
    void deleteActorScalingQuest(int32_t actorId);
    void getScalingStatus(std::vector<ActorScalingProgress>& entries);

    // Raises when the store holds no value under one of the three text keys.
    trackingRunOptions getBenchmarkSettings();
    void printNodeStatistics();
    void setTrackingParametersCallback();

    // The answer of the plug-in query: a live run (live = true) or a shot run.
    bool isTracking(bool live) const;

    // Node slots. setNode also lists the node for the timing statistics.
    void setNode(int slot, std::unique_ptr<Node> node);
    Node* getNode(int slot) const;
    TrackingControllerBase* controller() const;
    ImuAttachmentNode* imuAttachmentNode() const;

    // The merged results of the last rebuild (copies taken under paramsMutex).
    std::shared_ptr<Skeleton> getTrackingSkeleton();
    std::shared_ptr<Skeleton> getTrackingSkeletonNonbaked();
    std::shared_ptr<Skeleton> getFilteringSkeleton();
    std::shared_ptr<PoseBuffer> getInitialPose();
    TrackingBakeMap getBakeMap();
    std::vector<std::shared_ptr<CameraBuffer>> getCameraBuffers();
    int32_t getStartFrame() const { return startFrame.load(); }

    // The shot to track instead of the active shot (nothing in this build sets it).
    void setInternalShot(Shot* shot) { internalShot = shot; }

    // Bakes the tracked skeletons. The default is skeletonBaker; tests put
    // their own in its place. Null restores the default.
    static void setSkeletonBaker(TrackingSkeletonBaker baker);
    // bakeSkeleton with the tracking set-up's options: shared dofs folded into
    // the geometry, end joints kept only when asked; the values are carried
    // into the baked dof order. Refuses values whose count is not the
    // skeleton's dof count.
    static TrackingSkeletonBaker skeletonBaker();
    // Copies each skeleton with identity maps (for tests of the merging).
    static TrackingSkeletonBaker identityBaker();

    // Back to the state after construction (for tests).
    void resetForTesting();

    RealTimeNodeGraph(const RealTimeNodeGraph&) = delete;
    RealTimeNodeGraph& operator=(const RealTimeNodeGraph&) = delete;

private:
    RealTimeNodeGraph();
    ~RealTimeNodeGraph() = delete;

    template <class T> T* slotAs(int slot) const;
    void buildPipeline(trackingRunOptions& options);
    void handOverRunObject(const trackingRunOptions& options);
    void handOverParameterCallback();
    void watchRunEnd(TrackingControllerBase& c);
    Shot* trackedShot(std::shared_ptr<Shot>& hold) const;
    bool hasLiveInput() const;
    void rebuildSkeletons(int64_t framePeriod);

    std::array<std::unique_ptr<Node>, NODE_SLOT_COUNT> nodeSlots;
    std::vector<Node*> nodes;
    std::atomic<bool> tracking{false};
    std::atomic<bool> liveTracking{false};
    std::atomic<int32_t> startFrame{0};
    trackingParameters params;
    std::shared_ptr<Skeleton> trackingSkeleton;
    std::shared_ptr<Skeleton> trackingSkeletonNonbaked;
    std::shared_ptr<Skeleton> filteringSkeleton;
    TrackingBakeMap bakeMap;
    std::shared_ptr<PoseBuffer> initialPose;
    std::vector<std::shared_ptr<CameraBuffer>> cameraBuffers;
    VellimMutex paramsMutex;
    VellimMutex constraintsMutex; // guards constraintSets
    std::map<uint32_t, std::vector<Constraint>> constraintSets;
    VellimMutex startMutex; // one start at a time
    Shot* internalShot = nullptr;
};

template <class T> T* RealTimeNodeGraph::slotAs(int slot) const {
    return dynamic_cast<T*>(nodeSlots[static_cast<size_t>(slot)].get());
}
