/*
 * Wraps the decoder it owns: open() passes settings in and copies frame count, rate and size out,
 * and decodeFrame() forwards to it. Timestamps go the other way, as the decoder gets them from
 * this loader through a callback.
 */
#include "io/video/VideoLoaderLibAV.h"

#include "io/video/LibAVDecoder.h"

VideoLoaderLibAV::VideoLoaderLibAV(int32_t cameraNumber, int64_t startTime)
    : VideoLoader(cameraNumber, startTime), decoder_(new LibAVDecoder) {
    decoder_->timestampSource = [this](int32_t frame) { return frameTimestamp(frame); };
}

// Must come before decoder_ is destroyed, since a running request may still decode through it.
VideoLoaderLibAV::~VideoLoaderLibAV() { withdrawRequests(); }

bool VideoLoaderLibAV::open(const std::string& path) {
    decoder_->cameraNumber = getCameraNumber();
    decoder_->startTime = startTime();
    decoder_->pinnedMemory = hasComputeDevices();
    setFilePath(path);
    if (!decoder_->open(path)) return false;
    setFrameCount(decoder_->getFrameCount());
    setFramerate(decoder_->getFramerate());
    width = decoder_->getWidth();
    height = decoder_->getHeight();
    setOpen(true);
    return true;
}

void VideoLoaderLibAV::close() { decoder_->close(); }

std::shared_ptr<ImageBuffer> VideoLoaderLibAV::decodeFrame(const videoframe_t& frame, int32_t level) {
    if (!isEnabled()) return nullptr;
    auto img = decoder_->decodeFrame(frame, level);
    // Records the frame the image carries, not the one requested.
    if (img) storeCurrentFrame(img->getVideoFrame());
    return img;
}
