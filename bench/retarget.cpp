// One retargeted pose: a frame of the CMU 01_01 take carried onto the tests'
// 70-joint humanoid through Retargeting::retargetPose with the mapping's
// cached factorisation (graph reset and feed, constraint pass, rotation
// records, one sparse product and LU solve, two posings, root translation).
// Beside it, in the same run: one dense factorise-and-solve (Eigen's partial
// pivot LU) of the same normal equations H^T H x = H^T b, which is what the
// frame would cost if the system were solved afresh without the cache.
// Target: retargetPose / dense solve <= 1.5. Skips when the take is absent.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchPairs.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "opt/retargeting/Retargeting.h"
#include "opt/retargeting/RetargetingSolver.h"

namespace {

std::string cmuPath() { return std::string(ORVANTI_SOURCE_DIR) + "/../shared/external/bvh/cmu_01_01.bvh"; }

void BM_RetargetPose(benchmark::State& state) {
    if (::access(cmuPath().c_str(), R_OK) != 0) {
        state.SkipWithError(("no " + cmuPath()).c_str());
        return;
    }
    logLevel = 1;
    auto source = std::make_shared<Skeleton>();
    std::vector<std::vector<float>> poses;
    source->loadBVHFile(cmuPath(), 1.0f, poses);
    auto target = skeltest::makeHumanoid();

    Retargeting::destroyInstance();
    Retargeting* store = Retargeting::instance();
    store->createMapping(1, 2, source, std::vector<float>(size_t(source->getNumDofs()), 0.0f), target, true, true);
    const std::vector<float>& pose = poses[poses.size() / 2];
    std::vector<float> out = store->retargetPose(1, pose, true);
    RetargetingMapping* m = store->findMapping(1);
    if (!m || !m->solver || out.size() != size_t(m->bakedTargetSkel->getNumDofs())) {
        state.SkipWithError("retargeting failed");
        return;
    }

    // The same normal equations, dense.
    TargetSkeletonSolver& solver = *m->solver;
    const Eigen::MatrixXf H = Eigen::MatrixXf(solver.buildH(*m->bakedTargetSkel));
    const Eigen::MatrixXf G = H.transpose() * H;
    Eigen::VectorXf b = Eigen::VectorXf::Zero(H.rows());
    for (size_t r = 0; r < solver.desiredValues.size(); ++r) b[Eigen::Index(r)] = solver.desiredValues[r];
    const Eigen::VectorXf h = H.transpose() * b;
    Eigen::VectorXf dense;

    constexpr int inner = 50;
    benchpairs::PairStats stats;
    for (auto _ : state) {
        stats = benchpairs::timePairs(
            21,
            [&] {
                return benchpairs::cpuSeconds([&] {
                           for (int i = 0; i < inner; ++i) {
                               out = store->retargetPose(1, pose, true);
                               benchmark::DoNotOptimize(out.data());
                           }
                       }) /
                       inner;
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                           for (int i = 0; i < inner; ++i) {
                               dense = Eigen::PartialPivLU<Eigen::MatrixXf>(G).solve(h);
                               benchmark::DoNotOptimize(dense.data());
                           }
                       }) /
                       inner;
            });
    }
    benchpairs::report(state, stats, "dense");
    const double ratio = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0.0;
    state.counters["ours_over_dense"] = ratio;
    std::printf("retargetPose %.1f us per pose (%d source dofs -> %d target dofs), dense factorise-and-solve %.1f us, "
                "ratio %.2f (target <= 1.5), max |dense - sparse| %.2g\n",
                stats.oursSeconds * 1e6, source->getNumDofs(), int(out.size()), stats.peerSeconds * 1e6, ratio,
                double((dense - solver.solution).cwiseAbs().maxCoeff()));
    Retargeting::destroyInstance();
}
BENCHMARK(BM_RetargetPose)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace
