/*
 * Packs a byte string as header, 32-bit length and raw bytes, with no terminating zero.
 */
#include "core/buffer/TextBuffer.h"

uint32_t TextBuffer::getPackedSize() const { return 16 + static_cast<uint32_t>(text.size()); }

uint32_t TextBuffer::pack(uint8_t* d, uint32_t capacity) const {
    const uint32_t n = getPackedSize();
    if (capacity < n) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putU32(p, static_cast<uint32_t>(text.size()));
    packed::putBytes(p, text.data(), text.size());
    return n;
}

uint32_t TextBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (size < getPackedSize() || size < 16) return 0;
    const uint8_t* p = s + HEADER_SIZE;
    const uint32_t length = packed::getU32(p);
    // The stored length may not exceed the bytes that follow the 16 fixed ones; testing it before
    // unpackHeader leaves a refused buffer unchanged.
    if (length > size - 16) return 0;
    unpackHeader(s);
    text.assign(reinterpret_cast<const char*>(p), length);
    return 16 + length;
}

std::unique_ptr<Buffer> TextBuffer::copy() const { return std::make_unique<TextBuffer>(timestamp, text); }
