// Forward kinematics of a 70-joint body, beside a bare chain of as many 4 x 4
// matrix products (each joint's transform times its parent's).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

int addJoint(Skeleton& s, const std::string& name, int parent, char type, char axisType, Float3 offset = {0, 0, 0},
             bool withDof = true) {
    Joint j;
    j.setName(name);
    j.parent = parent;
    j.type = type;
    j.axisType = axisType;
    j.offset = offset;
    if (axisType == 'y') j.axis = {0, 1, 0};
    if (axisType == 'z') j.axis = {0, 0, 1};
    if (withDof) {
        const int dof = s.getNumDofs();
        s.resizeDofs(static_cast<size_t>(dof) + 1);
        s.setDofName(dof, name);
        j.influences.push_back(Influence{dof, 1.0f});
    }
    s.addJoint(j);
    return s.getNumJoints() - 1;
}

int addBall(Skeleton& s, const std::string& segment, int parent, Float3 offset) {
    int j = addJoint(s, segment + "_rx", parent, 'r', 'x', offset);
    j = addJoint(s, segment + "_ry", j, 'r', 'y');
    return addJoint(s, segment + "_rz", j, 'r', 'z');
}

std::shared_ptr<Skeleton> body() {
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 1000, 0});
    j = addJoint(*s, "Hips_ty", j, 't', 'y');
    j = addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = addBall(*s, "Hips", j, {0, 0, 0});
    const int spine = addBall(*s, "Spine", hips, {0, 100, 0});
    const int spine3 = addBall(*s, "Spine3", spine, {0, 250, 0});
    const int neck = addBall(*s, "Neck", spine3, {0, 150, 0});
    addBall(*s, "Head", neck, {0, 100, 0});
    for (int side = 0; side < 2; ++side) {
        const std::string S = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? -1.0f : 1.0f;
        const int sh = addBall(*s, S + "Shoulder", spine3, {x * 30, 120, 0});
        const int arm = addBall(*s, S + "Arm", sh, {x * 150, 0, 0});
        const int fore = addBall(*s, S + "ForeArm", arm, {x * 280, 0, 0});
        addBall(*s, S + "Hand", fore, {x * 250, 0, 0});
        const int up = addBall(*s, S + "UpLeg", hips, {x * 90, -60, 0});
        const int leg = addBall(*s, S + "Leg", up, {0, -420, 0});
        const int foot = addBall(*s, S + "Foot", leg, {0, -400, 0});
        const int scale = addJoint(*s, S + "FootScale", foot, 's', '-', {0, 0, 0}, false);
        const int toe = addBall(*s, S + "ToeBase", scale, {0, -60, -120});
        addJoint(*s, S + "FootEE", toe, 'a', '-', {0, 0, -60}, false);
    }
    Proxy p;
    p.size = 40;
    std::vector<Proxy> proxies;
    for (int k = 0; k < s->getNumJoints(); k += 3) {
        p.jointIndex = k;
        proxies.push_back(p);
    }
    s->setProxies(proxies, true);
    s->finalize();
    s->addKeypointMarkers();
    s->addFootMarkers();
    return s;
}

std::vector<float> randomPose(const Skeleton& s, std::mt19937& rng) {
    std::uniform_real_distribution<float> angle(-1.5f, 1.5f);
    std::vector<float> pose(static_cast<size_t>(s.getNumDofs()));
    for (float& v : pose) v = angle(rng);
    return pose;
}

using Mat4 = std::array<float, 16>;

// A full 4 x 4 product in column form, the way a vectorising matrix library does it.
typedef float Lanes __attribute__((vector_size(16)));
inline Lanes load4(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void multiply(const Mat4& a, const Mat4& b, Mat4& out) {
    const Lanes c0 = load4(a.data()), c1 = load4(a.data() + 4), c2 = load4(a.data() + 8), c3 = load4(a.data() + 12);
    for (int c = 0; c < 4; ++c) {
        const Lanes r = c0 * b[c * 4] + c1 * b[c * 4 + 1] + c2 * b[c * 4 + 2] + c3 * b[c * 4 + 3];
        std::memcpy(out.data() + c * 4, &r, sizeof(r));
    }
}

struct BareChain {
    std::vector<int> parent;
    std::vector<Mat4> local, global;
    explicit BareChain(const Skeleton& s) {
        for (const Joint& j : s.joints) parent.push_back(j.parent);
        local.resize(parent.size());
        global.resize(parent.size());
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1, 1);
        for (Mat4& m : local) {
            for (float& v : m) v = u(rng);
            m[3] = m[7] = m[11] = 0;
            m[15] = 1;
        }
    }
    void run() {
        for (size_t j = 0; j < parent.size(); ++j) {
            if (parent[j] < 0)
                global[j] = local[j];
            else
                multiply(global[static_cast<size_t>(parent[j])], local[j], global[j]);
        }
        benchmark::DoNotOptimize(global.data());
        benchmark::ClobberMemory();
    }
};

void BM_BareMatrixChain(benchmark::State& state) {
    auto s = body();
    BareChain chain(*s);
    for (auto _ : state) chain.run();
    state.counters["joints"] = static_cast<double>(s->getNumJoints());
}
BENCHMARK(BM_BareMatrixChain);

void BM_SkeletonStateUpdate(benchmark::State& state) {
    auto s = body();
    std::mt19937 rng(1);
    std::vector<std::vector<float>> poses;
    for (int i = 0; i < 64; ++i) poses.push_back(randomPose(*s, rng));
    SkeletonState st(s);
    size_t i = 0;
    for (auto _ : state) {
        st.update(poses[i++ & 63]);
        benchmark::DoNotOptimize(st.joints.globalTransforms.data());
    }
    // Ratio to the bare chain of the same joint count, timed here on the same core.
    BareChain chain(*s);
    const int reps = 200000;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) chain.run();
    const double bare = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) st.update(poses[static_cast<size_t>(r) & 63]);
    const double fk = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    state.counters["joints"] = static_cast<double>(s->getNumJoints());
    state.counters["bare_ns"] = bare;
    state.counters["ratioToBare"] = fk / bare;
}
BENCHMARK(BM_SkeletonStateUpdate);

} // namespace
