#pragma once
// Pairing of the root, hips and spine joints of an actor skeleton with points
// on a model skeleton that may have another number of spine joints, and the
// two changes of a skeleton's bones made from such a model: offsets corrected
// to the model's bone vectors, and all offsets rescaled to the model's bone
// lengths around a root placed between the model's upper spine joints.
#include <memory>
#include <string>
#include <utility>
#include <vector>

class MarkerBuffer;
class Skeleton;

// "Spine3_rx" -> ("Spine3_", "rx"); a name without one of the six dof suffixes
// rx, ry, rz, tx, ty, tz is its own base. Names need two characters.
std::pair<std::string, std::string> splitJointName(const std::string& name);
// Index of the first base equal to the base of jointName, or -1.
int findJointBaseIndex(const std::string& jointName, const std::vector<std::string>& bases);

// One entry per spine base of the actor, in ascending height between hip (0)
// and shoulder (1): the model joint, the second point (empty, a model joint
// name, "UpLeg" for the hip centre or "Arm" for the shoulder centre) and the
// share of the model joint. The lists are cleared first.
void mapSpineJoints(std::shared_ptr<const Skeleton> actor, std::shared_ptr<const Skeleton> model,
                    std::vector<std::string>& bases, std::vector<std::string>& modelJoints,
                    std::vector<std::string>& secondPoints, std::vector<float>& weights);

// A copy of skeleton whose joint offsets give each bone (between end joints of
// complex joints) the model's bone vector, the model posed with modelDofs.
// Without a model the bones come from markers: the first 3-D marker on the end
// joint of a joint and the first on the end joint of its parent give the bone;
// without both the offset stays.
std::shared_ptr<Skeleton> fixBoneOffsets(std::shared_ptr<const Skeleton> skeleton, const std::vector<float>& dofs,
                                         std::shared_ptr<const Skeleton> model, const std::vector<float>& modelDofs,
                                         std::shared_ptr<const MarkerBuffer> markers);

// A copy of skeleton with its root placed between the model's "Spine3" and
// "Spine4" and every offset scaled to the model's bone length (markers and
// proxies of each rescaled bone's parent with it). The skeleton must have
// "GlobalScale", "Spine3_rx" and "Spine4_rx"; a model without "Spine3" or
// "Spine4" is refused. Both refusals raise before anything changes.
std::shared_ptr<Skeleton> newRootPos(std::shared_ptr<const Skeleton> skeleton, std::shared_ptr<const Skeleton> model);
