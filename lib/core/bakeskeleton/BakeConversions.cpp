// What a bake's result carries over: poses for a re-rooted baked skeleton,
// marker observations, the skinned mesh and the skinning weights.
#include <cmath>
#include <map>

#include "core/bakeskeleton/BakeInternal.h"
#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/vellimmath/VellimMath.h"

namespace {

// A zero vector is returned unchanged, which avoids dividing by its zero length.
Float3 normalized(const Float3& v) {
    const float len2 = skelmath::squaredNorm(v);
    return len2 > 0.0f ? skelmath::scale(v, 1.0f / std::sqrt(len2)) : v;
}

// a * b for column-major affine transforms, accumulated in double.
Transform4f composeAffine(const Transform4f& a, const Transform4f& b) {
    // Only the upper three rows are computed; starting from the identity leaves the last row at 0,
    // 0, 0, 1.
    Transform4f out = identityTransform();
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 3; ++row) {
            double v = double(a[0 * 4 + row]) * b[size_t(col * 4 + 0)] + double(a[1 * 4 + row]) * b[size_t(col * 4 + 1)] +
                       double(a[2 * 4 + row]) * b[size_t(col * 4 + 2)];
            if (col == 3) v += a[size_t(12 + row)];
            out[size_t(col * 4 + row)] = float(v);
        }
    return out;
}

} // namespace

// Rewrites the root's rotation and translation values in pose so that the re-rooted baked skeleton
// puts the re-root joint where the input skeleton had it. The pose keeps the input's dof numbering
// and must have one value per dof. A result without re-rooting leaves it untouched. As a side
// effect, state is updated to the incoming pose.
void bakeScaleJoints(std::vector<float>& pose, const BakeResult& result, SkeletonState& state,
                     std::shared_ptr<const Skeleton> bakedSkeleton) {
    if (result.rerootJoint == -1) return;
    VELLIM_CHECK(state.getRawSkeleton() != nullptr);
    VELLIM_CHECK(bakedSkeleton != nullptr);
    const Skeleton& input = *state.getRawSkeleton();
    const Skeleton& baked = *bakedSkeleton;
    if (pose.size() != state.getNumParameters())
        raiseError("bakeScaleJoints: the pose has %u values, the skeleton %u dofs", static_cast<unsigned>(pose.size()),
                   static_cast<unsigned>(state.getNumParameters()));
    VELLIM_CHECK(result.rerootJoint >= 0 && result.rerootJoint < input.getNumJoints());
    VELLIM_CHECK(result.dofMap.size() == pose.size());
    VELLIM_CHECK(!baked.joints.empty());
    // The root's complex joint occupies baked joints 0 to m - 1, so joint m is the first one after
    // it. Its offset is needed below, hence the check that it exists.
    const int m = baked.joints[0].complexJointCount;
    VELLIM_CHECK(m >= 0 && m < baked.getNumJoints());

    // Must come before the reads below: the target place and rotation are those of the incoming
    // pose, and the root values are overwritten at the end.
    state.update(pose);
    const SkeletonState::JointArrays& posed = state.jointPositions();
    const Transform4f& M = posed.globalTransforms[static_cast<size_t>(result.rerootJoint)];
    const Float3 P = posed.jointPositions[static_cast<size_t>(result.rerootJoint)];

    // The root's complex joint of the input: its rotation axes and its scale.
    const int n = std::min(input.joints[0].complexJointCount, input.getNumJoints());
    Float3 axes[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    int numAxes = 0;
    float a = 1.0f;
    bool scaleMet = false;
    for (int i = 0; i < n; ++i) {
        const Joint& J = input.joints[static_cast<size_t>(i)];
        if (J.type == 'r') {
            if (numAxes < 3) axes[numAxes++] = J.axis;
        } else if (J.type == 's') {
            if (scaleMet) logWarning("multiple scale joints when baking.");
            float sum = 0.0f;
            for (const Influence& inf : J.influences) {
                // Only dofs that are still present and enabled in the baked skeleton contribute to
                // the scale.
                const Dof* d = inf.dof >= 0 && static_cast<size_t>(inf.dof) < result.dofMap.size()
                                   ? baked.getDof(result.dofMap[static_cast<size_t>(inf.dof)])
                                   : nullptr;
                if (d && d->isEnabled()) sum += pose[static_cast<size_t>(inf.dof)] * inf.weight;
            }
            // Scale values are exponents of two: a sum of 1 doubles, 0 leaves the size alone and
            // -1 halves it. With several scale joints the last one's factor stays.
            a = std::exp2(sum);
            if (!J.influences.empty()) scaleMet = true;
        }
    }

    // Missing axes are completed to a frame. The second one is a fixed
    // perpendicular of the first, so that one export always gives one result.
    if (numAxes == 1) {
        const Float3& a0 = axes[0];
        // The helper axis is chosen so that it cannot be parallel to a non-zero a0, which would
        // make the cross product vanish. For a0 = (0, 0, 1) it is Y, and the second axis becomes
        // (-1, 0, 0).
        const Float3 h = std::fabs(a0[1]) > std::fabs(a0[0]) ? Float3{1, 0, 0} : Float3{0, 1, 0};
        axes[1] = normalized(skelmath::cross(a0, h));
    }
    if (numAxes == 1 || numAxes == 2) axes[2] = skelmath::cross(axes[0], axes[1]);

    // Global rotation of the re-root joint without its uniform scale.
    float R[9] = {M[0], M[1], M[2], M[4], M[5], M[6], M[8], M[9], M[10]};
    // For a rotation times a uniform scale s the determinant is s cubed, so its cube root recovers
    // s: 8 gives 2. The root keeps the sign, and a zero determinant skips the division.
    const float det = R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
                      R[6] * (R[1] * R[5] - R[4] * R[2]);
    const float cube = std::cbrt(det);
    if (cube != 0.0f)
        for (float& x : R) x /= cube;

    const float reference[3] = {0, 0, 0};
    float angles[3] = {0, 0, 0}, other[3] = {0, 0, 0};
    decomposeRotation(R, axes[0].data(), axes[1].data(), axes[2].data(), reference, angles, other);
    bool allZero = true;
    // Both returned solutions must be near zero to count as a failure. That only logs a warning;
    // the angles are still written to the pose.
    for (int k = 0; k < 3; ++k) allZero = allZero && std::fabs(angles[k]) < 1e-5f && std::fabs(other[k]) < 1e-5f;
    if (allZero) logWarning("decomposition failed in baker");

    const Transform4f rotation{R[0], R[1], R[2], 0, R[3], R[4], R[5], 0, R[6], R[7], R[8], 0, 0, 0, 0, 1};
    // Where joint m lands relative to the root once the root has turned and scaled it. Subtracting
    // this and the root's own offset from P leaves the translation the root must supply. With P =
    // (0, 100, 0), no root offset, no rotation, joint m at (0, 10, 0) and a = 2, below is (0, 20,
    // 0) and T is (0, 80, 0).
    const Float3 below = skelmath::scale(skelmath::transformVector(rotation, baked.joints[static_cast<size_t>(m)].offset), a);
    const Float3 T = skelmath::sub(skelmath::sub(P, baked.joints[0].offset), below);

    int k = 0;
    for (int i = 0; i < n; ++i) {
        const Joint& J = input.joints[static_cast<size_t>(i)];
        if (J.type == 'r') {
            // k counts rotation joints in the order in which their axes were collected, so each
            // joint gets the angle of its own axis; joints beyond the third get 0.
            const float angle = k < 3 ? angles[k] : 0.0f;
            ++k;
            // A dof acts through its weight, so the value is divided by it: an angle of 0.3 at
            // weight 0.5 needs 0.6. Zero weights are skipped to avoid the division.
            for (const Influence& inf : J.influences)
                if (inf.weight != 0.0f) pose[static_cast<size_t>(inf.dof)] = angle / inf.weight;
        } else if (J.type == 't') {
            // Each translation joint takes the part of T along its own axis.
            const float along = skelmath::dot(T, J.axis);
            for (const Influence& inf : J.influences)
                if (inf.weight != 0.0f) pose[static_cast<size_t>(inf.dof)] = along / inf.weight;
        }
    }
}

// Carries observed markers from input joints to baked ones by way of world space: out through the
// frames of state, back in through the zero pose of bakedState. jointOffset is added first to
// bring the markers' joint numbers into the numbering of the maps.
std::shared_ptr<MarkerBuffer> bakeMarkers(const MarkerBuffer& markers, const SkeletonState& state,
                                          const BakeResult& result, int32_t jointOffset) {
    if (markers.markers.empty()) return std::make_shared<MarkerBuffer>(std::vector<Marker>(), markers.getTimestamp());
    const std::vector<Transform4f>& G = state.jointPositions().globalTransforms;
    const std::vector<Transform4f>& bakedG = result.bakedState.jointPositions().globalTransforms;
    const uint32_t entries = static_cast<uint32_t>(result.jointMap.size());
    VELLIM_CHECK(G.size() >= result.jointMap.size());
    const std::vector<int32_t>& attach = result.attachmentMap();
    // carry() indexes G and attach with one joint number, so both must cover the whole range
    // tested below.
    VELLIM_CHECK(attach.size() == result.jointMap.size());

    // Observations are converted into a copy, so a refused buffer leaves nothing half done.
    std::vector<Marker> moved = markers.markers;
    auto carry = [&](int32_t& joint, Float3& position) {
        const Float3 world = skelmath::transformPoint(G[static_cast<size_t>(joint)], position);
        const int32_t k = attach[static_cast<size_t>(joint)];
        // Without a baked carrier the point stays in world space, and the joint takes the negative
        // index to say so.
        if (k < 0) {
            position = world;
        } else {
            VELLIM_CHECK(static_cast<size_t>(k) < bakedG.size());
            position = bake::inverseTransformPoint(bakedG[static_cast<size_t>(k)], world);
        }
        joint = k;
    };
    for (Marker& mk : moved) {
        mk.joint += jointOffset;
        mk.otherJoint += jointOffset;
        // The unsigned cast also catches negative indices: -1 turns into 4294967295 and is
        // refused.
        if (static_cast<uint32_t>(mk.joint) >= entries)
            raiseError("when baking marker, joint index is too large (%u >= %u)", static_cast<unsigned>(mk.joint),
                       static_cast<unsigned>(entries));
        carry(mk.joint, mk.offset);
        // Unlike the first joint, an index outside the map is no error here; the second point is
        // then left as it was.
        if (static_cast<uint32_t>(mk.otherJoint) < entries) carry(mk.otherJoint, mk.otherPoint);
    }
    auto out = std::make_shared<MarkerBuffer>(moved, markers.getTimestamp());
    out->fixedJoints = markers.fixedJoints;
    return out;
}

// Skins a copy of the base mesh, so the character's own mesh stays as it is. Answers null when
// there is no character or no mesh.
std::shared_ptr<MeshBuffer> bakeSkinning(const SkeletonState& state, std::shared_ptr<Character> character) {
    if (!character || !character->baseMesh) return nullptr;
    auto mesh = std::make_shared<MeshBuffer>(*character->baseMesh);
    character->applyToSkinning(state, mesh);
    return mesh;
}

// Input joints that share a baked joint have their weights added. Weights 0.5, 0.3 and 0.2 on
// joints that map to 1, 1 and 2 become 0.8 on joint 1 and 0.2 on joint 2. Influences without a
// baked joint are dropped and the rest are not rescaled.
std::vector<VertexSkinning> remapSkinningWeights(const std::vector<VertexSkinning>& weights, const BakeResult& result) {
    std::vector<VertexSkinning> out(weights.size());
    const std::vector<int32_t>& attach = result.attachmentMap();
    for (size_t v = 0; v < weights.size(); ++v) {
        const VertexSkinning& in = weights[v];
        std::map<int32_t, float> summed;
        std::vector<int32_t> order;
        for (size_t e = 0; e < in.jointIndices.size() && e < in.weights.size(); ++e) {
            const int32_t j = in.jointIndices[e];
            if (j < 0 || static_cast<size_t>(j) >= attach.size()) continue;
            const int32_t k = attach[static_cast<size_t>(j)];
            if (k < 0) continue;
            // emplace succeeds only the first time a joint is met, so order lists each joint once
            // and keeps the order of the input influences.
            if (summed.emplace(k, 0.0f).second) order.push_back(k);
            summed[k] += in.weights[e];
        }
        for (int32_t k : order) {
            out[v].jointIndices.push_back(k);
            out[v].weights.push_back(summed[k]);
        }
    }
    return out;
}

// Builds a character on the baked skeleton that shares the input's base mesh, with remapped
// weights and adjusted bind matrices. bakingState must hold the pose of the bake, because its
// joint frames enter those matrices.
std::shared_ptr<Character> bakeCharacter(const Character& character, const SkeletonState& bakingState,
                                         const BakeResult& result, std::shared_ptr<Skeleton> bakedSkeleton) {
    VELLIM_CHECK(bakedSkeleton != nullptr);
    const std::vector<int32_t>& attach = result.attachmentMap();
    const std::vector<Transform4f>& posed = bakingState.jointPositions().globalTransforms;
    // attach, the posed frames and the bind matrices are all indexed by input joint below, so
    // their sizes must agree.
    if (posed.size() != attach.size() || character.inverseBindMatrices.size() != attach.size())
        raiseError("bakeCharacter: the character has %d joints, the baked skeleton was made from %d",
                   int(character.inverseBindMatrices.size()), int(attach.size()));

    auto out = std::make_shared<Character>(character.baseMesh, bakedSkeleton, character.getName());
    out->fbxSource = character.fbxSource;
    if (!character.baseMesh) return out;
    out->setSkinningWeights(remapSkinningWeights(character.skinningWeights, result));

    // Per baked joint, the weighted input joint whose rest frame it takes.
    const size_t bakedJoints = out->inverseBindMatrices.size();
    std::vector<std::map<int32_t, double>> carried(bakedJoints);
    for (const VertexSkinning& v : character.skinningWeights)
        for (size_t e = 0; e < v.jointIndices.size() && e < v.weights.size(); ++e) {
            const int32_t j = v.jointIndices[e];
            if (j < 0 || size_t(j) >= attach.size()) continue;
            const int32_t k = attach[size_t(j)];
            if (k < 0 || size_t(k) >= bakedJoints) continue;
            // Absolute values keep negative weights from cancelling a joint's share.
            carried[size_t(k)][j] += std::fabs(double(v.weights[e]));
        }
    for (size_t k = 0; k < bakedJoints; ++k) {
        int32_t j = -1;
        double most = -1.0;
        // The input joint with the largest total wins. The map runs in ascending order and the
        // comparison is strict, so a tie goes to the lowest index: totals of 3 for joint 4 and 3
        // for joint 7 choose joint 4.
        for (const auto& entry : carried[k])
            if (entry.second > most) {
                most = entry.second;
                j = entry.first;
            }
        // A baked joint that no vertex follows keeps the bind matrix the new character gave it.
        if (j < 0) continue;
        // The input joint's frame at a pose is the baked joint's frame there
        // times (baked rest)^-1 times (input frame at the baking pose); skinning
        // relative to the input's all-zero pose then needs this bind matrix.
        out->inverseBindMatrices[k] = composeAffine(
            composeAffine(out->inverseBindMatrices[k], posed[size_t(j)]), character.inverseBindMatrices[size_t(j)]);
    }
    return out;
}
