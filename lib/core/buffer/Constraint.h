#pragma once
// One pose constraint between joints of actors (named poses, tracking constraints).
#include <array>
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
    std::array<float, 3> originOffset{0, 0, 0};
    int32_t targetActor = -1;
    int32_t targetJoint = -1;
    std::array<float, 3> targetOffset{0, 0, 0};
    std::array<float, 3> vector{0, 0, 0};
    float value = 0;
    std::array<float, 4> rotation{0, 0, 0, 1}; // quaternion x, y, z, w
    float weight = 1;
    std::string label;
};
