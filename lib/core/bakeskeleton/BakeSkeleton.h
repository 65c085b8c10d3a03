#pragma once
// Skeleton baking: a posed skeleton reduced to the joints and dofs that carry
// motion, with the removed joints, the folded shape dofs and the scale joints
// folded into the offsets, axes and translation factors of the joints that
// remain, so that the baked skeleton's zero pose reproduces the posed geometry.
// The BakeResult keeps the maps from the input's joints and dofs to the baked
// ones; the conversions below use it to carry poses, marker observations and
// skinned meshes over.
//
// Errors are VellimException: check failures (code -12345) for broken
// invariants, errors (code -1) for bad input such as a pose of the wrong length.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/skeleton/SkeletonState.h"

class Character;
class MarkerBuffer;
class MeshBuffer;
class Skeleton;
struct VertexSkinning;

struct bakeSkeletonOptions {
    // Shared dofs stay on their joints; false folds their values into the
    // geometry and disables them.
    bool keepSharedDofs = true;
    // Leaves of removed branches are kept, at zero dof values.
    bool keepEndJoints = false;
    // Disabled, non-shared dofs keep their joints; joints without dofs are kept.
    bool keepDisabledDofs = false;
    // Proxies whose posed size is not positive are dropped.
    bool dropEmptyProxies = false;
    // The proxies of every hierarchy level are re-attached too.
    bool bakeProxyLevels = true;
    // The baked dof order puts the shared dofs first.
    bool sharedDofsFirst = false;
    // Dofs named "..._filtering" are enabled and kept.
    bool keepFilteringDofs = false;
    // Joints named with "Rib", "Pelvis" or "InnerUpLeg" are kept; when false such
    // joints never become end joints.
    bool keepExtraJoints = false;
    // 0: no re-rooting; else 1 + the input index of the joint under which
    // rerootJoint is hung.
    int32_t rerootChainEnd = 0;
    int32_t rerootJoint = 0;
    // When not empty, only joints whose base name is listed can be kept.
    std::unordered_set<std::string> jointFilter;

    void setKeepSharedDofs(bool v) { keepSharedDofs = v; }
    void setKeepEndJoints(bool v) { keepEndJoints = v; }
    void setKeepDisabledDofs(bool v) { keepDisabledDofs = v; }
    void setRerootChainEnd(int32_t v) { rerootChainEnd = v; }
    void setRerootJoint(int32_t v) { rerootJoint = v; }

    // Hangs the skeleton's export root joint under its root's complex joint; with
    // no export root both re-rooting fields become 0 (no re-rooting).
    void rerootFromExportRoot(const Skeleton& skeleton);

    // The option sets of the callers, by name. Those that re-root read the
    // export root of the skeleton that is going to be baked.
    static bakeSkeletonOptions forExport(const Skeleton& skeleton);
    static bakeSkeletonOptions forActorRecord(const Skeleton& skeleton, std::unordered_set<std::string> jointFilter);
    static bakeSkeletonOptions forChart(const Skeleton& skeleton);
    static bakeSkeletonOptions forRetargetingSource(const Skeleton& skeleton);
    static bakeSkeletonOptions forRebake();
    static bakeSkeletonOptions forTrackingSetup(bool keepEndJoints);
};

struct BakeResult {
    // jointMap entry of an input joint that no kept joint carries.
    static constexpr int32_t NO_JOINT = -1000;
    // Placeholder for "the next kept joint"; an entry can keep it when no kept
    // joint follows.
    static constexpr int32_t NEXT_KEPT_JOINT = -2000;

    // One entry per input joint: the baked joint that carries it.
    std::vector<int32_t> jointMap;
    // One entry per input dof: its baked index (a permutation).
    std::vector<int32_t> dofMap;
    // One entry per input joint: identity, except for the joints that re-rooting
    // moved, which name the input joint their chain now hangs from.
    std::vector<int32_t> chainAttachMap;
    // One entry per input joint: the baked joint whose frame moves what hangs on
    // the input joint (markers, marker observations, skin weights). It equals
    // jointMap except on the path that re-rooting reversed, where each joint's
    // frame is carried by its neighbour; empty: jointMap.
    std::vector<int32_t> attachMap;
    const std::vector<int32_t>& attachmentMap() const { return attachMap.empty() ? jointMap : attachMap; }
    // The baked skeleton at its zero pose.
    SkeletonState bakedState;
    // The input joint the baked root follows, -1 when the bake did not re-root.
    int32_t rerootJoint = -1;
    bool flag = false;
};

// Bakes the skeleton state is bound to, posed at pose (one value per dof).
// state is left posed at the baking pose. result may be null.
std::shared_ptr<Skeleton> bakeSkeleton(SkeletonState& state, const std::vector<float>& pose,
                                       const bakeSkeletonOptions& options, BakeResult* result);

// The path for skeletons with props or AR tags: no joint is removed, the maps
// are identities and the shared dofs are disabled. result is required.
std::shared_ptr<Skeleton> bakeSkeletonSimple(SkeletonState& state, const std::vector<float>& pose,
                                             const bakeSkeletonOptions& options, BakeResult* result);

// Converts, in place, a pose of the input skeleton so that, mapped through
// dofMap, it drives the re-rooted baked skeleton: the root's complex joint takes
// the global rotation and position of the re-root joint. Nothing happens when
// the bake did not re-root. state (bound to the input skeleton) is posed with
// the pose.
void bakeScaleJoints(std::vector<float>& pose, const BakeResult& result, SkeletonState& state,
                     std::shared_ptr<const Skeleton> bakedSkeleton);

// Moves marker observations from the input skeleton's joints (after adding
// jointOffset) onto the baked joints whose frames carry them (attachmentMap);
// state is the posed input.
std::shared_ptr<MarkerBuffer> bakeMarkers(const MarkerBuffer& markers, const SkeletonState& state,
                                          const BakeResult& result, int32_t jointOffset);

// A copy of the character's mesh skinned into the pose of state (bound to the
// character's skeleton); empty without a character or mesh.
std::shared_ptr<MeshBuffer> bakeSkinning(const SkeletonState& state, std::shared_ptr<Character> character);

// A character's skinning weights re-indexed to the baked joints whose frames
// carry them (attachmentMap): entries of joints that no baked joint carries are
// dropped, entries that land on one baked joint are summed.
std::vector<VertexSkinning> remapSkinningWeights(const std::vector<VertexSkinning>& weights, const BakeResult& result);

// A character bound to the baked skeleton that skins the input character's mesh
// as the input character does at the matching pose of the input skeleton (the
// baked skeleton's dof values on the dofs it kept, the baking pose on those it
// folded): the weights re-indexed by remapSkinningWeights, the base mesh shared,
// and each baked joint's inverse bind matrix rebuilt to carry the rest frame of
// the input joint it stands for. Where the bake merged several weighted input
// joints into one baked joint, the one with the most weight gives that frame.
// bakingState is the input skeleton's state as bakeSkeleton left it (posed at
// the baking pose); character must be bound to a skeleton with the input's
// joints. Without a base mesh the result has none either.
std::shared_ptr<Character> bakeCharacter(const Character& character, const SkeletonState& bakingState,
                                         const BakeResult& result, std::shared_ptr<Skeleton> bakedSkeleton);
