#pragma once
// The clinical test actor (tests/data/skeleton/clinical_actor.skel and .dofs): a
// standing body of the standard joint names with proxies, and helpers to pose it.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/misc/Rational.h"

class DataBuffer;
class Skeleton;

namespace clinical {

std::shared_ptr<Skeleton> loadActor();

// Every dof 0.
std::vector<float> zeroPose(const Skeleton& s);
// Sets the dof of that name (which must exist).
void setDof(const Skeleton& s, std::vector<float>& pose, const std::string& name, float value);
// Rotations uniform in +-maxAngle radians, root translations within +-100 mm of
// standing, scale dofs 0.
std::vector<float> randomPose(const Skeleton& s, std::mt19937& rng, float maxAngle);
// A track of one pose buffer per frame from frame `offset` on, at `rate`.
std::shared_ptr<DataBuffer> makeTrack(const std::vector<std::vector<float>>& poses, Rational rate, int offset = 0);

} // namespace clinical
