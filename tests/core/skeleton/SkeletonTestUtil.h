#pragma once
// Builders of small skeletons for the skeleton tests.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/skeleton/Skeleton.h"

namespace skeltest {

// A joint of one kind with one dof (dof < 0: no influence).
Joint makeJoint(const std::string& name, int parent, char type, char axisType, Float3 offset = {0, 0, 0},
                int dof = -1, float weight = 1.0f);

// Appends a joint and, when withDof, a dof named after it; returns its index.
int addJoint(Skeleton& s, const std::string& name, int parent, char type, char axisType, Float3 offset = {0, 0, 0},
             bool withDof = true);

// Appends the three rotation records "<segment>_rx", "_ry", "_rz" (one dof each);
// returns the index of the last.
int addBallJoint(Skeleton& s, const std::string& segment, int parent, Float3 offset);

// A finalised humanoid with the standard segment names (Hips with translations,
// Spine, Spine3, Neck, Head, both arms and legs with feet, scale joints and toes).
std::shared_ptr<Skeleton> makeHumanoid();

// A character of resources/Ravarid/data ("defaultLive", say) with its dof
// parameters.
std::shared_ptr<Skeleton> loadActorSkeleton(const std::string& name);

// The thighs and shins in the pose (mm): from each knee and ankle joint
// ("LeftLeg_ty", "LeftFoot_ty", "RightLeg_ty", "RightFoot_ty") to its parent,
// the hip's and the knee's last joint; a joint the skeleton lacks is left out.
std::map<std::string, double> legBones(const Skeleton& skel, const std::vector<float>& pose);

} // namespace skeltest
