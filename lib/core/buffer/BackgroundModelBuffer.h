#pragma once
// Background model of one camera, as far as data files see it: it is never
// stored, so a packed background model always comes back empty.
#include <vector>

#include "core/buffer/Buffer.h"

class BackgroundModelBuffer : public Buffer {
public:
    struct ModelPart {
        double value = 127.5;
        std::vector<float> contents;
    };

    explicit BackgroundModelBuffer(int64_t timestamp = 0) : Buffer(BUFFER_TYPE_BACKGROUND_MODEL, timestamp) {}

    // Nothing of the model is stored: the packed form is the bare header size and
    // pack and unpack answer 0.
    uint32_t pack(uint8_t*, uint32_t) const override { return 0; }
    uint32_t unpack(const uint8_t*, uint32_t) override { return 0; }
    std::unique_ptr<Buffer> copy() const override;

    ModelPart parts[3];
};
