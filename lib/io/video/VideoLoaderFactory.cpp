#include "io/video/VideoLoaderFactory.h"

#include <sys/stat.h>

#include <cctype>

#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoaderImageSequence.h"
#include "io/video/VideoLoaderJpegSequence.h"
#include "io/video/VideoLoaderLibAV.h"
#include "io/video/VideoLoaderMJPEG.h"
#include "io/video/VideoLoaderRawDepthSequence.h"
#include "io/video/VideoLoaderVpeg.h"
#include "platform/PlatformFiles.h"

VideoLoaderDummy::VideoLoaderDummy(int32_t cameraNumber, int64_t startTime, Rational frameRate, int32_t frameCount)
    : VideoLoader(cameraNumber, startTime) {
    setFramerate(frameRate);
    setFrameCount(frameCount);
}

bool VideoLoaderDummy::open(const std::string&) {
    logWarning("using dummy video loader for camera %d", deviceNumber());
    setFramerate(Rational{1, 1});
    width = 0;
    height = 0;
    setFrameCount(0);
    setOpen(true);
    return true;
}

std::shared_ptr<ImageBuffer> VideoLoaderDummy::decodeFrame(const videoframe_t&, int32_t) { return nullptr; }

namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

bool endsWithStillImage(const std::string& path) {
    if (path.size() <= 3) return false;
    static const char* const kStill[] = {".jpg", ".JPG", ".png", ".PNG", ".exr", ".EXR", ".dpx", ".DPX"};
    for (const char* e : kStill)
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, e) == 0) return true;
    return false;
}

// A ".pattern" file whose "Pattern" names a video file redirects to that file; a
// sequence pattern is left to the sequence loaders, which read the file themselves.
std::string followPatternFile(const std::string& path) {
    if (path.size() < 8 || path.compare(path.size() - 7, 7, "pattern") != 0) return path;
    int error = 0;
    if (!platform::isRegularFile(path, error)) return path; // not an error: tried as it is
    ShotMetaData meta;
    if (!FileSystemDatabase::readMetaData(path, meta)) return path;
    const auto it = meta.find("Pattern");
    if (it == meta.end()) return path;
    const size_t dot = it->second.rfind('.');
    if (dot == std::string::npos || !isVideoExtension(it->second.substr(dot + 1))) return path;
    return it->second;
}

template <class Loader>
std::unique_ptr<VideoLoader> tryLoader(const std::string& path, int32_t cameraNumber, int64_t startTime) {
    std::unique_ptr<VideoLoader> loader(new Loader(cameraNumber, startTime));
    loader->setFramerate(Rational{30, 1});
    if (loader->open(path)) return loader;
    return nullptr;
}

std::unique_ptr<VideoLoader> placeholder(int32_t cameraNumber, int64_t startTime, bool allowPlaceholder) {
    if (!allowPlaceholder) return nullptr;
    return std::unique_ptr<VideoLoader>(new VideoLoaderDummy(cameraNumber, startTime, Rational{50, 1}, 0));
}

} // namespace

bool isVideoExtension(const std::string& ext) {
    static const char* const kVideo[] = {"avi", "mp4", "mpg",  "mpeg", "mov", "fcf", "r3d", "mts",
                                         "wmv", "mxf", "flv",  "vpeg", "vp8", "vp9", "av1", "webm"};
    for (const char* v : kVideo)
        if (equalsIgnoringCase(ext, v)) return true;
    return false;
}

std::unique_ptr<VideoLoader> createVideoLoader(std::string path, int32_t cameraNumber, int64_t startTime,
                                               bool allowPlaceholder) {
    path = followPatternFile(path);

    if (auto l = tryLoader<VideoLoaderJpegSequence>(path, cameraNumber, startTime)) return l;
    if (auto l = tryLoader<VideoLoaderImageSequence>(path, cameraNumber, startTime)) return l;
    if (auto l = tryLoader<VideoLoaderRawDepthSequence>(path, cameraNumber, startTime)) return l;

    // A single still image is no stream; neither is a path that names nothing.
    if (endsWithStillImage(path)) return placeholder(cameraNumber, startTime, allowPlaceholder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return placeholder(cameraNumber, startTime, allowPlaceholder);
    // The decoders below open the path themselves, FFmpeg with an open that
    // waits for a FIFO's writer: only a regular file reaches them.
    int error = 0;
    if (!platform::isRegularFile(path, error)) {
        logWarning("Failed to open video %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
        return placeholder(cameraNumber, startTime, allowPlaceholder);
    }

    // The vpeg probe checks its own header strictly and comes before FFmpeg, whose
    // JPEG demuxer would also take a vpeg file but lose its frame rate.
    if (auto l = tryLoader<VideoLoaderMJPEG>(path, cameraNumber, startTime)) return l;
    if (auto l = tryLoader<VideoLoaderVpeg>(path, cameraNumber, startTime)) return l;
    if (auto l = tryLoader<VideoLoaderLibAV>(path, cameraNumber, startTime)) return l;

    if (!allowPlaceholder) return nullptr;
    logWarning("Failed to open video %s, no decoder found.", path.c_str());
    return placeholder(cameraNumber, startTime, allowPlaceholder);
}
