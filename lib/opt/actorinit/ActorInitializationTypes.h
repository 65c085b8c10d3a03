#pragma once
// The plain records of actor initialisation, shared with the scaling node,
// the rescaling job and the tracking panel: the scaling request, the settings
// of one optimisation run, a snap request, one pose of the person, and the
// debug request.
#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/skeleton/SkeletonState.h"

class BodyPartBuffer;
class Buffer;
class ImageBuffer;
class MarkerBuffer;
class PoseBuffer;

// A request of a multi-pose scaling.
struct multiposeParameters {
    bool doScaling = true;
    bool doColoring = true;
    bool useSymmetricColoring = true;
    bool useDynamicLighting = false;
    bool updateColors = false;
    int32_t numPoses = 4;
    float simThreshold = 0.8f;
    float foregroundWeight = 2.0f;
    // x, y, z and radius of the search area in millimetres; filled by every caller.
    float searchArea[4] = {0, 0, 0, 0};
    // Bins per colour channel, each a positive multiple of 16.
    int32_t histogramSize[3] = {16, 16, 16};
};

// Bits of optimizationParams_t::optimizeFlag.
enum optimizeFlagBits : int {
    OPTIMIZE_POSE = 1,
    OPTIMIZE_SCALING = 2,
    OPTIMIZE_AUGMENT_PROXIES = 4,
    OPTIMIZE_AUGMENT_VARIANCES = 8,
    OPTIMIZE_AUGMENT_HEAD = 16
};

// The settings of one multi-pose optimisation run.
struct optimizationParams_t {
    float imageWeight = 0;
    float markerWeight = 0;
    float silhouetteWeight = 0;
    float bodyPartWeight = 0;
    float limitWeight = 0;
    float collisionWeight = 0;
    float floorWeight = 0;
    uint8_t boneGroups = 0;
    int optimizeFlag = 0;
    bool useCuda = false;
    bool showNodeTimes = false;
    bool matteOption = false;
    int minIterations = 0;
    int maxIterations = 0;
    float convergence = 0;
    float similarity = 0;
    float pruning = 0;
    float sampleResolution = 0;
};

// The options of a snap request.
struct snapParams_t {
    bool hasColors = false;
    bool doScaling = true;
    bool useOnlyProvidedMasks = false;
    bool useFastOrientationFiltering = false;
    bool symmetricColoring = true;
    bool updateColorModel = false;
    float simThreshold = 0.8f;
    float foregroundWeight = 2.0f;
    bool estimateTorsoColor = false;
    int32_t histogramSize[3] = {16, 16, 16};
    float location[3] = {0, 0, 0}; // mm
    float radius = 1000000.0f;     // mm
    float minHeight = 1400.0f;     // mm
    float maxHeight = 2100.0f;     // mm
    // Heading of the person in radians; FLT_MAX: no heading.
    float orientationAngle = FLT_MAX;
};

// One pose of the person: the camera images of one moment with their masks,
// body-part labels and markers, and the pose found for it.
struct multiposeData_t {
    multiposeData_t() { bodyParts.max_load_factor(1.0f); }
    multiposeData_t(const multiposeData_t&) = default;
    multiposeData_t(multiposeData_t&&) noexcept = default;
    multiposeData_t& operator=(const multiposeData_t&) = default;
    multiposeData_t& operator=(multiposeData_t&&) noexcept = default;

    std::vector<std::shared_ptr<ImageBuffer>> images;
    // In the order of images, null where none.
    std::vector<std::shared_ptr<ImageBuffer>> masks;
    std::unordered_map<uint64_t, std::shared_ptr<BodyPartBuffer>> bodyParts{8};
    // Its timestamp identifies the pose.
    std::shared_ptr<PoseBuffer> pose;
    SkeletonState skeletonState;
    // Score of the snap that produced the pose; larger is better.
    float energy = 0;
    std::shared_ptr<MarkerBuffer> markers3D, markers2D, constraintMarkers;
    std::shared_ptr<Buffer> extraBuffer;
    int frame = 0;
    // What the optimisation derives markers3D, markers2D and constraintMarkers from.
    std::shared_ptr<MarkerBuffer> sourceMarkers3D, sourceMarkers2D, sourceConstraintMarkers;
    std::shared_ptr<Buffer> sourceExtraBuffer;
};

struct debugOutput_t {
    bool enabled = false;
    std::string folder;
};
