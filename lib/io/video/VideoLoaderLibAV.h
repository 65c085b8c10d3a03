#pragma once
// The loader of general video files (MP4, MPEG, MXF, WebM, AVI with other codecs
// ...): a VideoLoader over the FFmpeg decoding core, which keeps one decoder
// position and serialises all decoding.
#include <memory>

#include "io/video/VideoLoader.h"

class LibAVDecoder;

class VideoLoaderLibAV : public VideoLoader {
public:
    VideoLoaderLibAV(int32_t cameraNumber, int64_t startTime);
    ~VideoLoaderLibAV() override;

    bool open(const std::string& path) override;
    // Releases the library objects; the open flag does not change.
    void close() override;
    const char* getLoaderName() override { return "LibAV Video Loader"; }
    bool canDecodeConcurrently() override { return false; }
    std::vector<std::string> getFileExtensions() override { return {"mp4", "mpg", "mv4", "mxf", "webm", "avi"}; }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;

    LibAVDecoder& decoder() { return *decoder_; }

private:
    std::unique_ptr<LibAVDecoder> decoder_;
};
