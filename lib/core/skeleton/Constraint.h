#pragma once
// One constraint of a named pose or of the tracking constraints in force.
#include <cstdint>
#include <string>

#include "core/skeleton/SkeletonTypes.h"

enum ConstraintType : int32_t {
    CONSTRAINT_HALFPLANE = 1,
    CONSTRAINT_ROTATION = 2,
    CONSTRAINT_FIXED_AXIS = 4,
    CONSTRAINT_DISTANCE = 8,
    CONSTRAINT_OFFSET = 16,
    CONSTRAINT_INVALID = 255
};

struct Constraint {
    int32_t type = CONSTRAINT_INVALID;
    int32_t originActor = -1;
    int32_t originJoint = -1;
    Float3 originOffset{0, 0, 0};
    int32_t targetActor = -1;
    int32_t targetJoint = -1;
    Float3 targetOffset{0, 0, 0};
    Float3 vector{0, 0, 0};
    float value = 0.0f;
    Float4 rotation{0, 0, 0, 1};
    float weight = 1.0f;
    std::string label;
};
