#pragma once
// Turns the camera images of one actor, taken at several moments of a shot,
// into a skeleton scaled to that person and a colour model of the person.
//
// The object holds the shot's cameras and background models, the tuning
// blocks of mask estimation and the optimisation graph of snapping and
// scaling. One lock (mLock) serialises every operation: the entry operations
// take it for their whole run, so a camera or background update waits for a
// running scaling or snap; the inner operations (mask estimation, debug
// output) expect their caller to hold it. Created on the heap and held through
// a shared pointer by its owner; never copied.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/camera/Camera.h"
#include "core/misc/VellimMutex.h"
#include "core/segmentation/DataTerm.h"
#include "core/segmentation/Segmentation.h"
#include "opt/actorinit/ActorInitializationTypes.h"

class ActorInitializationController;
class BackgroundModelBuffer;
class Buffer;
class FloorContactOptimizeeNode;
class GaussOptCommon;
class ImageBuffer;
class LimitOpt;
class MarkerOptimizeeNode;
class Node;
class PoseBuffer;
class Skeleton;
class VellimOStream;
class ls_optimizer;

// What the colour estimation is asked to do; handed to it unchanged.
struct colorParams_t {
    bool symmetric = false;
    int32_t histogramSize[3] = {16, 16, 16};
    float classifierWeight = 2.0f;
    float classifierThreshold = 0.8f;
    bool smoothHistograms = true;
    bool update = false;
    bool fast = false;
    float sampleWeight = 1.0f;
};

// The result of one multi-pose optimisation; error is empty on success.
struct multiposeResult_t {
    multiposeResult_t() = default;
    multiposeResult_t(multiposeResult_t&&) noexcept = default;
    multiposeResult_t& operator=(multiposeResult_t&&) noexcept = default;
    multiposeResult_t(const multiposeResult_t&) = delete;
    multiposeResult_t& operator=(const multiposeResult_t&) = delete;

    std::shared_ptr<Skeleton> skeleton;
    // One optimised pose per input pose, in the same order.
    std::vector<std::shared_ptr<PoseBuffer>> poses;
    std::string error;
    float energy = 0;
};

// Finds the person's first pose in a snap's views: the snap skeleton, the
// request, the pose list (one entry), the views' mean timestamp and window.
// Answers null when it finds nobody; result is the provider's own code.
using InitialPoseProvider = std::function<std::shared_ptr<PoseBuffer>(
    const std::shared_ptr<Skeleton>& snapSkeleton, const snapParams_t& request,
    const std::vector<multiposeData_t>& poses, int64_t timestamp, int64_t window, int& result)>;

// One pixel of an estimated mask from its data-term value d: channel 0 is d
// mapped to grey levels around 127 (25 per unit), channels 1 and 2 are 255
// where d > 0.
void maskPixelFromDataTerm(float d, uint8_t* pixel);

class ActorInitialization {
public:
    // The two distances (mm) of the snap's test against actors already
    // tracked; their owners read them from the settings
    // "actorInitialization/snapScaleDistance" and ".../snapSimpleDistance".
    ActorInitialization(float snapScaleDistance, float snapSimpleDistance);
    ~ActorInitialization();
    ActorInitialization(const ActorInitialization&) = delete;
    ActorInitialization& operator=(const ActorInitialization&) = delete;

    // Takes mLock. The backgrounds are kept when their count differs from the
    // cameras' (and is not zero).
    void setCamerasAndBackgrounds(const std::unordered_map<uint32_t, Camera>& cameras,
                                  const std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>>& backgrounds);

    // --- person masks (the caller holds mLock) -------------------------------
    // The mask of one camera image from its background model, sharpened by
    // the prior of body when given and by colour segmentation when asked; null
    // when the camera has no background or calibration.
    std::shared_ptr<ImageBuffer> estimateMaskImage(const std::shared_ptr<ImageBuffer>& image, const SkeletonState* body,
                                                   bool useColorSegmentation);
    // Puts the pose's masks in the order of its images, estimating the missing
    // ones unless onlyProvidedMasks; the keys (camera id, frame) of the masks
    // the pose brought are added to providedMasks.
    void updateMasks(multiposeData_t& pose, std::set<std::pair<uint32_t, int32_t>>& providedMasks,
                     bool onlyProvidedMasks);

    // --- snapping ---------------------------------------------------------------
    // The optimisation settings of snap phase 0, 1 or 2; others raise
    // "SnapActor: unknown phase!".
    static optimizationParams_t SnapActor(const snapParams_t& request, int phase);
    // Mean timestamp (integer division) and 0.66 x (latest - earliest + 2),
    // truncated; 0 and 0 for no buffers.
    static void meanTimestampAndWindow(const std::vector<std::shared_ptr<Buffer>>& buffers, int64_t& mean,
                                       int64_t& window);
    // The person's first pose for a snap, from the initial-pose provider; with
    // none installed (the default: this build has no body-part detector) it
    // always fails its check.
    std::shared_ptr<PoseBuffer> snapInitialPoseWithMarkers(std::shared_ptr<Skeleton> snapSkeleton, snapParams_t request,
                                                           std::vector<multiposeData_t> poses, int64_t timestamp,
                                                           int64_t window, debugOutput_t debug,
                                                           std::shared_ptr<VellimOStream> stream, int& result);

    // Installs the step that finds a snap's first pose (empty: none). Not
    // guarded: install it before the object is shared between threads.
    void setInitialPoseProvider(InitialPoseProvider provider) { mInitialPoseProvider = std::move(provider); }

    // Places the default skeleton on the person seen in one frame, refines,
    // scales and colours it, and refuses a result too close to an actor
    // already tracked. Takes mLock.
    bool snapPoseDNN(const std::shared_ptr<Skeleton>& defaultSkeleton, std::vector<float> scalingPose,
                     const std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>>& images,
                     const std::vector<std::array<float, 3>>& trackedCharactersLocations, const snapParams_t& request,
                     std::shared_ptr<Skeleton>& outputSkeleton, multiposeData_t& outputPose,
                     const debugOutput_t& debug);
    std::shared_ptr<Skeleton>& prepareSnapSkeleton(std::shared_ptr<Skeleton>& output,
                                                   std::shared_ptr<Skeleton> defaultSkeleton, bool scaling,
                                                   bool scalingDofsOnlyBasic);
    std::shared_ptr<PoseBuffer>& makeSnapPose(std::shared_ptr<PoseBuffer>& output,
                                              const std::shared_ptr<Skeleton>& snapSkeleton,
                                              std::vector<float>& values, const multiposeData_t& pose,
                                              const snapParams_t& request);
    // Completes a snap once the first pose is known (the caller holds mLock).
    bool snapPoseFinish(std::shared_ptr<Skeleton>& snapSkeleton, snapParams_t request,
                        std::shared_ptr<Skeleton>& outputSkeleton, std::vector<multiposeData_t>& poses,
                        multiposeData_t& outputPose,
                        const std::map<uint32_t, std::shared_ptr<ImageBuffer>>& providedMasks, debugOutput_t debug,
                        const std::shared_ptr<VellimOStream>& stream);

    // --- scaling and colouring -------------------------------------------------
    // Scales initialSkeleton to the person over the poses (masks and current
    // poses updated in place) and learns its colours. Takes mLock. cancel and
    // progress may be null; the owner may set *cancel and read *progress from
    // another thread. False after a cancellation; an empty pose list is refused.
    bool doScaling(const std::shared_ptr<Skeleton>& initialSkeleton, std::vector<multiposeData_t>& poses,
                   std::shared_ptr<Skeleton>& outputSkeleton, const multiposeParameters& params,
                   const debugOutput_t& debug, std::atomic<int>* cancel, std::atomic<double>* progress);
    // The caller holds mLock. Views whose camera has no calibration are skipped.
    void colorActor(const std::shared_ptr<Skeleton>& skeleton, const std::vector<multiposeData_t>& poses,
                    const colorParams_t& params, const std::string& debugFolder, const std::atomic<int>* cancel);
    // One optimisation of a skeleton over several poses at once (the caller
    // holds mLock). The graph stays for the next run.
    multiposeResult_t runMultiposeOptimization(const std::shared_ptr<Skeleton>& initSkeleton,
                                               const std::vector<multiposeData_t>& poses,
                                               const optimizationParams_t& params);
    void buildOptimizationGraph(const std::vector<multiposeData_t>& poses, const optimizationParams_t& params);
    void releaseOptimizationGraph();

    // --- debug output (the caller holds mLock) ---------------------------------
    void writeDebugImages(const std::string& folder, const std::vector<multiposeData_t>& poses,
                          const std::shared_ptr<Skeleton>& skeleton);
    std::shared_ptr<VellimOStream> openDebugInfoFile(const debugOutput_t& debug);
    void printParameters(const std::shared_ptr<VellimOStream>& stream, const std::vector<float>& scalingPose,
                         std::map<uint32_t, std::shared_ptr<ImageBuffer>> images,
                         std::map<uint32_t, std::shared_ptr<ImageBuffer>> providedMasks,
                         const std::vector<std::array<float, 3>>& trackedCharactersLocations,
                         const snapParams_t& request);

    // --- state, guarded by mLock --------------------------------------------------
    std::shared_ptr<ls_optimizer> mOptimizer;
    std::shared_ptr<ActorInitializationController> mController;
    std::vector<std::shared_ptr<GaussOptCommon>> mMatteNodes;
    std::vector<std::shared_ptr<GaussOptCommon>> mImageNodes;
    std::vector<std::shared_ptr<LimitOpt>> mLimitNodes;
    std::vector<std::shared_ptr<FloorContactOptimizeeNode>> mFloorNodes;
    std::vector<std::shared_ptr<MarkerOptimizeeNode>> mMarkerNodes;
    std::vector<Node*> mAllNodes;
    std::shared_ptr<Segmentation> mSegmentation;
    const modelPriorParams_t mModelPriorParameters{1.5f, 0.3f, true};
    const segmentationParams_t mSegmentationParameters{2.0f, 400.0f};
    const dataTermParams_t mDataTermParameters{1.0f, 2.0f, true};
    std::shared_ptr<Skeleton> mAugmentedSkeleton;
    std::vector<float> mScalingValues;
    BakeResult mBakeInfo;
    std::atomic<bool> mOptimizing{false};
    VellimMutex mLock;
    float mSnapScaleDistance;
    float mSnapSimpleDistance;
    std::unordered_map<uint32_t, Camera> mCameras;
    std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>> mBackgrounds;
    int mComputeDevice = -1;
    InitialPoseProvider mInitialPoseProvider;
};
