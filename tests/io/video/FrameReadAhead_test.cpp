#include "io/video/FrameReadAhead.h"

#include "LoaderTestUtil.h"
#include "io/video/VideoLoaderScheduler.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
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
        if (frame.frame < gateFrom) return SyntheticLoader::decodeFrame(frame, level);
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
    // The decodes that start after this wait again.
    void closeGate() {
        std::lock_guard<std::mutex> l(m);
        open = false;
    }
    int startedCount() {
        std::lock_guard<std::mutex> l(m);
        return started;
    }
    // Frames before it are decoded without waiting (and not counted).
    std::atomic<int> gateFrom{0};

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
        FrameReadAhead::instance().cancel(); // a lead read while stopped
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

// While stopped, the paint's frames are decoded for it and then the next frames
// of every camera are read ahead in its form, so that play finds them cached; the lead
// follows the frame on screen (a step moves it on, a seek back frees what lay
// ahead of the old place) and closing the shot frees it and lets the shot go.
TEST_F(ReadAheadTest, WhileStoppedASmallLeadFollowsTheFrameOnScreen) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    ra.stop();
    const int lead = FrameReadAhead::stoppedLead();
    ASSERT_GE(lead, 1);
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    SyntheticLoader a(0, 32, 32, 30, "a"), b(1, 32, 32, 30, "b");
    auto paint = [&](int frame) {
        // Each viewport's paint, as the live view's.
        for (SyntheticLoader* l : {&a, &b}) {
            ra.show(owner, {{l, frame}, {l == &a ? &b : &a, frame}}, true, FULL, l);
            ASSERT_TRUE(l->getImage(videoframe_t{l->getCameraNumber(), frame}, true, FULL, true));
        }
        waitUntil([&] { return ra.pendingCount() == 0; });
    };
    auto cachedAround = [&](SyntheticLoader& l, int frame) {
        std::vector<int> out;
        for (int f = 0; f < 30; ++f)
            if (l.isFrameCached(f, true, FULL) && std::abs(f - frame) <= 4) out.push_back(f);
        return out;
    };
    auto run = [](int from, int count) {
        std::vector<int> out;
        for (int f = from; f < from + count; ++f) out.push_back(f);
        return out;
    };

    paint(0);
    EXPECT_FALSE(ra.isRunning());
    for (SyntheticLoader* l : {&a, &b}) {
        EXPECT_EQ(cachedAround(*l, 0), run(0, 1 + lead)) << l->getFilename();
        EXPECT_FALSE(l->isFrameCached(1, false, FULL)); // only the paint's form
        EXPECT_EQ(l->decodes.load(), 1 + lead) << l->getFilename();
    }
    EXPECT_EQ(ra.readyCount(), size_t(2 * lead));

    // A step: the next frame was waiting; one more frame is read ahead.
    paint(1);
    for (SyntheticLoader* l : {&a, &b}) {
        EXPECT_EQ(l->decodes.load(), 2 + lead) << l->getFilename();
        EXPECT_TRUE(l->isFrameCached(1 + lead, true, FULL));
    }
    // A seek ahead, then back: the frames read ahead of the places left are
    // freed, the lead is the one of the frame on screen.
    paint(20);
    paint(10);
    for (SyntheticLoader* l : {&a, &b}) {
        for (int f = 2; f <= 1 + lead; ++f) EXPECT_FALSE(l->isFrameCached(f, true, FULL)) << f;
        for (int f = 21; f <= 20 + lead; ++f) EXPECT_FALSE(l->isFrameCached(f, true, FULL)) << f;
        for (int f = 11; f <= 10 + lead; ++f) EXPECT_TRUE(l->isFrameCached(f, true, FULL)) << f;
    }
    EXPECT_EQ(ra.readyCount(), size_t(2 * lead));

    // The shot closes: its lead is freed and it is let go.
    owner.reset();
    EXPECT_FALSE(watch.expired()) << "the lead holds the shot whose loaders it decodes for";
    ra.close(watch.lock().get());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(ra.readyCount(), 0u);
    for (SyntheticLoader* l : {&a, &b})
        for (int f = 11; f <= 10 + lead; ++f) EXPECT_FALSE(l->isFrameCached(f, true, FULL)) << f;
}

// Scrubbing while stopped never piles requests up, and the scheduler serves the
// newer paint's frames first: the lead of the frame before is cancelled, and
// the next lead waits until the paint's frames are decoded. Pressing play then
// serves the frames by their deadlines.
TEST_F(ReadAheadTest, ScrubbingWhileStoppedServesTheNewestPaintFirst) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    VideoLoaderScheduler& scheduler = VideoLoaderScheduler::instance();
    ra.stop();
    const int lead = FrameReadAhead::stoppedLead();
    auto owner = std::make_shared<int>(0);
    // Serial loaders stuck in the decode of their frame 1 (frame 0, the paint's,
    // is there at once): the rest stays queued.
    GatedLoader a(0), b(1);
    a.gateFrom = b.gateFrom = 1;
    auto queued = [&] {
        std::vector<std::pair<int, int>> out;
        for (const videoframe_t& f : scheduler.queuedFrames()) out.emplace_back(f.camera, f.frame);
        return out;
    };
    auto expectedAt = [&](int frame, int ahead) {
        // The shown frames, then every camera's next frame, and so on.
        std::vector<std::pair<int, int>> out;
        for (int k = 0; k <= ahead; ++k)
            for (int camera = 0; camera < 2; ++camera) out.emplace_back(camera, frame + k);
        return out;
    };
    ra.show(owner, {{&a, 0}, {&b, 0}}, false, FULL, &a);
    a.waitStarted(1);
    b.waitStarted(1);
    std::vector<std::pair<int, int>> lead0;
    for (int k = 2; k <= lead; ++k)
        for (int camera = 0; camera < 2; ++camera) lead0.emplace_back(camera, k);
    // The lead of frame 0 (its frame 1 at the gate), asked for once frame 0
    // was decoded.
    waitUntil([&] { return scheduler.queuedCount() == lead0.size(); });
    EXPECT_EQ(queued(), lead0);
    for (int frame = 3; frame <= 30; ++frame) {
        SCOPED_TRACE(frame);
        ra.show(owner, {{&a, frame}, {&b, frame}}, false, FULL);
        EXPECT_EQ(queued(), expectedAt(frame, 0));
        // The frame queued and the one being decoded at the gate.
        EXPECT_LE(ra.pendingCount(&a), 2u);
    }
    ASSERT_EQ(a.startedCount(), 1);

    // Play from the frame on screen: the frames of the shown one on, every
    // camera's next before any camera's frame after it.
    ra.start();
    EXPECT_EQ(queued(), expectedAt(30, ra.depth()));
    a.openGate();
    b.openGate();
    ra.stop();
    EXPECT_EQ(ra.pendingCount(), 0u);
    EXPECT_EQ(ra.readyCount(), 0u);

    // Once the paint's frames are there, its lead follows.
    ra.show(owner, {{&a, 10}, {&b, 10}}, false, FULL, &a);
    waitUntil([&] { return ra.pendingCount() == 0; });
    for (GatedLoader* l : {&a, &b})
        for (int f = 10; f <= 10 + lead; ++f) EXPECT_TRUE(l->isFrameCached(f, false, FULL)) << f;
    ra.cancel();
}

// Each way reading ahead must end, while playing and for the lead read while
// stopped: playback stops (at another frame), the shot closes (its last holder
// lets go and playback stops; while stopped, it is no longer shown), another
// shot opens, the loader goes, the frame on screen moves elsewhere. One frame
// is being decoded and the others are queued when it happens; afterwards the
// queued ones were never decoded, the frames read ahead are freed and a closed
// shot is gone.
TEST_F(ReadAheadTest, ReadingAheadEndsAndFreesItsFrames) {
    enum class End { PlaybackStops, ShotCloses, OtherShotOpens, LoaderGoes, MovesElsewhere };
    const struct {
        const char* name;
        bool playing;
        End end;
    } cases[] = {{"playback stops", true, End::PlaybackStops},
                 {"the shot closes", true, End::ShotCloses},
                 {"another shot opens", true, End::OtherShotOpens},
                 {"the loader goes", true, End::LoaderGoes},
                 {"stopped: play, then stop at another frame", false, End::PlaybackStops},
                 {"stopped: the shot closes", false, End::ShotCloses},
                 {"stopped: another shot opens", false, End::OtherShotOpens},
                 {"stopped: the loader goes", false, End::LoaderGoes},
                 {"stopped: a seek", false, End::MovesElsewhere}};
    const int lead = FrameReadAhead::stoppedLead();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReadAhead& ra = FrameReadAhead::instance();
        if (c.playing)
            ra.start();
        else
            ra.stop();
        clearFrameCache();
        auto first = std::make_shared<Owner>(0);
        auto second = std::make_shared<Owner>(1);
        second->loader->openGate();
        std::weak_ptr<Owner> watch = first;
        GatedLoader* loader = first->loader.get();
        if (!c.playing) {
            // The paint's frame is there: the lead follows at once.
            loader->gateFrom = 1;
            ASSERT_TRUE(loader->getImage(videoframe_t{0, 0}, false, FULL, true));
        }
        ra.show(first, {{loader, 0}}, false, FULL);
        // Frame 0 (while stopped: the paint's, frame 1 of the lead) is being
        // decoded, the frames after it are queued.
        loader->waitStarted(1);
        ASSERT_GE(ra.pendingCount(loader), c.playing ? 3u : size_t(lead));

        std::thread ending([&] {
            switch (c.end) {
            case End::PlaybackStops:
                if (!c.playing) {
                    ra.start();
                    ra.show(first, {{loader, 10}}, false, FULL);
                }
                ra.stop();
                break;
            case End::ShotCloses:
                if (c.playing) {
                    first.reset();
                    ra.stop();
                } else {
                    // As the shot list does: no longer shown, then let go.
                    ra.close(first.get());
                    first.reset();
                }
                break;
            case End::OtherShotOpens:
                first.reset();
                ra.show(second, {{second->loader.get(), 0}}, false, FULL);
                break;
            case End::LoaderGoes: first->loader.reset(); break;
            case End::MovesElsewhere: ra.show(first, {{loader, 20}}, false, FULL); break;
            }
        });
        // The queued frames are cancelled before the one being decoded may end
        // (after a seek, the new place's lead is queued instead).
        if (c.end == End::MovesElsewhere) {
            ending.join(); // a paint while stopped does not wait for the frames read ahead
            std::vector<int32_t> queued;
            for (const videoframe_t& f : VideoLoaderScheduler::instance().queuedFrames()) queued.push_back(f.frame);
            EXPECT_EQ(queued, std::vector<int32_t>{20}); // the new frame; its lead follows it
        } else {
            waitUntil([&] { return ra.pendingCount(loader) <= 1; });
        }
        EXPECT_EQ(loader->startedCount(), 1);
        loader->openGate();
        if (ending.joinable()) ending.join();

        if (c.end == End::MovesElsewhere) {
            // The lead of the new place, and nothing of the old one.
            waitUntil([&] { return ra.pendingCount() == 0; });
            EXPECT_EQ(loader->startedCount(), 2 + lead);
            for (int f = 1; f <= lead; ++f) EXPECT_FALSE(loader->isFrameCached(f, false, FULL)) << f;
            for (int f = 21; f <= 20 + lead; ++f) EXPECT_TRUE(loader->isFrameCached(f, false, FULL)) << f;
            ra.cancel();
            for (int f = 21; f <= 20 + lead; ++f) EXPECT_FALSE(loader->isFrameCached(f, false, FULL)) << f;
        }
        EXPECT_EQ(ra.pendingCount(loader), 0u);
        if (c.end == End::ShotCloses || c.end == End::OtherShotOpens) {
            EXPECT_TRUE(watch.expired()) << "the closed shot is still held";
        }
        if (auto held = watch.lock())
            if (held->loader && c.end != End::MovesElsewhere) {
                EXPECT_EQ(held->loader->startedCount(), 1) << "a frame was decoded after reading ahead ended";
                // (While stopped, frame 0 is the paint's own.)
                for (int f = c.playing ? 0 : 1; f < 40; ++f)
                    EXPECT_FALSE(held->loader->isFrameCached(f, false, FULL)) << f;
            }
        if (c.end == End::OtherShotOpens) {
            // The other shot reads ahead now; stopping (closing it, while
            // stopped) frees what it read ahead.
            waitUntil([&] { return ra.pendingCount() == 0; });
            EXPECT_GT(ra.readyCount(), 0u);
            if (c.playing)
                ra.stop();
            else
                ra.close(second.get());
            for (int f = 1; f < 40; ++f) EXPECT_FALSE(second->loader->isFrameCached(f, false, FULL)) << f;
        }
        ra.stop();
        ra.cancel();
        EXPECT_EQ(ra.pendingCount(), 0u);
        EXPECT_EQ(ra.readyCount(), 0u);
        // Left: the frames on screen (the other shot's, the paint's own).
        const bool painted = !c.playing && watch.lock() && watch.lock()->loader;
        EXPECT_LE(frameCacheEntryCount(),
                  int(c.end == End::OtherShotOpens) + (painted ? 1 + int(c.end == End::MovesElsewhere) : 0));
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
    for (SyntheticLoader* l : {&a, &b}) { // the paint of each viewport while stopped
        ra.show(owner, {{&a, 3}, {&b, 3}}, true, FULL, l);
        ASSERT_TRUE(l->getImage(videoframe_t{l->getCameraNumber(), 3}, true, FULL, true));
    }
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
        ra.close(gone.get());
    }
    EXPECT_EQ(ra.pendingCount(), 0u);
    const int decoded = c.decodes.load();
    ra.start();
    EXPECT_EQ(ra.pendingCount(), 0u);
    EXPECT_EQ(c.decodes.load(), decoded);
    for (int f = 4; f < 30; ++f) EXPECT_FALSE(c.isFrameCached(f, true, FULL)) << f;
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

// The frame cache keeps at most 50 images and less than 200,000,000 bytes,
// however many cameras are alive; reading ahead stays inside that room and
// never pushes the shown images out.
TEST_F(ReadAheadTest, FramesReadAheadStayWithinTheFrameCache) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    std::vector<std::unique_ptr<SyntheticLoader>> cams;
    for (int c = 0; c < 8; ++c) cams.emplace_back(new SyntheticLoader(c, 1920, 1080, 12));
    EXPECT_EQ(frameCacheMaxEntries(), 50);
    EXPECT_EQ(frameCacheMaxBytes(), 200000000);
    const int64_t image = int64_t(1920) * 1080 * 3;
    // 32 images of 1080p fit below the byte limit: the 8 shown and 3 more per camera.
    std::vector<VideoLoader*> loaders;
    for (auto& c : cams) loaders.push_back(c.get());
    EXPECT_EQ(FrameReadAhead::cacheRoomPerLoader(loaders, FULL), 3);
    EXPECT_EQ(FrameReadAhead::cacheRoomPerLoader(loaders, HALF), (50 - 8) / 8);
    EXPECT_EQ(FrameReadAhead::cacheRoomPerLoader({loaders[0], loaders[0]}, FULL), 31);

    // Reading every frame of every camera: the oldest go.
    for (int f = 0; f < 12; ++f)
        for (auto& c : cams) ASSERT_TRUE(c->getImage(videoframe_t{c->getCameraNumber(), f}, false, FULL, true));
    EXPECT_EQ(frameCacheEntryCount(), 32);
    EXPECT_LT(frameCacheByteTotal(), 200000000);
    EXPECT_EQ(frameCacheByteTotal(), 32 * image);
    for (auto& c : cams) {
        EXPECT_TRUE(c->isFrameCached(11, false, FULL));
        EXPECT_FALSE(c->isFrameCached(7, false, FULL));
    }

    // Playing them all by the step: the lead of each camera is what the room
    // leaves, and the shown frames stay cached beside it.
    clearFrameCache();
    auto owner = std::make_shared<int>(0);
    std::vector<FrameReadAhead::Shown> shown;
    for (auto& c : cams) shown.push_back({c.get(), 0});
    ra.show(owner, shown, false, FULL, cams[0].get());
    EXPECT_EQ(ra.depth(), 3);
    waitUntil([&] { return ra.pendingCount() == 0; });
    for (auto& c : cams) {
        for (int f = 0; f <= 3; ++f) EXPECT_TRUE(c->isFrameCached(f, false, FULL)) << c->getCameraNumber() << " " << f;
        EXPECT_FALSE(c->isFrameCached(4, false, FULL));
    }
    EXPECT_LE(frameCacheEntryCount(), 32);
    for (auto& s : shown) s.frame = 1;
    ra.show(owner, shown, false, FULL, cams[0].get());
    waitUntil([&] { return ra.pendingCount() == 0; });
    for (auto& c : cams)
        for (int f = 1; f <= 4; ++f) EXPECT_TRUE(c->isFrameCached(f, false, FULL)) << c->getCameraNumber() << " " << f;
    EXPECT_LE(frameCacheEntryCount(), 32);
    // Each frame was decoded once.
    for (auto& c : cams) EXPECT_EQ(c->decodes.load(), 12 + 5) << c->getCameraNumber();
    ra.stop();
}

// A clock the test moves by hand: the playback shot at 64 frames/s from frame
// 0 at time 0 (times of a 64th of a second are exact in binary).
// A clock moved by hand. The player reads its frames off it at `picked`
// (negative: at each paint's first request) at `rate` frames per second.
struct HandClock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(0.0);
    std::shared_ptr<std::atomic<double>> picked = std::make_shared<std::atomic<double>>(-1.0);
    double rate = 64.0;
    FrameReadAhead::Clock clock() const {
        auto t = now;
        auto p = picked;
        const double r = rate;
        return FrameReadAhead::Clock{[t] { return t->load(); }, [r](double at) { return at * r; },
                                     [p, t] { return p->load() < 0 ? t->load() : p->load(); }};
    }
};

// While following a clock, the frames asked for ahead are those the clock
// reaches at the next paint (a paint period on, as measured), not the shot's
// next frames, which a player whose paints take several frame periods skips;
// frames the clock passed are dropped, queued or decoded; and the shown frames
// go before every frame read ahead.
TEST_F(ReadAheadTest, ReadsAheadWhereTheClockWillBeAtTheNextPaint) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    VideoLoaderScheduler& scheduler = VideoLoaderScheduler::instance();
    auto owner = std::make_shared<int>(0);
    HandClock hand;
    ra.stop();
    ra.follow(hand.clock());
    ra.start();
    // Serial loaders stuck in their first decode: the rest stays queued.
    GatedLoader a(0), b(1);
    auto queued = [&] {
        std::vector<std::pair<int, int>> out;
        for (const videoframe_t& f : scheduler.queuedFrames()) out.emplace_back(f.camera, f.frame);
        return out;
    };
    auto paint = [&](double at, int frame) {
        hand.now->store(at);
        std::vector<std::vector<FrameReadAhead::Shown>> ahead;
        for (int32_t f : ra.clockFrames(frame)) ahead.push_back({{&a, f}, {&b, f}});
        ra.show(owner, {{&a, frame}, {&b, frame}}, false, FULL, nullptr, ahead);
        return ahead.empty() ? -1 : ahead[0][0].frame;
    };
    using Frames = std::vector<std::pair<int, int>>;
    // The first paint: no period measured yet, the next frames.
    EXPECT_EQ(paint(0.0, 0), -1);
    a.waitStarted(1);
    b.waitStarted(1);
    EXPECT_EQ(queued().front(), std::make_pair(0, 1));
    // A 16th of a second later the next paint, at frame 4: the next paint
    // shows frame 8. The frames after 0 are dropped; 5 to 7 are never decoded.
    EXPECT_EQ(paint(0.0625, 4), 8);
    EXPECT_DOUBLE_EQ(ra.paintPeriod(), 0.0625);
    EXPECT_EQ(ra.paintsAhead(), 1);
    EXPECT_EQ(queued(), (Frames{{0, 4}, {1, 4}, {0, 8}, {1, 8}}));
    // The clock ran on further than foreseen: the paint shows frame 10, and
    // frames 4 and 8, which it passed, leave the queue.
    EXPECT_EQ(paint(0.15625, 10), 14);
    EXPECT_EQ(queued(), (Frames{{0, 10}, {1, 10}, {0, 14}, {1, 14}}));
    // The decodes at the gate go on: frame 0, passed, is freed once decoded;
    // then only the frame shown and the next paint's were decoded.
    a.openGate();
    b.openGate();
    waitUntil([&] { return ra.pendingCount() == 0; });
    for (GatedLoader* l : {&a, &b}) {
        std::vector<int> cached;
        for (int f = 0; f < 40; ++f)
            if (l->isFrameCached(f, false, FULL)) cached.push_back(f);
        EXPECT_EQ(cached, (std::vector<int>{10, 14})) << l->getFilename();
        EXPECT_EQ(l->startedCount(), 3) << l->getFilename(); // 0, 10, 14
    }
    EXPECT_EQ(ra.readyCount(), 2u);
    // Stopping lets go of the clock.
    ra.stop();
    EXPECT_TRUE(ra.clockFrames(11).empty());
}

// A paint that waits for its images comes later than its period foresaw: the
// next paint's frames are foreseen from when its images came, and the period
// measured is that of the paints beside their waits. Paints that keep up
// with the frames, or whose period is not known yet, show the next frames:
// nothing is foreseen for them.
TEST_F(ReadAheadTest, APaintsWaitForItsImagesMovesTheNextPaintsFrames) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    auto owner = std::make_shared<int>(0);
    HandClock hand;
    ra.stop();
    ra.follow(hand.clock());
    ra.start();
    GatedLoader a(0);
    EXPECT_TRUE(ra.clockFrames(0).empty());
    hand.now->store(0.0625);
    EXPECT_EQ(ra.clockFrames(4), (std::vector<int32_t>{8, 12, 16, 20}));
    // The paint's image is not there: it waits a 32nd of a second for it.
    std::thread painting([&] { ra.show(owner, {{&a, 4}}, false, FULL, &a); });
    a.waitStarted(1);
    hand.now->store(0.09375);
    a.openGate();
    painting.join();
    EXPECT_TRUE(a.isFrameCached(4, false, FULL));
    // Another camera of the same paint: its next paint comes that much later.
    EXPECT_EQ(ra.clockFrames(4), (std::vector<int32_t>{10, 14, 18, 22}));
    // The next paint: the last one took 1/8 s, a 32nd of it waiting.
    hand.now->store(0.1875);
    ra.clockFrames(12);
    EXPECT_DOUBLE_EQ(ra.paintPeriod(), 0.7 * 0.0625 + 0.3 * 0.09375);
    ra.stop();

    ra.follow(hand.clock());
    ra.start();
    hand.now->store(1.0);
    EXPECT_TRUE(ra.clockFrames(64).empty());
    hand.now->store(1.015625);
    EXPECT_TRUE(ra.clockFrames(65).empty());
    EXPECT_DOUBLE_EQ(ra.paintPeriod(), 0.015625);
    ra.stop();
}

// The paints' waits for their images are told apart by what kept them: an
// image no one had asked for before the paint (the read-ahead did not foresee
// the frame), against one read ahead and not decoded yet (the decodes were
// late).
TEST_F(ReadAheadTest, WaitsForImagesNotReadAheadAreCountedApart) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    auto owner = std::make_shared<int>(0);
    // The clock moved by hand; each reading of it is counted after it is
    // read, so that the test moves it only once a paint took its time.
    auto now = std::make_shared<std::atomic<double>>(0.0);
    auto reads = std::make_shared<std::atomic<int>>(0);
    FrameReadAhead::Clock clock{[now, reads] {
                                    const double t = now->load();
                                    ++*reads;
                                    return t;
                                },
                                [](double at) { return at * 64.0; }, nullptr};
    ra.stop();
    ra.follow(clock);
    ra.start();
    GatedLoader a(0);
    // A paint that waits for its image while the clock moves on by `by`.
    auto paintWaiting = [&](int32_t frame, double by) {
        const int before = reads->load();
        std::thread painting([&] { ra.show(owner, {{&a, frame}}, false, FULL, &a); });
        waitUntil([&] { return reads->load() > before; });
        now->store(now->load() + by);
        a.openGate();
        painting.join();
        EXPECT_TRUE(a.isFrameCached(frame, false, FULL));
    };

    // The first paint: its frame was not asked for before it.
    EXPECT_TRUE(ra.clockFrames(0).empty());
    paintWaiting(0, 0.03125);
    EXPECT_DOUBLE_EQ(ra.waitedWhilePlaying(), 0.03125);
    EXPECT_DOUBLE_EQ(ra.waitedUnaskedWhilePlaying(), 0.03125);

    // The next paint reads the frames of the one after it ahead; their decode
    // waits behind the shown frame's at the gate.
    a.closeGate();
    now->store(0.0625);
    const std::vector<int32_t> next = ra.clockFrames(4);
    ASSERT_FALSE(next.empty());
    ra.show(owner, {{&a, 4}}, false, FULL, nullptr, {{{&a, next.front()}}});
    a.waitStarted(2);
    bool queued = false;
    for (const videoframe_t& f : VideoLoaderScheduler::instance().queuedFrames())
        queued = queued || (f.camera == 0 && f.frame == next.front());
    EXPECT_TRUE(queued) << "frame " << next.front() << " is not read ahead";

    // The paint after it shows that frame and waits for it: read ahead, late.
    now->store(0.125);
    paintWaiting(next.front(), 0.0625);
    EXPECT_DOUBLE_EQ(ra.waitedWhilePlaying(), 0.03125 + 0.0625);
    EXPECT_DOUBLE_EQ(ra.waitedUnaskedWhilePlaying(), 0.03125);

    // A new play counts afresh.
    ra.stop();
    ra.follow(clock);
    ra.start();
    EXPECT_EQ(ra.waitedWhilePlaying(), 0.0);
    EXPECT_EQ(ra.waitedUnaskedWhilePlaying(), 0.0);
    ra.stop();
}

// The player reads its frame off the clock at its timer's steps and paints a
// while later: the frames read ahead are those of its next reading, not those
// the clock reaches a paint period after this paint began.
TEST_F(ReadAheadTest, FramesAreReadAheadForThePlayersNextReadingOfTheClock) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    HandClock hand;
    ra.stop();
    ra.follow(hand.clock());
    ra.start();
    // Readings every 1/32 s, each 3/4 of a frame into an even frame; each
    // paint's request half a frame after its reading.
    std::vector<int32_t> foreseen;
    for (int n = 0; n < 6; ++n) {
        const double reading = (2 * n + 0.75) / 64.0;
        hand.picked->store(reading);
        hand.now->store(reading + 0.5 / 64.0);
        const std::vector<int32_t> next = ra.clockFrames(2 * n);
        foreseen.push_back(next.empty() ? -1 : next.front());
    }
    // From the second paint on, the period of readings is known: the next
    // reading lands on the next even frame. Foreseen from the request, it
    // would land on the odd frame after it.
    EXPECT_EQ(foreseen, (std::vector<int32_t>{-1, 4, 6, 8, 10, 12}));
    // A reading that did not give the frame shown (another player moved it)
    // is not taken: the request stands for it. Its period measured on
    // (2.45 frames), the next reading comes at 16.7, where one from the
    // reading given would come at 15.1.
    hand.picked->store(13.0 / 64.0);
    hand.now->store(14.25 / 64.0);
    const std::vector<int32_t> next = ra.clockFrames(14);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front(), 16);
    ra.stop();
}

// A paint that shows several cameras, one after the other, gets the frames of
// the next paint at its last request, the one nearest the next reading; and
// only the cameras whose turn in that paint comes before a decode begun at its
// first request could end are read ahead. The others are decoded then, for the
// frame actually read.
TEST_F(ReadAheadTest, APaintOfSeveralCamerasReadsAheadLateAndOnlyForItsFirstTurns) {
    FrameReadAhead& ra = FrameReadAhead::instance();
    auto owner = std::make_shared<int>(0);
    HandClock hand;
    hand.rate = 8.0; // seconds of the hand clock stand beside real decode times
    ra.stop();
    ra.follow(hand.clock());
    ra.start();
    GatedLoader a(0), b(1), c(2);
    for (GatedLoader* l : {&a, &b, &c}) l->gateFrom = 1000; // no gate
    const std::vector<FrameReadAhead::Shown> cams{{&a, 0}, {&b, 0}, {&c, 0}};
    // Paints 3/4 s apart; a and b are painted at once, c 0.6 s later.
    auto paint = [&](int n) {
        const double reading = 0.75 * n;
        const int32_t frame = int32_t(reading * 8.0);
        hand.picked->store(reading);
        std::vector<FrameReadAhead::Shown> shown = cams;
        for (auto& s : shown) s.frame = frame;
        std::vector<std::vector<int32_t>> given;
        const double at[] = {0.01, 0.01, 0.61};
        GatedLoader* turn[] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            hand.now->store(reading + at[k]);
            const std::vector<int32_t> next = ra.clockFrames(frame);
            given.push_back(next);
            std::vector<std::vector<FrameReadAhead::Shown>> ahead;
            for (int32_t f : next) ahead.push_back({{&a, f}, {&b, f}, {&c, f}});
            ra.show(owner, shown, false, FULL, turn[k], ahead);
        }
        waitUntil([&] { return ra.pendingCount() == 0; });
        return given;
    };
    for (int n = 0; n < 3; ++n) paint(n);
    const std::vector<std::vector<int32_t>> given = paint(3);
    // Frame 18 now; the next reading gives frame 24.
    EXPECT_TRUE(given[0].empty());
    EXPECT_TRUE(given[1].empty());
    ASSERT_FALSE(given[2].empty());
    EXPECT_EQ(given[2].front(), 24);
    EXPECT_TRUE(a.isFrameCached(24, false, FULL));
    EXPECT_TRUE(b.isFrameCached(24, false, FULL));
    EXPECT_FALSE(c.isFrameCached(24, false, FULL));
    EXPECT_EQ(ra.pendingCount(), 0u);
    ra.stop();
}

// A player that reads its frames off a clock and keeps only some of them: the
// frames decoded for it are those it shows plus a bounded few, whatever
// pattern its paints follow, while one whose readings keep their pace still
// finds its frames read ahead. Each paint waits until every request it
// caused has ended, so what was decoded is settled before the clock moves on.
struct SkippingCase {
    const char* name;
    // Seconds of the n-th reading of the clock, at 64 frames per second.
    std::function<double(int)> reading;
    // Paints, from the third on, whose frames were all decoded ahead of them,
    // at least (as a share of those paints; the first ones earn the lead
    // their successors get); 0: none asked for.
    double readAhead;
};

TEST_F(ReadAheadTest, APlayerThatSkipsFramesGetsTheFramesItShowsDecodedAndFewMore) {
    // Deterministic jitter: a reading lies off its pace by up to `amount` frames.
    auto jitter = [](int n, double amount) {
        uint32_t x = uint32_t(n) * 2654435761u + 12345u;
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return amount * (double(x % 2001) / 1000.0 - 1.0);
    };
    const SkippingCase cases[] = {
        // Every third frame, a third of a frame into it.
        {"every third frame", [](int n) { return (3 * n + 0.35) / 64.0; }, 0.8},
        // Every third frame on average, the readings a frame and a half off
        // their pace either way: the frame read next is a toss-up.
        {"every third frame, uneven", [&](int n) { return (3 * n + 1.5 + jitter(n, 1.5)) / 64.0; }, 0.0},
        // Steps of two and four frames in turn.
        {"two and four in turn", [](int n) { return (3 * n - (n % 2) + 0.5) / 64.0; }, 0.0},
        // Every fifth frame, a tenth of a frame off its pace at most.
        {"every fifth frame, steady", [&](int n) { return (5 * n + 0.5 + jitter(n, 0.1)) / 64.0; }, 0.8},
    };
    for (const SkippingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReadAhead& ra = FrameReadAhead::instance();
        auto owner = std::make_shared<int>(0);
        HandClock hand;
        ra.stop();
        ra.cancel();
        clearFrameCache();
        ra.follow(hand.clock());
        ra.start();
        constexpr int kPaints = 150;
        SyntheticLoader a(0, 64, 48, 6 * kPaints, "a"), b(1, 64, 48, 6 * kPaints, "b");
        std::set<int> shown;
        int paintsReadAhead = 0;
        for (int n = 0; n < kPaints; ++n) {
            const double at = c.reading(n);
            const int32_t frame = int32_t(std::floor(at * hand.rate));
            hand.picked->store(at);
            hand.now->store(at + 0.2 / 64.0);
            if (n >= 2 && a.isFrameCached(frame, false, FULL) && b.isFrameCached(frame, false, FULL))
                ++paintsReadAhead;
            std::vector<std::vector<FrameReadAhead::Shown>> ahead;
            for (int32_t f : ra.clockFrames(frame)) ahead.push_back({{&a, f}, {&b, f}});
            ra.show(owner, {{&a, frame}, {&b, frame}}, false, FULL, &a, ahead);
            waitUntil([&] { return ra.pendingCount() == 0; });
            ASSERT_TRUE(a.isFrameCached(frame, false, FULL));
            ASSERT_TRUE(b.isFrameCached(frame, false, FULL));
            shown.insert(frame);
        }
        const int shownImages = 2 * int(shown.size());
        const int decodes = a.decodes + b.decodes;
        // A tenth more than shown, and twice the lead while stopped of each camera.
        const int few = shownImages / 10 + 2 * 2 * FrameReadAhead::stoppedLead();
        EXPECT_LE(decodes, shownImages + few) << decodes << " decodes for " << shownImages;
        EXPECT_GE(decodes, shownImages);
        EXPECT_LE(ra.decodedInVain(), uint64_t(few));
        EXPECT_EQ(ra.shownWhilePlaying(), uint64_t(shownImages));
        if (c.readAhead > 0) {
            EXPECT_GE(paintsReadAhead, int(c.readAhead * (kPaints - 2))) << paintsReadAhead;
        }
        ra.stop();
    }
}

} // namespace
