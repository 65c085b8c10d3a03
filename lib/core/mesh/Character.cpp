/*
 * Deforms a base mesh to follow a skeleton by linear blend skinning. The constructor stores the
 * inverse of each joint's global transform at the zero pose; applyToSkinning multiplies the
 * current transforms by these inverses and blends the results per vertex. Weights are checked and
 * stored by setSkinningWeights, then packed by flattenWeights into flat arrays that the inner loop
 * reads. The skeleton is shared, and a state must refer to that very object to be accepted.
 */
#include "core/mesh/Character.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"


namespace {

// Inverse of an affine transform: inverse of the linear part, translation -R^-1 t.
Transform4f affineInverse(const Transform4f& g) {
    // Column-major: entry (row r, column c) is g[c * 4 + r].
    const double a = g[0], b = g[4], c = g[8];
    // The letters skip g, which is the input matrix, so the third row is h, i, k. The work is done
    // in double and rounded to float only when stored.
    const double d = g[1], e = g[5], f = g[9];
    const double h = g[2], i = g[6], k = g[10];
    const double det = a * (e * k - f * i) - b * (d * k - f * h) + c * (d * i - e * h);
    Transform4f r = identityTransform();
    if (det == 0.0 || !std::isfinite(det)) {
        // A degenerate joint frame (a zero scale) has no inverse; the identity keeps
        // skinning finite instead of spreading infinities through the mesh.
        return r;
    }
    // Each entry is a cofactor divided by the determinant, already transposed. For a pure scale of
    // 2, det is 8 and m00 is 4 / 8 = 0.5.
    const double inv = 1.0 / det;
    const double m00 = (e * k - f * i) * inv, m01 = (c * i - b * k) * inv, m02 = (b * f - c * e) * inv;
    const double m10 = (f * h - d * k) * inv, m11 = (a * k - c * h) * inv, m12 = (c * d - a * f) * inv;
    const double m20 = (d * i - e * h) * inv, m21 = (b * h - a * i) * inv, m22 = (a * e - b * d) * inv;
    r[0] = float(m00), r[4] = float(m01), r[8] = float(m02);
    r[1] = float(m10), r[5] = float(m11), r[9] = float(m12);
    r[2] = float(m20), r[6] = float(m21), r[10] = float(m22);
    // The translation uses the inverted linear part, so it has to come after the entries above.
    // The bottom row keeps the values from identityTransform.
    const double tx = g[12], ty = g[13], tz = g[14];
    r[12] = float(-(m00 * tx + m01 * ty + m02 * tz));
    r[13] = float(-(m10 * tx + m11 * ty + m12 * tz));
    r[14] = float(-(m20 * tx + m21 * ty + m22 * tz));
    return r;
}

// a * b for column-major affine transforms.
void multiplyAffine(const Transform4f& a, const Transform4f& b, Transform4f& out) {
    // out must not be the same object as a or b, since entries are written while both are still
    // being read. The bottom row of the inputs is taken to be 0, 0, 0, 1 and is not read.
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 3; ++row) {
            float s = a[0 * 4 + row] * b[col * 4 + 0] + a[1 * 4 + row] * b[col * 4 + 1] + a[2 * 4 + row] * b[col * 4 + 2];
            if (col == 3) s += a[12 + row];
            out[size_t(col * 4 + row)] = s;
        }
        out[size_t(col * 4 + 3)] = col == 3 ? 1.0f : 0.0f;
    }
}

} // namespace

Character::Character(std::shared_ptr<MeshBuffer> mesh, std::shared_ptr<Skeleton> skel, const std::string& name)
    : skeleton(std::move(skel)), baseMesh(std::move(mesh)) {
    VELLIM_CHECK(skeleton != nullptr);
    // Gives each vertex an empty influence list, so until weights are set the mesh keeps its base
    // shape.
    if (baseMesh) skinningWeights.resize(baseMesh->vertices.size());
    // The caller may pass the skeleton's own name by reference; the test skips assigning it to
    // itself.
    if (&skeleton->name != &name) skeleton->name = name;

    SkeletonState state{std::shared_ptr<const Skeleton>(skeleton)};
    // All dofs at zero define the bind pose. At that pose, each invertible joint's global
    // transform times its inverse is the identity, so weights that sum to 1 reproduce the base
    // mesh.
    state.update(std::vector<float>(static_cast<size_t>(skeleton->getNumDofs()), 0.0f));
    const size_t n = static_cast<size_t>(skeleton->getNumJoints());
    inverseBindMatrices.resize(n);
    skinningMatrices.resize(n);
    for (size_t i = 0; i < n; ++i) {
        VELLIM_CHECK(state.isValid());
        inverseBindMatrices[i] = affineInverse(state.jointPositions().globalTransforms[i]);
    }
}

Character::~Character() = default;

std::string Character::getName() const { return skeleton->name; }

// The name is stored in the shared skeleton, so other holders of that skeleton see the change.
void Character::setName(const std::string& name) { skeleton->name = name; }

void Character::setSkinningWeights(const std::vector<VertexSkinning>& w) {
    if (!baseMesh) {
        logWarning("setSkinningWeights: no baseMesh!");
        return;
    }
    if (w.size() != baseMesh->vertices.size())
        raiseError("Skinning weights do not have the same size as the base mesh (found %d, mesh has %d)...",
                   int(w.size()), int(baseMesh->vertices.size()));
    const uint32_t jointCount = static_cast<uint32_t>(skeleton->getNumJoints());
    for (size_t i = 0; i < w.size(); ++i) {
        // The cast to unsigned also catches negative joints: -1 becomes 4294967295, which is above
        // any joint count.
        for (size_t k = 0; k < w[i].jointIndices.size(); ++k)
            if (static_cast<uint32_t>(w[i].jointIndices[k]) >= jointCount)
                raiseError("Skinning weight %d for vertex %d has invalid parent joint %d...", int(k), int(i),
                           w[i].jointIndices[k]);
    }
    // Comes after all the checks, and the flat arrays are rebuilt straight away so that they agree
    // with the new weights.
    skinningWeights = w;
    flattenWeights();
}

void Character::flattenWeights() {
    const size_t n = skinningWeights.size();
    size_t total = 0;
    // Only complete pairs count: three joints with two weights give two influences. The fill loop
    // below uses the same minimum, so the totals agree.
    for (const VertexSkinning& s : skinningWeights) total += std::min(s.jointIndices.size(), s.weights.size());
    // One extra entry closes the last range. Vertices with 2, 0 and 1 influences give starts 0, 2,
    // 2, 3, and vertex v owns entries start[v] up to but not including start[v + 1].
    influenceStart_.resize(n + 1);
    influenceJoint_.resize(total);
    influenceWeight_.resize(total);
    size_t e = 0;
    for (size_t v = 0; v < n; ++v) {
        influenceStart_[v] = static_cast<uint32_t>(e);
        const VertexSkinning& s = skinningWeights[v];
        const size_t k = std::min(s.jointIndices.size(), s.weights.size());
        for (size_t i = 0; i < k; ++i, ++e) {
            influenceJoint_[e] = static_cast<uint32_t>(s.jointIndices[i]);
            influenceWeight_[e] = s.weights[i];
        }
    }
    influenceStart_[n] = static_cast<uint32_t>(e);
    // One past the highest joint in use, or 0 without influences. applyToSkinning compares it with
    // the matrix count to decide whether joints need checking.
    influenceJointEnd_ = 0;
    for (uint32_t j : influenceJoint_) influenceJointEnd_ = std::max<size_t>(influenceJointEnd_, size_t(j) + 1);
}

namespace {

// The flat influence lists and the matrices one skinning pass reads.
struct SkinningInput {
    const Float3* vertices;
    const Float3* normals;
    const uint32_t* start;
    const uint32_t* joints;
    const float* weights;
    const Transform4f* matrices;
    size_t weightCount;
    size_t matrixCount;
    const std::vector<Float3>* positionOffsets;
    const std::vector<Float3>* normalOffsets;
};

// Vertices 0..n-1; the flags are fixed for a whole pass so that the per-vertex
// loop carries no tests of them. checkJoints is false when every influence
// names a joint that has a matrix.
template <bool withNormals, bool withOffsets, bool checkJoints>
void skinVertices(const SkinningInput& in, size_t n, Float3* outVertices, Float3* outNormals) {
    for (size_t v = 0; v < n; ++v) {
        // The base vertex is copied before anything is written, so a pass may write into the same
        // arrays it reads.
        Float3 p = in.vertices[v];
        Float3 nrm{0, 0, 0};
        if (withNormals) {
            nrm = in.normals[v];
            if (withOffsets) {
                // Offsets are added before the joint matrices, so they are given in the bind pose
                // and move with the body. A list shorter than the mesh leaves the remaining
                // vertices unshifted.
                if (in.positionOffsets && v < in.positionOffsets->size())
                    for (int a = 0; a < 3; ++a) p[a] += (*in.positionOffsets)[v][a];
                if (in.normalOffsets && v < in.normalOffsets->size())
                    for (int a = 0; a < 3; ++a) nrm[a] += (*in.normalOffsets)[v][a];
            }
        }
        float P[3] = {0, 0, 0};
        float N[3] = {0, 0, 0};
        bool influenced = false;
        if (v < in.weightCount) {
            const uint32_t begin = in.start[v], end = in.start[v + 1];
            if (!checkJoints) influenced = end > begin;
            for (uint32_t e = begin; e < end; ++e) {
                const uint32_t j = in.joints[e];
                if (checkJoints) {
                    // A joint without a matrix is skipped and does not count as an influence; if
                    // all of a vertex's joints are skipped, it falls back to the base position.
                    if (j >= in.matrixCount) continue;
                    influenced = true;
                }
                const float w = in.weights[e];
                const float* m = in.matrices[j].data();
                // Weights are used as given. Position weights that sum to 0.5 would pull the
                // vertex halfway to the origin, so they should sum to 1.
                P[0] += w * (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]);
                P[1] += w * (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]);
                P[2] += w * (m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]);
                if (withNormals) {
                    // Normals are directions, so the translation entries m[12] to m[14] are left
                    // out.
                    N[0] += w * (m[0] * nrm[0] + m[4] * nrm[1] + m[8] * nrm[2]);
                    N[1] += w * (m[1] * nrm[0] + m[5] * nrm[1] + m[9] * nrm[2]);
                    N[2] += w * (m[2] * nrm[0] + m[6] * nrm[1] + m[10] * nrm[2]);
                }
            }
        }
        if (!influenced) {
            // A vertex that no joint carries stays where the base mesh has it.
            outVertices[v] = p;
            if (withNormals) outNormals[v] = nrm;
            continue;
        }
        outVertices[v] = Float3{P[0], P[1], P[2]};
        if (withNormals) {
            // Blending can shorten a normal, so its length is restored; a sum of exactly zero is
            // stored as it is to avoid dividing by zero.
            const float len2 = N[0] * N[0] + N[1] * N[1] + N[2] * N[2];
            if (len2 > 0) {
                const float len = std::sqrt(len2);
                outNormals[v] = Float3{N[0] / len, N[1] / len, N[2] / len};
            } else {
                outNormals[v] = Float3{N[0], N[1], N[2]};
            }
        }
    }
}

} // namespace

void Character::applyToSkinning(const SkeletonState& state, const std::shared_ptr<MeshBuffer>& output,
                                const std::vector<Float3>* positionOffsets, const std::vector<Float3>* normalOffsets) {
    if (!baseMesh) return;
    // Compares the objects, not their contents: a state built on an equal copy of the skeleton is
    // refused, since the bind matrices belong to this one.
    if (state.sharedSkeleton.get() != skeleton.get() || !state.sharedSkeleton)
        raiseError("Tried to apply wrong skeleton state to skinning...");
    if (!output) raiseError("applyToSkinning: no output mesh");
    const MeshBuffer& base = *baseMesh;
    MeshBuffer& out = *output;
    // An output of another shape becomes a full copy of the base first, which gives it matching
    // faces as well as vertices.
    if (out.vertices.size() != base.vertices.size() || out.faces.size() != base.faces.size()) out = base;

    const std::vector<Transform4f>& g = state.jointPositions().globalTransforms;
    const size_t jointCount = std::min(g.size(), inverseBindMatrices.size());
    if (skinningMatrices.size() != inverseBindMatrices.size()) skinningMatrices.resize(inverseBindMatrices.size());
    for (size_t i = 0; i < jointCount; ++i) multiplyAffine(g[i], inverseBindMatrices[i], skinningMatrices[i]);
    // Builds the flat arrays on first use. Only the vertex count is compared, so influences
    // changed without changing that count need their own flattenWeights call.
    if (influenceStart_.size() != skinningWeights.size() + 1) flattenWeights();

    const size_t n = base.vertices.size();
    // Every vertex is written below, so the last positions can move into
    // previousVertices instead of being copied (unless output is the base mesh).
    if (&out != &base) {
        out.previousVertices.swap(out.vertices);
        out.vertices.resize(n);
    } else {
        out.previousVertices.assign(out.vertices.begin(), out.vertices.end());
    }

    // Normals are skinned only when the base has exactly one per vertex; otherwise the output's
    // normals are left untouched.
    const bool withNormals = !base.normals.empty() && base.normals.size() == n;
    if (withNormals && out.normals.size() != n) out.normals.resize(n);

    SkinningInput in{base.vertices.data(),
                     withNormals ? base.normals.data() : nullptr,
                     influenceStart_.data(),
                     influenceJoint_.data(),
                     influenceWeight_.data(),
                     skinningMatrices.data(),
                     std::min(n, skinningWeights.size()),
                     jointCount,
                     positionOffsets,
                     normalOffsets};
    // Taken after the swap and the resizes above, which may move the storage.
    Float3* vertices = out.vertices.data();
    Float3* normals = withNormals ? out.normals.data() : nullptr;
    // If the highest joint used is 23, influenceJointEnd_ is 24; with 24 matrices the
    // per-influence test can be dropped, with 23 it is needed.
    const bool check = influenceJointEnd_ > jointCount;
    if (!withNormals)
        check ? skinVertices<false, false, true>(in, n, vertices, normals)
              : skinVertices<false, false, false>(in, n, vertices, normals);
    else if (positionOffsets || normalOffsets)
        check ? skinVertices<true, true, true>(in, n, vertices, normals)
              : skinVertices<true, true, false>(in, n, vertices, normals);
    else
        check ? skinVertices<true, false, true>(in, n, vertices, normals)
              : skinVertices<true, false, false>(in, n, vertices, normals);
}

