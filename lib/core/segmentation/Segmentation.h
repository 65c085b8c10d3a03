#pragma once
// Binary person masks by a minimum s-t cut over the pixels of a colour image.
//
// Every pixel is a vertex; its terminal capacities come from a float guidance
// term (positive values pull it to the foreground, negative ones to the
// background), and neighbouring pixels (8-neighbourhood) are tied by
// capacities that are high where their colours are alike and fall off quickly
// across colour edges. Images larger than 640 x 480 are cut at a reduced size;
// the result is then refined at full size only in the band of uncertain pixels
// along the up-sampled boundary, so the full-size cost follows the length of
// the boundary rather than the area.
//
// The object has no state: one instance may segment on several threads at
// once into distinct output matrices.
#include <opencv2/core.hpp>

struct segmentationParams_t {
    // Weight of the pairwise (smoothness) capacities.
    float beta = 2.0f;
    // Colour contrast: how quickly the pairwise capacity falls with colour distance.
    float gamma = 400.0f;
};

class Segmentation {
public:
    // imageFull: CV_8UC3; weightTermFull: CV_32FC1 of the same size. mask
    // receives CV_8UC1 of the same size, 255 = foreground; it is reallocated
    // only when it does not already have that size and type.
    void segment(const cv::Mat& imageFull, const cv::Mat& weightTermFull, cv::Mat& mask,
                 segmentationParams_t params) const;

    // The capacity between two pixels (three bytes each); directionFactor is 1
    // for horizontal and vertical neighbours, 0.5 for diagonal ones.
    static float pairCapacity(const uint8_t* p, const uint8_t* q, float directionFactor, float beta, float gamma);
    // pairCapacity of the pixel at (x, y) of image (CV_8UC3) and each of its
    // eight neighbours, bit for bit, four at a time: right, right-below,
    // below, left-below, left, left-above, above, right-above. Neighbours
    // outside the image get an unspecified value.
    static void neighbourCapacities(const cv::Mat& image, int x, int y, float beta, float gamma,
                                    float capacities[8]);

    // cv::resize(src, dst, Size(width, height), 0, 0, INTER_AREA), bit for bit:
    // the coarse-to-fine path's reductions. Colour images (CV_8UC3) reduced
    // by a whole factor of three or more in both directions, and guidance
    // (CV_32FC1) reduced by four, take vector loops of the same arithmetic
    // instead of the library's scalar ones; everything else goes to cv::resize.
    static void reduceArea(const cv::Mat& src, cv::Mat& dst, int width, int height);

    // cv::resize(coarse, dst, Size(width, height), 0, 0, INTER_LINEAR) of a
    // mask of 0 and 255 as far as the band refinement reads it: the pixels
    // that come out 0 or 255 are those, every other pixel is a value from 1
    // to 254. Enlarging by two or four in both directions takes a vector loop
    // (the library's parallel loop costs more to start and stop than the
    // work); everything else goes to cv::resize.
    static void upsampleMask(const cv::Mat& coarse, cv::Mat& dst, int width, int height);

    // Above either size the coarse-to-fine path is taken.
    static constexpr int DIRECT_MAX_WIDTH = 640;
    static constexpr int DIRECT_MAX_HEIGHT = 480;
    // Guidance beyond +-this decides a pixel outright on the coarse-to-fine path.
    static constexpr float HARD_DECISION = 8000.0f;
};
