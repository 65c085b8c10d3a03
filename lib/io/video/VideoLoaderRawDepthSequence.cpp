/*
 * Turns numbered raw float depth files into viewable images. open() finds the index range and
 * takes the fixed frame size, as the files are read as bare floats. decodeFrame() reads one file
 * into a matrix, attaches it to a full-size image and renders it as RGB; for a smaller level that
 * rendering is then shrunk. The grey range is worked out anew for each frame, so the same depth
 * can look different in two frames.
 */
#include "io/video/VideoLoaderRawDepthSequence.h"

#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "io/video/VideoLoaderImageSequence.h"
#include "platform/PlatformFiles.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

void renderDepthImage(const float* depth, size_t count, uint8_t* rgb) {
    float maxDepth = 0, minDepth = FLT_MAX;
    for (size_t i = 0; i < count; ++i) {
        const float v = depth[i];
        // NaN and infinities would spoil the range, so they take no part in it.
        if (!std::isfinite(v)) continue;
        if (v > maxDepth) maxDepth = v;
        if (v > 0 && v < minDepth) minDepth = v;
    }
    // False when the positive depths are all equal or there are none, which also avoids a division
    // by zero. Depths from 1 to 3 give a scale of 127.5, so depth 2 becomes 127 after truncation.
    const bool ranged = maxDepth > minDepth;
    const double scale = ranged ? 255.0 / (double(maxDepth) - double(minDepth)) : 0.0;
    for (size_t i = 0; i < count; ++i) {
        const float v = depth[i];
        uint8_t* p = rgb + 3 * i;
        if (v < 0) {
            p[0] = 255;
            p[1] = 0;
            p[2] = 0;
            continue;
        }
        double g = ranged && std::isfinite(v) ? (double(v) - minDepth) * scale : 0.0;
        // Depth 0 lies below the smallest positive depth, so its value is negative here and is
        // clamped to black.
        if (!(g > 0)) g = 0;
        if (g > 255) g = 255;
        p[0] = p[1] = p[2] = uint8_t(g);
    }
}

VideoLoaderRawDepthSequence::~VideoLoaderRawDepthSequence() { withdrawRequests(); }

bool VideoLoaderRawDepthSequence::open(const std::string& path) {
    SequencePattern parsed;
    if (!parseSequencePath(getLoaderName(), path, parsed)) return false;
    int32_t firstIndex = -1, lastIndex = -1;
    try {
        findImageSequenceRange(path, firstIndex, lastIndex);
    } catch (const VellimException&) {
        return false;
    }
    if (firstIndex == -1) return false;
    VELLIM_CHECK(firstIndex <= lastIndex);
    int32_t count = 0;
    if (!sequenceFrameCount(firstIndex, lastIndex, count)) return false;
    struct stat st;
    if (::stat(parsed.format(firstIndex).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    pattern_ = parsed;
    setFrameCount(count);
    firstIndex_ = firstIndex;
    width = kWidth;
    height = kHeight;
    setOpen(true);
    setFilePath(path);
    return uint64_t(st.st_size) == kFileSize;
}

std::shared_ptr<ImageBuffer> VideoLoaderRawDepthSequence::decodeFrame(const videoframe_t& frame, int32_t level) {
    if (!isEnabled() || frame.frame < 0 || frame.frame >= getFrameCount()) return nullptr;
    if (level < 0 || level > 5) return nullptr; // an enlarged 1920-wide image cannot be made
    int error = 0;
    FILE* f = platform::openRegularStream(pattern_.format(int64_t(firstIndex_) + frame.frame), error);
    if (!f) return nullptr;
    cv::Mat depth(int(height), int(width), CV_32FC1);
    const size_t count = size_t(width) * height;
    const size_t got = std::fread(depth.data, sizeof(float), count, f);
    std::fclose(f);
    // A file shorter than one full frame gives no image.
    if (got < count) return nullptr;
    const int64_t ts = frameTimestamp(frame.frame);
    auto full = ImageBuffer::create(width, height, false, ts, frame, FULL, hasComputeDevices());
    full->fromOpenCV(depth, SOURCE_FLOAT_IMAGE, true, true);
    renderDepthImage(reinterpret_cast<const float*>(depth.data), count, full->getCpuDataForWriting());
    if (level == FULL) {
        full->setHasData(true);
        full->setCreationTime(getTime());
        return full;
    }
    int64_t w = width, h = height;
    if (level > 0) {
        // Rounds up, so that a partial last row or column still counts: at level 4, 1080 rows
        // become (1080 + 15) >> 4 = 68, not 67.
        w = (w + (int64_t(1) << level) - 1) >> level;
        h = (h + (int64_t(1) << level) - 1) >> level;
    } else {
        w <<= -level;
        h <<= -level;
    }
    auto reduced = ImageBuffer::create(uint32_t(w), uint32_t(h), false, ts, frame, level, hasComputeDevices());
    // Both matrices are only views of the images' buffers, so resize() writes straight into
    // reduced. dst must already have the size asked for, or OpenCV would allocate a new buffer and
    // leave reduced unfilled.
    cv::Mat src(int(height), int(width), CV_8UC3, full->getCpuDataForWriting(), size_t(width) * 3);
    cv::Mat dst(int(h), int(w), CV_8UC3, reduced->getCpuDataForWriting(), size_t(w) * 3);
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
    reduced->setHasData(true);
    reduced->setCreationTime(getTime());
    return reduced;
}
