/*
 * Builds pose constraints from a plug-in's packed requests and converts a list of constraints to
 * and from bytes. The request constructor resolves actor and joint names against a skeleton and
 * stores joint indices, so packing and unpacking need no skeleton. The packed form is the 12-byte
 * header, a 32-bit count and fixed records of 77 bytes; pack and unpack must keep the same field
 * order.
 */
#include "core/buffer/ConstraintsBuffer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"

ConstraintsBuffer::ConstraintsBuffer(const uint8_t* requests, size_t count, std::shared_ptr<const Skeleton> skeleton,
                                     int64_t timestamp)
    : Buffer(BUFFER_TYPE_CONSTRAINTS, timestamp) {
    // Without a skeleton, or with a count but no requests, the buffer stays empty but valid.
    if (!skeleton || (!requests && count > 0)) return;
    for (size_t r = 0; r < count; ++r) {
        const uint8_t* p = requests + r * REQUEST_SIZE;
        const int32_t actorId = packed::getI32(p);
        // The name comes from a plug-in: it need not be terminated within its field.
        const char* nameField = reinterpret_cast<const char*>(p);
        const std::string jointName(nameField, strnlen(nameField, REQUEST_NAME_SIZE));
        p += REQUEST_NAME_SIZE;
        std::array<float, 3> position{};
        for (float& v : position) v = packed::getF32(p);
        std::array<float, 3> angles{};
        for (float& v : angles) v = packed::getF32(p);
        const float weight = packed::getF32(p);
        const uint8_t usePosition = packed::getU8(p);
        const uint8_t useRotation = packed::getU8(p);

        // The sign is tested before the cast, which would turn -1 into 4294967295.
        if (actorId < 0 || !skeleton->hasSubSkeleton(static_cast<uint32_t>(actorId))) {
            logWarning("cannot set constraint for skeleton with id %d. no such skeleton", actorId);
            continue;
        }
        const SubSkeleton& sub = skeleton->getSubSkeleton(static_cast<uint32_t>(actorId));
        int joint = -1;
        const int first = std::max(0, sub.jointOffset);
        // Searches the actor's joints from last to first, clipped to the skeleton's joint range,
        // so the highest index wins when several names reduce to the same joint name. With
        // jointOffset 20 and numJoints 10 it tries 29 down to 20.
        for (int j = std::min(sub.jointOffset + sub.numJoints, skeleton->getNumJoints()) - 1; j >= first; --j)
            if (dofNameToJointName(skeleton->joints[static_cast<size_t>(j)].name) == jointName) {
                joint = j;
                break;
            }
        if (joint < 0) {
            logWarning("cannot set constraint on joint %s. no such joint", jointName.c_str());
            continue;
        }
        Constraint c;
        c.originActor = actorId;
        // This is an index into the whole skeleton, not one relative to the actor's first joint.
        c.originJoint = joint;
        c.originOffset = {0, 0, 0};
        c.targetActor = -1;
        c.targetJoint = -1;
        c.targetOffset = {0, 0, 0};
        c.value = 0;
        c.weight = weight;
        // One request adds up to two constraints, the offset before the rotation; with both flags
        // 0 it adds none and gives no warning.
        if (usePosition) {
            Constraint o = c;
            o.type = static_cast<int32_t>(ConstraintType::OFFSET);
            o.vector = position;
            o.rotation = {0, 0, 0, 0};
            constraints.push_back(o);
        }
        if (useRotation) {
            Constraint o = c;
            o.type = static_cast<int32_t>(ConstraintType::ROTATION);
            o.vector = {0, 0, 0};
            Float4 axisQ[3];
            for (int a = 0; a < 3; ++a) {
                // Degrees become radians and are halved, as a quaternion holds the sine and cosine
                // of half the angle. 90 degrees about x gives x = 0.7071 and w = 0.7071.
                const float half = angles[static_cast<size_t>(a)] * 0.017453292f * 0.5f;
                axisQ[a] = Float4{0, 0, 0, std::cos(half)};
                axisQ[a][static_cast<size_t>(a)] = std::sin(half);
            }
            // Multiplied in the order z, y, x; quaternion products don't commute, so another order
            // gives a different rotation.
            o.rotation = skelmath::multiply(skelmath::multiply(axisQ[2], axisQ[1]), axisQ[0]);
            constraints.push_back(o);
        }
    }
}

uint32_t ConstraintsBuffer::getPackedSize() const {
    // The 16 is the header plus the count, so two constraints take 16 + 2 * 77 = 170 bytes.
    return 16 + RECORD_SIZE * static_cast<uint32_t>(constraints.size());
}

uint32_t ConstraintsBuffer::pack(uint8_t* d, uint32_t capacity) const {
    const uint32_t n = getPackedSize();
    if (capacity < n) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putU32(p, static_cast<uint32_t>(constraints.size()));
    for (const Constraint& c : constraints) {
        // The type is stored in one byte, which is enough for INVALID (255).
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
    // Computed in 64 bits: a count of 60000000 needs 4620000016 bytes, which 32 bits can't hold.
    const uint64_t needed = 16 + RECORD_SIZE * count;
    if (needed > size) return 0;
    // The header and list change only after the size checks, so refused bytes leave the object as
    // it was and a false count causes no large allocation.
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

// The copy keeps the labels, which the packed form would lose, and gets its own serial number.
std::unique_ptr<Buffer> ConstraintsBuffer::copy() const {
    return std::make_unique<ConstraintsBuffer>(constraints, timestamp);
}
