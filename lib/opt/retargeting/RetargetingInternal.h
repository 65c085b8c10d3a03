#pragma once
// Helpers shared by the store's source files.
#include <cstddef>
#include <vector>

#include "opt/retargeting/Retargeting.h"

class Skeleton;

// The permutation that sortConstraintsBySourceJoint applies: element k of the
// sorted list is list[order[k]].
std::vector<size_t> sourceJointOrder(const Skeleton& skeleton, const std::vector<RetargetingConstraint>& list);
