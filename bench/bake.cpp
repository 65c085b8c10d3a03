// Pose conversion for a re-rooted baked skeleton (bakeScaleJoints) per pose of
// the skeleton tests' humanoid, beside one forward-kinematics pass of the same
// pose (the conversion poses the input once and splits one rotation); and the
// export bake itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

namespace {

std::shared_ptr<Skeleton> body() {
    auto s = skeltest::makeHumanoid();
    s->setExportRoot(s->getJointIndex("Spine3_rx"));
    return s;
}

std::vector<std::vector<float>> poses(const Skeleton& s) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> angle(-1.2f, 1.2f);
    std::vector<std::vector<float>> out(64, std::vector<float>(static_cast<size_t>(s.getNumDofs())));
    for (auto& p : out)
        for (float& v : p) v = angle(rng);
    return out;
}

void BM_BakeScaleJoints(benchmark::State& state) {
    auto s = body();
    const auto set = poses(*s);
    SkeletonState input{std::shared_ptr<const Skeleton>(s)};
    BakeResult result;
    std::shared_ptr<const Skeleton> baked =
        bakeSkeleton(input, std::vector<float>(set[0].size(), 0.0f), bakeSkeletonOptions::forExport(*s), &result);
    std::vector<float> pose;
    size_t i = 0;
    for (auto _ : state) {
        pose = set[i++ & 63];
        bakeScaleJoints(pose, result, input, baked);
        benchmark::DoNotOptimize(pose.data());
    }

    // Ratio to one forward-kinematics pass of the same poses, timed here on the same core.
    const int reps = 100000;
    SkeletonState fk{std::shared_ptr<const Skeleton>(s)};
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) fk.update(set[static_cast<size_t>(r) & 63]);
    const double update = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        pose = set[static_cast<size_t>(r) & 63];
        bakeScaleJoints(pose, result, input, baked);
    }
    const double convert = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    state.counters["update_ns"] = update;
    state.counters["ratioToUpdate"] = convert / update;
}
BENCHMARK(BM_BakeScaleJoints);

void BM_BakeSkeletonForExport(benchmark::State& state) {
    auto s = body();
    const auto set = poses(*s);
    const bakeSkeletonOptions options = bakeSkeletonOptions::forExport(*s);
    size_t i = 0;
    for (auto _ : state) {
        SkeletonState input{std::shared_ptr<const Skeleton>(s)};
        BakeResult result;
        auto baked = bakeSkeleton(input, set[i++ & 63], options, &result);
        benchmark::DoNotOptimize(baked.get());
    }
    state.counters["joints"] = static_cast<double>(s->getNumJoints());
}
BENCHMARK(BM_BakeSkeletonForExport);

} // namespace
