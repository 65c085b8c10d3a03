/*
 * Writes force-plate samples in one layout and reads three, choosing the layout from the packed
 * size alone. Both directions advance one pointer through the record, so the order of the reads
 * has to match the order of the writes.
 */
#include "core/buffer/ForcePlateBuffer.h"

#include "core/misc/log.h"

ForcePlateBuffer::ForcePlateBuffer(const uint8_t* s, uint32_t size) : Buffer(BUFFER_TYPE_FORCE_PLATE, 0) {
    if (s) unpack(s, size);
}

uint32_t ForcePlateBuffer::pack(uint8_t* d, uint32_t capacity) const {
    if (capacity < PACKED_SIZE) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putI64(p, deviceId);
    for (float f : force) packed::putF32(p, f);
    for (float m : moment) packed::putF32(p, m);
    return PACKED_SIZE;
}

uint32_t ForcePlateBuffer::unpack(const uint8_t* s, uint32_t size) {
    int version;
    // Sizes must match exactly: 12 header bytes + 8 for the id + 24 for six floats make 44; a
    // 4-byte id makes 40; one force float fewer makes 36.
    if (size == 44) version = 2;
    else if (size == 40) version = 1;
    else if (size == 36) version = 0;
    else return 0;
    unpackHeader(s);
    const uint8_t* p = s + HEADER_SIZE;
    if (version == 2) {
        deviceId = packed::getI64(p);
        for (float& f : force) f = packed::getF32(p);
    } else if (version == 1) {
        // The older id is an unsigned 32-bit number, so widening never makes it negative:
        // 0xFFFFFFFF becomes 4294967295.
        deviceId = static_cast<int64_t>(packed::getU32(p));
        for (float& f : force) f = packed::getF32(p);
    } else {
        deviceId = static_cast<int64_t>(packed::getU32(p));
        // This layout holds two force values, which go to slots 1 and 2; slot 0 is cleared so that
        // no earlier value stays.
        force[0] = 0;
        force[1] = packed::getF32(p);
        force[2] = packed::getF32(p);
    }
    for (float& m : moment) m = packed::getF32(p);
    logNote("loaded fp v %d f %g %g %g m %g %g %g", version, force[0], force[1], force[2], moment[0], moment[1],
            moment[2]);
    return size;
}

std::unique_ptr<Buffer> ForcePlateBuffer::copy() const {
    auto b = std::make_unique<ForcePlateBuffer>(timestamp);
    b->deviceId = deviceId;
    for (int i = 0; i < 3; ++i) {
        b->force[i] = force[i];
        b->moment[i] = moment[i];
    }
    return b;
}
