#pragma once
// The loader of camera streams stored as AVI files: a VideoLoader over the AVI
// stream reader, which maps and indexes the file and decodes its frames.
#include <memory>

#include "io/video/VideoLoader.h"

class AviStreamReader;

class VideoLoaderMJPEG : public VideoLoader {
public:
    VideoLoaderMJPEG(int32_t cameraNumber, int64_t startTime);
    ~VideoLoaderMJPEG() override;

    bool isDepthCamera() override;
    bool open(const std::string& path) override;
    void close() override;
    const char* getLoaderName() override { return "MJPEG Video Loader"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {"avi"}; }

    void getFrameRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h) override;
    int32_t getCompression() override;
    bool readRawFrame(int32_t frame, std::vector<uint8_t>& bytes) override;
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;

    // Switches the removal of dropped (all-magenta) frames on.
    void enableSkipDropFrames();

    AviStreamReader& reader() { return *reader_; }

private:
    void syncFrameCount();

    std::unique_ptr<AviStreamReader> reader_;
};
