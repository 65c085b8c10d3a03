#include "core/buffer/BackgroundModelBuffer.h"

std::unique_ptr<Buffer> BackgroundModelBuffer::copy() const {
    auto b = std::make_unique<BackgroundModelBuffer>(timestamp);
    for (int i = 0; i < 3; ++i) b->parts[i] = parts[i];
    return b;
}
