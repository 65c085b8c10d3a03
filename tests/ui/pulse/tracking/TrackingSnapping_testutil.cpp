/*
 * Holds the tracking graph and the live initialiser at chosen points so that tests can look at
 * work still under way. Two semaphores park the initialiser's worker inside one job, and a gate
 * stops the pipeline in its prediction callback. A scaling node put into the graph's slot only
 * stores what it is given, behind a mutex. The fixture opens one generated shot, makes it active
 * and undoes this in TearDown, where the gate has to open before the graph is told to finish.
 */
#include "ui/pulse/tracking/TrackingSnapping_testutil.h"

#include <QApplication>

#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"
#include "testpaths.h"
#include "ui/common/tracking/TrackingGraph.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace snap_test {

HeldInitializer::HeldInitializer(int heldId, InitialPoseProvider provider)
    : live(400.0f, 300.0f, std::move(provider)) {
    // The flag is shared by all copies of the callback. Without it a second job for heldId would
    // wait on release again, which is signalled just once.
    auto once = std::make_shared<bool>(false);
    live.onJobStarted = [this, heldId, once](const ActorInitializationLive::SnapParameters& s) {
        if (s.actorId != heldId || *once) return;
        *once = true;
        started.signal();
        release.wait();
    };
    ActorInitializationLive::SnapParameters blocker;
    blocker.actorId = heldId;
    live.setSnapRequests({blocker}, {});
    // Returns once the worker is inside the blocker job, so requests sent after construction find
    // it busy.
    started.wait();
}

HeldInitializer::~HeldInitializer() {
    live.setSnapRequests({}, {});
    // live is declared after the semaphores and so destroyed before them; its callback can still
    // use both until then.
    release.signal();
}

void RecordingScalingNode::addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton,
                                                std::vector<float> pose,
                                                const std::shared_ptr<multiposeData_t>& snapData,
                                                const multiposeParameters& params,
                                                std::shared_ptr<Skeleton> instrument) {
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    std::lock_guard<std::mutex> l(m);
    queued.push_back(Quest{actorId, skeleton, pose, snapData, params, instrument,
                           g.isTracking(false) || g.isTracking(true)});
}

void RecordingScalingNode::deleteActorScalingQuest(int32_t actorId) {
    std::lock_guard<std::mutex> l(m);
    deletions.push_back(actorId);
}

void RecordingScalingNode::progressText(std::vector<ActorScalingProgress>& entries) {
    entries.clear();
}

std::vector<Quest> RecordingScalingNode::quests() {
    // Returns a copy made under the lock, so the caller can walk it while further jobs are queued.
    std::lock_guard<std::mutex> l(m);
    return queued;
}

std::vector<int> RecordingScalingNode::deleted() {
    std::lock_guard<std::mutex> l(m);
    return deletions;
}

void Gate::wait() {
    std::unique_lock<std::mutex> l(m);
    // The predicate covers a release that came before the wait, and open is not set back, so later
    // waits pass at once.
    c.wait(l, [this] { return open; });
}

void Gate::release() {
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
    }
    c.notify_all();
}

Walk::Walk() {
    TrackingShotOptions o;
    o.frames = 12;
    o.cameras = 2;
    o.width = 320;
    o.height = 180;
    ok = makeTrackingShot(dir.path().toStdString(), orvanti_test::sourceDir(), o, truth, error);
}

Walk& walk() {
    static Walk w;
    return w;
}

void SnapPanel::SetUp() {
    mw_test::ensureApplication();
    ASSERT_TRUE(walk().ok) << walk().error;
    RealTimeNodeGraph::instance().resetForTesting();
    window = std::make_unique<track_test::TrackWindow>();
    ASSERT_TRUE(window->panel);
    shot = std::make_shared<Shot>();
    ASSERT_TRUE(shot->metaData(walk().dir.path().toStdString(), SHOT_ID, false, false));
    Shot::makeActive(shot);
    Shot::setPlaybackShot(shot);
    const std::vector<int> ids = shot->actorIds();
    ASSERT_EQ(ids.size(), 1u);
    actorId = ids[0];
    shot->currentFrame = 0;
    shot->setSkeletonEnabled(actorId, ACTOR_MODE_TRACKING);
    window->panel->updateActorList();
}

void SnapPanel::TearDown() {
    // A run may still be held in onPrediction, so the gate opens before finishTracking. GoogleTest
    // also calls TearDown after a failed assertion in SetUp, when window and shot may still be
    // null.
    gate.release();
    RealTimeNodeGraph::instance().finishTracking();
    QApplication::processEvents();
    if (pipelineInstalled) trackinggraph::uninstallPipeline();
    RealTimeNodeGraph::instance().resetForTesting();
    window.reset();
    Shot::makeActive(nullptr);
    Shot::setPlaybackShot(nullptr);
    shot.reset();
    ShotMetaDataRegistry::instance().erase(SHOT_ID);
    NamedFlags::instance().setBool("tracking/offlineTrackingActive", false);
}

void SnapPanel::installPipeline() {
    trackinggraph::PipelineOptions quick;
    quick.firstFrameMinIterations = quick.firstFrameMaxIterations = 3;
    quick.minIterations = quick.maxIterations = 3;
    trackinggraph::Pipeline p = trackinggraph::installShotPipeline(*shot, quick);
    pipelineInstalled = true;
    // The earlier handler is kept and called after the gate, so the pipeline's own reaction is
    // delayed, not lost.
    auto original = p.predictor->onPrediction;
    Gate* g = &gate;
    p.predictor->onPrediction = [g, original](bool fromTracked) {
        g->wait();
        if (original) original(fromTracked);
    };
    auto node = std::make_unique<RecordingScalingNode>();
    // The raw pointer is taken before the move empties node; from then on the graph owns it.
    scaling = node.get();
    RealTimeNodeGraph::instance().setNode(RealTimeNodeGraph::SLOT_ACTOR_SCALING, std::move(node));
}

bool SnapPanel::running() const {
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    return g.isTracking(false) || g.isTracking(true);
}

} // namespace snap_test
