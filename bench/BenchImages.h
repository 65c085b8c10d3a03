#pragma once
// Camera images for the benchmarks that paint or export what a loader has
// cached: an RGB matrix as a full-resolution image of one camera and frame.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/image/ImageBuffer.h"
#include "io/video/VideoLoader.h"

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

// A camera at 25/1 whose frames show its cached images in turn (frame n the
// image n modulo their count, a frame before the first the first image); it decodes nothing.
class CachedCamera : public VideoLoader {
public:
    explicit CachedCamera(std::vector<std::shared_ptr<ImageBuffer>> images)
        : VideoLoader(0, 0), images_(std::move(images)) {
        setFramerate(Rational{25, 1});
        setOpen(true);
    }
    bool open(const std::string&) override { return true; }
    void close() override {}
    const char* getLoaderName() override { return "CachedCamera"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t&, int32_t) override { return nullptr; }
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t& f, bool, int32_t, bool) override {
        if (images_.empty()) return nullptr;
        const size_t n = images_.size();
        return images_[size_t(f.frame < 0 ? 0 : f.frame) % n];
    }

private:
    std::vector<std::shared_ptr<ImageBuffer>> images_;
};

} // namespace benchimages
