// Linear blend skinning of a 10,000-vertex mesh with four influences per vertex
// on a 60-joint chain, per frame once the output mesh has the base mesh's sizes
// (the allocation-free path that the viewport takes every frame), beside a loop
// over flat arrays doing the same maths (position and normal per vertex, four
// influences each) in interleaved pairs. A second case includes posing the
// skeleton.
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

#include "BenchPairs.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Builds one synthetic scene, a tube of vertices around a vertical joint chain, and times its
// deformation in three benchmarks. makeScene supplies the mesh, weights and pose; a SkeletonState
// made from the pose then goes with an output mesh into Character::applyToSkinning. FlatSkin
// copies the same base mesh and weights into plain vectors and takes its matrices from the
// character, so both sides work on equal input. Each benchmark skins once before timing starts, so
// that the timed calls find the output mesh already filled.
constexpr int VERTICES = 10000;
constexpr int JOINTS = 60;

struct Scene {
    std::shared_ptr<Skeleton> skeleton;
    std::shared_ptr<Character> character;
    std::vector<float> pose;
};

// The pose holds one value per joint, because joint j is influenced by degree of freedom j alone,
// with weight 1.
Scene makeScene() {
    Scene s;
    s.skeleton = std::make_shared<Skeleton>();
    s.skeleton->resizeDofs(JOINTS);
    for (int j = 0; j < JOINTS; ++j) {
        Joint joint;
        joint.setName("Joint" + std::to_string(j) + "_r" + "xyz"[j % 3]);
        // Joint 0 gets parent -1 and is the root; every other joint hangs from the one before it.
        joint.parent = j - 1;
        joint.type = 'r';
        joint.axisType = "xyz"[j % 3];
        joint.axis = Float3{j % 3 == 0 ? 1.0f : 0.0f, j % 3 == 1 ? 1.0f : 0.0f, j % 3 == 2 ? 1.0f : 0.0f};
        // The offsets add up along the chain: joint 30 rests at 1000 + 30 * 20 = 1600.
        joint.offset = Float3{0, j == 0 ? 1000.0f : 20.0f, 0};
        joint.influences.push_back(Influence{j, 1.0f});
        s.skeleton->setDofName(j, joint.name);
        s.skeleton->addJoint(joint);
    }
    // Comes after the loop, once all joints and their names are in place.
    s.skeleton->finalize();

    std::vector<Float3> v(VERTICES), n(VERTICES);
    std::vector<Int3> f;
    std::vector<VertexSkinning> w(VERTICES);
    for (int i = 0; i < VERTICES; ++i) {
        const float t = float(i) / VERTICES;
        const float a = float(i) * 0.37f;
        // Height grows with the index at the chain's own spacing, so vertex 5000 has t = 0.5 and y
        // = 1600, level with joint 30.
        v[size_t(i)] = Float3{50 * std::cos(a), 1000 + 20.0f * JOINTS * t, 50 * std::sin(a)};
        n[size_t(i)] = Float3{std::cos(a), 0, std::sin(a)};
        // The cap keeps j + 3 a valid joint. Vertex 9999 gives int(59.994) = 59, which becomes 56,
        // so it uses joints 56 to 59.
        const int j = std::min(JOINTS - 4, int(t * JOINTS));
        w[size_t(i)].jointIndices = {j, j + 1, j + 2, j + 3};
        // The weights sum to 1, so blending adds no scaling or shift of its own.
        w[size_t(i)].weights = {0.4f, 0.3f, 0.2f, 0.1f};
        if (i + 2 < VERTICES) f.push_back(Int3{i, i + 1, i + 2});
    }
    auto mesh = std::make_shared<MeshBuffer>(v, n, f, "body", 0);
    s.character = std::make_shared<Character>(mesh, s.skeleton, "bench");
    s.character->setSkinningWeights(w);
    s.pose.assign(JOINTS, 0.02f);
    return s;
}

void BM_SkinMesh(benchmark::State& st) {
    Scene s = makeScene();
    SkeletonState state{std::shared_ptr<const Skeleton>(s.skeleton), s.pose};
    auto out = std::make_shared<MeshBuffer>();
    s.character->applyToSkinning(state, out);
    for (auto _ : st) {
        s.character->applyToSkinning(state, out);
        benchmark::DoNotOptimize(out->vertices.data());
    }
    // Counts vertices, so the reported rate is vertices per second.
    st.SetItemsProcessed(st.iterations() * VERTICES);
}
BENCHMARK(BM_SkinMesh)->Unit(benchmark::kMicrosecond);

// The peer: the same deformation from flat arrays, four influences a vertex.
struct FlatSkin {
    std::vector<Float3> vertices, normals, outVertices, outNormals;
    std::vector<uint32_t> joints;
    std::vector<float> weights;

    // Flattens the weights so that vertex v owns entries 4 * v to 4 * v + 3 of joints and weights;
    // run relies on this layout and on one skinning entry per vertex. The outputs are sized here,
    // so run allocates nothing.
    explicit FlatSkin(const Scene& s) {
        const MeshBuffer& base = *s.character->baseMesh;
        vertices = base.vertices;
        normals = base.normals;
        outVertices.resize(vertices.size());
        outNormals.resize(vertices.size());
        for (const VertexSkinning& w : s.character->skinningWeights)
            for (int k = 0; k < 4; ++k) {
                joints.push_back(uint32_t(w.jointIndices[size_t(k)]));
                weights.push_back(w.weights[size_t(k)]);
            }
    }

    void run(const std::vector<Transform4f>& matrices) {
        const size_t n = vertices.size();
        for (size_t v = 0; v < n; ++v) {
            const Float3 p = vertices[v], q = normals[v];
            float P[3] = {0, 0, 0}, N[3] = {0, 0, 0};
            for (size_t k = 4 * v; k < 4 * v + 4; ++k) {
                const float w = weights[k];
                const float* m = matrices[joints[k]].data();
                // The matrix is read column by column, with the translation in elements 12 to 14.
                P[0] += w * (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]);
                P[1] += w * (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]);
                P[2] += w * (m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]);
                // Normals are directions, so the translation is left out.
                N[0] += w * (m[0] * q[0] + m[4] * q[1] + m[8] * q[2]);
                N[1] += w * (m[1] * q[0] + m[5] * q[1] + m[9] * q[2]);
                N[2] += w * (m[2] * q[0] + m[6] * q[1] + m[10] * q[2]);
            }
            outVertices[v] = Float3{P[0], P[1], P[2]};
            // A weighted sum of differently rotated unit normals is shorter than 1, hence the
            // rescaling.
            const float len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
            outNormals[v] = Float3{N[0] / len, N[1] / len, N[2] / len};
        }
        benchmark::DoNotOptimize(outVertices.data());
        benchmark::DoNotOptimize(outNormals.data());
        benchmark::ClobberMemory();
    }
};

// Interleaved pairs of 20 passes each, in processor time; speed_vs_flat is the
// flat loop's time over ours (the target is at least 0.9).
void BM_SkinMeshBesideFlatLoop(benchmark::State& st) {
    Scene s = makeScene();
    SkeletonState state{std::shared_ptr<const Skeleton>(s.skeleton), s.pose};
    auto out = std::make_shared<MeshBuffer>();
    s.character->applyToSkinning(state, out);
    FlatSkin flat(s);
    // A copy taken after the first skinning call; it stays valid for the flat loop because the
    // pose does not change in this benchmark.
    const std::vector<Transform4f> matrices = s.character->skinningMatrices;
    constexpr int passes = 20;
    for (auto _ : st) {
        const benchpairs::PairStats r = benchpairs::timePairs(
            31,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int i = 0; i < passes; ++i) {
                        s.character->applyToSkinning(state, out);
                        benchmark::DoNotOptimize(out->vertices.data());
                        benchmark::ClobberMemory();
                    }
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int i = 0; i < passes; ++i) flat.run(matrices);
                });
            });
        benchpairs::report(st, r, "flat");
    }
    // The two must agree, or the comparison means nothing.
    for (size_t v = 0; v < flat.outVertices.size(); ++v)
        for (int a = 0; a < 3; ++a)
            if (std::fabs(flat.outVertices[v][size_t(a)] - out->vertices[v][size_t(a)]) > 1e-3f) {
                // The tolerance of 0.001 allows for rounding: between 1024 and 2048, neighbouring
                // floats are about 0.00012 apart.
                st.SkipWithError("the flat loop disagrees with the skinning");
                return;
            }
}
// One iteration is enough, since timePairs repeats the measurement itself.
BENCHMARK(BM_SkinMeshBesideFlatLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PoseAndSkinMesh(benchmark::State& st) {
    Scene s = makeScene();
    SkeletonState state{std::shared_ptr<const Skeleton>(s.skeleton), s.pose};
    auto out = std::make_shared<MeshBuffer>();
    s.character->applyToSkinning(state, out);
    float phase = 0;
    for (auto _ : st) {
        phase += 0.01f;
        for (int j = 0; j < JOINTS; ++j) s.pose[size_t(j)] = 0.05f * std::sin(phase + float(j));
        // Must precede the skinning call, which reads the pose through state and not from s.pose.
        state.update(s.pose);
        s.character->applyToSkinning(state, out);
        benchmark::DoNotOptimize(out->vertices.data());
    }
    st.SetItemsProcessed(st.iterations() * VERTICES);
}
BENCHMARK(BM_PoseAndSkinMesh)->Unit(benchmark::kMicrosecond);

} // namespace
