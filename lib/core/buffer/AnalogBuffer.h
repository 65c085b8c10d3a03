#pragma once
// One sample of every channel of an analog-digital board.
#include <vector>

#include "core/buffer/Buffer.h"

class AnalogBuffer : public Buffer {
public:
    explicit AnalogBuffer(int64_t timestamp = 0) : Buffer(BUFFER_TYPE_ANALOG, timestamp) {}
    // From packed bytes: the empty sample (timestamp 0) unless the bytes hold a
    // complete packed sample.
    AnalogBuffer(const uint8_t* source, uint32_t size);

    std::string getTextDescription() const override { return "Analog Buffer"; }
    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    int64_t deviceId = 0;
    std::vector<float> values;
};
