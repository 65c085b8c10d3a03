// Linear blend skinning of a 10,000-vertex mesh with four influences per vertex
// on a 60-joint chain, per frame once the output mesh has the base mesh's sizes
// (the allocation-free path that the viewport takes every frame). A second case
// includes posing the skeleton.
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int VERTICES = 10000;
constexpr int JOINTS = 60;

struct Scene {
    std::shared_ptr<Skeleton> skeleton;
    std::shared_ptr<Character> character;
    std::vector<float> pose;
};

Scene makeScene() {
    Scene s;
    s.skeleton = std::make_shared<Skeleton>();
    s.skeleton->resizeDofs(JOINTS);
    for (int j = 0; j < JOINTS; ++j) {
        Joint joint;
        joint.setName("Joint" + std::to_string(j) + "_r" + "xyz"[j % 3]);
        joint.parent = j - 1;
        joint.type = 'r';
        joint.axisType = "xyz"[j % 3];
        joint.axis = Float3{j % 3 == 0 ? 1.0f : 0.0f, j % 3 == 1 ? 1.0f : 0.0f, j % 3 == 2 ? 1.0f : 0.0f};
        joint.offset = Float3{0, j == 0 ? 1000.0f : 20.0f, 0};
        joint.influences.push_back(Influence{j, 1.0f});
        s.skeleton->setDofName(j, joint.name);
        s.skeleton->addJoint(joint);
    }
    s.skeleton->finalize();

    std::vector<Float3> v(VERTICES), n(VERTICES);
    std::vector<Int3> f;
    std::vector<VertexSkinning> w(VERTICES);
    for (int i = 0; i < VERTICES; ++i) {
        const float t = float(i) / VERTICES;
        const float a = float(i) * 0.37f;
        v[size_t(i)] = Float3{50 * std::cos(a), 1000 + 20.0f * JOINTS * t, 50 * std::sin(a)};
        n[size_t(i)] = Float3{std::cos(a), 0, std::sin(a)};
        const int j = std::min(JOINTS - 4, int(t * JOINTS));
        w[size_t(i)].jointIndices = {j, j + 1, j + 2, j + 3};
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
    st.SetItemsProcessed(st.iterations() * VERTICES);
}
BENCHMARK(BM_SkinMesh)->Unit(benchmark::kMicrosecond);

void BM_PoseAndSkinMesh(benchmark::State& st) {
    Scene s = makeScene();
    SkeletonState state{std::shared_ptr<const Skeleton>(s.skeleton), s.pose};
    auto out = std::make_shared<MeshBuffer>();
    s.character->applyToSkinning(state, out);
    float phase = 0;
    for (auto _ : st) {
        phase += 0.01f;
        for (int j = 0; j < JOINTS; ++j) s.pose[size_t(j)] = 0.05f * std::sin(phase + float(j));
        state.update(s.pose);
        s.character->applyToSkinning(state, out);
        benchmark::DoNotOptimize(out->vertices.data());
    }
    st.SetItemsProcessed(st.iterations() * VERTICES);
}
BENCHMARK(BM_PoseAndSkinMesh)->Unit(benchmark::kMicrosecond);

} // namespace
