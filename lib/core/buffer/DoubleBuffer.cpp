/*
 * Packs and unpacks one real number behind the common buffer header; both directions return the
 * bytes used, or 0 when the given size is too small.
 */
#include "core/buffer/DoubleBuffer.h"

uint32_t DoubleBuffer::pack(uint8_t* d, uint32_t capacity) const {
    if (capacity < getPackedSize()) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putF64(p, value);
    return PACKED_SIZE;
}

uint32_t DoubleBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (size < getPackedSize()) return 0;
    unpackHeader(s);
    const uint8_t* p = s + HEADER_SIZE;
    value = packed::getF64(p);
    return PACKED_SIZE;
}

std::unique_ptr<Buffer> DoubleBuffer::copy() const { return std::make_unique<DoubleBuffer>(timestamp, value); }
