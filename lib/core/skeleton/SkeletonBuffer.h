#pragma once
// A skeleton travelling through the processing graph. It exists only inside the
// process: its packed form is refused.
#include <memory>

#include "core/buffer/Buffer.h"

class SimpleSkeleton;
class Skeleton;

class SimpleSkeletonBuffer : public Buffer {
public:
    SimpleSkeletonBuffer(int32_t typeId, int64_t timestamp) : Buffer(typeId, timestamp) {}
    ~SimpleSkeletonBuffer() override;

    std::shared_ptr<SimpleSkeleton> simpleSkeleton;
};

class SkeletonBuffer : public SimpleSkeletonBuffer {
public:
    SkeletonBuffer(std::shared_ptr<Skeleton> skeleton, int64_t timestamp);
    ~SkeletonBuffer() override;

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    // A new buffer with a copy of the skeleton (new uniqueId, own classifiers).
    std::unique_ptr<Buffer> copy() const override;

    std::shared_ptr<Skeleton> skeleton;
};
