// The camera stream reader cutting frames out of the cameras' tracking queues:
// which cameras get a queue, the slot of the oldest image (also for stamps of
// the epoch-based program clock), when a frame counts as complete, what leaves
// the queues, and the rebuild when a camera joins.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/tracking/TrackingNodes.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/ReadCameraStream.h"
#include "io/video/SimulatedCamera.h"
#include "io/video/StreamManager.h"

namespace {

std::shared_ptr<ImageBuffer> imageAt(int64_t t, uint32_t camera) {
    videoframe_t vf;
    vf.camera = camera;
    vf.frame = 0;
    return ImageBuffer::create(4, 4, false, t, vf, FULL, false);
}

// A fresh stream manager (stream rate 50/1) with n cameras.
struct Cameras {
    explicit Cameras(int n) {
        StreamManager::destroyInstance();
        for (int i = 0; i < n; ++i) add();
    }
    ~Cameras() {
        reader.releaseQueues();
        StreamManager::destroyInstance();
    }
    LiveCameraDevice& add() {
        const int i = static_cast<int>(devices.size());
        devices.push_back(std::make_shared<LiveCameraDevice>(i, 0x100 + i, 64, 48, Rational{50, 1}));
        StreamManager::instance()->addCamera(devices.back(), DeviceCallback());
        return *devices.back();
    }
    // Delivers one image to camera i; the number of queues that took it.
    int push(size_t i, int64_t t) { return devices.at(i)->deliver(imageAt(t, uint32_t(i))); }
    ReadCameraStream::Frame read(int64_t lastEnd, Rational rate = Rational{25, 1}) {
        ReadCameraStream::Frame f;
        reader.run(lastEnd, rate, f);
        return f;
    }
    size_t waiting(size_t i) { return reader.queue(i) ? reader.queue(i)->size() : 0; }

    std::vector<std::shared_ptr<LiveCameraDevice>> devices;
    ReadCameraStream reader;
};

std::vector<int64_t> stampsOf(const std::vector<std::shared_ptr<ImageBuffer>>& images) {
    std::vector<int64_t> t;
    for (const auto& i : images) t.push_back(i->timestamp);
    return t;
}

TEST(ReadCameraStreamRun, TheSlotOfTheOldestImage) {
    // P = 10^6 / rate; k = trunc(oldest / P); start = ceil(k P), end = ceil((k+1) P) - 1.
    const struct {
        Rational rate;
        int64_t oldest;
        int64_t start, end;
    } cases[] = {
        {{25, 1}, 1000010, 1000000, 1039999},
        {{25, 1}, 1000000, 1000000, 1039999},
        {{25, 1}, 999999, 960000, 999999},
        // 30000/1001: P = 100100/3 = 33366.67; k = 2 for 100000.
        {{30000, 1001}, 100000, 66734, 100099},
        // Epoch microseconds (2025-12-18): k = 44 150 400 000, far beyond 32 bits.
        {{25, 1}, 1766016000000010, 1766016000000000, 1766016000039999},
        // 30000/1001 at epoch time: k = 52 927 552 447, start and end from
        // Python's exact fractions.
        {{30000, 1001}, 1766016000000010, 1766015999981567, 1766016000014933},
    };
    for (const auto& c : cases) {
        Cameras cams(1);
        cams.reader.setRate(Rational{25, 1});
        cams.read(INT64_MIN); // creates the queue
        ASSERT_EQ(cams.push(0, c.oldest), 1);
        const auto f = cams.read(INT64_MIN, c.rate);
        EXPECT_EQ(f.start, c.start) << c.oldest;
        EXPECT_EQ(f.end, c.end) << c.oldest;
        EXPECT_TRUE(f.gotFrame);
        EXPECT_EQ(stampsOf(f.trackingImages), std::vector<int64_t>{c.oldest});
        EXPECT_EQ(cams.waiting(0), 0u);
    }
}

TEST(ReadCameraStreamRun, CompletenessAndWhatLeavesTheQueues) {
    // Four active cameras at 25 fps; the slot is 1 000 000 - 1 039 999, the
    // next ends at 1 079 999 and the one after at 1 119 999.
    const struct {
        const char* what;
        std::vector<std::vector<int64_t>> images; // per camera, oldest first
        bool gotFrame, nextReady;
        std::vector<size_t> left; // images left per camera
        int32_t delay;
    } cases[] = {
        {"three in the slot, one just past it", {{1000010}, {1000020}, {1000030}, {1050000}}, false, false,
         {1, 1, 1, 1}, 0},
        {"all four in the slot", {{1000010}, {1000020}, {1000030}, {1039999}}, true, false, {0, 0, 0, 0}, 0},
        {"one camera silent, one newest image beyond the next slot", {{1000010}, {1000020}, {1000030, 1090000}, {}},
         false, false, {1, 1, 2, 0}, 1},
        {"the newest images all past the next slot",
         {{1000010, 1085000}, {1000020, 1085000}, {1000030, 1085000}, {1085000}}, true, true, {1, 1, 1, 1}, 1},
        {"oldest and newest of one camera beyond the next slot: they count twice, half the cameras",
         {{1000010}, {1000020}, {1000030}, {1125000, 1200000}}, true, false, {0, 0, 0, 2}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cameras cams(4);
        cams.reader.setRate(Rational{25, 1});
        cams.read(INT64_MIN);
        for (size_t i = 0; i < 4; ++i)
            for (int64_t t : c.images[i]) ASSERT_EQ(cams.push(i, t), 1);
        const auto f = cams.read(INT64_MIN);
        EXPECT_EQ(f.start, 1000000);
        EXPECT_EQ(f.end, 1039999);
        EXPECT_EQ(f.gotFrame, c.gotFrame);
        EXPECT_EQ(f.nextReady, c.nextReady);
        EXPECT_EQ(f.delay, c.delay);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cams.waiting(i), c.left[i]) << "camera " << i;
    }
}

TEST(ReadCameraStreamRun, OldImagesAreDroppedAndAnEmptyReadWritesNothing) {
    Cameras cams(2);
    cams.reader.setRate(Rational{25, 1});
    ReadCameraStream::Frame f;
    f.start = 7;
    f.end = 8;
    f.delay = 9;
    cams.reader.run(INT64_MIN, Rational{25, 1}, f);
    EXPECT_FALSE(f.gotFrame);
    EXPECT_FALSE(f.nextReady);
    EXPECT_EQ(f.start, 7); // nothing waits: the slot is not written
    EXPECT_EQ(f.delay, 9);

    cams.push(0, 1039999); // equal to the last end: dropped
    cams.push(1, 1039999);
    cams.push(1, 1040000); // one microsecond later: stays
    f = cams.read(1039999);
    EXPECT_EQ(cams.waiting(0), 0u);
    EXPECT_EQ(f.start, 1040000);
    EXPECT_EQ(f.end, 1079999);
    // Camera 0's queue is empty but active: one image for two cameras.
    EXPECT_FALSE(f.gotFrame);
    EXPECT_EQ(cams.waiting(1), 1u);
}

TEST(ReadCameraStreamRun, StreamKindsAndFlagsChooseCamerasAndLists) {
    Cameras cams(0);
    LiveCameraDevice& plain = cams.add();     // kind 0
    LiveCameraDevice& second = cams.add();    // kind 1
    LiveCameraDevice& both = cams.add();      // kind 2, device flag set
    LiveCameraDevice& switched = cams.add();  // kind 0, device flag cleared
    LiveCameraDevice& unknown = cams.add();   // kind 3
    LiveCameraDevice& uncalibrated = cams.add(); // kind 2 without extrinsics
    second.streamKind = 1;
    both.streamKind = 2;
    switched.deviceFlag = false;
    unknown.streamKind = 3;
    uncalibrated.streamKind = 2;
    Camera noPose("uncalibrated");
    noPose.hasExtrinsics = false;
    uncalibrated.setCalibration(noPose, false, true);

    cams.reader.setRate(Rational{25, 1});
    cams.read(INT64_MIN);
    const bool expectQueue[] = {true, true, true, false, false, false};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(cams.reader.queue(i) != nullptr, expectQueue[i]) << i;
    const auto q = cams.reader.queue(0);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->name(), "trackingQueue" + std::to_string(ReadCameraStream::queueGeneration() - 1) + "-0");
    EXPECT_TRUE(q->flag);
    EXPECT_EQ(q->capacity, 20);
    EXPECT_EQ(q->dutyTo().num, 1); // 50 fps streams read at 25: every second image
    EXPECT_EQ(q->dutyTo().den, 2);
    EXPECT_EQ(plain.trackingQueueCount(), 1u);
    EXPECT_EQ(plain.recordingQueueCount(), 0u);
    EXPECT_FALSE(plain.hasRecordingQueue());

    cams.push(0, 1000100);
    cams.push(1, 1000200);
    cams.push(2, 1000300);
    auto f = cams.read(INT64_MIN);
    EXPECT_EQ(stampsOf(f.trackingImages), (std::vector<int64_t>{1000100, 1000300}));
    EXPECT_EQ(stampsOf(f.secondaryImages), (std::vector<int64_t>{1000200, 1000300}));
    // The kind-2 image counts in both lists: four entries for three active
    // queues is not a complete frame, and every image stays queued.
    EXPECT_FALSE(f.gotFrame);
    EXPECT_EQ(cams.waiting(2), 1u);

    // A kind-2 camera whose device flag is cleared stays active and feeds only
    // the second list.
    both.deviceFlag = false;
    cams.push(0, 1040100);
    cams.push(1, 1040200);
    cams.push(2, 1040300);
    f = cams.read(1039999);
    EXPECT_TRUE(f.gotFrame);
    EXPECT_EQ(stampsOf(f.trackingImages), std::vector<int64_t>{1040100});
    EXPECT_EQ(stampsOf(f.secondaryImages), (std::vector<int64_t>{1040200, 1040300}));
}

TEST(ReadCameraStreamRun, ANewCameraRebuildsEveryQueueUnderANewGeneration) {
    Cameras cams(2);
    cams.reader.setRate(Rational{25, 1});
    cams.read(INT64_MIN);
    const uint32_t generation = ReadCameraStream::queueGeneration();
    const auto before = cams.reader.queue(0);
    cams.push(0, 5000);
    cams.add();
    cams.read(INT64_MIN);
    EXPECT_EQ(ReadCameraStream::queueGeneration(), generation + 1);
    ASSERT_EQ(cams.reader.queueCount(), 3u);
    EXPECT_NE(cams.reader.queue(0), before);
    EXPECT_EQ(cams.reader.queue(2)->name(), "trackingQueue" + std::to_string(generation) + "-2");
    for (const auto& d : cams.devices) EXPECT_EQ(d->trackingQueueCount(), 1u);
    // The old queue is no longer fed.
    cams.push(0, 6000);
    EXPECT_EQ(before->size(), 1u);

    cams.reader.releaseQueues();
    EXPECT_EQ(cams.reader.queueCount(), 0u);
    for (const auto& d : cams.devices) EXPECT_EQ(d->trackingQueueCount(), 0u);
}

TEST(ReadCameraStreamRun, EveryQueuedImageWakesTheOwner) {
    struct Owner : TrackingControllerRT {
        void finish() override {}
        void start(bool) override {}
        void setCameraReadingRate(double) override {}
    } owner;
    Cameras cams(2);
    cams.reader.owner = &owner;
    cams.reader.setRate(Rational{25, 1});
    cams.read(INT64_MIN);
    cams.push(0, 10);
    cams.push(1, 20);
    cams.push(1, 30);
    EXPECT_EQ(owner.controllerWakeup.count(), 3);
    EXPECT_EQ(cams.reader.newImage().count(), 0);
}

TEST(ReadCameraStreamRun, RegionsOfInterestByActorId) {
    rec_test::SimulatedCamera cam(rec_test::SimulatedCameraOptions{});
    LiveCameraDevice plain(1, 0x300, 8, 8, Rational{25, 1});
    EXPECT_TRUE(cam.supportsRois());
    EXPECT_FALSE(plain.supportsRois());
    cam.setRoi(10, 0.1f, 0.2f, 0.3f, 0.4f, 0); // the actor with id 10, not a highlight
    cam.setRoi(3, 0.5f, 0.5f, 0.25f, 0.125f, 0);
    cam.setRoi(3, 0.5f, 0.5f, 0.5f, 0.25f, 1); // replaces
    std::vector<std::pair<uint32_t, LiveCameraDevice::Roi>> rois;
    cam.getRois(rois);
    ASSERT_EQ(rois.size(), 2u);
    EXPECT_EQ(rois[0].first, 3u);
    EXPECT_EQ(rois[0].second.width, 0.5f);
    EXPECT_EQ(rois[0].second.flag, 1);
    EXPECT_EQ(rois[1].first, 10u);
    EXPECT_EQ(rois[1].second.y, 0.2f);
    cam.removeRoi(10);
    cam.removeRoi(99); // unknown: nothing
    cam.getRois(rois);
    ASSERT_EQ(rois.size(), 1u);
    EXPECT_EQ(rois[0].first, 3u);
}

TEST(ReadCameraStreamRun, SteppedCamerasWithJitterAndADroppedFrame) {
    // Four simulated cameras at 50 fps read at 25, stamped on the epoch-based
    // clock in the middle of each slot with up to 3 ms of jitter; camera 2
    // drops frame 4. Frames are read after every round of pushes.
    StreamManager::destroyInstance();
    std::vector<std::shared_ptr<rec_test::SimulatedCamera>> cams;
    for (int i = 0; i < 4; ++i) {
        rec_test::SimulatedCameraOptions o;
        o.number = i;
        o.id = 0x200 + uint64_t(i);
        o.width = 8;
        o.height = 8;
        o.kind = rec_test::FrameKind::RgbAtLevel;
        cams.push_back(std::make_shared<rec_test::SimulatedCamera>(o));
        StreamManager::instance()->addCamera(cams.back(), DeviceCallback());
    }
    ReadCameraStream reader;
    reader.setRate(Rational{25, 1});
    ReadCameraStream::Frame f;
    reader.run(INT64_MIN, Rational{25, 1}, f);
    EXPECT_FALSE(f.gotFrame);

    const int64_t t0 = 1766016000000000 + 20000;
    const int jitter[4][3] = {{-3000, 1000, 2900}, {2500, -2800, 0}, {-1500, 3000, -2000}, {700, -700, 1800}};
    struct Read {
        int afterRound;
        int64_t start;
        size_t images;
    };
    std::vector<Read> reads;
    int64_t lastEnd = INT64_MIN;
    for (int n = 0; n < 10; ++n) {
        for (int i = 0; i < 4; ++i)
            if (!(i == 2 && n == 4)) { ASSERT_EQ(cams[size_t(i)]->step(t0 + n * 40000 + jitter[i][n % 3]), 1); }
        for (;;) {
            reader.run(lastEnd, Rational{25, 1}, f);
            if (!f.gotFrame) break;
            reads.push_back({n, f.start, f.trackingImages.size()});
            for (const auto& image : f.trackingImages) {
                EXPECT_GE(image->timestamp, f.start);
                EXPECT_LE(image->timestamp, f.end);
            }
            lastEnd = f.end;
        }
    }
    // Every frame once, in time order; the frame camera 2 dropped goes out
    // with three images as soon as the next frame shows it will not come.
    ASSERT_EQ(reads.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(reads[size_t(n)].start, t0 - 20000 + n * 40000);
        EXPECT_EQ(reads[size_t(n)].images, n == 4 ? 3u : 4u);
        EXPECT_EQ(reads[size_t(n)].afterRound, n == 4 ? 5 : n);
    }
    reader.releaseQueues();
    StreamManager::destroyInstance();
}

} // namespace
