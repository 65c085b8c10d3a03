#pragma once
// What the post-processing job tests share: a generated tracking shot in a
// temporary folder, snapshots of a folder's files, the queue entry of a job,
// and the test tracking pipeline with its results put into the shot's units
// and split per actor as the real pipeline delivers them.
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TrackingShot.h"
#include "common/shot/BatchProcessingList.h"
#include "ui/common/tracking/TrackingGraph.h"

class Shot;
class Skeleton;

namespace job_test {

// The file names (relative) and bytes of every file below dir.
std::map<std::string, std::string> snapshot(const std::string& dir);
// The names in after that differ from before or are new (removed: prefixed "-").
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after);

struct GeneratedShot {
    QTemporaryDir dir;
    TrackingShotTruth truth;
    std::string error;
    bool ok = false;
    explicit GeneratedShot(const TrackingShotOptions& options);
    std::string path() const { return dir.path().toStdString(); }
};

// The entry's status, or -1 when the queue has none for the shot.
int entryStatus(uint64_t shotId, std::string* message = nullptr);

// The tracking pipeline over a shot (opened by the caller, kept alive while
// installed) for the actor, its results delivered in shot units as the
// actor's sub-pose.
struct PipelineOnShot {
    trackinggraph::Pipeline pipeline;
    int actorId = 0;
    std::shared_ptr<Skeleton> skeleton;
    std::mutex m;
    int outputs = 0;
    // Called with the output's number (from 1) before the job sees it.
    std::function<void(int)> before;
    void install(Shot& shot, int actorId, const trackinggraph::PipelineOptions& options);
    ~PipelineOnShot();
};

trackinggraph::PipelineOptions quickOptions();

} // namespace job_test
