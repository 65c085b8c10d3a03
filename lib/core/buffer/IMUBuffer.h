#pragma once
// One sample of an inertial measurement unit.
#include "core/buffer/Buffer.h"

class IMUBuffer : public Buffer {
public:
    static constexpr uint32_t PACKED_SIZE = 97;
    static constexpr uint8_t FLAG_ORIENTATION_VALID = 0x01;
    static constexpr uint8_t FLAG_POSITION_VALID = 0x10;

    explicit IMUBuffer(int64_t timestamp = 0) : Buffer(BUFFER_TYPE_IMU, timestamp) {}
    // From packed bytes: the empty sample (timestamp 0) unless at least 97 bytes are given.
    IMUBuffer(const uint8_t* source, uint32_t size);

    std::string getTextDescription() const override { return "IMU buffer"; }
    uint32_t getPackedSize() const override { return PACKED_SIZE; }
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    float orientation[4] = {0, 0, 0, 0}; // x, y, z, w
    float acceleration[3] = {0, 0, 0};
    float angularRate[3] = {0, 0, 0};
    float magneticField[3] = {0, 0, 0};
    float position[3] = {0, 0, 0};
    float auxiliary[3] = {0, 0, 0};
    int64_t deviceId = 0;
    uint8_t flags = 0;
};
