#pragma once
// The compute core of the image energy: it scores a posed body model (the
// proxies, 3-D Gaussians hung on the skeleton's joints) against the camera
// images of one frame window reduced to 2-D Gaussians.
//
// Once per frame prepareFrame poses the skeleton with the initial pose,
// projects every proxy into every image with the radius within which it meets
// image samples, measures how much of each actor the cameras see, groups the
// actors whose 3-D boxes touch, and cuts one image cell per (group, image)
// with its sampling step; then the concrete core builds its image Gaussians
// and similarities (computeSimilarities). Per optimiser iteration
// computeEnergyAndGradient asks the concrete core for the energy of the poses
// and turns its per-joint gradients into gradients of the pose parameters.
//
// Units: world millimetres; image positions in image widths (pixel (u, v) of
// a W wide image is (u/W, v/W)). A core starts no threads and takes no locks:
// it runs on its owner's thread, one operation at a time. CoreBase has no
// virtual destructor: hold a core through a shared pointer made from the
// concrete type.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "core/buffer/Buffer.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/TimedState.h"
#include "core/tracking/TrackingParameters.h"

class BackgroundModelBuffer;
class Camera;
class GaussImageBuffer;
class ImageBuffer;
class PoseBuffer;
class SimilarityBuffer;
class Skeleton;

// Per (camera, actor) gains of the three colour channels. Made only in memory.
class ColorTransformationsBuffer : public Buffer {
public:
    static constexpr int32_t TYPE_ID = 13;
    explicit ColorTransformationsBuffer(int64_t timestamp = 0) : Buffer(TYPE_ID, timestamp) {}
    uint32_t pack(uint8_t*, uint32_t) const override { return 0; }
    uint32_t unpack(const uint8_t*, uint32_t) override { return 0; }

    // The gains of (camera, actor); camera -1 when the gains hold for all cameras.
    std::array<float, 3> getGains(int32_t cameraId, int32_t actorId) const;

    std::map<std::pair<int32_t, int32_t>, std::array<float, 3>> gains;
    uint8_t perCamera = 0;
};

struct ViewData {
    std::shared_ptr<ImageBuffer> image;
    std::shared_ptr<BackgroundModelBuffer> background;
    const Camera* camera = nullptr;
    // x, y, depth, sigma per proxy; sigma -0.05 marks a proxy behind the camera
    // or within 200 mm of it.
    std::vector<std::array<float, 4>> proxies2d;
    std::vector<float> pruningRadii;
    std::array<float, 4> roi{0, 0, 0, 0}; // x, y, width, height
};

struct BodyPartGroup {
    Float3 boxMin{0, 0, 0};
    Float3 boxMax{0, 0, 0};
    std::vector<uint32_t> actors;
    std::vector<uint32_t> proxies;
};

struct ImageCell {
    uint32_t viewIndex = 0;
    uint32_t groupIndex = 0;
    float weight = 0.0f;
    int32_t pixelStep = 1;
    cv::Rect roiSteps;
    cv::Rect rect;
    cv::Rect rectSteps;
    std::array<float, 3> colorGains{1, 1, 1};
};

class CoreBase {
public:
    CoreBase() = default;

    virtual void computeSimilarities() = 0;
    virtual float computeEnergy(uint32_t polyOrder, bool multiPose, const TimedStates& poses) = 0;
    virtual void reservedHook() {}
    virtual void prepareEnergy(uint32_t /*polyOrder*/, bool /*multiPose*/, const TimedStates& /*poses*/) {}
    virtual void getBuffers(int32_t kind, std::vector<std::shared_ptr<GaussImageBuffer>>& gaussImages,
                            std::vector<std::shared_ptr<SimilarityBuffer>>& similarities) = 0;
    virtual int32_t getDeviceIndex() = 0;

    // The per-frame set-up; ends with computeSimilarities.
    void prepareFrame(uint32_t polyOrder, const std::shared_ptr<Skeleton>& skeleton, const PoseBuffer* initialPose,
                      const std::unordered_map<int32_t, const Camera*>& cameras,
                      const std::vector<std::shared_ptr<ImageBuffer>>& images,
                      const std::unordered_map<int32_t, std::shared_ptr<BackgroundModelBuffer>>& backgrounds,
                      const std::shared_ptr<ColorTransformationsBuffer>& colorTransformations, uint32_t poseIndex);

    // Adds weight x the parameter gradient of the energy into gradient (the
    // optimiser's layout, zeroed by the caller); returns weight x energy.
    float computeEnergyAndGradient(uint32_t polyOrder, bool multiPose, std::vector<float>& gradient,
                                   const TimedStates& poses, float weight);

    gaussOptParameters parameters;
    std::vector<int32_t> proxyActor;
    std::unordered_map<int32_t, float> actorVisibility;
    std::vector<BodyPartGroup> bodyPartGroups;
    std::vector<ImageCell> imageCells;
    std::vector<ViewData> viewData;
    std::unordered_map<int32_t, std::shared_ptr<BackgroundModelBuffer>> backgroundModels;
    std::unordered_map<int32_t, const Camera*> cameras_;
    uint32_t poseIndex = 0;
    std::vector<int64_t> timestamps;
    std::map<int64_t, int32_t> timestampToTimestampIndex;
    SkeletonState skeletonState;
    std::vector<float> jointGradients;

protected:
    ~CoreBase() = default;

private:
    void prepareView(size_t j, bool& warnedDistorted);
    void computeGroupBox(BodyPartGroup& group) const;
    void mergeOverlappingGroups();
    Float3 computeGroupCentre(const BodyPartGroup& group, const Camera& camera) const;
    void buildImageCells(const ColorTransformationsBuffer* colorTransformations);
};

// The timestamp nearest to t among the entries of pose index poseIndex (the
// first in map order on a tie); INT64_MIN when there is none.
int64_t findNearestTimestamp(int64_t t, uint32_t poseIndex, const TimedStates& poses);

// 0 below edge0, 1 above edge1, the cubic (3 - 2t) t^2 between.
float smoothStep(float edge0, float edge1, float x);

// The two-point bounds (x, y, width, height) of the proxies' circles of the
// given radii; (-1e5, -1e5, 2e5, 2e5) without proxies.
cv::Rect2f projectedGroupBounds(const std::vector<std::array<float, 4>>& proxies2d,
                                const std::vector<float>& radii, const std::vector<uint32_t>& indices);

// A picture of what the core matched in one view: one tile per proxy, centred
// on its projection over the half-blended image, with the image Gaussians
// paired with it coloured by their similarity. out is returned.
cv::Mat& renderSimilarityImage(const SimilarityBuffer& sim, cv::Mat& out, const cv::Mat& image,
                               const SkeletonState& pstate, const Camera& camera);
