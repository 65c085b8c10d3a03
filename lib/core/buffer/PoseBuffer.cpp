/*
 * Stores pose values with an optional division into sub-poses and packs them with a count in
 * front. Sub-poses are ranges into the one pose vector, laid end to end, so the methods that add
 * or copy them add up the counts to find where each begins. The packed form carries the values but
 * not that division.
 */
#include "core/buffer/PoseBuffer.h"

#include "core/misc/log.h"

#include <algorithm>
#include <locale>
#include <sstream>

PoseBuffer::PoseBuffer(const std::vector<float>& values, int64_t ts, int64_t length)
    : ExtendedBuffer(BUFFER_TYPE_POSE, ts, length), pose(values) {}

PoseBuffer::PoseBuffer(const PoseBuffer& other)
    : ExtendedBuffer(BUFFER_TYPE_POSE, other.timestamp, other.extendedValue), pose(other.pose), energy(other.energy) {
    endTimestamp = other.endTimestamp;
    uint64_t covered = 0;
    // Offsets are rebuilt from the counts rather than copied: counts 3, 5 and 4 give offsets 0, 3
    // and 8.
    subposes.reserve(other.subposes.size());
    for (const SubPose& s : other.subposes) {
        subposes.push_back(SubPose{s.id, static_cast<uint32_t>(covered), s.count});
        covered += s.count;
    }
    // A mismatch is only logged; the copy keeps both the values and the ranges.
    if (!other.subposes.empty() && covered != pose.size())
        logWarning("Posebuffer with subposes found that do not cover all coefficients!");
}

std::string PoseBuffer::getTextDescription() const {
    std::ostringstream s;
    // The classic locale keeps a point as the decimal sign whatever the program's locale is.
    s.imbue(std::locale::classic());
    s << "PoseBuffer: \n\n"
      << "Timestamp: " << timestamp << "\n"
      << "Length: " << extendedValue << "\n"
      << "Size: " << pose.size() << "\n"
      << "\n { ";
    for (size_t i = 0; i < pose.size(); ++i) {
        if (i) s << " ,";
        s << pose[i];
    }
    s << " }\n";
    return s.str();
}

uint32_t PoseBuffer::getPackedSize() const { return FIXED_PACKED_SIZE + 4 * static_cast<uint32_t>(pose.size()); }

uint32_t PoseBuffer::pack(uint8_t* d, uint32_t capacity) const {
    const uint32_t n = getPackedSize();
    if (capacity < n) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    packed::putI64(p, extendedValue);
    packed::putI32(p, 0);
    packed::putU32(p, static_cast<uint32_t>(pose.size()));
    packed::putF32Array(p, pose.data(), pose.size());
    return n;
}

uint32_t PoseBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (size < getPackedSize() || size < FIXED_PACKED_SIZE) return 0;
    // The count sits at byte 24, after 12 header bytes, the 8-byte length and 4 reserved bytes. It
    // is checked before any member is written, so refused input leaves the pose as it was.
    const uint8_t* p = s + 24;
    const uint32_t count = packed::getU32(p);
    // Dividing the space avoids the overflow that 4 * count could cause. A size of 40 leaves 12
    // bytes, hence at most 3 values.
    if (count > (size - FIXED_PACKED_SIZE) / 4) return 0;
    unpackHeader(s);
    p = s + HEADER_SIZE;
    extendedValue = packed::getI64(p);
    p += 8; // reserved int32 and the count
    if (pose.size() != count) pose.resize(count);
    packed::getF32Array(p, pose.data(), count);
    return FIXED_PACKED_SIZE + 4 * count;
}

std::unique_ptr<Buffer> PoseBuffer::copy() const { return std::make_unique<PoseBuffer>(*this); }

void PoseBuffer::addSubpose(int32_t id, const std::vector<float>& values) {
    uint64_t covered = 0;
    for (const SubPose& s : subposes) {
        if (s.id == id) return;
        covered += s.count;
    }
    // Only a warning: the values are still appended, after those no sub-pose covers.
    if (covered != pose.size()) logWarning("Trying to add subposes to a non-subpose posebuffer!");
    // Taken before the insert, while the size still marks where the new values start.
    const uint32_t offset = static_cast<uint32_t>(pose.size());
    pose.insert(pose.end(), values.begin(), values.end());
    subposes.push_back(SubPose{id, offset, static_cast<uint32_t>(values.size())});
}

void PoseBuffer::setSubpose(int32_t id, const std::vector<float>& values) {
    if (subposes.empty()) {
        if (values.size() == pose.size()) pose = values;
        return;
    }
    for (const SubPose& s : subposes) {
        if (s.id != id) continue;
        // Added in 64 bits, so a large offset and count cannot wrap around and pass the test.
        if (s.count == values.size() && uint64_t(s.offset) + s.count <= pose.size())
            std::copy(values.begin(), values.end(), pose.begin() + s.offset);
        return;
    }
}

std::vector<float> PoseBuffer::subposeOf(int32_t id) const {
    if (subposes.empty()) return pose;
    // An entry whose range runs past the pose is passed over, which ends in the same empty result
    // as an unknown id.
    for (const SubPose& s : subposes)
        if (s.id == id && uint64_t(s.offset) + s.count <= pose.size())
            return std::vector<float>(pose.begin() + s.offset, pose.begin() + s.offset + s.count);
    return {};
}
