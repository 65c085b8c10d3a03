#pragma once
// Blends the images of two cameras for a viewport flight between them that
// follows a person. An upright quadrilateral through the person (head to feet,
// as wide as 0.8 of the person's extent, facing each camera) is projected into
// both images; both images are warped so that it lands where it would be at
// flight fraction t between the two views, and cross-faded.
//
// Images wider than 640 pixels are used one resolution level smaller; the
// result is a copy of B at that size (its camera, frame, level and region of
// interest), holding the blend. t = 0 gives A, t = 1 gives B.
//
// Failed checks raise a VellimException (code -12345): missing images, sizes
// that differ after the size step, an invalid state, or a skeleton without
// "HeadEE", "LeftFoot_rx", "RightFoot_rx", "LeftArm_ry" or "RightArm_ry". A state
// whose proxies all have radius 0 gives B's pixels unchanged.
#include <memory>

class Camera;
class ImageBuffer;
class SkeletonState;

namespace cv {
class Mat;
}

class ofImageBlending {
public:
    ofImageBlending(std::shared_ptr<ImageBuffer> imgA, std::shared_ptr<ImageBuffer> imgB, float t,
                    const SkeletonState& state, const Camera& camA, const Camera& camB);

    // The blended image.
    std::shared_ptr<ImageBuffer> result;
    operator std::shared_ptr<ImageBuffer>() const { return result; }

    // The warp and cross-fade on two matrices of one size, into output (which
    // holds B's pixels on entry).
    static void warpAndBlend(const cv::Mat& imgA, const cv::Mat& imgB, cv::Mat& output, float t,
                             const SkeletonState& state, const Camera& camA, const Camera& camB);
};
