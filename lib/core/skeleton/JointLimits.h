#pragma once
// The limit record of one joint value. The rotation-limit grid algorithms that
// work on these records (validate, lookup, clamp) are built on top of it.
#include <cstdint>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

struct GridCell {
    int32_t type = 0;
    int32_t ref = 0;
};

struct JointLimit {
    enum LossFunction : int32_t { LINEAR = 0, QUADRATIC = 1 };

    bool enabled = false;
    bool rvLimits = false;
    int32_t jointIndex = -1;
    float lower = 0.0f;
    float upper = 0.0f;
    float weight = 0.0f;
    int32_t limitLossFunction = QUADRATIC;
    int32_t polyLowerJoint = -1;
    float polyLowerMin = 0.0f;
    float polyLowerMax = 0.0f;
    float polyLowerSlope = 0.0f;
    float polyLowerOffset = 0.0f;
    int32_t polyUpperJoint = -1;
    float polyUpperMin = 0.0f;
    float polyUpperMax = 0.0f;
    float polyUpperSlope = 0.0f;
    float polyUpperOffset = 0.0f;
    Int3 gridSize{0, 0, 0};
    std::vector<GridCell> gridCells;
    Float3 gridScale{1.0f, 1.0f, 1.0f};
};
