#pragma once
// Camera images for the benchmarks that paint or export what a loader has
// cached: an RGB matrix as a full-resolution image of one camera and frame.
#include <memory>

#include <opencv2/core.hpp>

#include "core/image/ImageBuffer.h"

namespace benchimages {

inline std::shared_ptr<ImageBuffer> cachedImage(const cv::Mat& rgb, int camera, int frame) {
    videoframe_t f;
    f.camera = camera;
    f.frame = frame;
    auto img = ImageBuffer::fromColorImage(rgb, true, 0, f, 0);
    img->roiWidth = rgb.cols;
    img->roiHeight = rgb.rows;
    return img;
}

} // namespace benchimages
