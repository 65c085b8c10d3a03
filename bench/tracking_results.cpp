// The tracking panel taking 1000 queued results of two actors into a recorded
// shot (receivedPoseSlot: the stored pose, the recorded "poses" frame, the
// emptied "filteredPoses" frame), beside the bare work it wraps: Shot::setPose
// and the insertion into the "poses" track for every actor of every result.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>
#include <random>
#include <vector>

#include "BenchPairs.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "tracking/CWPluginTracking.h"

namespace {

// Two copies of one skeleton become the actors of a single active shot, and a fixed set of random
// poses is prepared for them once. Paired runs then time the panel's slot emptying its queue and a
// plain loop over the same poses. Both sides write to the same shot and the same "poses" tracks at
// the same times, so from the second run on, the tracks have already been written at those
// timestamps.
constexpr int RESULTS = 1000;

// QApplication keeps references to argc and argv, so these are statics that live as long as it
// does. The platform variable is set before construction because Qt reads it there.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_tracking_results";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

void BM_ReceivedPoseSlotOnTwoActors(benchmark::State& state) {
    logLevel = 1;
    application();
    NamedFlags::instance().declareStandardNames(false);
    auto skeleton = std::make_shared<Skeleton>();
    std::vector<float> rest;
    try {
        skeleton->loadSkeletonFile(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.skel", 1.0f);
        skeleton->loadParametersFile(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.dofs", rest);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Gives exactly one value per degree of freedom, with zeros for those the parameter file left
    // out.
    rest.resize(size_t(skeleton->getNumDofs()), 0.0f);
    auto shot = std::make_shared<Shot>();
    const Rational rate{50, 1};
    std::vector<int> ids;
    for (int k = 0; k < 2; ++k) {
        const int id = shot->addSkeleton(std::make_shared<Skeleton>(*skeleton), rest, ACTOR_MODE_TRACKING);
        DataTrack& track = *shot->getActor(id).skeletonData;
        track.removeAllTracks();
        track.addBufferTrack(BUFFER_TYPE_POSE, "poses", rate, 0, true);
        track.addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", rate, 0, true);
        ids.push_back(id);
    }
    Shot::makeActive(shot);
    CWPluginTracking panel(nullptr);

    // The fixed seed gives the same poses on every run, so figures stay comparable.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> angle(-0.4f, 0.4f);
    std::vector<trackingOutput_t> results(RESULTS);
    for (int f = 0; f < RESULTS; ++f) {
        // At 50 frames per second a frame lasts 20000 microseconds, so f = 3 gives 60000.
        const int64_t t = int64_t(f) * 20000;
        trackingOutput_t& r = results[size_t(f)];
        r.pose = std::make_shared<PoseBuffer>(std::vector<float>(), t, 0);
        r.filteredPose = std::make_shared<PoseBuffer>(std::vector<float>(), t, 0);
        for (int id : ids) {
            std::vector<float> v = rest;
            for (float& x : v) x += angle(rng);
            r.pose->addSubpose(id, v);
            r.filteredPose->addSubpose(id, v);
        }
    }

    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            9,
            [&] {
                {
                    // The inner block releases the lock before the slot runs, and keeps the
                    // filling of the queue out of the measured time.
                    VellimMutexLocker lock(panel.poseQueueLock);
                    for (const trackingOutput_t& r : results) panel.poseQueue.push_back(r);
                }
                return benchpairs::cpuSeconds(
                    [&] { QMetaObject::invokeMethod(&panel, "receivedPoseSlot", Qt::DirectConnection); });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (const trackingOutput_t& r : results)
                        for (size_t i = 0; i < ids.size(); ++i) {
                            const PoseBuffer::SubPose& sub = r.pose->getSubposes()[i];
                            std::vector<float> v(r.pose->subposeValues(i), r.pose->subposeValues(i) + sub.count);
                            shot->setPose(sub.id, v, r.filteredPose->getTimestamp());
                            DataTrack* track = shot->getSkeletonData(sub.id);
                            const int poses = track->findTrack("poses");
                            std::unique_ptr<Buffer> b(new PoseBuffer(v, r.pose->getTimestamp(), 0));
                            track->addBuffer(poses, b);
                            // Runs after each insertion, not once at the end, so its cost counts
                            // 2000 times per run.
                            track->consolidate(poses);
                        }
                });
            });
        benchpairs::report(state, stats, "bare_set_pose");
        // At most twice the bare work.
        state.counters["cost_ratio"] = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0;
    }
    Shot::makeActive(nullptr);
}
// One iteration is enough, since the body repeats its own pairs.
BENCHMARK(BM_ReceivedPoseSlotOnTwoActors)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
