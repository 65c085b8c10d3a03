#include "core/buffer/Buffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"

// Every buffer class of lib/core joins the unpack factory here. Kept in one place
// so that no registration depends on static initialisers surviving the link.
void registerCoreBufferTypes() {
    registerBufferUnpacker(BUFFER_TYPE_CAMERA, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<CameraBuffer>(Camera("Camera"), -1, 0), s, n);
    });
    registerBufferUnpacker(BUFFER_TYPE_IMAGE, [](const uint8_t* s, uint32_t n) { return std::unique_ptr<Buffer>(new ImageBuffer(s, n, false)); });
}
