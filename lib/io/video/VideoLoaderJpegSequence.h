#pragma once
// Numbered JPEG files as one camera stream, decoded by TurboJPEG straight at the
// requested resolution level.
#include "io/video/SequencePattern.h"
#include "io/video/VideoLoader.h"

class VideoLoaderJpegSequence : public VideoLoader {
public:
    using VideoLoader::VideoLoader;
    ~VideoLoaderJpegSequence() override;

    bool open(const std::string& path) override;
    void close() override { setOpen(false); }
    const char* getLoaderName() override { return "JPEG Sequence Loader"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {"jpg", "jpeg"}; }
    void overrideFramerate(Rational rate) override { setFramerate(rate); }
    // Levels 0 to 4 only.
    std::vector<std::pair<int32_t, int32_t>> getScaledSizes() override;
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;

    int32_t firstIndex() const { return firstIndex_; }

private:
    SequencePattern pattern_;
    int32_t firstIndex_ = 0;
};

// Reads a whole file into bytes; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
