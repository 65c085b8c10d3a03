#pragma once
// Per-pixel evidence for person masks.
//
// The background-subtraction data term compares a camera image with its
// camera's background model: positive where the pixel is likely a person,
// negative where it matches the background, in [-5, +5] per unit of weight.
// The comparison is normalised by the model's per-pixel noise, tolerates
// brightness changes along the background's colour (shadows) and can zero
// occluded regions.
//
// The skeleton prior draws the projected body shapes (proxy discs, capsules
// between neighbouring proxies and the quadrilaterals they span) of a posed
// skeleton as foreground evidence, optionally with background evidence around
// them.
//
// Both keep no state and may run on several threads at once.
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

class BackgroundModelBuffer;
class SkeletonState;
class Camera;

struct dataTermParams_t {
    float weight = 1.0f;
    float minNoise = 2.0f;
    // Carried along with the block; the data term does not read it.
    bool unusedFlag = true;
};

struct modelPriorParams_t {
    float weight = 1.5f;
    // Share of each proxy's radius left out of the body shapes (0 <= erosion < 1).
    float erosion = 0.3f;
    // Only foreground evidence; otherwise the image outside a margin around
    // the body gets background evidence.
    bool foregroundOnly = true;
};

// The noise-rescaling table: brightness 0..255 to its relative noise level.
float brightnessNoise(int brightness);

// Probability in [0, 1] that the image pixel is not the background pixel,
// given the background's noise pixel (three bytes each) and a minimum noise.
float foregroundProbability(const uint8_t* image, const uint8_t* background, const uint8_t* noise, float minNoise);

// The data term of imageRGB (8-bit, three channels) against the model, a float
// image of imageRGB's size. A null model or one without a background image
// gives zeros. With useOccluder set, the model's occluder zeroes the term.
cv::Mat computeDataTermFromBackgroundSubtraction(cv::Mat imageRGB, const std::shared_ptr<BackgroundModelBuffer>& model,
                                                 const dataTermParams_t* params, bool useOccluder);

// The skeleton prior, a float image of height rows and width columns.
cv::Mat computeModelPrior(const SkeletonState& state, const Camera& camera, int32_t width, int32_t height,
                          const modelPriorParams_t& params);
