/*
 * Packs an inertial sample into a fixed 97-byte record and reads it back; the two field sequences
 * must stay identical, since nothing in the record marks which field is which.
 */
#include "core/buffer/IMUBuffer.h"

IMUBuffer::IMUBuffer(const uint8_t* s, uint32_t size) : Buffer(BUFFER_TYPE_IMU, 0) {
    if (s) unpack(s, size);
}

uint32_t IMUBuffer::pack(uint8_t* d, uint32_t capacity) const {
    if (capacity < PACKED_SIZE) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    for (float v : orientation) packed::putF32(p, v);
    // Five vectors of three floats: 12 header bytes + 16 for the orientation + 60 here + 8 + 1
    // make 97.
    for (const float* v : {acceleration, angularRate, magneticField, position, auxiliary})
        for (int i = 0; i < 3; ++i) packed::putF32(p, v[i]);
    packed::putI64(p, deviceId);
    packed::putU8(p, flags);
    return PACKED_SIZE;
}

uint32_t IMUBuffer::unpack(const uint8_t* s, uint32_t size) {
    // A longer source is accepted and its surplus bytes are ignored.
    if (size < PACKED_SIZE) return 0;
    unpackHeader(s);
    const uint8_t* p = s + HEADER_SIZE;
    for (float& v : orientation) v = packed::getF32(p);
    for (float* v : {acceleration, angularRate, magneticField, position, auxiliary})
        for (int i = 0; i < 3; ++i) v[i] = packed::getF32(p);
    deviceId = packed::getI64(p);
    flags = packed::getU8(p);
    return PACKED_SIZE;
}

std::unique_ptr<Buffer> IMUBuffer::copy() const { return std::make_unique<IMUBuffer>(*this); }
