/*
 * Turns one complete JPEG image into an RGB ImageBuffer at a resolution level, writing levels 0 to
 * 3 straight into the image's memory. The checks run from cheap to costly: level, decompressor,
 * data, stream size, then the frame's own header, and the image is allocated once they have all
 * passed. Level 4 takes a detour through a temporary 1/8 picture that is then halved. The
 * decompressor belongs to the calling thread, so decodes on different threads share no state here.
 */
#include "io/video/JpegFrameDecoder.h"

#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

namespace {

// Owns one TurboJPEG handle and frees it with the object. The handle is null when the library
// could not create it, so it has to be checked before use.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

// One decompressor per thread: decodes keep no state in a loader, so several
// threads still decode one stream at once, and playback does not pay for a new
// decompressor (and its working memory) per frame.
Decompressor& threadDecompressor() {
    thread_local Decompressor tj;
    // A creation that failed earlier on this thread is tried again at the next decode.
    if (!tj.handle) tj.handle = tjInitDecompress();
    return tj;
}

// Divides by 2^level, rounding up as TurboJPEG does for its scaled sizes: 1081 at level 3 gives
// (1081 + 7) >> 3 = 136. The sum is taken in 64 bits so that a value near the 32-bit limit does
// not wrap.
uint32_t ceilShift(uint32_t v, int level) { return uint32_t((uint64_t(v) + (uint64_t(1) << level) - 1) >> level); }

} // namespace

bool readJpegHeaderSize(const uint8_t* data, size_t size, int& width, int& height) {
    if (!data || size == 0) return false;
    Decompressor tj;
    if (!tj.handle) {
        logWarning("cannot init JPEG decompressor: %s", tjGetErrorStr2(nullptr));
        return false;
    }
    int subsampling = 0, colorspace = 0;
    return tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                               &colorspace) == 0 &&
           width > 0 && height > 0;
}

std::shared_ptr<ImageBuffer> decodeJpegFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                             int32_t level, int64_t timestamp, videoframe_t frame, bool pinned,
                                             const std::string& path) {
    if (level < 0 || level > 4) {
        logWarning("%s: JPEG frames decode at levels 0 to 4, not %d", path.c_str(), level);
        return nullptr;
    }
    // TurboJPEG is asked for 1/8 at the smallest here, so 1/16 needs a second step.
    const bool huge = level == 4;
    Decompressor& tj = threadDecompressor();
    if (!tj.handle) {
        logWarning("cannot init JPEG decompressor: %s", tjGetErrorStr2(nullptr));
        return nullptr;
    }
    const char* failure = huge ? "decompressing huge JPEG %s failed: %s" : "decompressing JPEG %s failed: %s";
    if (!data || size == 0) {
        logWarning(failure, path.c_str(), "no frame data");
        return nullptr;
    }
    if (!imageSizeAllowed(width, height)) {
        logWarning("%s: frame %d: a stream of %ux%u pixels exceeds the largest image side of %u", path.c_str(),
                   frame.frame, width, height, MAX_IMAGE_SIDE);
        return nullptr;
    }
    // Every frame must have the stream's size: the output buffers are sized by it.
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(size), &w, &h, &subsampling, &colorspace) != 0) {
        logWarning(failure, path.c_str(), tjGetErrorStr2(tj.handle));
        return nullptr;
    }
    if (uint32_t(w) != width || uint32_t(h) != height) {
        logWarning("%s: frame %d is %dx%d, the stream %ux%u", path.c_str(), frame.frame, w, h, width, height);
        return nullptr;
    }
    // A 1920x1080 stream at level 4 gives a 120x68 image from a 240x135 decode; at levels 0 to 3
    // both sizes are the same.
    const uint32_t outW = ceilShift(width, level), outH = ceilShift(height, level);
    const uint32_t decW = huge ? ceilShift(width, 3) : outW, decH = huge ? ceilShift(height, 3) : outH;
    std::shared_ptr<ImageBuffer> img = ImageBuffer::create(outW, outH, false, timestamp, frame, level, pinned);
    cv::Mat temporary;
    uint8_t* target;
    if (huge) {
        temporary.create(int(decH), int(decW), CV_8UC3);
        target = temporary.data;
    } else {
        target = img->getCpuDataForWriting();
    }
    // TurboJPEG also reports an error for damage it could decode past. Such a picture is kept, and
    // the frame fails when the error is fatal.
    if (tjDecompress2(tj.handle, data, static_cast<unsigned long>(size), target, int(decW), int(decW * 3), int(decH),
                      TJPF_RGB, TJFLAG_FASTDCT) != 0 &&
        tjGetErrorCode(tj.handle) == TJERR_FATAL) {
        logWarning(failure, path.c_str(), tjGetErrorStr2(tj.handle));
        return nullptr;
    }
    if (huge) {
        // This matrix wraps the image's own memory. As its size and type already match, cv::resize
        // writes into it instead of allocating a new one.
        cv::Mat out(int(outH), int(outW), CV_8UC3, img->getCpuDataForWriting(), size_t(outW) * 3);
        cv::resize(temporary, out, out.size(), 0, 0, cv::INTER_AREA);
    }
    img->setHasData(true);
    img->setCreationTime(getTime());
    return img;
}
