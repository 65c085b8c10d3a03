/*
 * Implements copying for the two in-memory results of image tracking and refuses serialization:
 * asking either for its packed size, or to pack or unpack, raises an error.
 */
#include "core/buffer/GaussImageBuffer.h"

#include "core/misc/VellimException.h"

uint32_t GaussImageBuffer::getPackedSize() const { raiseError("GaussImageBuffer: getPackedSize is not implemented!"); }
uint32_t GaussImageBuffer::pack(uint8_t*, uint32_t) const { raiseError("GaussImageBuffer: pack is not implemented!"); }
uint32_t GaussImageBuffer::unpack(const uint8_t*, uint32_t) { raiseError("GaussImageBuffer: unpack is not implemented!"); }

std::unique_ptr<Buffer> GaussImageBuffer::copy() const {
    // The constructor takes the frame, size and timestamp; the three per-Gaussian lists are then
    // duplicated, so changing the copy leaves this image alone.
    auto b = std::make_unique<GaussImageBuffer>(videoFrame, width, height, timestamp);
    b->gaussians = gaussians;
    b->colors = colors;
    b->weights = weights;
    return b;
}

SimilarityBuffer::SimilarityBuffer(std::shared_ptr<const GaussImageBuffer> img, int64_t ts)
    : Buffer(BUFFER_TYPE_SIMILARITY, ts), gaussImage(std::move(img)) {
    // Tests the member rather than img, which has just been moved from and is empty.
    if (gaussImage) videoFrame = gaussImage->videoFrame;
}

uint32_t SimilarityBuffer::getPackedSize() const { raiseError("SimilarityBuffer::getPackedSize not supported!"); }
uint32_t SimilarityBuffer::pack(uint8_t*, uint32_t) const { raiseError("SimilarityBuffer::pack not supported!"); }
uint32_t SimilarityBuffer::unpack(const uint8_t*, uint32_t) { raiseError("SimilarityBuffer::unpack not supported!"); }

std::unique_ptr<Buffer> SimilarityBuffer::copy() const {
    // The image is shared with the copy by pointer, while the similarity lists are duplicated.
    auto b = std::make_unique<SimilarityBuffer>(gaussImage, timestamp);
    b->positiveSimilarities = positiveSimilarities;
    b->groupSimilarities = groupSimilarities;
    return b;
}
