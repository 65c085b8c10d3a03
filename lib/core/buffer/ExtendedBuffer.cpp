/*
 * Packs the common header followed by one signed 64-bit value, and reads the same layout back.
 */
#include "core/buffer/ExtendedBuffer.h"

uint32_t ExtendedBuffer::pack(uint8_t* d, uint32_t capacity) const {
    if (capacity < getPackedSize()) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putI64(p, extendedValue);
    return PACKED_SIZE;
}

uint32_t ExtendedBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (size < getPackedSize()) return 0;
    unpackHeader(s);
    const uint8_t* p = s + HEADER_SIZE;
    extendedValue = packed::getI64(p);
    return PACKED_SIZE;
}

// Passes on its own typeId, so the copy keeps the kind its creator chose.
std::unique_ptr<Buffer> ExtendedBuffer::copy() const {
    return std::make_unique<ExtendedBuffer>(typeId, timestamp, extendedValue);
}
