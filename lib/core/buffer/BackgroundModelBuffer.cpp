/*
 * Holds a camera's images as OpenCV matrices behind a pointer, so users of the header need no
 * OpenCV. What matters throughout is who shares pixels: the constructor and shareOccluder share
 * them with the caller, while the setters and copy clone them.
 */
#include "core/buffer/BackgroundModelBuffer.h"

#include <opencv2/core.hpp>

#include <vector>

struct BackgroundModelBuffer::Images {
    cv::Mat background;
    cv::Mat noise;
    cv::Mat occluder;
    // Per-model statistics lists of the tracking core; empty until it fills them.
    std::vector<cv::Mat> firstList;
    std::vector<cv::Mat> secondList;
};

BackgroundModelBuffer::BackgroundModelBuffer(int64_t timestamp)
    : Buffer(BUFFER_TYPE_BACKGROUND_MODEL, timestamp), images_(new Images) {}

BackgroundModelBuffer::BackgroundModelBuffer(int32_t cameraNumber, int64_t timestamp, const cv::Mat& background,
                                             const cv::Mat& noise)
    : Buffer(BUFFER_TYPE_BACKGROUND_MODEL, timestamp), images_(new Images), cameraNumber_(cameraNumber) {
    // Assigning a cv::Mat copies only its header, so later writes by the caller into these pixels
    // would show up in the model.
    images_->background = background;
    images_->noise = noise;
}

// Defined here because unique_ptr can delete Images only where the type is complete.
BackgroundModelBuffer::~BackgroundModelBuffer() = default;

std::unique_ptr<Buffer> BackgroundModelBuffer::copy() const {
    return std::make_unique<BackgroundModelBuffer>(cameraNumber_, timestamp, images_->background.clone(),
                                                   images_->noise.clone());
}

const cv::Mat& BackgroundModelBuffer::getBackgroundImage() const { return images_->background; }
const cv::Mat& BackgroundModelBuffer::getNoiseImage() const { return images_->noise; }
const cv::Mat& BackgroundModelBuffer::getOccluder() const { return images_->occluder; }
cv::Mat BackgroundModelBuffer::getImage() const { return images_->occluder; }

// The clone gets new pixels, so headers still holding the former background keep it unchanged.
void BackgroundModelBuffer::setBackgroundImage(const cv::Mat& image) { images_->background = image.clone(); }
void BackgroundModelBuffer::setOccluder(const cv::Mat& occluder) { images_->occluder = occluder.clone(); }
void BackgroundModelBuffer::shareOccluder(const cv::Mat& occluder) { images_->occluder = occluder; }
