#pragma once
// The pose constraints in force at one timestamp.
#include <cstddef>
#include <memory>
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/buffer/Constraint.h"

class Skeleton;

class ConstraintsBuffer : public Buffer {
public:
    static constexpr uint32_t RECORD_SIZE = 77;
    // A plug-in's constraint request: int32 actor id, 24-byte joint name, position
    // (3 floats), Euler angles in degrees about x, y, z (3 floats), weight (float),
    // uint8 usePosition, uint8 useRotation; little-endian, unaligned.
    static constexpr size_t REQUEST_SIZE = 58;
    static constexpr size_t REQUEST_NAME_SIZE = 24;

    explicit ConstraintsBuffer(int64_t timestamp = 0) : Buffer(BUFFER_TYPE_CONSTRAINTS, timestamp) {}
    ConstraintsBuffer(const std::vector<Constraint>& constraints, int64_t timestamp)
        : Buffer(BUFFER_TYPE_CONSTRAINTS, timestamp), constraints(constraints) {}
    // Offset and rotation constraints from count packed requests on the actors of
    // skeleton; requests naming an unknown actor or joint are skipped with a warning.
    ConstraintsBuffer(const uint8_t* requests, size_t count, std::shared_ptr<const Skeleton> skeleton, int64_t timestamp);

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    // Labels are not stored: records added by unpacking have empty labels, records
    // that were already there keep theirs.
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    std::vector<Constraint> constraints;
};
