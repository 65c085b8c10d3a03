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
#include "core/skeleton/SkeletonTestUtil.h"

namespace {

// The 70-joint humanoid of the skeleton tests, with proxies on every third joint
// and the standard markers.
std::shared_ptr<Skeleton> body() {
    auto s = skeltest::makeHumanoid();
    Proxy p;
    p.size = 40;
    std::vector<Proxy> proxies;
    // Joints 0, 3, 6 and so on up to 69, which makes 24 proxies on 70 joints.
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

// One value per degree of freedom, drawn evenly from -1.5 to 1.5. The caller owns the generator,
// so successive calls give different poses while a fixed seed repeats the whole series.
std::vector<float> randomPose(const Skeleton& s, std::mt19937& rng) {
    std::uniform_real_distribution<float> angle(-1.5f, 1.5f);
    std::vector<float> pose(static_cast<size_t>(s.getNumDofs()));
    for (float& v : pose) v = angle(rng);
    return pose;
}

using Mat4 = std::array<float, 16>;

// A full 4 x 4 product in column form, the way a vectorising matrix library does it.
typedef float Lanes __attribute__((vector_size(16)));
// Copying through memcpy lets p have any float alignment and avoids reading floats through a
// pointer of another type; compilers turn it into a single load.
inline Lanes load4(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
// Column c of the result is the sum of a's columns weighted by the four entries of b's column c.
// All of a is loaded before the first write, so out may even be the same matrix as a.
inline void multiply(const Mat4& a, const Mat4& b, Mat4& out) {
    const Lanes c0 = load4(a.data()), c1 = load4(a.data() + 4), c2 = load4(a.data() + 8), c3 = load4(a.data() + 12);
    for (int c = 0; c < 4; ++c) {
        const Lanes r = c0 * b[c * 4] + c1 * b[c * 4 + 1] + c2 * b[c * 4 + 2] + c3 * b[c * 4 + 3];
        std::memcpy(out.data() + c * 4, &r, sizeof(r));
    }
}

// Takes over only the skeleton's parent indices; the matrices are random. The products therefore
// follow the same hierarchy as the real body without any cost for turning joint angles into
// transforms.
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
            // Elements 3, 7, 11 and 15 are the bottom row in column form. Setting it to 0 0 0 1
            // makes each matrix affine, and products of such matrices stay affine.
            m[3] = m[7] = m[11] = 0;
            m[15] = 1;
        }
    }
    void run() {
        // A single pass suffices only if every parent has a lower index than its children;
        // otherwise a child would be multiplied by its parent's matrix from the previous run. A
        // negative parent marks a root, whose global matrix is its local one.
        for (size_t j = 0; j < parent.size(); ++j) {
            if (parent[j] < 0)
                global[j] = local[j];
            else
                multiply(global[static_cast<size_t>(parent[j])], local[j], global[j]);
        }
        // Nothing else reads the results, so these two calls keep the compiler from dropping the
        // products or moving their stores out of the repeated runs.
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
        // Cycles through the 64 poses, so consecutive updates get different input and the cost
        // does not rest on one particular pose.
        st.update(poses[i++ & 63]);
        benchmark::DoNotOptimize(st.joints.globalTransforms.data());
    }
    // Ratio to the bare chain of the same joint count, timed here on the same core.
    BareChain chain(*s);
    // Both sides run the same number of repetitions after the benchmark's loop, outside its
    // reported time. Dividing the total by reps gives nanoseconds per call: 0.2 s over 200,000
    // calls would be 1000 ns.
    const int reps = 200000;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) chain.run();
    const double bare = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) st.update(poses[static_cast<size_t>(r) & 63]);
    const double fk = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    state.counters["joints"] = static_cast<double>(s->getNumJoints());
    state.counters["bare_ns"] = bare;
    // How many times the cost of the bare matrix products a full update takes; 1 would mean that
    // everything beyond them is free.
    state.counters["ratioToBare"] = fk / bare;
}
BENCHMARK(BM_SkeletonStateUpdate);

} // namespace
