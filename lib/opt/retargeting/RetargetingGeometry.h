#pragma once
// The geometry behind the automatic mapping: bone directions towards mapped
// children, the orientation offset of one joint pair, the height-based pairing
// of the torso chains and the bone scales and bind pose derived from the pairs.
// Pure functions of their inputs, except that buildMappingConstraints writes
// the constraints' scales, flags the target's scale dofs as shared and stores
// the target's bind pose in the store.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <Eigen/Core>

#include "core/skeleton/SkeletonTypes.h"
#include "opt/retargeting/Retargeting.h"

class SkeletonState;
class Skeleton;

// The nearest mapped descendants of record j (the last record of a joint):
// answers their centroid and their number in count. With several mapped
// children a thumb (first record named with "Thumb") is left out, so that a
// hand points at its fingers. Joints below a mapped child do not count.
Float3 analyseHandChain(const SkeletonState& state, int j, int& count, const std::unordered_set<int>& mapped);

// Whether a rotation axis of the joint ending at record p lies along the
// direction to its mapped children (|cos| > 0.999) in the zero pose.
bool hasRotationAxisAlongChildren(const SkeletonState& state, int p, const std::unordered_set<int>& mapped);

// The accumulated rotation of target record a: the parent's rotation M with the
// shortest arc from the target bone onto the source bone (record b) in front,
// and, for source finger joints, a twist about the source bone that lines up a
// target rotation axis with the source joint's axis.
Eigen::Matrix3f computeJointMappingGeometry(const SkeletonState& targetState, int a, const SkeletonState& sourceState,
                                            int b, const Eigen::Matrix3f& M, const std::unordered_set<int>& mappedTarget,
                                            const std::unordered_set<int>& mappedSource);

// One joint of the target torso chain and the source joints at its height.
struct TorsoChainMatch {
    int32_t targetEntry = -1;
    // Matched exactly, or the nearest source entry below; -1 when none.
    int32_t lowerSource = -1;
    // The nearest source entry above; -1 when none or when the match is exact.
    int32_t upperSource = -1;
    float lowerWeight = 0.0f;
    float upperWeight = 0.0f;
};

// Lays the hips-to-head chain of each side on a common height scale (bottom 0,
// top spine joint 1, head 2) and gives each target chain joint the source joint
// at its height or the two around it with interpolation weights. A side
// without a chain, without a spine joint in it, or with a flat spine or neck
// yields no matches. When several source joints sit at a target joint's height
// (joints on their parents, such as a lower back on the hips), the one whose
// joint name (sourceJointNames, targetJointNames: one per entry, compared as
// given) equals the target joint's wins; without one, the lowest.
void matchTorsoChains(const std::vector<std::string>& sourceNames, const std::vector<std::string>& targetNames,
                      std::shared_ptr<const Skeleton> sourceSkeleton, const std::vector<float>& sourcePose,
                      std::shared_ptr<const Skeleton> targetSkeleton, const std::vector<int>& sourceParents,
                      const std::vector<int>& targetParents, const std::vector<int>& sourceJoints,
                      const std::vector<int>& targetJoints, std::vector<TorsoChainMatch>& matches,
                      const std::vector<std::string>* sourceJointNames = nullptr,
                      const std::vector<std::string>* targetJointNames = nullptr);

// The offsets from constraint j up to the root of the constraint tree, summed.
Float3 accumulateConstraintOffsets(int j, const std::vector<Float3>& O, const std::vector<std::set<int>>& children);

// Estimates bone scales (scaleToSource) and writes log2 of every constraint's
// scale into the target's scale dofs, flagging them shared; with a target id
// other than -1 the result becomes the target's bind pose. targetState must be
// bound to the mapping's own (mutable) target skeleton.
void buildMappingConstraints(SkeletonState& targetState, const SkeletonState& sourceState,
                             std::vector<RetargetingConstraint>& constraints, int32_t targetActorId,
                             bool scaleToSource);

// Whether a parent, grandparent ... of entry j (not j itself) has exactly that class word.
bool hasAncestorOfClass(const std::vector<std::string>& classes, int j, const std::vector<int>& parents,
                        const std::string& word);
