#include "io/video/FrameReadAhead.h"

#include "LoaderTestUtil.h"
#include "io/video/VideoLoaderScheduler.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Spins until the condition holds: the events waited for here are state
// changes of other threads that have no notification of their own.
template <class F> void waitUntil(F done) {
    while (!done()) std::this_thread::yield();
}

// A serial loader whose decodes wait at a gate until the test opens it, so that
// exactly one frame is being decoded while the others stay queued.
class GatedLoader : public SyntheticLoader {
public:
    explicit GatedLoader(int32_t camera) : SyntheticLoader(camera, 64, 48, 40, "gated", false) {}
    // The gate must outlive a decode that waits at it: nothing decodes for this
    // loader once the read-ahead forgot it.
    ~GatedLoader() override { FrameReadAhead::instance().forget(this); }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override {
        {
            std::unique_lock<std::mutex> l(m);
            ++started;
            cv.notify_all();
            cv.wait(l, [&] { return open; });
        }
        return SyntheticLoader::decodeFrame(frame, level);
    }
    void waitStarted(int n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return started >= n; });
    }
    void openGate() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    int startedCount() {
        std::lock_guard<std::mutex> l(m);
        return started;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int started = 0;
};

// What a shot is to the read-ahead: the owner that keeps its loaders alive.
struct Owner {
    std::unique_ptr<GatedLoader> loader;
    explicit Owner(int camera) : loader(new GatedLoader(camera)) {}
};

struct ReadAheadTest : ::testing::Test {
    void SetUp() override {
        clearFrameCache();
        FrameReadAhead::instance().start();
    }
    void TearDown() override {
        FrameReadAhead::instance().stop();
        clearFrameCache();
    }
};

std::vector<uint8_t> pixels(const std::shared_ptr<ImageBuffer>& image) {
    std::vector<uint8_t> out;
    if (!image) return out;
    cv::Mat m = image->convertToOpenCV();
    for (int y = 0; y < m.rows; ++y) out.insert(out.end(), m.ptr<uint8_t>(y), m.ptr<uint8_t>(y) + m.cols * m.elemSize());
    return out;
}

} // namespace

TEST_F(ReadAheadTest, NextFramesOfEveryCameraWaitInTheCacheInThePaintsForm) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    auto owner = std::make_shared<int>(0);
    SyntheticLoader a(0, 64, 48, 30, "a"), b(1, 64, 48, 30, "b");
    ra.show(owner, {{&a, 0}, {&b, 0}}, true, FULL, &a);
    const int depth = ra.depth();
    ASSERT_GE(depth, 2);
    EXPECT_TRUE(a.isFrameCached(0, true, FULL)); // waited for
    waitUntil([&] { return ra.pendingCount() == 0; });
    for (SyntheticLoader* l : {&a, &b})
        for (int f = 0; f <= depth; ++f) {
            EXPECT_TRUE(l->isFrameCached(f, true, FULL)) << l->getFilename() << " frame " << f;
            EXPECT_FALSE(l->isFrameCached(f, false, FULL)); // only the form asked for
        }
    EXPECT_FALSE(a.isFrameCached(depth + 1, true, FULL));
    EXPECT_EQ(ra.readyCount(), size_t(2 * depth));

    // The paint of the next frame finds it decoded once, ahead, and gets what a
    // direct decode gives.
    ra.show(owner, {{&a, 1}, {&b, 1}}, true, FULL, &a);
    auto shown = a.getImage(videoframe_t{0, 1}, true, FULL, true);
    auto decodesOfFrame1 = [&] {
        std::lock_guard<std::mutex> g(a.orderLock);
        return std::count(a.decodeOrder.begin(), a.decodeOrder.end(), std::make_pair(0, 1));
    };
    EXPECT_EQ(decodesOfFrame1(), 1);
    auto direct = a.getImage(videoframe_t{0, 1}, true, FULL, false);
    ASSERT_TRUE(shown && direct);
    EXPECT_TRUE(shown->isUndistorted());
    EXPECT_EQ(pixels(shown), pixels(direct));

    // Frames shown two apart, twice in a row: the frames after them are read
    // two apart too (after one uneven step, the next ones in turn).
    waitUntil([&] { return ra.pendingCount() == 0; });
    ra.show(owner, {{&a, 3}, {&b, 3}}, true, FULL, &a);
    waitUntil([&] { return ra.pendingCount() == 0; });
    EXPECT_TRUE(a.isFrameCached(3 + depth, true, FULL));
    EXPECT_FALSE(a.isFrameCached(4 + depth, true, FULL));
    ra.show(owner, {{&a, 5}, {&b, 5}}, true, FULL, &a);
    waitUntil([&] { return ra.pendingCount() == 0; });
    EXPECT_TRUE(a.isFrameCached(5 + 2 * depth, true, FULL));
    EXPECT_FALSE(a.isFrameCached(6 + 2 * depth, true, FULL));
    // Frames passed by are dropped.
    EXPECT_FALSE(a.isFrameCached(2, true, FULL));

    // The last frames of the shot: nothing beyond it is asked for.
    ra.show(owner, {{&a, 29}}, true, FULL, &a);
    waitUntil([&] { return ra.pendingCount() == 0; });
    EXPECT_TRUE(a.isFrameCached(29, true, FULL));
}

TEST_F(ReadAheadTest, WithoutPlaybackNothingIsReadAhead) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    ra.stop();
    SyntheticLoader a(0, 32, 32, 10);
    ra.show(std::make_shared<int>(0), {{&a, 0}}, false, FULL, &a);
    EXPECT_EQ(ra.pendingCount(), 0u);
    EXPECT_EQ(a.decodes.load(), 0);
    EXPECT_EQ(frameCacheEntryCount(), 0);
}

// Each way reading ahead must end: playback stops, the shot closes (its last
// holder lets go and playback stops), another shot opens, the loader goes. One
// frame is being decoded and the others are queued when it happens; afterwards
// the queued ones were never decoded, the frames read ahead are freed and a
// closed shot is gone.
TEST_F(ReadAheadTest, ReadingAheadEndsAndFreesItsFrames) {
    enum class End { PlaybackStops, ShotCloses, OtherShotOpens, LoaderGoes };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"playback stops", End::PlaybackStops},
                 {"the shot closes", End::ShotCloses},
                 {"another shot opens", End::OtherShotOpens},
                 {"the loader goes", End::LoaderGoes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReadAhead& ra = FrameReadAhead::instance();
        ra.start();
        clearFrameCache();
        auto first = std::make_shared<Owner>(0);
        auto second = std::make_shared<Owner>(1);
        second->loader->openGate();
        std::weak_ptr<Owner> watch = first;
        GatedLoader* loader = first->loader.get();
        ra.show(first, {{loader, 0}}, false, FULL);
        loader->waitStarted(1); // frame 0 is being decoded, the frames after it are queued
        ASSERT_GE(ra.pendingCount(loader), 3u);

        std::thread ending([&] {
            switch (c.end) {
            case End::PlaybackStops: ra.stop(); break;
            case End::ShotCloses:
                first.reset();
                ra.stop();
                break;
            case End::OtherShotOpens:
                first.reset();
                ra.show(second, {{second->loader.get(), 0}}, false, FULL);
                break;
            case End::LoaderGoes: first->loader.reset(); break;
            }
        });
        // The queued frames are cancelled before the one being decoded may end.
        waitUntil([&] { return ra.pendingCount(loader) <= 1; });
        EXPECT_EQ(loader->startedCount(), 1);
        loader->openGate();
        ending.join();

        EXPECT_EQ(ra.pendingCount(loader), 0u);
        if (c.end == End::ShotCloses || c.end == End::OtherShotOpens)
            EXPECT_TRUE(watch.expired()) << "the closed shot is still held";
        if (auto held = watch.lock())
            if (held->loader) {
                EXPECT_EQ(held->loader->startedCount(), 1) << "a frame was decoded after reading ahead ended";
                for (int f = 0; f < 40; ++f) EXPECT_FALSE(held->loader->isFrameCached(f, false, FULL)) << f;
            }
        if (c.end == End::OtherShotOpens) {
            // The other shot reads ahead now; stopping frees what it read ahead.
            waitUntil([&] { return ra.pendingCount() == 0; });
            EXPECT_GT(ra.readyCount(), 0u);
            ra.stop();
            for (int f = 1; f < 40; ++f) EXPECT_FALSE(second->loader->isFrameCached(f, false, FULL)) << f;
        }
        ra.stop();
        EXPECT_EQ(ra.pendingCount(), 0u);
        EXPECT_EQ(ra.readyCount(), 0u);
        EXPECT_LE(frameCacheEntryCount(), c.end == End::OtherShotOpens ? 1 : 0);
    }
}

// Requests go earliest deadline first across the cameras: once the shown
// frames move on, every camera's next frame is served before any camera's
// frame after it, however long ago a camera's later frames were asked for.
TEST_F(ReadAheadTest, FramesAreServedByTheirTurnAcrossCameras) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    auto owner = std::make_shared<int>(0);
    // Serial loaders stuck in their first decode: everything else stays queued.
    GatedLoader a(0), b(1), c(2);
    ra.show(owner, {{&a, 0}, {&b, 0}, {&c, 0}}, false, FULL);
    for (GatedLoader* l : {&a, &b, &c}) l->waitStarted(1);
    ra.show(owner, {{&a, 1}, {&b, 1}, {&c, 1}}, false, FULL);
    const int depth = ra.depth();
    std::vector<std::pair<int, int>> expected, queued;
    for (int k = 0; k <= depth; ++k)
        for (int camera = 0; camera < 3; ++camera) expected.emplace_back(camera, 1 + k);
    for (const videoframe_t& f : VideoLoaderScheduler::instance().queuedFrames()) queued.emplace_back(f.camera, f.frame);
    EXPECT_EQ(queued, expected);
    for (GatedLoader* l : {&a, &b, &c}) l->openGate();
    ra.stop();
}

// Playback starts on the frame on screen: starting reads ahead from what was
// shown while stopped, without decoding the shown frame again; a shot that
// closed in between leaves nothing to read ahead for.
TEST_F(ReadAheadTest, StartingReadsAheadFromTheFramesOnScreen) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    ra.stop();
    auto owner = std::make_shared<int>(0);
    SyntheticLoader a(0, 32, 32, 30, "a"), b(1, 32, 32, 30, "b");
    for (SyntheticLoader* l : {&a, &b}) ASSERT_TRUE(l->getImage(videoframe_t{l->getCameraNumber(), 3}, true, FULL, true));
    ra.show(owner, {{&a, 3}, {&b, 3}}, true, FULL, &a); // the paint while stopped
    EXPECT_EQ(ra.pendingCount(), 0u);
    ra.start();
    waitUntil([&] { return ra.pendingCount() == 0; });
    const int depth = ra.depth();
    for (SyntheticLoader* l : {&a, &b}) {
        for (int f = 4; f <= 3 + depth; ++f) EXPECT_TRUE(l->isFrameCached(f, true, FULL)) << l->getFilename() << " " << f;
        EXPECT_EQ(l->decodes.load(), 1 + depth) << l->getFilename();
    }
    ra.stop();

    SyntheticLoader c(2, 32, 32, 30, "c");
    {
        auto gone = std::make_shared<int>(0);
        ra.show(gone, {{&c, 3}}, true, FULL);
    }
    ra.start();
    EXPECT_EQ(ra.pendingCount(), 0u);
    EXPECT_EQ(c.decodes.load(), 0);
}

// The frames decoded ahead stay in the frame cache until they are shown, even
// when its room only just holds them and the frames shown before: the frames
// the player has passed leave it first.
TEST_F(ReadAheadTest, FramesReadAheadOutlastTheFramesAlreadyShown) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    auto owner = std::make_shared<int>(0);
    SyntheticLoader a(0, 32, 32, 30, "a");
    ra.show(owner, {{&a, 0}}, true, FULL, &a);
    const int depth = ra.depth();
    // The shown frame, the frames ahead of it and one frame shown before.
    setFrameCacheMaxEntries(depth + 2);
    for (int shown = 0; shown + depth < 30; ++shown) {
        ra.show(owner, {{&a, shown}}, true, FULL, &a);
        waitUntil([&] { return ra.pendingCount() == 0; });
        ASSERT_TRUE(a.getImage(videoframe_t{0, shown}, true, FULL, true)); // the paint
        for (int f = shown + 1; f <= shown + depth; ++f)
            EXPECT_TRUE(a.isFrameCached(f, true, FULL)) << "shown " << shown << ", frame " << f;
    }
    // Each frame was decoded once: none was pushed out before it was shown.
    EXPECT_EQ(a.decodes.load(), 30);
    ra.stop();
}

TEST(FrameCacheSizing, RoomGrowsWithTheCamerasAlive) {
    clearFrameCache();
    const int32_t before = frameCacheMaxEntries();
    {
        std::vector<std::unique_ptr<SyntheticLoader>> cams;
        for (int c = 0; c < 10; ++c) cams.emplace_back(new SyntheticLoader(c, 1920, 1080, 4));
        EXPECT_GE(frameCacheMaxEntries(), 8 * 10);
        // A frame of each camera at full size, read once, sizes the bytes.
        for (auto& cam : cams) ASSERT_TRUE(cam->getImage(videoframe_t{0, 0}, false, FULL, true));
        EXPECT_GE(frameCacheMaxBytes(), int64_t(8) * 10 * 1920 * 1080 * 3);
        EXPECT_EQ(frameCacheEntryCount(), 10);
    }
    // The loaders took their frames with them.
    EXPECT_EQ(frameCacheEntryCount(), 0);
    EXPECT_EQ(frameCacheByteTotal(), 0);
    EXPECT_LE(frameCacheMaxEntries(), std::max(before, 50));
}
