#pragma once
// A buffer with one extra 64-bit value (a time span for pose buffers). It keeps
// whatever type id its creator gives it.
#include "core/buffer/Buffer.h"

class ExtendedBuffer : public Buffer {
public:
    static constexpr uint32_t PACKED_SIZE = 20;

    ExtendedBuffer(int32_t typeId, int64_t timestamp, int64_t extendedValue = 0)
        : Buffer(typeId, timestamp), extendedValue(extendedValue) {}

    uint32_t getPackedSize() const override { return PACKED_SIZE; }
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    int64_t getLength() const { return extendedValue; }
    void setLength(int64_t v) { extendedValue = v; }

    int64_t extendedValue;
};
