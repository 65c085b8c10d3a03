#pragma once
// Choosing the loader of a camera stream file, and the placeholder camera used
// where a stream is missing or unreadable.
#include <memory>
#include <string>

#include "io/video/VideoLoader.h"

// A camera with a frame rate but no frames, so that a shot with a missing stream
// still opens with the right number of cameras.
class VideoLoaderDummy : public VideoLoader {
public:
    VideoLoaderDummy(int32_t cameraNumber, int64_t startTime) : VideoLoader(cameraNumber, startTime) {}
    VideoLoaderDummy(int32_t cameraNumber, int64_t startTime, Rational frameRate, int32_t frameCount);
    ~VideoLoaderDummy() override { withdrawRequests(); }

    bool open(const std::string& path) override;
    void close() override {}
    const char* getLoaderName() override { return "DummyVideoLoader"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    void overrideFramerate(Rational) override {}
    // Placeholders never have a frame size, so there is never an image.
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;
};

// An opened loader for the stream file (AVI, other video files, vpeg, JPEG, image
// and raw depth sequences, ".pattern" files naming a sequence or a video), trying
// the loaders in a fixed order. Where none accepts the path: a placeholder when
// allowPlaceholder is set, else null.
std::unique_ptr<VideoLoader> createVideoLoader(std::string path, int32_t cameraNumber, int64_t startTime,
                                               bool allowPlaceholder);

// Whether an extension (without the dot, any ASCII case) names a video container
// or codec file rather than a still image or a sequence.
bool isVideoExtension(const std::string& ext);
