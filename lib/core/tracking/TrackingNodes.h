#pragma once
// What the real-time node graph asks of the nodes a tracking pipeline puts in
// its slots: the tracking controllers, the predictor, the frame-period nodes,
// the video streamer, the node that takes a run's shared object, the IMU
// attachment node and the actor-scaling node. The program creates none of
// them; the classes fix the operations a pipeline must offer, and the shared
// state the graph reads and writes lives here so every pipeline gets it alike.
// The shot controller (TrackingController) is complete; the live controller
// is an interface.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Node.h"
#include "core/graph/Receiver.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"

class ConstraintsBuffer;
template <class T> class EmitterNode;
class Skeleton;

// What the owner of a live run tells the outputs about the frames (its
// layout belongs to that owner); the controllers only copy it.
struct TrackingFrameInfo {
    int32_t count = 0;
    int32_t capacity = 20;
    std::array<int64_t, 20> values{};
};

// Data the owner of a live run attaches to one frame time.
struct TrackingFrameData {
    int32_t kind = 0;
    std::vector<uint8_t> bytes;
};

// The per-frame result a controller hands to the output callbacks. Both poses
// hold one sub-pose per tracked actor; times are microseconds of the program
// clock.
struct trackingOutput_t {
    std::shared_ptr<PoseBuffer> pose;
    std::shared_ptr<PoseBuffer> filteredPose;
    std::shared_ptr<PoseBuffer> initialPose;
    std::shared_ptr<Buffer> filterExtra;
    std::vector<std::shared_ptr<Buffer>> extraBuffers;
    std::shared_ptr<Skeleton> skeleton;
    std::shared_ptr<Skeleton> filterSkeleton;
    std::shared_ptr<Buffer> biometrics;
    std::shared_ptr<MarkerBuffer> markers;
    std::shared_ptr<Buffer> cameraBumpTest;
    int64_t takeUpTime = 0;
    int64_t afterTaskTime = 0;
    int64_t pullStart = 0;
    int64_t pullEnd = 0;
    std::vector<TrackingFrameData> frameData;
    int64_t frameTag = 0;
    int64_t outputTime = 0;
    int64_t filterTime = 0;
    int64_t absoluteStart = 0;
    int64_t absoluteEnd = 0;
    TrackingFrameInfo frameInfo;
    int32_t summary0 = 0;
    int64_t summary1 = 0;
    int64_t summary2 = 0; // the filtered pose's end timestamp
    int64_t summary3 = 0;
    std::vector<std::shared_ptr<Buffer>> trailing;
};

// The result of an actor-scaling quest as the controller's port delivers it.
// Made only in memory.
class ActorScalingResultBuffer : public Buffer {
public:
    explicit ActorScalingResultBuffer(int64_t timestamp = TIMESTAMP_DUMMY_VALUE) : Buffer(0, timestamp) {}
    int32_t actorId = 0;
    // The scaled (and coloured) skeleton of the actor alone.
    std::shared_ptr<Skeleton> skeleton;
    // Dof values of skeleton for the latest pose the quest saw.
    std::vector<float> pose;
    // The actor was snapped for this quest and waits to be tracked.
    bool startTracking = false;
};

// One line of the scaling status: progress from 0 to 1, "Scaling..." or "Coloring...".
struct ActorScalingProgress {
    int32_t actorId = 0;
    float progress = 0;
    std::string text;
};

// The per-pose record and the request of a scaling belong to actor initialisation.
struct multiposeData_t;
struct multiposeParameters;

using TrackingPoseCallback = std::function<void(trackingOutput_t&)>;
using TrackingActorScalingCallback = std::function<void(std::shared_ptr<ActorScalingResultBuffer>)>;
using TrackingFinishedCallback = std::function<void()>;
using TrackingErrorCallback = std::function<void(const std::string&)>;

// Slot 0 of the real-time node graph.
class TrackingControllerBase : public Node {
public:
    template <class F> using CallbackList = std::vector<std::pair<int32_t, F>>;

    TrackingControllerBase();
    ~TrackingControllerBase() override;

    // Ends the run (the controller decides how).
    virtual void finish() = 0;

    // The parameter callback runs on the controller's thread after a change.
    void setParameterCallback(std::function<void()> callback);
    std::function<void()> takeParameterCallback();
    // Runs the parameter callback, if one is set, with its lock held, and
    // empties it (the tracking loops call this before a frame).
    void runParameterCallback();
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

    // Calls every error callback with the text, then every finished callback,
    // and clears running, all under the callback lock.
    void reportError(const std::string& text);
    // Calls every finished callback and clears running under the callback lock.
    void reportFinished();
    // Prints the block of run statistics (seconds since the start, frames).
    static void printTrackingStatistics(double seconds, int64_t frames);

    // The nodes and ports the pipeline builder wires (nodes not owned). The
    // receivers belong to no node: the controller pulls them itself.
    Node* skeletonSourceNode = nullptr;
    // The tracked poses: one per frame of a shot run, the last output of a live run.
    EmitterNode<PoseBuffer>* poseSourceNode = nullptr;
    Node* sharedDofsNode = nullptr;
    // Input of the marker energy.
    EmitterNode<MarkerBuffer>* constraintsNode = nullptr;
    // Takes the per-frame trigger on its port "emitter".
    Node* frameTriggerNode = nullptr;
    EmitterNode<DoubleBuffer>* frameTimeNode = nullptr;
    receiver<PoseBuffer> resultPoseReceiver{"resultPose"};
    receiver<ActorScalingResultBuffer> actorScalingReceiver{"actorScaling"};
    receiver<Buffer> auxiliaryReceiver1{"auxiliary1"};
    receiver<Buffer> auxiliaryReceiver2{"auxiliary2"};
    receiver<SkeletonBuffer> updatedColorsSkeletonReceiver{"updatedColorsSkeleton"};
    receiver<Buffer> biometricsReceiver{"biometrics"};

    std::shared_ptr<Skeleton> lastColorsSkeleton;
    // The tracked actors merged into one skeleton: the constraints' target,
    // copied into every output.
    std::shared_ptr<Skeleton> lastSkeleton;
    // Initial pose of all actors; copied into every output.
    std::shared_ptr<PoseBuffer> initPose;
    std::shared_ptr<Skeleton> filterSkeleton;

    // Guards the four callback lists and onRunEnded.
    VellimMutex callbackLock;
    // Set by the owner before a start; runs when a loop ends, before the
    // finished callbacks (with the callback lock held).
    std::function<void()> onRunEnded;
    CallbackList<TrackingPoseCallback> poseCallbacks;
    CallbackList<TrackingActorScalingCallback> actorScalingCallbacks;
    CallbackList<TrackingFinishedCallback> finishedCallbacks;
    CallbackList<TrackingErrorCallback> errorCallbacks;

    // A tracking loop is active.
    std::atomic<bool> running{false};
    std::atomic<bool> forceTPose{false};
    // Written by the graph before a run starts.
    Rational framerate{0, 1};
    Rational subsampling{1, 1};
    // Half the frame period plus 2, microseconds.
    int64_t halfFramePeriod = 0;
    // Added to every shot frame time (microseconds).
    int64_t timestampOffset = 0;
    // Factor of halfFramePeriod for the half-width of a shot frame's interval.
    float intervalScale = 1.0f;
    // A shot run only computes the frames for which poseSourceNode holds a pose.
    bool existingPosesOnly = false;
    bool printStatistics = false;
    // The filter thread zeroes the output poses.
    bool zeroOutputPoses = false;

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

    // Wakes the controller loop: one count per frame the tracking loop
    // finished and one per image entering a tracking queue of its reader.
    VellimSemaphore controllerWakeup{0};
};

// The shot controller: tracks a bounded range of frames of a recorded shot,
// forwards or backwards, on the thread "Bounded Tracking". Each frame it
// feeds the frame trigger (the frame time and the interval half-width) and
// the constraints into the graph, pulls the result ports over the frame's
// interval and hands the optimised pose to the output callbacks; the pose also
// goes to poseSourceNode, where the next frame's prediction finds it.
//
// Threads: startThread and finish are called by the owner; the loop runs on
// its own thread and calls the callbacks there with the callback lock held (a
// callback must not register callbacks or call finish).
class TrackingController : public TrackingControllerBase {
public:
    TrackingController();
    ~TrackingController() override;

    // Starts the loop over first..last (inclusive; backwards when first > last)
    // and returns at once; completion reaches the finished callbacks.
    virtual void startThread(int32_t firstFrame, int32_t lastFrame, int32_t existingPosesOnly,
                             int32_t printStatistics);
    // Asks the loop to stop before its next frame and waits for it to end.
    void finish() override;
    // Only asks (the loop ends before its next frame).
    void requestStop() { stopRequested = true; }

    // Microseconds of frame f: f / framerate + timestampOffset.
    int64_t frameTime(int32_t frame) const;
    // Half-width of a frame's interval.
    int64_t intervalHalfWidth() const;
    int32_t getCurrentFrame() const { return currentFrame.load(); }

    std::atomic<bool> stopRequested{false};
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
    receiver<MarkerBuffer> markerReceiver{"markers"};

    // The loop itself, on the calling thread; answers the last output pose.
    std::shared_ptr<PoseBuffer> runLoop();

private:
    std::shared_ptr<PoseBuffer> trackFrames();

    std::atomic<int32_t> currentFrame{-1};
    std::shared_ptr<VellimThread::HandleHolder> thread;
    std::atomic<std::thread::id> loopThread{};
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

// Slot 21: holds the scaling quests of tracked actors and answers the
// controllers' "actorScaling" pulls with finished results.
class ActorScalingNodeBase : public Node {
public:
    // snapData (may be null): the pose the actor was just snapped in;
    // instrument (may be null): the model of an instrument the actor holds.
    virtual void addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton, std::vector<float> pose,
                                      const std::shared_ptr<multiposeData_t>& snapData,
                                      const multiposeParameters& params, std::shared_ptr<Skeleton> instrument) = 0;
    // Removes the actor's oldest quest.
    virtual void deleteActorScalingQuest(int32_t actorId) = 0;
    // Replaces entries with one line per queued quest, in queue order.
    virtual void progressText(std::vector<ActorScalingProgress>& entries) = 0;
};
