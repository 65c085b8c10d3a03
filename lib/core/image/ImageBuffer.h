#pragma once
// The one camera image type: RGB image data at one of five resolution levels,
// made on demand from the source data it was decoded from (Bayer mosaic, grey
// image, JPEG stream or float depth), with pixel memory from vellimMemPool.
// OpenCV-facing operations are declared here with cv::Mat forward-declared;
// callers of them include "core/image/ImageBufferCv.h".
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/buffer/Buffer.h"

namespace cv {
class Mat;
}
struct distortionMap_t;

// The largest width or height of an image any reader accepts. Sizes read from
// files, packets and track data are checked against it (and against the bytes
// the frame really holds) before any pixel memory is taken: a header claiming
// 60000 x 60000 would otherwise ask for 10 GB.
constexpr uint32_t MAX_IMAGE_SIDE = 16384;
inline bool imageSizeAllowed(uint64_t width, uint64_t height) {
    return width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE;
}

// While one lives on a thread, the image operations run on that thread alone
// instead of spreading over OpenCV's pool. OpenCV's thread count is
// process-wide, so it cannot be lowered for one caller: threads that already
// run one per core (the video loader scheduler's workers) hold one, so that
// their remaps do not nest a second level of parallelism inside theirs. Other
// threads (the GUI thread painting while stopped, exports) keep the pool.
//
// A worker's image that someone waits for (a paint that cannot go on without
// it) is the exception: while `awaited` is set, the work begun from then on
// takes the pool again, and the cores the waiting thread leaves idle with it.
class SerialImageWork {
public:
    SerialImageWork();
    explicit SerialImageWork(const std::atomic<bool>& awaited);
    ~SerialImageWork();
    SerialImageWork(const SerialImageWork&) = delete;
    SerialImageWork& operator=(const SerialImageWork&) = delete;

private:
    bool previous_;
    const std::atomic<bool>* previousAwaited_;
};
// Whether the calling thread holds a SerialImageWork (whose image nobody waits
// for yet).
bool imageWorkIsSerial();
// Runs work, which may call OpenCV functions that parallelise themselves, on
// the calling thread alone when imageWorkIsSerial(), else as it is.
void runImageWork(const std::function<void()>& work);

// Resolution level: a level-s image of a W x H camera is ceil(W / 2^s) x ceil(H / 2^s).
enum ImageScale : int32_t { HIGHEST = -1, FULL = 0, HALF = 1, INEXISTENT = 5 };

// "full", "half", "1/4", "1/8", "1/16", "inexistent"; "highest" for -1.
const char* imageScaleName(int32_t scale);

// (camera number, frame number); -1, -1 for none.
struct videoframe_t {
    int32_t camera = -1;
    int32_t frame = -1;
};

// What the source data holds. Grey and Bayer codes are GenICam pixel formats.
enum ImageSourceType : uint32_t {
    SOURCE_NONE = 0,
    SOURCE_FLOAT_IMAGE = 1,
    JPEG = 3,
    BAYER_JPEG = 7,
    SOURCE_MONO8 = 0x01080001u,
    SOURCE_BAYER_GR8 = 0x01080008u,
    SOURCE_BAYER_RG8 = 0x01080009u,
    SOURCE_BAYER_GB8 = 0x0108000Au,
    SOURCE_BAYER_BG8 = 0x0108000Bu,
    SOURCE_BAYER2_GR8 = 0xC1080008u,
    SOURCE_BAYER2_RG8 = 0xC1080009u,
    SOURCE_BAYER2_GB8 = 0xC108000Au,
    SOURCE_BAYER2_BG8 = 0xC108000Bu
};

class ImageBuffer : public Buffer, public std::enable_shared_from_this<ImageBuffer> {
public:
    enum GpuDataStatus : int32_t { EMPTY = 2 };

    enum DataBlobType : int32_t {
        DATABLOB_NONE = 0,
        DATABLOB_CPU_POOL_PINNED = 1, // requested for device-capable images; served and recorded as pool memory
        DATABLOB_CPU_POOL = 3,
        DATABLOB_CPU_NONMEMORYOWNING = 4,
        DATABLOB_CPU_HEAP = 5
    };

    // Pixel memory of the image data or the source data.
    struct dataBlob_t {
        uint8_t* ptr = nullptr;
        int32_t width = 0;  // row length in bytes
        int32_t height = 0; // rows
        int64_t step = 0;   // bytes per row
        int32_t type = DATABLOB_NONE;
        const ImageBuffer* owner = nullptr; // compared only, never followed
        std::function<void(void*)> releaseCallback;
        int32_t cudaDeviceId = -1;

        dataBlob_t() = default;
        ~dataBlob_t() { release(); }
        dataBlob_t(const dataBlob_t&) = delete;
        dataBlob_t& operator=(const dataBlob_t&) = delete;

        // Gets memory of width x height bytes of the given kind for owner_; memory of
        // the same size and kind is kept. An external pointer is only taken for kind 4.
        void allocate(const ImageBuffer* owner_, int32_t width_, int32_t height_, int32_t type_,
                      uint8_t* ptr_ = nullptr, int64_t step_ = 0, std::function<void(void*)> release_ = nullptr,
                      int32_t cudaDeviceId_ = -1);
        void release();
    };

    using Ptr = std::shared_ptr<ImageBuffer>;
    using ConstPtr = std::shared_ptr<const ImageBuffer>;

    // --- creation -------------------------------------------------------------
    static Ptr create(uint32_t width, uint32_t height, bool isUndistorted, int64_t timestamp, videoframe_t frame,
                      int32_t scale, bool pinnedMemory);
    static Ptr createFromImageData(uint32_t width, uint32_t height, const uint8_t* rgb, bool isUndistorted,
                                   int64_t timestamp, videoframe_t frame, int32_t scale, bool pinnedMemory);
    static Ptr fromColorImage(const cv::Mat& image, bool isUndistorted, int64_t timestamp, videoframe_t frame,
                              int32_t scale);
    // Used by the unpack factory: timestamp 0, no frame, then the packed bytes are
    // read; bytes that do not hold a complete packed image leave it empty.
    ImageBuffer(const uint8_t* packedBytes, uint32_t length, bool pinnedMemory);
    ~ImageBuffer() override;

    // --- Buffer interface -------------------------------------------------------
    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override; // refused: images are shared, not copied

    static constexpr uint32_t PACKED_HEADER_SIZE = 29;

    // --- source data and pixel access -------------------------------------------
    void fromOpenCV(const cv::Mat& data, uint32_t sourceType, bool copy, bool usePool,
                    std::function<void(void*)> releaseCallback = nullptr);
    cv::Mat getSourceData() const;
    uint8_t* getCpuData();
    uint8_t* getCpuDataForWriting();
    cv::Mat convertToOpenCV();
    bool hasData() const { return cpuDataReady || gpuDataStatus < EMPTY; }
    bool isGpuImageFlag() const { return isGpuImage; }
    void setHasData(bool value);
    std::array<uint8_t, 3> getColor(int x, int y) const;

    // --- derived images ---------------------------------------------------------
    // interpolation: OpenCV codes (0 nearest, 1 linear, 3 area).
    Ptr getScaled(int32_t targetScale, int interpolation);
    Ptr subsampleColorMap(int32_t targetScale);
    Ptr colorMapCopy();
    Ptr clone();
    Ptr makeShared();
    Ptr undistortOrDistort(const distortionMap_t& map, bool interpolate, bool undistort);

    // --- in place -----------------------------------------------------------------
    void doFullResolution(bool warnIfScaled);
    void decodeJpeg(const uint8_t* data, size_t length, bool bayer);
    // table: 3 x 256 lookup entries for bytes 0, 1 and 2 of each pixel.
    void correctColorsInPlace(const uint8_t* table);
    bool isMagentaFrame() const;
    void redebayer(int mode);
    void colorMap();
    Ptr cloneToCpu();

    // Starts the parent-detachment worker (process-wide, once at start-up).
    static void startParentDetachment();
    // Waits for the worker started last to end; true when one was started and it
    // has ended (its holder is then empty).
    static bool joinParentDetachment();
    // Waits until the parent-detachment worker has ended (shut-down); returns at
    // once when it was never started.
    static void stopParentDetachment();

    // --- accessors ----------------------------------------------------------------
    uint32_t getWidth() const { return width; }
    uint32_t getHeight() const { return height; }
    uint32_t getFullWidth() const;
    uint32_t getFullHeight() const;
    videoframe_t getVideoFrame() const { return videoFrame; }
    int32_t getCamera() const { return videoFrame.camera; }
    bool isUndistorted() const { return undistorted; }
    bool hasSourceData() const { return sourceDataCpu != nullptr && sourceDataCpu->ptr != nullptr; }
    int32_t getScale() const { return scale; }
    uint32_t getSourceType() const { return sourceType; }
    bool colorsCorrected() const { return colorsCorrectedFlag; }
    int64_t getCreationTime() const { return endTimestamp; }
    void setCreationTime(int64_t t) { endTimestamp = t; }
    const ImageBuffer* getParent() const { return parentImgBuffer.get(); }
    const dataBlob_t& imageData() const { return imageDataCpu; }
    std::shared_ptr<dataBlob_t> sourceData() const { return sourceDataCpu; }
    void setVideoFrame(videoframe_t f) { videoFrame = f; }
    void setUndistorted(bool u) { undistorted = u; }

    // Fields (public as the loaders and converters fill them directly).
    std::map<int32_t, std::shared_ptr<dataBlob_t>> cudaData; // device-side data; always empty here
    mutable dataBlob_t imageDataCpu;
    std::shared_ptr<dataBlob_t> sourceDataCpu;
    int32_t sourceDataOpenCvType = 0;
    int32_t sourceDataBytesPerPixel = 0;
    bool isGpuImage = false;
    bool pinnedMemory = false;
    int32_t gpuDataStatus = EMPTY;
    bool cpuDataReady = false;
    ConstPtr parentImgBuffer;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t roiLeft = 0, roiTop = 0, roiWidth = 0, roiHeight = 0;
    bool undistorted = false;
    videoframe_t videoFrame;
    int32_t scale = FULL;
    uint32_t sourceType = SOURCE_NONE;
    // Processing trace: 1 construction, 4 frame timestamp, 5 end of the last
    // conversion or decode, 6 end of the last undistortion.
    std::array<int64_t, 9> trace;
    bool colorsCorrectedFlag = false;

private:
    struct CreateTag {};

public:
    // Creating constructor (use the static create functions).
    ImageBuffer(CreateTag, uint32_t width, uint32_t height, bool isUndistorted, int64_t timestamp,
                videoframe_t frame, int32_t scale, bool pinnedMemory);

private:
    // Copy of the fields that a derived image starts from; keeps `source` as its
    // parent (throws std::bad_weak_ptr when no shared pointer owns it).
    ImageBuffer(const ImageBuffer& source);
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    Ptr makeCopy() const;
    int32_t imageBlobKind() const { return pinnedMemory ? DATABLOB_CPU_POOL_PINNED : DATABLOB_CPU_POOL; }
    void allocateImageData() const;
    void recordDeviceTime(int32_t slot, int64_t time) const;
};
