#pragma once
// One pose constraint between joints of actors (named poses, tracking constraints).
#include <cstdint>
#include <string>

enum class ConstraintType : int32_t {
    HALFPLANE = 1,
    ROTATION = 2,
    FIXED_AXIS = 4,
    DISTANCE = 8,
    OFFSET = 16,
    INVALID = 255 // a record that failed to parse
};

struct Constraint {
    int32_t type = static_cast<int32_t>(ConstraintType::INVALID);
    int32_t originActor = -1;
    int32_t originJoint = -1;
    float originOffset[3] = {0, 0, 0};
    int32_t targetActor = -1;
    int32_t targetJoint = -1;
    float targetOffset[3] = {0, 0, 0};
    float vector[3] = {0, 0, 0};
    float value = 0;
    float rotation[4] = {0, 0, 0, 0}; // quaternion x, y, z, w
    float weight = 0;
    std::string label;
};
