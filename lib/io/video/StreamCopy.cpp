/*
 * Copies a frame range between AVI files by passing each stored chunk from the loader straight to
 * the writer. The stream's coding is first translated into the writer's encoding and source type,
 * and a coding without a translation ends the copy before any writer exists. Device texts and crop
 * rectangle are set ahead of the first frame. The loop stops at the first failure, the file is
 * closed in either case, and a system write error then outranks the other results.
 */
#include "io/video/StreamCopy.h"

#include <cstdint>
#include <vector>

#include "core/image/ImageBuffer.h"
#include "core/misc/log.h"
#include "io/video/AviStreamReader.h"
#include "io/video/VideoLoaderMJPEG.h"
#include "io/video/VideoWriter.h"

const char* const STREAM_COPY_SOFTWARE_NAME = "Orvanti Viewer";

namespace {

// How the chunks of a stream are handed to the writer unchanged: the writer's
// encoding and the source type that describe them. False for codings whose
// chunks cannot stand on their own (delta-coded frames) or that the writer
// cannot describe.
bool chunkCoding(VideoLoaderMJPEG& loader, int32_t& encoding, uint32_t& sourceType) {
    const int32_t coding = loader.getCompression();
    const uint32_t bayer = loader.reader().getBayerSourceType();
    // Clearing the two lowest bits accepts four consecutive type values starting at
    // SOURCE_BAYER_GR8 as one group.
    const auto isBayer8 = [](uint32_t t) { return (t & ~3u) == uint32_t(SOURCE_BAYER_GR8); };
    if (coding == AVI_CODING_MJPEG) {
        encoding = ENCODING_MJPEG;
        sourceType = JPEG;
    } else if (isBayer8(uint32_t(coding))) {
        encoding = ENCODING_BAYER;
        sourceType = uint32_t(coding);
    } else if (coding == AVI_CODING_CBYR && isBayer8(bayer)) {
        encoding = ENCODING_CBYR;
        sourceType = bayer;
    } else if (coding == AVI_CODING_DEPTH16 || coding == AVI_CODING_DEPTH8) {
        encoding = coding == AVI_CODING_DEPTH16 ? ENCODING_DEPTH16 : ENCODING_DEPTH8;
        sourceType = SOURCE_FLOAT_IMAGE;
    } else {
        return false;
    }
    return true;
}

} // namespace

StreamCopy copyStream(VideoLoaderMJPEG& loader, const std::string& path, int in, int out,
                      const std::string& softwareVersion, int* systemError) {
    if (systemError) *systemError = 0;
    int32_t encoding = ENCODING_MJPEG;
    uint32_t sourceType = JPEG;
    if (!chunkCoding(loader, encoding, sourceType)) {
        logWarning("Stream copy: the frames of %s (coding %d) cannot be copied one by one; %s is not written",
                   loader.getFilename().c_str(), int(loader.getCompression()), path.c_str());
        return StreamCopy::notCopied;
    }
    VideoWriterMJPEG writer(path, loader.getFramerate());
    if (!writer.isOpen()) {
        // The writer has said why.
        if (systemError) *systemError = writer.openError();
        // An open failure without a system error number counts as notCopied, not as refused.
        return writer.openError() ? StreamCopy::refused : StreamCopy::notCopied;
    }
    writer.encoding = encoding;
    writer.softwareName = STREAM_COPY_SOFTWARE_NAME;
    writer.softwareVersion = softwareVersion;
    // A stream keeps the recording camera's name in its manufacturer field.
    const auto text = [](const char* t) { return std::string(t ? t : ""); };
    writer.cameraManufacturer = text(loader.getManufacturer());
    writer.cameraSerial = text(loader.getSerial());
    writer.cameraModel = text(loader.getModel());
    int32_t left = 0, top = 0, width = 0, height = 0;
    loader.getFrameRect(left, top, width, height);
    writer.setFrameRect(left, top, width, height);

    const int32_t frameWidth = loader.getWidth(), frameHeight = loader.getHeight();
    std::vector<uint8_t> bytes;
    StreamCopy result = StreamCopy::copied;
    // Frames are consecutive from in, so f - in is the number already written when frame f fails:
    // with in 10 and a failure at 13, three frames are in the file.
    for (int f = in; f <= out; ++f) {
        if (!loader.readRawFrame(f, bytes)) {
            logWarning("Stream copy: frame %d of %s cannot be read; %s ends after %d frames", f,
                       loader.getFilename().c_str(), path.c_str(), f - in);
            result = StreamCopy::short_;
            break;
        }
        if (!writer.writeFrame(bytes.data(), bytes.size(), frameWidth, frameHeight, sourceType)) {
            logWarning("Stream copy: frame %d could not be written to %s; the file ends after %d frames", f,
                       path.c_str(), f - in);
            result = StreamCopy::short_;
            break;
        }
    }
    // Also reached after a break, so the count passed is that of the frames really written rather
    // than the length of the range.
    if (!writer.close(writer.getFramesWritten())) {
        logWarning("Stream copy: could not finish %s", path.c_str());
        result = StreamCopy::short_;
    }
    // Asked only after close, so an error recorded up to that point is seen; it replaces even a
    // result of copied or short_.
    if (writer.writeError()) {
        if (systemError) *systemError = writer.writeError();
        return StreamCopy::refused;
    }
    return result;
}

