#pragma once
// Reader of one camera stream stored as an AVI file (classic RIFF AVI, OpenDML with
// "AVIX" continuation segments, and the files VideoWriterMJPEG writes): maps the
// file, builds the chunk tree and the frame index once at open, and decodes frames
// straight from the mapped bytes into ImageBuffers at any resolution level.
// Frames the recorder marked as dropped (all-magenta frames) can be removed from
// the index, remembered in a skip file beside the video.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/image/ImageBuffer.h"
#include "core/image/MemoryMappedFile.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

struct ChunkNode {
    uint32_t id = 0;
    uint32_t listType = 0x20202020; // four blanks for chunks that are no list
    uint64_t offset = 0;            // file position of the 8-byte chunk header
    uint32_t size = 0;              // the chunk's size field
    std::vector<int32_t> children;  // positions in the chunk tree
};

struct FrameIndexEntry {
    uint64_t offset = 0; // file position of the frame chunk's header; data 8 bytes later
    uint32_t size = 0;   // the size the index recorded for the frame
    int32_t streamPosition = 0; // position among all indexed frames, kept when frames are removed
};

// Stream codings (besides the Bayer source types, which code raw mosaics).
enum AviCoding : int32_t {
    AVI_CODING_UNKNOWN = -1,
    AVI_CODING_MJPEG = 0,
    AVI_CODING_BGR24 = 1,
    AVI_CODING_BGRA32 = 2,
    AVI_CODING_CBYR = 3,
    AVI_CODING_DEPTH16 = 4,
    AVI_CODING_DEPTH8 = 5,
    AVI_CODING_PNG = 6,
    AVI_CODING_ZPNG = 7,
    AVI_CODING_BAYER_JPEG = 0x0108000E
};

class AviStreamReader {
public:
    static constexpr int MAX_LIST_DEPTH = 16;
    static constexpr size_t MAX_CHUNK_NODES = 1000000;

    AviStreamReader();
    ~AviStreamReader();
    AviStreamReader(const AviStreamReader&) = delete;
    AviStreamReader& operator=(const AviStreamReader&) = delete;

    // Opens and indexes the file. False without a message for a file that is not an
    // AVI file; failures inside an AVI file are logged as warnings.
    bool open(const std::string& path);
    // Releases the mapping; the chunk tree and the frame index stay.
    void close();
    bool isOpen() const;

    const std::string& getPath() const { return path_; }
    int32_t getFrameCount() const { return frameCount_.load(); }
    Rational getFramerate() const { return frameRate_; }
    uint32_t getWidth() const { return width_; }
    uint32_t getHeight() const { return height_; }
    int32_t getCompression() const { return coding_; }
    uint32_t getBayerSourceType() const { return bayerType_; }
    bool isFlipped() const { return flip_; }
    bool isDepthStream() const { return depth_; }
    void getFrameRect(int32_t& left, int32_t& top, int32_t& width, int32_t& height) const;
    const std::string& getManufacturer() const { return manufacturer_; }
    const std::string& getModel() const { return model_; }
    const std::string& getSerial() const { return serial_; }
    const std::vector<ChunkNode>& getChunkTree() const { return chunks_; }
    std::vector<FrameIndexEntry> getFrameIndex() const;

    // The stored bytes of one frame (the frame chunk's data).
    bool readRawFrame(int32_t frame, std::vector<uint8_t>& bytes);
    // The frame decoded at a level (0 FULL to 4 for 1/16); empty when there is no image.
    std::shared_ptr<ImageBuffer> decodeFrame(videoframe_t frame, int32_t level);

    // Dropped-frame removal (off until enabled).
    void enableSkipDropFrames();
    std::vector<int32_t> getRemovedFrames() const;
    std::string skipFilePath() const;

    // Frame times: timestampSource when the owner gives one (a loader stamps frames
    // with its own rule, which follows a changed frame rate), else start time plus
    // frame x 10^6 / the file's frame rate, truncated toward zero.
    int64_t frameTimestamp(int32_t frame) const;
    std::function<int64_t(int32_t)> timestampSource;
    int64_t startTime = 0;
    bool enabled = true;
    bool pinnedMemory = false; // memory kind of the images made
    videoframe_t lastFrameRead() const;

private:
    struct Cursor;
    bool parseChunkList(int32_t node, int depth);
    bool handleChunk(int32_t node);
    bool readStreamHeader(const uint8_t* data, uint32_t size);
    bool readSuperIndex(const ChunkNode& node);
    bool readStandardIndex(uint64_t offset);
    void readOldIndex(const ChunkNode& node);
    void readCaptureMetadata(const uint8_t* data, uint32_t size);
    void readViconMetaData(const ChunkNode& node);
    bool scanMoviList();
    void searchFurtherFrames(uint64_t end);
    void appendEntry(uint64_t offset, uint32_t size);
    MemoryMappedFile::Range payloadOf(const FrameIndexEntry& e);

    void settleFrameRate();
    std::shared_ptr<ImageBuffer> decodeEntryChecked(const FrameIndexEntry& e, videoframe_t vf, int32_t level);
    std::shared_ptr<ImageBuffer> decodeEntry(const FrameIndexEntry& e, videoframe_t vf, int32_t level);
    std::shared_ptr<ImageBuffer> decodeMjpeg(const uint8_t* data, size_t size, videoframe_t vf, int32_t level,
                                             int64_t ts, uint64_t offset);
    std::shared_ptr<ImageBuffer> decodeZpng(const FrameIndexEntry& e, videoframe_t vf, int32_t level, int64_t ts);
    std::shared_ptr<ImageBuffer> fromMosaic(std::vector<uint8_t>& mosaic, uint32_t type, bool flip, videoframe_t vf,
                                            int32_t level, int64_t ts);
    bool decodeZpngPayload(int32_t streamPosition);
    void checkDroppedFrames(int32_t frame);
    void removeFrame(int32_t index);

    MemoryMappedFile file_;
    std::string path_;
    std::atomic<bool> open_{false};
    Rational frameRate_{0, 1};
    uint32_t width_ = 0, height_ = 0;
    uint32_t declaredCount_ = 0;
    std::atomic<int32_t> frameCount_{0};
    int32_t coding_ = AVI_CODING_UNKNOWN;
    uint32_t bayerType_ = 0;
    bool flip_ = false;
    int32_t rectLeft_ = 0, rectTop_ = 0, rectWidth_ = -1, rectHeight_ = -1;
    bool indexReady_ = false;
    bool depth_ = false;
    uint32_t granularity_ = 2;
    uint32_t lastMovi_ = 0;
    bool moviAtTwelve_ = false;
    int32_t streamNumber_ = -1;      // stream of the strl being parsed
    bool currentStreamIsVideo_ = false;
    Rational streamRate_{0, 0};
    uint32_t usPerFrame_ = 0; // the main header's microseconds per frame
    std::vector<ChunkNode> chunks_;
    std::vector<FrameIndexEntry> index_;      // display order, dropped frames removed
    std::vector<FrameIndexEntry> allEntries_; // every indexed frame, in stream order
    std::string manufacturer_, model_, serial_;
    mutable VellimMutex indexLock_; // shared: frame reads; exclusive: index changes

    // Dropped frames.
    std::atomic<int32_t> checkedUpTo_{INT32_MAX};
    std::atomic<bool> checking_{false};
    std::vector<int32_t> removed_;
    VellimMutex skipLock_;

    // The ZPNG reference: the unpadded mosaic of the last ZPNG frame decoded and its
    // stream position, so a delta frame is always applied to the frame it was made from.
    std::mutex zpngLock_;
    std::vector<uint8_t> reference_;
    int32_t referencePosition_ = -1;
    int32_t referenceWidth_ = 0, referenceHeight_ = 0;

    mutable std::mutex lastFrameLock_;
    videoframe_t lastFrame_;
};
