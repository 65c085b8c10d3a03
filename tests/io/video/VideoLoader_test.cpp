/*
 * Exercises the request path of VideoLoader through SyntheticLoader, which makes up its pictures
 * and counts its decodes. A getImage call can be refused, answered from the shared frame cache,
 * scaled from a finer cached image, or decoded and then corrected, repaired or placed on a canvas.
 * The tests tell these ways apart by the decode count, the cache's entry and byte totals, pointer
 * equality and pixel values. Others cover times, frame rates read from a text file, camera changes
 * and small helpers.
 */
#include "io/video/VideoLoader.h"

#include "LoaderTestUtil.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/core.hpp>

namespace {

// Both limits are set again for every test because one test lowers the byte limit and TearDown
// only empties the cache.
struct VideoLoaderTest : ::testing::Test {
    void SetUp() override {
        clearFrameCache();
        setFrameCacheMaxEntries(50);
        setFrameCacheMaxBytes(200000000);
    }
    void TearDown() override { clearFrameCache(); }
};

// The pictures carry their origin in their colour. The values expected in these tests follow 3 *
// frame, 100 + level and 7, so frame 3 at level 0 reads 9, 100, 7 and frame 1 at level 1 reads 3,
// 101, 7.
std::array<uint8_t, 3> pixel(const std::shared_ptr<ImageBuffer>& img, int x = 0, int y = 0) {
    return img->getColor(x, y);
}

videoframe_t vf(int32_t f) {
    videoframe_t v;
    v.camera = 0;
    v.frame = f;
    return v;
}

TEST_F(VideoLoaderTest, FrameRangeNegativeFramesAndLevels) {
    SyntheticLoader l(2, 64, 48, 10);
    LogCapture log;
    EXPECT_EQ(l.getImage(vf(10), false, FULL, true), nullptr);
    EXPECT_EQ(log.size(), 0u); // past the end: no image, no message
    EXPECT_EQ(l.getImage(vf(-1), false, FULL, true), nullptr);
    // INT32_MIN has no positive counterpart, so a range check that negated the frame number would
    // overflow on it.
    EXPECT_EQ(l.getImage(vf(INT32_MIN), false, FULL, false), nullptr);
    EXPECT_EQ(log.count("no frame -1"), 1);
    // None of the refused requests above may reach the decoder.
    EXPECT_EQ(l.decodes.load(), 0);
    auto img = l.getImage(vf(9), false, FULL, true);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->getVideoFrame().camera, 2); // the frame's camera part is not used
    EXPECT_EQ(l.getImage(vf(9), false, FULL, true), img); // a cache hit records the frame
    EXPECT_EQ(l.getCurrentVideoFrame().frame, 9);
    EXPECT_EQ(l.getCameraNumber(), 2);
}

TEST_F(VideoLoaderTest, CoarserLevelsComeFromCachedFinerImages) {
    SyntheticLoader l(0, 1920, 1080, 20);
    auto full = l.getImage(vf(7), true, FULL, true);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->isUndistorted());
    EXPECT_EQ(l.decodes.load(), 1);
    auto quarter = l.getImage(vf(7), true, 2, true);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(l.decodes.load(), 1); // scaled from the cached level-0 image
    // Level 2 divides both sides by 4: 1920 x 1080 becomes 480 x 270.
    EXPECT_EQ(quarter->getWidth(), 480u);
    EXPECT_EQ(quarter->getHeight(), 270u);
    // A decode at level 2 would have given 102 here, so 100 shows that the full image was scaled.
    EXPECT_EQ(pixel(quarter)[1], 100); // level-0 pixels, scaled
    EXPECT_EQ(l.getImage(vf(7), true, 2, true), quarter); // cached under its own key
    EXPECT_EQ(frameCacheEntryCount(), 2);
    // Both cached images are undistorted, so neither can serve a request for the plain picture and
    // a second decode is needed.
    auto notUndistorted = l.getImage(vf(7), false, 2, true);
    ASSERT_NE(notUndistorted, nullptr);
    EXPECT_EQ(l.decodes.load(), 2);
    EXPECT_EQ(pixel(notUndistorted)[1], 102); // decoded at level 2
    auto l4 = l.getImage(vf(7), true, 4, true);
    EXPECT_EQ(l4->getWidth(), 120u);
    // 1080 / 16 is 67.5 and is rounded up.
    EXPECT_EQ(l4->getHeight(), 68u);
    EXPECT_EQ(l.decodes.load(), 2);
}

TEST_F(VideoLoaderTest, UseCacheOffNeitherCachesNorCorrects) {
    SyntheticLoader l(0, 32, 16, 5);
    // One table of 256 entries per channel, laid end to end, so channel c starts at 256 * c. This
    // one inverts: the red value 6 of frame 2 becomes 249.
    uint8_t tables[768];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) tables[256 * c + i] = uint8_t(255 - i);
    l.setColorCorrection(tables);
    ASSERT_TRUE(l.colorCorrectionActive());
    // Correction is active, yet a request that bypasses the cache gets the decoded pixels as they
    // are and leaves no entry behind.
    auto raw = l.getImage(vf(2), false, FULL, false);
    EXPECT_EQ(pixel(raw)[0], 6);
    EXPECT_EQ(frameCacheEntryCount(), 0);
    auto corrected = l.getImage(vf(2), false, FULL, true);
    EXPECT_EQ(pixel(corrected)[0], 255 - 6);
    EXPECT_TRUE(corrected->colorsCorrected());
    EXPECT_EQ(frameCacheEntryCount(), 1);
    EXPECT_EQ(l.getImage(vf(2), false, FULL, true), corrected);
}

TEST_F(VideoLoaderTest, CacheKeysOfTwoLoadersNeverMeet) {
    // Same path, so the same uid: each must still get its own images.
    SyntheticLoader a(0, 16, 16, 5, "same.avi"), b(1, 16, 16, 5, "same.avi");
    ASSERT_EQ(a.getUid(), b.getUid());
    uint8_t tables[768];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) tables[256 * c + i] = uint8_t(i / 2);
    b.setColorCorrection(tables);
    // The equal uids can't separate the loaders, so the cache has to tell them apart by something
    // more. Loader b halves its colours, which turns the red value 9 of frame 3 into 4 by integer
    // division; an image taken over from a would still show 9.
    auto ia = a.getImage(vf(3), false, FULL, true);
    auto ib = b.getImage(vf(3), false, FULL, true);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(pixel(ia)[0], 9);
    EXPECT_EQ(pixel(ib)[0], 4);
    EXPECT_EQ(ib->getCamera(), 1);
    EXPECT_EQ(b.decodes.load(), 1);
}

TEST_F(VideoLoaderTest, EvictionByCountAndBytes) {
    SyntheticLoader l(0, 100, 100, 200);
    // The vector keeps each image alive after the cache drops it, which the later check on
    // first[1] relies on.
    std::vector<std::shared_ptr<ImageBuffer>> first;
    for (int f = 0; f < 50; ++f) first.push_back(l.getImage(vf(f), false, FULL, true));
    EXPECT_EQ(frameCacheEntryCount(), 50);
    l.getImage(vf(0), false, FULL, true); // frame 0 becomes the most recent
    EXPECT_EQ(l.decodes.load(), 50);
    l.getImage(vf(50), false, FULL, true); // the 51st evicts the least recent: frame 1
    EXPECT_EQ(frameCacheEntryCount(), 50);
    // Frame 0 was refreshed and is still cached, so the 51st decode was that of frame 50. Frame 1
    // is gone and costs the 52nd.
    l.getImage(vf(0), false, FULL, true);
    EXPECT_EQ(l.decodes.load(), 51);
    l.getImage(vf(1), false, FULL, true);
    EXPECT_EQ(l.decodes.load(), 52);
    EXPECT_EQ(first[1]->getWidth(), 100u); // evicted images stay valid for their holders

    clearFrameCache();
    // At 100 x 100 pixels and 3 bytes each, three pictures make 90000 bytes and fit below this
    // limit; the fourth pushes out an older one.
    setFrameCacheMaxBytes(100000);
    for (int f = 0; f < 4; ++f) l.getImage(vf(f), false, FULL, true); // 30000 bytes each
    EXPECT_EQ(frameCacheEntryCount(), 3); // 4 x 30000 would reach the limit
    EXPECT_LT(frameCacheByteTotal(), 100000);
    // Lowering the limit evicts at once, without waiting for the next request.
    setFrameCacheMaxBytes(20000); // alone at the limit or above: not kept, nothing loops
    EXPECT_EQ(frameCacheEntryCount(), 0);
    l.getImage(vf(5), false, FULL, true);
    EXPECT_EQ(frameCacheEntryCount(), 0);
    EXPECT_EQ(frameCacheByteTotal(), 0);
}

TEST_F(VideoLoaderTest, CacheNeverHoldsMoreThanItsByteLimit) {
    SyntheticLoader l(0, 1920, 1080, 300);
    // A full picture takes 6220800 bytes and its half 1555200, so 25 such pairs fill the 50
    // entries with 194400000 bytes. Both limits are nearly reached together, and the byte total is
    // checked after each pair.
    for (int f = 0; f < 60; ++f) {
        l.getImage(vf(f), false, FULL, true);
        l.getImage(vf(f), false, HALF, true);
        ASSERT_LT(frameCacheByteTotal(), 200000000);
    }
    EXPECT_LE(frameCacheEntryCount(), 50);
    EXPECT_GT(frameCacheByteTotal(), 150000000); // the cache is used, not emptied
}

TEST_F(VideoLoaderTest, MagentaRunsShowTheLastGoodFrameCorrectedOnce) {
    SyntheticLoader l(0, 32, 16, 10);
    l.repairMagentaFrames = true;
    uint8_t tables[768];
    // The sum is capped so that it can't wrap in a byte: 250 + 10 gives 255, not 4.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) tables[256 * c + i] = uint8_t(std::min(255, i + 10));
    l.setColorCorrection(tables);
    // Two runs: 0 and 1 have no good frame before them, while 4 and 5 can fall back on frame 3.
    l.magenta = {0, 1, 4, 5};
    auto f0 = l.getImage(vf(0), false, FULL, true);
    ASSERT_NE(f0, nullptr);
    EXPECT_TRUE(f0->isMagentaFrame()); // frame 0 has nothing before it
    // A magenta picture that could not be repaired is handed out but must not be cached.
    EXPECT_EQ(frameCacheEntryCount(), 0);
    EXPECT_EQ(l.getImage(vf(1), false, FULL, true), nullptr); // the run starts at frame 0
    auto f5 = l.getImage(vf(5), true, FULL, true);
    ASSERT_NE(f5, nullptr);
    // Correcting the borrowed picture a second time would give 29 for red instead of 19.
    EXPECT_EQ(pixel(f5), (std::array<uint8_t, 3>{9 + 10, 110, 17})); // frame 3, corrected once
    EXPECT_EQ(f5->getVideoFrame().frame, 5);
    // The repaired picture keeps the requested frame's place in time: 5 * 40000 = 200000, not the
    // 120000 of frame 3.
    EXPECT_EQ(f5->getTimestamp(), 200000);
    EXPECT_TRUE(f5->isUndistorted());
    auto f4 = l.getImage(vf(4), true, FULL, true); // repaired on the way and cached
    EXPECT_EQ(pixel(f4), pixel(f5));
    const int decodes = l.decodes.load();
    EXPECT_EQ(l.getImage(vf(5), true, FULL, true), f5);
    EXPECT_EQ(l.decodes.load(), decodes);
    // Without the cache nothing is corrected.
    auto raw = l.getImage(vf(5), false, FULL, false);
    EXPECT_EQ(pixel(raw), (std::array<uint8_t, 3>{9, 100, 7}));
}

TEST_F(VideoLoaderTest, LongMagentaRunNeedsNoDeepCalls) {
    SyntheticLoader l(0, 8, 8, 20000);
    l.repairMagentaFrames = true;
    // Only frames 0 and 19999 are good, so the search from frame 19998 goes all the way back to
    // frame 0, whose red value is 0. One nested call per frame could exhaust the stack.
    for (int f = 1; f < 19999; ++f) l.magenta.insert(f);
    auto img = l.getImage(vf(19998), false, FULL, false);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pixel(img)[0], 0);
}

TEST_F(VideoLoaderTest, CanvasPlacementAndSizes) {
    SyntheticLoader l(0, 1280, 720, 5);
    // The decoded 1280 x 720 picture is placed with its top left corner at (100, 50) on a 1920 x
    // 1080 canvas, and getWidth reports the canvas.
    l.canvasWidth = 1920;
    l.canvasHeight = 1080;
    l.canvasX = 100;
    l.canvasY = 50;
    EXPECT_EQ(l.getWidth(), 1920);
    auto sizes = l.getScaledSizes();
    // One size for each level from 0 to 5. At level 5, 1920 / 32 is 60 and 1080 / 32 is 33.75,
    // rounded up to 34.
    ASSERT_EQ(sizes.size(), 6u);
    EXPECT_EQ(sizes[5], (std::pair<int32_t, int32_t>{60, 34}));
    auto half = l.getImage(vf(1), false, HALF, true);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getWidth(), 960u);
    EXPECT_EQ(half->getHeight(), 540u);
    // The offset is halved along with the picture, which now covers columns 50 to 689 and rows 25
    // to 384. The four pixels lie just outside and just inside two opposite corners.
    EXPECT_EQ(pixel(half, 49, 24), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(pixel(half, 50, 25), (std::array<uint8_t, 3>{3, 101, 7}));
    EXPECT_EQ(pixel(half, 50 + 639, 25 + 359), (std::array<uint8_t, 3>{3, 101, 7}));
    EXPECT_EQ(pixel(half, 50 + 640, 25 + 360), (std::array<uint8_t, 3>{0, 0, 0}));
    LogCapture log;
    auto full = l.getImage(vf(2), false, FULL, true);
    auto scaled = l.getImage(vf(2), false, HALF, true);
    EXPECT_EQ(scaled->getWidth(), 960u);
    EXPECT_EQ(log.count("expected"), 0);
    // One decode each for frames 1 and 2. The half-size image of frame 2 is scaled from the cached
    // full canvas, so it must not be placed on a canvas again.
    EXPECT_EQ(l.decodes.load(), 2);
    // An offset that puts the frame partly off the canvas is cut, never written outside.
    l.canvasX = 1800;
    l.canvasY = -100;
    auto cut = l.getImage(vf(3), false, FULL, false);
    // From column 1800 only 120 columns fit, and the top 100 picture rows fall above the canvas,
    // so canvas row 10 shows picture row 110.
    EXPECT_EQ(pixel(cut, 1850, 10), (std::array<uint8_t, 3>{9, 100, 7}));
    EXPECT_EQ(pixel(cut, 1799, 10), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST_F(VideoLoaderTest, TimestampsAndFramesOfTimestamps) {
    SyntheticLoader l(0, 8, 8, 10);
    EXPECT_EQ(l.frameTimestamp(3), 120000);
    l.setFramerate(Rational{0, 1});
    // A zero rate gives time 0 instead of a division by zero.
    EXPECT_EQ(l.frameTimestamp(3), 0);
    l.setFramerate(Rational{30000, 1001});
    EXPECT_EQ(l.frameTimestamp(1), 33366);
    l.setFramerate(Rational{50, 1});
    // At 50 per second a frame lasts 20000 microseconds, and a time maps to the nearest frame with
    // halves going away from zero: 10000 gives 1 and -10000 gives -1, while 9999 and -9999 give 0.
    const std::pair<int64_t, int32_t> cases[] = {{9999, 0}, {10000, 1}, {-10000, -1}, {-9999, 0}, {20000, 1}};
    for (const auto& c : cases) EXPECT_EQ(l.getFrameAtTimestamp(c.first).frame, c.second) << c.first;
    l.setFramerate(Rational{0, 1});
    EXPECT_EQ(l.getFrameAtTimestamp(123456).frame, 0);
}

TEST_F(VideoLoaderTest, FrameRateFromTimestampsFile) {
    ScratchDir dir;
    struct Case {
        const char* text;
        Rational expected;
    };
    // Each line holds a time and a frame number, and the rate is 1000000 over the time step,
    // reduced: 20000 gives 50/1. A line that can't be read is passed over without breaking the
    // chain, so 33333 is measured from 0 across the x line.
    const Case cases[] = {
        {"0;0\n20000;1\n40000;2\n", {50, 1}},
        {"0;0\n", {0, 0}},
        {"0;0\n40000;1\n-1;3\n100000;4\n140000;5\n", {25, 1}}, // -1 breaks the chain
        {"5;0\n5;1\n5;2\n", {0, 0}},                           // equal timestamps: no rate
        {"junk\n0;0\nx;1\n33333;2\n", {1000000, 33333}},
        {"", {0, 0}},
    };
    for (const Case& c : cases) {
        SyntheticLoader l(0, 8, 8, 10, dir.file("cam.avi"));
        // The text file shares the video's name and directory. Truncation removes the text of the
        // row before, and the stream closes at the end of the statement, so the loader reads the
        // whole text.
        std::ofstream(dir.file("cam.txt"), std::ios::trunc) << c.text;
        const Rational r = l.readTimestampsFile();
        EXPECT_EQ(r, c.expected) << c.text;
        // A result of {0, 0} means that no rate was found, and the loader then keeps its 25/1.
        EXPECT_EQ(l.getFramerate(), (c.expected.den == 0 ? Rational{25, 1} : c.expected)) << c.text;
    }
    SyntheticLoader none(0, 8, 8, 10, dir.file("missing.avi"));
    EXPECT_EQ(none.readTimestampsFile(), (Rational{0, 0}));
}

TEST_F(VideoLoaderTest, SetCurrentFrameChecksTheCamera) {
    SyntheticLoader l(4, 8, 8, 10);
    videoframe_t f;
    f.camera = 4;
    f.frame = 6;
    l.setCurrentVideoFrame(f, false);
    EXPECT_EQ(l.getCurrentVideoFrame().frame, 6);
    f.camera = 5;
    // With false, a frame of another camera throws; with true, the loader takes over that camera
    // number.
    EXPECT_THROW(l.setCurrentVideoFrame(f, false), VellimException);
    l.setCurrentVideoFrame(f, true);
    EXPECT_EQ(l.getCameraNumber(), 5);
}

TEST_F(VideoLoaderTest, DefaultsAndHelpers) {
    SyntheticLoader l(0, 8, 8, 10, "");
    EXPECT_EQ(l.getUid() >> 32, 0xDEAD0004u);
    EXPECT_EQ(l.getStatus(), DEVICE_STATUS_READY);
    EXPECT_EQ(l.getNativeFramerate(), (Rational{1000, 1}));
    EXPECT_FALSE(l.queryFlag());
    EXPECT_EQ(l.getCompression(), -1);
    EXPECT_EQ(l.deviceName(), "videoloader");
    // The 16 hex digits are grouped 6, 4 and 6, and the leading zero is kept.
    EXPECT_EQ(formatCameraId(0x0123456789abcdefull), "012345.6789.abcdef");
    cv::Mat in(1, 4, CV_8UC3);
    in.at<cv::Vec3b>(0, 0) = {15, 16, 48};
    in.at<cv::Vec3b>(0, 1) = {32, 47, 0};
    cv::Mat out = defaultBackgroundNoise(in);
    // The expected values fit half the channel plus 1 with a floor of 10: 48 gives 25 and 47 gives
    // 24, while 16 would give 9 and becomes 10. The added fourth channel is 255.
    EXPECT_EQ(out.at<cv::Vec4b>(0, 0), (cv::Vec4b{10, 10, 25, 255}));
    EXPECT_EQ(out.at<cv::Vec4b>(0, 1), (cv::Vec4b{17, 24, 10, 255}));
}

// The process-wide decode count a player's benchmark reads follows every
// decode of every loader, and nothing the frame cache answers.
TEST_F(VideoLoaderTest, DecodedFrameCountFollowsDecodesNotCacheAnswers) {
    SyntheticLoader a(0, 64, 32, 10, "count-a"), b(1, 64, 32, 10, "count-b");
    b.magenta = {5, 6};
    b.repairMagentaFrames = true;
    struct Request {
        SyntheticLoader* loader;
        int frame, level;
        bool undistort, useCache;
        int decodes; // expected of this request
    } const requests[] = {
        {&a, 3, FULL, true, true, 1},   // decoded
        {&a, 3, FULL, true, true, 0},   // cached
        {&a, 3, 2, true, true, 0},      // scaled from the cached full image
        {&a, 3, FULL, false, true, 1},  // another form
        {&b, 3, FULL, true, true, 1},   // another loader, same frame
        {&a, 4, FULL, true, false, 1},  // not through the cache
        {&a, 4, FULL, true, false, 1},  // and again
        {&a, 10, FULL, true, true, 0},  // past the end
        {&a, -1, FULL, true, true, 0},  // before the start
        {&b, 6, FULL, true, true, 3},   // a magenta run walked back to frame 4
        {&b, 6, FULL, true, true, 0},   // the repaired frame, cached
    };
    LogCapture log; // the refused frame's warning
    int row = 0;
    // The rows share the cache and run in order, so an expected count depends on the rows before
    // it; moving a row can change the numbers.
    for (const Request& r : requests) {
        // Differences are compared because the process-wide count may already hold decodes of
        // earlier tests.
        const uint64_t before = VideoLoader::decodedFrameCount();
        const int own = r.loader->decodes.load();
        (void)r.loader->getImage(vf(r.frame), r.undistort, r.level, r.useCache);
        EXPECT_EQ(r.loader->decodes.load() - own, r.decodes) << "request " << row;
        EXPECT_EQ(VideoLoader::decodedFrameCount() - before, uint64_t(r.decodes)) << "request " << row;
        ++row;
    }
}
} // namespace
