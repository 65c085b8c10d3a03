#pragma once
// One force-plate sample. Written as version 2 (44 bytes); versions 0 (36 bytes)
// and 1 (40 bytes) are still read, told apart by their size.
#include "core/buffer/Buffer.h"

class ForcePlateBuffer : public Buffer {
public:
    static constexpr uint32_t PACKED_SIZE = 44;

    explicit ForcePlateBuffer(int64_t timestamp = 0) : Buffer(BUFFER_TYPE_FORCE_PLATE, timestamp) {}
    // From packed bytes: the empty sample (timestamp 0) unless the size is that
    // of one of the three versions.
    ForcePlateBuffer(const uint8_t* source, uint32_t size);

    std::string getTextDescription() const override { return "force plate buffer"; }
    uint32_t getPackedSize() const override { return PACKED_SIZE; }
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    int64_t deviceId = 0;
    float force[3] = {0, 0, 0};
    float moment[3] = {0, 0, 0};
};
