/*
 * Connects the loader interface to the AVI reader it owns. open() copies the stream's size, rate,
 * frame count and camera identity into the loader, while frame reads go through to the reader. The
 * reader's count can shrink during reading, so both ways of reading a frame copy it back
 * afterwards.
 */
#include "io/video/VideoLoaderMJPEG.h"

#include "io/video/AviStreamReader.h"

VideoLoaderMJPEG::VideoLoaderMJPEG(int32_t cameraNumber, int64_t startTime)
    : VideoLoader(cameraNumber, startTime), reader_(new AviStreamReader) {
    // Frames carry the loader's timestamps, so a frame rate set on the loader
    // moves them too.
    reader_->timestampSource = [this](int32_t frame) { return frameTimestamp(frame); };
}

// Requests decode through reader_, so they are withdrawn before it is destroyed.
VideoLoaderMJPEG::~VideoLoaderMJPEG() { withdrawRequests(); }

bool VideoLoaderMJPEG::isDepthCamera() { return reader_->isDepthStream(); }

bool VideoLoaderMJPEG::open(const std::string& path) {
    reader_->startTime = startTime();
    reader_->pinnedMemory = hasComputeDevices();
    // On failure the loader's own path, count and size stay as they were.
    if (!reader_->open(path)) return false;
    setFilePath(path);
    setFrameCount(reader_->getFrameCount());
    setFramerate(reader_->getFramerate());
    width = reader_->getWidth();
    height = reader_->getHeight();
    manufacturer_ = reader_->getManufacturer();
    model_ = reader_->getModel();
    serial_ = reader_->getSerial();
    setOpen(true);
    return true;
}

void VideoLoaderMJPEG::close() {
    reader_->close();
    setOpen(false);
}

void VideoLoaderMJPEG::getFrameRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
    reader_->getFrameRect(x, y, w, h);
}

int32_t VideoLoaderMJPEG::getCompression() { return reader_->getCompression(); }

// Removing dropped frames shortens the stream while it is read.
void VideoLoaderMJPEG::syncFrameCount() {
    // Compared first, so setFrameCount() runs only on a real change.
    const int32_t n = reader_->getFrameCount();
    if (n != getFrameCount()) setFrameCount(n);
}

bool VideoLoaderMJPEG::readRawFrame(int32_t frame, std::vector<uint8_t>& bytes) {
    if (!isEnabled()) return false;
    const bool ok = reader_->readRawFrame(frame, bytes);
    syncFrameCount();
    return ok;
}

std::shared_ptr<ImageBuffer> VideoLoaderMJPEG::decodeFrame(const videoframe_t& frame, int32_t level) {
    if (!isEnabled()) return nullptr;
    auto img = reader_->decodeFrame(frame, level);
    // Runs even when no image came back, since the attempt itself may have shortened the stream.
    syncFrameCount();
    storeCurrentFrame(reader_->lastFrameRead());
    return img;
}

void VideoLoaderMJPEG::enableSkipDropFrames() {
    reader_->enableSkipDropFrames(); // notes it in the log
}
