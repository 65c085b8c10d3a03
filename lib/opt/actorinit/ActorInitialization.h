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
    // The initial snap from markers alone is not available: it always fails
    // its check.
    std::shared_ptr<PoseBuffer> snapInitialPoseWithMarkers(std::shared_ptr<Skeleton> snapSkeleton, snapParams_t request,
                                                           std::vector<multiposeData_t> poses, int64_t timestamp,
                                                           int64_t window, debugOutput_t debug,
                                                           std::shared_ptr<VellimOStream> stream, int& result);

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
};
