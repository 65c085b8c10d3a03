/*
 * Checks how a Shot records from force plates and analog boards. Handing it the devices lays out
 * their tracks in the order given, starting a recording registers the shot as a listener on each
 * board, and stopping or destroying the shot takes it off again. Boards are driven by calling
 * deliver() by hand, and a sample's timestamp decides which frame of the board's track it fills.
 * The last test does this from two threads while the main thread starts, stops and finally
 * destroys the shot.
 */
#include "common/shot/Shot.h"

#include <atomic>
#include <thread>

#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/camera/CameraBase.h"
#include "core/devices/ADBoard.h"
#include "core/devices/ForcePlate.h"

namespace {

// A force plate that records but has no hardware behind it.
class TestPlate : public ForcePlate {
public:
    TestPlate(int n, Rational rate) : ForcePlate(n, "plate"), rate_(rate) {}
    uint64_t getUid() override { return 0x100 + uint64_t(deviceNumber()); }
    Rational getFramerate() override { return rate_; }
    int32_t getFrameCount() override { return 0; }
    Rational getNativeFramerate() override { return rate_; }
    int getAverage() override { return 0; }
    bool setAverage(int) override { return true; }
    int getFilter() override { return 0; }
    int getSyncMode() override { return 0; }
    bool setSyncMode(int) override { return true; }
    int getChannelCount() override { return 6; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isStarted() override { return false; }
    bool isRecorded() override { return false; }

private:
    Rational rate_;
};

// A sample marked with the board it comes from.
std::shared_ptr<AnalogBuffer> sample(int64_t t, int32_t board) {
    // Times are in microseconds: on a 1000 Hz board, 1000 falls in frame 1 and 2000 in frame 2.
    auto b = std::make_shared<AnalogBuffer>(t);
    b->deviceId = board;
    b->values = {float(board)};
    return b;
}

} // namespace

TEST(ShotDevices, SetForcePlatesMakesOneEmptyTrackPerPlate) {
    Shot shot;
    TestPlate a(0, Rational{1000, 1}), b(1, Rational{2000, 1});
    shot.setForcePlates({&a, &b});
    DataTrack* g = shot.getForcePlates();
    ASSERT_EQ(g->trackCount(), 2);
    EXPECT_EQ(g->findTrack("ForcePlate0"), 0);
    EXPECT_EQ(g->findTrack("ForcePlate1"), 1);
    // A track runs at its own plate's rate, so the second one has 2000 Hz and not the first
    // plate's 1000.
    EXPECT_EQ(g->getBuffer(1)->getFrameRate(), (Rational{2000, 1}));
    EXPECT_TRUE(g->isEmpty());
}

TEST(ShotDevices, RecordingTracksAndRestarts) {
    Shot shot;
    shot.createRecordingTracks(Rational{30, 1});
    EXPECT_EQ(shot.framerate, (Rational{30, 1}));
    EXPECT_EQ(shot.defaultTrack.trackCount(), 1) << "only \"artags\" without actors";
    EXPECT_EQ(shot.defaultTrack.findTrack("artags"), 0);

    TestPlate plate(0, Rational{1000, 1});
    shot.setForcePlates({&plate});
    shot.startForcePlateRecording(5);
    // The track needs content before the second start, or the emptiness check after it would prove
    // nothing.
    std::unique_ptr<Buffer> b(new ForcePlateBuffer());
    shot.getForcePlates()->addBuffer(0, b);
    shot.getForcePlates()->consolidate(0);
    EXPECT_FALSE(shot.getForcePlates()->isEmpty());
    shot.startForcePlateRecording(6);
    EXPECT_TRUE(shot.getForcePlates()->isEmpty()) << "a second start drops the first start's tracks";
    shot.stopForcePlateRecording();
}

TEST(ShotDevices, PlateTransformMarksThePoseSet) {
    TestPlate plate(0, Rational{1000, 1});
    EXPECT_FALSE(plate.transformSet);
    // A default-constructed matrix is enough: the flag records that a pose was given, not that it
    // differs from the default.
    CamMat4 m;
    plate.setTransform(m);
    EXPECT_TRUE(plate.transformSet);
}

TEST(ShotDevices, BoardBuffersReachTheirTrack) {
    Shot shot;
    ADBoard board(0, "board", 77, Rational{1000, 1});
    shot.setADBoards({&board});
    shot.startADBoardRecording();
    EXPECT_EQ(board.listenerCount(), 1u);
    board.deliver(sample(1000, 5));
    shot.stopADBoardRecording();
    EXPECT_EQ(board.listenerCount(), 0u);
    auto track = shot.getADBoards()->getBuffer(0);
    ASSERT_TRUE(track);
    auto s = std::dynamic_pointer_cast<const AnalogBuffer>(track->getFrame(1));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->deviceId, 5);
    board.deliver(sample(2000, 5)); // after the stop: not recorded
    EXPECT_FALSE(track->getFrame(2));
}

// Two boards deliver from their own threads while the GUI thread starts and
// stops recording over and over: every buffer filed lands in its own board's
// track, and nothing is delivered into a shot that is gone.
TEST(ShotDevices, TwoBoardsRecordIntoTheirOwnTracksWhileRecordingStartsAndStops) {
    ADBoard boardA(0, "A", 0xA1, Rational{1000, 1});
    ADBoard boardB(1, "B", 0xB2, Rational{1000, 1});
    auto shot = std::make_unique<Shot>();
    shot->setADBoards({&boardA, &boardB});

    // Holds both feeders back until both threads exist, so that their deliveries overlap.
    std::atomic<bool> go{false};
    auto feed = [&](ADBoard& board, int32_t serial) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 10000; ++i) board.deliver(sample(int64_t(i) * 1000, serial));
    };
    std::thread ta(feed, std::ref(boardA), 1);
    std::thread tb(feed, std::ref(boardB), 2);
    go = true;
    for (int round = 0; round < 50; ++round) {
        shot->startADBoardRecording();
        std::this_thread::yield();
        shot->stopADBoardRecording();
        // Track t belongs to the board at position t in setADBoards, whose samples carry serial t
        // + 1. The scan runs while both feeders go on delivering, so it relies on no sample being
        // filed once stopADBoardRecording has returned.
        for (int t = 0; t < 2; ++t) {
            auto track = shot->getADBoards()->getBuffer(t);
            ASSERT_TRUE(track);
            for (const auto& s : track->data)
                if (s) {
                    EXPECT_EQ(static_cast<const AnalogBuffer&>(*s).deviceId, t + 1) << "in another board's track";
                }
        }
    }
    // Destroyed while the boards still deliver: its entries leave with it.
    shot->startADBoardRecording();
    // The feeders are joined only after this, so the shot's destructor has to leave both boards'
    // listener lists while deliver() may be running. The boards are declared before the shot and
    // outlive it.
    shot.reset();
    EXPECT_EQ(boardA.listenerCount(), 0u);
    EXPECT_EQ(boardB.listenerCount(), 0u);
    ta.join();
    tb.join();
}
