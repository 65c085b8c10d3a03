// The zero-phase Butterworth signal filter over the 10,000-frame dof array of
// the humanoid (every dof filtered on its own, primed with its first value),
// beside scipy's lfilter doing the same on the same array, timed inside
// Python in the same run (tests/tools/filter_reference.py bench), as
// interleaved pairs. ratio_ours_to_scipy at most 1: we are not slower. The
// whole Butterworth pose stage (posing, the rotation groups and the dofs) is
// reported beside it.
#include "BenchPairs.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/shot/filter/FilterMotion.h"
#include "core/filters/OrvantiSignalFilter.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"

namespace {

constexpr int FRAMES = 10000;
constexpr float RATE = 100.0f;
constexpr float CUTOFF = 5.0f;

FilterMotion::Poses take(const Skeleton& s) {
    std::mt19937 rng(8);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    FilterMotion::Poses poses(FRAMES, std::vector<float>(size_t(s.getNumDofs())));
    for (int f = 0; f < FRAMES; ++f)
        for (int d = 0; d < s.getNumDofs(); ++d)
            poses[size_t(f)][size_t(d)] = 0.4f * std::sin(0.02f * float(f) + float(d)) + noise(rng);
    return poses;
}

double scipySeconds(const std::string& path, int rows) {
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_SOURCE_DIR) +
                            "/tests/tools/filter_reference.py' bench '" + path + "' " + std::to_string(rows) + " " +
                            std::to_string(FRAMES) + " 100 5 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double s = -1;
    if (std::fscanf(p, "%lf", &s) != 1) s = -1;
    pclose(p);
    return s;
}

void BM_ButterworthDofArray(benchmark::State& state) {
    const auto skel = skeltest::makeHumanoid();
    const FilterMotion::Poses poses = take(*skel);
    const int dofs = skel->getNumDofs();
    // Dof-major signals, as the pose filter hands them to the signal filter.
    std::vector<std::vector<float>> signals(static_cast<size_t>(dofs), std::vector<float>(FRAMES));
    for (int d = 0; d < dofs; ++d)
        for (int f = 0; f < FRAMES; ++f) signals[size_t(d)][size_t(f)] = poses[size_t(f)][size_t(d)];
    const std::string path = "/tmp/orvanti_bench_motion_filter_" + std::to_string(::getpid()) + ".f32";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        for (const auto& s : signals) std::fwrite(s.data(), sizeof(float), s.size(), f);
        std::fclose(f);
    }
    benchpairs::PairStats stats;
    double stage = 0;
    for (auto _ : state) {
        stats = benchpairs::timePairs(
            5,
            [&] {
                const ButterworthSignalFilter filter(RATE, CUTOFF);
                return benchpairs::seconds([&] {
                    for (const auto& s : signals) benchmark::DoNotOptimize(filter.filterWithMask(s, {}));
                });
            },
            [&] { return scipySeconds(path, dofs); });
        FilterMotion fm;
        fm.cutoffFreq = CUTOFF;
        stage = benchpairs::seconds([&] { benchmark::DoNotOptimize(fm.filterRotations(skel, poses, RATE)); });
    }
    std::remove(path.c_str());
    benchpairs::report(state, stats, "scipy");
    state.counters["ratio_ours_to_scipy"] = stats.peerSeconds > 0 ? stats.oursSeconds / stats.peerSeconds : -1;
    state.counters["dofs"] = dofs;
    state.counters["joints"] = skel->getNumJoints();
    state.counters["butterworth_stage_ms"] = stage * 1000;
}
BENCHMARK(BM_ButterworthDofArray)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
