/*
 * Plays numbered .jpg files as one stream. open() works out the pattern, the index range and the
 * image size, and changes the loader only once its checks have passed. The size comes from the
 * header of the first file and is handed to the decoder with each frame. decodeFrame() turns a
 * frame number into a file name, reads that file whole and has it decoded at the requested level.
 */
#include "io/video/VideoLoaderJpegSequence.h"

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/video/JpegFrameDecoder.h"
#include "io/video/VideoLoaderImageSequence.h"
#include "platform/PlatformFiles.h"

#include <cctype>
#include <cstdio>

// The length is found by seeking to the end. After a failed read, bytes may be resized and partly
// filled, so use it only when true is returned; an empty file succeeds with an empty vector.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    int error = 0;
    FILE* f = platform::openRegularStream(path, error);
    if (!f) {
        if (error < 0) logWarning("%s: %s", path.c_str(), platform::fileErrorText(error).c_str());
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(size_t(size));
        ok = size == 0 || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    return ok;
}

// Done here, while pattern_ still exists: the base destructor runs after it is gone.
VideoLoaderJpegSequence::~VideoLoaderJpegSequence() { withdrawRequests(); }

bool VideoLoaderJpegSequence::open(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ending = path.substr(path.size() - 4);
    // tolower() is undefined for negative char values, hence the cast.
    for (char& ch : ending) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ending != ".jpg") return false; // ".jpeg" sequences go to the image-sequence loader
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
    std::vector<uint8_t> bytes;
    if (!readWholeFile(parsed.format(firstIndex), bytes)) return false;
    int w = 0, h = 0;
    if (!readJpegHeaderSize(bytes.data(), bytes.size(), w, h)) return false;
    if (!imageSizeAllowed(uint32_t(w), uint32_t(h))) {
        logWarning("%s: image is %dx%d, above the largest image side of %u", parsed.format(firstIndex).c_str(), w, h,
                   MAX_IMAGE_SIDE);
        return false;
    }
    pattern_ = parsed;
    setFrameCount(count);
    firstIndex_ = firstIndex;
    width = uint32_t(w);
    height = uint32_t(h);
    setFilePath(path);
    setOpen(true);
    return true;
}

std::vector<std::pair<int32_t, int32_t>> VideoLoaderJpegSequence::getScaledSizes() {
    auto sizes = VideoLoader::getScaledSizes();
    sizes.resize(5);
    return sizes;
}

std::shared_ptr<ImageBuffer> VideoLoaderJpegSequence::decodeFrame(const videoframe_t& frame, int32_t level) {
    if (!isEnabled() || frame.frame < 0 || frame.frame >= getFrameCount()) return nullptr;
    // Frame numbers start at 0, file numbers at firstIndex_: with a first index of 100, frame 5 is
    // file 105. The sum is made in 64 bits so that it cannot overflow.
    const std::string file = pattern_.format(int64_t(firstIndex_) + frame.frame);
    thread_local std::vector<uint8_t> bytes; // kept per thread: no allocation per frame
    if (!readWholeFile(file, bytes)) {
        logWarning("cannot open JPEG image %s", file.c_str());
        return nullptr;
    }
    auto img = decodeJpegFrame(bytes.data(), bytes.size(), width, height, level, frameTimestamp(frame.frame), frame,
                               hasComputeDevices(), filePath());
    if (img) storeCurrentFrame(frame);
    return img;
}
