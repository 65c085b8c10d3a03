/*
 * Declares a record that ties a target to a point given as an offset from a joint, and the buffer
 * that carries a list of such records. Callers fill the list through a constructor, addMarker or
 * the public vector, and the Buffer overrides turn it into text, bytes or a new buffer. The byte
 * form holds target, joint, offset, type and weight; the other fields do not travel with it.
 */
#pragma once
// Marker observations and constraints attached to joints, as they travel
// between the nodes of the processing graph.
#include <cstdint>
#include <set>
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/skeleton/SkeletonTypes.h"

struct Marker {
    // The numbers are written into packed buffers as they are, so renumbering a value changes how
    // existing data is read.
    enum Type : int32_t {
        MARKER_2D = 0,
        MARKER_2D_GAUSSIAN = 1,
        MARKER_3D = 2,
        MARKER_3D_GAUSSIAN = 3,
        MARKER_ROTATION = 4,
        MARKER_AXIS = 5,
        MARKER_DISTANCE = 6,
        MARKER_OFFSET = 7,
        MARKER_PLANE = 8,
        MARKER_VELOCITY = 9
    };

    Float3 target{0, 0, 0};
    int32_t joint = 0;
    // In the index fields from here on, -1 stands for none, whereas joint defaults to 0, a real
    // index.
    int32_t camera = -1;
    int32_t pointId = 0;
    Float3 offset{0, 0, 0};
    float size = 0.0f;
    Float4 orientation{0, 0, 0, 1};
    int32_t type = MARKER_3D;
    float weight = 1.0f;
    int32_t reserved0 = 0;
    int32_t otherJoint = -1;
    Float3 otherPoint{0, 0, 0};
    bool optimizeOtherJoint = false;
    int32_t reserved1 = -1;
    int16_t feature = -1;
    int32_t stopJoint = -1;
    int32_t otherStopJoint = -1;
    int32_t reserved2 = -1;
};

class MarkerBuffer : public Buffer {
public:
    // Three target floats, joint, three offset floats, type and weight: nine 4-byte values make
    // 36.
    static constexpr uint32_t MARKER_PACKED_SIZE = 36;

    MarkerBuffer(const std::vector<Marker>& markers, int64_t timestamp);
    // Copies count records; with a null array only reserves room for count markers.
    MarkerBuffer(const Marker* markers, size_t count, int64_t timestamp);

    void addMarker(const Float3& target, int32_t joint, const Float3& offset, int32_t pointId, float weight);

    std::string getTextDescription() const override;
    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    std::vector<Marker> markers;
    std::set<int32_t> fixedJoints;
};
