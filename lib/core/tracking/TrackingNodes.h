#pragma once
// What the real-time node graph asks of the nodes a tracking pipeline puts in
// its slots: the tracking controllers, the predictor, the frame-period nodes,
// the video streamer, the node that takes a run's shared object, the IMU
// attachment node and the actor-scaling node. This build creates none of
// them; the classes fix the operations a pipeline must offer, and the shared
// state the graph reads and writes lives here so every pipeline gets it alike.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/Node.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class ARTagBuffer;
class Buffer;
class ConstraintsBuffer;
class MarkerBuffer;
template <class T> class EmitterNode;
class PoseBuffer;
class Skeleton;

// The per-frame result a controller hands to the pose callbacks. Both poses
// hold one sub-pose per tracked actor. The fields after the AR tags belong to
// the controller that fills them.
struct trackingOutput_t {
    struct TimingRecord {
        int64_t first = 0;
        int64_t second = 0;
        int32_t a = 0, b = 0, c = 0;
    };

    std::shared_ptr<PoseBuffer> rawPose;
    std::shared_ptr<PoseBuffer> filteredPose;
    std::shared_ptr<Buffer> extra0;
    std::shared_ptr<Buffer> extra1;
    std::vector<std::shared_ptr<Buffer>> extraList;
    std::shared_ptr<Buffer> extra2;
    std::shared_ptr<Buffer> extra3;
    std::shared_ptr<Buffer> extra4;
    std::shared_ptr<ARTagBuffer> arTags;
    std::shared_ptr<Buffer> extra5;
    std::vector<double> scalars0;
    std::vector<std::vector<uint8_t>> records;
    std::vector<double> scalars1;
    std::vector<double> scalars2;
    std::array<int64_t, 4> values{};
    std::vector<TimingRecord> timings;
};

class ActorScalingResultBuffer;

// The options of one actor-scaling request; its fields belong to the scaling code.
struct ActorScalingOptions {
    std::map<std::string, double> values;
};

using TrackingPoseCallback = std::function<void(trackingOutput_t&)>;
using TrackingActorScalingCallback = std::function<void(std::shared_ptr<ActorScalingResultBuffer>)>;
using TrackingFinishedCallback = std::function<void()>;
using TrackingErrorCallback = std::function<void(const std::string&)>;

// Slot 0 of the real-time node graph.
class TrackingControllerBase : public Node {
public:
    template <class F> using CallbackList = std::vector<std::pair<int32_t, F>>;

    ~TrackingControllerBase() override;

    // Ends the run (the controller decides how).
    virtual void finish() = 0;

    // The parameter callback runs on the controller's thread after a change.
    void setParameterCallback(std::function<void()> callback);
    std::function<void()> takeParameterCallback();
    // Keeps the constraints in force; the previous buffer is released.
    void setConstraints(const std::shared_ptr<ConstraintsBuffer>& constraints);
    std::shared_ptr<ConstraintsBuffer> getConstraints();
    // Hands a frame's constraint markers to the marker energy's input; a null
    // or empty buffer leaves the markers of earlier frames in force.
    void pushConstraintMarkers(const std::shared_ptr<MarkerBuffer>& markers);
    // Converts the constraints in force for the frame at timestamp against
    // lastSkeleton and pushes the result, with the constraints locked so the
    // conversion never sees a buffer being replaced.
    void updateConstraintMarkers(int64_t timestamp);

    // The tracked actors merged into one skeleton: the constraints' target.
    std::shared_ptr<Skeleton> lastSkeleton;
    // Input of the marker energy; wired by whoever builds the pipeline.
    EmitterNode<MarkerBuffer>* constraintsNode = nullptr;

    // Guards the four callback lists.
    VellimMutex callbackLock;
    CallbackList<TrackingPoseCallback> poseCallbacks;
    CallbackList<TrackingActorScalingCallback> actorScalingCallbacks;
    CallbackList<TrackingFinishedCallback> finishedCallbacks;
    CallbackList<TrackingErrorCallback> errorCallbacks;

    std::atomic<bool> running{false};
    std::atomic<bool> forceTPose{false};
    // Written by the graph before a run starts.
    Rational framerate{0, 1};
    Rational subsampling{1, 1};
    int64_t halfFramePeriod = 0;

private:
    VellimMutex parameterCallbackLock;
    std::function<void()> parameterCallback;
    VellimMutex constraintsLock;
    std::shared_ptr<ConstraintsBuffer> constraints;
};

// The live controller: threads "Unbounded Tracking" and "Unbounded Tracking controller".
class TrackingControllerRT : public TrackingControllerBase {
public:
    virtual void start(bool startThreads) = 0;
    // The camera-stream reader's rate in frames per second.
    virtual void setCameraReadingRate(double fps) = 0;
};

// The shot controller: thread "Bounded Tracking" over a frame range.
class TrackingController : public TrackingControllerBase {
public:
    virtual void startThread(int32_t firstFrame, int32_t lastFrame, int32_t arg0, int32_t arg1) = 0;
};

// Slot 2: predicts the next pose one tracking time step ahead.
class Predictor : public Node {
public:
    // Stores the step (microseconds); warns when it is negative.
    void checkTimestep(int64_t microseconds);
    int64_t timestep = 0;
    bool enabled = false;
};

// Slots 4 and 5.
class FramePeriodNode : public Node {
public:
    int64_t framePeriod = 0; // microseconds
};

// Slot 1.
class videoStreamerNode : public Node {
public:
    int32_t direction = 1; // +1 forwards, -1 backwards
};

// Slot 16: takes the shared object a run's options carry.
class RunObjectNode : public Node {
public:
    void setRunObject(std::shared_ptr<void> object) { runObject = std::move(object); }
    std::shared_ptr<void> runObject;
};

// Slot 14: which actor joint each IMU is fixed to.
class ImuAttachmentNode : public Node {
public:
    struct Attachment {
        int32_t actorId = 0;
        std::string jointName;
        std::array<float, 4> rotationOffset{0, 0, 0, 1}; // x, y, z, w
        // In the joint's own frame (mm): X right, Y up, Z dorsal.
        std::array<float, 3> positionOffset{0, 0, 0};
        float weight = 0;
        float positionWeight = 0;
        float speedWeight = 0;
    };
    std::map<uint64_t, Attachment> attachments;
};

// Slot 21.
class ActorScalingNode : public Node {
public:
    virtual void addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton,
                                      std::vector<float> dofValues, int32_t passThrough, ActorScalingOptions options,
                                      std::shared_ptr<ActorScalingResultBuffer> result) = 0;
    virtual void deleteActorScalingQuest(int32_t actorId) = 0;
    // One progress line per request ("Scaling..." or "Coloring...").
    virtual void progressText(std::vector<std::string>& lines) = 0;
};
