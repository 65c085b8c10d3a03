// Retracking a 60-frame walk with the post-processing job (opening its own
// copy, the backups, one tracking pass through the real-time node graph, the
// filter and the writes) against the same 60 frames tracked by the test
// tracking pipeline started directly on the graph, in one run as interleaved
// pairs. The job adds its frame around the same tracking: target job /
// direct <= 1.2. Wall seconds: both sides wait for the pipeline's thread.
// The recording settings enable no export here: what an export costs is the
// export's own (bench/fbx_export.cpp, bench/motion_writers.cpp).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "TrackingShot.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "postprocessing/RetrackingThread.h"
#include "ui/common/tracking/TrackingGraph.h"

namespace {

// Scenario writes a synthetic walk and loads it into a shot, on which one pipeline is installed
// for the whole benchmark. timePairs then alternates two closures: job retracks a fresh copy of
// the folder through RetrackingThread, direct starts the graph on the loaded shot itself. Both
// depend on process-wide singletons, so they must run one after the other. Each returns its
// seconds, or -1 when its run did not complete, and a failed run discards the whole result.
constexpr int FRAMES = 60;

// Equal minimum and maximum pin the iteration count, 100 for the first frame and 30 for each later
// one, so the solver cannot stop early on one side and skew the ratio.
trackinggraph::PipelineOptions options() {
    trackinggraph::PipelineOptions o;
    o.firstFrameMinIterations = o.firstFrameMaxIterations = 100;
    o.minIterations = o.maxIterations = 30;
    return o;
}

// Replaces the target folder with a copy of the source's top-level files; subfolders are not
// copied. The old target goes first because QFile::copy refuses to overwrite an existing file.
// Returns false at the first failure, which can leave a partial copy behind.
bool copyFolder(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    if (!QDir().mkpath(to)) return false;
    for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files))
        if (!QFile::copy(f.filePath(), to + "/" + f.fileName())) return false;
    return true;
}

// The walk on disk with the shot loaded from it. ok turns true only at the end of the constructor,
// so the caller must check it before using the other fields. dir is declared first and therefore
// destroyed last, which removes the folder after the shot is gone.
struct Scenario {
    QTemporaryDir dir;
    std::string pristine, work;
    bool ok = false;
    std::unique_ptr<Shot> view;
    int actorId = 0;
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> start;

    Scenario() {
        pristine = dir.path().toStdString() + "/walk";
        work = dir.path().toStdString() + "/job";
        TrackingShotOptions o;
        o.frames = FRAMES;
        TrackingShotTruth truth;
        std::string error;
        if (!makeTrackingShot(pristine, ORVANTI_SOURCE_DIR, o, truth, error)) {
            std::fprintf(stderr, "retrack_job: %s\n", error.c_str());
            return;
        }
        // Fills the registry under the same id that metaData is given just below.
        ShotMetaDataRegistry::instance().readFile(normalizeShotPath(pristine), pristine + "/meta.txt");
        view = std::make_unique<Shot>();
        // Exactly one actor is required, since everything after this uses only the first id.
        if (!view->metaData(pristine, normalizeShotPath(pristine), false, false) || view->actorIds().size() != 1)
            return;
        actorId = view->actorIds()[0];
        skeleton = view->getSkeletonShared(actorId);
        start = truth.poses[0];
        ok = true;
    }
};

// The pipeline's results in the shot's units as the actor's sub-pose, put in
// front of every other callback (as the tests' adapter does).
void adapt(trackinggraph::Pipeline& p, int actorId, std::shared_ptr<Skeleton> skeleton) {
    // Being first in the list matters: later callbacks receive the same out and so see the
    // converted pose. The lambda holds its own shared pointer to the skeleton, which keeps it
    // alive as long as the callback is registered.
    auto& list = p.controller->poseCallbacks;
    list.insert(list.begin(), {0, [actorId, skeleton](trackingOutput_t& out) {
                                   auto b = std::make_shared<PoseBuffer>(std::vector<float>(),
                                                                         out.pose->getTimestamp(), 0);
                                   b->addSubpose(actorId, trackinggraph::fromSolverUnits(*skeleton, out.pose->pose));
                                   out.pose = b;
                                   out.filteredPose = b;
                               }});
}

void BM_RetrackJobVersusDirectTracking(benchmark::State& state) {
    Scenario s;
    if (!s.ok) {
        state.SkipWithError("the walk could not be written");
        return;
    }
    for (const char* key : {"recording/writeFBX", "recording/writeBVH", "recording/writeMVNX", "recording/writeC3D",
                            "recording/writePluginGait", "recording/writeOccupancy", "recording/writeChart",
                            "recording/writeFaceCSV", "recording/writeNuvaAngles"})
        setSettingBool(key, false);
    trackinggraph::Pipeline pipeline = trackinggraph::installShotPipeline(*s.view, options());
    adapt(pipeline, s.actorId, s.skeleton);
    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();

    // Copying the folder and resetting the registry and the queue happen before the clock starts;
    // only the thread's run from start to end is timed.
    const auto job = [&]() -> double {
        if (!copyFolder(QString::fromStdString(s.pristine), QString::fromStdString(s.work))) return -1;
        const shotid_t id = normalizeShotPath(s.work);
        // Drops the metadata held for this path from the previous run, as the folder has just been
        // replaced by a new copy.
        ShotMetaDataRegistry::instance().erase(id);
        // Leaves this run's entry as the only one, so the status check afterwards cannot trip over
        // an older one.
        BatchProcessingList::instance().clear();
        BatchProcessingList::instance().add(id, s.work, BatchProcessingList::QUEST_RETRACK, 1, false);
        RetrackingThread t(trackingParameters(), s.work, id, 0);
        const double seconds = benchpairs::seconds([&] {
            t.start();
            t.wait();
        });
        // Read only after wait has returned, when the thread can no longer change the status.
        for (const auto& e : BatchProcessingList::instance().entries())
            if (e.status != BatchProcessingList::STATUS_FINISHED) return -1;
        return seconds;
    };
    const auto direct = [&]() -> double {
        // Starts at zero, so wait blocks until the finish callback signals.
        VellimSemaphore finished{0};
        int outputs = 0;
        // The callbacks refer to outputs and finished on this stack frame, so they must be
        // unregistered before the closure returns.
        const int32_t id = graph.registerCallbacks([&outputs](trackingOutput_t&) { ++outputs; }, nullptr,
                                                   [&finished] { finished.signal(); }, nullptr);
        trackingParameters p;
        p.trackingSkeletons = {{s.actorId, s.skeleton, s.start}};
        graph.setInternalShot(s.view.get());
        const double seconds = benchpairs::seconds([&] {
            // The last frame is inclusive: 0 to 59 makes 60 outputs. Waiting only after a
            // successful start avoids blocking on a signal that would not come; a refused start
            // leaves outputs at 0 and yields -1.
            if (graph.startShotTracking(p, 0, FRAMES - 1, trackingRunOptions())) finished.wait();
            graph.finishTracking();
        });
        graph.setInternalShot(nullptr);
        graph.unregisterCallbacks(id);
        return outputs == FRAMES ? seconds : -1;
    };

    benchpairs::PairStats stats;
    bool failed = false;
    for (auto _ : state) stats = benchpairs::timePairs(4, job, direct, &failed);
    // Comes before the failure check so that both ways out uninstall the pipeline while the shot
    // it was installed on still exists.
    trackinggraph::uninstallPipeline();
    if (failed) {
        state.SkipWithError("a run did not track every frame");
        return;
    }
    // Here the ratio comes straight from the two times: 1.2 s against 1.0 s gives 1.2.
    const double ratio = stats.peerSeconds > 0 ? stats.oursSeconds / stats.peerSeconds : 0;
    state.counters["job_s"] = stats.oursSeconds;
    state.counters["direct_s"] = stats.peerSeconds;
    state.counters["job_over_direct"] = ratio;
    std::printf("retrack job %.3f s, direct tracking %.3f s: ratio %.2f (target <= 1.2)\n", stats.oursSeconds,
                stats.peerSeconds, ratio);
}

} // namespace

BENCHMARK(BM_RetrackJobVersusDirectTracking)->Iterations(1)->Unit(benchmark::kMillisecond);
