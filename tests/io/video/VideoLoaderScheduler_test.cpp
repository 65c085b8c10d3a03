#include "io/video/VideoLoaderScheduler.h"

#include "LoaderTestUtil.h"
#include "core/testutil/LogCapture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

std::shared_ptr<ImageRequest> request(DataLoader* loader, int32_t camera, int32_t frame, uint32_t priority = 0) {
    auto r = std::make_shared<ImageRequest>();
    r->loader = loader;
    r->frame.camera = camera;
    r->frame.frame = frame;
    r->priority = priority;
    return r;
}

struct SchedulerTest : ::testing::Test {
    void SetUp() override { clearFrameCache(); }
    void TearDown() override {
        VideoLoaderScheduler::instance().cancelAll();
        clearFrameCache();
    }
};

} // namespace

TEST_F(SchedulerTest, SerialLoaderNeverDecodesTwiceAtOnce) {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    SyntheticLoader serial(0, 32, 32, 100, "serial", false), parallel(1, 32, 32, 100, "parallel", true);
    serial.decodeSleepMs = 15;
    parallel.decodeSleepMs = 15;
    std::vector<std::shared_ptr<ImageRequest>> all;
    for (int f = 0; f < 12; ++f) {
        all.push_back(request(&serial, 0, f));
        all.push_back(request(&parallel, 1, f));
    }
    for (auto& r : all) s.submit(r);
    s.start();
    for (auto& r : all) r->done.wait();
    for (auto& r : all) {
        EXPECT_EQ(r->status, ImageRequest::DONE);
        auto img = std::dynamic_pointer_cast<ImageBuffer>(r->result);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->getVideoFrame().frame, r->frame.frame);
    }
    EXPECT_EQ(serial.maxActive.load(), 1);
    EXPECT_GE(parallel.maxActive.load(), 2);
    EXPECT_EQ(serial.decodes.load(), 12);
    EXPECT_GT(s.getAverageLoadTime(), 0.0);
}

TEST_F(SchedulerTest, QueueOrderPriorityThenCameraThenFrame) {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    SyntheticLoader l(0, 8, 8, 100, "order", false);
    std::vector<std::shared_ptr<ImageRequest>> all = {request(&l, 2, 1, 7), request(&l, 1, 9, 7), request(&l, 1, 3, 7),
                                                      request(&l, 5, 5, 1), request(&l, 9, 8, 0xFFFFFFFFu)};
    for (auto& r : all) s.submit(r);
    s.start();
    for (auto& r : all) r->done.wait();
    // The loader decodes one frame at a time, so its decodes start in queue order
    // (callbacks of consecutive requests may run on different workers in any order).
    // Frames are distinct, so none is served from the cache; the loader decodes as
    // its own camera, so the order is checked by frame.
    const std::vector<int> expected{8, 3, 9, 1, 5};
    std::vector<int> frames;
    std::lock_guard<std::mutex> g(l.orderLock);
    for (const auto& d : l.decodeOrder) frames.push_back(d.second);
    EXPECT_EQ(frames, expected);
}

TEST_F(SchedulerTest, CancelFailAndRestart) {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    s.cancelAll(); // before start: nothing happens
    EXPECT_FALSE(s.isStarted());
    {
        auto l = std::make_unique<SyntheticLoader>(0, 8, 8, 10, "gone");
        auto r = request(l.get(), 0, 1);
        bool called = false;
        r->callbacks.push_back([&](ImageRequest&) { called = true; });
        s.submit(r);
        LogCapture log;
        l.reset(); // the destructor cancels what is queued for it
        EXPECT_EQ(log.count("cancelling request: c = 0, f = 1"), 1);
        EXPECT_EQ(r->status, ImageRequest::CANCELLED);
        r->done.wait();
        EXPECT_FALSE(called);
        EXPECT_EQ(s.queuedCount(), 0u);
    }
    SyntheticLoader l(0, 8, 8, 10, "fail");
    l.throwOn = 4;
    auto beyond = request(&l, 0, 10);  // past the end: nothing decoded
    auto thrown = request(&l, 0, 4);   // the decoder throws
    s.submit(beyond);
    s.submit(thrown);
    s.start();
    s.start(); // no second set of workers
    beyond->done.wait();
    thrown->done.wait();
    for (auto* r : {beyond.get(), thrown.get()}) {
        EXPECT_EQ(r->status, ImageRequest::FAILED);
        auto img = std::dynamic_pointer_cast<ImageBuffer>(r->result);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->getWidth(), 1u);
        EXPECT_EQ(img->getColor(0, 0), (std::array<uint8_t, 3>{0, 0, 0}));
        EXPECT_EQ(img->getVideoFrame().frame, r->frame.frame);
    }
    // The workers carry on after a failure.
    auto ok = request(&l, 0, 2);
    ok->undistort = true;
    s.submit(ok);
    ok->done.wait();
    EXPECT_EQ(ok->status, ImageRequest::DONE);
    EXPECT_TRUE(std::dynamic_pointer_cast<ImageBuffer>(ok->result)->isUndistorted());
    s.cancelAll();
    EXPECT_FALSE(s.isStarted());
    for (int round = 0; round < 20; ++round) { // a stop at once after a start waits for all four
        s.start();
        s.cancelAll();
        EXPECT_FALSE(s.isStarted());
    }
    s.start();
    auto again = request(&l, 0, 3);
    s.submit(again);
    again->done.wait();
    EXPECT_EQ(again->status, ImageRequest::DONE);
}
