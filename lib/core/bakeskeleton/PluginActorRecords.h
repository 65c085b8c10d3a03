#pragma once
// The plug-in view of an actor: its skeleton baked once into the joints that
// carry motion, described as one OrvantiActor block, and each pose of it as
// one OrvantiPose block of global joint transforms (see orvanti/PluginRecords.h
// for the layouts). Both blocks come from the C heap so that a plug-in can
// hand them back to free(); the actor block starts 16 reserved bytes before
// the record it hands out (freeOrvantiActor knows this).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/skeleton/SkeletonTypes.h"
#include "orvanti/PluginRecords.h"

class Skeleton;

// What createActor leaves for converting the actor's poses.
struct BakedActor {
    // The baked skeleton; empty until createActor ran.
    std::shared_ptr<Skeleton> skeleton;
    // Joint and dof maps from the actor's skeleton to the baked one.
    BakeResult bake;
    // One entry per record joint: the last joint of the actor-skeleton complex
    // joint that became it, -1 when none did.
    std::vector<int32_t> sourceJoints;
};

// Bytes reserved in front of the actor record in its block.
constexpr size_t ORVANTI_ACTOR_BLOCK_PREFIX = 16;

// Builds the actor's record from its skeleton posed at pose (non-shared dofs
// are zeroed first), baking the skeleton into baked. keepUnscaled keeps the
// baked offsets and starts every scale at 1. orientationOverrides replace the
// rest orientation of a record joint by streaming name (quaternions x, y, z,
// w); keptJoints, when given, limits the joints that baking may keep (base
// names). Throws VellimException when baking fails or the skeleton has more
// proxies than colour histograms.
OrvantiActor* createActor(int32_t actorId, const Skeleton& skeleton, std::vector<float> pose, BakedActor& baked,
                          bool keepUnscaled,
                          const std::unordered_map<std::string, Float4>* orientationOverrides = nullptr,
                          const std::unordered_set<std::string>* keptJoints = nullptr);

// The record of one pose (one value per dof of skeleton) of the actor that
// baked describes. A skeleton whose dof count no longer matches the bake
// gives the baked skeleton's zero pose, with a warning.
OrvantiPose* convertToOrvantiPose(int32_t actorId, int64_t timestamp, const Skeleton& skeleton,
                                  const BakedActor& baked, const std::vector<float>& pose);

// Releases a block made by createActor (null does nothing).
void freeOrvantiActor(OrvantiActor* actor);
// Total bytes of the blocks, from their counts.
size_t orvantiActorBlockSize(int32_t numJoints, int32_t numProxies, int32_t numBlendShapes);
size_t orvantiPoseBlockSize(int32_t numTransforms, int32_t numBlendShapes);
