/*
 * Serves video frames by camera, frame number, resolution level and undistortion, through one
 * least-recently-used cache shared by all loaders in the process. A request goes through getImage,
 * which takes a cached image, scales down a finer cached one, or decodes, and then applies
 * debayering, undistortion and colour correction in finish before the result is cached. Frames
 * recognised as dropped are replaced by copies of the last good frame before them. Each loader has
 * its own owner number in the cache keys, which lets its destructor remove just its own frames.
 * The base class DataLoader holds the path, rate and current frame, and withdraws a loader's
 * scheduled requests before the loader goes away.
 */
#include "io/video/VideoLoader.h"

#include "core/image/ImageBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/FrameReadAhead.h"
#include "io/video/VideoLoaderScheduler.h"
#include "platform/PlatformFiles.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <list>
#include <map>

namespace {

std::atomic<uint64_t> decodedFrames{0};

// --- frame cache --------------------------------------------------------------

struct FrameCache {
    struct Entry {
        // List iterators stay valid when other nodes move or go, so an entry reaches its place in
        // the recency list without a search.
        std::list<FrameCacheKey>::iterator position;
        std::shared_ptr<Buffer> buffer;
        int64_t bytes = 0;
    };
    // Guards all fields below. recency and index hold the same keys, count is their number and
    // total the sum of the entries' bytes; each change has to update all four.
    std::mutex lock;
    std::list<FrameCacheKey> recency; // most recent first
    std::map<FrameCacheKey, Entry> index;
    int32_t count = 0;
    int32_t maxCount = kFrameCacheEntries;
    int64_t total = 0;
    int64_t maxBytes = kFrameCacheBytes;

    // The caller holds the lock. Dropping the entry releases only the cache's reference, so an
    // image still in use elsewhere lives on.
    void evictOldest() {
        if (recency.empty()) return;
        auto it = index.find(recency.back());
        if (it != index.end()) {
            total -= it->second.bytes;
            index.erase(it);
        }
        recency.pop_back();
        --count;
    }
};

FrameCache& cache() {
    static FrameCache* c = new FrameCache; // outlives loaders destroyed at exit
    return *c;
}

// Puts the camera in the upper and the frame in the lower 32 bits, so both fit one atomic and a
// reader never sees the camera of one update with the frame of another. Camera 2, frame 5 gives
// 0x0000000200000005. The casts to uint32_t keep a negative frame from spilling its sign bits into
// the camera half.
uint64_t packFrame(const videoframe_t& f) { return (uint64_t(uint32_t(f.camera)) << 32) | uint32_t(f.frame); }
videoframe_t unpackFrame(uint64_t v) {
    videoframe_t f;
    f.camera = int32_t(uint32_t(v >> 32));
    f.frame = int32_t(uint32_t(v));
    return f;
}

// Divides by 2 to the power of level, rounding up: 1080 at level 4 is (1080 + 15) >> 4 = 68, where
// plain division would give 67.
int64_t ceilShift(int64_t v, int level) { return (v + (int64_t(1) << level) - 1) >> level; }

// Full-resolution value at a level: divided (rounded up) for L >= 0, multiplied below.
int32_t atLevel(int32_t v, int32_t level) {
    // The shift is capped so that an extreme level stays within the width of the type.
    if (level >= 0) return int32_t(ceilShift(v, std::min(level, 30)));
    // Level -1 doubles the value and -2 quadruples it; levels below -8 count as -8.
    return int32_t(int64_t(v) << std::min(-level, 8));
}

// Numbers are handed out once and never reused, so two loaders on the same file do not share cache
// entries.
std::atomic<uint64_t> nextCacheOwner{1};
std::atomic<uint64_t> imagesUndistorted{0};

} // namespace

// Bit 0 holds the undistort flag, bits 1 to 7 the level and the bits from 8 up the frame.
// Undistorted frame 10 at level 1 gives 1 + 2 + 2560 = 2563. Seven bits keep the levels -8 to 8
// apart, negative ones wrapping to the top: -1 is stored as 127.
uint64_t frameCacheKey(bool undistort, int32_t level, int32_t frame) {
    return (undistort ? 1u : 0u) | (uint64_t(uint32_t(level) & 0x7f) << 1) | (uint64_t(uint32_t(frame)) << 8);
}

std::shared_ptr<Buffer> frameCacheLookup(const FrameCacheKey& key) {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    auto it = c.index.find(key);
    if (it == c.index.end()) return nullptr;
    // splice moves the node to the front without copying it, so the stored iterator remains valid.
    c.recency.splice(c.recency.begin(), c.recency, it->second.position);
    return it->second.buffer;
}

// A key that is already present keeps its old buffer and only becomes the most recent; to replace
// an image, erase the key first. The size is the caller's figure and is not measured here. Old
// entries are evicted before the new one goes in, until the total including it is strictly below
// the byte limit: with a limit of 100 and a total of 70, adding 30 still evicts.
void frameCacheInsert(const FrameCacheKey& key, const std::shared_ptr<Buffer>& buffer, int64_t bytes) {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    auto it = c.index.find(key);
    if (it != c.index.end()) {
        c.recency.splice(c.recency.begin(), c.recency, it->second.position);
        return;
    }
    // One image that alone reaches a limit would empty the cache and still not fit.
    if (bytes >= c.maxBytes || c.maxCount <= 0) return;
    while (c.count >= c.maxCount && c.count > 0) c.evictOldest();
    while (c.total + bytes >= c.maxBytes && c.count > 0) c.evictOldest();
    c.recency.push_front(key);
    FrameCache::Entry e;
    e.position = c.recency.begin();
    e.buffer = buffer;
    e.bytes = bytes;
    c.index.emplace(key, std::move(e));
    c.total += bytes;
    ++c.count;
}

// Unlike a lookup, this leaves the recency order as it is.
bool frameCacheContains(const FrameCacheKey& key) {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    return c.index.count(key) != 0;
}

void frameCacheErase(const FrameCacheKey& key) {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    auto it = c.index.find(key);
    if (it == c.index.end()) return;
    // The bytes and the list node are dealt with first, because both are reached through the index
    // entry that is erased next.
    c.total -= it->second.bytes;
    c.recency.erase(it->second.position);
    c.index.erase(it);
    --c.count;
}

void frameCacheEraseOwner(uint64_t owner) {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    // Relies on keys being ordered by owner first, so that one owner's entries form a single run
    // starting at key 0. erase returns the next entry, which keeps the walk valid.
    auto it = c.index.lower_bound(FrameCacheKey{owner, 0});
    while (it != c.index.end() && it->first.owner == owner) {
        c.total -= it->second.bytes;
        c.recency.erase(it->second.position);
        it = c.index.erase(it);
        --c.count;
    }
}

int32_t frameCacheMaxEntries() {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    return c.maxCount;
}

int64_t frameCacheMaxBytes() {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    return c.maxBytes;
}

// Takes effect at once by evicting the oldest entries. A limit of 0 or less empties the cache and
// makes later inserts do nothing.
void setFrameCacheMaxEntries(int32_t n) {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    c.maxCount = n;
    while (c.count > std::max(n, 0)) c.evictOldest();
}

// A total exactly at the new limit is kept here, whereas an insert only stops evicting below it.
void setFrameCacheMaxBytes(int64_t n) {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    c.maxBytes = n;
    while (c.total > n && c.count > 0) c.evictOldest();
}

void clearFrameCache() {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    c.recency.clear();
    c.index.clear();
    c.count = 0;
    c.total = 0;
}

int32_t frameCacheEntryCount() {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    return c.count;
}

int64_t frameCacheByteTotal() {
    FrameCache& c = cache();
    std::lock_guard<std::mutex> l(c.lock);
    return c.total;
}

uint64_t VideoLoader::undistortedImageCount() { return imagesUndistorted.load(std::memory_order_relaxed); }

// --- DataLoader -----------------------------------------------------------------

DataLoader::DataLoader(int32_t cameraNumber, const std::string& name) : CameraBase(cameraNumber, name) {
    videoframe_t f;
    f.camera = cameraNumber;
    f.frame = 0;
    currentFrame_.store(packFrame(f));
    // The scheduler must outlive every loader: construct it before the first one.
    VideoLoaderScheduler::instance();
}

// Queued work refers to the loader by pointer, so it must be withdrawn before the object ends.
// Derived destructors do this earlier, while their own members still exist.
DataLoader::~DataLoader() { withdrawRequests(); }

void DataLoader::withdrawRequests() { VideoLoaderScheduler::instance().withdraw(this); }

int32_t DataLoader::getStatus() { return isOpen() ? DEVICE_STATUS_READY : DEVICE_STATUS_NOT_READY; }

std::string DataLoader::getFilename() { return filePath(); }

Rational DataLoader::getFramerate() {
    // The lock keeps numerator and denominator from being read halfway through a setFramerate.
    std::lock_guard<std::mutex> l(stateLock_);
    return frameRate_;
}

bool DataLoader::setFramerate(Rational rate) {
    std::lock_guard<std::mutex> l(stateLock_);
    frameRate_ = rate;
    return true;
}

int32_t DataLoader::getFrameCount() { return frameCount_.load(); }

void DataLoader::setFilePath(const std::string& path) {
    std::lock_guard<std::mutex> l(stateLock_);
    filePath_ = path;
}

std::string DataLoader::filePath() const {
    std::lock_guard<std::mutex> l(stateLock_);
    return filePath_;
}

videoframe_t DataLoader::getCurrentVideoFrame() { return unpackFrame(currentFrame_.load()); }

int32_t DataLoader::getCameraNumber() { return getCurrentVideoFrame().camera; }

void DataLoader::storeCurrentFrame(const videoframe_t& frame) { currentFrame_.store(packFrame(frame)); }

void DataLoader::setCurrentVideoFrame(const videoframe_t& frame, bool overrideCamera) {
    struct FrameView {
        videoframe_t v;
        int32_t getCamera() const { return v.camera; }
    };
    const FrameView currentFrame{getCurrentVideoFrame()}, f{frame};
    // The current camera may change only when the caller asks for it; the check comes before the
    // store, so a refused call leaves the current frame as it was.
    VELLIM_CHECK(overrideCamera || currentFrame.getCamera() == f.getCamera());
    storeCurrentFrame(frame);
}

// Turns the time since the start into the nearest frame number. The result is limited to the
// 32-bit range but not to the length of the video, and it is negative for times before the start.
// A difference that overflows, or a rate that gives no valid fraction, yields frame 0.
videoframe_t DataLoader::getFrameAtTimestamp(int64_t timestamp) {
    videoframe_t out;
    out.camera = deviceNumber();
    out.frame = 0;
    int64_t d;
    if (__builtin_sub_overflow(timestamp, startTime(), &d)) return out;
    const Rational x = multiplyRationals(makeRational(d, 1000000), getFramerate());
    if (x.den == 0) return out;
    // Half a frame is added with the sign of the offset, so rounding works alike on both sides of
    // the start. At 50/1, an offset of 30000 gives 3/2 + 1/2 = frame 2, and -30000 gives frame -2.
    const Rational half{d >= 0 ? 1 : -1, 2};
    const int64_t frame = rationalToInteger(addRationals(x, half));
    out.frame = int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, frame)));
    return out;
}

// --- VideoLoader ----------------------------------------------------------------

struct VideoLoader::Stage {
    // Null when the frame could not be decoded.
    std::shared_ptr<ImageBuffer> image;
    bool final = false; // served from the cache: nothing more to do
};

VideoLoader::VideoLoader(int32_t cameraNumber, int64_t startTime)
    : DataLoader(cameraNumber, "videoloader"), cacheOwner_(nextCacheOwner.fetch_add(1)) {
    setStartTime(startTime);
    // These limits belong to the whole process, so creating a loader also resets limits that were
    // set for loaders already open.
    setFrameCacheMaxEntries(kFrameCacheEntries);
    setFrameCacheMaxBytes(kFrameCacheBytes);
}

VideoLoader::~VideoLoader() {
    // Nothing decodes for this loader any more (its concrete destructor began
    // with the same withdrawal), and its frames free their memory now rather
    // than when newer frames push them out.
    withdrawRequests();
    // The cache is cleared last: a decode still under way could otherwise insert a frame after the
    // clearing, and nothing would then remove it for this owner.
    FrameReadAhead::instance().forget(this);
    frameCacheEraseOwner(cacheOwner_);
}

bool VideoLoader::isFrameCached(int32_t frame, bool undistort, int32_t level) {
    return frameCacheContains({cacheOwner_, frameCacheKey(undistort, level, frame)});
}

void VideoLoader::dropCachedFrame(int32_t frame, bool undistort, int32_t level) {
    frameCacheErase({cacheOwner_, frameCacheKey(undistort, level, frame)});
}

// The lookup is done for its side effect of moving the entry to the front, which delays its
// eviction. False means the frame is not in the cache.
bool VideoLoader::refreshCachedFrame(int32_t frame, bool undistort, int32_t level) {
    return frameCacheLookup({cacheOwner_, frameCacheKey(undistort, level, frame)}) != nullptr;
}

// Depends on the path text alone, so loaders opened on the same path share an id and changing the
// path changes it.
uint64_t VideoLoader::getUid() {
    const std::string path = filePath();
    return 0xDEAD000400000000ull | murmurHash3(path.data(), path.size(), 0x53012985u);
}

// The canvas counts only where it is larger than the video; a canvas of 0 leaves the video's own
// size.
int32_t VideoLoader::getWidth() { return int32_t(std::max<int64_t>(width, canvasWidth)); }
int32_t VideoLoader::getHeight() { return int32_t(std::max<int64_t>(height, canvasHeight)); }

std::vector<std::pair<int32_t, int32_t>> VideoLoader::getScaledSizes() {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    const int32_t W = getWidth(), H = getHeight();
    // Rounded up in the same way as single images: 1920x1080 gives 120x68 at level 4 and 60x34 at
    // level 5.
    for (int level = 0; level <= 5; ++level) sizes.emplace_back(atLevel(W, level), atLevel(H, level));
    return sizes;
}

void VideoLoader::getFrameRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
    x = 0;
    y = 0;
    w = int32_t(width);
    h = int32_t(height);
}

// Computed from the start for each frame rather than by adding up periods, so rounding errors do
// not accumulate. At 30/1, frame 1 lies 33333 after the start and frame 3 exactly 100000. Without
// a usable rate each frame gets the start time.
int64_t VideoLoader::frameTimestamp(int32_t frame) {
    const Rational period = invertRational(getFramerate());
    const Rational t = multiplyRationalByInteger(multiplyRationalByInteger(period, frame), 1000000);
    if (t.den == 0) return startTime();
    return startTime() + t.num / t.den;
}

// Measures the frame rate from a text file beside the video, named after it with the ending .txt.
// The rate is the number of intervals times 1000000, divided by their sum: timestamps 0, 20000 and
// 40000 give 2 * 1000000 / 40000 = 50. A successful result also becomes the loader's rate; on
// failure 0/0 is returned and the rate stays as it was.
Rational VideoLoader::readTimestampsFile() {
    const std::string path = filePath();
    const size_t dot = path.rfind('.');
    const std::string name = (dot == std::string::npos ? path : path.substr(0, dot)) + ".txt";
    int error = 0;
    FILE* f = platform::openRegularStream(name, error);
    if (!f) {
        // Only a negative error code is worth a warning; otherwise the file is silently taken as
        // not available.
        if (error < 0) logWarning("%s: %s", name.c_str(), platform::fileErrorText(error).c_str());
        return Rational{0, 0};
    }
    char line[50];
    int64_t previous = -1, sum = 0, count = 0;
    bool overflow = false;
    while (std::fgets(line, sizeof(line), f)) {
        int64_t t = 0;
        int32_t n = 0;
        // A line that does not begin with a number is skipped and leaves previous alone, so the
        // next interval spans the gap. The second number is optional and does not enter the
        // result.
        if (std::sscanf(line, "%" SCNd64 ";%" SCNd32, &t, &n) < 1) continue;
        // -1 stands for "no timestamp": neither the interval before it nor the one after it is
        // counted, and the first line starts no interval either.
        if (t != -1 && previous != -1) {
            int64_t step;
            if (__builtin_sub_overflow(t, previous, &step) || __builtin_add_overflow(sum, step, &sum)) overflow = true;
            ++count;
        }
        previous = t;
    }
    std::fclose(f);
    if (count == 0) return Rational{0, 0};
    if (overflow) {
        logWarning("%s: timestamps out of range, frame rate not measured", name.c_str());
        return Rational{0, 0};
    }
    // Equal timestamps measure no time at all: that is no rate, not an infinite one.
    if (sum == 0) {
        logWarning("%s: all timestamps are equal, frame rate not measured", name.c_str());
        return Rational{0, 0};
    }
    // For falling timestamps both parts are negated, which keeps the denominator positive.
    const Rational rate = sum < 0 ? makeRational(-count * 1000000, -sum) : makeRational(count * 1000000, sum);
    setFramerate(rate);
    return rate;
}

std::shared_ptr<Buffer> VideoLoader::getData(const videoframe_t& frame, bool undistort, int32_t level,
                                             bool useCache) {
    return getImage(frame, undistort, level, useCache);
}

uint64_t VideoLoader::decodedFrameCount() { return decodedFrames.load(std::memory_order_relaxed); }

std::shared_ptr<ImageBuffer> VideoLoader::getImage() { return getImage(getCurrentVideoFrame(), false, FULL, true); }

std::shared_ptr<Buffer> VideoLoader::getData() { return getImage(); }

// Finds an image in order of rising cost: the exact cache entry, a finer cached level scaled down,
// then a decode. The first two are marked final because images pass through finish before they are
// cached; a decoded one still needs that step.
VideoLoader::Stage VideoLoader::lookupOrDecode(int32_t c, int32_t f, bool undistort, int32_t level, bool useCache) {
    Stage out;
    videoframe_t vf;
    vf.camera = c;
    vf.frame = f;
    std::shared_ptr<ImageBuffer> cached =
        std::dynamic_pointer_cast<ImageBuffer>(frameCacheLookup({cacheOwner_, frameCacheKey(undistort, level, f)}));
    if (useCache) {
        if (cached) {
            storeCurrentFrame(vf);
            out.image = cached;
            out.final = true;
            return out;
        }
        // Starts at the next finer level, which has the fewest pixels to scale, and ends at full
        // size. For level 0 and below the loop does not run.
        for (int32_t g = level - 1; g >= 0; --g) {
            auto finer =
                std::dynamic_pointer_cast<ImageBuffer>(frameCacheLookup({cacheOwner_, frameCacheKey(undistort, g, f)}));
            if (!finer) continue;
            std::shared_ptr<ImageBuffer> simg = finer->getScaled(level, cv::INTER_AREA);
            const uint32_t w = uint32_t(atLevel(getWidth(), level)), h = uint32_t(atLevel(getHeight(), level));
            if (simg->getWidth() != w || simg->getHeight() != h)
                logWarning("got frame %dx%d scaled to %dx%d, expected %dx%d", finer->getWidth(), finer->getHeight(),
                           simg->getWidth(), simg->getHeight(), w, h);
            // A scaled image must have the size that is expected for this level, or images under
            // the same key would differ in size depending on how they were made.
            VELLIM_CHECK(simg->getWidth() == w && simg->getHeight() == h);
            // The size is counted as three bytes per pixel.
            frameCacheInsert({cacheOwner_, frameCacheKey(undistort, level, f)}, simg,
                             int64_t(simg->getWidth()) * simg->getHeight() * 3);
            storeCurrentFrame(vf);
            out.image = simg;
            out.final = true;
            return out;
        }
    }
    // Counted before the attempt, so failed decodes are included.
    decodedFrames.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<ImageBuffer> img = decodeFrame(vf, level);
    // An image of width 1 is treated like a failed decode, and the caller gets a stage without an
    // image.
    if (!img || img->getWidth() == 1) return out;
    if (uint32_t(canvasWidth) > width || uint32_t(canvasHeight) > height)
        img = pasteOnCanvas(img, canvasWidth, canvasHeight, canvasX, canvasY);
    out.image = img;
    return out;
}

void VideoLoader::applyColorCorrection(ImageBuffer& image) {
    if (colorCorrectionActive()) {
        // Three tables of 256 entries in a row, one per channel: the value v of channel ch is
        // found at 256 * ch + v.
        uint8_t table[768];
        for (int ch = 0; ch < 3; ++ch) std::memcpy(table + 256 * ch, colorCorrectionTable(ch), 256);
        image.correctColorsInPlace(table);
    } else {
        // With no correction to apply the image is still marked, so a later pass does not take it
        // for uncorrected.
        image.colorsCorrectedFlag = true;
    }
}

// Completes a decoded or repaired image. The order matters: debayering settles the pixels that
// undistortion resamples, colours are corrected on the result, and only then is the image cached,
// so a cache hit needs no further work. skipUndistort is for copies of a frame that has already
// been through here; the cache key still carries the requested undistort flag.
std::shared_ptr<ImageBuffer> VideoLoader::finish(std::shared_ptr<ImageBuffer> img, int32_t f, bool undistort,
                                                 int32_t level, bool useCache, bool skipUndistort) {
    if (debayerMode != 0) img->redebayer(debayerMode);
    const FrameCacheKey key{cacheOwner_, frameCacheKey(undistort, level, f)};
    if (img->hasData()) {
        // The decoded image is ours alone: without lens distortion it is only
        // marked, not copied.
        if (undistort && !skipUndistort) {
            img = undistortImage(std::move(img), true);
            imagesUndistorted.fetch_add(1, std::memory_order_relaxed);
        }
        if (useCache) {
            // A repaired copy carries the state of the frame it copies: correct it once.
            if (!img->colorsCorrected()) applyColorCorrection(*img);
            frameCacheInsert(key, img, int64_t(img->getWidth()) * img->getHeight() * 3);
        }
        return img;
    }
    // Among images without pixel data, only those with a float source are cached; others are
    // returned as they came.
    if (img->getSourceType() == SOURCE_FLOAT_IMAGE)
        frameCacheInsert(key, img, int64_t(img->getWidth()) * img->getHeight() * 3);
    return img;
}

// Checks the request, fetches the image and repairs it if it is a dropped frame. Null means that
// the frame number or level is out of range, that decoding failed, or that there was no good frame
// to repair from.
std::shared_ptr<ImageBuffer> VideoLoader::getImage(const videoframe_t& frame, bool undistort, int32_t level,
                                                   bool useCache) {
    const int32_t f = frame.frame;
    if (f < 0) {
        logWarning("%s: no frame %d (frame numbers start at 0)", getLoaderName(), f);
        return nullptr;
    }
    if (f >= getFrameCount()) return nullptr;
    // The range matches what the cache key can tell apart and the cap on enlargement in atLevel.
    if (level < -8 || level > 8) {
        logWarning("%s: no resolution level %d", getLoaderName(), level);
        return nullptr;
    }
    const int32_t c = getCameraNumber();
    Stage s = lookupOrDecode(c, f, undistort, level, useCache);
    if (!s.image) return nullptr;
    if (s.final) return s.image;
    if (!(repairMagentaFrames && s.image->isMagentaFrame()))
        return finish(std::move(s.image), f, undistort, level, useCache, false);
    // Frame 0 has no predecessor to borrow from, so it is returned as decoded, without finish and
    // without being cached.
    if (f == 0) return s.image;

    // A run of dropped frames shows the last good frame before it. Walk back to it
    // without recursion, keeping only what each repaired frame needs of itself.
    struct Pending {
        int32_t frame;
        int64_t timestamp;
        videoframe_t videoFrame;
        int32_t scale;
        bool pinned;
    };
    std::vector<Pending> pending;
    auto remember = [&](const ImageBuffer& m, int32_t g) {
        pending.push_back({g, m.getTimestamp(), m.getVideoFrame(), m.getScale(), m.pinnedMemory});
    };
    remember(*s.image, f);
    // Released before the walk, so a long run of dropped frames does not hold all its images in
    // memory.
    s.image.reset();
    std::shared_ptr<ImageBuffer> good;
    // Walks back until it meets a cached or intact frame. With frames 7 to 9 dropped and 9
    // requested, pending collects 9, 8, 7 and the walk ends at frame 6.
    for (int32_t g = f - 1;; --g) {
        Stage p = lookupOrDecode(c, g, undistort, level, useCache);
        if (!p.image) return nullptr;
        if (p.final) {
            good = p.image;
            break;
        }
        if (!p.image->isMagentaFrame()) {
            good = finish(std::move(p.image), g, undistort, level, useCache, false);
            break;
        }
        if (g == 0) return nullptr; // the run starts at frame 0: nothing to show
        remember(*p.image, g);
    }
    // A replacement that is itself a failed decode or still a dropped frame would only spread the
    // damage, so the request fails instead.
    if (!good || good->getWidth() == 1 || (good->hasData() && good->isMagentaFrame())) return nullptr;

    std::shared_ptr<ImageBuffer> result;
    // Goes from the oldest dropped frame to the requested one, here 7, 8, 9. Each is finished
    // under its own number, so with caching on, a later request for 7 or 8 finds its repaired copy
    // and need not walk back again.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        // The pixels come from the good frame, but timestamp, frame number and scale are those of
        // the dropped frame, so the copy keeps its own place in time.
        std::shared_ptr<ImageBuffer> copy = ImageBuffer::create(good->getWidth(), good->getHeight(),
                                                                good->isUndistorted(), it->timestamp, it->videoFrame,
                                                                it->scale, it->pinned);
        if (good->hasSourceData()) {
            copy->sourceDataCpu = good->sourceDataCpu;
            copy->sourceDataOpenCvType = good->sourceDataOpenCvType;
            copy->sourceDataBytesPerPixel = good->sourceDataBytesPerPixel;
            copy->sourceType = good->getSourceType();
        }
        // Carried over so that finish does not apply the colour tables a second time.
        copy->colorsCorrectedFlag = good->colorsCorrected();
        if (good->hasData() && good->imageDataCpu.ptr) {
            uint8_t* d = copy->getCpuDataForWriting();
            const size_t row = size_t(good->getWidth()) * 3;
            // Copied row by row because the source rows may be padded to a step wider than three
            // bytes per pixel, while the copy is written without gaps.
            for (uint32_t y = 0; y < good->getHeight(); ++y)
                std::memcpy(d + row * y, good->imageDataCpu.ptr + size_t(good->imageDataCpu.step) * y, row);
        }
        copy->cpuDataReady = good->cpuDataReady;
        copy->setCreationTime(getTime());
        // The good frame has already been undistorted if that was asked for; doing it again would
        // bend the image twice.
        result = finish(copy, it->frame, undistort, level, useCache, true);
        good = result;
    }
    return result;
}

// --- canvas, identification and background noise ------------------------------------

std::shared_ptr<ImageBuffer> pasteOnCanvas(const std::shared_ptr<ImageBuffer>& image, int32_t W, int32_t H, int32_t x,
                                           int32_t y) {
    const int32_t L = image->getScale();
    // Canvas size and offset arrive in full-resolution pixels and are brought to the level of the
    // image: a 1920x1080 canvas becomes 960x540 at level 1.
    W = atLevel(W, L);
    H = atLevel(H, L);
    x = atLevel(x, L);
    y = atLevel(y, L);
    std::shared_ptr<ImageBuffer> out = ImageBuffer::create(uint32_t(std::max(W, 0)), uint32_t(std::max(H, 0)),
                                                           image->isUndistorted(), image->getTimestamp(),
                                                           image->getVideoFrame(), L, false);
    const int32_t w = int32_t(image->getWidth()), h = int32_t(image->getHeight());
    // The part of the frame that lies on the canvas (an offset from outside input
    // may put some or all of it off the canvas).
    const cv::Rect frameRect(x, y, w, h);
    // For a canvas 100 wide and a frame 60 wide at x = 70, the overlap is columns 70 to 99.
    // Subtracting the offset turns that into columns 0 to 29 of the frame, which are the ones
    // copied.
    const cv::Rect placed = frameRect & cv::Rect(0, 0, W, H);
    const uint32_t type = image->getSourceType();
    if (type == SOURCE_MONO8 || (type >= SOURCE_BAYER_GR8 && type <= SOURCE_BAYER_BG8)) {
        if (image->hasSourceData()) {
            // Starts out all zero, so raw pixels outside the frame are black.
            cv::Mat canvas = cv::Mat::zeros(H, W, CV_8UC1);
            cv::Mat src = image->getSourceData();
            // Clipped once more to the raw data's own size, which need not equal the size of the
            // image.
            const cv::Rect from = (placed - cv::Point(x, y)) & cv::Rect(0, 0, src.cols, src.rows);
            if (from.area() > 0) src(from).copyTo(canvas(from + cv::Point(x, y)));
            out->fromOpenCV(canvas, type, true, true);
        }
    } else if (type != SOURCE_NONE) {
        logWarning("VideoLoader: unsupported source type %d for canvas", int(type));
    }
    if (image->hasData()) {
        cv::Mat dst = out->convertToOpenCV();
        // Cleared first because the frame may cover only part of the canvas, or none of it.
        dst.setTo(cv::Scalar::all(0));
        if (placed.area() > 0) {
            cv::Mat src = image->convertToOpenCV();
            src(placed - cv::Point(x, y)).copyTo(dst(placed));
        }
        out->cpuDataReady = true;
    }
    return out;
}

std::string formatCameraId(uint64_t id) {
    // Splits the 64 bits into 24, 16 and 24, each padded with zeros: 0x0123456789abcdef becomes
    // 012345.6789.abcdef.
    return formatString("%06" PRIx64 ".%04" PRIx64 ".%06" PRIx64, id >> 40, (id >> 24) & 0xffff, id & 0xffffff);
}

// Derives a noise value per channel from the image's brightness and returns it with a fourth
// channel fixed at 255. The input must have three 8-bit channels.
cv::Mat defaultBackgroundNoise(const cv::Mat& image) {
    VELLIM_CHECK(image.type() == CV_8UC3);
    cv::Mat out(image.rows, image.cols, CV_8UC4);
    for (int r = 0; r < image.rows; ++r)
        for (int col = 0; col < image.cols; ++col) {
            const cv::Vec3b v = image.at<cv::Vec3b>(r, col);
            cv::Vec4b& o = out.at<cv::Vec4b>(r, col);
            for (int ch = 0; ch < 3; ++ch) {
                const int value = v[ch];
                // Constant at 10 below 16 and at 25 from 48 up, with a straight line in between
                // that meets both ends. A value of 32 gives 10 * (1 + 1.5 * 0.5) = 17.5, stored as
                // 17.
                o[ch] = value < 16 ? 10 : value >= 48 ? 25 : uint8_t(10.0 * (1.0 + 1.5 * (value - 16) / 32.0));
            }
            o[3] = 255;
        }
    return out;
}
