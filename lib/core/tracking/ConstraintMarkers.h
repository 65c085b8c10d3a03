#pragma once
// Turns the joint constraints in force (set by users and plug-ins) into the
// markers the tracking's marker energy reads, once per tracked frame.
#include <array>
#include <cstdint>
#include <memory>

class ConstraintsBuffer;
class MarkerBuffer;
class Skeleton;

// The markers of every convertible constraint, stamped with timestamp (valid
// until the end of time). Null when constraints or skeleton is null, or when a
// constraint has a type that is not one of the five known ones: a frame then
// gets no constraint markers at all rather than a partial set. Constraints of
// actors the skeleton does not hold are skipped silently; constraints whose
// target actor is missing are skipped with a warning. The caller holds the
// lock that guards constraints.
std::shared_ptr<MarkerBuffer> createPluginConstraints(const std::shared_ptr<ConstraintsBuffer>& constraints,
                                                      int64_t timestamp, const std::shared_ptr<Skeleton>& skeleton);

// Appends one rotation marker (kind 4) on joint, with no position or offset.
void addRotationMarker(MarkerBuffer& buffer, const std::array<float, 4>& rotation, int32_t joint, float weight,
                       int32_t otherJoint, bool optimizeOtherJoint);
