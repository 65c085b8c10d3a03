#pragma once
// Intermediate results of the image tracking core: an image held as a set of
// Gaussians, and the similarities computed for one such image. Neither has a
// packed form.
#include <array>
#include <utility>
#include <vector>

#include "core/buffer/Buffer.h"

class GaussImageBuffer : public Buffer {
public:
    using IntPair = std::pair<int32_t, int32_t>;

    GaussImageBuffer(IntPair pair2, IntPair pair1, int64_t timestamp)
        : Buffer(BUFFER_TYPE_GAUSS_IMAGE, timestamp), pair1(pair1), pair2(pair2) {}

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    std::vector<std::array<float, 4>> gaussians;
    std::vector<std::array<uint8_t, 3>> colors;
    std::vector<float> values;
    IntPair pair1;
    IntPair pair2;
};

class SimilarityBuffer : public Buffer {
public:
    SimilarityBuffer(std::shared_ptr<const GaussImageBuffer> image, int64_t timestamp);

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    std::vector<std::array<float, 3>> similarities;
    std::vector<std::array<float, 3>> derivatives;
    std::shared_ptr<const GaussImageBuffer> image;
    GaussImageBuffer::IntPair pair1{0, 0};
};
