#pragma once
// Writers of camera streams. VideoWriterMJPEG writes OpenDML AVI files: a first
// "RIFF" segment of type "AVI " followed by "AVIX" segments, "00dc" frame chunks,
// "ix00" standard indexes and a super index in the stream header.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/misc/Rational.h"
#include "io/video/Zpng.h"

class ImageBuffer;

class VideoWriter {
public:
    explicit VideoWriter(Rational frameRate) : frameRate(frameRate) {}
    virtual ~VideoWriter() = default;
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    virtual bool open(const std::string& path) = 0;
    virtual bool close(int32_t frameCount) = 0;
    virtual bool queryFlag() const { return false; }
    virtual bool writeImage(const std::shared_ptr<ImageBuffer>& image) = 0;
    virtual bool writeFrame(const uint8_t* bytes, size_t size, int32_t width, int32_t height, uint32_t sourceType) = 0;
    virtual const char* getName() const = 0;

    bool isOpen() const { return openFlag; }
    int32_t getFramesWritten() const { return framesWritten; }

    bool openFlag = false;
    Rational frameRate;
    int32_t framesWritten = 0;
    std::string label;
};

// How frames are stored; the names are those of the recording settings.
enum VideoEncoding : int32_t {
    ENCODING_MJPEG = 0,       // "mjpeg"
    ENCODING_BAYER = 1,       // "bayer": raw 8-bit mosaic
    ENCODING_CBYR = 2,        // compressed Bayer, fast coding
    ENCODING_X264 = 3,
    ENCODING_DEPTH16 = 4,
    ENCODING_DEPTH8 = 5,      // "raw depth 8"
    ENCODING_PNG = 6,         // "png"
    ENCODING_PNG16 = 7,       // "png16"
    ENCODING_MJPEG4 = 8,
    ENCODING_ZPNG = 9,        // "zpng"
    ENCODING_CINEFORM = 13,   // "cineform"
    ENCODING_FLCI = 14,
    ENCODING_BAYER_JPEG = 15  // "bayer jpeg"
};

class VideoWriterMJPEG : public VideoWriter {
public:
    static constexpr uint32_t HEADER_SIZE = 3444;
    static constexpr uint32_t INFO_SIZE = 1024;
    static constexpr uint32_t SUPER_INDEX_ENTRIES = 200;
    static constexpr uint64_t FIRST_SEGMENT_LIMIT = 0x3FB00000;
    static constexpr uint64_t SEGMENT_LIMIT = 0x7FB00000;

    // Opens the file at once (see open()).
    VideoWriterMJPEG(const std::string& path, Rational frameRate);
    // Finishes the file when it was not closed yet, so that it stays readable.
    ~VideoWriterMJPEG() override;

    bool open(const std::string& path) override;
    bool close(int32_t frameCount) override;
    bool writeImage(const std::shared_ptr<ImageBuffer>& image) override;
    bool writeFrame(const uint8_t* bytes, size_t size, int32_t width, int32_t height, uint32_t sourceType) override;
    const char* getName() const override { return "AVI Video Writer"; }
    // The system's error number of the last open that failed, 0 after one
    // that succeeded: what a caller tells the user the reason was.
    int openError() const { return openError_; }
    // The system's error number of the first create, write, sync or close of
    // the file that the system refused (ENOSPC, EIO, EROFS...), 0 while none
    // was: a file that met one is not whole, whatever else it holds.
    int writeError() const { return writeError_; }

    // Whether an encoding with a source type makes a stream that the AVI reader can
    // decode; the header refuses the others.
    static bool isReadableEncoding(int32_t encoding, uint32_t sourceType);

    // Segment sizes (bytes) at which a new "AVIX" segment starts; lowered by tests.
    void setSegmentLimitsForTesting(uint64_t first, uint64_t next) {
        firstSegmentLimit_ = first;
        segmentLimit_ = next;
    }
    uint64_t getPosition() const { return position_; }
    // The frame rectangle of the stream header for frames handed over already
    // encoded (writeImage takes it from the first image); set before the first
    // frame. A width or height of 0 or less stands for the whole frame.
    void setFrameRect(int32_t left, int32_t top, int32_t width, int32_t height) {
        rectLeft_ = left;
        rectTop_ = top;
        rectWidth_ = width;
        rectHeight_ = height;
    }

    // Set before the first frame.
    int32_t encoding = ENCODING_MJPEG;
    std::string softwareName;
    std::string softwareVersion;
    int64_t creationTime = 0; // seconds since 1970; 0: none
    std::string cameraManufacturer;
    std::string cameraModel;
    std::string cameraSerial;
    int32_t chromaSubsampling = 2; // TurboJPEG 4:2:0
    int32_t quality = 85;

private:
    struct PendingEntry {
        uint64_t position;
        uint32_t size;
    };

    bool writeHeader(int32_t width, int32_t height, uint32_t sourceType);
    void fillHeader();
    bool buildInfo(std::vector<uint8_t>& info) const;
    bool appendChunk(const uint8_t* data, size_t size);
    bool flushIndex();
    bool maybeStartSegment();
    bool finishFirstRiff();
    bool finishSegment();
    bool writeAt(uint64_t offset, const void* data, size_t size);
    void noteWriteError(int error);
    bool encodeImage(const std::shared_ptr<ImageBuffer>& image);
    void releaseEncoders();
    void closeFile();

    std::string path_;
    int file_ = -1;
    int openError_ = 0;
    int writeError_ = 0;
    uint64_t position_ = 0;
    uint64_t segmentStart_ = 0;
    uint64_t moviPosition_ = 0;
    bool headerWritten_ = false;
    bool finished_ = true;
    std::array<uint8_t, HEADER_SIZE> header_{};
    std::array<uint8_t, 12> moviHeader_{};
    std::array<uint8_t, 24> segmentHeader_{};
    std::vector<PendingEntry> pending_;
    uint32_t indexCapacity_ = 15000;
    uint32_t superEntries_ = 0;
    uint64_t firstSegmentLimit_ = FIRST_SEGMENT_LIMIT;
    uint64_t segmentLimit_ = SEGMENT_LIMIT;

    // Stream description, fixed by the header.
    int32_t width_ = 0, height_ = 0;
    uint32_t fourcc_ = 0;
    int32_t bitCount_ = 8;
    int32_t streamEncoding_ = 0;
    int32_t framesAtSegmentChange_ = -1;
    int32_t rectLeft_ = -1, rectTop_ = 0, rectWidth_ = 0, rectHeight_ = 0;

    void* compressor_ = nullptr; // tjhandle
    uint8_t* jpegBuffer_ = nullptr;
    unsigned long jpegCapacity_ = 0;
    ZpngBuffer zpngBuffer_;
    int32_t zpngKeyCounter_ = 1000;
    std::vector<uint8_t> previousFrame_; // unpadded mosaic the next delta frame refers to
    std::vector<uint8_t> scratch_;
};
