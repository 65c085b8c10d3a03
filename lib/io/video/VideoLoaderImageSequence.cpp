#include "io/video/VideoLoaderImageSequence.h"

#include "core/image/ImageBufferCv.h"
#include "core/image/ImageHeader.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// OpenCV refuses some damaged files (sizes beyond its limits) by throwing; to
// the loader they are images it cannot read. OpenCV's own limits let through a
// picture of hundreds of megapixels, which it would decode whole: the size the
// header claims is checked first, and against the sequence's size when one is
// given, so that no pixel of an image the loader cannot use is decoded.
cv::Mat readImage(const std::string& file, uint32_t width = 0, uint32_t height = 0) {
    std::string why;
    ImageHeaderSize claimed;
    if (!imageFileSizeAllowed(file, why, &claimed)) {
        logWarning("%s", why.c_str());
        return cv::Mat();
    }
    // OpenCV turns a JPEG as its EXIF orientation says, after the header's size:
    // a sequence of turned pictures is the header's size across.
    const bool sequenceSize = (claimed.width == width && claimed.height == height) ||
                              (claimed.width == height && claimed.height == width);
    if (width != 0 && !sequenceSize) {
        logWarning("%s: image is %llux%llu, the sequence %ux%u", file.c_str(),
                   static_cast<unsigned long long>(claimed.width), static_cast<unsigned long long>(claimed.height),
                   width, height);
        return cv::Mat();
    }
    try {
        return cv::imread(file, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        logWarning("%s: %s", file.c_str(), e.what());
        return cv::Mat();
    }
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isAbsolute(const std::string& p) {
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() >= 2 && p[1] == ':');
}

// A whole decimal int32; false for anything else.
bool parseInt32(const std::string& text, int32_t& value) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = int32_t(v);
    return true;
}

// "num/den" exactly, else a decimal number; only finite positive rates count.
bool parseFramerate(const std::string& text, Rational& rate) {
    int64_t n = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%" SCNd64 "/%" SCNd64 "%c", &n, &d, &tail) == 2) {
        rate = makeRational(n, d);
        return rate.den != 0 && rate.num > 0;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v) || v <= 0) return false;
    rate = approximateRational(v);
    return rate.num > 0;
}

} // namespace

bool sequenceFrameCount(int32_t first, int32_t last, int32_t& count) {
    const int64_t n = int64_t(last) - int64_t(first) + 1;
    if (n <= 0 || n > INT32_MAX) return false;
    count = int32_t(n);
    return true;
}

bool parseSequencePath(const std::string& loader, const std::string& path, SequencePattern& out) {
    if (!looksLikeSequencePattern(path)) return false;
    std::string why;
    if (SequencePattern::parse(path, out, &why)) return true;
    logWarning("%s: %s is no usable sequence pattern: %s", loader.c_str(), path.c_str(), why.c_str());
    return false;
}

VideoLoaderImageSequence::~VideoLoaderImageSequence() { withdrawRequests(); }

bool VideoLoaderImageSequence::open(const std::string& path) {
    std::string patternText;
    int32_t first = -1, last = -1;
    const char* p = path.c_str();
    bool fromFile = false;
    if (path.size() >= 8 && endsWith(path, "pattern")) {
        fromFile = true;
        ShotMetaData meta;
        const bool read = FileSystemDatabase::readMetaData(path, meta);
        auto it = meta.find("Pattern");
        if (!read || it == meta.end()) {
            logWarning("%s: invalid pattern file. Missing \"Pattern\" field", p);
        } else {
            patternText = it->second;
            // A relative pattern names files beside the ".pattern" file.
            if (!isAbsolute(patternText) && path.find_last_of("/\\") != std::string::npos)
                patternText = sequenceDirectory(path) + patternText;
            auto fr = meta.find("Framerate");
            if (fr == meta.end()) {
                logWarning("%s: it is highly recommended to add \"Framerate\" field", p);
            } else {
                Rational rate;
                if (parseFramerate(fr->second, rate))
                    setFramerate(rate);
                else
                    logWarning("%s: \"Framerate\" should be a fraction (e.g. 30/1) or a floating point number (e.g. "
                               "12.5)",
                               p);
            }
            auto readIndex = [&](const char* key, int32_t& value) {
                auto e = meta.find(key);
                if (e == meta.end()) {
                    logNote("%s: it is recommended to add \"%s\" field", p, key);
                    return;
                }
                int32_t v = -1;
                if (!parseInt32(e->second, v) || v < 0) {
                    logWarning("%s: \"%s\" must be a positive integer", p, key);
                    v = -1; // a negative file number names no file
                }
                value = v;
            };
            readIndex("FirstImage", first);
            readIndex("LastImage", last);
            auto serial = meta.find("Serial");
            if (serial != meta.end()) serial_ = serial->second;
            auto name = meta.find("Name");
            if (name != meta.end()) name_ = name->second;
        }
    } else {
        patternText = path;
    }

    SequencePattern parsed;
    if (fromFile) {
        if (patternText.empty()) return false;
        std::string why;
        if (!SequencePattern::parse(patternText, parsed, &why)) {
            logWarning("%s: invalid \"Pattern\" %s: %s", p, patternText.c_str(), why.c_str());
            return false;
        }
    } else if (!parseSequencePath(getLoaderName(), patternText, parsed)) {
        return false;
    }
    if (first == -1 && last == -1) {
        try {
            findImageSequenceRange(patternText, first, last);
        } catch (const VellimException&) {
            return false;
        }
    }
    if (first == -1) return false;
    if (last < first) {
        logWarning("%s: FirstImage (%d) > LastImage (%d)", p, first, last);
        return false;
    }
    int32_t count = 0;
    if (!sequenceFrameCount(first, last, count)) return false;
    const std::string firstFile = parsed.format(first);
    cv::Mat image = readImage(firstFile);
    if (image.empty()) {
        logWarning("%s: cannot load first image from %s", p, firstFile.c_str());
        return false;
    }
    pattern_ = parsed;
    setFrameCount(count);
    firstIndex_ = first;
    width = uint32_t(image.cols);
    height = uint32_t(image.rows);
    setOpen(true);
    setFilePath(patternText);
    return true;
}

std::shared_ptr<ImageBuffer> VideoLoaderImageSequence::decodeFrame(const videoframe_t& frame, int32_t level) {
    if (!isEnabled() || frame.frame < 0 || frame.frame >= getFrameCount()) return nullptr;
    const std::string file = pattern_.format(int64_t(firstIndex_) + frame.frame);
    cv::Mat image = readImage(file, width, height);
    if (image.empty()) {
        logWarning("unable to load %s", file.c_str());
        return nullptr;
    }
    // The stream's size comes from its first file; a file of another size would be
    // read past its end.
    if (uint32_t(image.cols) != width || uint32_t(image.rows) != height) {
        logWarning("%s: image is %dx%d, the sequence %ux%u", file.c_str(), image.cols, image.rows, width, height);
        return nullptr;
    }
    storeCurrentFrame(frame);
    int64_t w = width, h = height;
    if (level > 0) {
        w = (w + (int64_t(1) << level) - 1) >> level;
        h = (h + (int64_t(1) << level) - 1) >> level;
    } else if (level < 0) {
        w <<= -level;
        h <<= -level;
    }
    if (level != 0) cv::resize(image, image, cv::Size(int(w), int(h)), 0, 0, cv::INTER_AREA);
    // Converted straight into the frame's memory: a large image is held twice
    // (decoded and converted) instead of three times.
    auto img = ImageBuffer::create(uint32_t(w), uint32_t(h), false, frameTimestamp(frame.frame), frame, level,
                                   hasComputeDevices());
    cv::Mat rgb(int(h), int(w), CV_8UC3, img->getCpuDataForWriting(), size_t(w) * 3);
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    image.release();
    img->setHasData(true);
    img->setCreationTime(getTime());
    return img;
}
