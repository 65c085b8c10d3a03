#include "io/video/StreamManager.h"

#include "LoaderTestUtil.h"
#include "core/graph/FrameStatistics.h"
#include "core/misc/VellimException.h"
#include "io/video/ReadCameraStream.h"

#include <gtest/gtest.h>

TEST(StreamManager, LifecycleRateAndEmptyState) {
    StreamManager::destroyInstance();
    std::vector<Device*> devices;
    EXPECT_FALSE(StreamManager::getCameraDevices(devices));
    StreamManager* m = StreamManager::instance();
    EXPECT_EQ(streamFrameRate(), (Rational{50, 1}));
    EXPECT_EQ(FrameStatsRegistry::streamFrameRate(), (Rational{50, 1}));
    EXPECT_EQ(StreamManager::instance(), m);
    EXPECT_TRUE(StreamManager::getCameraDevices(devices));
    EXPECT_TRUE(devices.empty());
    std::vector<std::shared_ptr<ImageBuffer>> images{nullptr};
    EXPECT_EQ(m->getImageSet(images, true), 0);
    EXPECT_TRUE(images.empty());
    EXPECT_EQ(m->getImageSet(images, false), 0);
    EXPECT_TRUE(m->stopAllDevices());

    const int64_t signals = streamConnectSignalCount();
    m->requestCamera(5, 1);
    m->requestCamera(5, 1);
    EXPECT_EQ(m->requestCount(), 1u);
    EXPECT_EQ(streamConnectSignalCount(), signals + 1);
    m->requestCamera(5, 2);
    EXPECT_EQ(m->requestCount(), 2u);

    // Registered devices go with the manager; a new one starts empty.
    auto cam = std::make_shared<SyntheticLoader>(0, 8, 8, 1, "live");
    m->addCamera(cam, [](const std::shared_ptr<Buffer>&) {});
    EXPECT_EQ(cam->imageCallbacks().size(), 1u);
    StreamManager::destroyInstance();
    EXPECT_EQ(cam->imageCallbacks().size(), 0u);
    StreamManager* fresh = StreamManager::instance();
    EXPECT_EQ(fresh->deviceCount(0), 0u);
    EXPECT_EQ(fresh->requestCount(), 0u);
}

TEST(StreamManager, FramerateSubdivision) {
    StreamManager::instance();
    struct Case {
        Rational requested, rate, factor;
    };
    const Case cases[] = {{{50, 1}, {50, 1}, {1, 1}},   {{49, 1}, {25, 1}, {1, 2}}, {{25, 1}, {25, 1}, {1, 2}},
                          {{30, 1}, {25, 1}, {1, 2}},   {{60, 1}, {50, 1}, {1, 1}}, {{7, 1}, {25, 4}, {1, 8}},
                          {{1, 1000}, {50, 9999}, {1, 1}}};
    for (const Case& c : cases) {
        Rational factor{0, 0};
        EXPECT_EQ(StreamManager::getFramerate(c.requested, &factor), c.rate) << c.requested.num;
        EXPECT_EQ(factor, c.factor) << c.requested.num;
    }
}

TEST(StreamManager, TimestampModesAndStartTime) {
    StreamManager* m = StreamManager::instance();
    if (streamStartTime() == 0) {
        for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(StreamManager::convertTimestamp(1234, mode), 1234);
    }
    try {
        StreamManager::convertTimestamp(1, 4);
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_NE(std::string(e.what()).find("invalid timestamp mode 4"), std::string::npos);
    }
    EXPECT_TRUE(m->initStartTime());
    const int64_t start = streamStartTime();
    EXPECT_NE(start, 0);
    EXPECT_EQ(start % 1000000, 0);
    EXPECT_EQ(StreamManager::convertTimestamp(start + 5, 3), 5);
    EXPECT_EQ(FrameStatsRegistry::streamStartTime(), start);
    EXPECT_LE(streamLocalMidnight(), start);
    EXPECT_GT(streamLocalMidnight(), start - int64_t(26) * 3600 * 1000000);
    EXPECT_TRUE(m->isRunning());
    EXPECT_TRUE(m->initStartTime());
    EXPECT_EQ(streamStartTime(), start); // set once
}

TEST(ReadCameraStream, QueuesCallbacksAndDetach) {
    struct Cam : StreamConsumerCamera {
        int changes = 0;
        void consumersChanged(bool active) override { changes += active ? 100 : 1; }
    } cam;
    ReadCameraStream reader;
    auto queue = std::make_shared<BufferQueue>("trackingQueue0-0");
    reader.addReader(&cam, queue);
    EXPECT_EQ(cam.consumers().size(), 1u);
    EXPECT_EQ(ReadCameraStream::queueFront(*queue), nullptr);
    auto a = ImageBuffer::create(2, 2, false, 10, videoframe_t(), FULL, false);
    auto b = ImageBuffer::create(2, 2, false, 20, videoframe_t(), FULL, false);
    queue->push(a);
    queue->push(b);
    EXPECT_EQ(reader.newImage().count(), 2);
    EXPECT_EQ(ReadCameraStream::queueFront(*queue), a);
    EXPECT_EQ(queue->back(), b);
    EXPECT_EQ(queue->takeOldest(), a);
    StreamManager::instance();
    reader.setRate(Rational{25, 1});
    reader.disconnectAll();
    EXPECT_TRUE(cam.consumers().empty());
    EXPECT_EQ(cam.changes, 1);
    EXPECT_TRUE(reader.readers().empty());
}
