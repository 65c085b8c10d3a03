// A streaming camera's recording queues: which images each queue takes, the
// maximum length, closing and stopping a queue, a camera that dies, and the
// stream manager's device and sync-device lists.
#include <gtest/gtest.h>

#include "core/image/ImageBuffer.h"
#include "core/misc/Clock.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/StreamManager.h"

namespace {

std::shared_ptr<ImageBuffer> imageAt(int64_t t, int frame) {
    videoframe_t vf;
    vf.camera = 0;
    vf.frame = frame;
    return ImageBuffer::create(8, 8, false, t, vf, FULL, false);
}

TEST(LiveCameraDevice, RecordingQueuesTakeImagesFromTheirStartTimeUpToTheirLength) {
    LiveCameraDevice camera(0, 0x42, 64, 48, Rational{25, 1});
    auto early = camera.createRecordingQueue("recording-camera0", 1000, 5, false, Rational{25, 1});
    auto late = camera.createRecordingQueue("other", 50000, 5, false, Rational{25, 1});
    late->setMaxLength(2);
    EXPECT_TRUE(camera.hasRecordingQueue());
    EXPECT_EQ(early->getSource(), &camera);
    EXPECT_FALSE(early->flag);
    EXPECT_EQ(early->dutyTo().num, early->dutyTo().den);

    const struct {
        int64_t t;
        int taken;
    } steps[] = {{0, 0}, {1000, 1}, {40000, 1}, {50000, 2}, {90000, 2}, {130000, 1}};
    int frame = 0;
    for (const auto& s : steps) EXPECT_EQ(camera.deliver(imageAt(s.t, frame++)), s.taken) << s.t;
    EXPECT_EQ(early->size(), 5u);
    EXPECT_EQ(late->size(), 2u); // full: the third image was refused
    EXPECT_EQ(early->pop(true)->timestamp, 1000);

    // Closed queues and queues told to stop take nothing more.
    early->setStartTime(BufferQueue::CLOSED);
    EXPECT_TRUE(early->isClosed());
    camera.stopFeeding(*late);
    EXPECT_FALSE(camera.isFeeding(*late));
    EXPECT_EQ(camera.deliver(imageAt(200000, frame++)), 0);
    EXPECT_EQ(early->size(), 4u);

    camera.removeRecordingQueue(early.get());
    camera.removeRecordingQueue(late.get());
    EXPECT_FALSE(camera.hasRecordingQueue());
    EXPECT_EQ(late->getSource(), nullptr);
}

TEST(LiveCameraDevice, ADeadCameraFeedsNoQueue) {
    LiveCameraDevice camera(1, 0x43, 64, 48, Rational{25, 1});
    auto q = camera.createRecordingQueue("recording-camera1", 0, 5, false, Rational{25, 1});
    EXPECT_TRUE(camera.isFeeding(*q));
    camera.setAlive(false);
    EXPECT_FALSE(camera.isFeeding(*q));
    EXPECT_EQ(camera.deliver(imageAt(10, 0)), 0);
    EXPECT_EQ(q->size(), 0u);
    camera.calibrationChecked = camera.calibrationInaccurate = true;
    EXPECT_TRUE(camera.reportsInaccurateCalibration());
    camera.calibrationMode = 1;
    EXPECT_FALSE(camera.reportsInaccurateCalibration());
}

TEST(LiveCameraDevice, TheStreamManagerListsCamerasAndSyncDevices) {
    struct Sync : SyncDevice {
        uint64_t getId() override { return 9; }
        bool startStop() override { return true; }
    };
    StreamManager::destroyInstance();
    auto camera = std::make_shared<LiveCameraDevice>(0, 0x44, 64, 48, Rational{30, 1});
    StreamManager::instance()->addCamera(camera, DeviceCallback());
    StreamManager::instance()->addSyncDevice(std::make_shared<Sync>());
    EXPECT_EQ(StreamManager::instance()->cameraDevice(0), camera);
    EXPECT_EQ(StreamManager::instance()->cameraDevice(1), nullptr);
    ASSERT_TRUE(StreamManager::instance()->syncDevice(0));
    EXPECT_EQ(StreamManager::instance()->syncDevice(0)->getId(), 9u);
    EXPECT_EQ(StreamManager::instance()->syncDevice(1), nullptr);
    StreamManager::setStreamFrameRate(Rational{30, 1});
    EXPECT_EQ(streamFrameRate().num, 30);
    // A grouping pass of the Clock Manager holds a copy of the camera list while it
    // runs; joining the manager first makes the count below the manager's alone.
    stopClockManager();
    StreamManager::destroyInstance();
    EXPECT_EQ(camera.use_count(), 1);
}

} // namespace

namespace {

// Every change a consumer of many queues waits for runs the queue's waker.
TEST(LiveCameraDevice, EveryChangeARecorderWaitsForWakesIt) {
    const struct {
        const char* change;
        void (*apply)(LiveCameraDevice&, BufferQueue&);
    } changes[] = {
        {"an image arrives", [](LiveCameraDevice& c, BufferQueue&) { c.deliver(imageAt(2000, 0)); }},
        {"the queue closes", [](LiveCameraDevice&, BufferQueue& q) { q.setStartTime(BufferQueue::CLOSED); }},
        {"the camera stops feeding it", [](LiveCameraDevice& c, BufferQueue& q) { c.stopFeeding(q); }},
        {"the camera dies", [](LiveCameraDevice& c, BufferQueue&) { c.setAlive(false); }},
    };
    for (const auto& ch : changes) {
        LiveCameraDevice camera(0, 0x43, 64, 48, Rational{25, 1});
        auto queue = camera.createRecordingQueue("recording-camera0", 1000, 5, false, Rational{25, 1});
        int woken = 0;
        EXPECT_FALSE(queue->hasWaker());
        queue->setWaker([&] { ++woken; });
        EXPECT_TRUE(queue->hasWaker());
        ch.apply(camera, *queue);
        EXPECT_EQ(woken, 1) << ch.change;
    }
    // An image the queue does not take (before its start) wakes nobody.
    LiveCameraDevice camera(0, 0x44, 64, 48, Rational{25, 1});
    auto queue = camera.createRecordingQueue("recording-camera0", 1000, 5, false, Rational{25, 1});
    int woken = 0;
    queue->setWaker([&] { ++woken; });
    camera.deliver(imageAt(0, 0));
    EXPECT_EQ(woken, 0);
}

} // namespace
