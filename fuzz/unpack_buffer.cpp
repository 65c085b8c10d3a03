// libFuzzer target: the packed form of every buffer type. The first byte picks
// the type id written over the input's own, so every unpacker gets its share.
// seeds-from: unpack_buffer
#include "FuzzSupport.h"
#include "core/buffer/Buffer.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t types[] = {BUFFER_TYPE_CAMERA,        BUFFER_TYPE_POSE,       BUFFER_TYPE_IMAGE,
                                    BUFFER_TYPE_MESH,          BUFFER_TYPE_MARKER,     BUFFER_TYPE_CONSTRAINTS,
                                    BUFFER_TYPE_SKELETON,      BUFFER_TYPE_GAUSS_IMAGE, BUFFER_TYPE_SIMILARITY,
                                    BUFFER_TYPE_BACKGROUND_MODEL, BUFFER_TYPE_EXTENDED_TRACKING, BUFFER_TYPE_DOUBLE,
                                    BUFFER_TYPE_TEXT,          BUFFER_TYPE_ARTAG,      BUFFER_TYPE_FORCE_PLATE,
                                    BUFFER_TYPE_IMU,           BUFFER_TYPE_ANALOG};
    if (size < 1) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (bytes.size() >= 4 && data[0] < 0xF0) { // the remaining values keep the input's own id
        const int32_t id = types[data[0] % (sizeof types / sizeof types[0])];
        std::memcpy(bytes.data(), &id, 4);
    }
    fuzzsupport::refusalsAreFine([&] {
        std::unique_ptr<Buffer> b = unpackBuffer(bytes.data(), uint32_t(bytes.size()));
        if (b) {
            // What a track does with a buffer it read: its packed size and packing it again.
            std::vector<uint8_t> again(b->getPackedSize());
            b->pack(again.data(), uint32_t(again.size()));
        }
    });
    return 0;
}
