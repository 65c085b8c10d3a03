// The shot-management panel playing a recorded shot, driven as a user drives
// it: a click in the shot tree opens the fixture shot at its stored frame, Play
// advances on the shot's clock with poses streamed on "PlaybackStream", the
// loop and the out point end or restart it, stepping forwards poses on the GUI
// thread, and the markers and the pose intake of a recording.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QGridLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <cmath>
#include <thread>

#include "FixtureShot.h"
#include "ShotManagementTestSupport.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/AnnotationDialog.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/PlaybackStream.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotManagementPoseRecord.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

using namespace sm_test;

namespace {

// A main window with the panel manager and the shot-management panel, over a
// project holding the fixture shot (two MJPEG cameras, two actors, AR tags,
// annotations; the second actor's "filteredPoses" has a hole at frame 20).
class PanelPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        UiSettings& settings = UiSettings::instance();
        // An empty project keeps the panel from scanning, so the tree holds only the item added by
        // hand below.
        settings.setString("directories/projects", "");
        settings.setBool("rendering/showFilteredPoses", true);
        settings.setBool("playback/loop", false);
        ASSERT_TRUE(dir.isValid());
        shotPath = dir.path().toStdString() + "/take1";
        FixtureShotTruth truth;
        std::string error;
        ASSERT_TRUE(makeFixtureShot(shotPath, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error))
            << error;
        frames = truth.options.frames;

        windowHolder = std::make_unique<QMainWindow>();
        QMainWindow& window = *windowHolder;
        window.resize(1200, 800);
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        splitter->setObjectName("mainSplitter");
        auto* viewportArea = new QWidget(splitter);
        viewportArea->setObjectName("centralWidget");
        auto* grid = new QGridLayout(viewportArea);
        grid->setObjectName("gridLayout");
        auto* dataArea = new QWidget(splitter);
        window.setCentralWidget(splitter);
        statusBar = new QStatusBar(&window);
        window.setStatusBar(statusBar);
        cw = std::make_unique<CWInterface>(viewportArea, statusBar, splitter, dataArea, windowHolder.get());
        panel = std::make_shared<CWPluginShotManagement>(cw.get());
        cw->addPlugin(panel);
        host = panel->scrollPanel;

        // The shot's item as the project scan lists it.
        id = CWPluginShotManagement::shotIdFromPath(shotPath);
        ASSERT_TRUE(ShotMetaDataRegistry::instance().readFile(id, shotPath + "/meta.txt"));
        // The stored frame is what the tests rely on: opening the shot lands on frame 7, and many
        // expectations count from there.
        ShotMetaDataRegistry::instance().setValue(id, "CurrentFrame", "7");
        // The tree item carries only the id, so the panel needs this entry to find the directory.
        panel->shotPaths[id] = shotPath;
        item = new QTreeWidgetItem(QStringList{"take1"});
        item->setData(0, CWPluginShotManagement::SHOT_DATA_ROLE, int(CWPluginShotManagement::itemIsShot));
        item->setData(0, CWPluginShotManagement::SHOT_DATA_ID, QVariant::fromValue<qulonglong>(id));
        panel->form->shotList->addTopLevelItem(item);
        panel->form->shotList->setHidden(false);
        host->resize(900, 400);
        // The panel must be shown and have a size, or the item would have no rectangle to click.
        host->show();
    }
    void TearDown() override {
        // The panel may be null when an assertion ended SetUp early. Playback stops before the
        // shots are released, and the window goes last because it owns the widgets the others were
        // given.
        if (panel) panel->stop();
        Shot::makeActive(nullptr);
        Shot::setPlaybackShot(nullptr);
        panel.reset();
        cw.reset();
        windowHolder.reset();
    }

    void clickShot() {
        QTreeWidget* tree = panel->form->shotList;
        const QRect r = tree->visualItemRect(item);
        // visualItemRect() is in viewport coordinates, so the click must go to the viewport and
        // not to the tree.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    // The text counts from one, so frame 7 reads "Frame: 8". Empty when the status button doesn't
    // exist.
    QString statusFrameText() {
        StatusBarWidget* b = cw->getStatusButton("frame");
        return b ? b->text() : QString();
    }
    int shownFrame() { return NamedFlags::instance().getInt("playbackShot/currentFrame"); }
    // Frames of the poses delivered for one actor, told by their absolute time.
    std::vector<int> framesOf(const std::vector<DeliveredPose>& poses, int actor, double) {
        std::vector<int> out;
        for (const DeliveredPose& p : poses)
            if (p.actorId == actor) out.push_back(frameOf(p.timestamp));
        return out;
    }
    // Looks the time up among the first actor's recorded poses instead of computing it from the
    // frame rate. It therefore needs an active shot, and poses of the other actor are found only
    // where the timestamps agree. Returns -1 when no frame matches.
    int frameOf(int64_t absolute) {
        std::shared_ptr<Shot> shot = Shot::getActiveShot();
        const int64_t start = shotStartTimestamp(*shot);
        ShotActor& a = shot->skeletons.begin()->second;
        for (int f = 0; f < frames; ++f) {
            auto pose = a.skeletonData->getFrameBuffer("poses", f);
            if (pose && addTimestamps(start, pose->timestamp) == absolute) return f;
        }
        return -1;
    }

    QTemporaryDir dir;
    std::string shotPath;
    int frames = 0;
    std::unique_ptr<QMainWindow> windowHolder;
    QStatusBar* statusBar = nullptr;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginShotManagement> panel;
    QWidget* host = nullptr;
    shotid_t id = 0;
    // Owned by the tree once added to it, so it is not deleted here.
    QTreeWidgetItem* item = nullptr;
};

TEST_F(PanelPlaybackTest, AClickInTheTreeOpensTheShotAtItsStoredFrame) {
    clickShot();
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    ASSERT_TRUE(active);
    // The click makes one and the same object both the active and the playback shot.
    EXPECT_EQ(active, Shot::getPlaybackShot());
    EXPECT_EQ(active->shotId, id);
    EXPECT_EQ(active->cameras.size(), 2u);
    EXPECT_EQ(shownFrame(), 7);
    EXPECT_EQ(panel->form->tickLabels->currentFrame, 7);
    EXPECT_EQ(panel->form->tickLabels->frameCount, frames);
    EXPECT_EQ(statusFrameText(), "Frame: 8");
    EXPECT_TRUE(panel->form->play->isEnabled());
    EXPECT_TRUE(panel->form->showPlaybackShot->isChecked());
    EXPECT_EQ(panel->getCurrentFrame(), 7);
    // Coverage: one row per actor; markers from the shot's annotations.
    EXPECT_EQ(panel->form->tickLabels->poseRanges.size(), 2u);
    EXPECT_FALSE(panel->form->tickLabels->markers.empty());
    // For looking at: the tree with the timeline, its coverage bars and markers.
    QDir().mkpath(QString::fromStdString(orvanti_test::binaryDir() + "/screenshots"));
    host->grab().save(QString::fromStdString(orvanti_test::binaryDir() + "/screenshots/shotmanagement_panel.png"));

    // Selecting the loaded shot again does not reload it.
    panel->form->shotList->setCurrentItem(nullptr);
    clickShot();
    // The local pointer keeps the first shot alive, so a newly created one could not have the same
    // address.
    EXPECT_EQ(Shot::getActiveShot(), active);
}

TEST_F(PanelPlaybackTest, PlayAdvancesOnTheShotClockAndStreamsPosesInOrder) {
    SinkGuard guard;
    clickShot();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    ASSERT_TRUE(shot);
    const double rate = rationalToDouble(shot->framerate);
    // About a tenth of the shot rate: five frames a second.
    for (int i = 0; i < 20; ++i) panel->decreasePlaybackSpeed();
    const double speed = panel->playbackSpeed;
    // Each step divides the speed by the sixth root of two, so 20 steps give 2^(-20/6), about
    // 0.099.
    ASSERT_NEAR(speed, std::pow(2.0, -20.0 / 6.0), 1e-6);
    struct Seen {
        int64_t timestamp;
        double clock;
    };
    // Poses arrive on the streaming thread while the test waits on the GUI thread, so the list
    // needs a lock.
    std::mutex seenLock;
    std::vector<Seen> seen;
    guard.sink->onPose = [&](const DeliveredPose& p) {
        std::lock_guard<std::mutex> lock(seenLock);
        seen.push_back({p.timestamp, playbackClockSeconds()});
    };
    // Drops poses that opening the shot may have delivered, so that the list starts with the first
    // frame played and the pairing by index below holds.
    guard.sink->clear();
    QTest::mouseClick(panel->form->play, Qt::LeftButton);
    ASSERT_TRUE(panel->playbackTimer.isActive());
    // Start time and start frame are the two fixed values of the clock formula, so they are read
    // once playback has begun.
    const double t0 = panel->playback.playbackStartTime.load();
    const int f0 = panel->playback.playbackStartFrame.load();
    EXPECT_EQ(f0, 7);
    // Twelve poses are six frames of two actors, a little over a second at this speed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.sink->poses().size() >= 12; }, 120000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownFrame() > f0; }, 120000)) << "the GUI timer moves the frame";
    EXPECT_EQ(statusFrameText(), QString("Frame: %1").arg(shownFrame() + 1));
    // The camera images are read ahead for the timer's next reading: it tells
    // when it read the frame it moved to.
    const double picked = panel->playback.framePickedAt.load();
    // At five frames a second, a reading 1.3 s after the start gives trunc(6.5) + 7 = 13. Using
    // the time the timer itself stored avoids a difference from reading the clock again here.
    EXPECT_EQ(int(std::trunc((picked - t0) * rate * speed)) + f0, shownFrame());
    panel->stop();
    EXPECT_FALSE(panel->playback.streamHeld());

    const std::vector<DeliveredPose> poses = guard.sink->poses();
    // Starting at -1 accepts frame 0, yet still rejects a pose whose timestamp matched no frame,
    // since frameOf() returns -1 for it.
    std::vector<int> previous(2, -1);
    for (size_t i = 0; i < poses.size(); ++i) {
        EXPECT_EQ(poses[i].thread, "PlaybackStream");
        EXPECT_EQ(poses[i].q, 1);
        // Turns the actor id into an index 0 or 1, which relies on the two ids being consecutive.
        const int a = poses[i].actorId - shot->skeletons.begin()->first;
        ASSERT_TRUE(a == 0 || a == 1);
        // Poses come in pairs, one per actor, so each odd entry must belong to the actor after the
        // one before it.
        if (i % 2 == 1) { EXPECT_EQ(poses[i].actorId, poses[i - 1].actorId + 1) << "actors in ascending id per frame"; }
        const int f = frameOf(poses[i].timestamp);
        EXPECT_GT(f, previous[a]) << "each frame once, in order";
        previous[a] = f;
    }
    // Each frame comes when the clock says: f = trunc((t - t0) * r * s) + f0
    // within a frame, t read as the pose arrives.
    std::lock_guard<std::mutex> lock(seenLock);
    for (const Seen& s : seen) {
        const int frame = frameOf(s.timestamp);
        const double due = std::trunc((s.clock - t0) * rate * speed) + f0;
        // The clock is read after the pose was chosen, so the frame can't be ahead of the one due.
        // With 10 due, 9 and 10 pass while 8 is late.
        EXPECT_LE(frame, due + 1e-9);
        EXPECT_GE(frame, due - 1) << "late by more than a frame";
    }
}

TEST_F(PanelPlaybackTest, WithoutLoopPlaybackStopsOnTheOutPointWithLoopItRestartsAtTheInPoint) {
    clickShot();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    ASSERT_TRUE(shot);
    const double rate = rationalToDouble(shot->framerate);
    panel->form->tickLabels->setInPoint(5);
    panel->form->tickLabels->setOutPoint(12);
    for (int i = 0; i < 16; ++i) panel->decreasePlaybackSpeed(); // about 8 frames a second
    const int actor = shot->skeletons.begin()->first;
    // Starts two frames before the out point, so the end comes after about a quarter of a second.
    panel->setCurrentFrame(10);
    {
        SinkGuard guard;
        QTest::mouseClick(panel->form->play, Qt::LeftButton);
        ASSERT_TRUE(panel->playbackTimer.isActive());
        // No stop() here: the timer must become inactive by itself on reaching the out point.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->playbackTimer.isActive(); }, 120000));
        EXPECT_EQ(shownFrame(), 12) << "stopped on the out point";
        EXPECT_FALSE(panel->form->play->isChecked());
        for (int f : framesOf(guard.sink->poses(), actor, rate)) EXPECT_LE(f, 12);
    }
    {
        // Only the loop setting differs from the first part; range, speed and starting frame are
        // the same.
        panel->enablePlaybackRepeat(true);
        panel->setCurrentFrame(10);
        SinkGuard guard;
        QTest::mouseClick(panel->form->play, Qt::LeftButton);
        // A falling frame number shows the restart, as in 10, 11, 12, 5. It reads the streamed
        // poses, while the wait after it checks the frame shown by the GUI.
        auto wrapped = [&] {
            const std::vector<int> f = framesOf(guard.sink->poses(), actor, rate);
            for (size_t i = 1; i < f.size(); ++i)
                if (f[i] < f[i - 1]) return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(wrapped, 120000));
        // Playback began at 10, so a smaller frame can only come from a restart.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownFrame() < 10; }, 120000)) << "the GUI side wraps too";
        panel->stop();
        const std::vector<int> f = framesOf(guard.sink->poses(), actor, rate);
        for (size_t i = 1; i < f.size(); ++i)
            if (f[i] < f[i - 1]) {
                EXPECT_EQ(f[i], 5) << "the loop restarts at the in point";
                // The last frame before the jump may be below 12 but never beyond it.
                EXPECT_LE(f[i - 1], 12);
            }
        EXPECT_GE(shownFrame(), 5);
        panel->enablePlaybackRepeat(false);
    }
}

TEST_F(PanelPlaybackTest, SteppingForwardsPosesOnTheGuiThreadForScalingAndTrackingOnly) {
    clickShot();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->skeletons.size(), 2u);
    const int first = shot->skeletons.begin()->first;
    const int second = std::next(shot->skeletons.begin())->first;
    // Taken on the test's own thread, to compare with the thread that delivered the pose.
    const std::string gui = currentThreadName();
    for (int mode = ACTOR_MODE_PRELOADED; mode <= ACTOR_MODE_PLAYBACK; ++mode) {
        // A new sink for each mode, so the count covers a single step.
        SinkGuard guard;
        shot->skeletons.at(first).actorMode = mode;
        // The second actor stays in a mode that is not forwarded, so even the forwarding modes
        // deliver one pose and not two.
        shot->skeletons.at(second).actorMode = ACTOR_MODE_SEARCHING;
        QTest::mouseClick(panel->form->stepRight, Qt::LeftButton);
        const std::vector<DeliveredPose> poses = guard.sink->poses();
        const bool forwarded = mode == ACTOR_MODE_SCALING || mode == ACTOR_MODE_TRACKING;
        ASSERT_EQ(poses.size(), forwarded ? 1u : 0u) << "mode " << mode;
        if (forwarded) {
            EXPECT_EQ(poses[0].actorId, first);
            EXPECT_EQ(poses[0].thread, gui);
        }
        // An actor whose pose is not forwarded must still get it in the shot itself.
        EXPECT_FALSE(shot->skeletons.at(second).currentPose.empty()) << "the shot gets every pose";
    }
    // One step for each of the seven modes, starting from the stored frame 7.
    EXPECT_EQ(shownFrame(), 7 + 7);
}

TEST_F(PanelPlaybackTest, AFrameWithoutARTagsClearsTheShotsTags) {
    clickShot();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    ASSERT_TRUE(shot);
    const int track = shot->defaultTrack.findTrack("artags");
    ASSERT_GE(track, 0);
    // The range includes both ends, so only frame 30 loses its tags.
    shot->defaultTrack.clearFrames(track, 30, 30, false);
    SinkGuard guard;
    // Frame 29 comes first so that the shot has tags to lose; otherwise their absence at frame 30
    // would prove nothing.
    panel->setCurrentFrame(29);
    EXPECT_TRUE(shot->getCurrentARTags());
    EXPECT_EQ(guard.sink->tags().size(), 1u);
    panel->setCurrentFrame(30);
    EXPECT_FALSE(shot->getCurrentARTags());
    EXPECT_EQ(guard.sink->tags().size(), 1u) << "no broadcast for a frame without tags";
}

TEST_F(PanelPlaybackTest, FilteredHoleShowsTheRawPoseAndTheStatusReadsRaw) {
    clickShot();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    ASSERT_TRUE(shot);
    // The map is ordered by id, so this is the actor with the highest id.
    ShotActor& last = shot->skeletons.rbegin()->second;
    const int filtered = last.skeletonData->findTrack("filteredPoses");
    ASSERT_GE(filtered, 0);
    last.skeletonData->clearFrames(filtered, 20, 20, false);
    // Gives the panel a "filtered" button to write to; its text is what the test reads.
    cw->addStatusButton("filtered", "", QColor(Qt::transparent), QIcon());
    // Frame 19 still has its filtered pose and serves as the contrast to the hole at 20.
    panel->setCurrentFrame(19);
    EXPECT_EQ(cw->getStatusButton("filtered")->text(), "filtered");
    panel->setCurrentFrame(20);
    EXPECT_EQ(cw->getStatusButton("filtered")->text(), "raw");
    auto raw = std::dynamic_pointer_cast<const PoseBuffer>(last.skeletonData->getFrameBuffer("poses", 20));
    ASSERT_TRUE(raw);
    // Compares the number of values only, not the values themselves.
    EXPECT_EQ(last.currentPose.size(), raw->getPose().size());
}

TEST_F(PanelPlaybackTest, ReloadFailsWhenTheDirectoryCannotBeRead) {
    clickShot();
    ASSERT_TRUE(Shot::getActiveShot());
    // Reloads once with the directory in place, so that the later failure can only be due to its
    // removal.
    EXPECT_TRUE(panel->reloadPlaybackShot());
    QDir(QString::fromStdString(shotPath)).removeRecursively();
    EXPECT_FALSE(panel->reloadPlaybackShot());
}

TEST_F(PanelPlaybackTest, PositionChangesOnlyOnTheGuiThread) {
    clickShot();
    bool threw = false;
    std::thread worker([&] {
        try {
            // Caught inside the thread, because an exception leaving a std::thread's function
            // would end the process.
            panel->playbackPositionChanged(3);
        } catch (const VellimException&) {
            threw = true;
        }
    });
    worker.join();
    // Read only after join(), so the plain bool needs no lock.
    EXPECT_TRUE(threw);
    EXPECT_EQ(shownFrame(), 7);
}

TEST_F(PanelPlaybackTest, MarkerThenRangeThroughThePanel) {
    clickShot();
    panel->setCurrentFrame(9);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    // Removes the fixture's own annotations so that the counts below start from zero.
    shot->annotations.clear();
    // Must be called before the edit that opens the dialog. A null name leaves the name field as
    // the dialog filled it.
    auto answer = [](const char* name) {
        onNextAnnotationDialog([name](AnnotationDialog* d) {
            if (name) d->name->setText(name);
            d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
    };
    answer("turn");
    panel->editAnnotation();
    // Holds the marker's frame plus one: 9 gives 10.
    EXPECT_EQ(panel->rangeAnnotationStart, 10);
    ASSERT_EQ(shot->annotations.size(), 1u);
    EXPECT_EQ(shot->annotations.begin()->first, 9);
    EXPECT_EQ(shot->annotations.begin()->second.length, 0);
    panel->setCurrentFrame(20);
    answer(nullptr);
    panel->editRangeAnnotation();
    ASSERT_EQ(shot->annotations.size(), 1u);
    EXPECT_EQ(shot->annotations.begin()->first, 9);
    // The marker at 9 is extended to the current frame instead of a second one being added: 20 - 9
    // = 11.
    EXPECT_EQ(shot->annotations.begin()->second.length, 11);
    EXPECT_TRUE(shot->needsSaving);
    EXPECT_EQ(panel->form->tickLabels->markers.count(9), 1u);

    // From frame 20, the end of the range, the jump goes to its start, the only marker there is.
    panel->jumpPreviousMarker();
    EXPECT_EQ(shownFrame(), 9);
    panel->jumpPreviousMarker();
    EXPECT_EQ(shownFrame(), 9) << "no marker before the first";
    panel->setCurrentFrame(15);
    // Frame 15 lies between 9 and 20, but an annotation is deleted only from the frame it starts
    // on.
    panel->deleteAnnotation();
    EXPECT_EQ(shot->annotations.size(), 1u) << "inside a range but not at its start";
    panel->setCurrentFrame(9);
    panel->deleteAnnotation();
    EXPECT_TRUE(shot->annotations.empty());
}

} // namespace
