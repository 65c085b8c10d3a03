#pragma once
// What the snapping, scaling and actor-menu tests share: the tracking panel
// in the main window over a short tracking-shot walk, opened as the shown
// shot under an id of its own; a live initialiser whose worker is held on a
// job, so the jobs the panel sends stay pending for the test to read; a
// scaling node that records the jobs queued at the graph; and the test
// pipeline with a gate that holds a run at its first frame, so the graph is
// "tracking" for as long as a test needs.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "TrackingShot.h"
#include "common/tracking/ActorInitializationLive.h"
#include "core/misc/VellimMutex.h"
#include "core/tracking/TrackingNodes.h"
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"

namespace snap_test {

constexpr shotid_t SHOT_ID = 0x5a9;

// A live initialiser whose worker waits inside the job for heldId until the
// object goes; the jobs sent meanwhile stay pending. On leaving, the pending
// jobs are dropped before the worker is let go.
struct HeldInitializer {
    explicit HeldInitializer(int heldId, InitialPoseProvider provider = InitialPoseProvider());
    ~HeldInitializer();
    VellimSemaphore started{0}, release{0};
    ActorInitializationLive live;
};

// One queued scaling job as the graph handed it on.
struct Quest {
    int actorId = 0;
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> pose;
    std::shared_ptr<multiposeData_t> snapData;
    multiposeParameters params;
    std::shared_ptr<Skeleton> instrument;
    bool graphTracking = false; // whether a run was going on when it came
};

class RecordingScalingNode : public ActorScalingNodeBase {
public:
    void addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton, std::vector<float> pose,
                              const std::shared_ptr<multiposeData_t>& snapData, const multiposeParameters& params,
                              std::shared_ptr<Skeleton> instrument) override;
    void deleteActorScalingQuest(int32_t actorId) override;
    void progressText(std::vector<ActorScalingProgress>& entries) override;
    std::vector<Quest> quests();
    std::vector<int> deleted();

private:
    std::mutex m;
    std::vector<Quest> queued;
    std::vector<int> deletions;
};

// Holds a run of the test pipeline at its first frame until opened.
struct Gate {
    std::mutex m;
    std::condition_variable c;
    bool open = false;
    void wait();
    void release();
};

// The walk, written once per process: 12 frames, two cameras.
struct Walk {
    Walk();
    QTemporaryDir dir;
    TrackingShotTruth truth;
    std::string error;
    bool ok = false;
};
Walk& walk();

class SnapPanel : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CWPluginTracking& panel() { return *window->panel; }
    // Installs the test pipeline (held by the gate) and the recording scaling node.
    void installPipeline();
    bool running() const;

    std::unique_ptr<track_test::TrackWindow> window;
    std::shared_ptr<Shot> shot;
    int actorId = 0;
    Gate gate;
    RecordingScalingNode* scaling = nullptr;
    bool pipelineInstalled = false;
};

} // namespace snap_test
