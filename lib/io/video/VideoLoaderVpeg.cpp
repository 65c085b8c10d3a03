#include "io/video/VideoLoaderVpeg.h"

#include "core/misc/log.h"
#include "io/video/JpegFrameDecoder.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

float readF32(const uint8_t* p) {
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

VideoLoaderVpeg::~VideoLoaderVpeg() { withdrawRequests(); }

bool VideoLoaderVpeg::open(const std::string& path) {
    if (!file_.open(path, 1)) return false;
    const MemoryMappedFile::Range header = file_.window(0, kHeaderSize);
    if (!header) {
        file_.close();
        return false;
    }
    const uint32_t n = readU32(header.data() + 4);
    const float fps = readF32(header.data() + 12);
    if (!std::isfinite(fps) || fps < 0 || fps > 300 || n == 0 || n > kMaxFrames) {
        file_.close();
        return false;
    }
    setFrameCount(int32_t(n));
    setFramerate(approximateRational(double(fps)));
    const MemoryMappedFile::Range index = file_.window(kHeaderSize, uint64_t(kIndexEntrySize) * n);
    if (!index) {
        file_.close();
        return false;
    }
    // Sums in 64 bits: a container past 4 GiB keeps its true offsets.
    offsets_.assign(size_t(n) + 1, 0);
    offsets_[0] = uint64_t(kIndexEntrySize) * n + kHeaderSize;
    for (uint32_t i = 0; i < n; ++i) offsets_[i + 1] = offsets_[i] + readU32(index.data() + uint64_t(kIndexEntrySize) * i + 8);
    const MemoryMappedFile::Range first = file_.window(offsets_[0], offsets_[1] - offsets_[0]);
    int w = 0, h = 0;
    bool ok = first && readJpegHeaderSize(first.data(), size_t(first.size()), w, h);
    // The stream is sized by its first frame: refuse a size no image may have
    // before any frame buffer is made for it.
    if (ok && !imageSizeAllowed(uint32_t(w), uint32_t(h))) {
        logWarning("%s: frame 0 is %dx%d, above the largest image side of %u", path.c_str(), w, h, MAX_IMAGE_SIDE);
        ok = false;
    }
    if (!ok) file_.close();
    if (ok) {
        width = uint32_t(w);
        height = uint32_t(h);
    }
    // The header and index reads mapped the file's first pages along with them.
    if (ok) file_.releaseView();
    setFilePath(path);
    setOpen(ok);
    return ok;
}

std::shared_ptr<ImageBuffer> VideoLoaderVpeg::decodeFrame(const videoframe_t& frame, int32_t level) {
    const int32_t f = frame.frame;
    if (!isEnabled() || f < 0 || f >= getFrameCount() || size_t(f) + 1 >= offsets_.size() ||
        offsets_[size_t(f) + 1] == offsets_[size_t(f)])
        return nullptr;
    const uint64_t size = offsets_[size_t(f) + 1] - offsets_[size_t(f)];
    const MemoryMappedFile::Range bytes = file_.window(offsets_[size_t(f)], size);
    // Played frames would otherwise stay resident as long as the file is open.
    const MemoryMappedFile::PagesReleasedAfterUse released{bytes};
    auto img = decodeJpegFrame(bytes.data(), size_t(bytes.size()), width, height, level, frameTimestamp(f), frame,
                               hasComputeDevices(), filePath());
    if (img) storeCurrentFrame(frame);
    return img;
}
