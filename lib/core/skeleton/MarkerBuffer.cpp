/*
 * Serializes, restores, prints and duplicates a list of marker records. The packed form is the
 * common buffer header, a 32-bit marker count and then one fixed-size record per marker.
 * getPackedSize, pack and unpack repeat the same size formula and the same field order, so a
 * change to the record has to be made in all of them and in MARKER_PACKED_SIZE together.
 */
#include "core/skeleton/MarkerBuffer.h"

#include "core/misc/StringUtils.h"
#include "core/misc/VellimTime.h"

MarkerBuffer::MarkerBuffer(const std::vector<Marker>& m, int64_t timestamp)
    : Buffer(BUFFER_TYPE_MARKER, timestamp), markers(m) {}

MarkerBuffer::MarkerBuffer(const Marker* m, size_t count, int64_t timestamp) : Buffer(BUFFER_TYPE_MARKER, timestamp) {
    // A null array leaves the list empty. With count 10 the size stays 0 and the reserved room is
    // filled later through addMarker.
    if (m)
        markers.assign(m, m + count);
    else
        markers.reserve(count);
}

// Fields without a parameter keep the Marker defaults, so the new entry is a MARKER_3D with no
// camera, feature or stop joint.
void MarkerBuffer::addMarker(const Float3& target, int32_t joint, const Float3& offset, int32_t pointId, float weight) {
    Marker mk;
    mk.target = target;
    mk.joint = joint;
    mk.offset = offset;
    mk.pointId = pointId;
    mk.weight = weight;
    markers.push_back(mk);
}

std::string MarkerBuffer::getTextDescription() const {
    std::string text = formatString("MarkerBuffer:\ntimestamp = %s\nMarkers:\n\n", formatTimestamp(timestamp).c_str());
    for (size_t i = 0; i < markers.size(); ++i) {
        const Marker& m = markers[i];
        const int index = static_cast<int>(i);
        // Types 4 to 9 match neither branch and print just the joint lines below, without a number
        // or position.
        if (m.type == 2 || m.type == 3)
            appendFormat(text, "%d: 3d constraint\nconstraint position: (%f, %f, %f), value: %g, weight: %g, feature: %d\n",
                         index, m.target[0], m.target[1], m.target[2], m.size, m.weight, m.feature);
        else if (m.type == 0 || m.type == 1)
            appendFormat(text,
                         "%d: 2d constraint\nconstraint position: (%f, %f), camera: %d, value: %g, weight: %g, feature: "
                         "%d\n",
                         index, m.target[0], m.target[1], m.camera, m.size, m.weight, m.feature);
        // Both indices are printed unsigned, so the default stopJoint of -1 appears as 4294967295.
        appendFormat(text, "joint index: %u, stopJoint: %u\noffset from joint: (%f, %f, %f)\n\n",
                     static_cast<unsigned>(m.joint), static_cast<unsigned>(m.stopJoint), m.offset[0], m.offset[1],
                     m.offset[2]);
    }
    return text;
}

// The 16 bytes cover header and count, so two markers need 16 + 2 * 36 = 88. A size beyond 32 bits
// is reported as UINT32_MAX, while pack refuses such a list.
uint32_t MarkerBuffer::getPackedSize() const {
    const uint64_t size = 16 + uint64_t(MARKER_PACKED_SIZE) * markers.size();
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint32_t MarkerBuffer::pack(uint8_t* destination, uint32_t capacity) const {
    const uint64_t size = 16 + uint64_t(MARKER_PACKED_SIZE) * markers.size();
    // The checks come before the first write, so a refused call returns 0 and leaves the
    // destination untouched.
    if (!destination || size > UINT32_MAX || capacity < size) return 0;
    packHeader(destination);
    uint8_t* p = destination + HEADER_SIZE;
    packed::putU32(p, static_cast<uint32_t>(markers.size()));
    for (const Marker& m : markers) {
        for (float v : m.target) packed::putF32(p, v);
        packed::putI32(p, m.joint);
        for (float v : m.offset) packed::putF32(p, v);
        packed::putI32(p, m.type);
        packed::putF32(p, m.weight);
    }
    return static_cast<uint32_t>(size);
}

// Returns the bytes consumed, or 0 with the buffer unchanged. A buffer that already holds markers
// asks for at least its own packed size: with two markers, fewer than 88 bytes are refused.
uint32_t MarkerBuffer::unpack(const uint8_t* source, uint32_t size) {
    if (!source || size < 16 || size < getPackedSize()) return 0;
    const uint8_t* p = source + HEADER_SIZE;
    const uint32_t n = packed::getU32(p);
    // Computed in 64 bits so that a huge count cannot wrap around and pass the size check before
    // the resize.
    const uint64_t needed = 16 + uint64_t(MARKER_PACKED_SIZE) * n;
    if (needed > size) return 0;
    unpackHeader(source);
    markers.resize(n);
    for (Marker& m : markers) {
        for (float& v : m.target) v = packed::getF32(p);
        m.joint = packed::getI32(p);
        for (float& v : m.offset) v = packed::getF32(p);
        m.type = packed::getI32(p);
        m.weight = packed::getF32(p);
    }
    return static_cast<uint32_t>(needed);
}

std::unique_ptr<Buffer> MarkerBuffer::copy() const { return std::make_unique<MarkerBuffer>(markers, timestamp); }
