/*
 * Gives the job tests their common ground: a generated shot on disk, file snapshots to compare
 * before and after a job, the state of a queue entry, and a tracking pipeline whose results look
 * like the real ones. A test normally generates a shot, opens it, installs the pipeline on it and
 * runs a job. The installed callback refers to its PipelineOnShot, so that object must outlive the
 * tracking; its destructor ends the tracking first.
 */
#include "JobTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "testpaths.h"

namespace job_test {

// Files that cannot be opened are left out, so they look the same as files that do not exist.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    const QDir root(QString::fromStdString(dir));
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        files[root.relativeFilePath(path).toStdString()] = std::string(bytes.constData(), size_t(bytes.size()));
    }
    return files;
}

// Lists new and changed files first and the removed ones after them, each group in name order
// because the maps are sorted.
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& kv : after) {
        const auto it = before.find(kv.first);
        if (it == before.end() || it->second != kv.second) changed.push_back(kv.first);
    }
    for (const auto& kv : before)
        if (!after.count(kv.first)) changed.push_back("-" + kv.first);
    return changed;
}

GeneratedShot::GeneratedShot(const TrackingShotOptions& options) {
    ok = dir.isValid() && makeTrackingShot(path(), orvanti_test::sourceDir(), options, truth, error);
}

// Takes the first entry with this shot id; message is left untouched when there is none.
int entryStatus(uint64_t shotId, std::string* message) {
    for (const auto& e : BatchProcessingList::instance().entries())
        if (e.shotId == shotId) {
            if (message) *message = e.message;
            return e.status;
        }
    return -1;
}

void PipelineOnShot::install(Shot& shot, int actor, const trackinggraph::PipelineOptions& options) {
    actorId = actor;
    skeleton = shot.getSkeletonShared(actor);
    pipeline = trackinggraph::installShotPipeline(shot, options);
    auto& list = pipeline.controller->poseCallbacks;
    // Goes to the front, so that the callbacks behind it already see the converted pose.
    list.insert(list.begin(), {0, [this](trackingOutput_t& out) {
                                   std::vector<float> values =
                                       trackinggraph::fromSolverUnits(*skeleton, out.pose->pose);
                                   auto p = std::make_shared<PoseBuffer>(std::vector<float>(),
                                                                         out.pose->getTimestamp(), 0);
                                   p->addSubpose(actorId, values);
                                   out.pose = p;
                                   out.filteredPose = p;
                                   int n = 0;
                                   {
                                       // The lock covers only the counter, so before may take its
                                       // time or use m itself.
                                       std::lock_guard<std::mutex> l(m);
                                       n = ++outputs;
                                   }
                                   if (before) before(n);
                               }});
}

PipelineOnShot::~PipelineOnShot() {
    // Tracking ends before the pipeline is taken down, while the members used by the callback
    // still exist.
    RealTimeNodeGraph::instance().finishTracking();
    trackinggraph::uninstallPipeline();
}

trackinggraph::PipelineOptions quickOptions() {
    trackinggraph::PipelineOptions o;
    // Equal minimum and maximum fix the number of iterations at three.
    o.firstFrameMinIterations = o.firstFrameMaxIterations = 3;
    o.minIterations = o.maxIterations = 3;
    return o;
}

} // namespace job_test
