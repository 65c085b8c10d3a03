// The 70 clinical measures for both sides over a 10,000-frame pose track of the
// clinical test actor, beside a bare loop of the skeleton state's float forward
// kinematics over as many poses (one SkeletonState::update per measure, side
// and frame). The measures pose only the records they read, in double, so the
// ratio says what a measure costs against posing the whole skeleton once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

namespace {

constexpr int FRAMES = 10000;

std::shared_ptr<Skeleton> actor() {
    const std::string base = std::string(ORVANTI_SOURCE_DIR) + "/tests/data/skeleton/clinical_actor";
    auto s = std::make_shared<Skeleton>();
    VellimIFileStream in(base + ".skel");
    loadSkeleton(*s, in, 1.0f);
    std::vector<float> scaling;
    s->loadParametersFile(base + ".dofs", scaling);
    return s;
}

// Every rotation dof swings on its own sine.
std::shared_ptr<DataBuffer> motion(const Skeleton& s) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> amplitude(0.1f, 0.9f), phase(0, 6.2f);
    auto track = std::make_shared<DataBuffer>(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
    std::vector<float> a(static_cast<size_t>(s.getNumDofs())), p(a.size());
    for (size_t d = 0; d < a.size(); ++d) {
        a[d] = amplitude(rng);
        p[d] = phase(rng);
    }
    for (int f = 0; f < FRAMES; ++f) {
        std::vector<float> pose(a.size(), 0.0f);
        for (const Joint& j : s.joints)
            if (j.type == 'r' && !j.influences.empty()) {
                const size_t d = static_cast<size_t>(j.influences[0].dof);
                pose[d] = a[d] * std::sin(f / 40.0f + p[d]);
            }
        track->data.push_back(std::make_shared<PoseBuffer>(pose, f, 0));
    }
    return track;
}

void BM_ClinicalAnglesBothSides(benchmark::State& state) {
    auto s = actor();
    auto track = motion(*s);
    std::vector<float> values;
    double measures = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (bool left : {true, false})
            for (int angle = 0; angle < PhysiologicalAngleCount; ++angle) {
                computePhysiologicalAngle(values, angle, *s, track.get(), FRAMES - 1, nullptr, left, false);
                benchmark::DoNotOptimize(values.data());
            }
        measures = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The peer in the same run: the same number of poses through the forward kinematics.
    SkeletonState st(s);
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 2 * PhysiologicalAngleCount; ++k)
        for (int f = 0; f < FRAMES; ++f) {
            st.update(std::static_pointer_cast<const PoseBuffer>(track->data[static_cast<size_t>(f)])->getPose());
            benchmark::DoNotOptimize(st.joints.globalTransforms.data());
        }
    const double bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["measures_s"] = measures;
    state.counters["bareFK_s"] = bare;
    state.counters["ratioToBare"] = measures / bare;
}
BENCHMARK(BM_ClinicalAnglesBothSides)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
