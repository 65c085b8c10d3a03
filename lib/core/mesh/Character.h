#pragma once
// A skinned mesh bound to a skeleton: the unposed base mesh, one weight record
// per base-mesh vertex, and the linear blend skinning that deforms a copy of the
// base mesh into the pose of a SkeletonState (relative to the all-zero pose).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

class FBXReader;
class MeshBuffer;
class Skeleton;
class SkeletonState;

struct VertexSkinning {
    std::vector<int32_t> jointIndices;
    // Parallel to jointIndices; used as stored (not normalised).
    std::vector<float> weights;
};

class Character {
public:
    using Ptr = std::shared_ptr<Character>;

    // Stores name as the skeleton's name and computes the bind matrices from the
    // skeleton's all-zero pose.
    Character(std::shared_ptr<MeshBuffer> baseMesh, std::shared_ptr<Skeleton> skeleton, const std::string& name);
    ~Character();
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    std::string getName() const;
    void setName(const std::string& name);

    // Raises an error when the list does not have one entry per base-mesh vertex
    // or names a joint the skeleton lacks; the previous weights then stay.
    // skinningWeights changes only through here: skinning reads a flat copy of
    // them made at this point.
    void setSkinningWeights(const std::vector<VertexSkinning>& weights);

    // Deforms the base mesh into the pose of state, writing into output (made a
    // copy of the base mesh first when its counts differ). The state must be bound
    // to this character's skeleton object. Once the counts match nothing is
    // allocated. Offsets, when given, are added to the base positions and normals.
    void applyToSkinning(const SkeletonState& state, const std::shared_ptr<MeshBuffer>& output,
                         const std::vector<Float3>* positionOffsets = nullptr,
                         const std::vector<Float3>* normalOffsets = nullptr);

    std::shared_ptr<Skeleton> skeleton;
    std::shared_ptr<MeshBuffer> baseMesh;
    std::vector<Transform4f> inverseBindMatrices;
    std::vector<VertexSkinning> skinningWeights;
    std::vector<Transform4f> skinningMatrices;
    std::shared_ptr<FBXReader> fbxSource;

private:
    void flattenWeights();

    // skinningWeights in three flat arrays, so that skinning walks memory in
    // order instead of following two vectors per vertex: the influences of
    // vertex v are entries influenceStart_[v] .. influenceStart_[v + 1] - 1.
    std::vector<uint32_t> influenceStart_;
    std::vector<uint32_t> influenceJoint_;
    std::vector<float> influenceWeight_;
    size_t influenceJointEnd_ = 0; // one past the highest joint index named
};
