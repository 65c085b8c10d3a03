#pragma once
// Rules that derive meaning from the standard joint and proxy names.
#include <cstdint>
#include <string>

// Standard number of a segment name ("Spine..." 1, "Neck..." 2, "Hips" 0, ...); -1 when it has none.
int32_t standardJointId(const std::string& name);
