#pragma once
// Camera devices that read a recorded stream. DataLoader adds the file, frame
// rate, frame count and current frame to the camera base; VideoLoader adds the
// frame size, canvas and identification texts and the image request getImage,
// which caches, scales from cached finer levels, places frames on their canvas,
// repairs dropped (magenta) frames, undistorts and colour-corrects once for every
// concrete loader. Concrete loaders implement open, close, decodeFrame and a few
// queries.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/camera/CameraBase.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Rational.h"

namespace cv {
class Mat;
}

class DataLoader : public CameraBase {
public:
    DataLoader(int32_t cameraNumber, const std::string& name);
    // Withdraws the loader from the request scheduler first (withdrawRequests).
    ~DataLoader() override;

    // Cancels the loader's queued requests in the request scheduler and waits
    // for those its workers are running. Every concrete loader calls it first
    // thing in its destructor: a worker decoding for the loader uses the
    // concrete loader's own members and its virtual functions, and both are
    // gone by the time the base destructors run.
    void withdrawRequests();

    uint64_t getUid() override = 0;
    int32_t getStatus() override;
    std::string getFilename() override;
    Rational getFramerate() override;
    bool setFramerate(Rational rate) override;
    int32_t getFrameCount() override;
    Rational getNativeFramerate() override { return Rational{1000, 1}; }
    bool queryFlag() override { return false; }

    videoframe_t getCurrentVideoFrame() override;
    int32_t getCameraNumber() override;
    void setCurrentVideoFrame(const videoframe_t& frame, bool overrideCamera) override;

    virtual bool open(const std::string& path) = 0;
    // A recorded camera runs while its file is open.
    int32_t getState() override { return isOpen() ? 4 : 0; }
    virtual void close() = 0;
    virtual const char* getLoaderName() = 0;
    virtual bool canDecodeConcurrently() = 0;
    virtual std::vector<std::string> getFileExtensions() = 0;
    virtual void overrideFramerate(Rational) {}

    // (device number, the frame whose time is nearest to the timestamp; halves
    // round away from zero).
    videoframe_t getFrameAtTimestamp(int64_t timestamp);

    bool isOpen() const { return open_.load(); }
    bool isEnabled() const { return enabled_.load(); }
    void setEnabled(bool e) { enabled_.store(e); }

protected:
    void setOpen(bool o) { open_.store(o); }
    void setFrameCount(int32_t n) { frameCount_.store(n); }
    void setFilePath(const std::string& path);
    std::string filePath() const;
    // Stores camera and frame as one value, so concurrent decodes leave a pair
    // that belongs to one request.
    void storeCurrentFrame(const videoframe_t& frame);

private:
    std::atomic<bool> open_{false};
    std::atomic<bool> enabled_{true};
    std::atomic<uint64_t> currentFrame_;
    std::atomic<int32_t> frameCount_{0};
    mutable std::mutex stateLock_; // frame rate and path
    Rational frameRate_{0, 1};
    std::string filePath_;
};

class VideoLoader : public DataLoader {
public:
    VideoLoader(int32_t cameraNumber, int64_t startTime);
    ~VideoLoader() override;

    // 0xDEAD000400000000 | MurmurHash3 of the file path (seed 0x53012985).
    uint64_t getUid() override;
    const char* getManufacturer() override { return manufacturer_.c_str(); }
    const char* getModel() override { return model_.c_str(); }
    const char* getSerial() override { return serial_.c_str(); }
    void setModel(const std::string& m) override { model_ = m; }
    void setSerial(const std::string& s) override { serial_ = s; }

    // The larger of frame and canvas size.
    int32_t getWidth() override;
    int32_t getHeight() override;
    // The frame as placed on its canvas: the larger of image and canvas size per
    // axis, and the canvas offsets.
    void getCanvas(uint32_t& w, uint32_t& h, int32_t& x, int32_t& y) {
        w = width > uint32_t(std::max(canvasWidth, 0)) ? width : uint32_t(canvasWidth);
        h = height > uint32_t(std::max(canvasHeight, 0)) ? height : uint32_t(canvasHeight);
        x = canvasX;
        y = canvasY;
    }

    std::shared_ptr<ImageBuffer> getImage(const videoframe_t& frame, bool undistort, int32_t level,
                                          bool useCache) override;
    std::shared_ptr<Buffer> getData(const videoframe_t& frame, bool undistort, int32_t level, bool useCache) override;
    std::shared_ptr<ImageBuffer> getImage() override;
    std::shared_ptr<Buffer> getData() override;

    // Levels 0 to 5: (ceil(W / 2^L), ceil(H / 2^L)).
    virtual std::vector<std::pair<int32_t, int32_t>> getScaledSizes();
    virtual void getFrameRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h);
    virtual int32_t getCompression() { return -1; }
    virtual bool readRawFrame(int32_t frame, std::vector<uint8_t>& bytes) { return false; }
    // One frame decoded at a level and stamped with frameTimestamp; empty when there
    // is no image.
    virtual std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) = 0;

    // Start time plus frame x 10^6 / frame rate microseconds (exact, truncated
    // toward zero); the start time when there is no frame rate.
    int64_t frameTimestamp(int32_t frame);
    // Measures the frame rate from "<path without extension>.txt" (lines "%zd;%d");
    // sets and returns it, or 0/0 without a usable file.
    Rational readTimestampsFile();

    // Whether the frame cache holds the frame in that form (without making it
    // the most recent entry), and taking it out.
    bool isFrameCached(int32_t frame, bool undistort, int32_t level);
    void dropCachedFrame(int32_t frame, bool undistort, int32_t level);
    // Makes the frame the most recent entry, as a request for it would; false
    // when the cache does not hold it.
    bool refreshCachedFrame(int32_t frame, bool undistort, int32_t level);

    // Frames the image requests of every loader of the process have decoded
    // (answers from the frame cache do not count), so that a player's
    // decodes per shown frame can be measured.
    static uint64_t decodedFrameCount();
    // Likewise the images they undistorted.
    static uint64_t undistortedImageCount();

    int32_t debayerMode = 0;
    int32_t canvasWidth = 0, canvasHeight = 0;
    int32_t canvasX = 0, canvasY = 0;
    bool repairMagentaFrames = false;

protected:
    uint32_t width = 0, height = 0; // full-resolution frame size
    std::string manufacturer_, model_, serial_;

private:
    struct Stage;
    Stage lookupOrDecode(int32_t camera, int32_t frame, bool undistort, int32_t level, bool useCache);
    std::shared_ptr<ImageBuffer> finish(std::shared_ptr<ImageBuffer> image, int32_t frame, bool undistort,
                                        int32_t level, bool useCache, bool skipUndistort);
    void applyColorCorrection(ImageBuffer& image);

    const uint64_t cacheOwner_; // never shared by two loaders of the process
};

// Places an image on a canvas of W x H full-resolution pixels at (x, y), scaled to
// the image's level; what lies outside the canvas is cut off.
std::shared_ptr<ImageBuffer> pasteOnCanvas(const std::shared_ptr<ImageBuffer>& image, int32_t W, int32_t H, int32_t x,
                                           int32_t y);

// --- the process-wide frame cache ---------------------------------------------
// Key of one cached image: the loader it came from (a number no other loader of
// the process has) and undistort | level << 1 | frame << 8.
struct FrameCacheKey {
    uint64_t owner = 0;
    uint64_t frame = 0;
    bool operator<(const FrameCacheKey& o) const { return owner != o.owner ? owner < o.owner : frame < o.frame; }
    bool operator==(const FrameCacheKey& o) const { return owner == o.owner && frame == o.frame; }
};
uint64_t frameCacheKey(bool undistort, int32_t level, int32_t frame);

std::shared_ptr<Buffer> frameCacheLookup(const FrameCacheKey& key);
bool frameCacheContains(const FrameCacheKey& key);
// An image whose bytes alone reach the byte limit is not kept.
void frameCacheInsert(const FrameCacheKey& key, const std::shared_ptr<Buffer>& buffer, int64_t bytes);
void frameCacheErase(const FrameCacheKey& key);
// Every image of one loader.
void frameCacheEraseOwner(uint64_t owner);
// At most 50 images and less than 200,000,000 bytes; every loader's
// construction sets these limits again, the setters below change them until
// the next one.
constexpr int32_t kFrameCacheEntries = 50;
constexpr int64_t kFrameCacheBytes = 200000000;
int32_t frameCacheMaxEntries();
int64_t frameCacheMaxBytes();
void setFrameCacheMaxEntries(int32_t n);
void setFrameCacheMaxBytes(int64_t n);
void clearFrameCache();
int32_t frameCacheEntryCount();
int64_t frameCacheByteTotal();

// "%06zx.%04zx.%06zx" of id >> 40, (id >> 24) & 0xffff and id & 0xffffff.
std::string formatCameraId(uint64_t id);
// Noise image of a background model whose noise file is missing (8-bit RGB in,
// 8-bit four channels out).
cv::Mat defaultBackgroundNoise(const cv::Mat& image);
