/*
 * Keeps a joint's label in step with its name, and its axis from being too short to give a
 * direction.
 */
#include "core/skeleton/Joint.h"

#include <cmath>

#include "core/skeleton/LabelNames.h"

int16_t Joint::setName(const std::string& newName) {
    name = newName;
    label = jointLabelCode(name);
    return label;
}

void Joint::setAxis(const Float3& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length < 0.001f)
        axis = Float3{1, 0, 0};
    else
        axis = v;
}
