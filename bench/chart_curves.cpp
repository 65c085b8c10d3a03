// The curves of the nine built-in chart presets over a 10,000-frame shot of
// the clinical test actor, with an order-4 Butterworth post filter on every
// curve, beside the same clinical angles computed straight from the pose
// track and filtered once per curve, timed as interleaved pairs in the same
// run. speed_vs_angles above 1/1.5 keeps the chart within 1.5 times the bare work.
#include "BenchPairs.h"

#include "common/chart/Chart.h"
#include "common/chart/CurveFilter.h"
#include "common/chart/DefaultCharts.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "io/shot/FileSystemDatabase.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int FRAMES = 10000;

// The .dofs file is read into the skeleton that the .skel file has just defined, so the order is
// fixed. The path starts at the source folder known at build time, which must therefore exist when
// the benchmark runs. The scaling values are read but not used.
std::shared_ptr<Skeleton> actor() {
    const std::string base = std::string(ORVANTI_SOURCE_DIR) + "/tests/data/skeleton/clinical_actor";
    auto s = std::make_shared<Skeleton>();
    VellimIFileStream in(base + ".skel");
    loadSkeleton(*s, in, 1.0f);
    std::vector<float> scaling;
    s->loadParametersFile(base + ".dofs", scaling);
    return s;
}

// A shot whose actor swings every rotation dof on its own sine.
std::shared_ptr<Shot> swingingShot(const std::shared_ptr<Skeleton>& s, int& actorId) {
    auto shot = std::make_shared<Shot>();
    // This id is also the key under which the frame count is stored at the end.
    shot->shotId = 0xbe7c4;
    shot->framerate = Rational{100, 1};
    actorId = shot->addSkeleton(s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), ACTOR_MODE_TRACKING);
    DataTrack& data = *shot->getActor(actorId).skeletonData;
    // A negative index means the actor has no pose track yet, so one is added at the shot's 100
    // frames per second.
    int index = data.findTrack("poses");
    if (index < 0) index = data.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
    // The fixed seed gives the same amplitudes and phases on every run, which keeps runs
    // comparable.
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> amplitude(0.1f, 0.9f), phase(0, 6.2f);
    std::vector<float> a(size_t(s->getNumDofs())), p(a.size());
    for (size_t d = 0; d < a.size(); ++d) a[d] = amplitude(rng), p[d] = phase(rng);
    for (int f = 0; f < FRAMES; ++f) {
        std::vector<float> pose(a.size(), 0.0f);
        // Each rotation joint moves the dof of its first influence. Dofs that no rotation joint
        // reaches this way, such as pure translations, stay at 0.
        for (const Joint& j : s->joints)
            if (j.type == 'r' && !j.influences.empty()) {
                const size_t d = size_t(j.influences[0].dof);
                // One swing takes 2 * pi * 40, about 251 frames or 2.5 seconds, so the shot holds
                // about 40 swings.
                pose[d] = a[d] * std::sin(f / 40.0f + p[d]);
            }
        // Steps of 10000 are 10 ms in microseconds, which matches 100 frames per second: frame 250
        // is stamped 2500000.
        std::unique_ptr<Buffer> b(new PoseBuffer(pose, int64_t(f) * 10000, 0));
        data.addBuffer(index, b);
    }
    data.consolidate(index, true);
    // The metadata holds text, so the frame count is stored as the string "10000".
    ShotMetaDataRegistry::instance().setValue(shot->shotId, "DurationInFrames", std::to_string(FRAMES));
    return shot;
}

// Shared by both sides. The last parameter is 0 here; the bare loop sets it to 100 in its own
// copy, the number used as the shot's frame rate.
const CurveFilter BAND(FilterButterworth, {4, 0.5f, 6.0f, 0.0f});

void BM_PresetCurvesOf10000Frames(benchmark::State& state) {
    auto skeleton = actor();
    int actorId = -1;
    auto shot = swingingShot(skeleton, actorId);
    resetDefaultCharts();
    const auto& builtIns = builtInChartTypes();
    DataTrack& data = *shot->getActor(actorId).skeletonData;
    // Fetched once before timing, so the bare side does not pay for the track lookup.
    const std::shared_ptr<DataBuffer> track = data.getBuffer(data.findTrack("poses"));
    size_t curves = 0;
    bool failed = false;
    benchpairs::PairStats stats;
    for (auto _ : state) {
        stats = benchpairs::timePairs(
            5,
            [&] {
                return benchpairs::seconds([&] {
                    // One chart holds every preset's curves and 3-D curves.
                    Chart chart(shot.get(), actorId, 0);
                    // The chart is constructed inside the timed part, so every repetition starts
                    // without curves and pays for adding them all.
                    for (const Chart_p& preset : builtIns) {
                        for (const Curve3D_p& t : preset->curves3D)
                            chart.addCurve3D(t->Curve3DType, t->id, false, false, nullptr, t->color, t->name);
                        for (const Curve_p& c : preset->curves) chart.addCurveForShot(c, false, false, nullptr);
                    }
                    // Filtering comes after the last curve is added, so one call covers the curves
                    // of all presets.
                    chart.applyFilter(BAND, true);
                    curves = chart.curveCount(false);
                    benchmark::DoNotOptimize(chart.curves.data());
                });
            },
            [&] {
                return benchpairs::seconds([&] {
                    for (const Chart_p& preset : builtIns)
                        for (const Curve_p& c : preset->curves) {
                            const int kind = c->curveId.curveType;
                            // Curves of other kinds are left out of the bare work although the
                            // chart does add them. Their cost therefore counts against the chart
                            // in the ratio.
                            if (kind != CurvePhysiologicalLeft && kind != CurvePhysiologicalRight) continue;
                            std::vector<float> values;
                            // The value passed is 9999, the index of the last of the 10,000
                            // frames.
                            computePhysiologicalAngle(values, c->curveId.id, *skeleton, track.get(), FRAMES - 1,
                                                      nullptr, kind == CurvePhysiologicalLeft, false);
                            // apply puts its result into the filter object, so each curve gets a
                            // fresh copy and BAND stays unchanged.
                            CurveFilter f = BAND;
                            f.params[3] = 100.0f;
                            // Once a filter has failed, the short circuit skips the remaining
                            // apply calls. The times then mean nothing, and the run is marked as
                            // an error below.
                            failed = failed || !f.apply(values);
                            benchmark::DoNotOptimize(f.filtered.data());
                        }
                });
            });
    }
    if (failed) state.SkipWithError("a filter failed");
    benchpairs::report(state, stats, "angles");
    state.counters["chart_curves"] = double(curves);
    state.counters["frames"] = double(track ? track->size() : 0);
    state.counters["joints"] = double(skeleton->getNumJoints());
    // Chart time over bare time, so smaller is better: 30 ms against 20 ms gives 1.5, the limit
    // named at the top.
    state.counters["ratio_chart_to_angles"] = stats.oursSeconds / stats.peerSeconds;
}
BENCHMARK(BM_PresetCurvesOf10000Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
