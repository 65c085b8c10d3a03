#pragma once
// The AR tags seen at one timestamp: the tags by id and the raw detections.
#include <unordered_map>
#include <vector>

#include "core/buffer/Buffer.h"

// One tag: 80 bytes in the packed form.
struct ARTag {
    float position[3] = {0, 0, 0};
    float rotation[3] = {0, 0, 0}; // radians
    int32_t id = 0;
    uint8_t extra[52] = {};        // carried unchanged
};

// One detection: 72 bytes in the packed form, carried unchanged.
struct ARTagDetection {
    int32_t header[2] = {0, 0};
    uint64_t values[8] = {};
};

class ARTagBuffer : public Buffer {
public:
    static constexpr uint32_t TAG_SIZE = 80;
    static constexpr uint32_t DETECTION_SIZE = 72;
    using TagMap = std::unordered_map<int32_t, ARTag>;

    explicit ARTagBuffer(int64_t timestamp = 0);
    ARTagBuffer(int64_t timestamp, const TagMap& tags, const std::vector<ARTagDetection>& detections);

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    std::vector<ARTagDetection> detections;
    TagMap tags;
};
