#pragma once
// Fitting an actor skeleton to a model of the same person: a skeleton from
// another program (an FBX character) or the joint-centre markers of one frame
// of a motion-capture file. A copy of the skeleton is posed and reshaped by the
// pose optimiser with a single marker term, in two runs: first the pose and
// the global scale, then every body-shape dof as well, except the spine
// stretch and the hip drop, which the markers of a model do not determine.
// With a model the targets are the model's root, hip and spine joints paired
// through the spine mapping; without one the given markers are the targets.
// The fine-tune pass then keeps only the body shape, fits the model back onto
// the result and corrects the result's bone offsets.
#include <memory>
#include <vector>

class MarkerBuffer;
class Skeleton;
class SkeletonState;

struct FittedSkeleton {
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> dofs;
};

// Fits a copy of skeleton (posed with dofs) to the model or, without a model,
// to the markers (3-D markers whose joint is a joint index of skeleton). The
// input skeleton is not changed; the model is: its joints are renamed as for
// an export and, with fineTune, its enabled flags are rewritten. Raises when
// neither a model nor markers are given.
FittedSkeleton fitSkeletonToModel(std::shared_ptr<Skeleton> skeleton, std::vector<float> dofs,
                                  std::shared_ptr<Skeleton> model, std::shared_ptr<MarkerBuffer> markers,
                                  bool fineTune);

// The two-run fit of one skeleton (its enabled flags are rewritten); returns
// the fitted dofs.
std::vector<float> fitSkeletonDofs(std::shared_ptr<Skeleton> skeleton, std::vector<float> dofs,
                                   std::shared_ptr<Skeleton> model, std::vector<float> modelDofs,
                                   std::shared_ptr<MarkerBuffer> markers);

// One run of the pose optimiser on the skeleton's enabled dofs towards the markers.
std::vector<float> optimizeDofsToMarkers(std::shared_ptr<Skeleton> skeleton, const std::vector<float>& startDofs,
                                         std::shared_ptr<MarkerBuffer> markers);

// Logs each marker's joint position, target and their distance.
void printMarkerDistances(const SkeletonState& state, const MarkerBuffer& markers);
// Logs the lengths of the eight limb bones.
void printBoneLengths(const SkeletonState& state);
