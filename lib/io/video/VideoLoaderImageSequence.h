#pragma once
// Numbered still images (any format OpenCV reads) as one camera stream, named by
// a pattern or by a ".pattern" file that also gives rate, range, name and serial.
#include "io/video/SequencePattern.h"
#include "io/video/VideoLoader.h"

class VideoLoaderImageSequence : public VideoLoader {
public:
    using VideoLoader::VideoLoader;
    ~VideoLoaderImageSequence() override;

    const char* getSerial() override { return serial_.c_str(); }
    const char* getName() override { return name_.c_str(); }
    bool open(const std::string& path) override;
    void close() override { setOpen(false); }
    const char* getLoaderName() override { return "Image Sequence Loader"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {"png", "tif", "bmp"}; }
    void overrideFramerate(Rational rate) override { setFramerate(rate); }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;

    const std::string& pattern() const { return pattern_.text; }
    int32_t firstIndex() const { return firstIndex_; }

private:
    SequencePattern pattern_;
    std::string name_;
    int32_t firstIndex_ = 0;
};

// The frame count of a first..last range; false when the range is empty or too long.
bool sequenceFrameCount(int32_t first, int32_t last, int32_t& count);
// Parses the pattern of a direct path for a sequence loader: false without a
// message when the path is no pattern at all, with a warning when it looks like
// one but is not usable.
bool parseSequencePath(const std::string& loader, const std::string& path, SequencePattern& out);
