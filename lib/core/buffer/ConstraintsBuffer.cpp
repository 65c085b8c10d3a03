#include "core/buffer/ConstraintsBuffer.h"

uint32_t ConstraintsBuffer::getPackedSize() const {
    return 16 + RECORD_SIZE * static_cast<uint32_t>(constraints.size());
}

uint32_t ConstraintsBuffer::pack(uint8_t* d, uint32_t capacity) const {
    const uint32_t n = getPackedSize();
    if (capacity < n) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putU32(p, static_cast<uint32_t>(constraints.size()));
    for (const Constraint& c : constraints) {
        packed::putU8(p, static_cast<uint8_t>(c.type & 0xff));
        packed::putI32(p, c.originActor);
        packed::putI32(p, c.originJoint);
        for (float v : c.originOffset) packed::putF32(p, v);
        packed::putI32(p, c.targetActor);
        packed::putI32(p, c.targetJoint);
        for (float v : c.targetOffset) packed::putF32(p, v);
        for (float v : c.vector) packed::putF32(p, v);
        packed::putF32(p, c.value);
        for (float v : c.rotation) packed::putF32(p, v);
        packed::putF32(p, c.weight);
    }
    return n;
}

uint32_t ConstraintsBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (size < getPackedSize() || size < 16) return 0;
    const uint8_t* p = s + HEADER_SIZE;
    const uint64_t count = packed::getU32(p);
    const uint64_t needed = 16 + RECORD_SIZE * count;
    if (needed > size) return 0;
    unpackHeader(s);
    constraints.resize(static_cast<size_t>(count));
    for (Constraint& c : constraints) {
        c.type = packed::getU8(p);
        c.originActor = packed::getI32(p);
        c.originJoint = packed::getI32(p);
        for (float& v : c.originOffset) v = packed::getF32(p);
        c.targetActor = packed::getI32(p);
        c.targetJoint = packed::getI32(p);
        for (float& v : c.targetOffset) v = packed::getF32(p);
        for (float& v : c.vector) v = packed::getF32(p);
        c.value = packed::getF32(p);
        for (float& v : c.rotation) v = packed::getF32(p);
        c.weight = packed::getF32(p);
    }
    return static_cast<uint32_t>(needed);
}

std::unique_ptr<Buffer> ConstraintsBuffer::copy() const {
    return std::make_unique<ConstraintsBuffer>(constraints, timestamp);
}
