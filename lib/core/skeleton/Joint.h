#pragma once
// One degree of motion of a skeleton: a rotation, translation or scale along or
// about one axis, driven by a weighted sum of dofs.
#include <cstdint>
#include <string>
#include <vector>

#include "core/skeleton/JointLimits.h"
#include "core/skeleton/SkeletonTypes.h"

struct Influence {
    int32_t dof = 0;
    float weight = 0.0f;
};

class Joint {
public:
    using limit_t = JointLimit;

    static constexpr int32_t AXIS_NONE = '-';
    static constexpr int32_t AXIS_X = 'x';
    static constexpr int32_t AXIS_Y = 'y';
    static constexpr int32_t AXIS_Z = 'z';

    std::string name;
    int32_t parent = -1;
    int32_t type = 'r';
    int32_t axisType = '-';
    Float3 offset{0, 0, 0};
    Float3 restPosition{0, 0, 0};
    Float3 axis{1, 0, 0};
    float mapConstant = 0.0f;
    std::vector<Influence> influences;
    int32_t complexJointIndex = 0;
    int32_t complexRotationCount = 0;
    int32_t complexJointCount = 0;
    int32_t bodyPart = -1;
    int16_t label = -2;

    const std::string& getName() const { return name; }
    // Assigns the name and recomputes the body label from it; returns the label.
    int16_t setName(const std::string& newName);
    int32_t getParent() const { return parent; }
    int32_t getAxisType() const { return axisType; }
    int32_t getComplexJointIndex() const { return complexJointIndex; }
    int32_t getNumDofs() const { return static_cast<int32_t>(influences.size()); }
    // Stores v unchanged, or (1, 0, 0) when v is shorter than 0.001.
    void setAxis(const Float3& v);
    void resizeInfluences(size_t n) { influences.resize(n, Influence{0, 0.0f}); }
};
