#pragma once
// Decoding of general video files (MP4, MPEG, MXF, WebM, AVI with other codecs ...)
// through the FFmpeg libraries: one decoder position that every request moves,
// key frames learned while decoding, and a seek only when decoding forward to the
// target would take longer than a seek, both costs measured as the decoder runs.
// All decoding is serialised under the decoder's own lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/image/ImageBuffer.h"
#include "core/misc/Rational.h"

class LibAVDecoder {
public:
    LibAVDecoder();
    ~LibAVDecoder();
    LibAVDecoder(const LibAVDecoder&) = delete;
    LibAVDecoder& operator=(const LibAVDecoder&) = delete;

    // Opens the file and decodes its first picture; false without a message when
    // the libraries cannot read a video stream from it.
    bool open(const std::string& path);
    // Releases the library objects; learned key frames stay.
    void close();
    bool isOpen() const;

    // Frame n (counted from the first picture) converted to RGB at a level (0 to 4;
    // -1 is served as 1); empty when there is no image.
    std::shared_ptr<ImageBuffer> decodeFrame(videoframe_t frame, int32_t level);

    const std::string& getPath() const;
    int32_t getFrameCount() const;
    Rational getFramerate() const;
    uint32_t getWidth() const;
    uint32_t getHeight() const;
    // timestampSource when the owner gives one, else start time plus frame x 10^6 /
    // the file's frame rate, truncated toward zero.
    int64_t frameTimestamp(int32_t frame) const;
    std::function<int64_t(int32_t)> timestampSource;

    int32_t cameraNumber = 0;
    int64_t startTime = 0;
    bool enabled = true;
    bool pinnedMemory = false;

    // Whether a forward request from the picture at `current` to `target` is
    // served faster by a seek than by decoding on, given the key frames known
    // for both (INT32_MAX when unknown) and the measured average costs. A seek
    // decodes at least the picture it lands on, so reading the next frame never
    // seeks, however the measured times swing on a loaded machine.
    static bool forwardSeekPays(int32_t current, int32_t target, int32_t keyOfCurrent, int32_t keyOfTarget,
                                double decodeSeconds, double seekSeconds);

    // Diagnostics (tests and benchmarks).
    int32_t getSeekCount() const;
    int32_t getDecodedFrame() const;
    int32_t getKeyFrameOf(int32_t frame) const; // INT32_MAX when not known yet

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
