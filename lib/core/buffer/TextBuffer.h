/*
 * Declares the buffer for a byte string, whose packed size grows with its text.
 */
#pragma once
// A byte string.
#include "core/buffer/Buffer.h"

class TextBuffer : public Buffer {
public:
    // The text is taken by value and moved in, so a temporary is not copied.
    explicit TextBuffer(int64_t timestamp = TIMESTAMP_DUMMY_VALUE, std::string text = std::string())
        : Buffer(BUFFER_TYPE_TEXT, timestamp), text(std::move(text)) {}

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    std::string text;
};
