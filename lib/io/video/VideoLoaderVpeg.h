#pragma once
// The vpeg container: a frame count, a frame rate, a table of frame sizes and the
// frames as complete JPEG images back to back, decoded straight from the mapped file.
#include "core/image/MemoryMappedFile.h"
#include "io/video/VideoLoader.h"

class VideoLoaderVpeg : public VideoLoader {
public:
    using VideoLoader::VideoLoader;
    ~VideoLoaderVpeg() override;

    bool open(const std::string& path) override;
    void close() override { setOpen(false); }
    const char* getLoaderName() override { return "Vpeg Loader"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {"vpeg"}; }
    void overrideFramerate(Rational rate) override { setFramerate(rate); }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;

    const std::vector<uint64_t>& frameOffsets() const { return offsets_; }

    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kIndexEntrySize = 12;
    static constexpr uint32_t kMaxFrames = 10000;

private:
    MemoryMappedFile file_;
    std::vector<uint64_t> offsets_;
};
