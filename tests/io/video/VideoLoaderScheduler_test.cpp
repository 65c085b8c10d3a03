#include "io/video/VideoLoaderScheduler.h"

#include "LoaderTestUtil.h"
#include "core/testutil/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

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

// A loader whose decodes stop on a latch the test opens, with state of its own
// that its decodes read (as a real loader's demuxer or file mapping) and that
// tells when it is gone.
class LatchedLoader : public VideoLoader {
public:
    struct Events {
        VellimSemaphore entered{0};     // a latched decode has begun
        VellimSemaphore release{0};     // one count lets one latched decode go on
        VellimSemaphore membersGone{0}; // the loader's own members were destroyed
        std::atomic<int> decodes{0};
        int32_t unlatchedFrame = -1;    // decodes at once
        // Whether the last decode's image work ran on its worker alone, when
        // it began and after the latch.
        std::atomic<bool> serialOnEntry{false}, serialAfterLatch{false};
    };
    LatchedLoader(int32_t camera, Events& events, bool concurrent)
        : VideoLoader(camera, 0), events_(events), concurrent_(concurrent), state_(events) {
        width = 4;
        height = 4;
        setFrameCount(100);
        setFilePath("latched");
        setFramerate(Rational{25, 1});
        setOpen(true);
    }
    // As every loader: its members stay until no worker decodes for it.
    ~LatchedLoader() override { withdrawRequests(); }

    bool open(const std::string&) override { return true; }
    void close() override { setOpen(false); }
    const char* getLoaderName() override { return "Latched"; }
    bool canDecodeConcurrently() override { return concurrent_; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override {
        events_.serialOnEntry = imageWorkIsSerial();
        if (frame.frame != events_.unlatchedFrame) {
            events_.entered.signal();
            events_.release.wait();
        }
        events_.serialAfterLatch = imageWorkIsSerial();
        ++events_.decodes;
        auto img = ImageBuffer::create(width, height, false, frameTimestamp(frame.frame), frame, level, false);
        std::memset(img->getCpuDataForWriting(), state_.value, size_t(width) * height * 3);
        img->setHasData(true);
        return img;
    }

private:
    struct State {
        explicit State(Events& e) : events(e) {}
        ~State() { events.membersGone.signal(); }
        Events& events;
        uint8_t value = 42;
    };
    Events& events_;
    bool concurrent_;
    State state_;
};

struct LoaderWithdrawal : SchedulerTest {
    LatchedLoader::Events ev;
    std::unique_ptr<LatchedLoader> loader;
    std::shared_ptr<ImageRequest> running, queued;

    // A serial loader with frame 1 inside its decode on a worker and frame 2
    // queued behind it.
    void decodeOneAndQueueOne() {
        VideoLoaderScheduler::instance().start();
        loader = std::make_unique<LatchedLoader>(0, ev, false);
        running = request(loader.get(), 0, 1);
        queued = request(loader.get(), 0, 2);
        VideoLoaderScheduler::instance().submit(running);
        ev.entered.wait();
        VideoLoaderScheduler::instance().submit(queued);
    }
};

// A worker keeps its image work on its own core, until someone starts to wait
// for the image it decodes: from then on that work takes OpenCV's pool.
TEST_F(LoaderWithdrawal, AnImageSomeoneWaitsForTakesThePoolFromThenOn) {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    s.start();
    loader = std::make_unique<LatchedLoader>(0, ev, false);
    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "awaited during the decode" : "nobody waits");
        auto r = request(loader.get(), 0, awaited ? 2 : 1);
        s.submit(r);
        ev.entered.wait();
        EXPECT_TRUE(ev.serialOnEntry.load());
        if (awaited) r->awaited = true;
        ev.release.signal();
        r->done.wait();
        EXPECT_EQ(r->status, ImageRequest::DONE);
        EXPECT_EQ(ev.serialAfterLatch.load(), !awaited);
    }
    // The worker's next image is its own core's again.
    ev.unlatchedFrame = 3;
    auto next = request(loader.get(), 0, 3);
    s.submit(next);
    next->done.wait();
    EXPECT_TRUE(ev.serialOnEntry.load());
    EXPECT_TRUE(ev.serialAfterLatch.load());
}

TEST_F(LoaderWithdrawal, DestructionWaitsForTheDecodeAWorkerRunsAndCancelsTheRest) {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    // Serial: while the first frame decodes, the second stays queued.
    decodeOneAndQueueOne();

    VellimSemaphore destroyed{0};
    std::thread destroyer([&] {
        loader.reset();
        destroyed.signal();
    });
    // The queued frame is withdrawn first, while the loader's own members,
    // which the worker inside the decode uses, are still there.
    queued->done.wait();
    EXPECT_EQ(queued->status, ImageRequest::CANCELLED);
    EXPECT_EQ(ev.membersGone.count(), 0) << "the loader went while a worker decoded for it";
    EXPECT_EQ(destroyed.count(), 0);

    ev.release.signal();
    destroyer.join();
    // All the worker did for the loader had ended when its destructor returned.
    EXPECT_EQ(running->done.count(), 1);
    EXPECT_EQ(running->status, ImageRequest::DONE);
    auto img = std::dynamic_pointer_cast<ImageBuffer>(running->result);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->getColor(0, 0), (std::array<uint8_t, 3>{42, 42, 42}));
    EXPECT_EQ(ev.decodes.load(), 1);
    EXPECT_EQ(s.queuedCount(), 0u);
}

TEST_F(LoaderWithdrawal, DestructionInAWorkersCallbackWaitsForTheOtherWorkersOnly) {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    s.start();
    ev.unlatchedFrame = 1;
    loader = std::make_unique<LatchedLoader>(0, ev, true);
    // One worker stays inside the decode of frame 2 while another decodes
    // frame 1, whose callback destroys the loader: that destructor cannot wait
    // for its own worker, only for the other one.
    auto latched = request(loader.get(), 0, 2), unlatched = request(loader.get(), 0, 1);
    VellimSemaphore inCallback{0};
    bool otherEndedFirst = false;
    unlatched->callbacks.push_back([&](ImageRequest&) {
        inCallback.signal();
        loader.reset();
        otherEndedFirst = latched->done.count() == 1;
    });
    s.submit(latched);
    ev.entered.wait();
    s.submit(unlatched);
    inCallback.wait();
    ev.release.signal();
    unlatched->done.wait();
    latched->done.wait();
    EXPECT_EQ(unlatched->status, ImageRequest::DONE);
    EXPECT_EQ(latched->status, ImageRequest::DONE);
    EXPECT_TRUE(otherEndedFirst) << "the destructor returned while another worker decoded for the loader";
    EXPECT_EQ(loader, nullptr);
}

TEST_F(LoaderWithdrawal, DestructionWhileTheSchedulerStopsEndsBoth) {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    decodeOneAndQueueOne();
    // The stop ends what is queued and then waits for the workers, one of
    // which is inside the decode; the loader goes meanwhile.
    std::thread stopper([&] { s.cancelAll(); });
    queued->done.wait();
    std::thread destroyer([&] { loader.reset(); });
    ev.release.signal();
    destroyer.join();
    stopper.join();
    EXPECT_EQ(running->done.count(), 1);
    EXPECT_EQ(running->status, ImageRequest::DONE);
    EXPECT_EQ(queued->status, ImageRequest::CANCELLED);
    EXPECT_EQ(ev.membersGone.count(), 1);
    EXPECT_FALSE(s.isStarted());
}

} // namespace
