/*
 * Declares the fixed-size buffer for a single double, whose packed form is the common header
 * followed by the value.
 */
#pragma once
// One real number.
#include "core/buffer/Buffer.h"

class DoubleBuffer : public Buffer {
public:
    // The 12 bytes of the header plus 8 for the double.
    static constexpr uint32_t PACKED_SIZE = 20;

    explicit DoubleBuffer(int64_t timestamp = TIMESTAMP_DUMMY_VALUE, double value = 0.0)
        : Buffer(BUFFER_TYPE_DOUBLE, timestamp), value(value) {}

    uint32_t getPackedSize() const override { return PACKED_SIZE; }
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    double value;
};
