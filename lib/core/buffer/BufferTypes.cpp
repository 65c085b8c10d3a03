#include "core/buffer/Buffer.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"

// Every buffer class of lib/core joins the unpack factory here. Kept in one place
// so that no registration depends on static initialisers surviving the link.
void registerCoreBufferTypes() {
    registerBufferUnpacker(BUFFER_TYPE_MARKER, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<MarkerBuffer>(std::vector<Marker>(), 0), s, n);
    });
    // Skeletons are never packed: unpacking one raises the buffer's own error.
    registerBufferUnpacker(BUFFER_TYPE_SKELETON, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<SkeletonBuffer>(nullptr, 0), s, n);
    });
}
