/*
 * Packs AR tags and detections into a flat byte form and reads them back. Both directions go
 * through the same field order: header, two counts, tags, detections. putTag and getTag must
 * therefore change together, along with TAG_SIZE.
 */
#include "core/buffer/ARTagBuffer.h"

namespace {

// Writes 12 + 12 + 4 + 52 = 80 bytes and moves p past them, which is what TAG_SIZE promises.
void putTag(uint8_t*& p, const ARTag& t) {
    for (float v : t.position) packed::putF32(p, v);
    for (float v : t.rotation) packed::putF32(p, v);
    packed::putI32(p, t.id);
    packed::putBytes(p, t.extra, sizeof(t.extra));
}

ARTag getTag(const uint8_t*& p) {
    ARTag t;
    for (float& v : t.position) v = packed::getF32(p);
    for (float& v : t.rotation) v = packed::getF32(p);
    t.id = packed::getI32(p);
    packed::getBytes(p, t.extra, sizeof(t.extra));
    return t;
}

} // namespace

ARTagBuffer::ARTagBuffer(int64_t ts) : Buffer(BUFFER_TYPE_ARTAG, ts) { tags.max_load_factor(1.0f); }

ARTagBuffer::ARTagBuffer(int64_t ts, const TagMap& t, const std::vector<ARTagDetection>& d)
    : Buffer(BUFFER_TYPE_ARTAG, ts), detections(d), tags(t) {}

uint32_t ARTagBuffer::getPackedSize() const {
    // 20 is the header plus the two counts; two tags and one detection give 20 + 160 + 72 = 252.
    return 20 + TAG_SIZE * static_cast<uint32_t>(tags.size()) + DETECTION_SIZE * static_cast<uint32_t>(detections.size());
}

uint32_t ARTagBuffer::pack(uint8_t* d, uint32_t capacity) const {
    const uint32_t n = getPackedSize();
    if (capacity < n) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putU32(p, static_cast<uint32_t>(tags.size()));
    packed::putU32(p, static_cast<uint32_t>(detections.size()));
    // Tags go out in the map's iteration order, so equal contents may pack to different bytes.
    for (const auto& kv : tags) putTag(p, kv.second);
    for (const ARTagDetection& det : detections) {
        for (int32_t v : det.header) packed::putI32(p, v);
        for (uint64_t v : det.values) packed::putU64(p, v);
    }
    return n;
}

uint32_t ARTagBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (size < getPackedSize() || size < 20) return 0;
    const uint8_t* p = s + HEADER_SIZE;
    const uint64_t tagCount = packed::getU32(p);
    const uint64_t detectionCount = packed::getU32(p);
    // Computed in 64 bits so that huge counts can't wrap and slip under size. Nothing in the
    // object changes until this check has passed.
    const uint64_t needed = 20 + TAG_SIZE * tagCount + DETECTION_SIZE * detectionCount;
    if (needed > size) return 0;
    unpackHeader(s);
    tags.clear();
    detections.clear();
    for (uint64_t i = 0; i < tagCount; ++i) {
        ARTag t = getTag(p);
        tags[t.id] = t; // a repeated id replaces the earlier record
    }
    detections.resize(static_cast<size_t>(detectionCount));
    for (ARTagDetection& det : detections) {
        for (int32_t& v : det.header) v = packed::getI32(p);
        for (uint64_t& v : det.values) v = packed::getU64(p);
    }
    // Counts the bytes read, including repeated ids; bytes after them are ignored.
    return static_cast<uint32_t>(needed);
}

std::unique_ptr<Buffer> ARTagBuffer::copy() const { return std::make_unique<ARTagBuffer>(timestamp, tags, detections); }
