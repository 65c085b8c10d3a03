/*
 * Holds an image's raw source bytes and its packed RGB pixels in separate blobs, and turns one
 * into the other by demosaicing, JPEG decoding or grey expansion. Derived images start from
 * makeCopy(), which shares the source blob but brings no pixels; the deriving method then sets the
 * new size, obtains a block, fills it, marks it ready and drops the link to the parent. That order
 * matters because blocks are sized from the image's current width and height. A ready flag,
 * separate from the pixel pointer, tells whether the block's contents count. Thread-local guards
 * decide whether OpenCV work may spread over its thread pool.
 */
#include "core/image/ImageBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include "core/graph/FrameStatistics.h"
#include "core/image/Debayer.h"
#include "core/image/DistortionMap.h"
#include "core/image/ImageRemap.h"
#include "core/image/vellimMemPool.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"

namespace {

// Marks a creation time that was never set; subsampleColorMap() refuses an image that still
// carries it.
constexpr int64_t TIMESTAMP_MAX = std::numeric_limits<int64_t>::max();

// The range tests here and below rely on the four layouts of a family having consecutive values
// from GR to BG.
bool isBayerFamily(uint32_t t) { return t >= SOURCE_BAYER_GR8 && t <= SOURCE_BAYER_BG8; }
bool isSecondBayerFamily(uint32_t t) { return t >= SOURCE_BAYER2_GR8 && t <= SOURCE_BAYER2_BG8; }
// The low two bits of a Bayer source type must match the BayerLayout values: 0 GR, 1 RG, 2 GB, 3
// BG. Renumbering either enum breaks the demosaicing.
BayerLayout layoutOf(uint32_t t) { return static_cast<BayerLayout>(t & 3u); }

// Level arithmetic: a value at level s becomes ceil(v / 2^(t - s)) at the coarser level t.
int64_t toCoarser(int64_t v, int levels) {
    // Adding f - 1 before the division rounds up, so a partly covered last pixel is kept: v = 5
    // over one level gives (5 + 1) / 2 = 3, and 1085 over three levels gives 1092 / 8 = 136.
    const int64_t f = int64_t(1) << levels;
    return (v + f - 1) / f;
}

// Time of the last full-resolution warning, shared by all images. The minimum value means none was
// given yet and has to be tested by itself, since subtracting it from a time would overflow.
std::atomic<int64_t> lastFullResolutionWarning{std::numeric_limits<int64_t>::min()};

// Guards the holder below. It is held only while the pointer is swapped or copied, not during a
// join.
std::mutex detachmentLock;
std::shared_ptr<VellimThread::HandleHolder> detachmentThread;

} // namespace

// Levels 0 to 5 index the table directly, so its order must follow the scale values. HIGHEST lies
// outside that range and is named separately.
const char* imageScaleName(int32_t scale) {
    static const char* const names[] = {"full", "half", "1/4", "1/8", "1/16", "inexistent"};
    if (scale >= 0 && scale <= 5) return names[scale];
    return scale == HIGHEST ? "highest" : "invalid";
}

// ---------------------------------------------------------------------------------
// Pixel blobs

void ImageBuffer::dataBlob_t::allocate(const ImageBuffer* owner_, int32_t width_, int32_t height_, int32_t type_,
                                       uint8_t* ptr_, int64_t step_, std::function<void(void*)> release_,
                                       int32_t cudaDeviceId_) {
    // A blob belongs to one image at a time: another image may allocate it only after release()
    // has cleared the owner.
    VELLIM_CHECK(owner == nullptr || owner == owner_);
    VELLIM_CHECK(ptr_ == nullptr || type_ == DATABLOB_CPU_NONMEMORYOWNING);
    // release() leaves the device id alone, so once a blob has been given an id other than -1 it
    // accepts only that id.
    VELLIM_CHECK(cudaDeviceId == -1 || cudaDeviceId == cudaDeviceId_);
    // Pinned pool memory is served as ordinary pool memory. Mapping the kind before the comparison
    // below lets a repeated pinned request reuse the block.
    if (type_ == DATABLOB_CPU_POOL_PINNED) type_ = DATABLOB_CPU_POOL;
    const bool owning = type_ == DATABLOB_CPU_POOL || type_ == DATABLOB_CPU_HEAP;
    // An owning block of the same kind and size is kept with its contents, so repeated calls are
    // cheap and do not lose pixels. Any other request frees the old block first.
    if (owning && ptr != nullptr && type == type_ && width == width_ && height == height_) return;
    release();
    owner = owner_;
    type = type_;
    cudaDeviceId = cudaDeviceId_;
    // One negative side makes both zero, so the product below cannot turn into a huge unsigned
    // size.
    if (width_ < 0 || height_ < 0) {
        width_ = 0;
        height_ = 0;
    }
    // The width counts bytes, not pixels: an RGB image passes width * 3 here.
    const size_t bytes = size_t(width_) * size_t(height_);
    if (owning) {
        // malloc may return null for zero bytes; asking for at least one keeps null as the sign of
        // failure.
        ptr = static_cast<uint8_t*>(type_ == DATABLOB_CPU_POOL ? vellimMemPool::allocate(bytes)
                                                               : std::malloc(bytes ? bytes : 1));
        if (!ptr) {
            // Reported by the caller's checks on the missing pointer.
            logWarning("ImageBuffer: cannot allocate %zu bytes of pixel memory", bytes);
            // Kind and owner are reset together, because release() insists on an owner for every
            // other kind. A failed blob can therefore be released or allocated again.
            owner = nullptr;
            type = DATABLOB_NONE;
            return;
        }
        width = width_;
        height = height_;
        step = width_;
    } else if (type_ == DATABLOB_CPU_NONMEMORYOWNING) {
        // The memory stays the caller's and must remain valid until release() runs the callback. A
        // step of 0 means rows without padding.
        ptr = ptr_;
        width = width_;
        height = height_;
        step = step_ ? step_ : width_;
        releaseCallback = std::move(release_);
    } else {
        // Kind 0 and unknown kinds hold no memory.
        width = width_;
        height = height_;
        step = width_;
    }
}

void ImageBuffer::dataBlob_t::release() {
    // An owner is required whenever the blob has a kind, even one without memory.
    if (type != DATABLOB_NONE) VELLIM_CHECK(owner != nullptr);
    if (ptr) {
        switch (type) {
        case DATABLOB_CPU_POOL:
            vellimMemPool::free(ptr);
            break;
        case DATABLOB_CPU_HEAP:
            std::free(ptr);
            break;
        case DATABLOB_CPU_NONMEMORYOWNING:
            // Borrowed memory is handed back through the callback, which is skipped when none was
            // given or the pointer is null.
            if (releaseCallback) releaseCallback(ptr);
            break;
        default:
            break;
        }
    }
    // Everything except the device id goes back to the empty state, so a second release() does
    // nothing.
    ptr = nullptr;
    width = height = 0;
    step = 0;
    type = DATABLOB_NONE;
    owner = nullptr;
    releaseCallback = nullptr;
}

// ---------------------------------------------------------------------------------
// Construction

ImageBuffer::ImageBuffer(CreateTag, uint32_t w, uint32_t h, bool isUndist, int64_t ts, videoframe_t frame,
                         int32_t sc, bool pinned)
    : Buffer(BUFFER_TYPE_IMAGE, ts), pinnedMemory(pinned), width(w), height(h), roiWidth(int32_t(w)),
      roiHeight(int32_t(h)), undistorted(isUndist), videoFrame(frame), scale(sc) {
    // Unused slots keep the dummy value. Slot 1 takes the construction time and slot 4 the frame's
    // timestamp; slots 5 and 6 are filled when conversion and undistortion end.
    trace.fill(TIMESTAMP_DUMMY_VALUE);
    trace[1] = getTime();
    trace[4] = ts;
}

// The result of unpack() is not passed on: refused bytes leave an image with its default members
// and no ready pixels.
ImageBuffer::ImageBuffer(const uint8_t* packedBytes, uint32_t length, bool pinned)
    : Buffer(BUFFER_TYPE_IMAGE, 0), pinnedMemory(pinned) {
    trace.fill(TIMESTAMP_DUMMY_VALUE);
    unpack(packedBytes, length);
}

// Shares the source data but takes no RGB pixels, and starts as not ready. shared_from_this()
// requires that the original is already held by a shared pointer. The parent link keeps the
// original alive until the deriving method resets it.
ImageBuffer::ImageBuffer(const ImageBuffer& s)
    : Buffer(s), std::enable_shared_from_this<ImageBuffer>(), sourceDataCpu(s.sourceDataCpu),
      sourceDataOpenCvType(s.sourceDataOpenCvType), sourceDataBytesPerPixel(s.sourceDataBytesPerPixel),
      isGpuImage(s.isGpuImage), pinnedMemory(s.pinnedMemory), gpuDataStatus(EMPTY), cpuDataReady(false),
      parentImgBuffer(s.shared_from_this()), width(s.width), height(s.height), roiLeft(s.roiLeft), roiTop(s.roiTop),
      roiWidth(s.roiWidth), roiHeight(s.roiHeight), undistorted(s.undistorted), videoFrame(s.videoFrame),
      scale(s.scale), sourceType(s.sourceType), trace(s.trace), colorsCorrectedFlag(s.colorsCorrectedFlag) {
    endTimestamp = getTime(); // creation time of the copy
}

ImageBuffer::Ptr ImageBuffer::makeCopy() const { return Ptr(new ImageBuffer(*this)); }

ImageBuffer::~ImageBuffer() {
    // Methods that derive an image reset this link once they are done, so one still set here
    // points to a copy that was not finished that way.
    if (parentImgBuffer) logWarning("~ImageBuffer: parentImgBuffer != nullptr");
    parentImgBuffer.reset();
    sourceDataCpu.reset();
    try {
        imageDataCpu.release();
    } catch (const std::exception&) {
        // A broken blob must not take the program down while an image is destroyed.
    }
    cudaData.clear();
}

ImageBuffer::Ptr ImageBuffer::create(uint32_t w, uint32_t h, bool isUndist, int64_t ts, videoframe_t frame,
                                     int32_t sc, bool pinned) {
    // Images 2000 or more pixels wide must be at full scale; a half-scale image may be at most
    // 1999 wide.
    VELLIM_CHECK(w < 2000 || sc == FULL);
    VELLIM_CHECK(imageSizeAllowed(w, h));
    return std::make_shared<ImageBuffer>(CreateTag{}, w, h, isUndist, ts, frame, sc, pinned);
}

ImageBuffer::Ptr ImageBuffer::createFromImageData(uint32_t w, uint32_t h, const uint8_t* rgb, bool isUndist,
                                                  int64_t ts, videoframe_t frame, int32_t sc, bool pinned) {
    VELLIM_CHECK(w < 2000 || sc == FULL);
    VELLIM_CHECK(imageSizeAllowed(w, h));
    Ptr img = std::make_shared<ImageBuffer>(CreateTag{}, w, h, isUndist, ts, frame, sc, pinned);
    uint8_t* d = img->getCpuDataForWriting();
    // The input must be tightly packed, width * 3 bytes per row, as the destination block is.
    if (rgb && d) std::memcpy(d, rgb, size_t(w) * size_t(h) * 3);
    img->cpuDataReady = true;
    return img;
}

ImageBuffer::Ptr ImageBuffer::fromColorImage(const cv::Mat& image, bool isUndist, int64_t ts, videoframe_t frame,
                                             int32_t sc) {
    // Channels are copied in the order they have in the matrix, with no swap between BGR and RGB.
    VELLIM_CHECK(image.type() == CV_8UC3);
    Ptr img = std::make_shared<ImageBuffer>(CreateTag{}, uint32_t(image.cols), uint32_t(image.rows), isUndist, ts,
                                            frame, sc, false);
    uint8_t* d = img->getCpuDataForWriting();
    const size_t row = size_t(image.cols) * 3;
    if (d && row != 0) {
        // A matrix that is a region of a larger one has gaps between its rows, so it is copied row
        // by row.
        if (image.isContinuous())
            std::memcpy(d, image.data, row * size_t(image.rows));
        else
            for (int y = 0; y < image.rows; ++y) std::memcpy(d + row * size_t(y), image.ptr(y), row);
    }
    img->cpuDataReady = true;
    return img;
}

// ---------------------------------------------------------------------------------
// Packed form

uint32_t ImageBuffer::getPackedSize() const {
    allocateImageData();
    return PACKED_HEADER_SIZE + (cpuDataReady ? width * height * 3 : 0);
}

// The capacity must cover getPackedSize(), otherwise nothing is written and 0 is returned. The
// fields after the common header must keep the order and widths that unpack() reads. Region and
// source data are not written.
uint32_t ImageBuffer::pack(uint8_t* destination, uint32_t capacity) const {
    const uint32_t size = getPackedSize();
    if (!destination || capacity < size) return 0;
    uint8_t* p = destination;
    packHeader(p);
    p += HEADER_SIZE;
    packed::putI32(p, int32_t(width));
    packed::putI32(p, int32_t(height));
    packed::putI32(p, scale);
    packed::putI32(p, colorsCorrectedFlag ? 1 : 0);
    packed::putU8(p, cpuDataReady ? 1 : 0);
    if (cpuDataReady) packed::putBytes(p, imageDataCpu.ptr, size_t(width) * height * 3);
    return uint32_t(p - destination);
}

// Returns the number of bytes consumed, or 0 for refused input. The refusals come before the first
// member is assigned, so they leave the image as it was.
uint32_t ImageBuffer::unpack(const uint8_t* source, uint32_t size) {
    if (!source || size < PACKED_HEADER_SIZE) return 0;
    const uint8_t* p = source;
    const int32_t id = packed::getI32(p);
    const int64_t ts = packed::getI64(p);
    const int32_t w = packed::getI32(p);
    const int32_t h = packed::getI32(p);
    const int32_t level = packed::getI32(p);
    const int32_t corrected = packed::getI32(p);
    const uint8_t dataFlag = packed::getU8(p);
    // Refuse what no packed image holds: another type, negative sizes, unknown levels.
    if (id != BUFFER_TYPE_IMAGE || w < 0 || h < 0 || level < HIGHEST || level > INEXISTENT) return 0;
    // Also for a header without pixels: packing it again or reading its pixels
    // would allocate width x height x 3 bytes.
    if (!imageSizeAllowed(uint64_t(w), uint64_t(h))) {
        logWarning("ImageBuffer::unpack: image of %dx%d pixels exceeds the largest side of %u", w, h, MAX_IMAGE_SIDE);
        return 0;
    }
    // Computed in 64 bits so that the comparison with the given size cannot wrap. A 640 x 480
    // image needs 921600 bytes after the header.
    const uint64_t pixelBytes = uint64_t(w) * uint64_t(h) * 3;
    if (dataFlag == 1 && uint64_t(size) < PACKED_HEADER_SIZE + pixelBytes) return 0;
    typeId = id;
    timestamp = ts;
    width = uint32_t(w);
    height = uint32_t(h);
    scale = level;
    colorsCorrectedFlag = corrected == 1;
    // The region does not travel with the packed form, so it becomes the whole image.
    roiLeft = roiTop = 0;
    roiWidth = w;
    roiHeight = h;
    // Cleared before the allocation, so a failed check below leaves an image that does not claim
    // to have pixels.
    cpuDataReady = false;
    if (dataFlag == 1) {
        allocateImageData(); // the incoming size replaces any earlier block
        VELLIM_CHECK(width == 0 || imageDataCpu.ptr != nullptr);
        uint8_t* d = imageDataCpu.ptr;
        packed::getBytes(p, d, size_t(pixelBytes));
        cpuDataReady = true;
        return uint32_t(PACKED_HEADER_SIZE + pixelBytes);
    }
    return PACKED_HEADER_SIZE;
}

// The copy operation of the base class is refused; makeCopy() and clone() are the ways to
// duplicate an image.
std::unique_ptr<Buffer> ImageBuffer::copy() const { raiseError("calling ImageBuffer::copy() not permitted!"); }

// ---------------------------------------------------------------------------------
// Source data and pixel access

void ImageBuffer::fromOpenCV(const cv::Mat& data, uint32_t type, bool copyData, bool usePool,
                             std::function<void(void*)> releaseCallback) {
    sourceDataOpenCvType = data.type();
    sourceDataBytesPerPixel = int32_t(data.elemSize());
    // Rows must follow each other without padding, because the blob is copied as one run of
    // rowBytes * rows.
    VELLIM_CHECK(data.cols * sourceDataBytesPerPixel == (int)data.step);
    auto blob = std::make_shared<dataBlob_t>();
    const int32_t rowBytes = int32_t(data.step);
    if (copyData) {
        const int32_t kind = usePool ? imageBlobKind() : int32_t(DATABLOB_CPU_HEAP);
        blob->allocate(this, rowBytes, data.rows, kind);
        // A null pointer is accepted only for an empty matrix. The check precedes the assignment
        // to sourceDataCpu, so a failed allocation keeps the earlier source.
        VELLIM_CHECK(blob->ptr != nullptr || size_t(rowBytes) * size_t(data.rows) == 0);
        if (blob->ptr && data.data) std::memcpy(blob->ptr, data.data, size_t(rowBytes) * size_t(data.rows));
    } else {
        // Without a copy the blob points straight into the matrix's memory, which must outlive it;
        // the callback tells the supplier when it is let go.
        blob->allocate(this, rowBytes, data.rows, DATABLOB_CPU_NONMEMORYOWNING, data.data, int64_t(data.step),
                       std::move(releaseCallback));
    }
    sourceDataCpu = std::move(blob);
    sourceType = type;
}

cv::Mat ImageBuffer::getSourceData() const {
    VELLIM_CHECK(hasSourceData());
    VELLIM_CHECK((sourceType & 0x01080000) == 0x01080000 || sourceType == JPEG || sourceType == BAYER_JPEG);
    // The matrix is a view that does not keep the blob alive. Its columns are bytes, hence the
    // single-channel type.
    return cv::Mat(sourceDataCpu->height, sourceDataCpu->width, CV_8UC1, sourceDataCpu->ptr,
                   size_t(sourceDataCpu->step));
}

// Sized from the current width and height, at three bytes per pixel. A block that already fits is
// kept, while a changed size replaces it and loses the pixels.
void ImageBuffer::allocateImageData() const {
    imageDataCpu.allocate(this, int32_t(width * 3), int32_t(height), imageBlobKind());
}

// Returns an existing block without comparing it with the image size, unlike
// getCpuDataForWriting(). The pixels count only if the ready flag is set as well.
uint8_t* ImageBuffer::getCpuData() {
    if (!imageDataCpu.ptr) allocateImageData();
    VELLIM_CHECK(width == 0 || imageDataCpu.ptr != nullptr);
    return imageDataCpu.ptr;
}

uint8_t* ImageBuffer::getCpuDataForWriting() {
    if (imageDataCpu.ptr) {
        // A block left over from another size would be overrun or misread by writers that assume
        // width * 3 bytes per row.
        VELLIM_CHECK(imageDataCpu.width == (int)width * 3);
        VELLIM_CHECK(imageDataCpu.height == (int)height);
    } else {
        allocateImageData();
    }
    VELLIM_CHECK(width == 0 || imageDataCpu.ptr != nullptr);
    return imageDataCpu.ptr;
}

// The result is a view, so writing to it changes this image and it must not outlive the pixel
// block. The black fallback owns its memory and has no link to the image.
cv::Mat ImageBuffer::convertToOpenCV() {
    if (!imageDataCpu.ptr && width != 0 && height != 0) allocateImageData();
    if (!imageDataCpu.ptr) {
        notifyCrashReporter("convertToOpenCV without CPU data");
        return cv::Mat::zeros(int(height), int(width), CV_8UC3);
    }
    return cv::Mat(int(height), int(width), CV_8UC3, imageDataCpu.ptr, size_t(imageDataCpu.step));
}

void ImageBuffer::setHasData(bool value) {
    // Changes only the flag; no memory is allocated or cleared.
    VELLIM_CHECK(gpuDataStatus == EMPTY);
    if (value && cpuDataReady) logWarning("ImageBuffer::setHasData(): cpuDataReady is already set!");
    cpuDataReady = value;
}

std::array<uint8_t, 3> ImageBuffer::getColor(int x, int y) const {
    if (!hasData() || !imageDataCpu.ptr) {
        logWarning("ImageBuffer::getColor does not have data!");
        return {0, 0, 0};
    }
    // Points outside the image read as black, which callers cannot tell from a black pixel.
    if (x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height) return {0, 0, 0};
    const uint8_t* p = imageDataCpu.ptr + size_t(y) * size_t(imageDataCpu.step) + size_t(x) * 3;
    return {p[0], p[1], p[2]};
}

uint32_t ImageBuffer::getFullWidth() const {
    VELLIM_CHECK(scale != HIGHEST && scale != INEXISTENT);
    // Coarser sizes are rounded up, so this can exceed the original: 5 pixels become 3 at half
    // scale, and 3 << 1 gives 6.
    return width << scale;
}

uint32_t ImageBuffer::getFullHeight() const {
    VELLIM_CHECK(scale != HIGHEST && scale != INEXISTENT);
    return height << scale;
}

void ImageBuffer::recordDeviceTime(int32_t slot, int64_t time) const {
    FrameStatsRegistry::setDeviceTime(timestamp, videoFrame.camera, slot, time);
}

// ---------------------------------------------------------------------------------
// Derived images

ImageBuffer::Ptr ImageBuffer::getScaled(int32_t targetScale, int interpolation) {
    VELLIM_CHECK((uint)targetScale >= (uint)scale);
    Ptr ret = makeCopy();
    const int levels = targetScale - scale;
    // Size and region are set before the block is requested, which is sized from them. From full
    // to 1/8, 1920 x 1080 becomes 240 x 135.
    ret->width = uint32_t(toCoarser(width, levels));
    ret->height = uint32_t(toCoarser(height, levels));
    ret->roiLeft = int32_t(toCoarser(roiLeft, levels));
    ret->roiTop = int32_t(toCoarser(roiTop, levels));
    ret->roiWidth = int32_t(toCoarser(roiWidth, levels));
    ret->roiHeight = int32_t(toCoarser(roiHeight, levels));
    ret->scale = targetScale;
    ret->setCreationTime(getTime());
    uint8_t* d = ret->getCpuDataForWriting();
    if (d && width != 0 && height != 0) {
        cv::Mat src = convertToOpenCV();
        cv::Mat dst(int(ret->height), int(ret->width), CV_8UC3, d, size_t(ret->imageDataCpu.step));
        runImageWork([&] { cv::resize(src, dst, dst.size(), 0, 0, interpolation); });
    }
    ret->cpuDataReady = true;
    ret->parentImgBuffer.reset();
    return ret;
}

ImageBuffer::Ptr ImageBuffer::subsampleColorMap(int32_t targetScale) {
    VELLIM_CHECK((int)targetScale >= HALF);
    VELLIM_CHECK(!isUndistorted());
    if (sourceType == SOURCE_FLOAT_IMAGE) raiseError("ImageBuffer::subsampleColorMap not supported at the moment!");
    // Only the first Bayer family with source data present is reduced from the raw samples.
    // Everything else is scaled from the current pixels by nearest neighbour.
    if (!isBayerFamily(sourceType) || !hasSourceData()) return getScaled(targetScale, cv::INTER_NEAREST);
    VELLIM_CHECK(sourceDataOpenCvType == CV_8UC1);
    Ptr halfImage = makeCopy();
    halfImage->undistorted = false;
    halfImage->scale = HALF;
    // One pixel comes from each 2 x 2 cell, so an odd last row or column is dropped: 1081 rows
    // give 540.
    halfImage->width = uint32_t(sourceDataCpu->width) / 2;
    halfImage->height = uint32_t(sourceDataCpu->height) / 2;
    // Region carried to the half level with the level arithmetic (or widened from a coarser one).
    if (scale <= HALF) {
        // HIGHEST is treated like full scale here, giving a one-level reduction; an image already
        // at half keeps its region unchanged.
        const int levels = HALF - std::max<int32_t>(scale, FULL);
        halfImage->roiLeft = int32_t(toCoarser(roiLeft, levels));
        halfImage->roiTop = int32_t(toCoarser(roiTop, levels));
        halfImage->roiWidth = int32_t(toCoarser(roiWidth, levels));
        halfImage->roiHeight = int32_t(toCoarser(roiHeight, levels));
    } else {
        // INEXISTENT counts as 1/16. A region starting at 10 in a 1/8 image is widened by two
        // levels and starts at 40.
        const int levels = std::min<int32_t>(scale, 4) - HALF;
        halfImage->roiLeft = roiLeft << levels;
        halfImage->roiTop = roiTop << levels;
        halfImage->roiWidth = roiWidth << levels;
        halfImage->roiHeight = roiHeight << levels;
    }
    // The pixels are made anew from raw samples, so an earlier colour correction does not apply to
    // them.
    halfImage->colorsCorrectedFlag = false;
    halfImage->setCreationTime(getTime());
    const int64_t creationTime = getCreationTime();
    VELLIM_CHECK(creationTime != TIMESTAMP_MAX);
    uint8_t* d = halfImage->getCpuDataForWriting();
    if (d)
        debayerHalfResolution(d, sourceDataCpu->ptr, size_t(sourceDataCpu->width), sourceDataCpu->width,
                              sourceDataCpu->height, layoutOf(sourceType));
    halfImage->cpuDataReady = true;
    halfImage->parentImgBuffer.reset();
    VELLIM_CHECK(halfImage->scale == HALF);
    // Coarser targets are reached from the half image, so the demosaicing step is the same for
    // every target.
    if (targetScale == HALF) return halfImage;
    return halfImage->getScaled(targetScale, cv::INTER_NEAREST);
}

ImageBuffer::Ptr ImageBuffer::colorMapCopy() {
    // Without source data there is nothing to convert again, so the current pixels are copied.
    if (sourceType == SOURCE_NONE || !hasSourceData()) return clone();
    if (sourceType == SOURCE_FLOAT_IMAGE) raiseError("ImageBuffer::colorMapCopy() not supported");
    uint32_t fullW, fullH;
    // For these types the blob's width is not taken as a pixel count, so the full size is derived
    // from the image's own size and level.
    if (sourceType == JPEG || (sourceType & 0xC0000000u) != 0) {
        VELLIM_CHECK(scale != HIGHEST && scale != INEXISTENT);
        fullW = width << scale;
        fullH = height << scale;
    } else {
        fullW = uint32_t(sourceDataCpu->width);
        fullH = uint32_t(sourceDataCpu->height);
    }
    Ptr ret = makeCopy();
    // HIGHEST, FULL and INEXISTENT leave the region as it is; the levels between are shifted up to
    // full scale.
    const int levels = (scale > FULL && scale < INEXISTENT) ? scale : 0;
    ret->width = fullW;
    ret->height = fullH;
    ret->scale = FULL;
    ret->roiLeft = roiLeft << levels;
    ret->roiTop = roiTop << levels;
    ret->roiWidth = roiWidth << levels;
    ret->roiHeight = roiHeight << levels;
    // Dropped before the conversion, which may raise an error: the copy is then destroyed without
    // its parent link.
    ret->parentImgBuffer.reset();
    ret->setCreationTime(getTime());
    ret->colorsCorrectedFlag = false;
    if (sourceType == JPEG || sourceType == BAYER_JPEG)
        ret->decodeJpeg(sourceDataCpu->ptr, size_t(sourceDataCpu->width), sourceType == BAYER_JPEG);
    else
        ret->doFullResolution(true);
    return ret;
}

ImageBuffer::Ptr ImageBuffer::clone() {
    Ptr ret = makeCopy();
    // The copy constructor clears this flag, so it has to be carried over by hand.
    ret->cpuDataReady = cpuDataReady;
    VELLIM_CHECK(!isGpuImage || ret->cudaData.size() == cudaData.size());
    if (cpuDataReady && imageDataCpu.ptr) {
        const dataBlob_t& source = imageDataCpu;
        VELLIM_CHECK((source.owner != nullptr && source.width != 0) || source.type == DATABLOB_NONE);
        uint8_t* d = ret->getCpuDataForWriting();
        // One block copy is enough because both images use rows of exactly width * 3 bytes.
        if (d) std::memcpy(d, imageDataCpu.ptr, size_t(width) * height * 3);
    }
    ret->parentImgBuffer.reset();
    return ret;
}

// The result shares the source data, has no pixels and still holds this image as its parent.
// clone() is the one that copies pixels.
ImageBuffer::Ptr ImageBuffer::makeShared() { return makeCopy(); }

namespace {
// Kept per thread, so a guard on one thread does not slow image work on another.
thread_local bool serialImageWork = false;
thread_local const std::atomic<bool>* serialWorkAwaited = nullptr;
} // namespace

// Guards nest: each saves the previous state and restores it at the end. Clearing the awaited flag
// makes this inner scope serial without condition, even inside a guard that waits on one.
SerialImageWork::SerialImageWork() : previous_(serialImageWork), previousAwaited_(serialWorkAwaited) {
    serialImageWork = true;
    serialWorkAwaited = nullptr;
}
// Serial only until the awaited flag becomes true. Just its address is kept, so the flag must
// outlive the guard.
SerialImageWork::SerialImageWork(const std::atomic<bool>& awaited)
    : previous_(serialImageWork), previousAwaited_(serialWorkAwaited) {
    serialImageWork = true;
    serialWorkAwaited = &awaited;
}
// Restores the state of the thread it runs on, so a guard must end on the thread that created it
// and in reverse order of creation.
SerialImageWork::~SerialImageWork() {
    serialImageWork = previous_;
    serialWorkAwaited = previousAwaited_;
}
bool imageWorkIsSerial() {
    // Relaxed order is enough, since the flag only selects how work runs and no other data is read
    // on the strength of it.
    return serialImageWork && !(serialWorkAwaited && serialWorkAwaited->load(std::memory_order_relaxed));
}

void runImageWork(const std::function<void()>& work) {
    // Decided once before the work starts; a flag that changes later affects the next call. Either
    // way the work has finished on return, so callers may capture locals by reference.
    if (!imageWorkIsSerial()) {
        work();
        return;
    }
    // OpenCV runs the loops started inside a parallel loop's body on the
    // thread that runs that body, and a loop of one item runs on the caller:
    // everything work starts stays on this thread, and the pool is left to
    // others.
    cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) { work(); });
}

ImageBuffer::Ptr ImageBuffer::undistortOrDistort(const distortionMap_t& map, bool interpolate, bool undistort) {
    Ptr ret = makeCopy();
    recordDeviceTime(DEVICE_SLOT_UNDISTORT_START, getTime());
    if (!hasData() || !imageDataCpu.ptr) {
        // The parent link is cleared before raising, so that destroying the unfinished copy logs
        // no warning.
        ret->parentImgBuffer.reset();
        raiseError("ImageBuffer::undistortOrDistort: input does not have valid image data!");
    }
    // The first matrix holds the fixed-point coordinates and the second the interpolation table,
    // which is empty for nearest lookup.
    const cv::Mat* pair = undistort ? (interpolate ? map.undistortBilinear : map.undistortNearest)
                                    : (interpolate ? map.distortBilinear : map.distortNearest);
    // The maps decide the output size: they must have been built for this image's size.
    if (pair[0].empty() || pair[0].cols != int(width) || pair[0].rows != int(height)) {
        ret->parentImgBuffer.reset();
        raiseError("ImageBuffer::undistortOrDistort: distortion map of %dx%d does not fit the %ux%u image", pair[0].cols,
                   pair[0].rows, width, height);
    }
    uint8_t* d = ret->getCpuDataForWriting();
    cv::Mat src = convertToOpenCV();
    cv::Mat dst(int(height), int(width), CV_8UC3, d, size_t(ret->imageDataCpu.step));
    runImageWork([&] {
        // Bilinear undistortion is the per-frame pass of playback: ours gives
        // cv::remap's pixels for less (see ImageRemap.h).
        if (interpolate && remapBilinearFixedPoint(src, dst, pair[0], pair[1])) return;
        // Reached for nearest lookup and whenever our own routine declines the input. Output
        // pixels whose source lies outside the image become black.
        cv::remap(src, dst, pair[0], pair[1], interpolate ? cv::INTER_LINEAR : cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                  cv::Scalar::all(0));
    });
    ret->cpuDataReady = true;
    ret->parentImgBuffer.reset();
    // Only undistortion is timed to its end, in both the input's and the result's trace.
    if (undistort) {
        const int64_t now = getTime();
        trace[6] = now;
        ret->trace[6] = now;
        recordDeviceTime(DEVICE_SLOT_UNDISTORT_END, now);
    }
    ret->undistorted = undistort;
    return ret;
}

// ---------------------------------------------------------------------------------
// In place

void ImageBuffer::doFullResolution(bool warnIfScaled) {
    VELLIM_CHECK(sourceDataCpu != nullptr && sourceDataCpu->ptr != nullptr);
    if (scale != FULL && warnIfScaled) {
        const int64_t now = getTime();
        int64_t last = lastFullResolutionWarning.load();
        // At most one warning per 10000000 time units for all images together. The exchange lets a
        // single thread win when several arrive at once; the losers stay silent.
        if ((last == std::numeric_limits<int64_t>::min() || now - last >= 10000000) &&
            lastFullResolutionWarning.compare_exchange_strong(last, now))
            logWarning("trying to do full resolution of image that is %s (bayer %dx%d)", imageScaleName(scale),
                       sourceDataCpu->width, sourceDataCpu->height);
    }
    recordDeviceTime(DEVICE_SLOT_CONVERSION_START, getTime());
    const dataBlob_t& src = *sourceDataCpu;
    const bool bayer = isBayerFamily(sourceType) || isSecondBayerFamily(sourceType);
    // JPEG sources are left out because their blob width is a compressed length, not a row of
    // samples.
    if (sourceType == SOURCE_MONO8 || bayer) {
        // The converters read width x height bytes at the source step: the source must hold them.
        if (uint64_t(src.width) < width || uint64_t(src.height) < height || src.step < src.width)
            raiseError("ImageBuffer::doFullResolution: source data of %dx%d bytes is smaller than the %ux%u image",
                       src.width, src.height, width, height);
    }
    if (sourceType == JPEG || sourceType == BAYER_JPEG) {
        // The decoder sets the ready flag and the end time itself, hence the early return.
        decodeJpeg(src.ptr, size_t(src.width), sourceType == BAYER_JPEG);
        return;
    }
    uint8_t* d = getCpuDataForWriting();
    if (!d) return; // zero-sized image
    if (sourceType == SOURCE_MONO8) {
        cv::Mat grey(int(height), int(width), CV_8UC1, src.ptr, size_t(src.step));
        cv::Mat rgb(int(height), int(width), CV_8UC3, d, size_t(width) * 3);
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    } else if (sourceType == SOURCE_BAYER_RG8 || sourceType == SOURCE_BAYER_BG8) {
        // RG and BG take the slower edge-directed kernel, which accepts only these two layouts.
        // Note the argument order: height comes before width here, unlike in debayerBlocks().
        debayerHueRatio(d, size_t(width) * 3, src.ptr, size_t(src.step), int(height), int(width),
                        sourceType == SOURCE_BAYER_RG8 ? 0 : 2);
    } else if (bayer) {
        // Handles GR and GB of the first family and all four layouts of the second.
        debayerBlocks(d, src.ptr, size_t(src.step), int(width), int(height), layoutOf(sourceType));
    } else {
        // No conversion exists for this source: black rather than stale pool memory.
        std::memset(d, 0, size_t(width) * height * 3);
    }
    cpuDataReady = true;
    if (bayer) {
        const int64_t now = getTime();
        trace[5] = now;
        recordDeviceTime(DEVICE_SLOT_CONVERSION_END, now);
    }
}

void ImageBuffer::decodeJpeg(const uint8_t* data, size_t length, bool bayer) {
    // Empty input leaves pixels, ready flag and times untouched.
    if (!data || length == 0) return;
    tjhandle tj = tjInitDecompress();
    if (!tj) {
        logWarning("cannot init JPEG decompressor: %s", tjGetErrorStr2(nullptr));
        return;
    }
    recordDeviceTime(DEVICE_SLOT_CONVERSION_START, getTime());
    uint8_t* d = getCpuDataForWriting();
    if (bayer) {
        logWarning("Bayer JPEG not supported on windows.");
    } else if (d && length <= 0xFFFFFFFFu) {
        int jw = 0, jh = 0, subsampling = 0, colorspace = 0;
        const unsigned long jpegSize = static_cast<unsigned long>(length);
        const bool header = tjDecompressHeader3(tj, data, jpegSize, &jw, &jh, &subsampling, &colorspace) == 0;
        // The decoder fills the largest scaled picture that fits; clear the rest when
        // no scaling factor gives exactly this image's size.
        bool exact = false;
        // Looks for a decoder scaling factor that yields this size exactly. A 1920 x 1080 JPEG
        // decoded into a 240 x 135 image matches at 1/8, so clearing can be skipped. An unreadable
        // header leaves exact false and the block is cleared.
        if (header) {
            int count = 0;
            const tjscalingfactor* factors = tjGetScalingFactors(&count);
            for (int i = 0; factors && i < count && !exact; ++i)
                exact = TJSCALED(jw, factors[i]) == int(width) && TJSCALED(jh, factors[i]) == int(height);
        }
        if (!exact) std::memset(d, 0, size_t(width) * height * 3);
        const int rc = tjDecompress2(tj, data, jpegSize, d, int(width), int(width) * 3, int(height), TJPF_RGB,
                                     TJFLAG_FASTDCT);
        // Only a fatal error discards the result. On a mere warning, such as damaged data the
        // decoder could get past, the picture is kept and marked ready.
        if (rc == -1 && tjGetErrorCode(tj) == TJERR_FATAL) {
            logWarning("decompressing JPEG to %dx%d from %dx%d failed: %s", int(width), int(height), jw, jh,
                       tjGetErrorStr2(tj));
            tjDestroy(tj);
            return;
        }
        cpuDataReady = true;
    } else if (!d) {
        tjDestroy(tj);
        return;
    }
    tjDestroy(tj);
    const int64_t now = getTime();
    trace[5] = now;
    recordDeviceTime(DEVICE_SLOT_CONVERSION_END, now);
}

// The table holds three runs of 256 bytes for red, green and blue, 768 in all. Pixel (10, 20, 30)
// becomes table[10], table[276], table[542]. A second call would map the corrected values again.
void ImageBuffer::correctColorsInPlace(const uint8_t* table) {
    colorsCorrectedFlag = true;
    if (!hasData() || !imageDataCpu.ptr) raiseError("ImageBuffer::correctColorsInPlace: source image has not image data!");
    uint8_t* p = imageDataCpu.ptr;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = p + size_t(y) * size_t(imageDataCpu.step);
        for (uint32_t x = 0; x < width; ++x) {
            row[3 * x + 0] = table[row[3 * x + 0]];
            row[3 * x + 1] = table[256 + row[3 * x + 1]];
            row[3 * x + 2] = table[512 + row[3 * x + 2]];
        }
    }
}

// Samples two points on the diagonal, at a quarter and three quarters: (160, 120) and (480, 360)
// for 640 x 480. Both must be nearly pure magenta. Without pixels getColor() gives black, so the
// answer is false.
bool ImageBuffer::isMagentaFrame() const {
    const int x1 = int(width / 4), y1 = int(height / 4);
    const auto a = getColor(x1, y1);
    const auto b = getColor(x1 * 3, y1 * 3);
    auto magenta = [](const std::array<uint8_t, 3>& c) { return c[0] >= 250 && c[1] <= 5 && c[2] >= 250; };
    return magenta(a) && magenta(b);
}

void ImageBuffer::redebayer(int) { logWarning("ImageBuffer::redebayer not supported at the moment!"); }

void ImageBuffer::colorMap() { raiseError("ImageBuffer::colorMap not supported now!"); }

ImageBuffer::Ptr ImageBuffer::cloneToCpu() { raiseError("cloning image to CPU without CUDA"); }

void ImageBuffer::startParentDetachment() {
    // The worker has nothing to detach in this build: its loop ends at once.
    auto holder = startNamedThread("ImageBuffer::imagesParentDetachmentWorkingLoop", [] {}, 3);
    // The thread is started before the lock is taken, so the lock covers only the pointer swap. A
    // second start replaces the earlier holder without joining it here.
    std::lock_guard<std::mutex> lock(detachmentLock);
    detachmentThread = std::move(holder);
}

bool ImageBuffer::joinParentDetachment() {
    std::shared_ptr<VellimThread::HandleHolder> holder;
    {
        std::lock_guard<std::mutex> lock(detachmentLock);
        // Copies the holder so that the wait happens outside the lock and the thread stays
        // registered. The result is true once the holder no longer has a thread, and false if none
        // was started.
        holder = detachmentThread;
    }
    if (!holder) return false;
    VellimThread::join(holder);
    return !holder->holdsThread();
}

void ImageBuffer::stopParentDetachment() {
    std::shared_ptr<VellimThread::HandleHolder> holder;
    {
        std::lock_guard<std::mutex> lock(detachmentLock);
        // Moving the holder out leaves the shared pointer empty, so a second stop finds nothing to
        // join and joinParentDetachment() then returns false.
        holder = std::move(detachmentThread);
    }
    if (holder) VellimThread::join(holder);
}
