#pragma once
// The live controller: tracks the actors the live camera streams see, with no
// end frame, on three threads that hand records on through two queues:
//
//   "Unbounded Tracking controller" reads the cameras' next frame through the
//   camera stream reader, prepares it (images, initial pose, regions of
//   interest, preprocessing pulls) or queues it as skipped, and queues a
//   PreparedFrame; frame indices that no camera delivered are queued as
//   skipped frames of their nominal interval.
//   "Unbounded Tracking" takes the prepared frames in order, feeds them into
//   the optimisation part of the graph, pulls the optimised pose (a skipped
//   frame takes the predicted one) and queues one output per frame.
//   "Filtering" filters and retargets each output and hands it to the output
//   callbacks.
//
// A run ends through finish() (or the controller's destruction), which stops
// all three loops, wakes whatever they wait on and joins them, so the
// controller starts again. An error in any loop ends the run too: the first
// error reaches the error callbacks once, then the finished callbacks run.
//
// Locks, always taken in this order where nested: pendingTaskLock before
// preparationLock (lastTrackedPoseLock inside them); callbackLock before
// filterQueueLock. Output callbacks run on the filter thread with
// callbackLock held, actor-scaling and finished callbacks on the tracking
// thread; a callback must not register callbacks. The owner wires the nodes
// and ports and fills the static data before start().
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/graph/Emitter.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/TrackingNodes.h"
#include "io/video/ReadCameraStream.h"

class ImageBuffer;

// One frame handed from the controller loop to the tracking loop.
struct PreparedFrame {
    std::vector<std::shared_ptr<ImageBuffer>> images;
    std::vector<std::shared_ptr<Buffer>> preprocessed1, preprocessed2, preprocessed3, preprocessed4;
    std::vector<std::shared_ptr<MarkerBuffer>> markers;
    int64_t start = 0; // microseconds, inclusive
    int64_t end = 0;
    // Not optimised: the predicted pose stands in.
    bool skip = false;
};

struct TrackingStaticData {
    std::shared_ptr<SkeletonBuffer> trackingSkeleton;
};

class LiveTrackingController : public TrackingControllerRT {
public:
    // The most constraints a plug-in may hand over per frame.
    static constexpr int32_t MAX_PLUGIN_CONSTRAINTS = 100;
    static constexpr unsigned POSE_CACHE_SIZE = 100;

    LiveTrackingController();
    ~LiveTrackingController() override;

    // Starts the tracking and the controller thread (the tracking thread
    // starts the filter thread). A start while a run is active fails its
    // check; the threads of a run that ended by itself (after an error) are
    // joined first.
    void start(bool printStatistics) override;
    // Stops the three loops and waits for them; the finished callbacks have
    // run when it returns. From a callback it only asks them to stop.
    void finish() override;
    void setCameraReadingRate(double fps) override;
    void startFiltering();

    // Removes from every live camera stream the region of interest of each
    // actor of the old skeleton that the new one lacks.
    void dropSkeletonRois(const std::shared_ptr<const Skeleton>& oldSkeleton,
                          const std::shared_ptr<const Skeleton>& newSkeleton);
    // Puts the region of interest of every actor of the posed state on every
    // live camera stream that takes them (ids 1, 10 and 11 belong to others
    // when there are no actors).
    void updateCameraRois(const SkeletonState& state);

    // ---- set by the owner
    int64_t frameTag = 0;
    // Copied into every output when set (not owned; outlives the run).
    const TrackingFrameInfo* frameInfo = nullptr;
    VellimMutex frameDataLock;
    std::vector<std::pair<int64_t, std::vector<TrackingFrameData>>> frameDataQueue;
    VellimMutex preparationLock;
    // Guards the task taken from the parameter callback while it runs, and
    // the controller loop's updates of the preparation nodes.
    VellimMutex pendingTaskLock;
    std::vector<std::shared_ptr<Buffer>> staticBuffers;
    TrackingStaticData staticData;
    // Raised by the owner (under preparationLock) when staticBuffers or
    // staticData changed.
    std::atomic<int32_t> staticBuffersVersion{0};
    std::atomic<int32_t> skeletonVersion{0};

    // ---- preparation (controller loop)
    EmitterNodeBase* imageNode = nullptr;
    EmitterNodeBase* secondaryImageNode = nullptr;
    EmitterNodeBase* trackingSkeletonNode = nullptr;
    EmitterNodeBase* initialPoseNode = nullptr;
    EmitterNodeBase* staticBuffersNode = nullptr;
    EmitterNodeBase* readTimeNode = nullptr;
    receiver<Buffer> preprocessReceiver1{"preprocess1"};
    receiver<Buffer> preprocessReceiver2{"preprocess2"};
    receiver<Buffer> preprocessReceiver3{"preprocess3"};
    receiver<Buffer> preprocessReceiver4{"preprocess4"};
    receiver<MarkerBuffer> preprocessReceiver5{"preprocess5"};
    VellimMutex lastTrackedPoseLock;
    std::shared_ptr<PoseBuffer> lastTrackedPose;

    // ---- optimisation (tracking loop)
    receiver<Buffer> futurePoseReceiver{"futurePose"};
    receiver<PoseBuffer> predictedPoseReceiver{"predictedPose"};
    EmitterNodeBase* trackingInputNode1 = nullptr; // the frame's images
    EmitterNodeBase* trackingInputNode2 = nullptr;
    EmitterNodeBase* trackingInputNode3 = nullptr;
    EmitterNodeBase* trackingInputNode4 = nullptr;
    EmitterNodeBase* trackingInputNode5 = nullptr;
    receiver<Buffer> cameraBumpTestReceiver{"cameraBumpTest"};

    // ---- filtering (filter loop); filterExtraNode may be null
    EmitterNode<PoseBuffer>* filterPoseNode = nullptr;
    EmitterNode<PoseBuffer>* filteredPoseNode = nullptr;
    EmitterNode<DoubleBuffer>* filterTimeNode = nullptr;
    EmitterNodeBase* filterSkeletonNode = nullptr;
    // Their input ports named "receiver" deliver the filtered pose, the
    // override values (a PoseBuffer of values; -1e6 or less keeps a value)
    // and the extra buffer.
    Node* filterOutputNode = nullptr;
    Node* filterOverrideNode = nullptr;
    Node* filterExtraNode = nullptr;
    bool filterEnabled = false;

    std::atomic<bool> filterStopRequested{false};
    std::atomic<bool> trackingIsRunning{false};
    std::atomic<bool> trackingStopRequested{false};
    VellimSemaphore framesPrepared{0};
    VellimSemaphore outputsQueued{0};
    VellimMutex filterQueueLock;
    std::deque<trackingOutput_t> filterQueue;
    ReadCameraStream cameraStreamReader;
    std::atomic<bool> controllerIsRunning{false};
    std::atomic<bool> controllerStopRequested{false};
    VellimMutex preparedFramesLock;
    std::deque<PreparedFrame> preparedFrames;

private:
    void trackingLoop();
    void trackFrames(int64_t& frames);
    void controllerLoop();
    void readFrames();
    void filterLoop();
    void filterOutput(trackingOutput_t& record);
    // The optimised frame's plug-in and settings constraints.
    void convertConstraints(int64_t mid);
    // The first error of a run is kept for the error callbacks; every loop is
    // asked to stop.
    void fail(const std::string& text);
    void requestStopAll();
    bool onLoopThread() const;
    void joinThreads();

    std::shared_ptr<VellimThread::HandleHolder> trackingThread, controllerThread, filterThread;
    std::atomic<std::thread::id> trackingThreadId{}, controllerThreadId{}, filterThreadId{};
    std::atomic<bool> trackingLoopEnded{true}, controllerLoopEnded{true}, filterLoopEnded{true};
    // One count when the controller loop has ended (the tracking loop waits
    // for it before the run reports its end).
    VellimSemaphore controllerEnded{0};
    VellimMutex failureLock;
    bool failed = false;
    std::string failure;
    // The controller loop's posed tracking skeleton, for the regions of interest.
    SkeletonState roiState;
};
