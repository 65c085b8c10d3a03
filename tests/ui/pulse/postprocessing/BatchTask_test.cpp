// The frame every post-processing job shares: its states and who changes
// them, the queue entry updates, the pose results a tracking job writes into
// its own shot, and the callback registration a tracking job gives back when
// it goes.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/shot/BatchProcessingList.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "postprocessing/BatchTask.h"
#include "ui/common/tracking/TrackingGraph.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace {

using State = BatchTask::State;

// A tracking job whose run the test scripts; it exposes the frame's helpers.
class ProbeTask : public TrackingTask {
public:
    // The default id 7 is the shot id of the queue entry that the pause test adds, so the job's
    // status updates reach that entry.
    explicit ProbeTask(shotid_t id = 7) : TrackingTask(trackingParameters(), "/nowhere/probe", id) {}
    // The thread has to end here, in the derived destructor: run() uses body, which is destroyed
    // as soon as this destructor is done.
    ~ProbeTask() override {
        requestStop();
        wait();
    }
    // Runs on the job's thread, so it is set before start(). Left empty, run() returns at once.
    std::function<void(ProbeTask&)> body;
    void setShot(std::shared_ptr<Shot> s) { shot = std::move(s); }
    // Puts the job in any state without a running thread. It takes the state's mutex but leaves
    // the semaphore alone, so a wake-up counted afterwards comes from the call under test.
    void force(State s) {
        VellimMutexLocker lock(stateMutex);
        state = s;
    }
    // Where a scripted job looks at its requests: a pending pause parks it here, and the result
    // says whether it has to stop.
    bool checkPoint() { return stopRequested(); }
    void begin() { beginRun("Probe"); }
    void stopped() { endStopped(); }
    void finished() { endFinished(); }
    int semaphoreCount() const { return stateSemaphore.count(); }

protected:
    void run() override {
        if (body) body(*this);
    }
};

// The queue is one instance for the whole process. Clearing it on both sides keeps entries of
// other tests out of this one, and this one's out of theirs.
struct FreshQueue {
    FreshQueue() { BatchProcessingList::instance().clear(); }
    ~FreshQueue() { BatchProcessingList::instance().clear(); }
};

class BatchTaskTest : public ::testing::Test {
protected:
    void SetUp() override { mw_test::ensureApplication(); }
    FreshQueue queue;
};

// Each row gives the state before, the state after and the wake-ups signalled. Only Paused has a
// thread waiting on the semaphore; a signal from another state would stay in the count and let a
// later pause fall straight through.
TEST_F(BatchTaskTest, StopRequestsByState) {
    struct Case {
        State from, to;
        int wakes;
    } cases[] = {
        {BatchTask::Running, BatchTask::ShouldStop, 0},   {BatchTask::ShouldPause, BatchTask::ShouldStop, 0},
        {BatchTask::Paused, BatchTask::ShouldStop, 1},    {BatchTask::ShouldStop, BatchTask::ShouldStop, 0},
        {BatchTask::Stopped, BatchTask::Stopped, 0},      {BatchTask::Finished, BatchTask::Finished, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(BatchTask::stateName(c.from));
        // The thread is never started, so nothing uses up a wake-up and the count can be read
        // directly.
        ProbeTask task;
        task.force(c.from);
        task.requestStop();
        EXPECT_EQ(task.getState(), c.to);
        EXPECT_EQ(task.semaphoreCount(), c.wakes);
        task.force(BatchTask::Stopped); // nothing to stop at destruction
    }
    ProbeTask fresh;
    EXPECT_EQ(fresh.getState(), BatchTask::Stopped) << "a job never started is Stopped, never Finished";
    EXPECT_STREQ(BatchTask::stateName(BatchTask::Finished), "Finished");
    EXPECT_STREQ(BatchTask::stateName(BatchTask::ShouldPause), "ShouldPause");
}

// Two semaphores fix the order: the job reports that it has begun, then waits until the pause has
// been requested. Without the second it could pass its checkpoint before the request and finish
// without ever pausing.
TEST_F(BatchTaskTest, APausedJobIsWokenOnceByAStopAndEndsStoppedWithItsEntryWaiting) {
    BatchProcessingList& list = BatchProcessingList::instance();
    list.add(7, "/nowhere/probe", BatchProcessingList::QUEST_RETRACK, 1, false);
    // These and sawStop are declared before the task, so they are destroyed after it. The body
    // refers to them, and the task's destructor waits for the thread.
    VellimSemaphore reached{0}, go{0};
    bool sawStop = false;
    ProbeTask task;
    task.body = [&](ProbeTask& t) {
        t.begin();
        reached.signal();
        go.wait();
        sawStop = t.checkPoint();
        if (sawStop)
            t.stopped();
        else
            t.finished();
    };
    task.start();
    reached.wait();
    // The job is held at go here, so its entry cannot move on while it is read.
    EXPECT_EQ(list.entries()[0].status, BatchProcessingList::STATUS_PROCESSING);
    task.requestPause();
    go.signal();
    // The job parks itself on its semaphore; the state tells when it did.
    while (task.getState() != BatchTask::Paused) QThread::yieldCurrentThread();
    // Sent only once the job is Paused. From ShouldPause a stop signals nothing, and the wake-up
    // is what this test is after.
    task.requestStop();
    // Comes before the checks because sawStop is a plain bool written by the job's thread; once
    // the thread has ended it can be read.
    ASSERT_TRUE(task.wait());
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(task.getState(), BatchTask::Stopped);
    EXPECT_EQ(task.semaphoreCount(), 0) << "the one wake-up was used";
    // A stopped job has not done its work, so its entry goes back to waiting.
    EXPECT_EQ(list.entries()[0].status, BatchProcessingList::STATUS_WAITING);
}

// Shot 5 has two entries, which shows which of them an update picks; shot 9 is there as an entry
// that must not be picked.
TEST_F(BatchTaskTest, EntryStatusGoesToTheFirstUnfinishedEntryOfTheShot) {
    BatchProcessingList& list = BatchProcessingList::instance();
    list.add(5, "/p/a", BatchProcessingList::QUEST_RETRACK, 1, false);
    list.add(5, "/p/a", BatchProcessingList::QUEST_RECUT, 2, false);
    list.add(9, "/p/b", BatchProcessingList::QUEST_RETRACK, 3, false);
    // Created after the adds, so that their signals are not in the count.
    QSignalSpy changed(&list, &BatchProcessingList::listChanged);

    BatchTask::setEntryStatus(list, 5, BatchProcessingList::STATUS_FAILED, "broken");
    // Fetched anew after an update, because the status takes part in the sort order and an index
    // may then mean another entry.
    auto e = list.entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].questType, BatchProcessingList::QUEST_RETRACK) << "Failed sorts first";
    EXPECT_EQ(e[0].status, BatchProcessingList::STATUS_FAILED);
    EXPECT_EQ(e[0].message, "broken");
    EXPECT_EQ(changed.count(), 1);

    // The Failed one is skipped: the recut entry of the same shot is next.
    BatchTask::setEntryStatus(list, 5, BatchProcessingList::STATUS_PROCESSING, nullptr);
    e = list.entries();
    EXPECT_EQ(e[1].questType, BatchProcessingList::QUEST_RECUT);
    EXPECT_EQ(e[1].status, BatchProcessingList::STATUS_PROCESSING);
    // A null message is stored as empty text.
    EXPECT_EQ(e[1].message, "");
    EXPECT_EQ(changed.count(), 2);

    // The status it already has: no save, no signal.
    setSettingText("postProcessing/batchProcessingList", "marker");
    BatchTask::setEntryStatus(list, 5, BatchProcessingList::STATUS_PROCESSING, "ignored");
    EXPECT_EQ(changed.count(), 2);
    // Any save would have overwritten the marker, so finding it unchanged proves that none took
    // place; the signal count alone would not.
    EXPECT_EQ(settingText("postProcessing/batchProcessingList", ""), "marker");
    EXPECT_EQ(list.entries()[1].message, "");

    // A shot without an unfinished entry changes nothing but is still saved and signalled.
    BatchTask::setEntryStatus(list, 1234, BatchProcessingList::STATUS_FINISHED, nullptr);
    EXPECT_EQ(changed.count(), 3);
    // The marker is gone now, replaced by the text of the unchanged list, which shows that this
    // call did save.
    EXPECT_EQ(settingText("postProcessing/batchProcessingList", ""), BatchProcessingList::savedText(list.entries()));
}

// Feeds the callback directly, without starting the job's thread, so each effect can be checked
// right after the call that caused it.
TEST_F(BatchTaskTest, PoseResultsGoIntoTheJobsShotAndCountTowardsTheProgress) {
    auto shot = std::make_shared<Shot>();
    shot->framerate = Rational{25, 1};
    std::shared_ptr<Skeleton> skeleton = skeltest::makeHumanoid();
    const int dofs = skeleton->getNumDofs();
    ASSERT_GT(dofs, 3);
    // A shared dof takes its value from the actor and not from the tracking result. The 1.25 given
    // below equals none of the values fed in, which are whole or end in .5, so a result written
    // over it would show.
    skeleton->dofs[1].flags |= Dof::SHARED;
    std::vector<float> rest(size_t(dofs), 0.0f);
    rest[1] = 1.25f;
    const int actorId = shot->addSkeleton(skeleton, rest, ACTOR_MODE_TRACKING);
    DataTrack* track = shot->getSkeletonData(actorId);
    ASSERT_TRUE(track);
    track->addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", shot->framerate, 0, true);

    ProbeTask task;
    task.setShot(shot);
    // Makes the progress easy to follow: a report comes with every eighth result, so the first is
    // 8/16 = 0.5 at index 7 and the second 16/16 = 1.0 at index 15.
    task.framesTotal = 16;
    QSignalSpy progressed(&task, &BatchTask::updateProgressSignal);
    LogCapture log(LOG_WARNING);
    for (int f = 0; f < 16; ++f) {
        // Raw values are whole and filtered ones lie half above, so results written to the wrong
        // track are noticed.
        const std::vector<float> raw(static_cast<size_t>(dofs), static_cast<float>(f));
        const std::vector<float> filtered(static_cast<size_t>(dofs), static_cast<float>(f) + 0.5f);
        // The timestamps are 40000 microseconds apart, one frame at the shot's 25 fps, so result f
        // is expected back as frame f.
        auto r = std::make_shared<PoseBuffer>(std::vector<float>(), int64_t(f) * 40000, 0);
        auto fl = std::make_shared<PoseBuffer>(std::vector<float>(), int64_t(f) * 40000, 0);
        r->addSubpose(actorId, raw);
        fl->addSubpose(actorId, filtered);
        // An actor the job's shot does not have is passed over.
        r->addSubpose(999, {1, 2});
        fl->addSubpose(999, {1, 2});
        trackingOutput_t out;
        out.pose = r;
        out.filteredPose = fl;
        task.poseCallback(out);
        if (f == 6) {
            EXPECT_EQ(progressed.count(), 0) << "the first seven results report nothing";
        }
        if (f == 7) {
            EXPECT_EQ(progressed.count(), 1);
            EXPECT_FLOAT_EQ(task.progress, 0.5f);
            EXPECT_EQ(task.progressPass.load(), 2);
        }
    }
    EXPECT_EQ(progressed.count(), 2);
    EXPECT_FLOAT_EQ(task.progress, 1.0f);
    // Both poses of a result carry actor 999, yet the count is 16 and not 32: one warning per
    // callback.
    EXPECT_EQ(log.count("Retracking: skeleton 999 not found in retracking shot!"), 16);

    const auto poses = track->getBuffer(track->findTrack("poses"));
    const auto filteredPoses = track->getBuffer(track->findTrack("filteredPoses"));
    ASSERT_EQ(poses->size(), 16);
    ASSERT_EQ(filteredPoses->size(), 16);
    for (int f = 0; f < 16; ++f) {
        auto p = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(f));
        auto q = std::dynamic_pointer_cast<const PoseBuffer>(filteredPoses->getFrame(f));
        ASSERT_TRUE(p && q) << f;
        EXPECT_FLOAT_EQ(p->pose[0], float(f));
        EXPECT_FLOAT_EQ(q->pose[0], float(f) + 0.5f);
        EXPECT_FLOAT_EQ(p->pose[1], 1.25f) << "a shared dof keeps the actor's value";
        EXPECT_FLOAT_EQ(q->pose[1], 1.25f);
    }

    // A result whose dof count is not the skeleton's stops the callback.
    auto bad = std::make_shared<PoseBuffer>(std::vector<float>(), 16 * 40000, 0);
    // One value short of the skeleton's dof count. Its timestamp follows the last stored frame, so
    // a pose written in spite of the error would raise the size to 17.
    bad->addSubpose(actorId, std::vector<float>(size_t(dofs) - 1, 0.0f));
    trackingOutput_t out;
    out.pose = bad;
    out.filteredPose = bad;
    EXPECT_THROW(task.poseCallback(out), VellimException);
    // The exception has to come before anything is stored, so the track still holds the 16 good
    // results.
    EXPECT_EQ(poses->size(), 16);
}

TEST_F(BatchTaskTest, ATrackingJobGivesItsCallbacksBackWhenItGoes) {
    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
    // The graph is shared by the whole process, so it is reset before the test and again after it.
    graph.resetForTesting();
    graph.setNode(RealTimeNodeGraph::SLOT_CONTROLLER, std::make_unique<trackinggraph::PipelineController>());
    TrackingControllerBase* controller = graph.controller();
    ASSERT_TRUE(controller);
    // Adds up the four callback lists under the controller's lock. The test asks only for more
    // than zero while the job lives, and for exactly zero afterwards.
    const auto registered = [controller] {
        VellimMutexLocker lock(controller->callbackLock);
        return controller->poseCallbacks.size() + controller->finishedCallbacks.size() +
               controller->errorCallbacks.size() + controller->actorScalingCallbacks.size();
    };
    {
        ProbeTask task;
        // The test registers the callbacks itself and gives the job just the id, where -1 stands
        // for none. The job's destruction at the end of this block then has to remove what is
        // registered under that id.
        task.callbackId = graph.registerCallbacks([](trackingOutput_t&) {}, nullptr, [] {}, nullptr);
        ASSERT_NE(task.callbackId.load(), -1);
        EXPECT_GT(registered(), 0u);
    }
    EXPECT_EQ(registered(), 0u) << "a dropped job is never called again";
    // Comes last because registered() reads through the controller pointer, which belongs to the
    // graph being reset.
    graph.resetForTesting();
}

} // namespace
