#pragma once
// Intermediate results of the image tracking core: an image held as a set of
// Gaussians, and the similarities computed for one such image. Neither has a
// packed form.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/image/ImageBuffer.h"

class GaussImageBuffer : public Buffer {
public:
    GaussImageBuffer(videoframe_t videoFrame, int32_t width, int32_t height, int64_t timestamp)
        : Buffer(BUFFER_TYPE_GAUSS_IMAGE, timestamp), videoFrame(videoFrame), width(width), height(height) {}

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    // (x, y, sigma, sigma^2) per Gaussian, positions and sigma in image widths.
    std::vector<std::array<float, 4>> gaussians;
    std::vector<std::array<uint8_t, 3>> colors;
    std::vector<float> weights;
    videoframe_t videoFrame;
    int32_t width = 0;
    int32_t height = 0;
};

// One pairing of an image Gaussian with a proxy: their colour similarity (-1..1).
struct SimilarityEntry {
    float value = 0.0f;
    uint32_t gauss2 = 0; // image Gaussian
    uint32_t gauss3 = 0; // proxy
};

class SimilarityBuffer : public Buffer {
public:
    SimilarityBuffer(std::shared_ptr<const GaussImageBuffer> image, int64_t timestamp);

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;
    videoframe_t getVideoFrame() const { return videoFrame; }

    // Every pair with a positive similarity (they feed the energy).
    std::vector<SimilarityEntry> positiveSimilarities;
    // Every pair whose proxy belongs to the image cell's group (they feed the gradient).
    std::vector<SimilarityEntry> groupSimilarities;
    std::shared_ptr<const GaussImageBuffer> gaussImage;
    videoframe_t videoFrame;
};
