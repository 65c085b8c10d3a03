#pragma once
// The pose constraints in force at one timestamp.
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/buffer/Constraint.h"

class ConstraintsBuffer : public Buffer {
public:
    static constexpr uint32_t RECORD_SIZE = 77;

    explicit ConstraintsBuffer(int64_t timestamp = 0) : Buffer(BUFFER_TYPE_CONSTRAINTS, timestamp) {}
    ConstraintsBuffer(const std::vector<Constraint>& constraints, int64_t timestamp)
        : Buffer(BUFFER_TYPE_CONSTRAINTS, timestamp), constraints(constraints) {}

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    // Labels are not stored: records added by unpacking have empty labels, records
    // that were already there keep theirs.
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    std::vector<Constraint> constraints;
};
