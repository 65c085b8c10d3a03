// Offline tracking from the panel's buttons over the test tracking pipeline:
// a 40-frame walk written by the tracking-shot generator is tracked forwards
// from frame 10 to its end and backwards to its in point, a run stopped in
// the middle leaves the shot as it was, and "Optimize Frame" tracks the
// current frame again and again, each run handing the buttons and the
// offline flag back so that playback plays afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TrackingShot.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/shot/filter/PoseFilterThread.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "testpaths.h"
#include "ui/common/tracking/TrackingGraph.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"

using namespace trackinggraph;
using track_test::TrackWindow;

namespace {

// A click on a panel button starts a run whose results come in on another thread. The adapter
// rewrites and records each one, the panel queues it, and the GUI thread writes the poses into the
// shot as events are processed. This flag is on from the click until the run is over, so the tests
// use it to wait. It belongs to the process, so the fixture clears it before and after each test.
const char* const OFFLINE_ACTIVE = "tracking/offlineTrackingActive";
// Both the length of the written shot and the bound of the loops over its frames, so the two
// cannot drift apart.
const int FRAMES = 40;

bool flag() { return NamedFlags::instance().getBool(OFFLINE_ACTIVE); }

// The walk, written once per process.
struct WrittenWalk {
    QTemporaryDir dir;
    TrackingShotTruth truth;
    std::string error;
    bool ok = false;
    // A failure is only recorded here; SetUp checks ok and reports the generator's error text.
    WrittenWalk() {
        TrackingShotOptions o;
        o.frames = FRAMES;
        ok = makeTrackingShot(dir.path().toStdString(), orvanti_test::sourceDir(), o, truth, error);
    }
};

WrittenWalk& walk() {
    // Built on the first call and shared by all tests of the process. The test that saves its
    // result writes into this directory, so a test run after it loads tracked poses instead of the
    // generated ones. Compare with poses read from the loaded shot, not with the truth, when
    // checking that frames are unchanged.
    static WrittenWalk w;
    return w;
}

std::shared_ptr<DataBuffer> actorTrack(Shot& shot, int id, const char* name) {
    DataTrack* track = shot.getSkeletonData(id);
    // Null when the actor has no data or no track of that name, so callers check the result before
    // using it.
    if (!track) return nullptr;
    const int index = track->findTrack(name);
    return index >= 0 ? track->getBuffer(index) : nullptr;
}

std::vector<float> poseAt(const DataBuffer& track, int frame) {
    // An absent frame or one of another type gives an empty pose. Two absent frames therefore
    // compare as equal.
    auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track.getFrame(frame));
    return pose ? pose->getPose() : std::vector<float>();
}

std::vector<std::vector<float>> allPoses(const DataBuffer& track) {
    std::vector<std::vector<float>> out;
    for (int f = 0; f < FRAMES; ++f)
        out.push_back(poseAt(track, f));
    return out;
}

// Processes events until done() holds; every step of a run reaches the GUI
// thread as a posted event, so the wait needs no clock.
template <class F>
void processUntil(F done) {
    // Sleeps until an event arrives and only then asks done() again, so the condition must become
    // true through an event handled on this thread. One changed elsewhere without a posted event
    // could leave the loop asleep.
    while (!done())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The pipeline's results in the shot's units, as sub-poses of the actor, put
// in front of the panel's callbacks; it records what it saw.
struct Adapter {
    int actorId = 0;
    std::shared_ptr<Skeleton> skeleton;
    // Guards the three lists below, which the pipeline's thread fills while the test's thread
    // reads them. Entry i of each belongs to the same output.
    std::mutex m;
    std::vector<int> frames;
    std::vector<std::vector<float>> poses;
    std::vector<bool> flagDuringRun;
    // Called with the output's number (from 1) before the panel sees it.
    std::function<void(int)> before;

    void install(Pipeline& pipeline, int64_t framePeriod) {
        auto& list = pipeline.controller->poseCallbacks;
        // Put at the front of the callbacks, so the replaced pose is what the panel receives. The
        // lambda keeps a pointer to this adapter, which must stay in place until the pipeline is
        // uninstalled.
        list.insert(list.begin(), {0, [this, framePeriod](trackingOutput_t& out) {
                                       std::vector<float> values = fromSolverUnits(*skeleton, out.pose->pose);
                                       auto p = std::make_shared<PoseBuffer>(std::vector<float>(),
                                                                             out.pose->getTimestamp(), 0);
                                       // The main pose is left empty and the values go in as the
                                       // actor's sub-pose, under the id that the actor has in the
                                       // shot.
                                       p->addSubpose(actorId, values);
                                       out.pose = p;
                                       out.filteredPose = p;
                                       int n = 0;
                                       {
                                           std::lock_guard<std::mutex> l(m);
                                           // Timestamps are turned back into frame numbers: 400000
                                           // with a period of 40000 is frame 10.
                                           frames.push_back(int(p->getTimestamp() / framePeriod));
                                           poses.push_back(values);
                                           flagDuringRun.push_back(flag());
                                           n = int(frames.size());
                                       }
                                       // Called after the lock has been released, because a test
                                       // may block in here for a while and the lists must stay
                                       // readable meanwhile.
                                       if (before) before(n);
                                   }});
    }
};

class TrackingPanelOffline : public ::testing::Test {
protected:
    void SetUp() override {
        mw_test::ensureApplication();
        ASSERT_TRUE(walk().ok) << walk().error;
        NamedFlags::instance().setBool(OFFLINE_ACTIVE, false);
        window = std::make_unique<TrackWindow>();
        ASSERT_TRUE(window->panel);
        shot = std::make_shared<Shot>();
        // Each test loads its own copy from the directory, so changes stay in memory unless the
        // test writes them.
        ASSERT_TRUE(shot->metaData(walk().dir.path().toStdString(), ~shotid_t(0), false, false));
        ASSERT_EQ(int(shot->durationInFrames()), FRAMES);
        Shot::makeActive(shot);
        // Made the playback shot as well as the active one, since the last test plays it after
        // tracking.
        Shot::setPlaybackShot(shot);
        const std::vector<int> ids = shot->actorIds();
        ASSERT_EQ(ids.size(), 1u);
        actorId = ids[0];
        skeleton = shot->getSkeletonShared(actorId);
        shot->setSkeletonEnabled(actorId, ACTOR_MODE_TRACKING);
        window->panel->updateActorList();
        adapter.actorId = actorId;
        adapter.skeleton = skeleton;
    }
    void TearDown() override {
        // The order matters: the run is ended first, then the events it posted are delivered while
        // the window and the shot still exist. Only after that are the pipeline, the window and
        // the shot taken down.
        RealTimeNodeGraph::instance().finishTracking();
        QApplication::processEvents();
        Shot::setPoseFilterStarter(nullptr);
        uninstallPipeline();
        if (auto sm = shotPanel()) sm->stop();
        window.reset();
        Shot::setPlaybackShot(nullptr);
        shot.reset();
        NamedFlags::instance().setBool(OFFLINE_ACTIVE, false);
    }

    std::shared_ptr<CWPluginShotManagement> shotPanel() {
        // TearDown also runs when SetUp has stopped at a failed assertion, so the window may not
        // be there.
        if (!window || !window->window) return nullptr;
        return std::dynamic_pointer_cast<CWPluginShotManagement>(
            window->window->cwInterface->getPlugin("shotManagement"));
    }

    void install(const PipelineOptions& options) {
        // The adapter hooks into the controller that the installation has just created, so it goes
        // second, and both must be done before a button is clicked.
        pipeline = installShotPipeline(*shot, options);
        adapter.install(pipeline, framePeriod());
    }

    // Must match the spacing of the shot's timestamps, or the adapter would record wrong frame
    // numbers.
    int64_t framePeriod() const { return 40000; }

    // Places the actor at the frame with the true pose as its current one.
    void startAt(int frame) {
        shot->currentFrame = frame;
        shot->setPose(actorId, walk().truth.poses[size_t(frame)], TIMESTAMP_DUMMY_VALUE);
    }

    CWPluginTracking& panel() { return *window->panel; }
    // The state between runs. During a run the clicked button reads "Stop" and the other two are
    // disabled, so a caption or a button left behind shows up here.
    bool buttonsBack() {
        return panel().ui.trackForward->text() == ">> Track >>" &&
               panel().ui.trackBackward->text() == "<< Track <<" &&
               panel().ui.optimizeFrame->text() == "Optimize Frame" && panel().ui.trackForward->isEnabled() &&
               panel().ui.trackBackward->isEnabled() && panel().ui.optimizeFrame->isEnabled();
    }

    std::unique_ptr<TrackWindow> window;
    std::shared_ptr<Shot> shot;
    int actorId = 0;
    std::shared_ptr<Skeleton> skeleton;
    Pipeline pipeline;
    Adapter adapter;
};

PipelineOptions quickOptions() {
    PipelineOptions o;
    // Equal limits fix the number of iterations at 3. That is enough for the tests of which frames
    // are written; the test that measures accuracy uses the default options.
    o.firstFrameMinIterations = o.firstFrameMaxIterations = 3;
    o.minIterations = o.maxIterations = 3;
    return o;
}

TEST_F(TrackingPanelOffline, ForwardsFromFrameTenToTheEndThenSavedAndReopened) {
    const auto& truth = walk().truth.poses;
    // "filteredPoses" filled over the whole shot before the run.
    runPoseFilter(shot.get(), -1, -1, false);
    std::shared_ptr<DataBuffer> poses = actorTrack(*shot, actorId, "poses");
    std::shared_ptr<DataBuffer> filtered = actorTrack(*shot, actorId, "filteredPoses");
    ASSERT_TRUE(poses && filtered);
    // All frames must hold a filtered pose beforehand, or finding frames 10 to 39 empty after the
    // run would prove nothing.
    for (int f = 0; f < FRAMES; ++f)
        ASSERT_TRUE(filtered->getFrame(f)) << "frame " << f;
    const std::vector<std::vector<float>> before = allPoses(*poses);

    // The filter the finished run starts: it sees the run's frames emptied
    // and refills them with the real filter.
    std::vector<std::array<int, 2>> requests;
    std::vector<int> stillFiltered;
    // Called in place of the program's own start of the filter. It notes the range, collects the
    // frames from 10 on that still hold a filtered pose, and then filters that same range for real
    // so the refilling can be checked.
    Shot::setPoseFilterStarter([&](Shot& s, int first, int last, bool writeBack) {
        requests.push_back({first, last});
        std::shared_ptr<DataBuffer> fp = actorTrack(s, actorId, "filteredPoses");
        for (int f = 10; f < FRAMES; ++f)
            if (fp && fp->getFrame(f)) stillFiltered.push_back(f);
        runPoseFilter(&s, first, last, writeBack);
    });

    install(PipelineOptions());
    startAt(10);
    // With both points at -1 nothing limits the run, which goes on to the last frame, 39.
    shot->inPoint = -1;
    shot->outPoint = -1;
    // The click returns while the run goes on. Its end reaches the panel only through a posted
    // event, and none is processed before processUntil, so the checks on the buttons in between
    // cannot be overtaken.
    QTest::mouseClick(panel().ui.trackForward, Qt::LeftButton);
    EXPECT_EQ(panel().ui.trackForward->text(), "Stop");
    EXPECT_FALSE(panel().ui.trackBackward->isEnabled());
    EXPECT_FALSE(panel().ui.optimizeFrame->isEnabled());
    EXPECT_TRUE(flag());
    processUntil([&] { return !flag(); });
    EXPECT_TRUE(buttonsBack());

    {
        std::lock_guard<std::mutex> l(adapter.m);
        // Frames 10 to 39 make 30 outputs, one for each frame and in rising order.
        ASSERT_EQ(adapter.frames.size(), size_t(FRAMES - 10));
        for (size_t i = 0; i < adapter.frames.size(); ++i) {
            EXPECT_EQ(adapter.frames[i], 10 + int(i));
            EXPECT_TRUE(adapter.flagDuringRun[i]) << "the flag is set while the run tracks";
        }
    }
    double worst = 0;
    for (int f = 0; f < FRAMES; ++f) {
        const std::vector<float> p = poseAt(*poses, f);
        if (f < 10) {
            EXPECT_EQ(p, before[size_t(f)]) << "frame " << f << " lies before the run";
            continue;
        }
        // Output 0 belongs to frame 10 and output 29 to frame 39. The comparison is exact, because
        // the panel has to store the values as it received them.
        EXPECT_EQ(p, adapter.poses[size_t(f - 10)]) << "frame " << f;
        const double e = meanBodyJointError(skeleton, p, truth[size_t(f)]);
        // The limit applies to each frame's mean over the body joints, so a single bad frame
        // cannot hide in an average over the run.
        EXPECT_LE(e, 25.0) << "frame " << f;
        worst = std::max(worst, e);
    }
    std::printf("the worst frame's mean joint error is %.1f mm\n", worst);
    // One request for the whole run, with both ends included, and not one for each frame.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], 10);
    EXPECT_EQ(requests[0][1], FRAMES - 1);
    // The text after the check is evaluated only on failure, so element 0 is not read from an
    // empty list.
    EXPECT_TRUE(stillFiltered.empty()) << "frame " << stillFiltered[0] << " was not emptied";
    // Fetched again, so the check looks at the track the shot holds after the refill, whichever
    // buffer that is.
    filtered = actorTrack(*shot, actorId, "filteredPoses");
    ASSERT_TRUE(filtered);
    for (int f = 0; f < FRAMES; ++f)
        EXPECT_TRUE(filtered->getFrame(f)) << "frame " << f << " refilled";

    // Saved and opened again: the same values, bit for bit.
    const std::vector<std::vector<float>> tracked = allPoses(*poses), filteredValues = allPoses(*filtered);
    // This overwrites the shot in the directory shared by the tests, and the second Shot reads it
    // from there.
    ASSERT_TRUE(shot->write(shot->directory));
    Shot reopened;
    ASSERT_TRUE(reopened.metaData(walk().dir.path().toStdString(), ~shotid_t(0), false, false));
    std::shared_ptr<DataBuffer> p2 = actorTrack(reopened, actorId, "poses");
    std::shared_ptr<DataBuffer> f2 = actorTrack(reopened, actorId, "filteredPoses");
    ASSERT_TRUE(p2 && f2);
    for (int f = 0; f < FRAMES; ++f) {
        const std::vector<float> a = poseAt(*p2, f), b = poseAt(*f2, f);
        // The lengths are asserted first, since memcmp reads as many bytes as the reopened pose
        // has from both sides. An absent frame shows up here too, as a length of 0.
        ASSERT_EQ(a.size(), tracked[size_t(f)].size());
        ASSERT_EQ(b.size(), filteredValues[size_t(f)].size());
        EXPECT_EQ(0, std::memcmp(a.data(), tracked[size_t(f)].data(), a.size() * sizeof(float))) << "frame " << f;
        EXPECT_EQ(0, std::memcmp(b.data(), filteredValues[size_t(f)].data(), b.size() * sizeof(float)))
            << "frame " << f;
    }
}

TEST_F(TrackingPanelOffline, BackwardsFromFrameTwentyToTheInPoint) {
    // The empty starter keeps the filter from running after the track, as only the tracked poses
    // matter in this test.
    Shot::setPoseFilterStarter([](Shot&, int, int, bool) {});
    std::shared_ptr<DataBuffer> poses = actorTrack(*shot, actorId, "poses");
    ASSERT_TRUE(poses);
    const std::vector<std::vector<float>> before = allPoses(*poses);
    install(quickOptions());
    startAt(20);
    // The run includes its in point: from 20 down to 5 makes 16 frames.
    shot->inPoint = 5;
    shot->outPoint = -1;
    QTest::mouseClick(panel().ui.trackBackward, Qt::LeftButton);
    EXPECT_EQ(panel().ui.trackBackward->text(), "Stop");
    EXPECT_FALSE(panel().ui.trackForward->isEnabled());
    EXPECT_TRUE(flag());
    processUntil([&] { return !flag(); });
    EXPECT_TRUE(buttonsBack());

    std::lock_guard<std::mutex> l(adapter.m);
    ASSERT_EQ(adapter.frames.size(), 16u);
    for (size_t i = 0; i < adapter.frames.size(); ++i)
        EXPECT_EQ(adapter.frames[i], 20 - int(i));
    for (int f = 0; f < FRAMES; ++f) {
        // The outputs run backwards, so frame 20 is output 0 and frame 5 is output 15. Frames
        // outside that span must keep the values they had before the click.
        if (f >= 5 && f <= 20)
            EXPECT_EQ(poseAt(*poses, f), adapter.poses[size_t(20 - f)]) << "frame " << f;
        else
            EXPECT_EQ(poseAt(*poses, f), before[size_t(f)]) << "frame " << f << " lies outside the run";
    }
}

TEST_F(TrackingPanelOffline, StopInTheMiddleLeavesEveryFrameAsItWas) {
    Shot::setPoseFilterStarter([](Shot&, int, int, bool) {});
    std::shared_ptr<DataBuffer> poses = actorTrack(*shot, actorId, "poses");
    ASSERT_TRUE(poses);
    install(quickOptions());
    // The fifth output holds the run until the stop has been asked for; the
    // results before it wait in the queue meanwhile.
    VellimSemaphore reached{0}, proceed{0};
    // Two semaphores starting at 0 make the moment of the stop exact: reached reports that the
    // fifth output has arrived, and proceed holds the pipeline's thread there. Other outputs pass
    // straight through.
    adapter.before = [&](int n) {
        if (n != 5) return;
        reached.signal();
        proceed.wait();
    };
    std::thread releaser;
    startAt(10);
    shot->outPoint = -1;
    QTest::mouseClick(panel().ui.trackForward, Qt::LeftButton);
    ASSERT_EQ(panel().ui.trackForward->text(), "Stop");
    // This blocks the GUI thread without processing events, so the results of the first outputs
    // stay queued and none of them is in the shot yet.
    reached.wait();
    // The second click must return with the run ended, but the run is held in the callback and the
    // GUI thread is busy inside the click. Only another thread can let it go, and it waits for
    // stopRequested so that the release cannot come before the stop.
    releaser = std::thread([&] {
        while (!pipeline.controller->stopRequested)
            std::this_thread::yield();
        proceed.signal();
    });
    const std::vector<std::vector<float>> atStop = allPoses(*poses);
    QTest::mouseClick(panel().ui.trackForward, Qt::LeftButton);
    releaser.join();
    EXPECT_TRUE(buttonsBack());
    EXPECT_FALSE(flag());
    EXPECT_FALSE(RealTimeNodeGraph::instance().isTracking(false));
    // What was still queued, and the end of the run, reach the GUI thread now.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // The waiting results must be thrown away by the stop. If one stayed queued, an event still to
    // come could write it into the shot after the user had stopped.
    EXPECT_TRUE(panel().poseQueue.empty());
    EXPECT_EQ(allPoses(*poses), atStop) << "no frame changes after the stop";
    EXPECT_TRUE(buttonsBack());
    std::lock_guard<std::mutex> l(adapter.m);
    // The fifth output was recorded before it was held, and no sixth may follow it.
    EXPECT_EQ(adapter.frames.size(), 5u) << "the run ended with the frame in hand";
}

TEST_F(TrackingPanelOffline, OptimizeFrameFiftyTimesThenPlaybackPlays) {
    Shot::setPoseFilterStarter([](Shot&, int, int, bool) {});
    std::shared_ptr<DataBuffer> poses = actorTrack(*shot, actorId, "poses");
    ASSERT_TRUE(poses);
    install(quickOptions());
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        // 7 and 40 have no common factor, so the first 40 rounds visit each frame once in a
        // jumping order and the last 10 repeat some. Round 6, for example, gives 42 % 40 = 2.
        const int f = (i * 7) % FRAMES;
        startAt(f);
        QTest::mouseClick(panel().ui.optimizeFrame, Qt::LeftButton);
        // Without this check the wait below would end at once for a run that never started, and
        // the round would pass.
        ASSERT_TRUE(flag()) << "the run started";
        processUntil([&] { return !flag(); });
        ASSERT_TRUE(buttonsBack());
        EXPECT_FALSE(RealTimeNodeGraph::instance().isTracking(false));
        // The test pipeline's one-frame runs hand out no result; any it does
        // is the frame asked for.
        std::lock_guard<std::mutex> l(adapter.m);
        for (size_t k = 0; k < adapter.flagDuringRun.size(); ++k)
            EXPECT_TRUE(adapter.flagDuringRun[k]);
        if (!adapter.frames.empty()) { EXPECT_EQ(adapter.frames.back(), f); }
        // Cleared so that the next round judges only its own outputs.
        adapter.frames.clear();
        adapter.flagDuringRun.clear();
    }
    EXPECT_FALSE(RealTimeNodeGraph::instance().isTracking(false));

    std::shared_ptr<CWPluginShotManagement> sm = shotPanel();
    ASSERT_TRUE(sm);
    // The walk stands for the shot picked in the shot panel's list.
    sm->form->showPlaybackShot->setEnabled(true);
    // Read before the click, as the timer may move the frame as soon as playback starts.
    const int start = NamedFlags::instance().getInt("playbackShot/currentFrame");
    QTest::mouseClick(sm->form->play, Qt::LeftButton);
    ASSERT_TRUE(sm->playbackTimer.isActive()) << "playback refused";
    // Any change of frame counts, so the check does not depend on the speed or on where playback
    // begins. The two minutes are only an upper limit; the wait ends with the first change.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return NamedFlags::instance().getInt("playbackShot/currentFrame") != start; }, 120000))
        << "the frame moves";
    sm->stop();
}

} // namespace
