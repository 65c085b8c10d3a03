#pragma once
// The background model of one camera: the empty-scene background image, the
// per-pixel noise image and the occluder mask (image regions to ignore). A model
// is never stored in packed form: pack and unpack move nothing, so a packed
// model always comes back empty.
//
// Models are shared between threads once handed out and never change after
// that: whoever wants another occluder or background makes a new model.
#include <cstdint>
#include <memory>

#include "core/buffer/Buffer.h"

namespace cv {
class Mat;
}

class BackgroundModelBuffer : public Buffer {
public:
    // The empty model of camera 0 (what the unpack factory builds).
    explicit BackgroundModelBuffer(int64_t timestamp = 0);
    // Shares the image data of background and noise; the occluder starts empty.
    BackgroundModelBuffer(int32_t cameraNumber, int64_t timestamp, const cv::Mat& background, const cv::Mat& noise);
    ~BackgroundModelBuffer() override;
    BackgroundModelBuffer(const BackgroundModelBuffer&) = delete;
    BackgroundModelBuffer& operator=(const BackgroundModelBuffer&) = delete;

    uint32_t pack(uint8_t*, uint32_t) const override { return 0; }
    uint32_t unpack(const uint8_t*, uint32_t) override { return 0; }
    // Same camera and timestamp, deep copies of background and noise; the copy's
    // occluder and lists are empty.
    std::unique_ptr<Buffer> copy() const override;

    int32_t getCameraNumber() const { return cameraNumber_; }
    const cv::Mat& getBackgroundImage() const;
    const cv::Mat& getNoiseImage() const;
    const cv::Mat& getOccluder() const;
    // The occluder image as a header sharing its pixels (8-bit, one channel;
    // 0 = the camera sees the scene there).
    cv::Mat getImage() const;
    // Both copy the image (a deep copy: the caller may go on changing its own).
    void setBackgroundImage(const cv::Mat& image);
    void setOccluder(const cv::Mat& occluder);
    // Shares the occluder's data (for a mask nobody changes any more).
    void shareOccluder(const cv::Mat& occluder);

private:
    struct Images;
    std::unique_ptr<Images> images_;
    int32_t cameraNumber_ = 0;
};
