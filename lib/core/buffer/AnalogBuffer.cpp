/*
 * Packs one sample as header, device id, value count and values, and restores it in the same
 * order. Unpacking checks the count against the given size before it changes the object.
 */
#include "core/buffer/AnalogBuffer.h"

AnalogBuffer::AnalogBuffer(const uint8_t* s, uint32_t size) : Buffer(BUFFER_TYPE_ANALOG, 0) {
    if (s) unpack(s, size);
}

uint32_t AnalogBuffer::getPackedSize() const { return 24 + 4 * static_cast<uint32_t>(values.size()); }

uint32_t AnalogBuffer::pack(uint8_t* d, uint32_t capacity) const {
    const uint32_t n = getPackedSize();
    if (capacity < n) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putI64(p, deviceId);
    packed::putU32(p, static_cast<uint32_t>(values.size()));
    packed::putF32Array(p, values.data(), values.size());
    return n;
}

uint32_t AnalogBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (size < getPackedSize() || size < 24) return 0;
    const uint8_t* p = s + HEADER_SIZE + 8;
    const uint32_t count = packed::getU32(p);
    // Dividing avoids the overflow that 4 * count could have in 32 bits. A size of 32 admits two
    // values.
    if (count > (size - 24) / 4) return 0;
    unpackHeader(s);
    p = s + HEADER_SIZE;
    deviceId = packed::getI64(p);
    // Skips the count, which was already read above.
    p += 4;
    values.resize(count);
    packed::getF32Array(p, values.data(), count);
    return 24 + 4 * count;
}

std::unique_ptr<Buffer> AnalogBuffer::copy() const {
    auto b = std::make_unique<AnalogBuffer>(timestamp);
    b->deviceId = deviceId;
    b->values = values;
    return b;
}
