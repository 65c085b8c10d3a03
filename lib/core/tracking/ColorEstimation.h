#pragma once
// Learning an actor's appearance model from camera views in which its pose is
// known: per proxy a colour histogram of the pixels the proxy covers (nearest
// surface wins, inner 0.8 of its projected radius, person mask set, and the
// body-part label agreeing where there is one), sampled over an image
// pyramid, and one background histogram of the pixels that neither a proxy
// nor the person mask covers (the first view of each camera only). The
// skeleton and its model are never changed: the result is a new model.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/camera/Camera.h"
#include "core/skeleton/SkeletonTypes.h"

class HistogramClassifiers;
class ImageBuffer;
class Skeleton;

struct ColorEstimationView {
    std::shared_ptr<ImageBuffer> image; // 8-bit, three channels
    std::shared_ptr<ImageBuffer> mask;  // person where the first channel is 128 or more; may be null
    cv::Mat bodyPartLabels;             // int32 labels at image resolution, may be empty
    Camera camera;
    std::vector<float> pose;
};

struct ColoringOptions {
    bool symmetric = false;          // also feed each proxy's left/right counterpart
    Int3 histSize{16, 16, 16};
    float classifierWeight = 2.0f;   // lookup-table parameters of the finished model
    float classifierThreshold = 0.8f;
    bool smoothHistograms = true;
    bool update = false;             // start from the skeleton's own model
    bool fast = false;               // background every 3rd pixel, 2 pyramid levels
    float sampleWeight = 1.0f;
};

using ColorEstimationCallback = void (*)(void* context, int32_t viewCount);

// Empty when *cancel is non-zero once the views are done.
std::shared_ptr<HistogramClassifiers> estimateColors(const Skeleton& skeleton,
                                                     const std::vector<ColorEstimationView>& views,
                                                     const ColoringOptions& options, const int32_t* cancel,
                                                     ColorEstimationCallback callback, void* context);
