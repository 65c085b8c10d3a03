#pragma once
// A depth camera recorded as numbered raw files of 1920 x 1080 float32 depths,
// shown as grey levels (negative depths red) with the depths as source data.
#include "io/video/SequencePattern.h"
#include "io/video/VideoLoader.h"

class VideoLoaderRawDepthSequence : public VideoLoader {
public:
    using VideoLoader::VideoLoader;
    ~VideoLoaderRawDepthSequence() override;

    static constexpr uint32_t kWidth = 1920;
    static constexpr uint32_t kHeight = 1080;
    static constexpr uint64_t kFileSize = uint64_t(kWidth) * kHeight * 4;

    bool open(const std::string& path) override;
    void close() override { setOpen(false); }
    const char* getLoaderName() override { return "Raw Depth Sequence Loader"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {"depth_f"}; }
    void overrideFramerate(Rational rate) override { setFramerate(rate); }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;

private:
    SequencePattern pattern_;
    int32_t firstIndex_ = 0;
};

// Renders depths (kWidth x kHeight floats) as RGB: negative red, the rest grey
// between the smallest positive and the largest depth; depth 0, non-finite depths
// and frames without a depth range are black.
void renderDepthImage(const float* depth, size_t count, uint8_t* rgb);
