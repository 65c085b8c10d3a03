// The "PlaybackStream" thread: which poses reach the plug-ins, in which order,
// on which thread and with which timestamps, and how it ends. A scripted clock
// advances a quarter frame per reading, so every frame comes due exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <map>

#include "ShotManagementTestSupport.h"
#include "common/shot/Shot.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimThread.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/PlaybackStream.h"

using namespace sm_test;

namespace {

// Quarter-frame steps at the given frames per second, starting at 0.
struct ScriptedClock {
    // At 50 fps the step is 0.25 / 50 = 0.005 s, so four readings span one frame of 0.02 s.
    explicit ScriptedClock(double fps) : step(0.25 / fps) {}
    // Time moves only by being read: the first call gives 0, the second one step. Multiplying the
    // count by the step keeps rounding errors from adding up over a long run.
    double operator()() { return static_cast<double>(readings++) * step; }
    double step;
    // The atomic makes the clock impossible to copy, which is why start() hands it to the stream
    // through std::ref.
    std::atomic<long> readings{0};
};

// The thread works on this object's control and on the caller's clock by reference, so both must
// stay alive until join() has returned. The shot is captured by value and is kept alive by the
// thread itself.
struct StreamRun {
    PlaybackControl control;
    std::shared_ptr<VellimThread::HandleHolder> thread;
    void start(std::shared_ptr<Shot> shot, double speed, ScriptedClock& clock, int startFrame = 0) {
        // The control is filled in before the thread starts. Start time 0 matches the first
        // reading of a fresh ScriptedClock, so startFrame is the frame due on that reading.
        control.playbackStartTime.store(0.0);
        control.playbackStartFrame.store(startFrame);
        control.setPlaying(true);
        thread = startNamedThread(
            "PlaybackStream", [this, shot, speed, &clock] { runPlaybackStream(control, shot, speed, std::ref(clock)); },
            3);
    }
    void join() { VellimThread::join(thread); }
};

class PlaybackStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// Starts at frame 3 of 12, so the test also covers a start frame other than 0 and the stream
// ending by itself after frame 11.
TEST_F(PlaybackStreamTest, EveryFrameOnceInOrderPerActorOnTheStreamThread) {
    SinkGuard guard;
    MemoryShotOptions o;
    o.frames = 12;
    auto shot = makeMemoryShot(o);
    ShotMetaDataRegistry::instance().setValue(shot->shotId, "StartTimestamp", "1700000000000000");
    ScriptedClock clock(50);
    StreamRun run;
    run.start(shot, 1.0, clock, 3);
    run.join();
    EXPECT_FALSE(run.control.playing.load()) << "the stream clears playing past the last frame";

    const std::vector<DeliveredPose> poses = guard.sink->poses();
    ASSERT_EQ(poses.size(), 2u * 9u); // frames 3..11, two actors
    for (size_t i = 0; i < poses.size(); ++i) {
        // Poses come frame by frame with both actors inside each frame: poses 0 and 1 belong to
        // frame 3, poses 16 and 17 to frame 11.
        const int frame = 3 + int(i / 2);
        EXPECT_EQ(poses[i].actorId, Shot::FIRST_ACTOR_ID + int(i % 2)) << i;
        EXPECT_EQ(poses[i].values.at(0), float(frame)) << i;
        // The offset counts from frame 0 of the shot, not from the start frame: at 50 fps a frame
        // is 20000 microseconds, so frame 3 is stamped 60000 after StartTimestamp.
        EXPECT_EQ(poses[i].timestamp, 1700000000000000LL + frame * 20000LL) << i;
        EXPECT_EQ(poses[i].q, 1);
        EXPECT_FALSE(poses[i].live);
        EXPECT_EQ(poses[i].thread, "PlaybackStream");
    }
}

TEST_F(PlaybackStreamTest, SpeedScalesTheFrameClock) {
    SinkGuard guard;
    MemoryShotOptions o;
    o.frames = 40;
    o.actors = 1;
    auto shot = makeMemoryShot(o);
    // Quarter-frame steps of the 50 fps clock at four times the speed are
    // whole frames: the stream does not sleep and every second frame is due.
    ScriptedClock clock(50);
    StreamRun run;
    run.start(shot, 4.0, clock);
    run.join();
    std::vector<int> frames;
    for (const DeliveredPose& p : guard.sink->poses()) frames.push_back(int(p.values[0]));
    std::vector<int> expected;
    // Frames 0, 2, 4 up to 38 are expected: frames that are skipped are dropped, not delivered
    // late.
    for (int f = 0; f < 40; f += 2) expected.push_back(f);
    EXPECT_EQ(frames, expected);
}

TEST_F(PlaybackStreamTest, MissingOrBrokenStartTimestampCountsAsZero) {
    for (const char* value : std::initializer_list<const char*>{"", "not a number", nullptr}) {
        SinkGuard guard;
        MemoryShotOptions o;
        o.frames = 3;
        o.actors = 1;
        auto shot = makeMemoryShot(o);
        // The null row leaves the key unset, which is a different case from a key holding an empty
        // text.
        if (value) ShotMetaDataRegistry::instance().setValue(shot->shotId, "StartTimestamp", value);
        ScriptedClock clock(50);
        StreamRun run;
        run.start(shot, 1.0, clock);
        run.join();
        const auto poses = guard.sink->poses();
        ASSERT_EQ(poses.size(), 3u);
        for (int f = 0; f < 3; ++f) EXPECT_EQ(poses[f].timestamp, f * 20000LL) << (value ? value : "(absent)");
    }
}

TEST_F(PlaybackStreamTest, LoopRestartsAtTheInPointAndStopsOnTheOutPointWithout) {
    for (bool loop : {false, true}) {
        SinkGuard guard;
        MemoryShotOptions o;
        o.frames = 20;
        o.actors = 1;
        auto shot = makeMemoryShot(o);
        shot->inPoint = 5;
        shot->outPoint = 12;
        ScriptedClock clock(50);
        StreamRun run;
        run.control.loop.store(loop);
        // Looping never ends by itself: stop after the in point came round twice.
        std::atomic<int> inPointSeen{0};
        // Set before the thread starts, as the poses are delivered on the stream thread. The third
        // sight of frame 5 clears playing from inside the delivery, and the stream must not send
        // another pose after it.
        guard.sink->onPose = [&](const DeliveredPose& p) {
            if (int(p.values[0]) == 5 && ++inPointSeen == 3) run.control.setPlaying(false);
        };
        // Frame 4 lies before the in point 5 and is still played: the in point matters for the
        // restart, not for where playback begins.
        run.start(shot, 1.0, clock, 4);
        run.join();
        std::vector<int> frames;
        for (const DeliveredPose& p : guard.sink->poses()) frames.push_back(int(p.values[0]));
        std::vector<int> expected;
        if (!loop) {
            expected = {4, 5, 6, 7, 8, 9, 10, 11, 12};
        } else {
            expected = {4};
            for (int round = 0; round < 2; ++round)
                for (int f = 5; f <= 12; ++f) expected.push_back(f);
            expected.push_back(5);
        }
        EXPECT_EQ(frames, expected) << (loop ? "looping" : "not looping");
    }
}

TEST_F(PlaybackStreamTest, FilteredPosesWithFallbackToRawPoses) {
    MemoryShotOptions o;
    o.frames = 6;
    o.filtered = true;
    o.filteredHoles = {2};
    auto shot = makeMemoryShot(o);
    ShotActor& actor = shot->skeletons.begin()->second;
    struct Case {
        bool filtered;
        int frame;
        float value;
        // Filtered poses of this shot hold 1000 plus the frame, raw poses the frame alone, so the
        // value tells the source: frame 1 gives 1001, and frame 2, a hole in the filtered poses,
        // falls back to 2.
        bool fromFiltered;
    } cases[] = {{true, 1, 1001, true}, {true, 2, 2, false}, {false, 1, 1, false}};
    for (const Case& c : cases) {
        // Begins as the opposite of the expected answer, so the check passes only if actorPoseAt
        // really writes the flag.
        bool fromFiltered = !c.fromFiltered;
        auto pose = actorPoseAt(actor, c.frame, c.filtered, &fromFiltered);
        ASSERT_TRUE(pose);
        EXPECT_EQ(pose->getPose()[0], c.value);
        EXPECT_EQ(fromFiltered, c.fromFiltered);
    }
    // Frame 99 lies past the six frames of the shot and gives no pose, and the flag pointer may be
    // null.
    EXPECT_FALSE(actorPoseAt(actor, 99, true, nullptr));

    // The kept copy of an original skeleton and offline tracking show raw poses.
    EXPECT_TRUE(actorUsesFilteredPoses(actor, true, false));
    EXPECT_FALSE(actorUsesFilteredPoses(actor, false, false));
    EXPECT_FALSE(actorUsesFilteredPoses(actor, true, true));
    // Comes last because it changes the actor: the same arguments gave true three checks earlier.
    actor.isOriginalCopy = true;
    EXPECT_FALSE(actorUsesFilteredPoses(actor, true, false));
}

// A rate of 0 or below gives no usable frame clock. The stream has to end by itself, or join()
// would hang, and it must clear playing without delivering a pose.
TEST_F(PlaybackStreamTest, ARateThatIsNotPositiveDoesNotPlay) {
    for (int64_t num : {0, -25}) {
        SinkGuard guard;
        MemoryShotOptions o;
        o.rateNum = num;
        auto shot = makeMemoryShot(o);
        shot->framerate = Rational{num, 1};
        ScriptedClock clock(50);
        StreamRun run;
        run.start(shot, 1.0, clock);
        run.join();
        EXPECT_FALSE(run.control.playing.load());
        EXPECT_TRUE(guard.sink->poses().empty());
    }
}

TEST_F(PlaybackStreamTest, ClearingPlayingEndsTheSleepBetweenFrames) {
    // At a speed this low the next frame is due in hours: only the wake-up on
    // clearing playing lets the thread end.
    SinkGuard guard;
    auto shot = makeMemoryShot();
    StreamRun run;
    // Taking the start time from the real clock makes frame 0 due at once. The next one comes
    // after 1 / (50 * 1e-6) = 20000 seconds.
    run.control.playbackStartTime.store(playbackClockSeconds());
    run.control.playbackStartFrame.store(0);
    run.control.setPlaying(true);
    run.thread = startNamedThread("PlaybackStream",
                                  [&run, shot] { runPlaybackStream(run.control, shot, 1e-6, playbackClockSeconds); }, 3);
    // Two poses are frame 0 for both actors. Waiting for them makes sure that the stream has begun
    // to play before playing is cleared.
    guard.sink->waitForPoses(2);
    run.control.setPlaying(false);
    run.join();
    EXPECT_EQ(guard.sink->poses().size(), 2u);
}

// The frame is startFrame plus the elapsed seconds times rs, without the fraction: (12 - 10) * 25
// + 3 = 53, and 0.01 s at 50 gives half a frame, so still 0. A result too large for int stops at
// INT_MAX, and a time before the start gives a negative frame.
TEST_F(PlaybackStreamTest, FrameClockFormula) {
    struct Case {
        double now, start;
        int startFrame;
        double rs;
        int frame;
    } cases[] = {
        {10.0, 10.0, 7, 50, 7},       {10.01, 10.0, 0, 50, 0},      {10.5, 10.0, 0, 50, 25},
        {12.0, 10.0, 3, 25, 53},      {1.0, 0.0, 0, 1e12, INT_MAX}, {0.0, 1.0, 0, 50, -50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(playbackFrameAt(c.now, c.start, c.startFrame, c.rs), c.frame) << c.now << " " << c.rs;
    // Sums stop at the ends of the 64-bit range, as overflow of a signed integer is undefined.
    EXPECT_EQ(addTimestamps(INT64_MAX, 5), INT64_MAX);
    EXPECT_EQ(addTimestamps(INT64_MIN, -5), INT64_MIN);
    EXPECT_EQ(addTimestamps(100, 5), 105);
}

// The slot shares ownership with whoever fetched the shot: replacing it must not destroy a shot
// that is still in use, and the last copy to go frees it.
TEST(PlaybackShotSlot, SwapKeepsTheOldShotWhileACopyLives) {
    auto first = std::make_shared<Shot>();
    std::weak_ptr<Shot> weakFirst = first;
    Shot::setPlaybackShot(first);
    std::shared_ptr<Shot> held = Shot::getPlaybackShot();
    first.reset();
    Shot::setPlaybackShot(std::make_shared<Shot>());
    EXPECT_FALSE(weakFirst.expired()) << "a worker's copy keeps the replaced shot";
    EXPECT_NE(Shot::getPlaybackShot(), held);
    held.reset();
    EXPECT_TRUE(weakFirst.expired());
    // The slot outlives the test, so it is emptied for those that follow.
    Shot::setPlaybackShot(nullptr);
    EXPECT_FALSE(Shot::getPlaybackShot());
}

TEST(PlaybackShotSlot, CurrentARTagsAreReplacedAndCleared) {
    Shot shot;
    EXPECT_FALSE(shot.getCurrentARTags());
    auto tags = std::make_shared<ARTagBuffer>(42);
    shot.setCurrentARTags(tags);
    EXPECT_EQ(shot.getCurrentARTags(), tags);
    shot.setCurrentARTags(nullptr);
    EXPECT_FALSE(shot.getCurrentARTags());
}

} // namespace
